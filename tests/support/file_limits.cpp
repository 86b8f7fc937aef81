/*
 * Lowers RLIMIT_FSIZE for a scope or in a forked child; the handling of SIGXFSZ decides whether a
 * write past it fails or kills.
 */
#include "tests/support/file_limits.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Just the soft limit drops: without privilege, a lowered hard limit could not be raised again
    // by the destructor.
    rlimit small {bytes, m_old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_old_handler);
}

int run_cut_short(std::function<void()> const& work, rlim_t bytes)
{
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        rlimit small {bytes, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // A fork inherits ignored signals, so the default is restored.
        std::signal(SIGXFSZ, SIG_DFL);
        work();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return status;
}

} // namespace vorna::testing
