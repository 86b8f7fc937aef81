// The program: the application on the real desktop.

#include "src/app/allocator.h"
#include "src/app/start.h"
#include "src/platform/gtk/gtk_platform.h"
#include "src/updates/restart.h"

int main(int, char** argv)
{
    vorna::platform::gtk::GtkPlatform::tune_web_processes();
    vorna::lib::tune_allocator();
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
