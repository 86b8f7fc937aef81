#include "engine/foundations/guard.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/saturating.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <climits>
#include <fstream>
#include <limits>
#include <shared_mutex>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::scanner {

namespace {

// The private folders of a home, as compare keys relative to the home: the
// folders of a person's own files and the trash, the private stores a home
// keeps under Library (mail, messages, calendars, synced documents and the
// like, as homes carried over from another system hold them), and the names
// a Linux desktop gives where they differ (Videos, the desktop's trash).
constexpr std::array<std::string_view, 29> kProtectedHomeFolders = {
    "desktop",
    "documents",
    "downloads",
    "pictures",
    "movies",
    "music",
    ".trash",
    "library/mobile documents",
    "library/cloudstorage",
    "library/containers",
    "library/group containers",
    "library/daemon containers",
    "library/mail",
    "library/messages",
    "library/safari",
    "library/calendars",
    "library/reminders",
    "library/cookies",
    "library/homekit",
    "library/suggestions",
    "library/sharing",
    "library/metadata/corespotlight",
    "library/application support/addressbook",
    "library/application support/callhistorydb",
    "library/application support/clouddocs",
    "library/application support/com.apple.tcc",
    "library/application support/mobilesync",
    // Linux
    "videos",
    ".local/share/trash",
};

// Folders whose contents are other volumes (compare keys): /media, /mnt and
// /run/media, where disks are mounted, the automounter's /net, and /Volumes,
// /Network and /.vol, the mount folders of disks laid out for another
// system. /home is not here: it holds the users' own homes.
constexpr std::array<std::string_view, 7> kOtherVolumeFolders = {
    "/volumes", "/network", "/net", "/.vol", "/media", "/mnt", "/run/media",
};

// Folders that hold users' homes: another user's home gets the same private
// folders as the guard's own. "/users/shared" is a shared folder, not a home.
struct HomesFolder {
    std::string_view key;
    std::string_view not_a_home;
};
constexpr std::array<HomesFolder, 2> kHomesFolders = {{
    {"/users", "shared"},
    {"/home", ""},
}};

constexpr int kMaxLinksPerResolution = 40;

// File system types whose data lies on another machine.
constexpr std::array<std::string_view, 16> kNetworkFsTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "ceph", "9p",
    "afs", "davfs", "fuse.davfs2", "glusterfs", "fuse.glusterfs", "lustre", "fuse.rclone",
};

bool starts_with_folder(std::string_view key, std::string_view folder)
{
    return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
}

bool roots_related(std::string_view root, std::string_view key)
{
    return root == "/" || key == "/" || root == key || starts_with_folder(key, root)
        || starts_with_folder(root, key);
}

std::shared_mutex g_agent_folders_lock;
std::vector<AgentFolder> g_agent_folders;

std::int64_t time_ns(timespec const& time)
{
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), std::int64_t {1'000'000'000}, &ns)
        || __builtin_add_overflow(ns, static_cast<std::int64_t>(time.tv_nsec), &ns))
        return time.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return ns;
}

class RealFsProbe final : public FsProbe {
public:
    PathKind kind(std::string const& path) const override { return path_kind_nofollow(path); }

