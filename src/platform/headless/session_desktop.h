#pragma once

// The session desktop kept in memory: the apps, scheme handlers and icons a
// test gives it, and every link, app, script, reveal and folder it was asked
// to open, in order. Each of those is also a sighting, since a person would
// see it.

#include "src/platform/headless/sightings.h"
#include "src/platform/choosers.h"
#include "src/platform/session_desktop.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::platform::headless {

class HeadlessSessionDesktop final : public SessionDesktop {
public:
    explicit HeadlessSessionDesktop(Sightings& seen) : m_seen(seen) {}

    Result<bool> open_link(std::string const& url) override;
    std::optional<SchemeApp> app_for_url_scheme(std::string const& scheme) override;
    Result<bool> open_app(std::optional<std::string> const& path, std::string const& bundle_id) override;
    bool activate_app(std::string const& bundle_id) override;
    Result<bool> run_in_terminal(std::string const& script) override;
    std::optional<std::string> app_path_for_bundle_id(std::string const& bundle_id) override;
    std::optional<std::string> app_icon_png(std::string const& app_path) override;
    Result<void> reveal(std::string const& path) override;
    Result<void> open_folder_with(std::string const& app_path, std::string const& folder) override;
    Result<void> open_link_with(std::string const& app_path, std::string const& link) override;

    // What this desktop has installed.
    void install_app(std::string const& bundle_id, std::string const& path) { m_apps[bundle_id] = path; }
    void set_scheme_handler(std::string const& scheme, SchemeApp app) { m_schemes[scheme] = std::move(app); }
    void set_icon(std::string const& app_path, std::string const& png) { m_icons[app_path] = png; }
    // Links, apps and scripts fail with the text from now on (none: they
    // start again).
    void fail_with(std::optional<std::string> failure) { m_failure = std::move(failure); }
    // The requests that begin with the text ("link ", "app ", "terminal ")
    // start but are not taken; an empty text takes everything again.
    void refuse_requests(std::string prefix) { m_refused = std::move(prefix); }

    // "link <url>", "app <path or bundle id>", "terminal <script>",
    // "reveal <path>", "folder <folder> with <app path>", "link <link> with
    // <app path>", in call order.
    std::vector<std::string> const& requests() const { return m_requests; }
    std::size_t icon_draws() const { return m_icon_draws.load(); }

private:
    Result<bool> answer(std::string request);

    Sightings& m_seen;
    std::map<std::string, std::string> m_apps;
    std::map<std::string, SchemeApp> m_schemes;
    std::map<std::string, std::string> m_icons;
    std::optional<std::string> m_failure;
    std::string m_refused;
    std::vector<std::string> m_requests;
    // Icons are drawn on threads of their own.
    std::atomic<std::size_t> m_icon_draws = 0;
};

// Answers each chooser with what the test set (none: cancelled), noting
// where the folder chooser started and which window asked for each
// chooser ("" for none).
class HeadlessChoosers final : public Choosers {
public:
    Result<std::optional<std::string>> choose_app(AskingWindow const& asking) override
    {
        m_askers.push_back(asking.value_or(""));
        return m_app;
    }
    Result<std::optional<std::string>> choose_folder(AskingWindow const& asking,
        std::optional<std::string> const& at) override
    {
        m_askers.push_back(asking.value_or(""));
        m_folder_starts.push_back(at.value_or(""));
        return m_folder;
    }

    void set_app(std::optional<std::string> path) { m_app = std::move(path); }
    void set_folder(std::optional<std::string> path) { m_folder = std::move(path); }
    std::vector<std::string> const& folder_starts() const { return m_folder_starts; }
    std::vector<std::string> const& askers() const { return m_askers; }

private:
    std::optional<std::string> m_app;
    std::optional<std::string> m_folder;
    std::vector<std::string> m_folder_starts;
    std::vector<std::string> m_askers;
};

} // namespace vorna::platform::headless
