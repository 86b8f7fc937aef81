#pragma once

// File access for the readers: guarded operations that pass every path
// through the read guard first, and the unguarded primitives under them,
// which callers use only on paths the guard already permitted. Every read is
// capped by the caller.

#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"
#include "engine/foundations/stores.h"

#include <cstdint>
#include <dirent.h>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <mutex>
#include <utility>
#include <vector>

namespace vorna::scanner {

// The stat facts of one file. Times are nanoseconds since 1970 UTC.
struct FileStamp {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t birth_ns = 0; // 0 when the system does not know it
    bool is_regular = false;
    bool operator==(FileStamp const&) const = default;
};

struct DirEntry {
    std::string name; // raw bytes as the system gives them
    PathKind kind = PathKind::Error;
    // For a file, when the listing was asked for stamps (none if it vanished).
    std::optional<FileStamp> stamp;
};

// Whether a listing also stats its files: a stat relative to the open folder
// looks up one name instead of walking the whole path again.
enum class StampFiles : bool { No, Yes };

// An open folder listing. "." and ".." are never returned.
class DirListing {
public:
    enum class Step { Entry, Failed, End };

    [[nodiscard]] static std::optional<DirListing> open(std::string const& folder);

    // Reads the next raw entry. After a failed read the listing has ended.
    Step next(DirEntry& entry, StampFiles stamps = StampFiles::No);

private:
    struct Closer {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    explicit DirListing(DIR* dir) : m_dir(dir) {}
    std::unique_ptr<DIR, Closer> m_dir;
    bool m_ended = false;
};

// Folder listings with their files' stamps, listed once and handed out again
// for the rest of one scan: two walks over the same folders in one scan then
// list and stat them once. A scan's reader loop keeps one per store; readers
// called without one list for themselves. Guards itself.
class ListingMemo {
public:
    ListingMemo();
    ~ListingMemo();
    ListingMemo(ListingMemo const&) = delete;
    ListingMemo& operator=(ListingMemo const&) = delete;

    // The entries of folder with stamps, as list_dir_entries gives them.
    std::optional<std::vector<DirEntry>> stamped_entries(std::string const& folder);

private:
    struct Listings;
    std::unique_ptr<Listings> m_listings;
};

// The stamps of the files one scan stated, by the path as stated: readers
// that state the same file in one scan share the first stamp, which each
// of them still took before reading the file.
class StampMemo {
public:
    StampMemo();
    ~StampMemo();
    StampMemo(StampMemo const&) = delete;
    StampMemo& operator=(StampMemo const&) = delete;

