#include "engine/foundations/store.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <optional>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::store {

using scanner::UniqueFd;

std::string os_error_text(int error_number)
{
    char buffer[256];
    // The GNU strerror_r gives a pointer to the text, not always into buffer.
    char const* text = ::strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

namespace {

// --- system errors, said once ---

std::unexpected<std::string> os_error(int error_number)
{
    return fail(os_error_text(error_number));
}

std::unexpected<std::string> last_os_error()
{
    return os_error(errno);
}

// --- path texts, by their components: repeated and trailing slashes do not count ---

struct SplitPath {
    std::optional<std::string> parent; // none for "" and "/"; "" for a bare name
    std::string name;
};

SplitPath split_path(std::string_view path)
{
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    auto trimmed = path.substr(0, end + 1);
    auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(trimmed)};
    auto name = std::string(trimmed.substr(slash + 1));
    auto parent_end = trimmed.find_last_not_of('/', slash);
    if (parent_end == std::string_view::npos)
        return {std::string("/"), std::move(name)};
    return {std::string(trimmed.substr(0, parent_end + 1)), std::move(name)};
}

std::string join(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    if (folder.ends_with('/'))
        return fmt::format("{}{}", folder, name);
    return fmt::format("{}/{}", folder, name);
}

// Two texts name the same path when their components agree.
bool same_path(std::string_view a, std::string_view b)
{
    auto components = [](std::string_view text) {
        std::vector<std::string_view> parts;
        bool leading = true; // only a leading "." counts
        while (!text.empty()) {
            auto slash = text.find('/');
            auto part = text.substr(0, slash);
            if (!part.empty() && (part != "." || leading))
                parts.push_back(part);
            leading = false;
            text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
        }
        return parts;
    };
    return a.starts_with('/') == b.starts_with('/') && components(a) == components(b);
}

// The name up to its last dot; ".hidden" and ".." count whole.
std::string_view file_stem(std::string_view name)
{
    if (name == "..")
        return name;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

// --- raw calls, wrapped once ---

// open(2) with EINTR retried: a descriptor, or -1 with errno set.
int open_raw(std::string const& path, int flags, mode_t mode)
{
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

constexpr int kExclusiveCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

[[nodiscard]] Result<UniqueFd> open_file(std::string const& path, int flags, mode_t mode = 0)
{
    int fd = open_raw(path, flags, mode);
    if (fd < 0)
        return last_os_error();
    return UniqueFd(fd);
}

// Creates a fresh file for writing; fails when the name exists, links included.
[[nodiscard]] Result<UniqueFd> create_exclusive(std::string const& path, mode_t mode)
{
    return open_file(path, kExclusiveCreate, mode);
}

// Flushes a file's data and metadata to stable storage.
[[nodiscard]] Result<void> flush(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return last_os_error();
    }
    return {};
}

[[nodiscard]] Result<void> rename_over(std::string const& from, std::string const& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_os_error();
    return {};
}

void remove_quietly(std::string const& path)
{
    ::unlink(path.c_str());
}

bool exists_following_links(std::string const& path)
{
    return scanner::stat_path(path).has_value();
}

bool is_folder(std::string const& path)
{
    auto facts = scanner::stat_path(path);
    return facts && S_ISDIR(facts->st_mode);
}

// Makes the folder and its missing ancestors, mode 0777 before the process's
// file-creation mask. An existing folder, or a link to one, is fine.
[[nodiscard]] Result<void> make_folders(std::string const& folder)
{
    if (folder.empty())
        return {};
    if (::mkdir(folder.c_str(), 0777) == 0)
        return {};
    if (errno == ENOENT) {
        if (auto parent = split_path(folder).parent) {
            auto made = make_folders(*parent);
            if (!made)
                return made;
        }
        if (::mkdir(folder.c_str(), 0777) == 0)
            return {};
    }
    int error_number = errno;
    if (is_folder(folder))
        return {};
    return os_error(error_number);
}

// Copies the whole content of one open file into another, empty one: a clone
// that shares the blocks where the file system can, else copy_file_range,
// else plain reads and writes.
[[nodiscard]] Result<void> copy_contents(int from, int to)
{
    if (::ioctl(to, FICLONE, from) == 0)
        return {};
    std::uint64_t copied = 0;
    for (;;) {
        auto n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t(1) << 30, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0 && copied > 0)
            return {};
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && copied > 0)
            return last_os_error();
        break; // not supported here, or a file that gives its bytes only to read(2)
    }
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        auto n = scanner::read_some(from, buffer);
        if (!n)
            return last_os_error();
        if (*n == 0)
            return {};
        auto written = write_all(to, std::string_view(buffer.data(), *n));
        if (!written)
            return written;
    }
}

enum class Flush : bool { No, Yes };

// Copies the file at source into a new file at copy, with the source's
// permission bits; never overwrites. A partial copy is removed.
[[nodiscard]] Result<void> copy_to_new_file(std::string const& source, std::string const& copy, Flush flush_copy)
{
    auto from = VORNA_TRY(scanner::open_for_reading(source));
    auto facts = scanner::stat_open(from.get());
    if (!facts)
        return last_os_error();
    auto to = VORNA_TRY(create_exclusive(copy, 0600));
    auto result = copy_contents(from.get(), to.get());
    if (result && ::fchmod(to.get(), facts->st_mode & 07777) != 0)
        result = last_os_error();
    if (result && flush_copy == Flush::Yes)
        result = flush(to.get());
    if (!result)
        remove_quietly(copy);
    return result;
}

