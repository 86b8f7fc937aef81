/*
 * Turns the stored source scopes and filter lists into SQL conditions over catalog rows and
 * installs the result as temporary views on one connection. The texts being compared go into
 * temp.available_values and are selected by list number, so the view's own SQL holds just those
 * numbers and fixed words. Scopes and filters are kept as JSON in the markers, and a text of the
 * wrong shape is refused whole, not read in part. Hidden marks form a second layer: they are
 * judged against available_catalog, so that view must exist on the connection before
 * add_hidden_filter runs with marks, and active_catalog is then laid over it.
 */
#include "engine/catalog/views.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/row_fields.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

// One error serves each way a scopes text can be refused, so a caller cannot tell bad syntax from
// a wrong type or a missing member.
std::string invalid_scope()
{
    return std::string(kSourceScopeInvalid);
}

// --- JSON reading ---

// Parses one JSON value; none when it does not parse or when an object at
// the top holds a member twice (the library would keep the last silently).
std::optional<json> parse_strict(std::string_view text)
{
    // The library skips a byte-order mark; only JSON white space may surround the value.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    bool top_is_object = false;
    bool duplicate = false;
    std::set<std::string> top_keys;
    // Keys of the outermost object arrive at depth 1 and nested ones deeper, so
    // {"cli":true,"cli":false} is caught here while a repeat inside a nested object is not.
    json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 0 && event == json::parse_event_t::object_start)
            top_is_object = true;
        if (depth == 1 && top_is_object && event == json::parse_event_t::key && parsed.is_string()
            && !top_keys.insert(parsed.get_ref<std::string const&>()).second)
            duplicate = true;
        // Returning false would make the library discard the value just read, so the callback only
        // watches and keeps everything.
        return true;
    };
    // With exceptions off, a syntax error, an empty text or trailing characters come back as a
    // discarded value, which the next test turns into none.
    auto value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate)
        return std::nullopt;
    return value;
}

// An empty array passes, so a list without entries is valid.
bool is_string_array(json const& value)
{
    return value.is_array() && std::ranges::all_of(value, [](json const& item) { return item.is_string(); });
}

// Each element must already be known to be a string, since get throws on another type; callers
// test with is_string_array first.
std::vector<std::string> strings_of(json const& array)
{
    std::vector<std::string> out;
    out.reserve(array.size());
    for (auto const& item : array)
        out.push_back(item.get<std::string>());
    return out;
}

// One member's reading: false when the value has the wrong type.
bool read_optional_text(json const& value, std::optional<std::string>& out)
{
    // JSON null is the written form of a missing value (see optional_json_text), so it is a
    // successful read that clears the target.
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string())
        return false;
    out = value.get<std::string>();
    return true;
}

