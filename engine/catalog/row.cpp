/*
 * Turns a catalog row into compact JSON text and back, and turns stored rows into session records.
 * One table of fields drives both directions: the encoder walks it in order, while the reader, fed
 * by the JSON parser's events, uses it to match names or array positions to members and to decide
 * which may be absent. The walks over query results share one loop that checks the length before
 * parsing and either stop at a bad row, skip it or log it. Two of them go through process-long
 * caches keyed by the row text, so an unchanged row is parsed once while it stays cached.
 */
#include "engine/catalog/row.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>
#include <variant>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

using Member = std::variant<std::string Row::*, std::optional<std::string> Row::*, std::uint64_t Row::*,
    double Row::*, bool Row::*>;

// Consulted only for the object form, once the whole text has been read. The array form goes by
// its element count instead.
enum class Reading : bool { Optional, Required };
// Written when empty (an absent text as null), or only when it carries something.
enum class Writing : bool { WhenSet, Always };

// Ties a JSON name to a Row member and its rules. A field written WhenSet must also be read as
// Optional, since the encoder may leave it out and the text still has to read back.
struct Field {
    std::string_view name;
    Member member;
    Reading reading;
    Writing writing;
};

// Sizes both the table and the reader's bitset of seen fields, and the wording of the reader's
// "more than 26 elements" error repeats it.
constexpr std::size_t kFieldCount = 26;
// The shortest array form: everything up to and including surface.
constexpr std::size_t kShortestArray = 21;

// The order is part of the stored format: an array element is matched by position alone, so index
// 20 is surface and index 21 is started_ts. Moving or inserting an entry would make existing array
// texts land in the wrong members; a new field belongs at the end. The names are matched exactly,
// so renaming one makes object texts that use the old name unreadable.
std::array<Field, kFieldCount> const kFields = {{
    {"key", &Row::key, Reading::Required, Writing::Always},
    {"tool", &Row::tool, Reading::Required, Writing::Always},
    {"id", &Row::id, Reading::Required, Writing::Always},
    {"title", &Row::title, Reading::Required, Writing::Always},
    {"account", &Row::account, Reading::Required, Writing::Always},
    {"local_id", &Row::local_id, Reading::Optional, Writing::Always},
    {"cli_id", &Row::cli_id, Reading::Optional, Writing::Always},
    {"cwd", &Row::cwd, Reading::Optional, Writing::Always},
    {"root", &Row::root, Reading::Required, Writing::Always},
    {"project_name", &Row::project_name, Reading::Required, Writing::Always},
    {"source", &Row::source, Reading::Optional, Writing::Always},
    {"parent", &Row::parent, Reading::Optional, Writing::Always},
    {"subagents", &Row::subagents, Reading::Required, Writing::Always},
    {"prompts", &Row::prompts, Reading::Required, Writing::Always},
    {"codex_store", &Row::codex_store, Reading::Optional, Writing::WhenSet},
    {"ag_store", &Row::ag_store, Reading::Optional, Writing::WhenSet},
    {"source_ts", &Row::source_ts, Reading::Required, Writing::Always},
    {"updated", &Row::updated, Reading::Required, Writing::Always},
    {"archived", &Row::archived, Reading::Required, Writing::Always},
    {"status", &Row::status, Reading::Required, Writing::Always},
    {"surface", &Row::surface, Reading::Required, Writing::Always},
    {"started_ts", &Row::started_ts, Reading::Optional, Writing::WhenSet},
    {"wait_kind", &Row::wait_kind, Reading::Optional, Writing::WhenSet},
    {"entry", &Row::entry, Reading::Optional, Writing::WhenSet},
    {"purged", &Row::purged, Reading::Optional, Writing::WhenSet},
    {"folder_gone", &Row::folder_gone, Reading::Optional, Writing::WhenSet},
}};

// Merges several lambdas into one visitor, so std::visit picks the branch by the type of the
// member pointer. A new alternative in Member without a matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// ---------------------------------------------------------------------------
// Writing

