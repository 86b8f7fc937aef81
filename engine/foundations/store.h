#pragma once

// The state files: everything the application keeps between launches is a
// small file in its configuration, data or cache folder, and these are the
// file operations all of them share. Three ways of replacing a file's
// content (durable and atomic, plain JSON, and private derived state that is
// never written through a symlinked folder), the set-aside of a damaged file
// under a new name before the first save over it, and the carry-over of the
// main state files from the folder older versions kept them in.
//
// System errors read as the system's text for the error number followed by
// " (os error N)", for example "No such file or directory (os error 2)".

#include "engine/foundations/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::store {

// --- hidden marks ---

// The mark of one session the user hid from the pop-down. Times are
// milliseconds since 1970, 0 meaning unset: when the user hid it, and its last
// activity as the page knew it then; when a scan last saw it while hidden,
// since when its source is reported gone, and since when it has gone unseen
// for long (the mark is pruned later).
struct HiddenSession {
    std::string key = {}; // may be empty in an old file
    std::optional<std::string> account = {};
    std::int64_t seen_at = 0;
    std::int64_t missing_since = 0;
    std::int64_t unchecked_since = 0;
    std::int64_t at = 0;
    std::int64_t last = 0;
    std::string title = {};   // shown in Settings
    std::string project = {}; // the project's name then
    bool operator==(HiddenSession const&) const = default;
};

// The mark of one hidden project, filed under its root.
struct HiddenProject {
    std::int64_t seen_at = 0;
    std::int64_t missing_since = 0;
    std::int64_t unchecked_since = 0;
    std::int64_t at = 0;
    std::int64_t last = 0;
    std::string name = {};
    bool operator==(HiddenProject const&) const = default;
};

// The hidden marks, handed out as a copy. The revision changes with the marks.
struct HiddenState {
    std::uint64_t revision = 0;
    std::map<std::string, HiddenSession> sessions; // by mark key
    std::map<std::string, HiddenProject> projects; // by project root
    bool operator==(HiddenState const&) const = default;
};

// The application identifier of older versions: the name of the folder, beside
// today's data folder, that they kept their state files in.
inline constexpr std::string_view kAppIdentifier = "dev.dadorvorna.app";

inline constexpr std::string_view kTooManySetAsideCopies = "too many set-aside copies";
inline constexpr std::string_view kDerivedStateSymlinkRejected = "derived-state symlink directory rejected";

// The numbers a set-aside copy's name may carry: 0 to 999.
inline constexpr unsigned kSetAsideNumbers = 1000;

// "<the system's text> (os error N)".
std::string os_error_text(int error_number);

// Writes every byte from the file position, going on after short and
// interrupted writes; fails with os_error_text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// Replaces the target's content so that it holds either its old or its whole
// new content, also after a crash or power loss: the bytes go to a fresh
// temporary file beside it (".<name>.<pid>.<random>.tmp"), which is flushed to
// the disk and renamed over the target, and then the folder is flushed. The
// target's missing folders are made. After a failure the target is as it was
// and the temporary file is gone, except that a failed flush of the folder is
// reported after the target was already replaced. Safe to call for one target
// from several threads or processes at once: the last rename wins.
// The new file is made with mode (less the umask); 0600 keeps it private.
[[nodiscard]] Result<void> write_file_atomic(std::string const& target, std::string_view bytes, unsigned mode = 0666);

// Whether name is one write_file_atomic gives the temporary file of a target
// named target_name: ".<target_name>.<pid>.<number>.tmp", both numbers in
// decimal digits.
bool is_atomic_temporary_name(std::string_view name, std::string_view target_name);

// Removes the temporary files write_file_atomic left in the folder for the
// targets named when a writer ended before its rename (a crash, kill -9):
// regular files only, never through a link, and none of this process's own.
// Gives how many went. Only for a folder whose one writer is the caller, so
// that every such file is stale.
std::size_t sweep_atomic_temporaries(std::string const& folder, std::span<std::string_view const> target_names);

// Keeps a damaged file readable under a new name in its folder before a save
// replaces it: "<stem>.unreadable-<YYYYMMDDTHHMMSSZ>-<n>.json" with the UTC
// second of now and the first n whose name is free. The copy is a hard link to
// the damaged file; where the file system refuses hard links it is a copy of
// the bytes. Gives the copy's path. Never overwrites a file; with all 1,000
// names of that second taken it fails with kTooManySetAsideCopies.
[[nodiscard]] Result<std::string> set_aside_copy(std::string const& damaged, double now);

// link(2), or a stand-in that plays a file system without hard links. A file
// that is not JSON (the catalog database) keeps its own extension in place of
// "json".
using LinkCall = int (*)(char const* existing, char const* new_path);
[[nodiscard]] Result<std::string> set_aside_copy(std::string const& damaged, double now, LinkCall link_call,
    std::string_view extension = "json");

// The set-aside name for a file name, a time and a number. The stem is the name
// up to its last dot; a name whose only dot is its first character, and "..",
// count whole. Bytes that are not UTF-8 become U+FFFD.
std::string set_aside_name(std::string_view file_name, double now, unsigned number,
    std::string_view extension = "json");

// Writes the value as pretty JSON (two-space indent, keys in sorted order, no
// final line feed) to the target's name with its extension replaced by
// "json.tmp", flushes it, renames it over the target and flushes the folder.
// Whatever stands at the temporary name first is removed without following
// it, and the file is then made new there, so a planted link never leads the
// write elsewhere; a folder there makes the save fail with the target as it
// was. Each target has one writer at a time. After a failed write or rename
// the temporary file stays behind until the next call. Errors come back as
// text.
[[nodiscard]] Result<void> write_json_file(std::string const& target, nlohmann::json const& value);

// Writes state that can be made again (the scan state, the activity cache) as
// a file private to the user (mode 0600) through "<target>.tmp" and a rename,
// without flushing. Refuses with kDerivedStateSymlinkRejected when the
// target's folder or any folder above it is a symbolic link. A temporary file
// left behind by an interrupted write is removed and does not block the write.
// Each target has one writer at a time.
[[nodiscard]] Result<void> write_derived_state(std::string const& target, std::string_view bytes);

// The state files carried over, in this order.
inline constexpr std::string_view kCarriedOverFiles[] = {"config.json", "hidden.json", "registry.json"};

// Copies each state file that the destination folder lacks from the folder
// named identifier beside it, making the destination folder when needed.
// Gives the names copied, in order. Never overwrites anything and never fails:
// what cannot be copied is left out of the list. Nothing happens when the
// destination has no parent, when the source folder is the destination
// itself, or when there is no source folder.
std::vector<std::string> carry_over_state(std::string const& destination, std::string_view identifier = kAppIdentifier);

} // namespace vorna::store
