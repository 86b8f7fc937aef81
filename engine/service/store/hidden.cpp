/*
 * Keeps the marks of hidden sessions and projects: loads them from a JSON file, refreshes or drops
 * them as sessions are sighted, and writes them back. Loading is lenient: readable marks go into
 * the state, the rest are noted in HiddenLoad, and hidden_load_report words those notes for the
 * log. touch_hidden_marks changes the state in memory alone; save_hidden_marks puts it on disk.
 * After a damaged load the file has to be set aside before a save, because the save writes
 * readable marks only. File errors arrive as text and are reduced to fixed phrases, which are also
 * compared to recognise a missing file.
 */
#include "engine/service/store/hidden.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/saturating.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vorna::store {

using nlohmann::json;

namespace {

constexpr std::string_view kClaudePrefix = "claude:";
constexpr std::string_view kUnknownAccount = "unknown";

// --- times ---

// Brings a mark that stays up to date; seen_at moves at most daily unless
// the mark was noted missing or unchecked, so a quiet scan writes nothing.
template <class Mark>
void refresh_mark(Mark& mark, std::int64_t now_ms)
{
    // A mark that has not been seen since it was set is measured from the time it was hidden.
    auto base = mark.seen_at > 0 ? mark.seen_at : mark.at;
    // The times come from a file and may be extreme, so the subtraction saturates where a plain
    // one could overflow.
    if (mark.missing_since != 0 || mark.unchecked_since != 0 || saturating_sub(now_ms, base) >= kHiddenSeenRefreshMs)
        mark.seen_at = now_ms;
    mark.missing_since = 0;
    mark.unchecked_since = 0;
}

// A time of 0 or below counts as unknown and is not newer. The comparison is strict: activity
// exactly at the cut-off leaves the mark in place.
bool newer_than_mark(std::int64_t last_ms, std::int64_t at, std::int64_t last)
{
    return last_ms > 0 && last_ms > hidden_cut_off(at, last);
}

// --- reading JSON values leniently ---

// The kind of a value as the report names it.
std::string_view what_kind(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a true/false value";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "text";
    case json::value_t::array:
        return "a list";
    case json::value_t::object:
        return "an object";
    default:
        return "a value";
    }
}