// There is no conversion: 0, 1, null and "true" are refused, and out is then left as it was.
bool read_bool(json const& value, bool& out)
{
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

// One element of another type refuses the whole list; out is replaced only after all have passed.
bool read_texts(json const& value, std::vector<std::string>& out)
{
    if (!is_string_array(value))
        return false;
    out = strings_of(value);
    return true;
}

// The members in their order, which is also the element order of the array form.
enum class Need : bool { Optional, Required };
// The object form finds a member by name and the array form by its position in the table. The
// readers capture nothing, so they convert to plain function pointers and the table can be
// constexpr.
struct ScopeMember {
    std::string_view name;
    Need need;
    bool (*read)(json const&, SourceScopes&);
};

// Moving an entry would change what already stored arrays mean, so a new member can only go at the
// end. encode_source_scopes writes the names itself and has to be kept in step.
constexpr std::array<ScopeMember, 9> kScopeMembers = {{
    {"codex", Need::Optional, [](json const& v, SourceScopes& s) { return read_optional_text(v, s.codex); }},
    {"legacy_codex", Need::Optional,
        [](json const& v, SourceScopes& s) { return read_optional_text(v, s.legacy_codex); }},
    {"desktop", Need::Required, [](json const& v, SourceScopes& s) { return read_bool(v, s.desktop); }},
    {"cli", Need::Required, [](json const& v, SourceScopes& s) { return read_bool(v, s.cli); }},
    {"live", Need::Required, [](json const& v, SourceScopes& s) { return read_bool(v, s.live); }},
    {"accounts", Need::Required, [](json const& v, SourceScopes& s) { return read_texts(v, s.accounts); }},
    {"allowlisted", Need::Required, [](json const& v, SourceScopes& s) { return read_bool(v, s.allowlisted); }},
    {"ag_app", Need::Optional, [](json const& v, SourceScopes& s) { return read_bool(v, s.ag_app); }},
    {"ag_cli", Need::Optional, [](json const& v, SourceScopes& s) { return read_bool(v, s.ag_cli); }},
}};

// The array form ends after 7, 8 or 9 elements; the missing ones keep their defaults.
constexpr std::size_t kScopeArrayMinimum = 7;

// Only the object form carries the other Codex stores.
constexpr ScopeMember kExtraCodexMember = {
    "extra_codex", Need::Optional, [](json const& v, SourceScopes& s) { return read_texts(v, s.extra_codex); }};

// Absence is accepted for an optional member and leaves its default. A member that is present must
// still have the right type, so "ag_app":null fails although a missing ag_app does not.
bool read_object_member(json const& object, ScopeMember const& member, SourceScopes& scopes)
{
    auto found = object.find(std::string(member.name));
    if (found == object.end())
        return member.need == Need::Optional;
    return member.read(*found, scopes);
}

// Only known names are looked up, so a member with an unknown name is ignored and does not make
// the text invalid.
Result<SourceScopes> scopes_from_object(json const& object)
{
    SourceScopes scopes;
    for (auto const& member : kScopeMembers) {
        if (!read_object_member(object, member, scopes))
            return fail(invalid_scope());
    }
    if (!read_object_member(object, kExtraCodexMember, scopes))
        return fail(invalid_scope());
    return scopes;
}

// Seven elements end at allowlisted and leave ag_app and ag_cli at their defaults; six or ten are
// refused.
Result<SourceScopes> scopes_from_array(json const& array)
{
    if (array.size() < kScopeArrayMinimum || array.size() > kScopeMembers.size())
        return fail(invalid_scope());
    SourceScopes scopes;
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (!kScopeMembers[i].read(array[i], scopes))
            return fail(invalid_scope());
    }
    return scopes;
}

// Bytes that are not valid UTF-8 become the replacement character, where the library's default
// would throw. Text that must be read back unchanged therefore has to be checked before it gets
// here, as the two encoders do.
std::string json_text(std::string const& text)
{
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string optional_json_text(std::optional<std::string> const& text)
{
    return text ? json_text(*text) : "null";
}

std::string json_bool(bool value)
{
    return value ? "true" : "false";
}

// The text can be bound as a single SQL parameter and unfolded with json_each, so the length of a
// list never changes the statement. No texts give [].
std::string json_array_text(std::vector<std::string> const& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        out += json_text(texts[i]);
    }
    return out + "]";
}

// --- SQL building blocks ---

// The text with "\", "%" and "_" escaped for LIKE ... ESCAPE '\'.
std::string like_escaped(std::string_view text)
{
    // Without this a name such as a_b would also match axb, since "_" stands for any one character
    // in LIKE; it becomes a\_b.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            out += '\\';
        out += c;
    }
    return out;
}

// Entries past the cap are left out silently and the first ones win. The span points into the
// vector, which must outlive it.
template <class T>
std::span<T const> capped(std::vector<T> const& items, std::size_t cap)
{
    return std::span<T const>(items.data(), std::min(items.size(), cap));
}

// How a condition reads a row's members: with json_extract itself, which
// every connection has; from the row text as the view does without facts
// (json_extract's equal that parses each row text once, where json_extract
// would parse it once for every member and row); or from the row's facts,
// which the file keeps beside the rows, and from its text where it has none.
// The view reads a text that is not JSON as NULL: it stays readable, and the
// scan's next write of that key replaces the text.
enum class MemberReading : std::uint8_t { JsonExtract, RowText, Facts };

std::string text_member(RowField field)
{
    return row_field_sql("row", field, InvalidRowText::ReadsAsNull);
}

// The facts' column of a member the view's condition reads.
std::string_view fact_column(RowField field)
{
    // An empty name means the field has no column among the facts; member_sql then reads it from
    // the row text even when facts are in use.
    switch (field) {
    case RowField::Surface:
        return "surface";
    case RowField::Account:
        return "account";
    case RowField::CodexStore:
        return "codex_store";
    default:
        return {};
    }
}