    std::optional<std::string> read_link(std::string const& path) const override
    {
        std::string buffer(PATH_MAX, '\0');
        for (;;) {
            auto n = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (n < 0)
                return std::nullopt;
            if (static_cast<std::size_t>(n) < buffer.size()) {
                buffer.resize(static_cast<std::size_t>(n));
                return buffer; // invalid UTF-8 stays as bytes; keys fold it unchanged
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::optional<FolderStamp> folder_stamp(std::string const& path) const override
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
        return FolderStamp {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            time_ns(st.st_mtim), time_ns(st.st_ctim)};
    }
};

std::int64_t system_now_ns()
{
    auto const now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

} // namespace

PathKind path_kind_nofollow(std::string const& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? PathKind::Missing : PathKind::Error;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    if (S_ISLNK(st.st_mode))
        return PathKind::Symlink;
    return PathKind::Other;
}

std::vector<AgentFolder> agent_folders_snapshot()
{
    std::shared_lock lock(g_agent_folders_lock);
    return g_agent_folders;
}

void set_agent_folder_overrides(std::vector<AgentFolder> folders)
{
    std::unique_lock lock(g_agent_folders_lock);
    g_agent_folders = std::move(folders);
}

std::shared_ptr<FsProbe const> real_fs_probe()
{
    static auto const probe = std::make_shared<RealFsProbe const>();
    return probe;
}

FolderVerdicts::FolderVerdicts(std::size_t capacity, Clock now)
    : m_capacity(capacity)
    , m_now(now ? std::move(now) : Clock(system_now_ns))
{
}

bool FolderVerdicts::settled(FolderStamp const& stamp) const
{
    auto const now = m_now();
    return saturating_sub(now, stamp.modified_ns) > kStampSettledNs
        && saturating_sub(now, stamp.changed_ns) > kStampSettledNs;
}

std::optional<PathKind> FolderVerdicts::find(std::string const& folder, FolderStamp const& stamp,
    std::string_view name)
{
    std::lock_guard held(m_lock);
    auto const found = m_folders.find(folder);
    if (found == m_folders.end() || found->second.stamp != stamp)
        return std::nullopt;
    auto const kind = found->second.kinds.find(name);
    if (kind == found->second.kinds.end())
        return std::nullopt;
    return kind->second;
}

void FolderVerdicts::keep(std::string const& folder, FolderStamp const& stamp, std::string_view name, PathKind kind)
{
    std::lock_guard held(m_lock);
    if (m_names >= m_capacity) {
        m_folders.clear();
        m_names = 0;
    }
    auto at = m_folders.find(folder);
    if (at == m_folders.end())
        at = m_folders.emplace(folder, Folder {stamp, {}}).first;
    auto& kept = at->second;
    if (kept.stamp != stamp) {
        // The folder changed: what was kept of it no longer holds.
        m_names -= kept.kinds.size();
        kept.kinds.clear();
        kept.stamp = stamp;
    }
    if (kept.kinds.emplace(std::string(name), kind).second)
        ++m_names;
}

void FolderVerdicts::clear()
{
    std::lock_guard held(m_lock);
    m_folders.clear();
    m_names = 0;
}

std::shared_ptr<FolderVerdicts> shared_folder_verdicts()
{
    static auto const verdicts = std::make_shared<FolderVerdicts>();
    static cache::ResetHook const reset([] { verdicts->clear(); });
    return verdicts;
}

std::string_view stop_reason_word(StopReason reason)
{
    return reason == StopReason::Place ? "place" : "unresolved";
}

ReadGuard::ReadGuard(GuardSetup setup)
    : m_home_key(guard::compare_key(setup.home))
    , m_working_folder(std::move(setup.working_folder))
    , m_probe(setup.probe ? std::move(setup.probe) : real_fs_probe())
    , m_verdicts(std::move(setup.verdicts))
{
    for (auto const& mount_point : guard::foreign_mounts(setup.mounts, setup.home)) {
        auto key = guard::compare_key(mount_point);
        if (key.size() > 1 && key.starts_with('/'))
            m_foreign_mount_keys.push_back(std::move(key));
    }
    for (auto const& folder : agent_folders_snapshot())
        allow_root(folder.path);
}

namespace guard {

std::string compare_key(std::string_view path)
{
    auto normal = paths::normpath(path);
    if (normal.size() > 1 && normal.starts_with("//"))
        normal.erase(0, 1);
    auto folded = casefold(normal);
    // The data volume's firmlink prefix names the same places as the root.
    constexpr std::string_view data_volume = "/system/volumes/data";
    if (folded == data_volume)
        return "/";
    if (folded.size() > data_volume.size() && folded.starts_with(data_volume)
        && folded[data_volume.size()] == '/')
        return folded.substr(data_volume.size());
    return folded;
}

bool in_protected_folder(std::string_view home_key, std::string_view key)
{
    std::string_view relative;
    if (home_key == "/") {
        if (key.empty())
            return false;
        relative = key.substr(1);
    } else {
        if (!starts_with_folder(key, home_key) || key.size() <= home_key.size() + 1)
            return false;
        relative = key.substr(home_key.size() + 1);
    }
    return std::any_of(kProtectedHomeFolders.begin(), kProtectedHomeFolders.end(),
        [&](std::string_view folder) { return relative == folder || starts_with_folder(relative, folder); });
}

namespace {

bool in_other_volume(std::string_view key)
{
    return std::any_of(kOtherVolumeFolders.begin(), kOtherVolumeFolders.end(),
        [&](std::string_view folder) { return starts_with_folder(key, folder); });
}

bool in_other_users_private_folder(std::string_view key)
{
    for (auto const& homes : kHomesFolders) {
        if (!starts_with_folder(key, homes.key))
            continue;
        auto rest = key.substr(homes.key.size() + 1);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            return false;
        auto user = rest.substr(0, slash);
        if (user.empty() || (!homes.not_a_home.empty() && user == homes.not_a_home))
            return false;
        auto user_home = key.substr(0, homes.key.size() + 1 + user.size());
        return in_protected_folder(user_home, key);
    }
    return false;
}

} // namespace

std::optional<std::string> whole_disk_of(std::string_view device)
{
    constexpr std::string_view marker = "/dev/disk";
    auto at = device.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto digits_start = at + marker.size();
    auto digits_end = digits_start;
    while (digits_end < device.size() && device[digits_end] >= '0' && device[digits_end] <= '9')
        ++digits_end;
    if (digits_end == digits_start)
        return std::nullopt;
    return "disk" + std::string(device.substr(digits_start, digits_end - digits_start));
}

namespace {

std::optional<std::string> disk_of(MountEntry const& mount)
{
    if (!mount.whole_disk.empty())
        return mount.whole_disk;
    return whole_disk_of(mount.device);
}

bool holds_path(std::string_view mount_point, std::string_view path)
{
    return mount_point == "/" || path == mount_point || starts_with_folder(path, mount_point);
}

} // namespace

std::vector<std::string> foreign_mounts(std::vector<MountEntry> const& mounts, std::string_view home)
{
    for (auto const& mount : mounts) {
        if (mount.mount_point.empty() || !mount.mount_point.starts_with('/'))
            return {};
    }
    std::optional<std::string> startup_disk;
    for (auto const& mount : mounts) {
        if (mount.mount_point == "/") {
            startup_disk = disk_of(mount);
            break;
        }
    }
    auto const home_text = paths::normpath(home);
    std::vector<std::string> foreign;
    for (auto const& mount : mounts) {
        if (mount.mount_point == "/")
            continue;
        if (!mount.local || mount.removable) {
            foreign.push_back(mount.mount_point);
            continue;
        }
        // A home on a partition of its own is not another volume, nor is a
        // mount under /System/Volumes, where a system disk keeps parts of
        // itself.
        bool system_volume = mount.mount_point == "/System/Volumes" || mount.mount_point.starts_with("/System/Volumes/");
        bool holds_home = home_text.starts_with('/') && holds_path(mount.mount_point, home_text);
        if (system_volume || holds_home)
            continue;
        auto disk = disk_of(mount);
        if (startup_disk && disk && *startup_disk != *disk)
            foreign.push_back(mount.mount_point);
    }
    return foreign;
}

namespace {

// mountinfo escapes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_mount_field(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> split_blanks(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        auto start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::string read_small_file(std::string const& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The block device's sysfs folder: /sys/dev/block/M:m links to
// .../block/<disk>[/<partition>]. A partition has a "partition" file and
// its disk is the parent folder.
struct BlockFacts {
    std::string whole_disk;
    bool removable = false;
};

BlockFacts block_facts(std::string const& sysfs_root, std::string_view major_minor)
{
    BlockFacts facts;
    auto link = sysfs_root + "/dev/block/" + std::string(major_minor);
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved))
        return facts;
    std::string folder = resolved;
    struct stat st {};
    bool is_partition = ::stat((folder + "/partition").c_str(), &st) == 0;
    auto disk_folder = is_partition ? paths::dirname(folder) : folder;
    auto slash = disk_folder.rfind('/');
    facts.whole_disk = slash == std::string::npos ? disk_folder : disk_folder.substr(slash + 1);
    facts.removable = read_small_file(disk_folder + "/removable") == "1";
    return facts;
}

bool is_network_fs(std::string_view type)
{
    return std::find(kNetworkFsTypes.begin(), kNetworkFsTypes.end(), type) != kNetworkFsTypes.end();
}

} // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text, std::string const& sysfs_root)
{
    std::vector<MountEntry> mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto fields = split_blanks(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3)
            continue;
        MountEntry mount;
        mount.mount_point = unescape_mount_field(fields[4]);
        mount.device = unescape_mount_field(*(dash + 2));
        mount.local = !is_network_fs(*(dash + 1));
        if (!fields[2].starts_with("0:")) {
            auto facts = block_facts(sysfs_root, fields[2]);
            mount.whole_disk = facts.whole_disk;
            mount.removable = facts.removable;
        }
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::vector<MountEntry> read_mount_table()
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in)
        return {};
    std::ostringstream read;
    read << in.rdbuf();
    auto text = std::move(read).str();
    // Every guard reads the table, several a scan; the disks' facts behind a
    // mount are looked up in /sys only when the table changed. A device
    // mounted again shows as a new line.
    static std::mutex lock;
    static std::string last_text;
    static std::vector<MountEntry> last_mounts;
    {
        std::lock_guard held(lock);
        if (!last_text.empty() && text == last_text)
            return last_mounts;
    }
    auto mounts = parse_mountinfo(text, "/sys");
    std::lock_guard held(lock);
    last_text = std::move(text);
    last_mounts = mounts;
    return mounts;
}

