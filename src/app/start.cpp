/*
 * Takes the process from its command line to its exit status. run_app lets the flags end the run
 * first, then opens the platform, ties the shared states and callbacks together in one AppHandle,
 * sets up the first instance and runs the event loop. Once the loop returns, it closes delayed
 * work, stops the engine and removes a test run's own folder. The pinch lab branches off early to
 * a smaller application with its own setup. Both paths turn SIGTERM and SIGINT into a quit posted
 * to the main thread.
 */
#include "src/app/start.h"

#include "src/bridge/page_bridge.h"
#include "src/config/folders.h"
#include "src/state/launch_clock.h"
#include "src/selftest/pinch_lab.h"
#include "src/setup/run_events.h"
#include "src/state/settings.h"
#include "src/selftest/selftest_watchdog.h"
#include "src/setup/setup.h"
#include "src/tray/tray_state.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"
#include "src/welcome/windows.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <thread>

namespace vorna::lib {

namespace {

void print_early_end(EarlyEnd const& end)
{
    std::fputs(end.standard_output.c_str(), stdout);
    std::fputs(end.standard_error.c_str(), stderr);
    // Standard output is held in a buffer when it goes to a pipe or a file; standard error is not,
    // so it needs no flush.
    std::fflush(stdout);
}

// Only prints and hands back the status 101. The caller returns it, so the locals of run_app are
// still destroyed in order.
int fatal(std::string const& text)
{
    std::fprintf(stderr, "agent-vorna: %s\n", text.c_str());
    return kStatusFatal;
}

// SIGTERM and SIGINT end the event loop as Quit does. The handler only
// writes to a pipe (all a handler may safely do); a thread waiting on the
// pipe posts the quit to the main thread.
int quit_pipe[2] = {-1, -1};

extern "C" void note_quit_signal(int)
{
    char const byte = 'q';
    [[maybe_unused]] auto written = ::write(quit_pipe[1], &byte, 1);
}

// The caller must keep the returned thread for as long as the loop runs: the destructor of a
// std::jthread asks it to stop and joins it. The thread refers to app, so the platform has to
// outlive it.
std::jthread quit_on_signals(platform::App& app)
{
    // The pipe comes before the handlers, so a handler never writes to a descriptor of -1. Without
    // a pipe, both signals keep the action they had.
    if (::pipe2(quit_pipe, O_CLOEXEC) != 0)
        return {};
    struct sigaction action {};
    action.sa_handler = note_quit_signal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the signal instead of failing with EINTR.
    // poll is not one of them: it gives -1, and the loop below simply polls again.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return std::jthread([&app](std::stop_token stop) {
        pollfd waiting {quit_pipe[0], POLLIN, 0};
        while (!stop.stop_requested()) {
            // The timeout bounds how long joining the thread can take: a stop request is noticed
            // after at most about 200 ms.
            if (::poll(&waiting, 1, 200) > 0) {
                app.post([&app] { app.quit(0); });
                return;
            }
        }
    });
}

// The lab's own application: its windows, its pages' two commands and, in
// a test run, its own check, which ends it.
int run_pinch_lab_app(PlatformOpener const& open_platform, config::RunMode mode)
{
    // A refused mode counts as a test run here, so it gets the guard and a test folder, not the
    // person's data.
    bool const test_run = mode == config::RunMode::Test || mode == config::RunMode::Refused;
    auto opened = open_platform();
    if (!opened) {
        log_line("pinch lab: could not start (" + opened.error() + ")");
        return 1;
    }
    // The first star opens the Result, the second the unique_ptr. opened still owns the platform
    // and must live until the loop has ended.
    auto& platform = **opened;
    if (test_run)
        platform::install_guard(platform.windows(), platform.displays());
    auto const environment = config::process_config_inputs().environment;
    auto const folders = test_run ? config::test_run_folders(config::make_test_root(environment))
                                  : config::real_run_folders(environment);
    if (!folders.data) {
        log_line("pinch lab: could not start (no data folder: no home folder is known)");
        return 1;
    }
    SharedStates states;
    AppHandle app {platform, states, [] {}, {}};
    auto signals = quit_on_signals(platform.app());
    if (auto set_up = lab_setup(app, *folders.data, test_run); !set_up) {
        log_line("pinch lab: could not start (" + set_up.error() + ")");
        return 1;
    }
    return platform.app().run();
}

} // namespace

std::string refusal_line(std::string_view message)
{
    return "agent-vorna: not started. " + std::string(message)
        + ". The app itself takes no arguments; the test modes are listed in README.md.";
}

