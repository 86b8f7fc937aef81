#pragma once

// The read guard: every read of the agents' files goes through one. It turns
// a path into its canonical form by walking it part by part and following
// links itself, and refuses paths that are in, or lead into, a protected
// place (a home's private folders, other volumes, foreign mounts) unless the
// user named the place as one of their agent folders. It counts what it
// refused so a scan can say how much it left out.

#include <cstdint>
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

// The guard's only way to look at the file system, replaceable in tests.
class FsProbe {
public:
    virtual ~FsProbe() = default;
    virtual PathKind kind(std::string const& path) const = 0;
    // The target text of a link; none when it cannot be read.
    virtual std::optional<std::string> read_link(std::string const& path) const = 0;
};

std::shared_ptr<FsProbe const> real_fs_probe();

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
};

struct ReadGuard {
    explicit ReadGuard(GuardSetup setup);
    ReadGuard(ReadGuard const&) = delete;
    ReadGuard& operator=(ReadGuard const&) = delete;

    std::string home_key;
    std::vector<std::string> foreign_mount_keys;
    std::string working_folder;
    std::shared_ptr<FsProbe const> probe;

    // Held for a whole resolution, probes included, so every path is probed
    // once per guard. Taken before roots_lock, never after.
    mutable std::mutex cache_lock;
    std::map<std::string, ProbeAnswer> probe_cache;
    std::map<std::string, Resolution> resolve_cache;
    std::map<std::string, StopReason> stop_reasons;
    std::set<std::string> skipped_stores;
    std::set<std::string> skipped_entries;
    std::set<std::string> skipped_rollouts;

    mutable std::mutex roots_lock;
    std::vector<std::string> allowed_roots;
};

Resolution guard_resolve(ReadGuard& guard, std::string const& path);
std::optional<StopReason> guard_stop_reason(ReadGuard& guard, std::string const& path);
std::optional<std::string> guard_allowed_root_for(ReadGuard const& guard, std::string const& path);
ProbeAnswer guard_probe_cached(ReadGuard& guard, std::string const& path);
ProtectedSkipped guard_skipped_counts(ReadGuard const& guard);

namespace guard {

std::string compare_key(std::string_view path);
bool in_protected_folder(std::string_view home_key, std::string_view key);
bool is_protected(ReadGuard const& guard, std::string_view path);
void allow_root(ReadGuard& guard, std::string const& path);
std::optional<std::string> whole_disk_of(std::string_view device);

// The mount points that count as foreign: not local, removable, or on another
// disk than the start-up disk.
std::vector<std::string> foreign_mounts(std::vector<MountEntry> const& mounts, std::string_view home);

// The system's mount table (/proc/self/mountinfo, with removable and
// whole-disk facts from sysfs); empty when it cannot be read.
std::vector<MountEntry> read_mount_table();
// One mountinfo text parsed; sysfs_root lets tests supply their own sysfs.
std::vector<MountEntry> parse_mountinfo(std::string_view text, std::string const& sysfs_root);

struct WalkState {
    std::optional<std::string> allowed_root;
    std::map<std::string, std::optional<std::string>> link_memo; // none while in progress
    int link_count = 0;
    std::optional<StopReason> stop;
};

struct WalkResult {
    std::string text;
    bool completed = false;
};

// Called with cache_lock held.
WalkResult walk_realpath(ReadGuard& guard, std::string prefix, std::string_view path, WalkState& state);

} // namespace guard
} // namespace vorna::scanner