namespace {

void stop_walk(WalkState& state, StopReason reason)
{
    if (!state.stop)
        state.stop = reason;
}

std::string_view strip_leading_slashes(std::string_view text)
{
    while (text.starts_with('/'))
        text.remove_prefix(1);
    return text;
}

WalkResult stopped(WalkState& state, StopReason reason, std::string_view at, std::string_view rest)
{
    stop_walk(state, reason);
    return {join_path(at, strip_leading_slashes(rest)), false};
}

} // namespace

} // namespace guard

bool ReadGuard::is_protected(std::string_view path) const
{
    auto key = guard::compare_key(path);
    if (key.empty() || !key.starts_with('/'))
        return false;
    if (guard::in_other_volume(key))
        return true;
    for (auto const& mount : m_foreign_mount_keys) {
        if (mount == "/" || key == mount || starts_with_folder(key, mount))
            return true;
    }
    if (guard::in_protected_folder(m_home_key, key))
        return true;
    return guard::in_other_users_private_folder(key);
}

void ReadGuard::allow_root(std::string const& path)
{
    if (path.empty() || !path.starts_with('/'))
        return;
    auto key = guard::compare_key(path);
    {
        auto roots = lock_roots();
        if (std::find(m_allowed_roots.begin(), m_allowed_roots.end(), key) != m_allowed_roots.end())
            return;
        m_allowed_roots.push_back(std::move(key));
    }
    // Answers given before the root existed may now differ.
    auto caches = lock_caches();
    m_resolve_cache.clear();
    m_stop_reasons.clear();
    ++m_root_changes;
}