// The test is on the key of the facts' row and not on the fact, so a fact that is NULL stays NULL
// and does not lead back to the text. The alias f has to be the one build_available_view gives to
// the joined table.
std::string from_facts(std::string const& from_text, std::string_view fact)
{
    return "CASE WHEN f.fact_key IS NULL THEN " + from_text + " ELSE f." + std::string(fact) + " END";
}

std::string member_sql(MemberReading reading, RowField field)
{
    if (reading == MemberReading::JsonExtract)
        return "json_extract(row,'$." + std::string(row_field_name(field)) + "')";
    auto const fact = reading == MemberReading::Facts ? fact_column(field) : std::string_view();
    return fact.empty() ? text_member(field) : from_facts(text_member(field), fact);
}

// Whether the row's source names a .json file (a missing source does not).
std::string source_is_json(MemberReading reading)
{
    // GLOB matches the whole text and minds case: a/b.json passes, while b.json.bak and b.JSON do
    // not.
    auto const from_text = "(coalesce(" + member_sql(reading, RowField::Source) + ",'') GLOB '*.json')";
    return reading == MemberReading::Facts ? from_facts(from_text, "source_json") : from_text;
}

// The filter lists as the condition reads them: five sets of texts.
enum FilterSet : int { ToolPatterns = 0, Accounts, Roots, LowerNames, NamePatterns, FilterSetCount };

std::array<std::vector<std::string>, FilterSetCount> filter_sets(FilterLists const& lists)
{
    std::array<std::vector<std::string>, FilterSetCount> sets;
    // A tool becomes a key prefix: codex gives codex:%, which matches a key by what stands before
    // its first colon. The colon keeps it from matching a longer word that starts the same way.
    for (auto const& tool : capped(lists.tools, kFilterToolCap))
        sets[ToolPatterns].push_back(like_escaped(tool) + ":%");
    for (auto const& account : capped(lists.accounts, kFilterAccountCap))
        sets[Accounts].push_back(account);
    for (auto const& root : capped(lists.roots, kFilterRootCap))
        sets[Roots].push_back(root);
    // A name hides the project whose root is that name and every project
    // whose root's last folder has it.
    for (auto const& name : capped(lists.names, kFilterNameCap)) {
        // The plain name is compared with IN and so stays unescaped, whereas the pattern is for
        // LIKE. My_App gives my_app here and %/my\_app on the next line, which matches /src/my_app
        // but not /src/my_app/lib.
        sets[LowerNames].push_back(unicode_lower(name));
        sets[NamePatterns].push_back(unicode_lower("%/" + like_escaped(name)));
    }
    return sets;
}

// The rows hidden by the sets, as set membership: one term per non-empty
// set, however long the lists, so the expression stays shallow. select_of
// gives a SELECT of one column v over a set.
template <class SelectOf>
std::optional<std::string> filter_condition(std::array<std::vector<std::string>, FilterSetCount> const& sets,
    SelectOf const& select_of, MemberReading reading)
{
    // A set without entries adds no term, and with no term at all there is no condition, which
    // callers must take as "hides nothing".
    std::vector<std::string> terms;
    if (!sets[ToolPatterns].empty())
        terms.push_back("EXISTS(SELECT 1 FROM (" + select_of(ToolPatterns) + ") WHERE key LIKE v ESCAPE '\\')");
    if (!sets[Accounts].empty())
        terms.push_back(member_sql(reading, RowField::Account) + " IN (" + select_of(Accounts) + ")");
    if (!sets[Roots].empty())
        terms.push_back("root IN (" + select_of(Roots) + ")");
    // Testing LowerNames is enough, because filter_sets fills NamePatterns from the same names.
    if (!sets[LowerNames].empty())
        terms.push_back("lower(root) IN (" + select_of(LowerNames) + ") OR EXISTS(SELECT 1 FROM ("
            + select_of(NamePatterns) + ") WHERE lower(root) LIKE v ESCAPE '\\')");
    if (terms.empty())
        return std::nullopt;
    std::string out;
    for (auto const& term : terms) {
        if (!out.empty())
            out += " OR ";
        // The names' term holds an OR of its own, so each term gets its own parentheses.
        out += "(" + term + ")";
    }
    return out;
}

// The view's own values live in temp.available_values, one set per list
// number: the filter sets first, then the scope's values, the Codex stores
// last with two lists each (identity, pattern).
enum ScopeSet : int { LegacyCodex = FilterSetCount, ScopeAccounts, CodexStores };

