#pragma once

// The read guard: every read of the agents' files goes through one. It turns
// a path into its canonical form by walking it part by part and following
// links itself, and refuses paths that are in, or lead into, a protected
// place (a home's private folders, other volumes, foreign mounts) unless the
// user named the place as one of their agent folders. It counts what it
// refused so a scan can say how much it left out.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

enum class PathKind { Folder, File, Other, Symlink, Missing, Error };

// lstat of the path itself: a final link is not followed.
PathKind path_kind_nofollow(std::string const& path);

// The folders the user named by hand as holding an agent's data, in the
// user's order. One process-wide list; it changes only as a whole.
struct AgentFolder {
    std::string tool;
    std::string path;
    bool operator==(AgentFolder const&) const = default;
};

std::vector<AgentFolder> agent_folders_snapshot();
void set_agent_folder_overrides(std::vector<AgentFolder> folders);

// What tells a folder is still the one whose entries were probed: adding,
// removing, renaming or replacing an entry moves its modification and change
// times, and a folder put in its place has another inode.
struct FolderStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(FolderStamp const&) const = default;
};

// The guard's only way to look at the file system, replaceable in tests.
class FsProbe {
public:
    virtual ~FsProbe() = default;
    virtual PathKind kind(std::string const& path) const = 0;
    // The target text of a link; none when it cannot be read.
    virtual std::optional<std::string> read_link(std::string const& path) const = 0;
    // The stamp of a folder that is not a link; none when the probe cannot
    // tell, and then nothing is kept of the folder's entries.
    virtual std::optional<FolderStamp> folder_stamp(std::string const& path) const
    {
        (void)path;
        return std::nullopt;
    }
};

std::shared_ptr<FsProbe const> real_fs_probe();

// Names kept at most over every folder; the store starts over when full.
inline constexpr std::size_t kFolderVerdictCapacity = 65'536;

// The kinds of the plain entries of resolved folders, kept from one guard to
// the next while each folder's stamp stays as it was, so that a scan asks
// the file system once per folder rather than once per file. A stamp is
// used only when the folder had been still for kStampSettledNs before it was
// taken: a change within the same tick of the file system's clock would not
// move it. Links are never kept: they are read again by every guard. The
// folder's own path is walked again by every guard, so a link along it that
// changed leads elsewhere, or is refused, before anything kept is asked.
class FolderVerdicts {
public:
    using Clock = std::function<std::int64_t()>; // nanoseconds since 1970
    explicit FolderVerdicts(std::size_t capacity = kFolderVerdictCapacity, Clock now = {});

    // Whether a stamp taken just now may vouch for what is kept under it.
    bool settled(FolderStamp const& stamp) const;
    std::optional<PathKind> find(std::string const& folder, FolderStamp const& stamp, std::string_view name);
    void keep(std::string const& folder, FolderStamp const& stamp, std::string_view name, PathKind kind);
    void clear();

private:
    struct Folder {
        FolderStamp stamp;
        std::map<std::string, PathKind, std::less<>> kinds;
    };
    std::size_t const m_capacity;
    Clock const m_now;
    std::mutex m_lock;
    std::map<std::string, Folder, std::less<>> m_folders;
    std::size_t m_names = 0;
};

// The process's store, for guards over the real file system.
std::shared_ptr<FolderVerdicts> shared_folder_verdicts();

enum class StopReason { Place, Unresolved };
std::string_view stop_reason_word(StopReason reason);

struct ProtectedSkipped {
    std::uint64_t stores = 0;
    std::uint64_t entries = 0;
    std::uint64_t rollouts = 0;
    bool operator==(ProtectedSkipped const&) const = default;
};

// One mounted file system. whole_disk names the physical disk it lies on when
// the system tells (empty when unknown).
struct MountEntry {
    std::string mount_point;
    std::string device;
    bool local = true;
    bool removable = false;
    std::string whole_disk;
};

struct ProbeAnswer {
    enum class Kind { Plain, Link, UnreadableLink, Error };
    Kind kind = Kind::Error;
    PathKind plain = PathKind::Missing;
    std::string target;
};

struct Resolution {
    std::string resolved;
    bool refused = false;
};

// What a guard is built from; fsx::new_read_guard fills it from the system.
struct GuardSetup {
    std::string home;
    std::vector<MountEntry> mounts;
    std::string working_folder = "/";
    std::shared_ptr<FsProbe const> probe;
    // Where the folders' verdicts are kept between guards; none keeps nothing.
    std::shared_ptr<FolderVerdicts> verdicts = nullptr;
};

namespace guard {

struct WalkState {
    // The guard's cache lock, held by the walk and let go around each probe.
    std::unique_lock<std::mutex>* caches = nullptr;
    std::optional<std::string> allowed_root;
    std::map<std::string, std::optional<std::string>> link_memo; // none while in progress
    int link_count = 0;
    std::optional<StopReason> stop;
};

struct WalkResult {
    std::string text;
    bool completed = false;
};

} // namespace guard

// Where a refused path was met, for the counts a scan reports.
enum class SkippedAt { Store, Entry, Rollout };

// One guard is shared by the readers of a scan; every method takes the locks
// it needs.
class ReadGuard {
public:
    explicit ReadGuard(GuardSetup setup);
    ReadGuard(ReadGuard const&) = delete;
    ReadGuard& operator=(ReadGuard const&) = delete;

