// The program: the application on the real desktop.

#include "src/app/start.h"
#include "src/platform/gtk/gtk_platform.h"
#include "src/updates/restart.h"

#include <malloc.h>

int main(int, char** argv)
{
    vorna::platform::gtk::GtkPlatform::tune_web_processes();
    // The scan's worker threads would each keep an allocator arena of their
    // own for the whole run. A few are enough for a program that mostly
    // idles; fewer than eight make the pool's threads queue for them in the
    // launch scan.
    ::mallopt(M_ARENA_MAX, 8);
    // After each scan the program gives back what its allocator holds
    // freed, but that leaves alone the free space at the top of a worker's
    // arena, which goes back only once it passes the trim threshold; by
    // default the threshold follows the largest block freed (up to 64 MiB),
    // so each arena kept megabytes through the idle time. Fixed, it lets an
    // arena give back its top as the pass's buffers go, and the threshold
    // for mapping a block on its own stays at 128 KiB, so a large buffer
    // is mapped and unmapped by itself instead of growing an arena.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    int const status = vorna::lib::run_app([]() -> vorna::Result<std::unique_ptr<vorna::platform::Platform>> {
        auto opened = vorna::platform::gtk::GtkPlatform::open();
        if (!opened)
            return std::unexpected(opened.error());
        return std::unique_ptr<vorna::platform::Platform>(std::move(*opened));
    });
    // "Restart to update": once the run has ended as at any quit, the
    // installed program, now the new one, takes this process's place.
    vorna::updates::restart_if_asked(argv);
    return status;
}
