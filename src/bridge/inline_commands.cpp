/*
 * Answers the page's smaller requests: quitting, scanning, the guide's settings, log lines,
 * resuming a session and the self-test's verdict. Checks come first and the effect last, so a
 * refusal leaves the desktop as it was. Where a run is set up for tests, quitting, copying and
 * opening are written to the fake log instead of being carried out. Both resume commands go
 * through session_route and terminal_resume_command, so the copied line and the opened one are
 * built from the same route. The text helpers take plain strings and touch no state, which lets
 * them be tested alone.
 */
#include "src/bridge/inline_commands.h"

#include "engine/foundations/text.h"
#include "engine/service/api/commands.h"
#include "src/bridge/helpers.h"
#include "src/bridge/session_openers.h"
#include "src/open/products.h"
#include "src/state/launch_clock.h"
#include "src/popdown/popdown.h"
#include "src/state/settings.h"
#include "src/open/openers.h"
#include "src/open/plans.h"
#include "src/open/scripts.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace vorna::bridge {

namespace {

// welcome_set refuses a key that is not listed here before the settings code sees it, so a new
// guide option has to be added here too.
constexpr std::array<std::string_view, 4> kGuideOptions = {"size", "autostart", "menubar_icon", "auto_install_updates"};
// These limits are counted in Unicode scalars by first_scalars, not in bytes, so a cut never
// splits a character.
constexpr std::size_t kTimingLabelMaxChars = 80;
constexpr std::size_t kWindowReportMaxChars = 12'000;
constexpr std::size_t kFailureSummaryMaxChars = 4'000;

// The system opener of a Real run: the script in the cache folder, handed
// to the person's terminal. Answers the terminal program's name, for the log.
Result<std::string> open_in_terminal(lib::AppState const& state, open::ResumeCommand const& resume)
{
    // The folder must exist before old scripts are swept and the new one is written; one that is
    // already there is no error.
    std::error_code error;
    std::filesystem::create_directories(state.cache_dir, error);
    if (error)
        return std::unexpected("cache folder: " + error.message());
    (void)open::sweep_old_scripts(state.cache_dir, open::kScriptSweepAge);
    auto const script = (std::filesystem::path(state.cache_dir) / open::resume_script_name(resume.session_id)).string();
    VORNA_TRY(open::write_script(script, open::script_line(resume)));
    // getenv answers a null pointer when PATH is unset, and a string must not be built from that,
    // so it becomes an empty optional.
    char const* path = std::getenv("PATH");
    auto terminal = open::find_terminal(path ? std::optional<std::string>(path) : std::nullopt);
    if (!terminal || !open::start_terminal(*terminal, script))
        return std::unexpected(std::string(open::kTerminalDidNotOpen));
    // Only the last part of the program's path is answered: "/usr/bin/xterm" gives "xterm".
    return std::filesystem::path(terminal->program).filename().string();
}

} // namespace

bool is_guide_option(std::string_view key)
{
    return std::ranges::find(kGuideOptions, key) != kGuideOptions.end();
}

std::string settings_refresh_script(std::string_view key)
{
    // The page fetches the settings afresh and redraws from them; the script carries no value
    // itself. The key is only compared, never put into the script's text. The typeof tests let it
    // run in a page that lacks those functions, and the settings panel is redrawn only while it is
    // open.
    std::string script = "invoke('get_settings').then(function(v){if(!v)return;SETTINGS=v;";
    if (key == "size")
        script += "if(typeof applySize==='function')applySize(v.size);";
    script += "if(typeof trayIcon==='function')trayIcon(true);if(SETP.open)renderSettings();})";
    return script;
}

std::string timing_label(std::string_view label)
{
    std::string out;
    // The cut comes before the filter, so removed characters count towards the 80: a long label
    // with two line breaks in its first 80 characters is logged with 78. The unsigned cast
    // matters, because bytes of multi-byte UTF-8 characters could be negative as plain char and
    // would then be dropped as controls.
    for (char c : scanner::text::first_scalars(label, kTimingLabelMaxChars)) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
            out += c;
    }
    return out;
}

