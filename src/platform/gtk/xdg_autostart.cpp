/*
 * Turns starting at login on or off by writing or deleting one small desktop entry. The file
 * itself is the only state: XdgAutostart works out its path on each call and remembers no on or
 * off. Switching on writes the text that autostart_entry_text builds, and failures come back as
 * text in the Result.
 */
#include "src/platform/gtk/xdg_autostart.h"

#include "engine/foundations/store.h"
#include "src/config/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vorna::platform::gtk {

namespace {

// Within double quotes an Exec argument escapes ", `, $ and \ with a
// backslash; a literal % is written %%.
std::string quoted_exec_argument(std::string const& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // Doubled because a single % starts a field code in an Exec line: /opt/50% off/run becomes
        // "/opt/50%% off/run". The space needs no escape inside the quotes.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

class XdgAutostart final : public Autostart {
public:
    XdgAutostart(config::EnvironmentLookup environment, std::string id, std::string program)
        : m_environment(std::move(environment))
        , m_id(std::move(id))
        , m_program(std::move(program))
    {
    }

    [[nodiscard]] Result<void> set_enabled(bool on) override
    {
        auto path = autostart_entry_path(m_environment, m_id);
        if (!path)
            return std::unexpected(std::string("no home folder for the autostart entry"));
        if (on) {
            // An entry already there is replaced whole, so switching on again also updates the
            // program path.
            auto written = store::write_file_atomic(*path, autostart_entry_text(m_program));
            if (!written)
                return std::unexpected("cannot write " + *path + ": " + written.error());
            return {};
        }
        // ENOENT counts as success: switching off what is already off is no error.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT)
            return std::unexpected("cannot remove " + *path + ": " + std::strerror(errno));
        return {};
    }

    bool enabled() const override
    {
        auto path = autostart_entry_path(m_environment, m_id);
        struct stat facts {};
        // stat follows symbolic links, so a link to a regular file counts as enabled, while a
        // folder or a dangling link does not. The entry's content is not read.
        return path && ::stat(path->c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
    }

private:
    config::EnvironmentLookup m_environment;
    std::string m_id;
    std::string m_program;
};

} // namespace

std::optional<std::string> autostart_entry_path(config::EnvironmentLookup const& environment, std::string const& id)
{
    auto config_home = config::xdg_config_home(environment);
    if (!config_home)
        return std::nullopt;
    return *config_home + "/autostart/" + id + ".desktop";
}

std::string autostart_entry_text(std::string const& program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Dador Vorna\n"
           "Exec="
        + quoted_exec_argument(program)
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

std::unique_ptr<Autostart> make_xdg_autostart(config::EnvironmentLookup environment, std::string id,
    std::string program)
{
    return std::make_unique<XdgAutostart>(std::move(environment), std::move(id), std::move(program));
}

} // namespace vorna::platform::gtk