// The view is created without IF NOT EXISTS, so a second build on the same connection would fail
// if the old one were not dropped. The table stays and is emptied instead, which keeps values of
// an earlier build from mixing with the new ones.
constexpr std::string_view kViewValuesSetup =
    "DROP VIEW IF EXISTS temp.available_catalog;"
    "CREATE TEMP TABLE IF NOT EXISTS available_values(list INTEGER NOT NULL, v TEXT NOT NULL);"
    "DELETE FROM temp.available_values;";

std::string view_set(int list)
{
    return "SELECT v FROM temp.available_values WHERE list=" + std::to_string(list);
}

// As a scalar subquery this yields one value, or NULL when the list is empty, so it suits lists of
// a single text. Longer lists go through view_set and IN.
std::string view_value(int list)
{
    return "(" + view_set(list) + ")";
}

// Gathers the texts while the SQL is being written. The SQL refers to them by list number alone,
// so a condition is only right together with the values gathered in the same pass.
struct ViewValues {
    std::vector<std::pair<int, std::vector<std::string>>> sets;

    void add(int list, std::vector<std::string> values)
    {
        // An empty list needs no entry: a number without rows already reads as the empty set.
        if (!values.empty())
            sets.emplace_back(list, std::move(values));
    }
};

// The Codex stores present now: the home's own first, then the others.
std::vector<std::string> codex_identities(SourceScopes const& scopes)
{
    // The order decides which list numbers each store gets in codex_clause.
    std::vector<std::string> identities;
    if (scopes.codex)
        identities.push_back(codex_store_identity(*scopes.codex));
    for (auto const& store : scopes.extra_codex)
        identities.push_back(codex_store_identity(store));
    return identities;
}

// A Codex row is admitted when its store (or, without one, the legacy
// store) is one present now, or ends with ":" and such a store's identity.
std::string codex_clause(SourceScopes const& scopes, ViewValues& values, MemberReading reading)
{
    auto const identities = codex_identities(scopes);
    // With no store present every Codex row is left out, whatever store it names.
    if (identities.empty())
        return "key NOT LIKE 'codex:%'";
    if (scopes.legacy_codex)
        values.add(LegacyCodex, {codex_store_identity(*scopes.legacy_codex)});
    // No legacy identity leaves the subquery empty, which reads as NULL.
    auto store = "coalesce(" + member_sql(reading, RowField::CodexStore) + ","
        + view_value(LegacyCodex) + ")";
    // The filter sets take lists 0 to 4, the legacy store 5 and the accounts 6, so the first store
    // has 7 for its identity and 8 for its pattern, the second 9 and 10. The run has no upper end,
    // which is why CodexStores must stay last in its enum. A row with neither its own nor a legacy
    // store compares as NULL and is not admitted.
    std::string clause = "(key NOT LIKE 'codex:%'";
    for (std::size_t i = 0; i < identities.size(); ++i) {
        int const identity_list = CodexStores + 2 * static_cast<int>(i);
        values.add(identity_list, {identities[i]});
        values.add(identity_list + 1, {"%:" + like_escaped(identities[i])});
        clause += " OR " + store + "=" + view_value(identity_list) + " OR " + store + " LIKE "
            + view_value(identity_list + 1) + " ESCAPE '\\'";
    }
    return clause + ")";
}

std::optional<std::string> accounts_clause(SourceScopes const& scopes, ViewValues& values, MemberReading reading)
{
    // An empty block list hides nothing and needs no clause. An empty allow list does need one: IN
    // over no values is false, so of the Claude rows only command-line ones remain.
    if (!scopes.allowlisted && scopes.accounts.empty())
        return std::nullopt;
    values.add(ScopeAccounts, scopes.accounts);
    // An allow list admits Claude command-line rows whatever their account.
    std::string surface = scopes.allowlisted ? " OR " + member_sql(reading, RowField::Surface) + "='cli'" : "";
    std::string op = scopes.allowlisted ? "IN" : "NOT IN";
    return "(key NOT LIKE 'claude:%'" + surface + " OR " + member_sql(reading, RowField::Account)
        + " " + op + " (" + view_set(ScopeAccounts) + "))";
}