std::optional<std::string> ReadGuard::allowed_root_for(std::string const& path) const
{
    auto key = guard::compare_key(path);
    auto roots = lock_roots();
    for (auto const& root : m_allowed_roots) {
        if (root == "/" || key == root || starts_with_folder(key, root))
            return root;
    }
    return std::nullopt;
}

// Called with the cache lock held; lets it go while the file system is asked.
ProbeAnswer ReadGuard::probe_cached(std::string const& path, std::unique_lock<std::mutex>& caches)
{
    for (;;) {
        if (auto found = m_probe_cache.find(path); found != m_probe_cache.end())
            return found->second;
        if (!m_probing.contains(path))
            break;
        // Another thread asks the file system about it: its answer is ours.
        m_probed.wait(caches);
    }
    m_probing.insert(path);
    caches.unlock();
    auto answer = ask_file_system(path);
    caches.lock();
    m_probing.erase(path);
    m_probed.notify_all();
    return m_probe_cache.emplace(path, std::move(answer)).first->second;
}

ProbeAnswer ReadGuard::ask_file_system(std::string const& path) const
{
    ProbeAnswer answer;
    auto kind = m_probe->kind(path);
    if (kind == PathKind::Symlink) {
        auto target = m_probe->read_link(path);
        answer.kind = target ? ProbeAnswer::Kind::Link : ProbeAnswer::Kind::UnreadableLink;
        answer.target = target.value_or("");
    } else if (kind == PathKind::Error) {
        answer.kind = ProbeAnswer::Kind::Error;
    } else {
        answer.kind = ProbeAnswer::Kind::Plain;
        answer.plain = kind;
    }
    return answer;
}