// What a reading error says it found; values from the file stay out of it.
std::string found_kind(json const& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer";
    case json::value_t::number_float:
        return "floating point";
    case json::value_t::string:
        return "string";
    case json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

std::string invalid_type(json const& value, std::string_view wanted)
{
    return fmt::format("invalid type: {}, expected {}", found_kind(value), wanted);
}

Result<std::int64_t> read_time(json const& value)
{
    // Asked first because is_number_integer is also true for unsigned numbers, and a value above
    // the signed range would then be converted to a wrong one. 9223372036854775808, one past the
    // limit, is refused here.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value: integer `{}`, expected i64", number));
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Floating-point numbers end here too, even whole ones such as 1.0.
    return fail(invalid_type(value, "i64"));
}

Result<std::string> read_text(json const& value)
{
    if (!value.is_string())
        return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The members of one mark, by name; unknown names are ignored.
class MarkFields {
public:
    // Keeps a reference and not a copy, so the object has to outlive this reader.
    explicit MarkFields(json const& object) : m_object(object) { }

    // A required time or text sets the first error when missing.
    void time(std::string_view name, std::int64_t& out, bool required)
    {
        // When the member is missing or wrong, out is left as it was, so the mark keeps its
        // default there.
        auto const* value = find(name, required);
        if (!value)
            return;
        auto read = read_time(*value);
        if (read)
            out = *read;
        else
            note(read.error());
    }

    void text(std::string_view name, std::string& out, bool required)
    {
        auto const* value = find(name, required);
        if (!value)
            return;
        auto read = read_text(*value);
        if (read)
            out = std::move(*read);
        else
            note(read.error());
    }

    void optional_text(std::string_view name, std::optional<std::string>& out)
    {
        auto const* value = find(name, false);
        // null means "not given" here; for time() and text() it is a wrong value and sets an
        // error.
        if (!value || value->is_null())
            return;
        auto read = read_text(*value);
        if (read)
            out = std::move(*read);
        else
            note(read.error());
    }

    // A wrong value counts before a missing member, as a reader walking the
    // members would meet it first.
    std::optional<std::string> error() const
    {
        if (m_type_error)
            return m_type_error;
        return m_missing;
    }

private:
    json const* find(std::string_view name, bool required)
    {
        auto found = m_object.find(name);
        if (found != m_object.end())
            return &*found;
        // Only the first missing name is kept, so the order of the calls decides which one is
        // reported.
        if (required && !m_missing)
            m_missing = fmt::format("missing field `{}`", name);
        return nullptr;
    }

    void note(std::string message)
    {
        // Likewise the first wrong value stays; later ones are dropped.
        if (!m_type_error)
            m_type_error = std::move(message);
    }

    json const& m_object;
    std::optional<std::string> m_type_error;
    std::optional<std::string> m_missing;
};

Result<HiddenSession> read_session_mark(json const& value)
{
    HiddenSession mark;
    // All members are tried before the error is looked at. A single error discards the whole mark,
    // even when it is in an optional member such as seen_at, so no half-read mark gets into the
    // state.
    MarkFields fields(value);
    fields.text("key", mark.key, false);
    fields.optional_text("account", mark.account);
    fields.time("seen_at", mark.seen_at, false);
    fields.time("missing_since", mark.missing_since, false);
    fields.time("unchecked_since", mark.unchecked_since, false);
    fields.time("at", mark.at, true);
    fields.time("last", mark.last, true);
    fields.text("title", mark.title, true);
    fields.text("project", mark.project, true);
    if (auto error = fields.error())
        return fail(std::move(*error));
    return mark;
}

Result<HiddenProject> read_project_mark(json const& value)
{
    // Holds neither a key nor an account: a project is identified by its root, which is the name
    // the mark is filed under.
    HiddenProject mark;
    MarkFields fields(value);
    fields.time("seen_at", mark.seen_at, false);
    fields.time("missing_since", mark.missing_since, false);
    fields.time("unchecked_since", mark.unchecked_since, false);
    fields.time("at", mark.at, true);
    fields.time("last", mark.last, true);
    fields.text("name", mark.name, true);
    if (auto error = fields.error())
        return fail(std::move(*error));
    return mark;
}

// Colons, quotes, slashes, control characters and bytes outside ASCII are not in this set. The
// caller passes unsigned char, so bytes from 0x80 up do not turn negative.
bool reason_character(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == ','
        || c == '_' || c == '`';
}

// The reason keeps the kind of failure and what was wanted, never the value
// found, and only plain characters: text from the file never reaches the log.
std::string left_out_reason(std::string const& message)
{
    // Cuts out what lies between the colon and ", expected ". "invalid type: string, expected i64"
    // becomes "invalid type, expected i64"; "missing field `at`" has no colon and stays whole.
    std::string reason = message;
    auto colon = message.find(':');
    if (colon != std::string::npos) {
        constexpr std::string_view kExpected = ", expected ";
        auto expected = message.find(kExpected);
        reason = message.substr(0, colon);
        if (expected != std::string::npos)
            reason += message.substr(expected);
    }
    // An empty reason, one over 120 bytes or one with any other character is replaced as a whole,
    // not shortened or escaped.
    bool plain = !reason.empty() && reason.size() <= 120;
    for (unsigned char c : reason)
        plain = plain && reason_character(c);
    return plain ? reason : std::string("not readable as a mark");
}

template <class Mark, class ReadMark>
void read_marks(json const& file, std::string_view kind, std::map<std::string, Mark>& marks, HiddenLoad& load,
    ReadMark read_mark)
{
    // A missing member is no damage: a file without "projects" simply has no project marks.
    auto member = file.find(kind);
    if (member == file.end())
        return;
    // Here the whole group is lost, so it is one problem of the file; a single bad mark further
    // down goes to left_out and the others are still read.
    if (!member->is_object()) {
        load.problems.push_back(fmt::format(
            "\"{}\" is {}, not an object: none of its marks could be read", kind, what_kind(*member)));
        return;
    }
    for (auto const& [key, value] : member->items()) {
        if (!value.is_object()) {
            auto reason = left_out_reason(fmt::format("{}, not an object", what_kind(value)));
            load.left_out.push_back({std::string(kind), key, std::move(reason)});
            continue;
        }
        // read_mark receives the value alone, so the name it is filed under serves as map key and
        // is not checked against anything in the mark.
        auto mark = read_mark(value);
        if (mark)
            marks.emplace(key, std::move(*mark));
        else
            load.left_out.push_back({std::string(kind), key, left_out_reason(mark.error())});
    }
}

// --- writing ---

template <class Mark>
void put_times(json& record, Mark const& mark)
{
    // These two are written even when 0, because reading requires them; the three below may be
    // missing, so 0 is left out.
    record["at"] = mark.at;
    record["last"] = mark.last;
    if (mark.missing_since != 0)
        record["missing_since"] = mark.missing_since;
    if (mark.seen_at != 0)
        record["seen_at"] = mark.seen_at;
    if (mark.unchecked_since != 0)
        record["unchecked_since"] = mark.unchecked_since;
}

// --- the report ---

// At most max_chars characters of UTF-8 text, with control characters
// written as escapes, so that a key from a damaged file cannot forge lines.
std::string loggable_key(std::string_view key, std::size_t max_chars)
{
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < key.size();) {
        auto lead = static_cast<unsigned char>(key[i]);
        // The first byte tells how many bytes the character takes, for example 0xC3 means 2. The
        // next line caps this at the bytes left, so a cut-off character at the end does not read
        // past the key.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, key.size() - i);
        if (chars == max_chars)
            break;
        ++chars;
        auto character = key.substr(i, length);
        i += length;
        unsigned code = lead;
        if (length == 2)
            code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(character[1]) & 0x3Fu);
        bool control = (length == 1 && (code < 0x20 || code == 0x7F)) || (length == 2 && code >= 0x80 && code < 0xA0);
        if (control)
            out += fmt::format("\\u{:04x}", code);
        else
            out += character;
    }
    return out;
}