std::optional<std::string> claude_files_clause(SourceScopes const& scopes, MemberReading reading)
{
    // Claude rows other than desktop ones are split by their source: live stands for .json files
    // and cli for the rest. With both on there is nothing to test; with both off the test is the
    // constant 0, and just desktop rows pass.
    if (scopes.cli && scopes.live)
        return std::nullopt;
    std::string source_test = "0";
    if (scopes.cli)
        source_test = "NOT " + source_is_json(reading);
    else if (scopes.live)
        source_test = source_is_json(reading);
    return "(key NOT LIKE 'claude:%' OR " + member_sql(reading, RowField::Surface) + "='desktop' OR " + source_test
        + ")";
}

std::optional<std::string> antigravity_clause(SourceScopes const& scopes, MemberReading reading)
{
    // With one switch on, the other's surface is shut out rather than its own being required, so a
    // row with some third surface word passes under either. A row without a surface compares as
    // NULL and is left out.
    if (scopes.ag_app && scopes.ag_cli)
        return std::nullopt;
    if (scopes.ag_app)
        return "(key NOT LIKE 'antigravity:%' OR " + member_sql(reading, RowField::Surface) + "<>'cli')";
    if (scopes.ag_cli)
        return "(key NOT LIKE 'antigravity:%' OR " + member_sql(reading, RowField::Surface) + "<>'desktop')";
    return "key NOT LIKE 'antigravity:%'";
}

std::string scope_condition(std::optional<SourceScopes> const& scopes, ViewValues& values, MemberReading reading)
{
    // Without stored scopes nothing is known to limit the rows, so the condition admits them all.
    if (!scopes)
        return "1";
    std::vector<std::string> clauses;
    clauses.push_back(codex_clause(*scopes, values, reading));
    if (!scopes->desktop)
        clauses.push_back("(key NOT LIKE 'claude:%' OR " + member_sql(reading, RowField::Surface) + "<>'desktop')");
    for (auto clause : {accounts_clause(*scopes, values, reading), claude_files_clause(*scopes, reading),
             antigravity_clause(*scopes, reading)}) {
        if (clause)
            clauses.push_back(*clause);
    }
    // Each clause limits one tool's keys and lets other keys through, so all must hold together.
    // Clauses that contain OR bring their own parentheses, which is why none are added here.
    std::string out;
    for (auto const& clause : clauses) {
        if (!out.empty())
            out += " AND ";
        out += clause;
    }
    return out;
}

[[nodiscard]] Result<void> store_view_values(SqliteConn& conn, ViewValues const& values)
{
    // Each list goes in with one statement, as a JSON text that json_each unfolds into one row per
    // element.
    for (auto const& [list, texts] : values.sets) {
        VORNA_TRY(sqlite_execute(conn, "INSERT INTO temp.available_values SELECT ?1, value FROM json_each(?2)",
            {std::int64_t {list}, json_array_text(texts)}));
    }
    return {};
}

// --- hidden marks ---

constexpr std::string_view kHiddenTables =
    "CREATE TEMP TABLE hidden_keys(key TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TEMP TABLE hidden_roots(root TEXT PRIMARY KEY) WITHOUT ROWID";

// A session mark holds for an available row of its key when it names no
// account or the row's ("unknown" when empty or missing), and the row is
// undated or not later than the mark.
constexpr std::string_view kHideSessions =
    "INSERT OR IGNORE INTO hidden_keys "
    "SELECT c.key FROM json_each(?1) m JOIN temp.available_catalog c ON c.key=json_extract(m.value,'$[0]') "
    "WHERE (json_extract(m.value,'$[1]') IS NULL "
    "OR coalesce(nullif(json_extract(c.row,'$.account'),''),'unknown')=json_extract(m.value,'$[1]')) "
    "AND (c.updated<=0 OR round(c.updated*1000)<=json_extract(m.value,'$[2]'))";

// A project mark holds until some dated available row of its root is later.
constexpr std::string_view kHideProjects =
    "INSERT OR IGNORE INTO hidden_roots "
    "SELECT json_extract(m.value,'$[0]') FROM json_each(?1) m "
    "WHERE NOT EXISTS (SELECT 1 FROM temp.available_catalog c WHERE c.root=json_extract(m.value,'$[0]') "
    "AND c.updated>0 AND round(c.updated*1000)>json_extract(m.value,'$[1]'))";

// The key of a WITHOUT ROWID table cannot be NULL, so no entry can turn NOT IN into NULL and empty
// the view. The marks are looked up when the view is read, not when it is created.
constexpr std::string_view kActiveView =
    "CREATE TEMP VIEW active_catalog AS SELECT * FROM temp.available_catalog "
    "WHERE key NOT IN (SELECT key FROM hidden_keys) AND root NOT IN (SELECT root FROM hidden_roots)";

