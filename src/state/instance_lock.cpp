/*
 * Takes an exclusive flock on a file in the data folder, so that a second start learns who already
 * runs there. A start that gets the lock writes its pid into the file and receives an InstanceLock
 * owning the descriptor; one that finds it taken reads that pid back and receives a Holder. The
 * descriptor is the whole state of the lock: moving hands it on, and destruction closes it.
 */
#include "src/state/instance_lock.h"

#include "engine/foundations/paths.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace vorna::lib {

namespace {

std::string os_message(std::string_view what, std::string const& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The pid the holder wrote, read through our own descriptor of the file.
std::optional<int> written_pid(int fd)
{
    char text[32] {};
    // Reads from offset 0 whatever the descriptor's position. "4711\n" gives 4711, since parsing
    // stops at the line end; an empty file gives none.
    auto const length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return std::nullopt;
    int pid = 0;
    auto [end, error] = std::from_chars(text, text + length, pid);
    if (error != std::errc() || pid <= 0)
        return std::nullopt;
    return pid;
}

void write_own_pid(int fd)
{
    auto const text = std::to_string(::getpid()) + "\n";
    // Emptied first, so no tail of a longer earlier entry stays behind. A failed write is ignored
    // because the lock rests on the flock, not on this text.
    if (::ftruncate(fd, 0) == 0)
        [[maybe_unused]] auto written = ::pwrite(fd, text.data(), text.size(), 0);
}

} // namespace

Result<std::variant<InstanceLock, InstanceLock::Holder>> InstanceLock::take(std::string const& data_folder)
{
    std::error_code ignored;
    // An error here is dropped: if the folder is still missing, the open below fails and reports
    // it.
    std::filesystem::create_directories(data_folder, ignored);
    auto const path = scanner::join_path(data_folder, std::string(kInstanceLockName));
    // Close-on-exec: a terminal or helper started by the run must not keep
    // the lock after the run ends.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(os_message("cannot open the instance lock", path));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            // Built before the close, which may overwrite errno.
            auto message = os_message("cannot lock", path);
            ::close(fd);
            return fail(message);
        }
        Holder holder {written_pid(fd)};
        ::close(fd);
        return holder;
    }
    write_own_pid(fd);
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        // Our own descriptor goes first; overwriting it would leave its file open and locked.
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor drops the flock
    m_fd = -1;
}

std::string another_instance_line(std::string const& data_folder, InstanceLock::Holder const& holder)
{
    auto line = "agent-vorna: not started. Dador Vorna already runs on the data folder " + data_folder;
    if (holder.pid)
        line += " (pid " + std::to_string(*holder.pid) + ")";
    return line + ".";
}

} // namespace vorna::lib
