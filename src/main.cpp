// The program: the application on the real desktop.

#include "src/lib/start.h"
#include "src/platform/gtk/gtk_platform.h"

int main()
{
    return vorna::lib::run_app([]() -> vorna::Result<std::unique_ptr<vorna::platform::Platform>> {
        auto opened = vorna::platform::gtk::GtkPlatform::open();
        if (!opened)
            return std::unexpected(opened.error());
        return std::unique_ptr<vorna::platform::Platform>(std::move(*opened));
    });
}
