/*
 * Trades the installed folder for the fresh one, first by a single kernel exchange and, only where
 * that is unsupported, by two renames. The answer is the path where the old program now lies,
 * which differs between the two ways.
 */
#include "src/updates/swap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vorna::updates {

namespace {

int kernel_exchange(char const* a, char const* b)
{
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

std::string error_text(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Where the old program waits while the new one moves in.
std::string aside_name(std::string const& fresh)
{
    return fresh + ".old";
}

} // namespace

Result<std::string> swap_in_folder(std::string const& installed, std::string const& fresh,
    ExchangeCall const& exchange)
{
    auto const& call = exchange ? exchange : ExchangeCall(kernel_exchange);
    // After an exchange the old program lies under the fresh name.
    if (call(installed.c_str(), fresh.c_str()) == 0)
        return fresh;
    // Filesystems without the exchange answer EINVAL (or ENOTSUP).
    if (errno != EINVAL && errno != ENOTSUP)
        return fail(error_text("cannot put the update in place of " + installed));
    // Derived from the fresh name, so "x/new" gives "x/new.old".
    auto const aside = aside_name(fresh);
    if (std::rename(installed.c_str(), aside.c_str()) != 0)
        return fail(error_text("cannot move " + installed + " aside"));
    if (std::rename(fresh.c_str(), installed.c_str()) != 0) {
        // The text is made before the rename back, which could overwrite errno.
        auto const failure = error_text("cannot put the update in place of " + installed);
        (void)std::rename(aside.c_str(), installed.c_str());
        return fail(failure);
    }
    return aside;
}

} // namespace vorna::updates