// Splits the items into JSON arrays of at most kHiddenChunk elements. With a chunk of 2, five
// items would give three arrays, the last with one element; no items give no array at all.
template <class T, class Element>
std::vector<std::string> chunks_of(std::vector<T> const& items, Element const& element)
{
    std::vector<std::string> chunks;
    for (std::size_t start = 0; start < items.size(); start += kHiddenChunk) {
        std::string chunk = "[";
        auto end = std::min(items.size(), start + kHiddenChunk);
        for (auto i = start; i < end; ++i) {
            if (i > start)
                chunk += ',';
            chunk += element(items[i]);
        }
        chunks.push_back(chunk + "]");
    }
    return chunks;
}

// Every mark is judged on its own, so it does not matter how marks are spread over chunks, and
// INSERT OR IGNORE takes care of one that repeats. The first error ends the run, after earlier
// chunks have been inserted.
[[nodiscard]] Result<void> insert_chunks(SqliteConn& conn, std::string_view sql, std::vector<std::string> const& chunks)
{
    for (auto const& chunk : chunks)
        VORNA_TRY(sqlite_execute(conn, sql, {chunk}));
    return {};
}

} // namespace

// --- source scopes ---

Result<SourceScopes> parse_source_scopes(std::string_view text)
{
    auto value = parse_strict(text);
    if (!value)
        return fail(invalid_scope());
    if (value->is_object())
        return scopes_from_object(*value);
    if (value->is_array())
        return scopes_from_array(*value);
    return fail(invalid_scope());
}

// Invalid UTF-8 is refused because json_text would quietly replace the bytes and a different store
// or account would be kept.
Result<std::string> encode_source_scopes(SourceScopes const& scopes)
{
    auto valid = [](std::optional<std::string> const& t) { return !t || text::is_valid_utf8(*t); };
    auto all_valid = [](std::vector<std::string> const& texts) {
        return std::ranges::all_of(texts, [](auto const& t) { return text::is_valid_utf8(t); });
    };
    if (!valid(scopes.codex) || !valid(scopes.legacy_codex) || !all_valid(scopes.accounts)
        || !all_valid(scopes.extra_codex))
        return fail(invalid_scope());
    // The other stores are written only when there are some; the parser reads their absence as an
    // empty list, so nothing is lost.
    auto extra = scopes.extra_codex.empty() ? std::string() : ",\"extra_codex\":" + json_array_text(scopes.extra_codex);
    return "{\"codex\":" + optional_json_text(scopes.codex) + ",\"legacy_codex\":"
        + optional_json_text(scopes.legacy_codex) + ",\"desktop\":" + json_bool(scopes.desktop)
        + ",\"cli\":" + json_bool(scopes.cli) + ",\"live\":" + json_bool(scopes.live)
        + ",\"accounts\":" + json_array_text(scopes.accounts) + ",\"allowlisted\":" + json_bool(scopes.allowlisted)
        + ",\"ag_app\":" + json_bool(scopes.ag_app) + ",\"ag_cli\":" + json_bool(scopes.ag_cli) + extra + "}";
}

Result<std::optional<SourceScopes>> read_source_scopes(MetadataCatalog& catalog)
{
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, "SELECT value FROM markers WHERE key='source_scopes'"));
    // No marker is a valid state, returned as no scopes. A marker that is there but holds no text
    // or a malformed one is an error, so the two are not confused.
    if (rows.empty())
        return std::optional<SourceScopes> {};
    std::string text;
    if (!rows.front().empty() && rows.front().front().as_text() != nullptr)
        text = *rows.front().front().as_text();
    auto scopes = VORNA_TRY(parse_source_scopes(text));
    return std::optional<SourceScopes> {std::move(scopes)};
}

// --- filters ---

std::optional<FilterLists> parse_filter_lists(std::string_view text)
{
    // The four lists are known by position alone: tools, accounts, roots, names. A text with three
    // lists, or with one element that is not a string, gives none rather than a partial filter.
    auto value = parse_strict(text);
    if (!value || !value->is_array() || value->size() != 4
        || !std::ranges::all_of(*value, [](json const& list) { return is_string_array(list); }))
        return std::nullopt;
    return FilterLists {strings_of((*value)[0]), strings_of((*value)[1]), strings_of((*value)[2]),
        strings_of((*value)[3])};
}

