/*
 * Reads conversation summaries from a store's SQLite database, joins the rows of two stores into
 * one record per conversation, and finds a conversation's transcript and root.
 * read_antigravity_summaries takes the rows from a process-wide cache or the database, then fills
 * in on every read what depends on other files. merge_antigravity_summaries lets one row win for
 * each id and fills its gaps from the other. The raw summary blob is walked as protocol buffer
 * wire data, with no schema, for a single time. An id also forms file paths, so
 * plain_conversation_id has to accept it before it is joined to a folder.
 */
#include "engine/readers/antigravity.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/readers/opencode.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>

namespace vorna::scanner {

namespace {

constexpr std::string_view kSummariesDatabase = "conversation_summaries.db";
constexpr std::size_t kMaxParentSteps = 32;

// summary_of_row reads these columns by index, so their order has to match there. coalesce turns
// NULL into a plain default, except for raw_summary, where NULL has to stay different from a blob.
// For text, length counts characters, not bytes.
constexpr std::string_view kSummariesQuery =
    "SELECT conversation_id, coalesce(title,''), '', coalesce(last_modified_time,''), "
    "coalesce(workspace_uris,''), coalesce(status,''), coalesce(source,''), coalesce(project_id,''), "
    "coalesce(parent_conversation_id,''), coalesce(nesting_depth,0), coalesce(not_fully_idle,0), "
    "coalesce(killed,0), coalesce(app_data_dir,''), raw_summary FROM conversation_summaries "
    "WHERE length(conversation_id) > 0 AND length(conversation_id) <= 256";

// Protocol buffer fields, as far as the summary time needs them.
class ProtoReader {
public:
    explicit ProtoReader(std::string_view bytes) : m_bytes(bytes) {}

    bool at_end() const { return m_pos >= m_bytes.size(); }

    // At most 10 bytes; running past the end or past 10 bytes is malformed.
    bool varint(std::uint64_t& value)
    {
        // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
        // The tenth byte is shifted by 63, so only its lowest bit still fits into the value.
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (at_end())
                return false;
            auto byte = static_cast<unsigned char>(m_bytes[m_pos++]);
            value |= std::uint64_t {byte & 0x7Fu} << (7 * i);
            if ((byte & 0x80u) == 0)
                return true;
        }
        return false;
    }

    bool skip(std::uint64_t length)
    {
        // Compared with the bytes left instead of adding to m_pos, because a length near 2^64
        // would wrap the sum and pass.
        if (length > m_bytes.size() - m_pos)
            return false;
        m_pos += length;
        return true;
    }

    std::optional<std::string_view> delimited()
    {
        std::uint64_t length = 0;
        if (!varint(length) || length > m_bytes.size() - m_pos)
            return std::nullopt;
        // A view into the caller's bytes, so it must not outlive them. A length of 0 is valid and
        // gives an empty view, which differs from nullopt.
        auto out = m_bytes.substr(m_pos, length);
        m_pos += length;
        return out;
    }