Result<Answer> quit_app(CommandContext const& context)
{
    auto state = context.app.states.app();
    // With a private test folder the app goes on running and only {"quit": "asked"} is logged; if
    // that write fails, the command is refused.
    if (state->run_config.test_root) {
        VORNA_TRY(append_fake_log(fake_sender_log_path(*state), nlohmann::json {{"quit", "asked"}}));
        return null_answer();
    }
    lib::log_line("quit from the window's menu");
    context.app.platform.app().quit(0);
    return null_answer();
}

Result<Answer> request_scan(CommandContext const& context)
{
    // The answer says nothing about the scan's outcome; it only tells the page that the request
    // was passed on.
    api::request_scan(context.app.states.app()->engine);
    return null_answer();
}

Result<Answer> welcome_set(CommandContext const& context, std::string const& key, nlohmann::json value)
{
    if (!is_guide_option(key))
        return std::unexpected(key + std::string(kGuideOptionRefusal));
    auto settings = VORNA_TRY(lib::apply_setting(context.app, key, std::move(value)));
    // The main window may not exist at this point. The setting is applied already, and the answer
    // is the same with or without the refresh.
    if (auto* main = context.app.platform.windows().find("main"))
        main->evaluate_script(settings_refresh_script(key));
    return json_answer(settings);
}

Result<Answer> window_shown(std::string const& window_label)
{
    lib::log_line(window_label + " has painted");
    return null_answer();
}

std::vector<lib::WindowReport> window_reports(lib::AppState const& state)
{
    return state.window_reports.copy();
}

Result<Answer> welcome_report(CommandContext const& context, std::string const& window_label,
    std::string const& report)
{
    auto const state = context.app.states.app();
    // Outside a self-test run the report is dropped, and the page gets the same null answer as
    // when it is kept.
    if (!state->run_config.selftest)
        return null_answer();
    state->window_reports.change([&](std::vector<lib::WindowReport>& reports) {
        // Removing the earlier report first keeps one per label and moves the label to the end:
        // reports from A, B, A leave B, A. Both steps run inside one change, so they belong
        // together.
        std::erase_if(reports, [&](lib::WindowReport const& earlier) { return earlier.label == window_label; });
        reports.push_back({window_label, std::string(scanner::text::first_scalars(report, kWindowReportMaxChars))});
    });
    return null_answer();
}

Result<Answer> timing(std::string const& label)
{
    lib::log_line("page: " + timing_label(label));
    return null_answer();
}

Result<Answer> debug_fake_log(CommandContext const& context)
{
    return json_answer(read_fake_log(fake_sender_log_path(*context.app.states.app())));
}

Result<Answer> copy_resume_command(CommandContext const& context, std::string const& key,
    std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto resume = VORNA_TRY(open::terminal_resume_command(resolved.route));
    auto line = open::cd_and_run(resume.folder, resume.command);
    // The line is answered only after the copy succeeded, so the page never shows as copied a line
    // that was refused.
    VORNA_TRY(copy_to_clipboard(context.app.platform.clipboard(), line, fake_log_for_copies(state)));
    return json_answer(line);
}