std::optional<std::string> encode_filter_lists(FilterLists const& lists)
{
    std::string out = "[";
    bool first = true;
    // This order must match the one parse_filter_lists reads. Empty lists are written as [], since
    // the parser insists on four.
    for (auto const* list : {&lists.tools, &lists.accounts, &lists.roots, &lists.names}) {
        if (!std::ranges::all_of(*list, [](auto const& t) { return text::is_valid_utf8(t); }))
            return std::nullopt;
        if (!first)
            out += ',';
        first = false;
        out += json_array_text(*list);
    }
    return out + "]";
}

std::optional<FilterClauses> filter_clauses(FilterLists const& lists)
{
    auto sets = filter_sets(lists);
    auto condition = filter_condition(
        sets, [](int set) { return "SELECT value AS v FROM json_each(?" + std::to_string(set + 1) + ")"; },
        MemberReading::JsonExtract);
    if (!condition)
        return std::nullopt;
    FilterClauses clauses {std::move(*condition), {}};
    // All five sets are handed over, empty ones as [], so that parameter ?n is always set n-1
    // whichever terms the condition contains. A filter on roots alone mentions just ?3.
    for (auto const& set : sets)
        clauses.params.emplace_back(json_array_text(set));
    return clauses;
}

// --- the view ---

Result<void> build_available_view(MetadataCatalog& catalog, std::optional<SourceScopes> const& scopes)
{
    // Reading the facts' table joined by key costs a look-up a row, far less
    // than reading the members out of each row's text.
    auto const reading = VORNA_TRY(row_facts_kept(catalog.conn)) ? MemberReading::Facts : MemberReading::RowText;
    // Filled by the two condition builders below and stored only once both are done.
    ViewValues values;
    auto condition = scope_condition(scopes, values, reading);
    std::optional<FilterLists> filters;
    // A marker that is missing or does not parse leaves the view without filters; it does not make
    // the build fail.
    if (auto stored = get_marker(catalog, "filters"))
        filters = parse_filter_lists(*stored);
    if (filters) {
        auto sets = filter_sets(*filters);
        if (auto hidden = filter_condition(sets, view_set, reading)) {
            // A row without an account makes the hidden test NULL, and NOT NULL is NULL again,
            // which WHERE treats as false. Reading NULL as 0 keeps such a row visible unless
            // another term hides it.
            condition = "(" + condition + ") AND NOT coalesce((" + *hidden + "),0)";
            // A set's index is also its list number, the one view_set has already put into the
            // condition.
            for (int set = 0; set < FilterSetCount; ++set)
                values.add(set, std::move(sets[static_cast<std::size_t>(set)]));
        }
    }
    VORNA_TRY(ensure_row_field_functions(catalog.conn));
    auto stored = without_counting(catalog, [&]() -> Result<void> {
        VORNA_TRY(sqlite_exec(catalog.conn, kViewValuesSetup));
        return store_view_values(catalog.conn, values);
    });
    if (!stored)
        return stored;
    // The LEFT JOIN keeps rows that have no facts; their fact_key is NULL and from_facts goes to
    // the text. The condition writes key, root and row without a table name, so the facts' table
    // must not have columns so named. Selecting c.* keeps its columns out of the view.
    auto const rows = reading == MemberReading::Facts
        ? "SELECT c.* FROM main.catalog c LEFT JOIN main.row_facts f ON f.fact_key=c.key"
        : "SELECT * FROM main.catalog";
    return sqlite_exec(catalog.conn, "CREATE TEMP VIEW available_catalog AS " + std::string(rows) + " WHERE " + condition);
}

// Drops what stands before the first colon, but only when there are at least two: a:b:c gives b:c,
// and b:c stays as it is. Apply it once, since a text with three colons would lose another part on
// a second pass.
std::string codex_store_identity(std::string_view store)
{
    if (std::ranges::count(store, ':') < 2)
        return std::string(store);
    return std::string(store.substr(store.find(':') + 1));
}

// --- hidden marks ---

std::int64_t hidden_mark_time(std::int64_t at, std::int64_t last)
{
    // Takes the earlier of the two times, leaving out one that is not positive: at 100 and last 80
    // give 80, 50 and 80 give 50, 100 and 0 give 100. With 80 a row updated at 90 counts as later
    // than the mark and shows again, though it was hidden at 100.
    if (last <= 0 || (at > 0 && at < last))
        return at;
    return last;
}