ProbeAnswer ReadGuard::probe_answer(std::string const& resolved)
{
    auto caches = lock_caches();
    return probe_cached(resolved, caches);
}

// Called with the cache lock held.
guard::WalkResult ReadGuard::walk_realpath(std::string prefix, std::string_view path, guard::WalkState& state)
{
    if (path.empty())
        return {prefix, true};
    std::string_view rest = path;
    if (path.starts_with('/')) {
        prefix = "/";
        rest = path.substr(1);
        if (rest.empty())
            return {"/", true};
    }
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            prefix = paths::dirname(prefix);
            continue;
        }
        auto candidate = join_path(prefix, part);
        bool covered = state.allowed_root && roots_related(*state.allowed_root, guard::compare_key(candidate));
        if (!covered && is_protected(candidate))
            return guard::stopped(state, StopReason::Place, candidate, rest);
        auto answer = probe_cached(candidate, *state.caches);
        if (answer.kind == ProbeAnswer::Kind::Plain) {
            prefix = std::move(candidate);
            continue;
        }
        if (answer.kind == ProbeAnswer::Kind::Error)
            return guard::stopped(state, StopReason::Unresolved, candidate, rest);
        auto memo = state.link_memo.find(candidate);
        if (memo != state.link_memo.end()) {
            if (!memo->second)
                return guard::stopped(state, StopReason::Unresolved, candidate, rest);
            prefix = *memo->second;
            continue;
        }
        state.link_memo[candidate] = std::nullopt;
        ++state.link_count;
        if (answer.kind == ProbeAnswer::Kind::UnreadableLink || state.link_count > kMaxLinksPerResolution)
            return guard::stopped(state, StopReason::Unresolved, candidate, rest);
        auto inner = walk_realpath(prefix, answer.target, state);
        if (!inner.completed)
            return guard::stopped(state, *state.stop, inner.text, rest);
        state.link_memo[candidate] = inner.text;
        prefix = std::move(inner.text);
    }
    return {prefix, true};
}

