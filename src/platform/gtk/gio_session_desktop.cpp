#include "src/platform/gtk/gio_session_desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vorna::platform::gtk {

namespace {

struct ProductEntry {
    std::string_view bundle_id;
    std::string_view desktop_id;
};

// The agents' apps as their Linux packages name their desktop entries.
constexpr std::array<ProductEntry, 3> kProductEntries = {{
    {"com.anthropic.claudefordesktop", "claude-desktop.desktop"},
    {"com.openai.codex", "codex.desktop"},
    {"com.google.antigravity", "antigravity.desktop"},
}};

// The terminal a script runs in opens its own window in front.
constexpr std::string_view kTerminalBundleId = "com.apple.Terminal";

template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

std::string error_text(GError* error)
{
    std::unique_ptr<GError, ErrorFree> owned(error);
    return owned ? owned->message : "unknown error";
}

bool is_plain_scheme(std::string const& scheme)
{
    return !scheme.empty() && std::ranges::all_of(scheme, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

Result<bool> launch(GAppInfo* app)
{
    GError* error = nullptr;
    if (g_app_info_launch(app, nullptr, nullptr, &error))
        return true;
    return std::unexpected(error_text(error));
}

class GioSessionDesktop final : public SessionDesktop {
public:
    Result<bool> open_link(std::string const& url) override
    {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
            return true;
        // No handler for the scheme is a link not taken, like any refusal.
        g_clear_error(&error);
        return false;
    }

    std::optional<SchemeApp> app_for_url_scheme(std::string const& scheme) override
    {
        if (!is_plain_scheme(scheme))
            return std::nullopt;
        GPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
        if (!app || !G_IS_DESKTOP_APP_INFO(app.get()))
            return std::nullopt;
        char const* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app.get()));
        if (!file)
            return std::nullopt;
        char const* id = g_app_info_get_id(app.get());
        return SchemeApp {file, id ? std::optional<std::string>(id) : std::nullopt};
    }

    Result<bool> open_app(std::optional<std::string> const& path, std::string const& bundle_id) override
    {
        if (bundle_id == kTerminalBundleId && !path)
            return true;
        GPtr<GDesktopAppInfo> app;
        if (path)
            app.reset(g_desktop_app_info_new_from_filename(path->c_str()));
        else if (auto entry = desktop_entry_for_bundle_id(bundle_id))
            app.reset(g_desktop_app_info_new(entry->c_str()));
        if (!app)
            return false;
        return launch(G_APP_INFO(app.get()));
    }

    bool activate_app(std::string const&) override { return false; }

    Result<bool> run_in_terminal(std::string const& script) override
    {
        // The path goes in quoted: GIO splits the line as a shell would.
        char* quoted = g_shell_quote(script.c_str());
        std::string const command_line = quoted;
        g_free(quoted);
        GError* error = nullptr;
        GPtr<GAppInfo> app(g_app_info_create_from_commandline(command_line.c_str(), "Resume a session",
            G_APP_INFO_CREATE_NEEDS_TERMINAL, &error));
        if (!app)
            return std::unexpected(error_text(error));
        return launch(app.get());
    }
};

} // namespace

std::optional<std::string> desktop_entry_for_bundle_id(std::string_view bundle_id)
{
    for (auto const& entry : kProductEntries) {
        if (entry.bundle_id == bundle_id)
            return std::string(entry.desktop_id);
    }
    if (bundle_id.size() > 8 && bundle_id.ends_with(".desktop"))
        return std::string(bundle_id);
    return std::nullopt;
}

std::unique_ptr<SessionDesktop> make_gio_session_desktop()
{
    return std::make_unique<GioSessionDesktop>();
}

} // namespace vorna::platform::gtk