HiddenFilterLists hidden_filter_lists(std::map<std::string, HiddenSessionMark> const& sessions,
    std::map<std::string, HiddenProjectMark> const& projects)
{
    HiddenFilterLists lists;
    for (auto const& [map_key, mark] : sessions) {
        // A mark may carry its own key, so two map entries can mark one session key for different
        // accounts.
        auto key = mark.key.empty() ? map_key : mark.key;
        // Only Claude sessions can share a key across accounts.
        auto account = key.starts_with("claude:") ? mark.account : std::nullopt;
        // The account above is chosen by looking at key, so key may be moved only from here on.
        lists.sessions.push_back({std::move(key), std::move(account), hidden_mark_time(mark.at, mark.last)});
    }
    for (auto const& [root, mark] : projects)
        lists.projects.push_back({root, hidden_mark_time(mark.at, mark.last)});
    return lists;
}

// The SQL in kHideSessions reads these elements by position: key, account, time. A missing account
// is written as null, which json_extract returns as NULL and the statement takes as any account.
std::vector<std::string> hidden_session_chunks(std::vector<HiddenSessionFilter> const& sessions)
{
    return chunks_of(sessions, [](HiddenSessionFilter const& mark) {
        return "[" + json_text(mark.key) + "," + optional_json_text(mark.account) + "," + std::to_string(mark.time)
            + "]";
    });
}

// Two elements, root and time, in the positions kHideProjects reads.
std::vector<std::string> hidden_project_chunks(std::vector<HiddenProjectFilter> const& projects)
{
    return chunks_of(projects, [](HiddenProjectFilter const& mark) {
        return "[" + json_text(mark.root) + "," + std::to_string(mark.time) + "]";
    });
}

// Gives one text to compare: it differs when the view's SQL, its values or the index_epoch marker
// differ. The values are needed beside the SQL because filters on two different roots produce the
// same SQL and differ only in the table.
std::optional<std::string> listing_identity(MetadataCatalog& catalog, bool active)
{
    std::string sql = "SELECT json_array((SELECT sql FROM sqlite_temp_master WHERE name='available_catalog'),"
                      "(SELECT json_group_array(json_array(list,v)) FROM "
                      "(SELECT list,v FROM temp.available_values ORDER BY rowid)),"
                      "(SELECT value FROM markers WHERE key='index_epoch')";
    // These tables exist only after add_hidden_filter has run with marks. Asking for the active
    // identity without them makes the query fail, and the result is none.
    if (active)
        sql += ",(SELECT json_group_array(key) FROM temp.hidden_keys),"
               "(SELECT json_group_array(root) FROM temp.hidden_roots)";
    auto rows = sqlite_query_rows(catalog.conn, sql + ")");
    if (!rows || rows->empty() || rows->front().empty() || !rows->front().front().as_text())
        return std::nullopt;
    return *rows->front().front().as_text();
}

Result<void> add_hidden_filter(MetadataCatalog& reader, std::optional<HiddenFilterLists> const& lists)
{
    // With nothing to hide no table or view is made and hidden_view keeps its value, so
    // active_catalog cannot be counted on after a successful return.
    if (!lists || (lists->sessions.empty() && lists->projects.empty()))
        return {};
    // The tables are created without IF NOT EXISTS, so a second call with marks on the same
    // connection fails here.
    VORNA_TRY(sqlite_exec(reader.conn, kHiddenTables));
    VORNA_TRY(insert_chunks(reader.conn, kHideSessions, hidden_session_chunks(lists->sessions)));
    // Projects are judged against all available rows, including sessions the step before has just
    // hidden: a hidden session later than the project's mark still keeps that project in view.
    VORNA_TRY(insert_chunks(reader.conn, kHideProjects, hidden_project_chunks(lists->projects)));
    VORNA_TRY(sqlite_exec(reader.conn, kActiveView));
    // Set last, so a failure in any step above does not announce a view that is not there.
    reader.hidden_view = true;
    return {};
}

// The temporary tables and views belong to this connection, so the filter lasts as long as the
// returned reader and leaves other connections untouched.
Result<MetadataCatalog> apply_hidden_filter(std::string const& path, std::optional<HiddenFilterLists> const& lists)
{
    auto reader = VORNA_TRY(open_catalog_reader(path));
    VORNA_TRY(add_hidden_filter(reader, lists));
    return reader;
}

} // namespace vorna::scanner::catalog
