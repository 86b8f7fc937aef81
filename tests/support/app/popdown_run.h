#pragma once

// A TestApp for the pop-down's suites, with the chooser flag and the pinch
// diagnostics emptied first, the page events it sends kept in order,
// and short ways to the window "main" behind the guard.

#include "src/popdown/window_commands.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::testing {

struct PageEventSeen {
    std::string name;
    std::string payload;
    bool operator==(PageEventSeen const&) const = default;
};

class PopdownRun {
public:
    // A real run starts with the welcome guide seen, so that its toggles
    // open the pop-down; GuideSeen::No leaves it a first launch.
    enum class GuideSeen : bool { No, Yes };
    explicit PopdownRun(std::vector<std::string> arguments = {"agent-vorna"},
        config::RunMode mode = config::RunMode::Test, GuideSeen seen = GuideSeen::Yes);

    TestApp& app() { return m_app; }
    lib::AppHandle& handle() { return m_app.handle(); }
    lib::AppState& state() { return m_app.state(); }
    platform::headless::HeadlessWindow& main();
    std::vector<std::string> const& lines() const { return m_app.lines(); }
    bool logged(std::string const& line) const;
    std::size_t times_logged(std::string const& line) const;

    // The page events sent so far whose name is given; all when empty.
    std::vector<PageEventSeen> events(std::string const& name = {}) const;
    void forget_events() { m_events.clear(); }

    // Runs the work posted to the main thread.
    void run_posted();
    // Runs posted work, as the delayed actions post it, until done says so
    // or two seconds have passed; answers done.
    bool run_posted_until(std::function<bool()> const& done);
    // A person's show: the toggle with the item's rectangle, then the page's
    // win_show at the frame given, and the posted work after it.
    void open_as_person(std::string_view cause, lib::WindowFrame frame = {900, 30, 537, 588});
    // The page shows the window by itself.
    Result<bridge::Answer> show(lib::WindowFrame frame = {900, 30, 537, 588}, bool attached = true);
    // Forgets the last hide, so that the next toggle is not taken for the
    // click that caused it.
    void forget_last_hide();

private:
    TempTree m_tree;
    std::vector<PageEventSeen> m_events;
    TestApp m_app;
};

} // namespace vorna::testing