// Standard JSON escaping; everything else, non-ASCII included, as it is. A
// text that is not valid UTF-8 cannot be a row.
bool append_row_text(std::string& out, std::string_view value)
{
    // Checked before anything is appended, because the JSON reader refuses invalid UTF-8 and such
    // a text could never be read back.
    if (!text::is_valid_utf8(value))
        return false;
    text::append_json_string(out, value);
    return true;
}

// Plain decimal, the shortest digits that read back to the same value, and
// at least one digit after the point. A NaN or an infinity would be a text no
// reader accepts, so it is written as no date.
void append_time(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "0.0";
        return;
    }
    // The longest fixed form of a finite double has 309 digits before the point.
    std::array<char, 400> buffer {};
    // Without a precision argument to_chars gives the shortest form that reads back exactly. Very
    // small values fit the buffer too: 5e-324 takes 326 characters.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    out += digits;
    // A whole number comes out without a point: 1700000000 becomes "1700000000.0", while
    // 1700000000.5 is left as it is.
    if (digits.find('.') == std::string_view::npos)
        out += ".0";
}

// Decides whether a WhenSet field is written. An optional text counts as set even when it is
// empty, so "" survives a round trip as distinct from absent. Zero, non-finite times and false are
// left out and come back as the Row defaults, 0 and false.
bool is_set(Row const& row, Member const& member)
{
    return std::visit(Overloaded {
                          [&](std::string Row::*) { return true; },
                          [&](std::optional<std::string> Row::*m) { return (row.*m).has_value(); },
                          [&](std::uint64_t Row::*) { return true; },
                          [&](double Row::*m) { return std::isfinite(row.*m) && row.*m != 0; },
                          [&](bool Row::*m) { return row.*m; },
                      },
        member);
}

bool append_value(std::string& out, Row const& row, Member const& member)
{
    return std::visit(Overloaded {
                          [&](std::string Row::*m) { return append_row_text(out, row.*m); },
                          [&](std::optional<std::string> Row::*m) {
                              if (!(row.*m)) {
                                  out += "null";
                                  return true;
                              }
                              return append_row_text(out, *(row.*m));
                          },
                          [&](std::uint64_t Row::*m) {
                              out += fmt::format("{}", row.*m);
                              return true;
                          },
                          [&](double Row::*m) {
                              append_time(out, row.*m);
                              return true;
                          },
                          [&](bool Row::*m) {
                              out += row.*m ? "true" : "false";
                              return true;
                          },
                      },
        member);
}

// ---------------------------------------------------------------------------
// Reading

