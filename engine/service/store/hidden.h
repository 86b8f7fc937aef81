#pragma once

// The hidden marks and hidden.json. A hidden session or project stays out of
// every list until it moves again: a sighting with newer activity than the
// mark recorded drops the mark, and the item comes back by itself. The file
// is read leniently (what can be read is used, the rest is reported), and a
// damaged file is kept aside under a new name before the first save over it.
//
// The marks themselves (HiddenSession, HiddenProject, HiddenState) live in
// store.h, beside the other state files' records.

#include "engine/foundations/result.h"
#include "engine/foundations/store.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::store {

// Sessions and projects together; a change that would leave more marks than
// this, and more than before, is refused.
inline constexpr std::size_t kHiddenMarkCap = 4'096;
inline constexpr std::string_view kHiddenCapRefused =
    "Vorna can keep 4096 hidden items. Show an item in Settings to make room.";

// A mark seen again gets a new seen_at at most this often.
inline constexpr std::int64_t kHiddenSeenRefreshMs = 86'400'000;

// Log lines of the load report.
inline constexpr std::size_t kHiddenReportedLeftOut = 20;
inline constexpr std::size_t kHiddenReportedKeyChars = 160;

// The key a session's mark is filed under: a Claude Code session id can be
// hidden separately per account, so a "claude:" key with a real account is
// filed as the compact JSON array [key, account]; any other under its key.
std::string hidden_mark_key(std::string_view session_key, std::string_view account);

// The activity a mark recorded when it was hidden: the smaller of at and last
// among those above 0; at when last is 0 or less.
std::int64_t hidden_cut_off(std::int64_t at, std::int64_t last);

std::size_t hidden_mark_count(HiddenState const& hidden);

// Whether a change from before to after must be refused for the cap.
bool hidden_change_over_cap(HiddenState const& before, HiddenState const& after);

// The next revision, which stays at the largest value instead of wrapping.
std::uint64_t next_hidden_revision(std::uint64_t revision);

// One sighting of a session, as the marks see it.
struct HiddenSighting {
    std::string_view key;
    std::string_view account; // "" when none
    std::string_view root;    // "" when none
    std::int64_t last_ms = 0; // the latest activity
};

// Applies one sighting to the session mark (under its mark key, then its
// plain key) and to the project mark of its root: a mark older than the
// activity is dropped; one that stays is refreshed (seen_at brought up to
// date at most daily, the missing and unchecked times cleared).
void touch_hidden_marks(HiddenState& hidden, HiddenSighting const& sighting, std::int64_t now_ms);

// --- hidden.json ---

struct LeftOutMark {
    std::string kind; // "sessions" or "projects"
    std::string key;  // the member name in the file
    std::string reason;
    bool operator==(LeftOutMark const&) const = default;
};

struct HiddenLoad {
    HiddenState hidden;
    std::vector<std::string> problems; // about the file as a whole
    std::vector<LeftOutMark> left_out; // sessions first, each kind in key order
};

// Never fails: a missing file gives empty lists and no problems; every other
// obstacle is a problem or a left-out mark, and what could be read is kept.
HiddenLoad load_hidden_marks(std::string const& path);

// Whether the original must be kept aside before the next save.
bool hidden_load_damaged(HiddenLoad const& load);

// The diagnostic lines the set-up logs for a load, one line each; none for a
// clean load.
std::vector<std::string> hidden_load_report(HiddenLoad const& load);

// The JSON value hidden.json holds: members in ascending name order, unset
// times and an empty key left out.
nlohmann::json hidden_marks_json(HiddenState const& hidden);

// Writes hidden.json whole through "hidden.json.tmp" and a rename.
[[nodiscard]] Result<void> save_hidden_marks(HiddenState const& hidden, std::string const& path);

// Keeps the damaged original aside before a save replaces it. Gives the
// copy's path, or none when the file is gone (nothing to keep).
[[nodiscard]] Result<std::optional<std::string>> set_aside_damaged_hidden(std::string const& path, double now_seconds);

// --- file errors, as the list files report them ---

// The whole content of a regular file, or the failure's text (a system error
// ends in "(os error N)"); a named pipe in its place does not hold the read.
[[nodiscard]] Result<std::string> read_list_file(std::string const& path);

// The short kind word of a file error: "entity not found", "permission
// denied", "entity already exists", ..., "other error".
std::string_view file_error_kind(int error_number);

// The kind word of an error text of the state-file operations (which end in
// "(os error N)"); a set-aside that ran out of names is "entity already exists".
std::string_view file_error_kind_of(std::string_view error_text);

// The last component of a path.
std::string_view path_file_name(std::string_view path);

} // namespace vorna::store
