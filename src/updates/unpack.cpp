/*
 * Unpacks a gzipped tar into a folder, entry by entry, from memory or from an open file. Both
 * entries to the code set up a reader and share one loop, which counts entries and hands each to
 * unpack_entry. There the name is split and checked, its parent folder is opened step by step from
 * the root descriptor, and the folder, link or file is made relative to that parent. One byte
 * budget runs through all files. The first refusal stops the work, and what was already written
 * stays in the folder.
 */
#include "src/updates/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorna::updates {

namespace {

// The archive is read from its file in blocks of this size.
constexpr std::size_t kReadBlock = std::size_t {64} << 10;

// Owns one descriptor and closes it on destruction; -1 means none. It can be moved but not copied,
// so two owners never close the same number.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        // The swap hands the old descriptor to other, whose destructor closes it.
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::string system_error(std::string_view what, std::string_view name)
{
    return std::string(what) + " " + std::string(name) + ": " + std::strerror(errno);
}

// libarchive's reason for its last failure. It gives none for some (a gzip
// trailer cut short is one), and a missing reason must not end the program.
std::string reader_error(archive* reader)
{
    auto const* text = archive_error_string(reader);
    return text && *text ? std::string(text) : std::string("no reason given");
}

// The entry's path as components; "./" and empty components dropped.
Result<std::vector<std::string>> components_of(std::string_view path)
{
    if (path.starts_with('/'))
        return fail("the archive names an absolute path: " + std::string(path));
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "./a//b/" gives a and b. The loop also runs at start equal to the size, where the last part
    // is empty and is dropped.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto const part = path.substr(start, end - start);
        if (part == "..")
            return fail("the archive climbs out of its folder: " + std::string(path));
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// A link stays below its own folder when its target is relative and never
// goes up: then no chain of such links can leave the folder either.
bool link_stays_inside(std::string_view target)
{
    if (target.empty() || target.starts_with('/'))
        return false;
    // Stricter than resolving the path: "a/../b" is refused for its "..", and "." because it
    // leaves no component.
    auto parts = components_of(target);
    return parts && !parts->empty();
}

// Opens (making it when missing) the folder that holds the entry's last
// component, never through a link.
Result<Fd> open_parent(int root, std::vector<std::string> const& parts, std::string_view path)
{
    // A duplicate, so that closing it leaves the caller's root open. A name of one component gets
    // this duplicate back.
    Fd current(::dup(root));
    // Stops before the last component: for "a/b/c" it opens a, then b inside a.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return fail(system_error("cannot make the folder of", path));
        // O_NOFOLLOW guards only the last component of a path, which is why each folder is opened
        // on its own from its parent. An existing file or link that mkdirat passed over as EEXIST
        // fails here.
        Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return fail("the archive writes through a link or a file: " + std::string(path));
        current = std::move(next);
    }
    return current;
}

Result<void> make_folder(int parent, std::string const& name, std::string_view path)
{
    if (::mkdirat(parent, name.c_str(), 0755) == 0)
        return {};
    // A folder may be named twice or already made for an earlier file. AT_SYMLINK_NOFOLLOW keeps a
    // link to a folder from passing as one.
    struct stat seen {};
    if (errno == EEXIST && ::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(seen.st_mode))
        return {};
    return fail(system_error("cannot make the folder", path));
}

// The bytes that may still be unpacked, shared by all entries and not renewed for each file.
struct Budget {
    std::uint64_t left = 0;
};

// Copies the current entry's data into a new file. The mode is narrowed first: 0777 becomes 0755,
// 0444 becomes 0644, and a setuid bit is dropped.
Result<void> write_file(archive* reader, int parent, std::string const& name, std::string_view path, mode_t mode,
    UnpackOptions const& options, Budget& budget)
{
    // Only the owner may change the program's files, and nothing runs as another user.
    mode_t const kept = (mode & 0755) | 0600;
    // O_EXCL refuses a name that exists already, a link included, so no earlier entry is
    // overwritten.
    Fd file(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kept));
    if (!file.valid())
        return fail(errno == EEXIST ? "the archive names " + std::string(path) + " twice"
                                    : system_error("cannot create", path));
    void const* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written_to = 0;
    while (true) {
        auto const status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        // A warning counts as damage here, though the header loop accepts one.
        if (status != ARCHIVE_OK)
            return fail("the archive is damaged at " + std::string(path) + ": " + reader_error(reader));
        // Sparse files skip ranges; the seek leaves a hole where the archive has no data.
        if (offset != written_to && ::lseek(file.get(), offset, SEEK_SET) < 0)
            return fail(system_error("cannot write", path));
        // Compared before subtracting, because left is unsigned and would wrap.
        if (size > budget.left)
            return fail("the archive unpacks to more than its limit");
        budget.left -= size;
        auto const* bytes = static_cast<char const*>(block);
        std::size_t done = 0;
        // A write may take fewer bytes than asked, so the rest is offered again.
        while (done < size) {
            auto const put = options.write ? options.write(file.get(), bytes + done, size - done)
                                           : ::write(file.get(), bytes + done, size - done);
            if (put < 0 && errno == EINTR)
                continue;
            // Zero is a failure too; otherwise the loop could spin without progress.
            if (put <= 0)
                return fail(system_error("cannot write", path));
            done += static_cast<std::size_t>(put);
        }
        written_to = offset + static_cast<la_int64_t>(size);
    }
    // A seek alone does not lengthen a file, so an empty last block after a gap gets its length
    // here. The fchmod is needed because the umask may have taken bits from the mode given to
    // openat.
    if (::ftruncate(file.get(), written_to) != 0 || ::fchmod(file.get(), kept) != 0)
        return fail(system_error("cannot write", path));
    // Closed by hand because close can report a late write error, which the destructor would drop.
    // The release comes first so it is not closed twice.
    if (::close(file.release()) != 0)
        return fail(system_error("cannot write", path));
    return {};
}

