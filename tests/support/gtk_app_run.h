#pragma once

// The application set up as a test run sets it up, on the suites' real
// desktop: window "main" loads the stored page in a real web view and
// reaches the command bridge. The diagnostic lines are kept for the caller.
// Header only, like gtk_desktop.h.

#include "src/bridge/page_bridge.h"
#include "src/config/run_flags.h"
#include "src/state/launch_clock.h"
#include "src/setup/setup.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"
#include "tests/support/fixed_environment.h"
#include "tests/support/gtk_desktop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorna::testing {

class GtkAppRun {
public:
    GtkAppRun()
    {
        lib::set_log_sink_for_tests([this](std::string const& line) {
            std::lock_guard guard(m_lock);
            m_lines.push_back(line);
        });
        platform::set_guard_line_sink_for_tests([](std::string const&) {});
        config::publish_run_mode(config::RunMode::Test);
        platform::install_guard(platform().windows(), platform().displays());
        m_bridge.connect();
    }

    ~GtkAppRun()
    {
        // A delayed action still sleeping (the pop-down's sizing wait, a
        // blur's recheck) would post onto the desktop after this run's end,
        // while the suite's process is taking the desktop down.
        if (m_states.has_app()) {
            lib::close_delayed_actions(*m_states.app());
            api::stop_engine(*m_states.app()->engine);
        }
        m_bridge.runtime().drain();
        m_threads.reset();
        platform().windows().close("main");
        lib::set_log_sink_for_tests({});
        platform::set_guard_line_sink_for_tests({});
    }

    GtkAppRun(GtkAppRun const&) = delete;
    GtkAppRun& operator=(GtkAppRun const&) = delete;

    // program_path: the program the run takes itself for (the folder beside
    // it holds the page extension); none by default.
    [[nodiscard]] Result<void> start(std::map<std::string, std::string> environment,
        std::vector<std::string> arguments = {"agent-vorna"}, std::optional<std::string> program_path = {})
    {
        lib::SetupInputs inputs {config::RunMode::Test, fixed_environment(std::move(environment)), std::move(arguments),
            std::move(program_path)};
        auto threads = lib::setup_app(m_app, inputs);
        if (!threads)
            return std::unexpected(threads.error());
        m_threads.emplace(std::move(*threads));
        return {};
    }

    static platform::gtk::GtkPlatform& platform() { return desktop(); }
    lib::AppHandle& handle() { return m_app; }
    platform::Window* main_window() { return platform().windows().find("main"); }

    // The rest of the first logged line that holds the text, if one does.
    std::optional<std::string> line_after(std::string const& text)
    {
        std::lock_guard guard(m_lock);
        for (auto const& line : m_lines) {
            if (auto at = line.find(text); at != std::string::npos)
                return line.substr(at + text.size());
        }
        return std::nullopt;
    }

    std::vector<std::string> lines()
    {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

    // All the program's lines, one a line: what a suite prints when a wait
    // runs out, to show why.
    std::string every_line()
    {
        std::string text;
        for (auto const& line : lines())
            text += line + "\n";
        return text;
    }

private:
    lib::SharedStates m_states;
    lib::AppHandle m_app {platform(), m_states, [] {}, {}};
    bridge::PageBridge m_bridge {m_app};
    std::optional<lib::SetupThreads> m_threads;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace vorna::testing