std::string_view singular(std::string_view kind)
{
    return kind == "sessions" ? "session" : "project";
}

} // namespace

// --- marks ---

std::string hidden_mark_key(std::string_view session_key, std::string_view account)
{
    // A Claude session with a known account is filed under a JSON pair, so two accounts can hide
    // the same session key separately: "claude:abc" with "work" gives ["claude:abc","work"].
    // Everything else is filed under the plain session key.
    if (session_key.size() >= kClaudePrefix.size() && session_key.starts_with(kClaudePrefix) && !account.empty()
        && account != kUnknownAccount) {
        auto pair = json::array({std::string(session_key), std::string(account)});
        // By default dump throws on invalid UTF-8; with replace, bad bytes become U+FFFD and a key
        // still results.
        return pair.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return std::string(session_key);
}

// The earlier of the two times that are set: at 200 and last 150 give 150, at 100 and last 200
// give 100, at 200 and last 0 give 200. Activity after last therefore counts as new even when it
// happened shortly before the hiding.
std::int64_t hidden_cut_off(std::int64_t at, std::int64_t last)
{
    if (last <= 0 || (at > 0 && at < last))
        return at;
    return last;
}

std::size_t hidden_mark_count(HiddenState const& hidden)
{
    return hidden.sessions.size() + hidden.projects.size();
}

// Being over the cap is not enough; the change must also add marks. A list already too long can
// thus still be shortened, or changed without growing.
bool hidden_change_over_cap(HiddenState const& before, HiddenState const& after)
{
    auto count = hidden_mark_count(after);
    return count > kHiddenMarkCap && count > hidden_mark_count(before);
}

std::uint64_t next_hidden_revision(std::uint64_t revision)
{
    // Stays at the largest value, since adding 1 would wrap to 0 and make the newest revision look
    // like the oldest.
    return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

void touch_hidden_marks(HiddenState& hidden, HiddenSighting const& sighting, std::int64_t now_ms)
{
    bool claude = sighting.key.starts_with(kClaudePrefix);
    // Handles one possible key of the session. Erasing ends the call at once, because mark refers
    // into the erased entry.
    auto touch_session = [&](std::string const& candidate) {
        auto found = hidden.sessions.find(candidate);
        if (found == hidden.sessions.end())
            return;
        auto& mark = found->second;
        // A Claude Code mark of another account is another session.
        if (claude && mark.account) {
            // A mark filed under "unknown" also matches a sighting that names no account, as
            // hidden_mark_key treats the two alike.
            bool same_account = *mark.account == sighting.account
                || (*mark.account == kUnknownAccount && sighting.account.empty());
            if (!same_account)
                return;
        }
        // Asked before the refresh: a session with newer activity comes back, and its mark must
        // not be renewed first.
        if (newer_than_mark(sighting.last_ms, mark.at, mark.last)) {
            hidden.sessions.erase(found);
            return;
        }
        // A mark without an account may be another account's session: it can
        // come back, but only a sighting of the account-less session refreshes it.
        if (claude && !mark.account && sighting.account != kUnknownAccount)
            return;
        refresh_mark(mark, now_ms);
    };

    // The session may be marked under its account pair or under the plain key, so both are tried
    // when they differ.
    auto mark_key = hidden_mark_key(sighting.key, sighting.account);
    touch_session(mark_key);
    if (mark_key != sighting.key)
        touch_session(std::string(sighting.key));

    // The project mark is handled apart from the session's: newer activity in any sighted session
    // under this root brings the project back, whether or not that session had a mark itself.
    if (sighting.root.empty())
        return;
    auto project = hidden.projects.find(std::string(sighting.root));
    if (project == hidden.projects.end())
        return;
    if (newer_than_mark(sighting.last_ms, project->second.at, project->second.last))
        hidden.projects.erase(project);
    else
        refresh_mark(project->second, now_ms);
}

// --- hidden.json ---

HiddenLoad load_hidden_marks(std::string const& path)
{
    HiddenLoad load;
    auto bytes = read_list_file(path);
    if (!bytes) {
        // A missing file is the normal start and gives an empty state without a problem. Any other
        // read failure is recorded, so the load counts as damaged.
        auto kind = file_error_kind_of(bytes.error());
        if (kind != file_error_kind(ENOENT))
            load.problems.push_back(fmt::format("could not be read ({})", kind));
        return load;
    }

    auto parsed = scanner::parse_json_value_lenient(*bytes);
    if (!parsed) {
        load.problems.push_back("not JSON: no marks could be read");
        return load;
    }
    json file = std::move(*parsed);
    if (!file.is_object()) {
        load.problems.push_back(fmt::format("the file is {}, not an object: no marks could be read", what_kind(file)));
        return load;
    }

    // A missing revision is accepted silently. A bad one is reported, but the marks below are
    // still read.
    if (auto revision = file.find("revision"); revision != file.end()) {
        if (auto number = scanner::json_non_negative_integer(*revision))
            load.hidden.revision = *number;
        else
            load.problems.push_back(fmt::format(
                "\"revision\" is {}, not a whole number: counting starts again from 0", what_kind(*revision)));
    }
    // Sessions are read first, so they also come first among the left-out marks, and the report's
    // limit runs over both kinds together.
    read_marks(file, "sessions", load.hidden.sessions, load, read_session_mark);
    read_marks(file, "projects", load.hidden.projects, load, read_project_mark);
    return load;
}

bool hidden_load_damaged(HiddenLoad const& load)
{
    return !load.problems.empty() || !load.left_out.empty();
}

std::vector<std::string> hidden_load_report(HiddenLoad const& load)
{
    std::vector<std::string> lines;
    // An undamaged load has nothing in either list and gives an empty report.
    for (auto const& problem : load.problems)
        lines.push_back(fmt::format("hidden.json: {}", problem));
    // Marks past the limit are not named, just counted in the line after the loop: three too many
    // give "and 3 more marks left out".
    for (std::size_t i = 0; i < load.left_out.size() && i < kHiddenReportedLeftOut; ++i) {
        auto const& mark = load.left_out[i];
        lines.push_back(fmt::format("hidden.json: left out the {} mark {}: {}", singular(mark.kind),
            loggable_key(mark.key, kHiddenReportedKeyChars), mark.reason));
    }
    if (load.left_out.size() > kHiddenReportedLeftOut)
        lines.push_back(
            fmt::format("hidden.json: and {} more marks left out", load.left_out.size() - kHiddenReportedLeftOut));
    if (hidden_load_damaged(load))
        lines.push_back(fmt::format("hidden.json: kept {} readable marks; the original file is kept aside before the "
                                    "next save replaces it",
            hidden_mark_count(load.hidden)));
    return lines;
}

json hidden_marks_json(HiddenState const& hidden)
{
    json sessions = json::object();
    for (auto const& [mark_key, mark] : hidden.sessions) {
        json record = json::object();
        // Left out when there is none, so that reading gives back a mark without an account, which
        // touch_hidden_marks treats differently from one that names an account.
        if (mark.account)
            record["account"] = *mark.account;
        if (!mark.key.empty())
            record["key"] = mark.key;
        record["project"] = mark.project;
        record["title"] = mark.title;
        put_times(record, mark);
        // The map key is used unchanged as the member name, so loading files the mark under the
        // same key again.
        sessions[mark_key] = std::move(record);
    }
    json projects = json::object();
    for (auto const& [root, mark] : hidden.projects) {
        json record = json::object();
        record["name"] = mark.name;
        put_times(record, mark);
        projects[root] = std::move(record);
    }
    return json {{"projects", std::move(projects)}, {"revision", hidden.revision}, {"sessions", std::move(sessions)}};
}

Result<void> save_hidden_marks(HiddenState const& hidden, std::string const& path)
{
    return write_json_file(path, hidden_marks_json(hidden));
}

// Three outcomes: the text set_aside_copy returned, an empty optional when there is no file to
// keep, or an error, on which the change must not be saved.
Result<std::optional<std::string>> set_aside_damaged_hidden(std::string const& path, double now_seconds)
{
    auto copy = set_aside_copy(path, now_seconds);
    if (copy)
        return std::optional<std::string>(std::move(*copy));
    auto kind = file_error_kind_of(copy.error());
    // The ENOENT phrase alone does not prove that the file itself is gone, so the path is checked
    // again without following links; a link with a missing target still exists and counts as a
    // failure. errno is read right after that call, before anything else can change it.
    if (kind == file_error_kind(ENOENT) && !scanner::stat_path(path, scanner::FollowLinks::No) && errno == ENOENT)
        return std::optional<std::string>();
    return fail(fmt::format(
        "Vorna could not keep a copy of the damaged hidden list, so this change was not saved ({}).", kind));
}

// --- file errors ---

Result<std::string> read_list_file(std::string const& path)
{
    auto file = VORNA_TRY(scanner::open_for_reading(path));
    return scanner::read_to_end(file.get(), path);
}

// These phrases are compared as well as shown: the callers recognise a missing file by the ENOENT
// one, so no other case may share it. 0 and unlisted numbers give "other error".
std::string_view file_error_kind(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return "entity not found";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EEXIST:
        return "entity already exists";
    case EINTR:
        return "operation interrupted";
    case EINVAL:
        return "invalid input parameter";
    case EISDIR:
        return "is a directory";
    case ENOTDIR:
        return "not a directory";
    case ENOTEMPTY:
        return "directory not empty";
    case ELOOP:
        return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ENOSPC:
        return "no storage space";
    case EDQUOT:
        return "filesystem quota exceeded";
    case EROFS:
        return "read-only filesystem or storage medium";
    case EXDEV:
        return "cross-device link or rename";
    case EMLINK:
        return "too many links";
    case ENAMETOOLONG:
        return "invalid filename";
    case EFBIG:
        return "file too large";
    case EBUSY:
        return "resource busy";
    case ETXTBSY:
        return "executable file busy";
    case ESTALE:
        return "stale network file handle";
    case ENOMEM:
        return "out of memory";
    case EAGAIN:
        return "operation would block";
    case ETIMEDOUT:
        return "timed out";
    default:
        return "other error";
    }
}

std::string_view file_error_kind_of(std::string_view error_text)
{
    // This text is matched as a whole and takes the phrase for an existing file; it is not
    // searched for an error number.
    if (error_text == kTooManySetAsideCopies)
        return file_error_kind(EEXIST);
    constexpr std::string_view kMarker = "(os error ";
    // Searched from the end, so the same words inside a file name earlier in the text are not
    // taken for the number. "... (os error 2)" leaves "2)", which is parsed as 2.
    auto at = error_text.rfind(kMarker);
    if (at == std::string_view::npos)
        return file_error_kind(0);
    auto digits = error_text.substr(at + kMarker.size());
    int error_number = 0;
    auto const* last = digits.data() + digits.size();
    auto [end, parsed] = std::from_chars(digits.data(), last, error_number);
    // The digits must exist, fit an int and be followed by ")". The test for the end of the text
    // comes before *end is read; any failure gives "other error".
    if (parsed != std::errc() || end == digits.data() || end == last || *end != ')')
        return file_error_kind(0);
    return file_error_kind(error_number);
}

// "/a/hidden.json" gives "hidden.json", a path without a slash is returned whole, and one that
// ends in a slash gives an empty name. The result points into the argument and is valid only as
// long as that text.
std::string_view path_file_name(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace vorna::store
