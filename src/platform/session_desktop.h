#pragma once

// What the session actions ask of the desktop: the handler of a link, the
// app of a URL scheme, an app opened and brought forward, a script run in a
// terminal, the installed apps and their icons, a folder revealed or opened
// in an app. Apps are named the way the session plans name
// them (a bundle identifier, an app path); each desktop maps that to its own
// applications. Plain C++: the real desktop implements it in gtk/.

#include "engine/foundations/result.h"

#include <optional>
#include <string>

namespace vorna::platform {

struct SchemeApp {
    std::string path;                     // where the app lives
    std::optional<std::string> bundle_id; // its own identifier, when it has one
    bool operator==(SchemeApp const&) const = default;
};

class SessionDesktop {
public:
    virtual ~SessionDesktop() = default;

    // Hands the link to its handler. An error when that could not be
    // started; false when the handler did not take the link.
    virtual Result<bool> open_link(std::string const& url) = 0;

    // The app that opens "<scheme>://"; none when no app is registered.
    virtual std::optional<SchemeApp> app_for_url_scheme(std::string const& scheme) = 0;

    // Opens the app at path, or the app of the bundle identifier without
    // one. An error when nothing could be started; false when it failed.
    virtual Result<bool> open_app(std::optional<std::string> const& path, std::string const& bundle_id) = 0;

    // Brings a running app of the bundle identifier forward; whether it did.
    virtual bool activate_app(std::string const& bundle_id) = 0;

    // Runs the script in a terminal window. An error when no terminal could
    // be started; false when it refused.
    virtual Result<bool> run_in_terminal(std::string const& script) = 0;

    // Where the app of a bundle identifier is installed (on Linux the file
    // of its desktop entry); none when it is not.
    virtual std::optional<std::string> app_path_for_bundle_id(std::string const& bundle_id) = 0;

    // The icon of the app at path drawn at 64 x 64, as the bytes of a PNG;
    // none when it has none that can be drawn.
    virtual std::optional<std::string> app_icon_png(std::string const& app_path) = 0;

    // Shows the item in the file manager, or opens the folder it lies in
    // where no file manager answers. An error when neither could be done.
    virtual Result<void> reveal(std::string const& path) = 0;

    // Opens the folder with the app at path. An error when the app could
    // not be started.
    virtual Result<void> open_folder_with(std::string const& app_path, std::string const& folder) = 0;

    // Hands the link to the app at path rather than to the link's handler.
    // An error when the app could not be started.
    virtual Result<void> open_link_with(std::string const& app_path, std::string const& link) = 0;
};

} // namespace vorna::platform