// Called with the cache lock held. A path's folder that resolved to itself
// followed no link (a link that leads back to its own path is a loop, which
// refuses), so when the folder is under the same allowed root the walk over
// the path would repeat the folder's steps: it goes on from the folder with
// the last part alone. Scans resolve thousands of files in a few folders.
std::optional<guard::WalkResult> ReadGuard::walk_on_from_folder(std::string const& absolute, guard::WalkState& state)
{
    auto const slash = absolute.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return std::nullopt;
    auto const name = std::string_view(absolute).substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    auto folder = absolute.substr(0, slash);
    if (allowed_root_for(folder) != state.allowed_root)
        return std::nullopt;
    auto const in_folder = resolve_locked(folder, *state.caches);
    if (in_folder.refused || in_folder.resolved != folder)
        return std::nullopt;
    return walk_realpath(std::move(folder), name, state);
}

Resolution ReadGuard::resolve(std::string const& path)
{
    {
        auto caches = lock_caches();
        if (auto found = m_resolve_cache.find(path); found != m_resolve_cache.end())
            return found->second;
    }
    if (auto quick = resolve_in_plain_folder(path))
        return *quick;
    auto caches = lock_caches();
    return resolve_locked(path, caches);
}

// A plain entry of a folder that resolved to itself, the question a scan
// asks thousands of times: the same answer as walk_on_from_folder's, with the
// name's checks run outside the cache lock, which is held once to look up
// and once to keep, so that the readers' threads do not queue behind one
// another's path checks. The entry's kind comes from the folder's kept
// verdicts when the folder's stamp still holds, else from the file system,
// once per guard. Anything else (a link, a refusal, a relative path, an
// entry another thread is probing) is left to the full walk.
std::optional<Resolution> ReadGuard::resolve_in_plain_folder(std::string const& path)
{
    if (!path.starts_with('/'))
        return std::nullopt;
    auto const slash = path.rfind('/');
    if (slash == 0)
        return std::nullopt;
    auto const name = std::string_view(path).substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    auto const folder = path.substr(0, slash);
    auto const root = allowed_root_for(path);
    if (allowed_root_for(folder) != root)
        return std::nullopt;
    bool const covered = root && roots_related(*root, guard::compare_key(path));
    if (!covered && is_protected(path))
        return std::nullopt;

    auto in_folder = [&] {
        auto caches = lock_caches();
        auto found = m_resolve_cache.find(folder);
        return found == m_resolve_cache.end() ? std::nullopt : std::optional(found->second);
    }();
    if (!in_folder)
        in_folder = resolve(folder);
    if (in_folder->refused || in_folder->resolved != folder)
        return std::nullopt;

    std::uint64_t root_changes = 0;
    std::optional<std::optional<FolderStamp>> known_stamp;
    {
        auto caches = lock_caches();
        if (auto found = m_resolve_cache.find(path); found != m_resolve_cache.end())
            return found->second;
        root_changes = m_root_changes;
        if (auto found = m_probe_cache.find(path); found != m_probe_cache.end()) {
            if (found->second.kind != ProbeAnswer::Kind::Plain)
                return std::nullopt;
            return m_resolve_cache.emplace(path, Resolution {paths::normpath(path), false}).first->second;
        }
        if (m_probing.contains(path))
            return std::nullopt;
        m_probing.insert(path);
        if (auto found = m_folder_stamps.find(folder); found != m_folder_stamps.end())
            known_stamp = found->second;
    }

    // The folder's stamp is taken once per guard, before any of its entries
    // is asked about.
    std::optional<FolderStamp> stamp;
    if (known_stamp) {
        stamp = *known_stamp;
    } else if (m_verdicts) {
        stamp = m_probe->folder_stamp(folder);
        if (stamp && !m_verdicts->settled(*stamp))
            stamp.reset();
    }
    std::optional<ProbeAnswer> answer;
    if (stamp) {
        if (auto kind = m_verdicts->find(folder, *stamp, name))
            answer = ProbeAnswer {ProbeAnswer::Kind::Plain, *kind, {}};
    }
    if (!answer) {
        answer = ask_file_system(path);
        if (stamp && answer->kind == ProbeAnswer::Kind::Plain)
            m_verdicts->keep(folder, *stamp, name, answer->plain);
    }

    auto caches = lock_caches();
    if (!known_stamp && m_verdicts)
        stamp = m_folder_stamps.emplace(folder, stamp).first->second;
    m_probing.erase(path);
    m_probed.notify_all();
    auto const& kept = m_probe_cache.emplace(path, std::move(*answer)).first->second;
    // Roots changed meanwhile: the full walk answers under the new ones.
    if (kept.kind != ProbeAnswer::Kind::Plain || root_changes != m_root_changes)
        return std::nullopt;
    return m_resolve_cache.emplace(path, Resolution {paths::normpath(path), false}).first->second;
}