Result<Answer> resume_in_terminal(CommandContext const& context, std::string const& key,
    std::optional<std::string> const& terminal, std::optional<Standin> const& standin)
{
    auto& state = *context.app.states.app();
    auto const& config = state.run_config;
    bool const fake = uses_fake_opener(config);
    if (!fake && config.standin)
        return std::unexpected(std::string(kStandinNothingToOpen));
    auto const resolved = VORNA_TRY(session_route(state, key, standin));
    auto const& route = resolved.route;
    auto resume = VORNA_TRY(open::terminal_resume_command(route));
    std::error_code error;
    // The fake opener needs no real folder. With the error code passed in, a folder that cannot be
    // examined counts as gone instead of throwing.
    if (!fake && !std::filesystem::is_directory(resume.folder, error))
        return std::unexpected(std::string(kFolderGone));
    // iTerm where it is installed; the fake opener looks for nothing.
    bool const iterm = terminal == "iterm"
        && (fake || context.app.platform.session_desktop().app_path_for_bundle_id(std::string(open::kItermBundle)));
    // The answer and the fake log keep the app's name the page knows.
    std::string const label = iterm ? "iTerm" : "Terminal";
    // Stays empty for the fake opener, so its log line names no program.
    std::string opened_in;
    if (fake) {
        // The log gets a hash of the same line copy_resume_command would build for this route, not
        // the line itself.
        VORNA_TRY(append_fake_log(fake_sender_log_path(state),
            {{"cmd_fnv64", scanner::text::fnv1a64_hex(open::cd_and_run(resume.folder, resume.command))},
                {"open", "resume_in_terminal"}, {"terminal", label}, {"tool", route.tool}}));
    } else if (platform::guard_allows_side_effects()) {
        // A failure here returns at once, so the pop-down is hidden only after a terminal was
        // started.
        auto const program = VORNA_TRY(open_in_terminal(state, resume));
        opened_in = " (" + program + ")";
        // The person goes on in the terminal; a docked pop-down would hang
        // over it. A torn-off one stays where it was put.
        if (state.docked.load())
            lib::hide_popdown(context.app, "open");
    } else {
        platform::guard_refuse_activate_other();
        return std::unexpected(std::string(kNotInATestRun));
    }
    lib::log_line(fmt::format("resume {} session in a terminal{}{}", route.tool, opened_in, fake ? kFakeOpenerNote : ""));
    return json_answer(label);
}

std::string selftest_verdict_line(bool ok, std::string const& report)
{
    return fmt::format("SELFTEST {} {}", ok ? "PASS" : "FAIL", report);
}

std::string selftest_failure_summary(std::string const& report)
{
    // Exceptions are turned off, so a report that is not JSON gives a discarded value; it is not
    // an object, and the summary falls through to the sentence about no failed check.
    auto const parsed = nlohmann::json::parse(report, nullptr, false);
    std::string summary = "self-test failed:";
    // A missing, empty or non-array list adds nothing. {"fails": ["a", "b"], "errs": []} gives
    // "self-test failed: 2 failed checks: [a] [b]"; entries that are not texts are written as
    // JSON.
    auto add_texts = [&summary](nlohmann::json const& list, std::string_view label) {
        if (!list.is_array() || list.empty())
            return;
        summary += fmt::format(" {} {}:", list.size(), label);
        for (auto const& one : list)
            summary += " [" + (one.is_string() ? one.get<std::string>() : one.dump()) + "]";
    };
    if (parsed.is_object()) {
        add_texts(parsed.value("fails", nlohmann::json()), "failed checks");
        add_texts(parsed.value("errs", nlohmann::json()), "page errors");
    }
    // An unchanged length means that neither list added anything.
    if (summary.size() == std::string_view("self-test failed:").size())
        summary += " the report names no failed check (see the SELFTEST line)";
    // The mark is added after the cut, so a shortened summary is two characters longer than the
    // limit; one of exactly 4,000 stays whole.
    if (scanner::text::count_scalars(summary) > kFailureSummaryMaxChars)
        summary = std::string(scanner::text::first_scalars(summary, kFailureSummaryMaxChars)) + " …";
    return summary;
}

Result<Answer> selftest_report(CommandContext const& context, bool ok, std::string const& report)
{
    // The verdict's line holds the whole report; what failed is said again
    // on its own short line, so a log that keeps only part of a long run
    // still shows it.
    if (!ok)
        lib::log_line(selftest_failure_summary(report));
    std::fputs((selftest_verdict_line(ok, report) + "\n").c_str(), stdout);
    // Output to a pipe or file is buffered, so the verdict is pushed out before the app is asked
    // to quit.
    std::fflush(stdout);
    std::fflush(stderr);
    context.app.platform.app().quit(ok ? 0 : 1);
    return null_answer();
}

} // namespace vorna::bridge
