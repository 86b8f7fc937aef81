/*
 * Writes a catalog view as one compact JSON document of parallel arrays, where a session is a
 * position and repeated texts are positions in side tables. A caller's revision token first goes
 * through choose_index_since, which either accepts it as a starting point or falls back to the
 * full listing. read_sessions then pages through the view into a LightIndex, and with an accepted
 * token the document also gets the keys that left the view and the token it builds on. The steps
 * share the reader's connection, its choice of view and its index_changes journal.
 */
#include "engine/scanner/catalog/light_index.h"

#include "engine/scanner/catalog/markers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

// Fifteen columns, never the row text as a whole.
constexpr std::string_view kRowColumns =
    "SELECT key, root, updated, coalesce(json_extract(row,'$.started_ts'),0), status, archived,\n"
    "                json_extract(row,'$.surface'), json_extract(row,'$.account'), json_extract(row,'$.parent'),\n"
    "                coalesce(json_extract(row,'$.subagents'),0), json_extract(row,'$.local_id'), "
    "json_extract(row,'$.wait_kind'),\n"
    "                json_extract(row,'$.entry'), json_extract(row,'$.purged'), json_extract(row,'$.folder_gone')\n"
    "                FROM ";

// Positions in the select list of kRowColumns. The two must keep the same order, since a cell is
// fetched by number and a mismatch would read the wrong column without an error.
enum Column : std::size_t {
    kKey,
    kRoot,
    kUpdated,
    kStarted,
    kStatus,
    kArchived,
    kSurface,
    kAccount,
    kParent,
    kSubagents,
    kLocalId,
    kWaitKind,
    kEntry,
    kPurged,
    kFolderGone,
};

// Bits combined into one number per session for the "f" array: an archived Codex session on the
// desktop is 1 + 2 + 4 = 7. The numbers go into the document, so renumbering them changes what its
// reader sees.
enum Flag : std::int64_t {
    kFlagArchived = 1,
    kFlagDesktop = 2,
    kFlagCodex = 4,
    kFlagAutomated = 8,
    kFlagPurged = 16,
    kFlagFolderGone = 32,
    kFlagClaudeCleanup = 64,
};

// Wait kinds that give state 1; another kind gives state 4 and has its text sent along in "rk".
constexpr std::string_view kAskingKinds[] = {
    "ask", "plan", "blocked", "question", "needs you", "permission", "needs action"};

// read_sessions and gone_keys both take the view from here, so a key is judged gone against the
// same listing the rows came from.
std::string_view listing_view(MetadataCatalog const& reader)
{
    return reader.hidden_view ? "temp.active_catalog" : "temp.available_catalog";
}

SqliteValue const* column(SqliteRow const& row, std::size_t index)
{
    return index < row.size() ? &row[index] : nullptr;
}

std::string const* text_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    return value ? value->as_text() : nullptr;
}

// An empty text counts as absent, which keeps empty parents and local ids out of the sparse lists.
std::string const* non_empty_text_at(SqliteRow const& row, std::size_t index)
{
    auto const* text = text_at(row, index);
    return text && !text->empty() ? text : nullptr;
}

// A non-zero number, or a non-empty text or blob.
bool truthy_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    if (!value)
        return false;
    if (auto integer = value->as_integer())
        return *integer != 0;
    if (auto real = value->as_float())
        return *real != 0.0;
    if (auto const* text = value->as_text())
        return !text->empty();
    if (auto const* blob = value->as_blob())
        return !blob->empty();
    return false;
}

