#pragma once

// One running program per data folder: an exclusive flock on a lock file in
// the data folder, held for as long as the lock lives (a run's whole life).
// It keeps a second program off the same folders where the session bus
// cannot tell them apart: no bus, or two sessions over one home. The kernel
// drops the lock with the process, a crash included, so a stale file never
// keeps a later start out.

#include "engine/foundations/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorna::lib {

inline constexpr std::string_view kInstanceLockName = "instance.lock";

class InstanceLock {
public:
    // Who holds the folder when it is not ours to take.
    struct Holder {
        std::optional<int> pid; // as the holder wrote it; none when unreadable
    };

    // Makes the folder when missing and takes its lock. A Holder when
    // another open lock has it; a failure when the lock file cannot be made.
    [[nodiscard]] static Result<std::variant<InstanceLock, Holder>> take(std::string const& data_folder);

    InstanceLock() = default;
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;
    ~InstanceLock();

    bool held() const { return m_fd >= 0; }

private:
    explicit InstanceLock(int fd)
        : m_fd(fd)
    {
    }
    void release();

    int m_fd = -1;
};

// "agent-vorna: not started. Dador Vorna already runs on the data folder
// <folder> (pid <n>)."; the pid only when known.
std::string another_instance_line(std::string const& data_folder, InstanceLock::Holder const& holder);

} // namespace vorna::lib