// Takes the values of a row text from the JSON reader's events: one flat
// object or array whose members land in the Row field by field.
class RowReader final : public json::json_sax_t {
public:
    // Accepted only for the optional texts. A null for a plain text, count, time or flag makes the
    // whole row unreadable instead of falling back to a default.
    bool null() override
    {
        return put("null", [](auto& target) -> bool {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                target.reset();
                return true;
            }
            return false;
        });
    }

    bool boolean(bool value) override
    {
        return put("a boolean", [&](auto& target) -> bool {
            if constexpr (std::is_same_v<std::decay_t<decltype(target)>, bool>) {
                target = value;
                return true;
            }
            return false;
        });
    }

    bool number_integer(number_integer_t value) override
    {
        // Only negative integers come here ("-0" too, which is no negative count).
        return put("a negative integer", [&](auto& target) -> bool {
            using T = std::decay_t<decltype(target)>;
            // Times take whole numbers as well as fractions, so 5 and 5.0 read as the same time.
            if constexpr (std::is_same_v<T, double>) {
                target = static_cast<double>(value);
                return true;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // "-0" arrives here as 0 and passes as a count, while -1 is refused.
                if (value < 0)
                    return false;
                target = static_cast<std::uint64_t>(value);
                return true;
            }
            return false;
        });
    }

    bool number_unsigned(number_unsigned_t value) override
    {
        return put("an integer", [&](auto& target) -> bool {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, double>) {
                target = static_cast<double>(value);
                return true;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                target = value;
                return true;
            }
            return false;
        });
    }

    // A fraction, an exponent, or an integer too large for 64 bits.
    bool number_float(number_float_t value, string_t const&) override
    {
        // Counts are not rounded: a prompts value of 3.0 is refused even though it is whole.
        return put("a number with a fraction or exponent", [&](auto& target) -> bool {
            if constexpr (std::is_same_v<std::decay_t<decltype(target)>, double>) {
                target = value;
                return true;
            }
            return false;
        });
    }

    bool string(string_t& value) override
    {
        return put("a string", [&](auto& target) -> bool {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
                target = std::move(value);
                return true;
            }
            return false;
        });
    }

    bool binary(binary_t&) override { return refuse("binary value"); }

    bool start_object(std::size_t) override
    {
        if (m_opened)
            return refuse("nested object");
        m_opened = true;
        m_array_form = false;
        return true;
    }

    // Remembers which field the next value belongs to; the parser reports the name before its
    // value, and put() picks it up from m_current.
    bool key(string_t& name) override
    {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].name != name)
                continue;
            // The bit is set when a value is stored, so a second occurrence of the name is caught
            // here before its value could overwrite the first.
            if (m_seen.test(i))
                return refuse(fmt::format("duplicate member \"{}\"", name));
            m_current = i;
            return true;
        }
        // The name comes from the text being read, so it is made valid UTF-8 before it goes into
        // the message.
        return refuse(fmt::format("unknown member \"{}\"", text::lossy_utf8(name)));
    }

    bool end_object() override { return true; }

    bool start_array(std::size_t) override
    {
        if (m_opened)
            return refuse("nested array");
        m_opened = true;
        m_array_form = true;
        return true;
    }

    bool end_array() override { return true; }

    // Also reached for stray text after a complete object or array, which is why finish() looks at
    // the error before it looks at the fields.
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error) override
    {
        return refuse(error.what());
    }

    // The Row once the value has ended, or what is wrong with the text.
    Result<Row> finish()
    {
        if (!m_error.empty())
            return fail(m_error);
        // An array is filled from the front without gaps, so the count alone proves that the
        // required fields are there. Lengths from 21 to 26 are accepted, and the fields past the
        // end keep their Row defaults.
        if (m_array_form) {
            if (m_seen.count() < kShortestArray)
                return fail(fmt::format("row array of {} elements", m_seen.count()));
            return m_row;
        }
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].reading == Reading::Required && !m_seen.test(i))
                return fail(fmt::format("missing member \"{}\"", kFields[i].name));
        }
        return m_row;
    }

private:
    // Stores one value in the field it belongs to; assign says whether the
    // field takes a value of this kind.
    template <class Assign>
    bool put(std::string_view kind, Assign assign)
    {
        // A bare value at the top level, such as 5 or "x", arrives before any object or array was
        // opened.
        if (!m_opened)
            return refuse("not an object or array");
        std::size_t index = m_current;
        if (m_array_form) {
            // The number of elements already stored is the index of the next one: after 21
            // elements the next value goes to index 21, started_ts. This holds because an element
            // is never skipped, so an absent text must stand in the array as null.
            index = m_seen.count();
            if (index >= kFields.size())
                return refuse("more than 26 elements");
        }
        m_seen.set(index);
        // The visitor hands assign a reference to the actual member, so its type selects the
        // compile-time branch. A branch that returns false leaves the member untouched.
        bool taken = std::visit([&](auto member) { return assign(m_row.*member); }, kFields[index].member);
        if (!taken)
            return refuse(fmt::format("\"{}\" cannot be {}", kFields[index].name, kind));
        return true;
    }

    // Keeps the first message only and returns false, which tells the parser to stop. Each
    // callback that rejects something goes through here, so a non-empty m_error is the sign of
    // failure.
    bool refuse(std::string message)
    {
        if (m_error.empty())
            m_error = std::move(message);
        return false;
    }

    // Starts with the Row defaults, which is what an absent optional field ends up with.
    Row m_row;
    std::bitset<kFieldCount> m_seen;
    // Used for the object form only; an array derives its index from m_seen.
    std::size_t m_current = 0;
    bool m_opened = false;
    bool m_array_form = false;
    std::string m_error;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The pointer refers into the result row, so it is valid only as long as the results are.
std::string const* first_text(SqliteRow const& row)
{
    return row.empty() ? nullptr : row.front().as_text();
}

} // namespace

