#include "src/bridge/inline_commands.h"

#include "engine/foundations/text.h"
#include "engine/service/api/commands.h"
#include "src/bridge/helpers.h"
#include "src/lib/launch_clock.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <unistd.h>

namespace vorna::bridge {

namespace {

constexpr std::array<std::string_view, 4> kGuideOptions = {"size", "autostart", "menubar_icon", "auto_install_updates"};
constexpr std::size_t kTimingLabelMaxChars = 80;

} // namespace

bool is_guide_option(std::string_view key)
{
    return std::ranges::find(kGuideOptions, key) != kGuideOptions.end();
}

std::string settings_refresh_script(std::string_view key)
{
    std::string script = "invoke('get_settings').then(function(v){if(!v)return;SETTINGS=v;";
    if (key == "size")
        script += "if(typeof applySize==='function')applySize(v.size);";
    script += "if(typeof trayIcon==='function')trayIcon(true);if(SETP.open)renderSettings();})";
    return script;
}

std::string timing_label(std::string_view label)
{
    std::string out;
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
    api::request_scan(context.app.states.app()->engine);
    return null_answer();
}

Result<Answer> welcome_set(CommandContext const& context, std::string const& key, nlohmann::json value)
{
    if (!is_guide_option(key))
        return std::unexpected(key + std::string(kGuideOptionRefusal));
    auto settings = VORNA_TRY(lib::apply_setting(context.app, key, std::move(value)));
    if (auto* main = context.app.platform.windows().find("main"))
        main->evaluate_script(settings_refresh_script(key));
    return json_answer(settings);
}

Result<Answer> window_shown(std::string const& window_label)
{
    lib::log_line(window_label + " has painted");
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

void selftest_report(bool ok, std::string const& report)
{
    std::fputs(fmt::format("SELFTEST {} {}\n", ok ? "PASS" : "FAIL", report).c_str(), stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(ok ? 0 : 1);
}

} // namespace vorna::bridge