// A command line that does not parse wins over --turns-check. Both end with status 2, but the
// refusal goes to standard error and the turns-check line to standard output.
std::optional<EarlyEnd> end_before_context(std::span<std::string const> arguments)
{
    if (auto checked = config::parse_run_flags(arguments); !checked)
        return EarlyEnd {kStatusRefused, "", refusal_line(checked.error()) + "\n"};
    if (config::find_flag_in(arguments, "--turns-check").present)
        return EarlyEnd {kStatusRefused, std::string(kTurnsCheckLine) + "\n", ""};
    return std::nullopt;
}

std::optional<EarlyEnd> end_after_context(std::span<std::string const> arguments)
{
    if (config::find_flag_in(arguments, "--updater-selftest").present)
        return EarlyEnd {kStatusRefused, std::string(kUpdaterSelftestLine) + "\n", ""};
    return std::nullopt;
}

// Gives 2 for an early end, 101 when the platform or the setup fails, 0 when another instance
// already runs, and otherwise the status of the event loop or of the pinch lab.
int run_app(PlatformOpener const& open_platform)
{
    take_launch_clock();
    auto const mode = config::run_mode();
    config::publish_run_mode(mode);
    auto const arguments = config::process_arguments();
    if (auto end = end_before_context(arguments)) {
        print_early_end(*end);
        return end->status;
    }
    if (auto end = end_after_context(arguments)) {
        print_early_end(*end);
        return end->status;
    }
    // Comes before the single-instance claim, so the lab never hands over to a running program.
    if (config::find_flag_in(arguments, "--pinch-lab").present)
        return run_pinch_lab_app(open_platform, mode);

    auto opened = open_platform();
    if (!opened)
        return fatal("error while building Dador Vorna: " + opened.error());
    auto& platform = **opened;
    if (mode == config::RunMode::Test)
        platform::install_guard(platform.windows(), platform.displays());

    SharedStates states;
    // The callbacks assigned below capture this handle by reference, so it must exist before them
    // and stay in place while they can be called.
    AppHandle app {platform, states, [] {}, {}};
    app.redraw_tray_icon = [&app] { redraw_tray_icon(app); };
    app.open_side_window = [&app](std::uint32_t kind, std::uint32_t page) {
        return welcome::open_side_window(app, kind, page);
    };
    app.start_welcome = [&app](std::vector<std::string> const& given) {
        welcome::start_welcome_thread(app, given);
    };
    bridge::PageBridge bridge(app);
    bridge.connect();
    // One instance per session for the person's own runs; test runs stay
    // apart from the person's running program and from each other.
    std::optional<std::string> no_single_instance;
    if (mode == config::RunMode::Real) {
        auto first = platform.app().claim_single_instance([&app] { on_reopen(app); });
        // There are three outcomes: true goes on as the first instance, false means another one
        // holds the claim, and an error means the claim could not be made. After an error the
        // start goes on, and the setup below can still report another instance.
        if (first && !*first)
            return 0; // the running instance was asked to reopen
        if (!first)
            no_single_instance = first.error();
    }
    states.register_update(std::make_shared<UpdateState>());
    auto signals = quit_on_signals(platform.app());
    auto outcome = setup_first_instance(app, process_setup_inputs());
    if (!outcome)
        return fatal("error while building Dador Vorna: " + outcome.error());
    // Without a bus to reach it, the running program cannot be asked to
    // reopen: this one says why it ends, and ends as a hand-over does.
    if (auto const* another = std::get_if<AnotherInstance>(&*outcome)) {
        std::fprintf(stderr, "%s\n", another->line.c_str());
        return 0;
    }
    // The other outcome has returned above, so the variant holds the threads here. This local
    // keeps them until run_app returns.
    auto threads = std::move(std::get<SetupThreads>(*outcome));
    if (no_single_instance)
        log_line("single instance: " + *no_single_instance + "; the data folder's lock keeps to one instance");
    platform.app().make_accessory();

    std::optional<SelftestWatchdog> watchdog;
    if (auto const& selftest = states.app()->run_config.selftest)
        watchdog.emplace(platform.app(), *selftest, selftest_time_limit(*selftest));
    int const status = platform.app().run();
    // Destroys the watchdog before the shutdown steps instead of at the end of the function.
    watchdog.reset();
    auto state = states.app();
    close_delayed_actions(*state);
    on_exit(*state);
    api::stop_engine(*state->engine);
    // Comes after the engine is stopped, since the engine may use files in that folder until then.
    // A run without a test root removes nothing.
    if (auto const& root = state->run_config.test_root)
        config::remove_own_test_root(*root);
    return status;
}

} // namespace vorna::lib