Result<std::string> encode_row(Row const& row)
{
    std::string out;
    out.reserve(512);
    out += '{';
    bool first = true;
    for (auto const& field : kFields) {
        // Leaving out unset fields keeps the text short. An Always field without a value is still
        // written, an absent text as null.
        if (field.writing == Writing::WhenSet && !is_set(row, field.member))
            continue;
        if (!first)
            out += ',';
        first = false;
        out += '"';
        out += field.name;
        out += "\":";
        if (!append_value(out, row, field.member))
            return fail(fmt::format("\"{}\" is not valid UTF-8", field.name));
    }
    out += '}';
    return out;
}

Result<Row> row_from_json(std::string_view text)
{
    // Checked before parsing, so an oversized text costs no parse. Exactly 16384 bytes passes.
    if (text.size() > kRowBudget)
        return fail(std::string(kRowExceedsBudget));
    // The JSON reader would pass over a byte-order mark; a row text has none.
    if (text.starts_with(kByteOrderMark))
        return fail("byte-order mark before the value");
    RowReader reader;
    // The result of sax_parse can be ignored because a rejected text leaves its message in the
    // reader, where finish() finds it. The catch turns anything thrown on the way into an ordinary
    // failure.
    try {
        (void)json::sax_parse(text.begin(), text.end(), &reader);
    } catch (std::exception const& error) {
        return fail(error.what());
    }
    return reader.finish();
}

namespace {

// The next result row whose first column is a text, read by `read` (a
// Result<Row> or an optional Row of the text), checked against the budget.
template <class Read>
std::optional<Result<Row>> next_row_read_by(SqliteRows const& rows, std::size_t& next, Read const& read)
{
    while (next < rows.size()) {
        // The position moves on before the text is examined, so a caller can continue after a bad
        // row and find that row at next - 1.
        auto const* text = first_text(rows[next++]);
        if (text == nullptr)
            continue;
        if (text->size() > kRowBudget)
            return fail(std::string(kRowExceedsBudget));
        auto row = read(*text);
        // The reader's own message is dropped here; callers see only the two fixed wordings.
        if (!row)
            return fail(std::string(kRowInvalid));
        return Row(std::move(*row));
    }
    return std::nullopt;
}

// All or nothing: the first bad row discards the rows gathered so far.
template <class Read>
Result<std::vector<Row>> collect_rows_read_by(SqliteRows const& rows, Read const& read)
{
    std::vector<Row> out;
    out.reserve(rows.size());
    std::size_t next = 0;
    // The outer optional ends the loop when the results run out; the Result inside tells a bad row
    // from a good one. Hence the double dereference for the Row itself.
    while (auto row = next_row_read_by(rows, next, read)) {
        if (!*row)
            return fail(std::move(*row).error());
        out.push_back(std::move(**row));
    }
    return out;
}

// The rows the scan looks up by key come back unchanged scan after scan, and
// a history page's rows page after page; their readings are kept by text, up
// to a bound on the texts held.
class ReadRowCache {
public:
    // A text that does not read is not kept, so it is parsed again each time it is met. Keying by
    // the full text means a changed row misses the cache by itself and needs no invalidation.
    std::optional<Row> read(std::string const& text)
    {
        if (auto kept = m_rows.find(text))
            return kept;
        auto row = row_from_json(text);
        if (!row)
            return std::nullopt;
        // The cost charged against the bound is the length of the text, not the memory taken by
        // the Row.
        m_rows.keep(text, {}, *row, text.size());
        return std::move(*row);
    }

private:
    // 2 MiB for each cache object, which is room for 128 texts of the largest size allowed.
    static constexpr std::size_t kHeldBytes = std::size_t {2} << 20;
    cache::Cache<std::string, Row, cache::ForTheRun, cache::ClearAllWhenFull> m_rows {{.bytes = kHeldBytes}};
};

} // namespace

std::optional<Result<Row>> next_catalog_row(SqliteRows const& rows, std::size_t& next)
{
    return next_row_read_by(rows, next, row_from_json);
}

Result<std::vector<Row>> collect_catalog_rows(SqliteRows const& rows)
{
    return collect_rows_read_by(rows, row_from_json);
}