// Whole seconds, rounded half away from zero; negative and NaN give 0, and
// values past the range give the largest one.
std::int64_t whole_seconds_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    if (!value)
        return 0;
    if (auto integer = value->as_integer())
        return *integer < 0 ? 0 : *integer;
    auto real = value->as_float();
    if (!real || std::isnan(*real) || *real <= 0.0)
        return 0;
    double const rounded = std::round(*real);
    // The literal is 2^63, the first double past the int64 range; casting it or anything larger
    // would be undefined behaviour.
    if (rounded >= 9'223'372'036'854'775'808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

// Truncated to an unsigned whole number; negative and NaN give 0.
std::uint64_t count_at(SqliteRow const& row, std::size_t index)
{
    auto const* value = column(row, index);
    if (!value)
        return 0;
    if (auto integer = value->as_integer())
        return *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
    auto real = value->as_float();
    if (!real || std::isnan(*real) || *real <= 0.0)
        return 0;
    // 2^64 is the first double that no longer fits, so the cast below stays defined; there 2.9
    // becomes 2.
    if (*real >= 18'446'744'073'709'551'616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*real);
}

struct KeyParts {
    std::string_view tool;
    std::string_view id;
};

// Splits at the first colon: "codex:a:b" gives tool "codex" and id "a:b", while a key without a
// colon is a "claude" id as a whole. The parts are views into the key's text, which must outlive
// them.
KeyParts split_key(std::string_view key)
{
    auto colon = key.find(':');
    if (colon == std::string_view::npos)
        return {"claude", key};
    return {key.substr(0, colon), key.substr(colon + 1)};
}

// For Claude the desktop test comes first, so surface "desktop" wins over an entry that starts
// with "sdk". For other tools "cli" alone means terminal, and any other surface, the empty one
// included, means desktop.
std::string_view surface_word(std::string_view tool, std::string_view surface, std::string const* entry)
{
    if (tool == "claude") {
        if (surface == "desktop" || (entry && *entry == "claude-desktop"))
            return "desktop";
        if (entry && entry->starts_with("sdk"))
            return "automated";
        return "terminal";
    }
    return surface == "cli" ? "terminal" : "desktop";
}

bool is_asking_kind(std::string_view kind)
{
    for (auto asking : kAskingKinds) {
        if (kind == asking)
            return true;
    }
    return false;
}

// Distinct texts in order of first appearance, referred to by position.
class TextTable {
public:
    // The table's size is the position a new text would get, and try_emplace keeps the old
    // position of a known one: "a", "b", "a" give 0, 1, 0.
    std::size_t position_of(std::string_view text)
    {
        auto [it, added] = m_positions.try_emplace(std::string(text), m_texts.size());
        if (added)
            m_texts.push_back(it->first);
        return it->second;
    }

    json texts() const { return m_texts; }

private:
    std::unordered_map<std::string, std::size_t> m_positions;
    std::vector<std::string> m_texts;
};

// The columns grow in step, so element i of ids, tl, p, t, s, st, f and a describes the same
// session. The lists par, sub, lid and rk are sparse and hold [i, value] pairs for just the
// sessions that have such a value.
class LightIndex {
public:
    void add(SqliteRow const& row)
    {
        // Taken before m_ids grows, so it is this session's own position, which the sparse lists
        // refer back to.
        std::size_t const i = m_ids.size();
        auto const* key_text = text_at(row, kKey);
        auto key = split_key(key_text ? std::string_view(*key_text) : std::string_view());
        m_ids.emplace_back(key.id);
        m_tl.push_back(m_tools.position_of(key.tool));
        auto const* root = text_at(row, kRoot);
        m_p.push_back(m_roots.position_of(root ? *root : std::string_view()));
        m_t.push_back(whole_seconds_at(row, kUpdated));
        m_s.push_back(whole_seconds_at(row, kStarted));
        m_st.push_back(state_code(row, key.tool, i));
        m_f.push_back(flags(row, key.tool));
        // A missing account is filed under "unknown", whereas a stored empty text keeps an entry
        // of its own.
        auto const* account = text_at(row, kAccount);
        m_a.push_back(m_accounts.position_of(account ? *account : std::string_view("unknown")));
        if (auto const* parent = non_empty_text_at(row, kParent))
            m_par.push_back(json::array({i, *parent}));
        if (auto count = count_at(row, kSubagents); count > 0)
            m_sub.push_back(json::array({i, count}));
        if (auto const* local_id = non_empty_text_at(row, kLocalId))
            m_lid.push_back(json::array({i, *local_id}));
    }

    std::size_t size() const { return m_ids.size(); }

    json document(std::string revision) const
    {
        json out = json::object();
        out["a"] = m_a;
        out["accounts"] = m_accounts.texts();
        out["f"] = m_f;
        out["ids"] = m_ids;
        out["lid"] = m_lid;
        out["p"] = m_p;
        out["par"] = m_par;
        out["rev"] = std::move(revision);
        out["rk"] = m_rk;
        out["roots"] = m_roots.texts();
        out["s"] = m_s;
        out["st"] = m_st;
        out["sub"] = m_sub;
        out["t"] = m_t;
        out["tl"] = m_tl;
        out["tools"] = m_tools.texts();
        return out;
    }

private:
    // Gives 0 for a missing or unlisted status, 1 for an asking wait, 2 for suggested, 3 for moved
    // and 4 for another wait. Code 4 also appends to m_rk, so this must run once per session. A
    // waiting row without a stored kind becomes "unread" for Codex, which gives 4, and "needs you"
    // otherwise, which gives 1.
    int state_code(SqliteRow const& row, std::string_view tool, std::size_t i)
    {
        auto const* status = text_at(row, kStatus);
        if (!status)
            return 0;
        if (*status == "suggested")
            return 2;
        if (*status == "moved")
            return 3;
        if (*status != "waiting")
            return 0;
        auto const* stored_kind = text_at(row, kWaitKind);
        std::string kind = stored_kind ? *stored_kind : std::string(tool == "codex" ? "unread" : "needs you");
        if (is_asking_kind(kind))
            return 1;
        m_rk.push_back(json::array({i, std::move(kind)}));
        return 4;
    }

    static std::int64_t flags(SqliteRow const& row, std::string_view tool)
    {
        std::int64_t bits = 0;
        if (truthy_at(row, kArchived))
            bits |= kFlagArchived;
        auto const* surface = text_at(row, kSurface);
        // A missing surface is read as "cli", so a Codex row without one is not flagged as
        // desktop.
        auto word = surface_word(tool, surface ? std::string_view(*surface) : "cli", text_at(row, kEntry));
        if (word == "desktop")
            bits |= kFlagDesktop;
        if (tool == "codex")
            bits |= kFlagCodex;
        if (word == "automated")
            bits |= kFlagAutomated;
        // Any stored text sets the purged bit, even an empty one; "claude-cleanup" sets both bits,
        // 16 + 64 = 80.
        if (auto const* purged = text_at(row, kPurged)) {
            bits |= kFlagPurged;
            if (*purged == "claude-cleanup")
                bits |= kFlagClaudeCleanup;
        }
        if (truthy_at(row, kFolderGone))
            bits |= kFlagFolderGone;
        return bits;
    }

    std::vector<std::string> m_ids;
    std::vector<std::size_t> m_tl, m_p, m_a;
    std::vector<std::int64_t> m_t, m_s, m_st, m_f;
    json m_lid = json::array(), m_par = json::array(), m_rk = json::array(), m_sub = json::array();
    TextTable m_tools, m_roots, m_accounts;
};

// Every session of the view (or only the journalled ones after since), in
// ascending key order, a keyset page at a time.
[[nodiscard]] Result<void> read_sessions(MetadataCatalog& reader, std::optional<IndexSince> const& since,
    LightIndex& index)
{
    std::string sql(kRowColumns);
    sql += listing_view(reader);
    sql += " WHERE key > ?1";
    if (since)
        sql += " AND key IN (SELECT key FROM index_changes WHERE seq>?2)";
    sql += " ORDER BY key LIMIT " + std::to_string(kLightIndexQueryRows);

    // The empty text sorts before any other text, so the first page starts at the beginning of the
    // view.
    std::string cursor;
    for (;;) {
        SqliteParams params {cursor};
        // Fills ?2, which the SQL contains under the same condition; the two checks must stay
        // alike for the parameters to match the text.
        if (since)
            params.emplace_back(since->position);
        auto rows = VORNA_TRY(sqlite_query_rows(reader.conn, sql, params));
        for (auto const& row : rows)
            index.add(row);
        // A short page is the last one. When the total is an exact multiple of the page size, one
        // more query comes back empty and ends here, so rows.back() below has a row to read.
        if (rows.size() < kLightIndexQueryRows)
            return {};
        auto const* last = text_at(rows.back(), kKey);
        if (!last)
            return {};
        cursor = *last;
    }
}

// Journalled keys after the position that are no longer in the view.
[[nodiscard]] Result<json> gone_keys(MetadataCatalog& reader, std::int64_t position)
{
    // The view is asked afresh, so a key that was journalled but is still listed, or listed again,
    // is not reported as gone.
    std::string sql = "SELECT key FROM index_changes x WHERE seq>?1 AND NOT EXISTS(SELECT 1 FROM ";
    sql += listing_view(reader);
    sql += " c WHERE c.key=x.key) ORDER BY key";
    auto rows = VORNA_TRY(sqlite_query_rows(reader.conn, sql, {position}));
    json keys = json::array();
    for (auto const& row : rows) {
        if (auto const* key = text_at(row, 0))
            keys.push_back(*key);
    }
    return keys;
}

// Takes an optional sign and decimal digits and nothing else: "+12" gives 12, while "", "-",
// "+-5", " 7" and a number past the int64 range give none.
std::optional<std::int64_t> decimal_integer(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // from_chars takes a "-" but not a "+".
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// choose_index_since asks for this after both tokens have proved to contain a colon, so two tokens
// without one cannot match through the empty answer.
std::string_view hash_part(std::string_view token)
{
    auto colon = token.find(':');
    return colon == std::string_view::npos ? std::string_view() : token.substr(colon + 1);
}

// A failed query gives none, which the caller turns into a full listing rather than an error.
std::optional<std::int64_t> journal_changes_after(MetadataCatalog& reader, std::int64_t position)
{
    auto rows = sqlite_query_rows(reader.conn, "SELECT count(*) FROM index_changes WHERE seq>?1", {position});
    if (!rows || rows->empty() || rows->front().empty())
        return std::nullopt;
    return rows->front().front().as_integer();
}

} // namespace

std::optional<std::int64_t> revision_position(std::string_view token)
{
    auto colon = token.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return decimal_integer(token.substr(0, colon));
}

// None means the full listing, so any doubt about the token ends there instead of in an error.
// Besides the matching hash, the position must lie between the floor and the current position, and
// at most kLightIndexSinceLimit journal rows may follow it. With floor 10 and current position 50,
// the positions 10 and 50 pass the range tests, while 9 and 51 do not.
std::optional<IndexSince> choose_index_since(MetadataCatalog& reader, std::optional<std::string_view> token)
{
    if (!token)
        return std::nullopt;
    auto const current = catalog_revision(reader);
    auto const position = revision_position(*token);
    auto const current_position = revision_position(current);
    if (!position || !current_position)
        return std::nullopt;
    // Another hash is another catalog file or other source scopes.
    if (hash_part(*token) != hash_part(current) || *position > *current_position)
        return std::nullopt;
    // Below the floor the journal may have lost entries.
    auto floor_text = get_marker(reader, "index_floor");
    // An absent or unreadable marker leaves the floor unknown, and then no position can be shown
    // to lie above it.
    auto floor = floor_text ? decimal_integer(*floor_text) : std::nullopt;
    if (!floor || *position < *floor)
        return std::nullopt;
    auto changes = journal_changes_after(reader, *position);
    if (!changes || *changes > kLightIndexSinceLimit)
        return std::nullopt;
    return IndexSince {std::string(*token), *position};
}

// The position is used without another check, so since should come from choose_index_since on the
// same reader.
Result<std::string> catalog_page_since(MetadataCatalog& reader, std::optional<IndexSince> const& since)
{
    LightIndex index;
    VORNA_TRY(read_sessions(reader, since, index));
    auto document = index.document(catalog_revision(reader));
    // "gone" and "base" are present just in an incremental answer, even when no key has gone,
    // which tells it apart from a full one.
    if (since) {
        document["gone"] = VORNA_TRY(gone_keys(reader, since->position));
        document["base"] = since->token;
    }
    // Every text came out of SQLite as valid UTF-8; replacing keeps dump from throwing regardless.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::string> catalog_light_index(MetadataCatalog& reader, std::optional<std::string_view> token)
{
    return catalog_page_since(reader, choose_index_since(reader, token));
}

} // namespace vorna::scanner::catalog
