/*
 * Helpers that give commands their log, clipboard, folder and filtering work. In a run with a test
 * root, a copy becomes one JSON line in a log file instead of reaching the clipboard, and the same
 * log can be read back as an array. Without that log, the platform guard decides whether the real
 * clipboard may be touched. The remaining functions keep no state: they climb to an existing
 * folder, filter JSON values and pick names out of folder listings.
 */
#include "src/bridge/helpers.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "src/open/route.h"
#include "src/platform/guard.h"


#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::bridge {

namespace {

// Larger than any fake log a test run writes; the rest is not read.
constexpr std::size_t kFakeLogReadCap = 64 * 1024 * 1024;
constexpr std::size_t kDiagTextMaxBytes = 48;
constexpr std::size_t kDiagArrayMaxItems = 150;
constexpr int kNearestFolderMaxSteps = 64;

// Plain ASCII ranges, so the locale has no say and each byte of a multi-byte UTF-8 character
// fails.
bool is_diag_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'
        || c == '_' || c == '.' || c == ':' || c == '%';
}

} // namespace

std::string fake_sender_log_path(lib::AppState const& state)
{
    if (state.run_config.fake_log)
        return *state.run_config.fake_log;
    return (std::filesystem::path(state.cache_dir) / kFakeLogName).string();
}

// The test root alone decides: a configured log path without one still gives nullopt, and copies
// then go through the guard.
std::optional<std::string> fake_log_for_copies(lib::AppState const& state)
{
    if (!state.run_config.test_root)
        return std::nullopt;
    return fake_sender_log_path(state);
}

Result<void> append_fake_log(std::string const& path, nlohmann::json const& object)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(store::os_error_text(errno));
    // One write of the whole line, so lines of two writers never interleave.
    auto written = store::write_all(fd, object.dump() + "\n");
    ::close(fd);
    return written;
}

// A file that can't be read, or holds invalid UTF-8 anywhere, gives an empty array rather than an
// error.
nlohmann::json read_fake_log(std::string const& path)
{
    auto lines = nlohmann::json::array();
    auto text = scanner::read_file_capped(path, kFakeLogReadCap);
    if (!text || !scanner::text::is_valid_utf8(*text))
        return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        auto line = rest.substr(0, end);
        // A last line without a newline still counts: for "a\nb" the second pass finds no newline,
        // takes "b" and empties the rest, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view {} : rest.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Lines that don't parse are skipped, so an index in the array may differ from the line
        // number.
        if (auto value = scanner::parse_json_value_lenient(line))
            lines.push_back(std::move(*value));
    }
    return lines;
}

Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string const& text,
    std::optional<std::string> const& fake_log)
{
    // Must come before the guard check, so a logged copy succeeds even where the guard would
    // refuse.
    if (fake_log)
        return append_fake_log(*fake_log, nlohmann::json {{"clipboard", text}});
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse(platform::GuardAction::Clipboard);
        return std::unexpected(std::string(kNotInATestRun));
    }
    return clipboard.write_text(text);
}

// Looks only at parents, never at the path itself: for "/a/b/c.txt" with only "/a" present, it
// tries "/a/b", then returns "/a".
std::optional<std::string> nearest_existing_folder(std::string const& path)
{
    // "/a/b/" names the same folder as "/a/b": its parent is "/a".
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::filesystem::path current(trimmed);
    for (int step = 0; step < kNearestFolderMaxSteps; ++step) {
        if (!current.has_relative_path())
            return std::nullopt; // a root has no parent
        auto parent = current.parent_path();
        // A bare relative name such as "notes" has an empty parent, so the climb ends.
        if (parent.empty())
            return std::nullopt;
        // With an error code, a failed lookup counts as "not a folder" and the climb goes on
        // instead of throwing.
        std::error_code error;
        if (std::filesystem::is_directory(parent, error))
            return parent.string();
        current = parent;
    }
    return std::nullopt;
}

std::optional<std::string> is_uuid_text(std::optional<std::string> const& text)
{
    if (!text || !open::is_session_uuid(*text))
        return std::nullopt;
    return text;
}

// Rebuilds the value recursively. A string that is too long or has a disallowed character becomes
// null whole, never shortened: 48 bytes may pass, 49 don't. The item cap applies to each array
// separately; numbers, booleans and null pass unchanged.
nlohmann::json sanitize_diag_value(nlohmann::json const& value)
{
    if (value.is_string()) {
        auto const& text = value.get_ref<std::string const&>();
        bool const kept = text.size() <= kDiagTextMaxBytes && std::ranges::all_of(text, is_diag_char);
        return kept ? value : nlohmann::json(nullptr);
    }
    if (value.is_array()) {
        auto out = nlohmann::json::array();
        for (std::size_t i = 0; i < value.size() && i < kDiagArrayMaxItems; ++i)
            out.push_back(sanitize_diag_value(value[i]));
        return out;
    }
    if (value.is_object()) {
        auto out = nlohmann::json::object();
        for (auto const& [name, member] : value.items())
            out[name] = sanitize_diag_value(member);
        return out;
    }
    return value;
}

std::optional<std::string> next_mine_file_name(FolderListing const& next_entry)
{
    // The outer optional ends the listing; an empty inner one is a single entry without a name,
    // which is skipped.
    while (auto entry = next_entry()) {
        if (!*entry)
            continue;
        auto name = scanner::text::lossy_utf8(**entry);
        if (name.starts_with("mine") || name.starts_with(".mine"))
            return name;
    }
    return std::nullopt;
}

std::optional<std::string> read_unreadable_mine_copy(std::vector<std::string> const& names, std::string const& folder)
{
    constexpr std::string_view prefix = "mine.unreadable-";
    for (auto const& name : names) {
        if (!name.starts_with(prefix))
            continue;
        auto text = scanner::read_file_capped((std::filesystem::path(folder) / name).string(), kFakeLogReadCap);
        // An empty string means a copy exists but can't be read (or is empty); nullopt means no
        // name matched. The first match decides, and later ones aren't tried.
        return text ? *text : std::string {};
    }
    return std::nullopt;
}

} // namespace vorna::bridge