Result<void> unpack_entry(archive* reader, archive_entry* entry, int root, UnpackOptions const& options,
    Budget& budget)
{
    auto const* raw = archive_entry_pathname(entry);
    if (!raw)
        return fail("the archive holds an entry without a name");
    std::string_view const path = raw;
    auto const parts = VORNA_TRY(components_of(path));
    if (archive_entry_hardlink(entry))
        return fail("the archive holds a hard link: " + std::string(path));
    auto const type = archive_entry_filetype(entry);
    // Names such as "./" stand for the target folder itself, which exists already, so there is
    // nothing to make.
    if (parts.empty())
        return type == AE_IFDIR ? Result<void> {} : fail("the archive names its own folder as a file");
    if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
        return fail("the archive holds a device, FIFO or socket: " + std::string(path));
    auto parent = VORNA_TRY(open_parent(root, parts, path));
    auto const& name = parts.back();
    if (type == AE_IFDIR)
        return make_folder(parent.get(), name, path);
    if (type == AE_IFLNK) {
        auto const* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(target))
            return fail("the archive holds a link that leaves its folder: " + std::string(path));
        // Fails when the name is taken, so a link cannot replace an earlier entry.
        if (::symlinkat(target, parent.get(), name.c_str()) != 0)
            return fail(system_error("cannot make the link", path));
        return {};
    }
    return write_file(reader, parent.get(), name, path, archive_entry_perm(entry), options, budget);
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Only gzip and tar are enabled, and this must happen before the archive is opened. The pointer
// frees the reader on every way out.
Result<Reader> new_reader()
{
    Reader reader(archive_read_new(), archive_read_free);
    if (!reader)
        return fail("the archive reader could not start");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    return reader;
}

Result<void> unpack_entries(archive* reader, std::string const& folder, UnpackOptions const& options)
{
    Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return fail(system_error("cannot open", folder));
    Budget budget {options.max_total_bytes};
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    while (true) {
        auto const status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // After a warning the header can still be used, so the entry goes through the usual
        // checks.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return fail("the archive is damaged: " + reader_error(reader));
        // With a limit of 100000 the entry numbered 100001 is refused, before anything of it is
        // written.
        if (++entries > options.max_entries)
            return fail("the archive holds too many entries");
        VORNA_TRY(unpack_entry(reader, entry, root.get(), options, budget));
    }
    return {};
}

} // namespace

// The reader works on the caller's bytes without a copy, so they must stay valid until this
// returns.
Result<void> unpack_archive(std::string_view archive_bytes, std::string const& folder, UnpackOptions const& options)
{
    auto reader = VORNA_TRY(new_reader());
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return fail("the archive cannot be read: " + reader_error(reader.get()));
    return unpack_entries(reader.get(), folder, options);
}

Result<void> unpack_archive_file(int fd, std::string const& folder, UnpackOptions const& options)
{
    // An earlier read may have left the offset elsewhere. The descriptor must be seekable, and it
    // stays open for the caller, since freeing the reader does not close it.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return fail(system_error("cannot read", "the archive"));
    auto reader = VORNA_TRY(new_reader());
    if (archive_read_open_fd(reader.get(), fd, kReadBlock) != ARCHIVE_OK)
        return fail("the archive cannot be read: " + reader_error(reader.get()));
    return unpack_entries(reader.get(), folder, options);
}

} // namespace vorna::updates