    // Wire types 0, 1, 2 and 5; false for the others and for overruns.
    bool skip_field(std::uint64_t wire)
    {
        std::uint64_t ignored = 0;
        switch (wire) {
        case 0:
            return varint(ignored);
        case 1:
            return skip(8);
        case 2:
            return delimited().has_value();
        case 5:
            return skip(4);
        default:
            return false;
        }
    }

private:
    std::string_view m_bytes;
    // Stays at or below m_bytes.size(), because each advance is checked first; the subtractions of
    // m_pos above rely on that.
    std::size_t m_pos = 0;
};

// A timestamp message {1: seconds, 2: nanoseconds}; none when it gives no
// usable time or is abandoned.
std::optional<double> timestamp_message(std::string_view bytes)
{
    ProtoReader reader(bytes);
    std::optional<std::uint64_t> seconds;
    std::uint64_t nanos = 0;
    while (!reader.at_end()) {
        std::uint64_t key = 0;
        if (!reader.varint(key))
            return std::nullopt;
        // The low three bits are the wire type and the rest is the field number: key 8 is field 1
        // as a varint, key 16 is field 2. A repeated field overwrites the earlier value.
        auto field = key >> 3;
        auto wire = key & 7;
        if (wire == 0 && (field == 1 || field == 2)) {
            std::uint64_t value = 0;
            if (!reader.varint(value))
                return std::nullopt;
            if (field == 1)
                seconds = value;
            else
                nanos = value;
        } else if (!reader.skip_field(wire)) {
            return std::nullopt;
        }
    }
    if (!seconds)
        return std::nullopt;
    // A negative time arrives as a huge unsigned number; the cast brings its sign back and the
    // lower bound refuses it. Every accepted time is therefore positive, which lets
    // raw_summary_time use 0 for none.
    auto const whole = static_cast<std::int64_t>(*seconds);
    if (whole <= 86'400 || nanos >= 1'000'000'000)
        return std::nullopt;
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

std::string text_column(SqliteValue const& value)
{
    auto const* text = value.as_text();
    return text ? *text : std::string();
}

std::optional<double> number_column(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return static_cast<double>(*integer);
    return value.as_float();
}

std::int64_t depth_column(SqliteValue const& value)
{
    auto number = number_column(value);
    if (!number || std::isnan(*number))
        return 0;
    // The int64 maximum has no exact double and rounds up to 2^63, which no longer fits the
    // integer. Hence >= below: only values under 2^63 reach the final cast, where one out of range
    // would be undefined behaviour. Infinities end at the two limits.
    constexpr auto kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (*number >= kMax)
        return std::numeric_limits<std::int64_t>::max();
    if (*number <= -kMax)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*number));
}

// A set value: non-zero number (NaN included), non-empty text or blob.
bool set_column(SqliteValue const& value)
{
    switch (value.kind()) {
    case SqliteValue::Kind::Integer:
        return *value.as_integer() != 0;
    case SqliteValue::Kind::Float:
        return *value.as_float() != 0.0; // NaN compares unequal, so it counts as set
    case SqliteValue::Kind::Text:
        return !value.as_text()->empty();
    case SqliteValue::Kind::Blob:
        return !value.as_blob()->empty();
    case SqliteValue::Kind::Null:
        break;
    }
    return false;
}

bool file_present(ReadGuard& guard, std::string const& path)
{
    return guard_permits(guard, path) && file_stamp(path).has_value();
}

bool has_local_files(ReadGuard& guard, std::string const& folder, std::string const& id)
{
    // An id with a slash or two dots could lead out of the store folder, so its row counts as
    // having no local files; the row itself is kept.
    if (!plain_conversation_id(id))
        return false;
    auto conversations = join_path(folder, "conversations");
    return file_present(guard, join_path(conversations, id + ".pb"))
        || file_present(guard, join_path(conversations, id + ".db"))
        || file_present(guard, join_path(join_path(folder, "brain"), id));
}

// What a row tells by itself; local files and the database identity are
// looked up on every read.
AntigravitySummary summary_of_row(SqliteRow const& row, std::string const& folder, bool from_cli_store)
{
    AntigravitySummary summary;
    summary.conversation_id = *row[0].as_text();
    // A raw_summary stored as something other than a blob leaves both fields at their defaults.
    // has_raw_summary is true for a non-empty blob even when no usable time is in it.
    if (auto const* blob = row[13].as_blob()) {
        summary.raw_summary_time = raw_summary_time(*blob);
        summary.has_raw_summary = !blob->empty();
    }
    summary.title = text_column(row[1]);
    summary.last_modified = antigravity::parse_time(text_column(row[3]));
    summary.workspaces = workspace_folders(text_column(row[4]));
    summary.status = text_column(row[5]);
    summary.source = text_column(row[6]);
    summary.project_id = text_column(row[7]);
    summary.parent_conversation_id = text_column(row[8]);
    summary.nesting_depth = depth_column(row[9]);
    summary.not_fully_idle = set_column(row[10]);
    summary.killed = set_column(row[11]);
    summary.app_data_dir = text_column(row[12]);
    summary.home = folder;
    summary.from_cli_store = from_cli_store;
    return summary;
}