// --- the random part of temporary names ---

std::uint64_t random_key()
{
    try {
        std::random_device device;
        return (std::uint64_t(device()) << 32) ^ device();
    } catch (...) {
        // No entropy source: the process id in the name still keeps processes apart.
        return std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ULL;
    }
}

// A fresh 64-bit number per call: a process-wide counter under a random key,
// mixed by a bijection, so no two calls of one process ever draw the same one.
std::uint64_t fresh_random()
{
    static std::uint64_t const key = random_key();
    static std::atomic<std::uint64_t> counter {0};
    std::uint64_t x = key + counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// --- set-aside stamps ---

// floor(now) as whole seconds; NaN counts as 0 and the ends of the range saturate.
std::int64_t whole_seconds(double now)
{
    if (std::isnan(now))
        return 0;
    double floored = std::floor(now);
    if (floored >= 9.2233720368547758e18)
        return INT64_MAX;
    if (floored <= -9.2233720368547758e18)
        return INT64_MIN;
    return static_cast<std::int64_t>(floored);
}

// YYYYMMDDTHHMMSSZ in UTC; the year has at least four digits and no sign.
std::string utc_stamp(double now)
{
    auto seconds = whole_seconds(now);
    auto days = seconds / 86400;
    auto in_day = seconds % 86400;
    if (in_day < 0) {
        in_day += 86400;
        days -= 1;
    }
    // Civil date from a day count (Howard Hinnant's days_from_civil, inverted).
    auto z = days + 719468;
    auto era = (z >= 0 ? z : z - 146096) / 146097;
    auto day_of_era = z - era * 146097;
    auto year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    auto day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    auto shifted_month = (5 * day_of_year + 2) / 153;
    auto day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    auto month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    auto year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    auto magnitude = year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", magnitude, month, day, in_day / 3600, in_day / 60 % 60,
        in_day % 60);
}

bool hard_links_refused(int error_number)
{
    return error_number == EPERM || error_number == EXDEV || error_number == EMLINK || error_number == ENOTSUP
        || error_number == EOPNOTSUPP;
}

// Folder texts that pass the symlinked-folder test of derived state although
// they may be links: /tmp and /var are the system's, which may lay either out
// as a link to another place. A linked home or ~/.config of the user's own
// passes too.
constexpr std::string_view kSystemLinkedFolders[] = {"/tmp", "/var"};

[[nodiscard]] Result<void> refuse_symlinked_folders(std::string const& folder)
{
    for (std::optional<std::string> at = folder; at; at = split_path(*at).parent) {
        if (std::ranges::find(kSystemLinkedFolders, *at) != std::end(kSystemLinkedFolders))
            continue;
        if (scanner::path_kind_nofollow(*at) == scanner::PathKind::Symlink && !scanner::is_trusted_folder_link(*at))
            return fail(std::string(kDerivedStateSymlinkRejected));
    }
    return {};
}

// Writes the bytes into a file just made at the temporary name, flushes it to
// the disk and renames it over the target.
[[nodiscard]] Result<void> fill_and_rename(UniqueFd file, std::string_view bytes, std::string const& temporary,
    std::string const& target)
{
    VORNA_TRY(write_all(file.get(), bytes));
    VORNA_TRY(flush(file.get()));
    file = UniqueFd();
    return rename_over(temporary, target);
}

// Makes a rename in the folder last through a crash.
[[nodiscard]] Result<void> flush_folder(std::string const& folder)
{
    auto directory = VORNA_TRY(open_file(folder, O_RDONLY | O_DIRECTORY));
    return flush(directory.get());
}

} // namespace

Result<void> write_file_atomic(std::string const& target, std::string_view bytes, unsigned mode)
{
    auto [parent, name] = split_path(target);
    std::string folder = parent && !parent->empty() ? *parent : std::string(".");
    VORNA_TRY(make_folders(folder));

    auto temporary = join(folder, fmt::format(".{}.{}.{}.tmp", name, ::getpid(), fresh_random()));
    auto file = VORNA_TRY(create_exclusive(temporary, mode));
    if (auto moved = fill_and_rename(std::move(file), bytes, temporary, target); !moved) {
        remove_quietly(temporary);
        return moved;
    }
    return flush_folder(folder);
}

bool is_atomic_temporary_name(std::string_view name, std::string_view target_name)
{
    constexpr std::string_view kEnd = ".tmp";
    if (name.size() <= 1 + kEnd.size() || !name.starts_with('.') || !name.ends_with(kEnd))
        return false;
    name = name.substr(1, name.size() - 1 - kEnd.size());
    if (!name.starts_with(target_name) || name.size() == target_name.size() || name[target_name.size()] != '.')
        return false;
    name.remove_prefix(target_name.size() + 1);
    auto const dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    auto const all_digits = [](std::string_view part) {
        return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
    };
    return all_digits(name.substr(0, dot)) && all_digits(name.substr(dot + 1));
}

