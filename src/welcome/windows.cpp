/*
 * Opens the welcome-family windows, decides which of them a launch calls for, and records a window
 * as seen. The launch job, a page's request and the lower floors' entry all end in
 * open_welcome_window, which must run on the main thread. A Welcome or What's New window then gets
 * a detached watcher thread, which asks the main thread at each tick what is in view and saves the
 * launch state once the count is full. Closing such a window saves it as well, so either path can
 * come first. The pretended values and counters in process() are shared by these threads, hence
 * the atomics and in_view_lock.
 */
#include "src/welcome/windows.h"

#include "src/cli_link/cli_link.h"
#include "src/config/buildinfo.h"
#include "src/config/folders.h"
#include "src/popdown/activation.h"
#include "src/state/app_context.h"
#include "src/state/launch_clock.h"
#include "src/popdown/panel.h"
#include "src/popdown/popdown.h"
#include "src/state/settings.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"
#include "src/platform/shortcut.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <condition_variable>
#include <thread>

namespace vorna::welcome {

namespace {

using lib::AppHandle;

// The longest one tick of the watcher waits for the main thread, so a busy main thread delays the
// count and cannot hold the watcher for good.
constexpr auto kProbeLimit = std::chrono::seconds(2);
constexpr auto kLaunchWindowDelay = std::chrono::milliseconds(500);
constexpr auto kPopdownAfterGuide = std::chrono::milliseconds(250);
inline constexpr std::string_view kCauseGuideDismissed = "the guide's Done or Skip";

// Quiet windows stand side by side, right of every display.
double quiet_x(WelcomeKind kind)
{
    switch (kind) {
    case WelcomeKind::Welcome:
        return 700;
    case WelcomeKind::WhatsNew:
        return 1500;
    case WelcomeKind::About:
        // About shares the return after the switch, so no path leaves the function without a
        // value.
        break;
    }
    return 2300;
}

bool real_run(lib::AppState const& state)
{
    // Both must hold: a run that saves, but into a private test folder, is not a real one, and its
    // launch message opens no window by itself.
    return state.saving && !state.run_config.test_root;
}

// The pretended value wins even in a quiet run, which otherwise answers false without reading the
// item. An item whose place cannot be read counts as not hidden.
bool item_hidden(AppHandle const& app, bool quiet)
{
    if (process().item_hidden_pretend.load())
        return true;
    if (quiet)
        return false;
    auto const item = lib::read_item_rect(app, std::nullopt);
    return item && item->hidden;
}

platform::WindowOptions window_options(WelcomeKind kind, KindFacts const& facts, std::string script, bool quiet)
{
    platform::WindowOptions options {
        .label = std::string(facts.label),
        .title = std::string(facts.title),
        .url = std::string(lib::kPageOrigin) + "/" + std::string(kWelcomePage),
        .width = facts.width,
        .height = facts.height,
        .focused = !quiet,
        .resizable = false,
        .init_scripts = {std::move(script)},
    };
    if (quiet) {
        // The offset is added to x alone: with an offset of 40, What's New stands at 1540, 100.
        options.position = platform::Point {quiet_x(kind) + platform::test_window_offset(), 100};
        options.private_storage = true;
    }
    return options;
}

// Called before a new window is made, so that a report left by an earlier window of the same label
// is not taken for the new one's.
void forget_reports(lib::AppState& state, std::string_view label)
{
    state.window_reports.change([&](std::vector<lib::WindowReport>& reports) {
        std::erase_if(reports, [&](lib::WindowReport const& report) { return report.label == label; });
    });
}

// A question for the main thread from the watcher's: answered within the
// limit, or not at all once the run's event loop has closed (the gate
// refuses the post then, and the watcher ends).
struct Asked {
    bool posted = false;
    std::optional<ViewFlags> flags; // none: the window is gone, or no answer in time
};

// Blocks the calling thread, so it must not run on the main thread: the job that answers could not
// start during the wait. Without probe the window is only looked up, and default flags say that it
// exists. Empty flags therefore mean a missing window, while a late answer gives default flags and
// lets the watcher go on.
Asked ask_main(AppHandle const& app, lib::AppState& state, std::uint64_t ticket, std::string const& label,
    bool probe)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        std::optional<ViewFlags> flags;
    };
    // The job may run after the wait has given up and this frame is gone. It holds its own
    // reference to the answer and its own copy of the label for that reason.
    auto shared = std::make_shared<Shared>();
    Asked asked;
    asked.posted = lib::post_on_ticket(state, ticket, [&app, label, probe, shared] {
        std::optional<ViewFlags> flags;
        if (app.platform.windows().find(label))
            flags = probe ? lib::probe_window_visibility(app.platform.windows(), app.platform.displays(), label)
                          : ViewFlags {};
        std::lock_guard held(shared->lock);
        shared->flags = flags;
        shared->done = true;
        shared->answered.notify_all();
    });
    if (!asked.posted)
        return asked;
    std::unique_lock held(shared->lock);
    // The predicate covers an answer that came before the wait began: done is then already true
    // and the wait returns at once.
    if (shared->answered.wait_for(held, kProbeLimit, [&] { return shared->done; }))
        asked.flags = shared->flags;
    else
        asked.flags = ViewFlags {}; // no answer in time: out of view this tick
    return asked;
}

