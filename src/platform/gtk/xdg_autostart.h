#pragma once

// Starting at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<id>.desktop (XDG_CONFIG_HOME defaults to
// ~/.config), whose Exec line runs the program at its path. Off removes it.

#include "src/config/run_flags.h"
#include "src/platform/desktop.h"

#include <memory>
#include <optional>
#include <string>

namespace vorna::platform::gtk {

// The entry's path; none without a config home or a home.
std::optional<std::string> autostart_entry_path(config::EnvironmentLookup const& environment, std::string const& id);

// The entry for the program at its path, with the path quoted and escaped
// for an Exec line.
std::string autostart_entry_text(std::string const& program);


std::unique_ptr<Autostart> make_xdg_autostart(config::EnvironmentLookup environment, std::string id,
    std::string program);

} // namespace vorna::platform::gtk