// Called with the cache lock held.
Resolution ReadGuard::resolve_locked(std::string const& path, std::unique_lock<std::mutex>& caches)
{
    if (auto found = m_resolve_cache.find(path); found != m_resolve_cache.end())
        return found->second;
    auto const root_changes = m_root_changes;
    auto absolute = path.starts_with('/') ? path : join_path(m_working_folder, path);
    guard::WalkState state;
    state.caches = &caches;
    state.allowed_root = allowed_root_for(absolute);
    auto walk = walk_on_from_folder(absolute, state);
    if (!walk)
        walk = walk_realpath("", absolute, state);
    Resolution resolution {paths::normpath(walk->text), state.stop.has_value()};
    // Walked partly under roots since changed: walked again under the new ones.
    if (root_changes != m_root_changes)
        return resolve_locked(path, caches);
    auto [kept, first] = m_resolve_cache.emplace(path, std::move(resolution));
    if (first && state.stop)
        m_stop_reasons.emplace(path, *state.stop);
    return kept->second;
}

std::optional<StopReason> ReadGuard::stop_reason(std::string const& path)
{
    // One hold for both, so that a root added in between cannot clear the
    // reason of the answer just given.
    auto caches = lock_caches();
    (void)resolve_locked(path, caches);
    if (auto found = m_stop_reasons.find(path); found != m_stop_reasons.end())
        return found->second;
    return std::nullopt;
}

std::set<std::string> ReadGuard::* ReadGuard::skipped_set(SkippedAt where)
{
    switch (where) {
    case SkippedAt::Store:
        return &ReadGuard::m_skipped_stores;
    case SkippedAt::Entry:
        return &ReadGuard::m_skipped_entries;
    case SkippedAt::Rollout:
        break;
    }
    return &ReadGuard::m_skipped_rollouts;
}

namespace {

thread_local bool t_in_side_step = false;

} // namespace

SideStepRefusals::SideStepRefusals()
{
    t_in_side_step = true;
}

SideStepRefusals::~SideStepRefusals()
{
    t_in_side_step = false;
}

void ReadGuard::note_skipped(SkippedAt where, std::string const& path)
{
    auto caches = lock_caches();
    (this->*skipped_set(where)).insert(path);
    auto& by = t_in_side_step ? m_skipped_by.side_steps : m_skipped_by.others;
    by.emplace(where, path);
}

std::set<std::string> ReadGuard::skipped(SkippedAt where) const
{
    auto caches = lock_caches();
    return this->*skipped_set(where);
}

ProtectedSkipped ReadGuard::skipped_counts() const
{
    auto caches = lock_caches();
    return {m_skipped_stores.size(), m_skipped_entries.size(), m_skipped_rollouts.size()};
}

ProtectedSkipped ReadGuard::skipped_only_in_side_steps() const
{
    auto caches = lock_caches();
    ProtectedSkipped counts;
    for (auto const& refusal : m_skipped_by.side_steps) {
        if (m_skipped_by.others.contains(refusal))
            continue;
        switch (refusal.first) {
        case SkippedAt::Store:
            ++counts.stores;
            break;
        case SkippedAt::Entry:
            ++counts.entries;
            break;
        case SkippedAt::Rollout:
            ++counts.rollouts;
            break;
        }
    }
    return counts;
}

} // namespace vorna::scanner