    // file_stamp(path), stated the first time only.
    std::optional<FileStamp> stamp(std::string const& path);

private:
    struct Stamps;
    std::unique_ptr<Stamps> m_stamps;
};

// A file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

namespace fsx {

// A guard for one home, with the system's mount table and working folder and
// the agent folders of this moment as allowed roots.
std::shared_ptr<ReadGuard> new_read_guard(std::string const& home);

} // namespace fsx

// --- guarded operations ---

// Records a refusal among the refused stores.
bool guard_permits(ReadGuard& guard, std::string const& path);
// Records a refusal among the refused rollouts.
bool guard_permits_rollout(ReadGuard& guard, std::string const& path);
std::optional<std::string> guarded_read_capped(ReadGuard& guard, std::string const& path, std::size_t cap);
// Folder, file, other or missing (refused paths read as missing).
PathKind guard_kind(ReadGuard& guard, std::string const& path);
std::optional<std::vector<std::string>> guard_read_dir(ReadGuard& guard, std::string const& folder);

enum class ListOnly { Folders, Matching };

namespace guard {
// Entry names in listing order: subfolders (links to folders included), or
// every entry whose name begins with prefix and ends with suffix. Dot names
// and names that are not UTF-8 are left out; refusals are recorded.
std::vector<std::string> list_dir(ReadGuard& guard, std::string const& folder, ListOnly only,
    std::string_view prefix = {}, std::string_view suffix = {});
} // namespace guard

// The matching entries exactly depth folder levels below root.
std::vector<std::string> list_files_at_depth(ReadGuard& guard, std::string const& root, int depth,
    std::string_view prefix, std::string_view suffix);

struct ListedFile {
    std::string path;
    std::optional<FileStamp> stamp; // links followed; none when it cannot be read
};
// The same entries, each with its stamp.
std::vector<ListedFile> list_stamped_files_at_depth(ReadGuard& guard, std::string const& root, int depth,
    std::string_view prefix, std::string_view suffix, ListingMemo* memo = nullptr);
// The same, handed to visit one at a time in the same order, for a caller
// that keeps only some of them and so need not hold the whole list.
void visit_stamped_files_at_depth(ReadGuard& guard, std::string const& root, int depth, std::string_view prefix,
    std::string_view suffix, ListingMemo* memo, std::function<void(ListedFile)> const& visit);

// Lists the folders exactly depth levels below root into memo, a few at a
// time on the scan pool, so that a walk over them that follows (in its own
// order, one folder after another) finds each one listed and stamped. What
// the walk would refuse is left to the walk, which notes it.
void list_folders_ahead(ReadGuard& guard, std::string const& root, int depth, ListingMemo& memo,
    std::size_t workers);

struct StampedPath {
    std::string resolved;
    FileStamp stamp;
};
// The file's resolved path and stamp when it is a regular file strictly
// under one of the roots (after resolving both); the stamp from memo when
// one is given.
std::optional<StampedPath> stat_under_roots(ReadGuard& guard, std::string const& path,
    std::vector<std::string> const& roots, StampMemo* memo = nullptr);

// --- primitives: only for paths the guard permitted ---

// Opens another program's file, or one of the engine's own state files, for
// reading; links are followed. Only a regular file opens: a named pipe or a
// device in its place would hold a plain open (or the first read) for good,
// so the open never waits and anything else is refused like a file that
// cannot be read. Failures read "<path>: <reason>"; a system error ends in
// " (os error N)", a folder giving that of EISDIR.
[[nodiscard]] Result<UniqueFd> open_for_reading(std::string const& path);

// "<path>: <the system's text> (os error N)", the form file failures take.
std::string os_failure_text(std::string const& path, int error_number);

// What a failed read part way through gives: a failure, or the bytes that
// came before it, as if the file ended there.
enum class OnReadError { Fail, EndRead };

// Reads into out from offset, retrying EINTR and continuing short reads, so
// that fewer bytes than asked come back only at the end of the file. The
// count read; a failure reads "read at <offset>: <reason> (os error N)".
[[nodiscard]] Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> out,
    OnReadError on_error = OnReadError::Fail);

// read_at into a string of up to length bytes, cut to the count read.
[[nodiscard]] Result<std::string> read_string_at(int fd, std::uint64_t offset, std::size_t length);

// One read from the file position, EINTR retried: the count, 0 at the end.
// A failure reads "read: <reason> (os error N)" and leaves errno as the read
// set it.
[[nodiscard]] Result<std::size_t> read_some(int fd, std::span<char> out);

// Reads from the file position to its end, at most cap bytes; for files whose
// size says nothing (/proc files, pipes) as for any other. A failure reads
// "<name>: <reason> (os error N)".
[[nodiscard]] Result<std::string> read_to_end(int fd, std::string const& name,
    std::size_t cap = static_cast<std::size_t>(-1), OnReadError on_error = OnReadError::Fail);

// Opens with open_for_reading and reads at most cap bytes.
std::optional<std::string> read_file_capped(std::string const& path, std::size_t cap);

// A linked folder, as a linked home or ~/.config is, that may stand in a path
// to the engine's own files: the link and the folder it leads to belong to
// the user or root, and nobody else may write to that folder.
bool is_trusted_folder_link(std::string const& link);

// Follows links.
std::optional<FileStamp> file_stamp(std::string const& path);

// Whether a stat follows a link in the last place of the path.
enum class FollowLinks : bool { No, Yes };
// The system's stat of a path; none when it fails, errno then telling why.
std::optional<struct stat> stat_path(std::string const& path, FollowLinks follow = FollowLinks::Yes);
// The same of an open descriptor.
std::optional<struct stat> stat_open(int fd);
// The size of an open file; none when its stat fails.
std::optional<std::uint64_t> open_file_size(int fd);

// Opens a regular file read-only, as open_for_reading does; a link anywhere
// in the path makes it fail.
UniqueFd open_no_symlinks(std::string const& path);
std::optional<std::vector<DirEntry>> list_dir_entries(std::string const& folder,
    StampFiles stamps = StampFiles::No);

struct CappedListing {
    std::vector<DirEntry> entries;
    bool more = false;
};
std::optional<CappedListing> read_dir_capped(std::string const& folder, std::uint64_t cap,
    StampFiles stamps = StampFiles::No);
// The same with stamps, from the memo's listing of the folder.
std::optional<CappedListing> read_dir_capped(ListingMemo& memo, std::string const& folder, std::uint64_t cap);

// The next entry of a listing under an entry budget (read and lowered); an
// entry that fails to read costs its unit and is skipped.
std::optional<DirEntry> capped_listing_next(DirListing& listing, std::uint64_t& budget);

// One step of a folder listing that survives between calls, so a walk can
// resume where it stopped without listing the folder again from the start.
struct CachedListingStep {
    enum class Kind { Failure, End, BudgetUsedUp, Unreadable, Entry };
    Kind kind = Kind::Failure;
    std::uint64_t next_offset = 0;
    DirEntry entry;
};
// With stamps, an entry that is a plain file carries its stamp, taken
// relative to the open folder.
CachedListingStep cached_dir_listing(std::string_view label, std::string const& folder, std::uint64_t offset,
    FileStamp const& stamp, std::uint64_t& budget, StampFiles stamps = StampFiles::No);

// --- a seam for tests: read faults ---

enum class ReadFaultKind {
    Eio,         // the read fails with EIO
    Interrupted, // the read fails with EINTR
    Short,       // the read gives fewer bytes than asked (half, at least one)
};

// A fault given to the system reads under these functions, counted per call.
struct ReadFault {
    ReadFaultKind kind = ReadFaultKind::Eio;
    std::string path;             // reads of this file only; empty for every read
    std::uint64_t pass_first = 0; // matching reads that pass before the first fault
    std::uint64_t times = 1;      // faulting reads from there on; 0 for all of them
};

// Sets the faults (none clears them), each counting the reads it matches
// afresh; a read takes the first fault that is due.
void set_read_faults_for_tests(std::vector<ReadFault> faults);

} // namespace vorna::scanner