std::size_t sweep_atomic_temporaries(std::string const& folder, std::span<std::string_view const> target_names)
{
    auto directory = open_file(folder, O_RDONLY | O_DIRECTORY);
    if (!directory)
        return 0;
    DIR* listing = ::fdopendir(::dup(directory->get()));
    if (!listing)
        return 0;
    std::vector<std::string> stale;
    while (auto const* entry = ::readdir(listing)) {
        std::string_view const name = entry->d_name;
        // This process's own are in the middle of a write.
        bool const left_over = std::ranges::any_of(target_names, [&](std::string_view target) {
            return is_atomic_temporary_name(name, target) && !name.starts_with(fmt::format(".{}.{}.", target, ::getpid()));
        });
        if (left_over)
            stale.emplace_back(name);
    }
    ::closedir(listing);
    std::size_t removed = 0;
    for (auto const& name : stale) {
        struct stat facts {};
        if (::fstatat(directory->get(), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode))
            continue;
        if (::unlinkat(directory->get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

Result<std::string> set_aside_copy(std::string const& damaged, double now)
{
    return set_aside_copy(damaged, now, ::link);
}

Result<std::string> set_aside_copy(std::string const& damaged, double now, LinkCall link_call,
    std::string_view extension)
{
    auto [parent, name] = split_path(damaged);
    auto folder = parent.value_or(std::string());
    for (unsigned number = 0; number < kSetAsideNumbers; ++number) {
        auto candidate = join(folder, set_aside_name(name, now, number, extension));
        if (exists_following_links(candidate))
            continue;
        if (link_call(damaged.c_str(), candidate.c_str()) == 0)
            return candidate;
        int error_number = errno;
        if (!hard_links_refused(error_number))
            return os_error(error_number);
        // The file system has no hard links for this file: copy the bytes
        // instead, flushed, so the copy outlives the save that follows.
        VORNA_TRY(copy_to_new_file(damaged, candidate, Flush::Yes));
        return candidate;
    }
    return fail(std::string(kTooManySetAsideCopies));
}

std::string set_aside_name(std::string_view file_name, double now, unsigned number, std::string_view extension)
{
    auto stem = scanner::text::lossy_utf8(file_stem(file_name));
    return fmt::format("{}.unreadable-{}-{}.{}", stem, utc_stamp(now), number, extension);
}

Result<void> write_json_file(std::string const& target, nlohmann::json const& value)
{
    auto [parent, name] = split_path(target);
    if (parent && !parent->empty()) {
        auto made = make_folders(*parent);
        if (!made)
            return fail(fmt::format("{}: {}", *parent, made.error()));
    }
    auto temporary = name.empty() ? target : join(parent.value_or(""), fmt::format("{}.json.tmp", file_stem(name)));

    std::string text;
    try {
        text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (nlohmann::json::exception const& error) {
        return fail(error.what());
    }

    // The name is fixed and each target has one writer, so whatever stands
    // there is left over or planted: unlink removes a link itself, never its
    // target, and the exclusive create refuses anything put back meanwhile.
    if (temporary != target)
        remove_quietly(temporary);
    auto file = VORNA_TRY(create_exclusive(temporary, 0666));
    VORNA_TRY(fill_and_rename(std::move(file), text, temporary, target));
    return flush_folder(parent && !parent->empty() ? *parent : std::string("."));
}

Result<void> write_derived_state(std::string const& target, std::string_view bytes)
{
    if (auto parent = split_path(target).parent) {
        VORNA_TRY(refuse_symlinked_folders(*parent));
        VORNA_TRY(make_folders(*parent));
    }

    auto temporary = target + ".tmp";
    int fd = open_raw(temporary, kExclusiveCreate, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by an interrupted write: this target has one writer, so
        // the name is stale. unlink removes a link itself, never its target.
        remove_quietly(temporary);
        fd = open_raw(temporary, kExclusiveCreate, 0600);
    }
    if (fd < 0)
        return last_os_error();

    UniqueFd file(fd);
    auto written = write_all(file.get(), bytes);
    if (!written) {
        remove_quietly(temporary);
        return written;
    }
    file = UniqueFd();
    auto renamed = rename_over(temporary, target);
    remove_quietly(temporary);
    return renamed;
}

std::vector<std::string> carry_over_state(std::string const& destination, std::string_view identifier)
{
    auto parent = split_path(destination).parent;
    if (!parent)
        return {};
    auto source = join(*parent, identifier);
    if (same_path(source, destination) || !is_folder(source))
        return {};

    std::vector<std::string> copied;
    for (auto name : kCarriedOverFiles) {
        auto to = join(destination, name);
        auto from = join(source, name);
        if (exists_following_links(to))
            continue;
        if (auto facts = scanner::stat_path(from); !facts || !S_ISREG(facts->st_mode))
            continue;
        if (make_folders(destination) && copy_to_new_file(from, to, Flush::No))
            copied.emplace_back(name);
    }
    return copied;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_os_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace vorna::store
