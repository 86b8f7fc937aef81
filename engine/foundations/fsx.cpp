/*
 * Lists folders, stamps files and reads their bytes, in guarded and plain forms. A guarded call
 * has guard_resolve judge the path, then hands the resolved text to plain functions such as
 * DirListing::open, list_dir_entries and read_file_capped. ListingMemo and StampMemo share
 * listings and stamps within one scan, while cached_dir_listing keeps open listings in a
 * process-wide map, so that a walk can resume at an offset. Byte reads go through read_once, where
 * faults set for tests can step in.
 */
#include "engine/foundations/fsx.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/worker_pool.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <future>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace vorna::scanner {

namespace {

PathKind kind_of_mode(mode_t mode)
{
    if (S_ISDIR(mode))
        return PathKind::Folder;
    if (S_ISREG(mode))
        return PathKind::File;
    if (S_ISLNK(mode))
        return PathKind::Symlink;
    return PathKind::Other;
}

// Gives the kind of the entry itself, so a link stays a Symlink whatever it leads to.
PathKind kind_of_dirent(DIR* dir, dirent const* entry)
{
    switch (entry->d_type) {
    case DT_DIR:
        return PathKind::Folder;
    case DT_REG:
        return PathKind::File;
    case DT_LNK:
        return PathKind::Symlink;
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
        return PathKind::Other;
    // Some file systems leave d_type unknown, so the entry is stated instead, without following a
    // link. An entry that vanished since it was read ends as Error.
    default: {
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return PathKind::Error;
        return kind_of_mode(st.st_mode);
    }
    }
}

std::int64_t saturating_ns(std::int64_t seconds, std::int64_t nanoseconds);

// Follows links; path is relative to folder_fd (or absolute).
std::optional<FileStamp> stamp_at(int folder_fd, char const* path)
{
    struct statx st {};
    if (::statx(folder_fd, path, 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<std::int64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    stamp.inode = st.stx_ino;
    stamp.size = static_cast<std::int64_t>(st.stx_size);
    stamp.modified_ns = saturating_ns(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    // The file system may not supply a birth time; stx_mask tells whether it did. Without one, or
    // with one before 1970, birth_ns is left unset.
    if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec >= 0)
        stamp.birth_ns = saturating_ns(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    stamp.is_regular = S_ISREG(st.stx_mode);
    return stamp;
}

// Joins seconds and nanoseconds into one count and clamps it instead of overflowing. 2 s and 5 ns
// give 2,000,000,005, while 9,223,372,037 s is past what 64 bits hold and gives INT64_MAX.
std::int64_t saturating_ns(std::int64_t seconds, std::int64_t nanoseconds)
{
    constexpr std::int64_t billion = 1'000'000'000;
    std::int64_t scaled = 0;
    if (__builtin_mul_overflow(seconds, billion, &scaled))
        return seconds < 0 ? INT64_MIN : INT64_MAX;
    std::int64_t total = 0;
    if (__builtin_add_overflow(scaled, nanoseconds, &total))
        return nanoseconds < 0 ? INT64_MIN : INT64_MAX;
    return total;
}

// Compares text and resolves nothing. With root "/a", "/a/b" is under it, but "/ab" and "/a"
// itself are not. The root is expected without a trailing slash, because the slash is looked for
// right after it.
bool strictly_under(std::string_view path, std::string_view root)
{
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// Expects a resolved path, or a name joined to a resolved folder, so that the verdict is about the
// place really reached and not about a link to it.
bool protected_and_unrooted(ReadGuard const& guard, std::string const& resolved)
{
    return guard::is_protected(guard, resolved) && !guard_allowed_root_for(guard, resolved);
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test a move onto itself would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<DirListing> DirListing::open(std::string const& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    return DirListing(dir);
}

// Gives one entry per call and passes over "." and ".." without a step of their own. After End or
// Failed the listing counts as ended and later calls give End, so a caller that goes on after
// Failed still comes to a stop.
DirListing::Step DirListing::next(DirEntry& entry, StampFiles stamps)
{
    while (!m_ended) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart,
        // so it must be cleared before the call.
        errno = 0;
        dirent* raw = ::readdir(m_dir.get());
        if (!raw) {
            m_ended = true;
            return errno == 0 ? Step::End : Step::Failed;
        }
        std::string_view name = raw->d_name;
        if (name == "." || name == "..")
            continue;
        entry.name.assign(name);
        entry.kind = kind_of_dirent(m_dir.get(), raw);
        // Callers pass the same entry again and again, so a stamp from the previous step must not
        // remain.
        entry.stamp.reset();
        // Plain files alone are stamped here. stamp_at follows links, so the stamp of a link would
        // describe its target.
        if (stamps == StampFiles::Yes && entry.kind == PathKind::File)
            entry.stamp = stamp_at(dirfd(m_dir.get()), raw->d_name);
        return Step::Entry;
    }
    return Step::End;
}

namespace fsx {

std::shared_ptr<ReadGuard> new_read_guard(std::string const& home)
{
    GuardSetup setup;
    setup.home = home;
    setup.mounts = guard::read_mount_table();
    char cwd[PATH_MAX];
    // getcwd fails, for example, when the working folder was deleted; the root folder then stands
    // in for it.
    setup.working_folder = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
    setup.probe = real_fs_probe();
    setup.verdicts = shared_folder_verdicts();
    return std::make_shared<ReadGuard>(std::move(setup));
}

} // namespace fsx

// Judges by the refusal alone and records it as a skipped store. It does not ask about protected
// folders, as the guarded reads below do through protected_and_unrooted.
bool guard_permits(ReadGuard& guard, std::string const& path)
{
    if (!guard_resolve(guard, path).refused)
        return true;
    guard.note_skipped(SkippedAt::Store, path);
    return false;
}

bool guard_permits_rollout(ReadGuard& guard, std::string const& path)
{
    if (!guard_resolve(guard, path).refused)
        return true;
    guard.note_skipped(SkippedAt::Rollout, path);
    return false;
}

// A refusal, a protected place and a failed read all give none, and no skip is recorded here.
std::optional<std::string> guarded_read_capped(ReadGuard& guard, std::string const& path, std::size_t cap)
{
    auto resolution = guard_resolve(guard, path);
    if (resolution.refused || protected_and_unrooted(guard, resolution.resolved))
        return std::nullopt;
    return read_file_capped(resolution.resolved, cap);
}

// Missing also covers a refused path, a protected one and a probe without a plain answer, so it
// does not prove that nothing is there.
PathKind guard_kind(ReadGuard& guard, std::string const& path)
{
    auto resolution = guard_resolve(guard, path);
    if (resolution.refused || protected_and_unrooted(guard, resolution.resolved))
        return PathKind::Missing;
    auto answer = guard.probe_answer(resolution.resolved);
    return answer.kind == ProbeAnswer::Kind::Plain ? answer.plain : PathKind::Missing;
}

// Gives the raw names, hidden ones and invalid UTF-8 included, unlike guard::list_dir. None means
// the folder was withheld or could not be opened; an empty folder gives an empty list.
std::optional<std::vector<std::string>> guard_read_dir(ReadGuard& guard, std::string const& folder)
{
    auto resolution = guard_resolve(guard, folder);
    if (resolution.refused || protected_and_unrooted(guard, resolution.resolved))
        return std::nullopt;
    auto listing = DirListing::open(resolution.resolved);
    if (!listing)
        return std::nullopt;
    std::vector<std::string> names;
    DirEntry entry;
    for (;;) {
        auto step = listing->next(entry);
        // A listing that fails midway keeps the names read so far.
        if (step == DirListing::Step::End || step == DirListing::Step::Failed)
            break;
        names.push_back(entry.name);
    }
    return names;
}

namespace guard {

namespace {

// The entries list_dir keeps, with their stamps when asked for.
std::vector<DirEntry> kept_entries(ReadGuard& guard, std::string const& folder, ListOnly only,
    std::string_view prefix, std::string_view suffix, StampFiles stamps, ListingMemo* memo = nullptr)
{
    // Stamps are governed by the stamps argument only without a memo, since a memo takes them
    // itself. In the kept entries a link has no stamp, and with ListOnly::Matching a folder whose
    // name fits is kept as well.
    auto resolution = guard_resolve(guard, folder);
    if (resolution.refused) {
        guard.note_skipped(SkippedAt::Entry, folder);
        return {};
    }
    // The guard vouched for the resolved text, so list that rather than the
    // text as given: a link swapped in meanwhile cannot redirect the listing.
    auto entries = memo ? memo->stamped_entries(resolution.resolved) : list_dir_entries(resolution.resolved, stamps);
    if (!entries)
        return {};
    bool const folders_only = only == ListOnly::Folders;
    std::vector<DirEntry> kept;
    for (auto& entry : *entries) {
        std::string_view name = entry.name;
        if (!text::is_valid_utf8(name) || name.starts_with('.'))
            continue;
        // The length test stops prefix and suffix from sharing characters: with "ab" and "bc" the
        // name "abc" begins and ends right but has 3 characters where 4 are needed. Folder
        // listings ignore both.
        if (!folders_only
            && (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)))
            continue;
        // Neither kind leads elsewhere, and their folder has passed the guard already, so they
        // need no further question.
        if (entry.kind == PathKind::File || entry.kind == PathKind::Other) {
            if (!folders_only)
                kept.push_back(std::move(entry));
            continue;
        }
        auto as_given = join_path(folder, name);
        if (entry.kind == PathKind::Folder) {
            // A real folder has no link to follow, so its resolved path is the parent's plus its
            // name and no new resolution is needed.
            if (protected_and_unrooted(guard, join_path(resolution.resolved, name))) {
                guard.note_skipped(SkippedAt::Entry, as_given);
                continue;
            }
            kept.push_back(std::move(entry));
            continue;
        }
        // What is left is a link or an entry of unknown kind. It may lead out of the folder, so
        // the whole path is put to the guard.
        if (guard_resolve(guard, as_given).refused) {
            guard.note_skipped(SkippedAt::Entry, as_given);
            continue;
        }
        // A link to a folder counts as a folder here, which lets a walk go down through it.
        if (folders_only && guard_kind(guard, as_given) != PathKind::Folder)
            continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

} // namespace

std::vector<std::string> list_dir(ReadGuard& guard, std::string const& folder, ListOnly only,
    std::string_view prefix, std::string_view suffix)
{
    std::vector<std::string> names;
    for (auto& entry : kept_entries(guard, folder, only, prefix, suffix, StampFiles::No))
        names.push_back(std::move(entry.name));
    return names;
}

} // namespace guard

namespace {

// The folders exactly depth levels below root.
std::vector<std::string> folders_at_depth(ReadGuard& guard, std::string const& root, int depth)
{
    std::vector<std::string> level {root};
    for (int i = 0; i < depth; ++i) {
        std::vector<std::string> next;
        for (auto const& folder : level) {
            for (auto const& name : guard::list_dir(guard, folder, ListOnly::Folders))
                next.push_back(join_path(folder, name));
        }
        level = std::move(next);
    }
    return level;
}

} // namespace

std::vector<std::string> list_files_at_depth(ReadGuard& guard, std::string const& root, int depth,
    std::string_view prefix, std::string_view suffix)
{
    // Asked first so that a refused root is recorded as a skipped store; list_dir would record it
    // as a skipped entry.
    if (!guard_permits(guard, root))
        return {};
    std::vector<std::string> found;
    for (auto const& folder : folders_at_depth(guard, root, depth)) {
        for (auto const& name : guard::list_dir(guard, folder, ListOnly::Matching, prefix, suffix))
            found.push_back(join_path(folder, name));
    }
    return found;
}

std::vector<ListedFile> list_stamped_files_at_depth(ReadGuard& guard, std::string const& root, int depth,
    std::string_view prefix, std::string_view suffix, ListingMemo* memo)
{
    std::vector<ListedFile> found;
    visit_stamped_files_at_depth(guard, root, depth, prefix, suffix, memo,
        [&found](ListedFile file) { found.push_back(std::move(file)); });
    return found;
}

// Hands over the files of one folder before the next is listed, so a caller need not hold them
// all. They come in the order the system lists them, and a file's stamp is none when it could not
// be stated, as for a broken link.
void visit_stamped_files_at_depth(ReadGuard& guard, std::string const& root, int depth, std::string_view prefix,
    std::string_view suffix, ListingMemo* memo, std::function<void(ListedFile)> const& visit)
{
    if (!guard_permits(guard, root))
        return;
    for (auto const& folder : folders_at_depth(guard, root, depth)) {
        for (auto& entry :
            guard::kept_entries(guard, folder, ListOnly::Matching, prefix, suffix, StampFiles::Yes, memo)) {
            auto path = join_path(folder, entry.name);
            // Links and other kinds are stated by their path, which follows links.
            auto stamp = entry.kind == PathKind::File ? entry.stamp : file_stamp(path);
            visit({std::move(path), stamp});
        }
    }
}

// Fills the memo on several workers, so that a later walk of the same root and depth finds its
// listings there. The folder levels above are still walked one by one, as each level depends on
// the one before.
void list_folders_ahead(ReadGuard& guard, std::string const& root, int depth, ListingMemo& memo,
    std::size_t workers)
{
    // Uses guard_resolve and not guard_permits, so a refused root is not recorded as a skip here.
    if (guard_resolve(guard, root).refused)
        return;
    auto const folders = folders_at_depth(guard, root, depth);
    // With one folder or none there is nothing to share out among workers.
    if (folders.size() < 2)
        return;
    auto const list_one = [&guard](ListingMemo* const& listings, std::string const& folder) {
        auto resolution = guard_resolve(guard, folder);
        // The memo must be asked by the resolved path, the same key kept_entries uses, or the walk
        // would not find these listings.
        if (!resolution.refused)
            listings->stamped_entries(resolution.resolved);
        return true;
    };
    // A pool that cannot run leaves the folders to the walk, which lists them itself.
    (void)run_scan_pool(folders, &memo, list_one, workers);
}

// Checks twice that the path lies under a root: first as text, to choose the root, then with both
// resolved. For root "/r", a link "/r/x" that leads to "/etc/f" passes the first check and fails
// the second.
std::optional<StampedPath> stat_under_roots(ReadGuard& guard, std::string const& path,
    std::vector<std::string> const& roots, StampMemo* memo)
{
    std::string const* root = nullptr;
    for (auto const& candidate : roots) {
        if (strictly_under(path, candidate)) {
            root = &candidate;
            // The first root that fits decides; later ones are not tried even if the path fails
            // under this one.
            break;
        }
    }
    if (!root || !guard_permits(guard, *root) || !guard_permits(guard, path))
        return std::nullopt;
    auto resolved_root = guard_resolve(guard, *root).resolved;
    auto resolved = guard_resolve(guard, path).resolved;
    if (!strictly_under(resolved, resolved_root))
        return std::nullopt;
    auto stamp = memo ? memo->stamp(resolved) : file_stamp(resolved);
    // Up to 2^53, or 9,007,199,254,740,992, a double holds each whole number exactly; a file of
    // that size or more gives none.
    constexpr std::int64_t kMaxExactSize = std::int64_t {1} << 53;
    if (!stamp || !stamp->is_regular || stamp->size >= kMaxExactSize)
        return std::nullopt;
    return StampedPath {std::move(resolved), *stamp};
}

namespace {

// Non-blocking, so that a named pipe cannot hold the open; no terminal is
// ever taken over as the controlling one.
constexpr int kReadOnlyFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The descriptor when it holds a regular file, back in blocking mode.
Result<UniqueFd> only_regular(UniqueFd fd, std::string const& path)
{
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0)
        return fail(os_failure_text(path, errno));
    // A folder gets the text of EISDIR with its error number, while the other kinds below get a
    // text without a number.
    if (S_ISDIR(facts.st_mode))
        return fail(os_failure_text(path, EISDIR));
    if (!S_ISREG(facts.st_mode))
        return fail(path + ": not a regular file");
    // The flag was needed for the open alone. If it cannot be cleared, the descriptor is still
    // given back.
    if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

// Gives, for example, "/a: Permission denied (os error 13)". The ending must keep this form, since
// store::os_error_number reads the number back from it.
std::string os_failure_text(std::string const& path, int error_number)
{
    return path + ": " + std::system_category().message(error_number) + " (os error "
        + std::to_string(error_number) + ")";
}

namespace {

// Set while a test's read fault stands: the one cost of the seam otherwise.
std::atomic<bool> g_read_fault_set {false};

// A fault with the path it is matched by and the number of reads it has matched so far.
struct StandingFault {
    ReadFault fault;
    std::string resolved_path;
    std::uint64_t reads_seen = 0;
};

// Guards g_read_faults together with the counts inside it.
std::mutex g_read_fault_lock;
std::vector<StandingFault> g_read_faults;

// The file an open descriptor reads, as the system names it.
std::string path_of_descriptor(int fd)
{
    auto link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    auto n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink adds no terminator, so its result sets the length. On failure the path is empty and
    // matches no fault that names a file.
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return target;
}

// The fault due for this read of fd, after counting it for every fault it
// matches; none when none is due.
std::optional<ReadFaultKind> due_fault_kind(int fd)
{
    std::optional<ReadFaultKind> due;
    std::optional<std::string> path;
    // Goes through all faults even after one is due, so that each keeps a true count; the first
    // one due wins. The descriptor's path is looked up at most once, and only if a fault names a
    // file.
    for (auto& standing : g_read_faults) {
        auto const& fault = standing.fault;
        if (!fault.path.empty()) {
            if (!path)
                path = path_of_descriptor(fd);
            if (*path != standing.resolved_path)
                continue;
        }
        auto const seen = ++standing.reads_seen;
        // With pass_first 2 and times 1, reads 1 and 2 pass, read 3 fails and later ones pass.
        // With times 0 each read from the third on fails.
        bool const passes = seen <= fault.pass_first || (fault.times != 0 && seen > fault.pass_first + fault.times);
        if (!passes && !due)
            due = fault.kind;
    }
    return due;
}

// The error number the fault due gives this read, or 0; a short read lowers
// length instead.
[[gnu::noinline]] int due_read_fault(int fd, std::size_t& length)
{
    std::lock_guard lock(g_read_fault_lock);
    auto kind = due_fault_kind(fd);
    if (!kind)
        return 0;
    switch (*kind) {
    case ReadFaultKind::Eio:
        return EIO;
    case ReadFaultKind::Interrupted:
        return EINTR;
    case ReadFaultKind::Short:
        // Half the length but at least one byte, because a read of nothing would look like the end
        // of the file: 9 becomes 4, and 1 stays 1.
        length = std::max<std::size_t>(1, length / 2);
        return 0;
    }
    return 0;
}

// Chooses read, which moves the file position, over pread, which leaves it alone.
constexpr off_t kFilePosition = -1;

// One system read, at offset or from the file position, through the seam.
ssize_t read_once(int fd, char* out, std::size_t length, off_t offset)
{
    // Relaxed order is enough, since the flag only says whether to look; the faults themselves are
    // read under the lock.
    if (g_read_fault_set.load(std::memory_order_relaxed)) [[unlikely]] {
        if (int error = due_read_fault(fd, length)) {
            errno = error;
            return -1;
        }
    }
    return offset == kFilePosition ? ::read(fd, out, length) : ::pread(fd, out, length, offset);
}

// One read from the file position with EINTR retried.
ssize_t read_uninterrupted(int fd, char* out, std::size_t length)
{
    ssize_t n = 0;
    do {
        n = read_once(fd, out, length, kFilePosition);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

// Replaces the faults set before and starts their counts at zero; an empty list switches the seam
// off.
void set_read_faults_for_tests(std::vector<ReadFault> faults)
{
    std::lock_guard lock(g_read_fault_lock);
    g_read_faults.clear();
    for (auto& fault : faults) {
        char resolved[PATH_MAX];
        // Descriptors are matched by the name the system gives, which has its links resolved, so
        // the fault's path is resolved too. A file that does not exist yet keeps the path as
        // given.
        auto path = ::realpath(fault.path.c_str(), resolved) ? std::string(resolved) : fault.path;
        g_read_faults.push_back({std::move(fault), std::move(path), 0});
    }
    g_read_fault_set.store(!g_read_faults.empty(), std::memory_order_relaxed);
}

// Reads until out is full or the file ends, going on after short reads, and does not move the file
// position. Fewer bytes than asked for mean the end of the file or, unless on_error is Fail, an
// error that stopped the read.
Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> out, OnReadError on_error)
{
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = read_once(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && on_error == OnReadError::Fail) {
            // Kept at once, because building the text may change errno.
            int const error = errno;
            return fail(os_failure_text("read at " + std::to_string(offset + done), error));
        }
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<std::string> read_string_at(int fd, std::uint64_t offset, std::size_t length)
{
    // The whole length is allocated before anything is read, so the caller must keep it within
    // bounds. A file that ends sooner shortens the string.
    std::string bytes(length, '\0');
    bytes.resize(VORNA_TRY(read_at(fd, offset, bytes)));
    return bytes;
}

Result<std::size_t> read_some(int fd, std::span<char> out)
{
    auto n = read_uninterrupted(fd, out.data(), out.size());
    if (n >= 0)
        return static_cast<std::size_t>(n);
    int const error = errno;
    auto failure = fail(os_failure_text("read", error));
    // Put back so that a caller can still test errno after the failure; building the text may have
    // changed it.
    errno = error;
    return failure;
}

// Reads from the file position and stops at cap bytes without an error, so a result of exactly cap
// bytes may have been cut short. The name serves the failure text alone.
Result<std::string> read_to_end(int fd, std::string const& name, std::size_t cap, OnReadError on_error)
{
    // Past the first chunk a file with a size is read at once, with one byte
    // more to find its end; one without (a /proc file, a pipe) into a buffer
    // that doubles.
    constexpr std::size_t kFirstChunk = 65536;
    auto size = cap > kFirstChunk ? open_file_size(fd).value_or(0) : 0;
    // With a cap of 1,000,000 a file of 100,000 bytes gets a buffer of 100,001: one read can fill
    // all but the last byte, and the next finds the end without the buffer growing.
    std::string bytes(std::min(size > 0 && size < cap ? static_cast<std::size_t>(size) + 1 : kFirstChunk, cap), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= cap)
                break;
            // Reached when the file turns out longer than its size said or had no usable size. A
            // buffer of 11 bytes goes to 65,536, one of 100,001 to 200,002, and none goes past the
            // cap.
            bytes.resize(std::min(cap, std::max(bytes.size() * 2, kFirstChunk)));
        }
        auto n = read_uninterrupted(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && on_error == OnReadError::Fail)
            return fail(os_failure_text(name, errno));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Links in the path are followed, unlike in open_no_symlinks.
Result<UniqueFd> open_for_reading(std::string const& path)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), kReadOnlyFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(os_failure_text(path, errno));
    return only_regular(UniqueFd(fd), path);
}

// True when the path is a link to a folder, both belong to root or the effective user, and neither
// group nor others may write to the folder. A target of mode 0755 passes and one of 0775 does not.
// A failed call gives false.
bool is_trusted_folder_link(std::string const& link)
{
    auto const trusted_owner = [](uid_t owner) { return owner == 0 || owner == ::geteuid(); };
    struct stat link_facts {};
    struct stat target {};
    return ::lstat(link.c_str(), &link_facts) == 0 && S_ISLNK(link_facts.st_mode) && trusted_owner(link_facts.st_uid)
        && ::stat(link.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && trusted_owner(target.st_uid)
        && (target.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A file longer than the cap gives its first bytes and no sign of the rest; the reason for a
// failure is dropped.
std::optional<std::string> read_file_capped(std::string const& path, std::size_t cap)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    auto bytes = read_to_end(file->get(), path, cap);
    return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::optional<FileStamp> file_stamp(std::string const& path)
{
    return stamp_at(AT_FDCWD, path.c_str());
}

std::optional<struct stat> stat_path(std::string const& path, FollowLinks follow)
{
    struct stat facts {};
    int const result = follow == FollowLinks::Yes ? ::stat(path.c_str(), &facts) : ::lstat(path.c_str(), &facts);
    if (result != 0)
        return std::nullopt;
    return facts;
}

std::optional<struct stat> stat_open(int fd)
{
    struct stat facts {};
    if (::fstat(fd, &facts) != 0)
        return std::nullopt;
    return facts;
}

std::optional<std::uint64_t> open_file_size(int fd)
{
    auto facts = stat_open(fd);
    // A negative size would become a huge one in the unsigned cast.
    if (!facts || facts->st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(facts->st_size);
}

namespace {

// Kernels before 5.6 lack openat2: open one part at a time without following.
int open_walking_without_links(std::string const& path)
{
    int dir = ::open(path.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (dir >= 0) {
        while (start < path.size() && path[start] == '/')
            ++start;
        auto end = path.find('/', start);
        auto part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Trailing slashes do not make another part: in "a/b//" the last one is "b".
        bool last = end == std::string::npos || path.find_first_not_of('/', end) == std::string::npos;
        // The path was empty or all slashes. The caller gets the starting folder, which
        // only_regular then turns down.
        if (part.empty())
            return dir;
        int flags = last ? kReadOnlyFlags | O_NOFOLLOW : O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY;
        int next = ::openat(dir, part.c_str(), flags);
        ::close(dir);
        if (last || next < 0)
            return next;
        dir = next;
        start = end;
    }
    return -1;
}

} // namespace

UniqueFd open_no_symlinks(std::string const& path)
{
    open_how how {};
    how.flags = kReadOnlyFlags;
    // Refuses a link in any part of the path, where O_NOFOLLOW would look at the last part alone.
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // Only a missing system call leads to the walk; another error, such as ELOOP for a link, is
    // the answer itself.
    if (fd < 0 && errno == ENOSYS)
        fd = open_walking_without_links(path);
    if (fd < 0)
        return UniqueFd();
    auto file = only_regular(UniqueFd(static_cast<int>(fd)), path);
    return file ? std::move(*file) : UniqueFd();
}

// None means the folder could not be opened. A listing that fails midway gives the entries read so
// far, just like one that ended.
std::optional<std::vector<DirEntry>> list_dir_entries(std::string const& folder, StampFiles stamps)
{
    auto listing = DirListing::open(folder);
    if (!listing)
        return std::nullopt;
    std::vector<DirEntry> entries;
    DirEntry entry;
    for (;;) {
        auto step = listing->next(entry, stamps);
        if (step != DirListing::Step::Entry)
            break;
        entries.push_back(entry);
    }
    return entries;
}

// By resolved folder, for the scan that made the memo.
struct ListingMemo::Listings
    : cache::Cache<std::string, std::optional<std::vector<DirEntry>>, cache::ForTheScan, cache::NeverFull> {
    // Folders being listed now: a second reader of one waits for that
    // listing rather than listing (and stating) the folder again.
    std::mutex in_flight_lock;
    std::map<std::string, std::shared_future<std::optional<std::vector<DirEntry>>>, std::less<>> in_flight;
};

ListingMemo::ListingMemo() : m_listings(std::make_unique<Listings>()) {}

ListingMemo::~ListingMemo() = default;

// Lists a folder once even when several threads ask together: the first to enter it in in_flight
// does the work, and the others wait on its future.
std::optional<std::vector<DirEntry>> ListingMemo::stamped_entries(std::string const& folder)
{
    if (auto kept = m_listings->find(folder))
        return std::move(*kept);
    std::promise<std::optional<std::vector<DirEntry>>> listed;
    {
        std::unique_lock held(m_listings->in_flight_lock);
        // Asked again under the lock, because the listing may have been kept and its in_flight
        // entry erased since the first look.
        if (auto kept = m_listings->find(folder))
            return std::move(*kept);
        auto [at, fresh] = m_listings->in_flight.try_emplace(folder);
        if (!fresh) {
            // The future is copied before unlocking, since the map entry may be erased at once.
            // Waiting with the lock held would also block the lister, which needs it to erase the
            // entry.
            auto waiting = at->second;
            held.unlock();
            return waiting.get();
        }
        at->second = listed.get_future().share();
    }
    // The listing is kept before its in_flight entry goes, so a thread that arrives in between
    // finds one or the other and does not list the folder again.
    auto entries = m_listings->keep_first(folder, {}, list_dir_entries(folder, StampFiles::Yes));
    listed.set_value(entries);
    std::lock_guard held(m_listings->in_flight_lock);
    m_listings->in_flight.erase(folder);
    return entries;
}

// By path as stated, for the scan that made the memo.
struct StampMemo::Stamps : cache::Cache<std::string, std::optional<FileStamp>, cache::ForTheScan, cache::NeverFull> {};

StampMemo::StampMemo() : m_stamps(std::make_unique<Stamps>()) {}

StampMemo::~StampMemo() = default;

std::optional<FileStamp> StampMemo::stamp(std::string const& path)
{
    if (auto kept = m_stamps->find(path))
        return *kept;
    // Two readers stating the same file at once both state it; the first
    // stamp kept is the one both give from then on.
    return m_stamps->keep_first(path, {}, file_stamp(path));
}

std::optional<CappedListing> read_dir_capped(ListingMemo& memo, std::string const& folder, std::uint64_t cap)
{
    auto entries = memo.stamped_entries(folder);
    if (!entries)
        return std::nullopt;
    CappedListing result;
    // The smaller number is taken in 64 bits, so a huge cap is not cut by the cast. Of 10 entries,
    // a cap of 4 keeps 4 and sets more, while a cap of 10 keeps all and does not.
    auto const kept = static_cast<std::size_t>(std::min<std::uint64_t>(cap, entries->size()));
    result.entries.assign(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(kept));
    result.more = entries->size() > kept;
    return result;
}

// The budget is the caller's and runs on across calls. Each step costs one, the end and a failed
// step included; after a failed step the loop goes on and meets the end. None with budget left
// means the listing is over.
std::optional<DirEntry> capped_listing_next(DirListing& listing, std::uint64_t& budget)
{
    DirEntry entry;
    while (budget > 0) {
        --budget;
        auto step = listing.next(entry);
        if (step == DirListing::Step::Entry)
            return entry;
        if (step == DirListing::Step::End)
            return std::nullopt;
    }
    return std::nullopt;
}

// Reads no more than cap steps plus one, so a huge folder is not listed whole as it is with a
// memo. A failed step uses budget but adds no entry.
std::optional<CappedListing> read_dir_capped(std::string const& folder, std::uint64_t cap, StampFiles stamps)
{
    auto listing = DirListing::open(folder);
    if (!listing)
        return std::nullopt;
    CappedListing result;
    std::uint64_t budget = cap;
    bool ended = false;
    DirEntry entry;
    while (budget > 0) {
        --budget;
        auto step = listing->next(entry, stamps);
        if (step == DirListing::Step::End) {
            ended = true;
            break;
        }
        if (step == DirListing::Step::Entry)
            result.entries.push_back(entry);
    }
    // One step past the cap tells whether something follows; its entry is dropped.
    if (!ended)
        result.more = listing->next(entry) != DirListing::Step::End;
    return result;
}

namespace {

// An open listing, the folder's stamp when it was opened and the number of steps taken from it so
// far.
struct CachedListing {
    DirListing listing;
    FileStamp stamp;
    std::uint64_t position = 0;
};

// Each kept listing holds its folder open, so their number is bounded. Dropping them loses no
// answers, because a walk reopens its folder and skips forward to its offset.
constexpr std::size_t kMaxCachedListings = 15;

std::mutex g_listing_cache_lock;
std::map<std::string, CachedListing>& listing_cache()
{
    static std::map<std::string, CachedListing> cache;
    return cache;
}

} // namespace

// Gives the entry at offset, going on from the cached listing where it can. From position 5 to
// offset 8 with a budget of 2 it reaches 7 and reports BudgetUsedUp; the next call goes on from 7.
// The lock is held throughout, folder reads included.
CachedListingStep cached_dir_listing(std::string_view label, std::string const& folder, std::uint64_t offset,
    FileStamp const& stamp, std::uint64_t& budget, StampFiles stamps)
{
    using Kind = CachedListingStep::Kind;
    std::lock_guard lock(g_listing_cache_lock);
    auto& cache = listing_cache();
    std::string key;
    // A path cannot hold a zero byte, so it keeps label and folder apart: "a" with "bc" and "ab"
    // with "c" stay different keys.
    key.append(label).push_back('\0');
    key.append(folder);

    auto found = cache.find(key);
    // A listing only runs forward, so one already past the offset is opened anew, as is one whose
    // folder has a different stamp.
    if (found == cache.end() || found->second.stamp != stamp || found->second.position > offset) {
        if (cache.size() > kMaxCachedListings)
            cache.clear();
        auto listing = DirListing::open(folder);
        if (!listing)
            return {Kind::Failure, offset, {}};
        found = cache.insert_or_assign(key, CachedListing {std::move(*listing), stamp, 0}).first;
    }
    auto& cached = found->second;
    DirEntry entry;
    while (cached.position < offset && budget > 0) {
        --budget;
        if (cached.listing.next(entry) == DirListing::Step::End) {
            cache.erase(found);
            return {Kind::End, offset, {}};
        }
        ++cached.position;
    }
    // The skip may use the last of the budget just as it reaches the offset. The position is kept,
    // so the next call reads the entry straight away.
    if (cached.position < offset || budget == 0)
        return {Kind::BudgetUsedUp, offset, {}};
    --budget;
    auto step = cached.listing.next(entry, stamps);
    if (step == DirListing::Step::End) {
        cache.erase(found);
        return {Kind::End, offset, {}};
    }
    ++cached.position;
    // The offset moves past the failed step, so the caller does not ask for it again; if the
    // listing is still cached, the next call gets End.
    if (step == DirListing::Step::Failed)
        return {Kind::Unreadable, offset + 1, {}};
    return {Kind::Entry, offset + 1, std::move(entry)};
}

} // namespace vorna::scanner