// Which store's database a reading is of.
struct StoreKey {
    std::string database;
    bool from_cli_store = false;
    bool operator==(StoreKey const&) const = default;
};

struct StoreKeyHash {
    std::size_t operator()(StoreKey const& key) const
    {
        return std::hash<std::string> {}(key.database) ^ static_cast<std::size_t>(key.from_cli_store);
    }
};

// Both stores of the home and of a further store or two; bigger tables are
// read every time.
constexpr std::size_t kCachedStores = 4;
constexpr std::size_t kCachedStoreRows = 2'048;

// The rows of one store's database, kept while the stamps of the database
// and its write-ahead log hold.
using SummaryRowsCache = cache::Cache<StoreKey, std::vector<AntigravitySummary>,
    cache::WhileUnchanged<DatabaseStamps>, cache::DropOldestWhenFull, StoreKeyHash>;

SummaryRowsCache& summary_rows_cache()
{
    static SummaryRowsCache cache({.entries = kCachedStores});
    return cache;
}

// The rows of the database, or the one warning line of its failure.
Result<std::vector<AntigravitySummary>> query_summaries(ReadGuard& guard, std::string const& database,
    std::string const& store_folder, bool from_cli_store)
{
    std::string_view const store_word = from_cli_store ? "Antigravity CLI" : "Antigravity";
    auto conn = open_sqlite_readonly(guard, database, kAntigravitySummariesBusyMs);
    if (!conn)
        return fail(fmt::format("Antigravity skipped: {} conversation_summaries.db unreadable ({})", store_word,
            conn.error()));
    auto rows = sqlite_query_rows(*conn, kSummariesQuery);
    if (!rows)
        return fail(fmt::format("Antigravity skipped: query failed ({})", rows.error()));
    std::vector<AntigravitySummary> summaries;
    summaries.reserve(rows->size());
    for (auto const& row : *rows) {
        // The SQL length test also passes a numeric id, since SQLite measures its text form. Only
        // an id stored as text may go on, because summary_of_row dereferences it.
        if (row.size() < 14 || row[0].as_text() == nullptr)
            continue;
        summaries.push_back(summary_of_row(row, store_folder, from_cli_store));
    }
    return summaries;
}

// query_summaries through the cache; the guard's checks of the open are made
// either way, and a failed one is left to the open to report.
Result<std::vector<AntigravitySummary>> cached_summaries(ReadGuard& guard, std::string const& database,
    std::string const& store_folder, bool from_cli_store)
{
    auto resolved = checked_database_path(guard, database);
    if (!resolved)
        return query_summaries(guard, database, store_folder, from_cli_store);
    // Stamps are taken before the query. If the database changes while it is read, the rows are
    // kept under the older stamps and the next lookup misses; stamps taken afterwards could tie
    // old rows to the new state.
    auto const stamps = database_stamps(*resolved);
    StoreKey key {std::move(*resolved), from_cli_store};
    auto& cache = summary_rows_cache();
    if (auto hit = cache.find(key, stamps))
        return std::move(*hit);
    auto rows = VORNA_TRY(query_summaries(guard, database, store_folder, from_cli_store));
    if (database_stamps_settled(stamps) && rows.size() <= kCachedStoreRows)
        cache.keep(std::move(key), stamps, rows);
    return rows;
}

