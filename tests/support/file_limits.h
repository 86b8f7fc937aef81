#pragma once

// Running out of room on purpose: writes past a few bytes of any file fail
// as on a full disk, or end the writer as a kill in the middle of its write
// would. Both work for root too.

#include <functional>
#include <sys/resource.h>

namespace vorna::testing {

// While it lives, writes past bytes of any file fail with EFBIG.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(ScopedFileSizeLimit const&) = delete;
    ScopedFileSizeLimit& operator=(ScopedFileSizeLimit const&) = delete;

private:
    rlimit m_old {};
    void (*m_old_handler)(int) = nullptr;
};

// Runs work in a child process whose first write past bytes of any file ends
// it by SIGXFSZ (with no core file); gives the child's wait status.
int run_cut_short(std::function<void()> const& work, rlim_t bytes);

} // namespace vorna::testing