    // The path's canonical form, refused when it is in or leads into a
    // protected place; a relative path is taken from the working folder.
    Resolution resolve(std::string const& path);
    // Why the path was refused; none when it was not.
    std::optional<StopReason> stop_reason(std::string const& path);
    // The agent folder the user named that holds the path.
    std::optional<std::string> allowed_root_for(std::string const& path) const;
    // Names a folder as the user's: what lies in it is read even in a
    // protected place.
    void allow_root(std::string const& path);
    // The place itself is protected, whatever the user named.
    bool is_protected(std::string_view path) const;
    // What the file system says of a resolved path, asked once per guard.
    ProbeAnswer probe_answer(std::string const& resolved);

    void note_skipped(SkippedAt where, std::string const& path);
    std::set<std::string> skipped(SkippedAt where) const;
    ProtectedSkipped skipped_counts() const;
    // The paths refused only on threads inside a SideStepRefusals, and on
    // no other thread so far.
    ProtectedSkipped skipped_only_in_side_steps() const;

private:
    Resolution resolve_locked(std::string const& path, std::unique_lock<std::mutex>& caches);
    std::optional<Resolution> resolve_in_plain_folder(std::string const& path);
    ProbeAnswer ask_file_system(std::string const& path) const;
    ProbeAnswer probe_cached(std::string const& path, std::unique_lock<std::mutex>& caches);
    guard::WalkResult walk_realpath(std::string prefix, std::string_view path, guard::WalkState& state);
    std::optional<guard::WalkResult> walk_on_from_folder(std::string const& absolute, guard::WalkState& state);
    static std::set<std::string> ReadGuard::* skipped_set(SkippedAt where);

    // The two locks are taken in one order: the cache lock before the roots
    // lock, never after. A resolution holds the cache lock but lets it go
    // while the file system is asked, so the readers' threads do not queue
    // behind one another's system calls; the first answer kept for a path is
    // the one every caller gets, so each path has one answer per guard. A
    // resolution that met a change of the allowed roots walks again. A path
    // being probed is waited for, not probed twice.
    std::unique_lock<std::mutex> lock_caches() const { return std::unique_lock(m_cache_lock); }
    std::unique_lock<std::mutex> lock_roots() const { return std::unique_lock(m_roots_lock); }

    // Fixed at construction.
    std::string const m_home_key;
    std::vector<std::string> m_foreign_mount_keys;
    std::string const m_working_folder;
    std::shared_ptr<FsProbe const> const m_probe;
    std::shared_ptr<FolderVerdicts> const m_verdicts;

    mutable std::mutex m_cache_lock;
    std::map<std::string, ProbeAnswer> m_probe_cache;
    std::set<std::string> m_probing; // asked of the file system right now
    std::condition_variable m_probed;
    std::map<std::string, Resolution> m_resolve_cache;
    std::map<std::string, std::optional<FolderStamp>, std::less<>> m_folder_stamps; // none: not usable
    std::map<std::string, StopReason> m_stop_reasons;
    std::uint64_t m_root_changes = 0;
    std::set<std::string> m_skipped_stores;
    std::set<std::string> m_skipped_entries;
    std::set<std::string> m_skipped_rollouts;
    // The same refusals by who met them: a side step, or anything else.
    struct SkippedBy {
        std::set<std::pair<SkippedAt, std::string>> side_steps;
        std::set<std::pair<SkippedAt, std::string>> others;
    };
    SkippedBy m_skipped_by;

    mutable std::mutex m_roots_lock;
    std::vector<std::string> m_allowed_roots;
};

// Marks the calling thread, for as long as it lives, as running a step
// beside the others whose refusals are counted on their own (the activity
// step runs beside the readers). Not nested.
class SideStepRefusals {
public:
    SideStepRefusals();
    ~SideStepRefusals();
    SideStepRefusals(SideStepRefusals const&) = delete;
    SideStepRefusals& operator=(SideStepRefusals const&) = delete;
};

// The spellings the readers call.
inline Resolution guard_resolve(ReadGuard& guard, std::string const& path)
{
    return guard.resolve(path);
}
inline std::optional<StopReason> guard_stop_reason(ReadGuard& guard, std::string const& path)
{
    return guard.stop_reason(path);
}
inline std::optional<std::string> guard_allowed_root_for(ReadGuard const& guard, std::string const& path)
{
    return guard.allowed_root_for(path);
}
inline ProtectedSkipped guard_skipped_counts(ReadGuard const& guard)
{
    return guard.skipped_counts();
}

namespace guard {

std::string compare_key(std::string_view path);
bool in_protected_folder(std::string_view home_key, std::string_view key);
inline bool is_protected(ReadGuard const& guard, std::string_view path)
{
    return guard.is_protected(path);
}
inline void allow_root(ReadGuard& guard, std::string const& path)
{
    guard.allow_root(path);
}
std::optional<std::string> whole_disk_of(std::string_view device);

// The mount points that count as foreign: not local, removable, or on another
// disk than the start-up disk.
std::vector<std::string> foreign_mounts(std::vector<MountEntry> const& mounts, std::string_view home);

// The system's mount table (/proc/self/mountinfo, with removable and
// whole-disk facts from sysfs); empty when it cannot be read.
std::vector<MountEntry> read_mount_table();
// One mountinfo text parsed; sysfs_root lets tests supply their own sysfs.
std::vector<MountEntry> parse_mountinfo(std::string_view text, std::string const& sysfs_root);

} // namespace guard
} // namespace vorna::scanner