std::string percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // %20 gives 2 * 16 + 0 = 32, a space. A percent sign without two hex digits after it is
        // copied as it is. The text is decoded once, so %2541 becomes %41 and not A.
        if (text[i] == '%' && i + 2 < text.size() && scanner::text::hex_digit(text[i + 1]) >= 0 && scanner::text::hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(scanner::text::hex_digit(text[i + 1]) * 16 + scanner::text::hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> workspace_folder(std::string_view entry)
{
    if (auto folder = workspace_uri_path(entry))
        return folder;
    if (!entry.empty() && entry.front() == '/')
        return std::string(entry);
    return std::nullopt;
}

// The winner fills its gaps from the loser.
void take_from_loser(AntigravitySummary& winner, AntigravitySummary const& loser)
{
    auto fill = [](std::string& mine, std::string const& theirs) {
        if (mine.empty() && !theirs.empty())
            mine = theirs;
    };
    fill(winner.title, loser.title);
    if (winner.workspaces.empty() && !loser.workspaces.empty())
        winner.workspaces = loser.workspaces;
    fill(winner.project_id, loser.project_id);
    fill(winner.parent_conversation_id, loser.parent_conversation_id);
    // A running status of the loser replaces the winner's; any other status only fills an empty
    // one.
    if (!loser.status.empty() && (winner.status.empty() || loser.status == kAntigravityRunning))
        winner.status = loser.status;
    winner.not_fully_idle = winner.not_fully_idle || loser.not_fully_idle;
    winner.killed = winner.killed || loser.killed;
    // NaN fails every ordered comparison, so it is tested apart: a NaN winner takes the loser's
    // time whatever it is, and a NaN loser never replaces a real time.
    if (std::isnan(winner.last_modified) || (!std::isnan(loser.last_modified) && loser.last_modified > winner.last_modified))
        winner.last_modified = loser.last_modified;
    if (winner.raw_summary_time == 0 && loser.raw_summary_time > 0)
        winner.raw_summary_time = loser.raw_summary_time;
    if (winner.nesting_depth == 0 && loser.nesting_depth > 0)
        winner.nesting_depth = loser.nesting_depth;
}

bool newcomer_wins(AntigravitySummary const& newcomer, AntigravitySummary const& held)
{
    // Local files outrank a raw summary. On a tie the held row stays, so the argument order of
    // merge_antigravity_summaries decides.
    if (newcomer.has_local_files != held.has_local_files)
        return newcomer.has_local_files;
    return newcomer.has_raw_summary && !held.has_raw_summary;
}

void merge_one(AntigravitySummaries& merged, AntigravitySummary summary)
{
    // try_emplace gets summary as an lvalue and copies it, so it is still whole for the comparison
    // below when the id is already held.
    auto [at, inserted] = merged.try_emplace(summary.conversation_id, summary);
    if (inserted)
        return;
    auto& held = at->second;
    if (newcomer_wins(summary, held)) {
        // Gaps are filled before the move, while held still has its old values to give.
        take_from_loser(summary, held);
        held = std::move(summary);
    } else {
        take_from_loser(held, summary);
    }
}

} // namespace

bool plain_conversation_id(std::string_view id)
{
    // Two dots are refused anywhere, even inside a name such as a..b. A NUL would end the path
    // early in a C call, and a single dot would name the folder the id is joined to.
    return !id.empty() && id != "." && id.find('/') == std::string_view::npos
        && id.find('\0') == std::string_view::npos && id.find("..") == std::string_view::npos;
}

std::vector<AntigravitySummary> read_antigravity_summaries(ReadGuard& guard, std::string const& store_folder,
    bool from_cli_store, std::vector<std::string>& warnings)
{
    if (!guard_permits(guard, store_folder))
        return {};
    auto const database = join_path(store_folder, kSummariesDatabase);
    // A store without the database gives no rows and no warning; a database that is there but
    // cannot be read gives one.
    if (!guard_permits(guard, database) || !file_stamp(database))
        return {};
    auto const identity = file_identity(guard, database);
    auto summaries = cached_summaries(guard, database, store_folder, from_cli_store);
    if (!summaries) {
        warnings.push_back(std::move(summaries).error());
        return {};
    }
    // Filled in after the cache, because files can come and go while the database stays the same,
    // so its stamps say nothing about them.
    for (auto& summary : *summaries) {
        summary.has_local_files = has_local_files(guard, store_folder, summary.conversation_id);
        summary.db_identity = identity;
    }
    return std::move(*summaries);
}

AntigravitySummaries merge_antigravity_summaries(std::vector<AntigravitySummary> first,
    std::vector<AntigravitySummary> second)
{
    AntigravitySummaries merged;
    for (auto& summary : first)
        merge_one(merged, std::move(summary));
    for (auto& summary : second)
        merge_one(merged, std::move(summary));
    return merged;
}

double raw_summary_time(std::string_view bytes)
{
    ProtoReader reader(bytes);
    while (!reader.at_end()) {
        std::uint64_t key = 0;
        if (!reader.varint(key))
            return 0.0;
        auto field = key >> 3;
        auto wire = key & 7;
        // Field 7 as a length-delimited message has the key 7 * 8 + 2 = 58. An empty or unusable
        // one does not end the search, the first that gives a time does, and a malformed field
        // before that ends it with 0.
        if (field == 7 && wire == 2) {
            auto body = reader.delimited();
            if (!body)
                return 0.0;
            if (!body->empty())
                if (auto time = timestamp_message(*body))
                    return *time;
        } else if (!reader.skip_field(wire)) {
            return 0.0;
        }
    }
    return 0.0;
}

std::optional<std::string> workspace_uri_path(std::string_view uri)
{
    constexpr std::string_view kScheme = "file://";
    constexpr std::string_view kLocalhost = "file://localhost";
    if (!uri.starts_with(kScheme))
        return std::nullopt;
    auto path = uri.size() >= kLocalhost.size() && uri.starts_with(kLocalhost) ? uri.substr(kLocalhost.size())
                                                                                : uri.substr(kScheme.size());
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    auto decoded = percent_decoded(path);
    if (!text::is_valid_utf8(decoded))
        return std::nullopt;
    // The root is returned before the loop, which would strip it to nothing. Two or more slashes
    // alone do end up empty and give none.
    if (decoded.size() == 1)
        return decoded;
    while (!decoded.empty() && decoded.back() == '/')
        decoded.pop_back();
    if (decoded.empty())
        return std::nullopt;
    return decoded;
}

std::vector<std::string> workspace_folders(std::string_view text)
{
    auto trimmed = text::trim(text);
    std::vector<std::string> folders;
    if (trimmed.empty())
        return folders;
    if (trimmed.front() == '[') {
        // Text that opens with a bracket but is not a JSON array falls through to the single-entry
        // case, where it gives no folder, being neither a file URI nor an absolute path.
        if (auto parsed = parse_json_value_lenient(trimmed); parsed && parsed->is_array()) {
            for (auto const& element : *parsed) {
                if (!element.is_string())
                    continue;
                if (auto folder = workspace_folder(element.get_ref<std::string const&>()))
                    folders.push_back(std::move(*folder));
            }
            return folders;
        }
    }
    if (auto folder = workspace_folder(trimmed))
        folders.push_back(std::move(*folder));
    return folders;
}

std::optional<AntigravityTranscript> antigravity_transcript(ReadGuard& guard, std::string const& own_folder,
    std::string const& other_folder, std::string const& conversation_id)
{
    if (!plain_conversation_id(conversation_id))
        return std::nullopt;
    for (auto const* folder : {&own_folder, &other_folder}) {
        auto path = join_path(join_path(join_path(*folder, "brain"), conversation_id),
            ".system_generated/logs/transcript.jsonl");
        if (!guard_permits(guard, path))
            continue;
        if (auto stamp = file_stamp(path))
            return AntigravityTranscript {std::move(path), *stamp};
    }
    return std::nullopt;
}

std::optional<std::string> antigravity_transcript_path(ReadGuard& guard, std::string const& own_folder,
    std::string const& other_folder, std::string const& conversation_id)
{
    auto found = antigravity_transcript(guard, own_folder, other_folder, conversation_id);
    return found ? std::optional(std::move(found->path)) : std::nullopt;
}

std::string antigravity_root_conversation(std::string const& conversation_id, AntigravitySummaries const& summaries)
{
    std::string current = conversation_id;
    std::set<std::string> visited;
    for (std::size_t step = 0; step < kMaxParentSteps; ++step) {
        auto found = summaries.find(current);
        // A parent without a summary of its own is still the result: it became current in the step
        // before, and only its own lookup fails. If A and B name each other as parent, a climb
        // from A finds A visited on the third lookup and returns A.
        if (found == summaries.end() || found->second.parent_conversation_id.empty() || visited.contains(current))
            break;
        visited.insert(current);
        current = found->second.parent_conversation_id;
    }
    return current;
}

} // namespace vorna::scanner