Result<std::vector<Row>> collect_kept_catalog_rows(SqliteRows const& rows)
{
    // Separate from the cache in first_row_in_results, so paging through history cannot push out
    // the rows the scan looks up.
    static ReadRowCache cache;
    return collect_rows_read_by(rows, [](std::string const& text) { return cache.read(text); });
}

std::optional<Row> first_row_in_results(SqliteRows const& rows)
{
    static ReadRowCache cache;
    for (auto const& result : rows) {
        auto const* text = first_text(result);
        // The length is tested before the cache is asked, so an oversized text is neither parsed
        // nor kept.
        if (text == nullptr || text->size() > kRowBudget)
            continue;
        if (auto row = cache.read(*text))
            return row;
    }
    return std::nullopt;
}

void log_bad_row_once(std::string_view key, std::string_view error, CatalogLog const& log)
{
    static std::mutex lock;
    static std::set<std::string, std::less<>> reported;
    {
        // The lock covers only the set of reported keys and is released before log runs, so a slow
        // listener does not hold up other threads.
        std::lock_guard guard(lock);
        if (!reported.emplace(key).second)
            return;
    }
    if (log)
        log(fmt::format("metadata row {} skipped: {}", text::lossy_utf8(key), error));
}

std::vector<Row> collect_catalog_rows_skipping(SqliteRows const& rows, std::size_t key_column,
    CatalogLog const& log)
{
    std::vector<Row> out;
    std::size_t next = 0;
    // A bad row does not end the loop, because the walk has already moved past it.
    while (auto row = next_catalog_row(rows, next)) {
        if (*row) {
            out.push_back(std::move(**row));
            continue;
        }
        // next_catalog_row passes over rows without text, so the bad one is the last it read.
        auto const& bad = rows[next - 1];
        // Rows without a readable key share the name "?", so only the first of them is logged in a
        // process.
        std::string const* key = key_column < bad.size() ? bad[key_column].as_text() : nullptr;
        log_bad_row_once(key ? std::string_view(*key) : std::string_view("?"), row->error(), log);
    }
    return out;
}

std::optional<std::string> row_reason_kind(Row const& row)
{
    // A stored wait kind wins over the default "offer".
    if (row.status == "suggested")
        return row.wait_kind.value_or("offer");
    if (row.status == "waiting") {
        if (row.wait_kind)
            return row.wait_kind;
        return row.tool == "codex" ? "unread" : "needs you";
    }
    return std::nullopt;
}

// Covers waiting rows only: the default "offer" of a suggested row is not reported as derived.
bool row_wait_kind_derived(Row const& row)
{
    return row.status == "waiting" && !row.wait_kind;
}

// project_name and folder_gone are not carried into the record.
SessionRecord session_from_row(Row const& row)
{
    // A tool other than the three named below is treated as codex.
    std::string_view tool = "codex";
    if (row.tool == "claude" || row.tool == "opencode" || row.tool == "antigravity")
        tool = row.tool;
    auto record = new_session_record(tool, row.id);
    record.key = row.key;
    record.title = row.title;
    record.account = row.account;
    record.local_id = row.local_id;
    record.cli_id = row.cli_id;
    record.cwd = row.cwd;
    record.root = row.root;
    record.source = row.source;
    record.parent = row.parent;
    record.codex_store = row.codex_store;
    record.ag_store = row.ag_store;
    record.entry = row.entry;
    record.purged = row.purged;
    record.subagents = row.subagents;
    record.prompts = row.prompts;
    record.source_ts = row.source_ts;
    record.updated = row.updated;
    record.started_ts = row.started_ts;
    record.archived = row.archived;
    // Anything but "desktop" becomes "cli", so an unfamiliar stored surface does not reach the
    // record.
    record.surface = row.surface == "desktop" ? "desktop" : "cli";
    // A status other than suggested or waiting yields no kind, and then no wait item is added
    // here.
    if (auto kind = row_reason_kind(row))
        record.wait_items.push_back(WaitItem {.kind = std::move(*kind), .detail = nullptr});
    record.wait_kind_derived = row_wait_kind_derived(row);
    return record;
}

} // namespace vorna::scanner::catalog
