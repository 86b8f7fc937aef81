/*
 * Turns requests to open or reveal something into a line of text and hands it to answer, which
 * records it and picks the outcome. Lookups of apps, schemes and icons instead read maps filled
 * beforehand and give nothing for an unknown key.
 */
#include "src/platform/headless/session_desktop.h"

namespace vorna::platform::headless {

Result<bool> HeadlessSessionDesktop::answer(std::string request)
{
    m_requests.push_back(request);
    // Checked before the refusal, so a set failure wins when both apply.
    if (m_failure)
        return std::unexpected(*m_failure);
    // Every string starts with an empty prefix, so without the emptiness check all requests would
    // be refused. With "link " set, "link a" gives false while "app a" goes on to the sighting.
    if (!m_refused.empty() && request.starts_with(m_refused))
        return false;
    m_seen.add(SightingKind::Activation, std::move(request));
    return true;
}

Result<bool> HeadlessSessionDesktop::open_link(std::string const& url)
{
    return answer("link " + url);
}

std::optional<SchemeApp> HeadlessSessionDesktop::app_for_url_scheme(std::string const& scheme)
{
    auto found = m_schemes.find(scheme);
    return found == m_schemes.end() ? std::nullopt : std::optional(found->second);
}

Result<bool> HeadlessSessionDesktop::open_app(std::optional<std::string> const& path, std::string const& bundle_id)
{
    // The bundle id is used only when no path is given.
    return answer("app " + path.value_or(bundle_id));
}

bool HeadlessSessionDesktop::activate_app(std::string const&)
{
    // Leaves no trace in the requests or the sightings.
    return false;
}

Result<bool> HeadlessSessionDesktop::run_in_terminal(std::string const& script)
{
    return answer("terminal " + script);
}

std::optional<std::string> HeadlessSessionDesktop::app_path_for_bundle_id(std::string const& bundle_id)
{
    auto found = m_apps.find(bundle_id);
    return found == m_apps.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> HeadlessSessionDesktop::app_icon_png(std::string const& app_path)
{
    // Counted before the lookup, so draws for an app without an icon count too.
    ++m_icon_draws;
    auto found = m_icons.find(app_path);
    return found == m_icons.end() ? std::nullopt : std::optional(found->second);
}

Result<void> HeadlessSessionDesktop::reveal(std::string const& path)
{
    // Result<void> has no room for answer's bool, so a refusal by prefix shows only as a request
    // without a sighting.
    VORNA_TRY(answer("reveal " + path));
    return {};
}

Result<void> HeadlessSessionDesktop::open_folder_with(std::string const& app_path, std::string const& folder)
{
    VORNA_TRY(answer("folder " + folder + " with " + app_path));
    return {};
}

Result<void> HeadlessSessionDesktop::open_link_with(std::string const& app_path, std::string const& link)
{
    VORNA_TRY(answer("link " + link + " with " + app_path));
    return {};
}

} // namespace vorna::platform::headless
