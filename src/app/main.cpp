// The program: the application on the real desktop.

#include "src/app/start.h"
#include "src/platform/gtk/gtk_platform.h"
#include "src/updates/restart.h"

#include <malloc.h>

int main(int, char** argv)
{
    // The scan's worker threads would each keep an allocator arena of their
    // own for the whole run. A few are enough for a program that mostly
    // idles; fewer than eight make the pool's threads queue for them in the
    // launch scan.
    ::mallopt(M_ARENA_MAX, 8);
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
