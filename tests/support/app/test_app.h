#pragma once

// The application set up as a run would set it up, on the headless layer:
// its folders, configuration, engine, window "main" and command bridge, for
// the agents' files under the given HOME. Suites and the bridge host drive
// its commands as the page would.

#include "src/bridge/call.h"
#include "src/bridge/page_bridge.h"
#include "src/setup/setup.h"
#include "src/platform/headless/platform.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::testing {

struct TestAppOptions {
    config::RunMode mode = config::RunMode::Test;
    std::map<std::string, std::string> environment = {};
    std::vector<std::string> arguments = {"agent-vorna"};
    bool capture_lines = true; // the diagnostic lines go to lines() instead of standard error
    // Also given every page event, besides the pop-down's page.
    std::function<void(api::PageEvent const& event)> on_event = {};
};

class TestApp {
public:
    explicit TestApp(TestAppOptions options);
    ~TestApp();
    TestApp(TestApp const&) = delete;
    TestApp& operator=(TestApp const&) = delete;

    [[nodiscard]] Result<void> start();

    // One call as window "main" (or the window given; none for a caller that
    // is not a window) makes it; runs posted work until it is answered.
    Result<bridge::Answer> invoke(std::string const& name, nlohmann::json args = nlohmann::json::object(),
        std::optional<std::string> window = std::string("main"),
        std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The JSON text of an answer, or a note that it was bytes.
    static std::string answer_text(Result<bridge::Answer> const& answer);

    platform::headless::HeadlessPlatform& platform() { return m_platform; }
    lib::AppHandle& handle() { return m_handle; }
    bridge::PageBridge& bridge() { return m_bridge; }
    lib::AppState& state() { return *m_states.app(); }
    std::vector<std::string> const& lines() const { return m_lines; }

private:
    TestAppOptions m_options;
    platform::headless::HeadlessPlatform m_platform;
    lib::SharedStates m_states;
    lib::AppHandle m_handle;
    bridge::PageBridge m_bridge;
    std::optional<lib::SetupThreads> m_threads;
    std::vector<std::string> m_lines;
};

} // namespace vorna::testing
