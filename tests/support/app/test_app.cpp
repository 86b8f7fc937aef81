/*
 * Sets up the application on the headless platform, starts it and drives its commands through the
 * page bridge. The constructor sets process-wide state (run mode, guard, line sinks, launch state)
 * and the handle's hooks, and start() then runs the setup and keeps its threads. invoke() runs
 * posted main-thread work until the answer arrives, and the destructor takes the parts down again.
 * As the sinks and the mode belong to the process, two instances alive at once would replace each
 * other's.
 */
#include "tests/support/app/test_app.h"

#include "engine/service/api/api.h"
#include "src/launch/launch.h"
#include "src/state/launch_clock.h"
#include "src/tray/tray_state.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"
#include "src/welcome/windows.h"
#include "tests/support/fixed_environment.h"

#include <thread>

namespace vorna::testing {

// The handle is built from the platform and the states, and the bridge from the handle, so the
// members must stay declared in that order.
TestApp::TestApp(TestAppOptions options)
    : m_options(std::move(options))
    , m_handle {m_platform, m_states, [] {}, {}}
    , m_bridge(m_handle)
{
    config::publish_run_mode(m_options.mode);
    platform::reset_guard_for_tests();
    if (m_options.capture_lines) {
        platform::set_guard_line_sink_for_tests([this](std::string const& line) { m_lines.push_back(line); });
        // A log line such as "[vorna] ready" is kept as "ready", while the guard's lines above are
        // kept whole.
        lib::set_log_sink_for_tests(
            [this](std::string const& line) { m_lines.push_back(line.substr(line.find("] ") + 2)); });
    }
    if (m_options.mode == config::RunMode::Test)
        platform::install_guard(m_platform.windows(), m_platform.displays());
    m_handle.redraw_tray_icon = [this] { lib::redraw_tray_icon(m_handle); };
    // Each run of a suite decides its own launch, as a process would.
    launch::forget_launch_state();
    m_handle.open_side_window = [this](std::uint32_t kind, std::uint32_t page) {
        return welcome::open_side_window(m_handle, kind, page);
    };
    m_handle.start_welcome = [this](std::vector<std::string> const& given) {
        welcome::start_welcome_thread(m_handle, given);
    };
    m_bridge.connect();
    if (m_options.on_event) {
        // Assigned after connect() so that this hook is the one left standing; the bridge gets
        // each event before on_event does.
        m_handle.send_event = [this](api::PageEvent const& event) {
            m_bridge.emit(event);
            m_options.on_event(event);
        };
    }
}

TestApp::~TestApp()
{
    // There may be no app if start() was not called or did not succeed, hence the checks.
    if (m_states.has_app())
        lib::close_delayed_actions(*m_states.app());
    m_bridge.runtime().drain();
    if (m_states.has_app())
        api::stop_engine(*m_states.app()->engine);
    m_threads.reset();
    // The sinks hold this and append to m_lines, so they are cleared while the members still
    // exist, after the teardown steps above that may still log.
    if (m_options.capture_lines) {
        lib::set_log_sink_for_tests({});
        platform::set_guard_line_sink_for_tests({});
    }
    config::reset_published_run_mode_for_tests();
}

Result<void> TestApp::start()
{
    lib::SetupInputs inputs;
    inputs.mode = m_options.mode;
    inputs.environment = fixed_environment(m_options.environment);
    inputs.arguments = m_options.arguments;
    inputs.program_path = "/usr/bin/agent-vorna";
    auto started = lib::setup_app(m_handle, inputs);
    if (!started)
        return std::unexpected(started.error());
    m_threads.emplace(std::move(*started));
    return {};
}

Result<bridge::Answer> TestApp::invoke(std::string const& name, nlohmann::json args,
    std::optional<std::string> window, std::chrono::milliseconds limit)
{
    std::optional<Result<bridge::Answer>> answer;
    m_bridge.invoke(bridge::Call {name, std::move(args), std::move(window),
        [&answer](Result<bridge::Answer> outcome) { answer = std::move(outcome); }});
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        // Sleeps just when nothing was posted, so a chain of posted tasks runs without delay. The
        // limit is checked between rounds, and one long task can overrun it.
        if (m_platform.headless_app().run_posted() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!answer)
        return std::unexpected(std::string("no answer in time"));
    return *answer;
}

std::string TestApp::answer_text(Result<bridge::Answer> const& answer)
{
    if (!answer)
        return "refused: " + answer.error();
    if (auto const* json = std::get_if<bridge::JsonAnswer>(&*answer))
        return json->text;
    return "bytes: " + std::get<bridge::BytesAnswer>(*answer).bytes;
}

} // namespace vorna::testing