std::optional<ViewFlags> pretended_flags()
{
    // The flags are copied out under the lock, so the caller works on one consistent set while
    // another may be put in place.
    std::lock_guard held(process().in_view_lock);
    return process().in_view_pretend;
}

std::optional<std::uint32_t> page_number(std::string_view text)
{
    // One plus sign is dropped by hand because from_chars does not accept it. "+7" gives 7, while
    // "+", "++7" and "-1" give nothing.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 4294967296 passes the digit check but does not fit 32 bits; from_chars reports that as an
    // error, so it gives nothing instead of a wrapped number.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

WelcomeProcess& process()
{
    // Built on first use, once even if two threads arrive together, and kept until the process
    // ends.
    static WelcomeProcess kept;
    return kept;
}

namespace {

// Where the installed vorna command is, while the link in ~/.local/bin does
// not lead to it: an install into a prefix off the PATH leaves the person
// no other way to find it.
std::optional<std::string> unlinked_vorna_command()
{
    auto const program = config::running_program_path();
    char const* home = std::getenv("HOME");
    // An empty HOME is treated like an unset one, since no path to the link can be formed from
    // either.
    if (!program || home == nullptr || *home == '\0')
        return std::nullopt;
    return cli_link::unlinked_command(*program, home);
}

} // namespace

WelcomeFacts gather_facts(AppHandle const& app)
{
    auto const state = app.states.app();
    auto const& config = state->run_config;
    // Copied once, so the three facts taken from the switches belong to the same moment even if
    // one is changed meanwhile.
    auto const switches = state->switches.copy();
    auto const shortcut = state->live.copy().shortcut;
    WelcomeFacts facts;
    facts.quiet = config.quiet;
    facts.shortcut = platform::shortcut_label(shortcut);
    facts.version = std::string(buildinfo::kAppVersion);
    facts.version_label = buildinfo::version_label(buildinfo::kAppVersion);
    facts.daily = switches.auto_update_check;
    facts.move = switches.outside_applications;
    facts.vorna_at = unlinked_vorna_command();
    facts.item_hidden = item_hidden(app, config.quiet);
    facts.autostart = lib::login_item_enabled(app);
    facts.login_offered = launch::login_item_offered();
    facts.autoinstall = switches.auto_install;
    facts.settings = lib::settings_json(app);
    facts.standin = config.standin;
    facts.scene = scene_argument(config.standin, config::process_arguments());
    return facts;
}

Result<void> open_welcome_window(AppHandle const& app, WelcomeKind kind, std::uint32_t page)
{
    auto const state = app.states.app();
    auto const facts = kind_facts(kind);
    std::string const label(facts.label);
    auto& windows = app.platform.windows();
    // There is at most one window to a label. An open one is only raised, and returning here keeps
    // its page's reports and starts no second watcher.
    if (auto* open = windows.find(label)) {
        open->order_in(platform::Window::Order::Above);
        lib::bring_window_forward(app, *open);
        return {};
    }
    forget_reports(*state, label);
    // Clamped once, ahead of both uses, so the page object and the log line name the same page.
    auto const shown_page = clamped_page(kind, page);
    auto notes = kind == WelcomeKind::WhatsNew
        ? note_objects(notes::load_release_notes(launch::launch_state().version()), launch::launch_message())
        : nlohmann::json(nullptr);
    auto const object = welcome_object(kind, shown_page, gather_facts(app), std::move(notes));
    bool const quiet = state->run_config.quiet;
    // The script is handed over with the options, so the page object has to be complete before the
    // window exists. If creation fails, the error is returned from here, before a watcher or log
    // line.
    auto* window = VORNA_TRY(windows.create(window_options(kind, facts, welcome_init_script(object), quiet)));
    // The page hook, where there is one, and the event handler are set before the window is shown,
    // so events raised by showing it find them in place.
    if (app.attach_page)
        app.attach_page(*window);
    window->on_event([&app, label](platform::WindowEvent const& event) { on_welcome_window_event(app, label, event); });
    if (quiet)
        lib::keep_webview_painting(window);
    window->order_in(platform::Window::Order::Above);
    lib::bring_window_forward(app, *window);
    // About has no seen state, so nothing watches it. The ticket is taken here, before the thread
    // starts, and ties the watcher to the present run. The thread shares ownership of state but
    // holds app by reference, so app must outlive it.
    if (kind != WelcomeKind::About) {
        std::thread([&app, state, ticket = lib::delayed_actions_ticket(*state), label,
                        whats_new = kind == WelcomeKind::WhatsNew] { watch_in_view(app, state, ticket, label, whats_new); })
            .detach();
    }
    lib::log_line(kind == WelcomeKind::Welcome ? fmt::format("{} window shown (page {})", label, shown_page)
                                               : label + " window shown");
    return {};
}

void open_launch_window(AppHandle const& app)
{
    auto const message = launch::launch_message();
    std::optional<WelcomeKind> kind;
    // A getting-started message whose guide is no longer due matches neither branch, and no window
    // opens.
    if (message.kind == launch::LaunchMessage::Kind::GettingStarted && launch::guide_due())
        kind = WelcomeKind::Welcome;
    else if (message.kind == launch::LaunchMessage::Kind::WhatsNew)
        kind = WelcomeKind::WhatsNew;
    if (!kind)
        return;
    if (auto opened = open_welcome_window(app, *kind, 1); !opened) {
        lib::log_line(fmt::format("{}: could not open ({})", kind_facts(*kind).label, opened.error()));
        return;
    }
    // Reached only after a successful open, so a failed attempt does not count as a launch window.
    process().launch_window_opened = true;
}

// Nobody waits for this job's result, so a failed open goes to the log and an unknown number is
// passed over in silence. The page has no effect when the launch message chooses.
void launch_window_job(AppHandle const& app, std::uint32_t kind, std::uint32_t page)
{
    if (kind == kLaunchMessageKind) {
        open_launch_window(app);
        return;
    }
    auto const chosen = kind_from_number(kind);
    if (!chosen)
        return;
    if (auto opened = open_welcome_window(app, *chosen, page); !opened)
        lib::log_line(fmt::format("{}: could not open ({})", kind_facts(*chosen).label, opened.error()));
}

// The answer comes before the posted job has run. A window that then fails to open shows in the
// log alone.
Result<void> request_open_window(AppHandle const& app, WelcomeKind kind, std::uint32_t page)
{
    app.platform.app().post([&app, kind, page] {
        close_window(app, kAboutLabel);
        if (auto opened = open_welcome_window(app, kind, page); !opened)
            lib::log_line(fmt::format("{}: could not open ({})", kind_facts(kind).label, opened.error()));
    });
    return {};
}

void close_window(AppHandle const& app, std::string_view label)
{
    auto& windows = app.platform.windows();
    // Looked up first, so a label without a window is passed over and callers need not check.
    if (windows.find(std::string(label)))
        windows.close(std::string(label));
}

void whatsnew_dismissed(std::string_view label)
{
    if (label != kWhatsNewLabel)
        return;
    // True here and false for the guide are the same values the watcher passes for these two
    // windows. The line is logged only when the call answers true.
    if (launch::save_launch_state(true))
        lib::log_line("whatsnew: dismissed, so seen: launch state saved");
}

void guide_dismissed(AppHandle const& app, std::string_view word)
{
    (void)launch::save_launch_state(false);
    lib::log_line("welcome " + std::string(word));
    if (app.states.app()->run_config.quiet)
        return;
    lib::post_after(app, kPopdownAfterGuide, [&app] {
        // Asked when the delay ends, not when it starts: the person may have opened the pop-down
        // in between, and the toggle would then close it.
        if (lib::is_main_window_visible(app))
            return;
        lib::note_show_cause(app, kCauseGuideDismissed);
        lib::toggle_popdown(app, std::nullopt);
    });
}

void on_welcome_window_event(AppHandle const& app, std::string const& label, platform::WindowEvent const& event)
{
    using Kind = platform::WindowEvent::Kind;
    // The dismissal is recorded before the window is destroyed. About matches neither label and is
    // simply closed.
    if (event.kind == Kind::CloseRequested) {
        if (label == kWhatsNewLabel)
            whatsnew_dismissed(label);
        else if (label == kWelcomeLabel)
            guide_dismissed(app, "closed");
        close_window(app, label);
        return;
    }
    // Brought forward above the others; once the person turns to another
    // window it goes back among them.
    if (event.kind == Kind::FocusChanged && !event.focused && label != kAboutLabel
        && !app.states.app()->run_config.test_root) {
        // Looked up again because the event can concern a window that is already gone.
        if (auto* window = app.platform.windows().find(label))
            window->set_level(platform::kNormalLevel);
    }
}

// Takes the ticket itself and then watches on the calling thread, so it returns only when the
// watcher ends.
void track_in_view(AppHandle const& app, std::string label, bool whats_new)
{
    auto const state = app.states.app();
    watch_in_view(app, state, lib::delayed_actions_ticket(*state), std::move(label), whats_new);
}

void watch_in_view(AppHandle const& app, std::shared_ptr<lib::AppState> const& state, std::uint64_t ticket,
    std::string label, bool whats_new)
{
    bool const test_root = state->run_config.test_root.has_value();
    InViewCount count;
    while (true) {
        // The sleep comes first, so a window is not counted at the moment it opens, before a full
        // tick has passed.
        std::this_thread::sleep_for(kInViewTick);
        auto pretended = pretended_flags();
        // With a private test folder nothing is ever in view, unless the
        // test drive pretends it; the window is still looked up.
        auto const asked = ask_main(app, *state, ticket, label, !pretended && !test_root);
        if (!asked.posted || !asked.flags)
            return; // the run ended, or the window is gone
        // Pretended flags replace the real ones only after the lookup above, so even a pretended
        // view ends once its window is gone.
        auto const flags = pretended.value_or(*asked.flags);
        if (!count.tick(in_view(flags)))
            continue;
        // Counted whatever the save answers, so the test drive sees a completed watch even when
        // nothing new was saved.
        ++process().windows_seen_count;
        if (launch::save_launch_state(whats_new))
            lib::log_line(label + " has been seen (2 s in view): launch state saved");
        return;
    }
}

// Unlike the launch job, this hands an unknown kind or a failed open back to the caller. Asking
// for the launch message always answers success, even if no window opens.
Result<void> open_side_window(AppHandle const& app, std::uint32_t kind, std::uint32_t page)
{
    if (kind == kLaunchMessageKind) {
        open_launch_window(app);
        return {};
    }
    auto const chosen = kind_from_number(kind);
    if (!chosen)
        return fail(fmt::format("no window of kind {}", kind));
    return open_welcome_window(app, *chosen, page);
}

// The order of the arguments decides, not the order of the tests: "--whatsnew --about" gives kind
// 1.
std::optional<LaunchWindowChoice> window_flag(std::vector<std::string> const& arguments)
{
    for (auto const& argument : arguments) {
        if (argument == "--about")
            return LaunchWindowChoice {2, 1};
        if (argument == "--whatsnew")
            return LaunchWindowChoice {1, 1};
        if (argument == "--welcome")
            return LaunchWindowChoice {0, 1};
        if (argument.starts_with("--welcome=")) {
            // The prefix is ten characters long, so "--welcome=3" gives page 3. A bad number does
            // not stop the search: "--welcome=x --about" still gives kind 2.
            if (auto page = page_number(std::string_view(argument).substr(10)))
                return LaunchWindowChoice {0, *page};
        }
    }
    return std::nullopt;
}

std::optional<LaunchWindowChoice> launch_window_choice(std::vector<std::string> const& arguments, bool real_run,
    bool quiet, launch::LaunchMessage const& message)
{
    // A flag is obeyed in quiet and test runs too; the conditions below apply to the launch
    // message alone.
    if (auto flag = window_flag(arguments))
        return flag;
    if (real_run && !quiet && message.kind != launch::LaunchMessage::Kind::None)
        return LaunchWindowChoice {};
    return std::nullopt;
}

void start_welcome_thread(AppHandle const& app, std::vector<std::string> const& arguments)
{
    auto const state = app.states.app();
    auto const choice
        = launch_window_choice(arguments, real_run(*state), state->run_config.quiet, launch::launch_message());
    if (!choice)
        return;
    // The choice is captured by value, because this function has returned by the time the job
    // runs.
    lib::post_after(app, kLaunchWindowDelay, [&app, choice = *choice] { launch_window_job(app, choice.kind, choice.page); });
}

} // namespace vorna::welcome
