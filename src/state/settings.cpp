/*
 * Checks a new value for a setting, puts it into the running program and, for the rules that save,
 * writes it to the config file. A change enters at apply_setting, which turns away keys fixed by
 * the environment, passes through apply_rule to the rule for its key, and is answered with a
 * settings object rebuilt from the state. The rules share AppState, and their order of steps
 * matters: where the save comes first, a failed save leaves the running value alone; where it
 * comes last, the new value is already in use when the error is returned.
 */
#include "src/state/settings.h"

#include "engine/foundations/config_keys.h"
#include "engine/foundations/text.h"
#include "src/state/launch_clock.h"
#include "src/platform/guard.h"

#include <cmath>
#include <utility>

namespace vorna::lib {

namespace {

using nlohmann::json;
namespace text = scanner::text;

inline constexpr std::string_view kMoveToInstall
    = "Dador Vorna opens at login once it is installed in your applications (under ~/.local, /usr, /opt or another prefix).";

std::shared_ptr<AppState> app_state(AppHandle const& app)
{
    return app.states.app();
}

double engine_seconds(AppState const& state)
{
    // The engine counts in milliseconds and the store is given seconds, so 1500 becomes 1.5.
    return static_cast<double>(api::engine_now_ms(*state.engine)) / 1000.0;
}

// Writes members to config.json when the run keeps its settings.
[[nodiscard]] Result<void> save_settings(AppState const& state, store::JsonMembers members)
{
    // A run that keeps nothing reports success here, so the rules carry on and the change lasts as
    // long as the process.
    if (!state.run_config.config_file || !state.saving)
        return {};
    return store::set_json_file_keys(*state.run_config.config_file, std::move(members), engine_seconds(state),
        config::kConfigFileCap, [](std::string const& line) { log_line(line); });
}

[[nodiscard]] Result<void> save_setting(AppState const& state, std::string key, json value)
{
    store::JsonMembers members;
    members.emplace_back(std::move(key), std::move(value));
    return save_settings(state, std::move(members));
}

bool is_env_fixed(AppState const& state, std::string const& key)
{
    auto const& keys = state.run_config.env_keys;
    return std::ranges::find(keys, key) != keys.end();
}

// The label stands in two places, the stored menu and the tray. The entry is changed in the stored
// menu, a copy is taken in the same step, and the tray gets that copy after the change has ended.
// Before a menu exists nothing is sent.
void relabel_toggle(AppHandle const& app, AppState& state)
{
    auto const shortcut = state.live.copy().shortcut;
    auto const label = shortcut_menu_label(shortcut, state.shortcut_ok.load());
    std::optional<platform::Menu> relabelled;
    state.menu.change([&](std::optional<platform::Menu>& menu) {
        if (!menu)
            return;
        for (auto& entry : *menu) {
            if (entry.id == "toggle")
                entry.text = label;
        }
        relabelled = menu;
    });
    if (relabelled && app.platform.tray().exists())
        app.platform.tray().set_menu(*relabelled);
}

platform::Appearance appearance_kind(std::string_view word)
{
    if (word == "light")
        return platform::Appearance::Light;
    if (word == "dark")
        return platform::Appearance::Dark;
    // "system" and any unknown word both end here.
    return platform::Appearance::System;
}

void post_appearance(AppHandle const& app, platform::Appearance kind)
{
    auto* look = &app.platform.look();
    // The task carries the bare pointer and not the handle, so the look object must still exist
    // when the task runs.
    app.platform.app().post([look, kind] { look->apply(kind); });
}

[[nodiscard]] Result<void> apply_shortcut(AppHandle const& app, AppState& state, json const& value)
{
    if (!value.is_string())
        return fail("expected text");
    auto const wanted = value.get<std::string>();
    auto const previous = state.live.copy().shortcut;
    bool const quiet = state.run_config.quiet;
    // The old shortcut is let go before the new one is tried, so a refusal leaves neither
    // registered and the branch below has to take the old one back. A quiet run registers nothing,
    // so it has nothing to let go.
    if (platform::parse_accelerator(previous) && !quiet)
        app.platform.shortcut().unregister_shortcut();
    if (auto changed = change_shortcut(app, wanted); !changed) {
        // The old shortcut may be refused too, for instance when another program took it in
        // between. The flag records that outcome and the menu label shows it, while the caller
        // gets the error of the new shortcut. The live value and the file still hold the old text.
        state.shortcut_ok = change_shortcut(app, previous).has_value();
        relabel_toggle(app, state);
        return changed;
    }
    state.live.change([&](LiveSettings& live) { live.shortcut = wanted; });
    state.shortcut_ok = true;
    VORNA_TRY(save_setting(state, "shortcut", wanted));
    log_line("shortcut changed to " + platform::shortcut_label(wanted));
    relabel_toggle(app, state);
    return {};
}

[[nodiscard]] Result<void> apply_interval(AppState& state, json const& value)
{
    // A whole number in JSON form is required: 60 passes, 60.0 is a floating value and is refused.
    bool const whole = value.is_number_integer();
    auto const seconds = whole ? value.get<std::int64_t>() : 0;
    // Compared as signed numbers before the cast to unsigned, so -5 is refused instead of turning
    // into a huge interval. Both limits are themselves allowed.
    if (!whole || seconds < static_cast<std::int64_t>(config::kIntervalMin)
        || seconds > static_cast<std::int64_t>(config::kIntervalMax))
        return fail("15 to 3600 seconds");
    // The engine's value changes before the save, so a failed save still leaves the new interval
    // in force for this run.
    state.engine->interval_secs.store(static_cast<std::uint64_t>(seconds));
    return save_setting(state, "interval_secs", seconds);
}

// A text setting that takes one of a few exact words.
[[nodiscard]] Result<std::string> one_of(json const& value, std::initializer_list<std::string_view> words,
    std::string_view refusal)
{
    // The match is exact, case included: with "light" allowed, "Light" is refused. A value that is
    // not text gets the same refusal.
    if (value.is_string()) {
        auto const& word = value.get_ref<std::string const&>();
        for (auto allowed : words) {
            if (word == allowed)
                return word;
        }
    }
    return fail(std::string(refusal));
}

[[nodiscard]] Result<void> apply_menubar_icon(AppHandle const& app, AppState& state, json const& value)
{
    auto style = VORNA_TRY(one_of(value, {"colour", "mono"}, "Color or Mono"));
    state.live.change([&](LiveSettings& live) { live.menubar_icon = style; });
    VORNA_TRY(save_setting(state, "menubar_icon", style));
    // The callback may be unset, and a quiet run skips the redraw even when it is set.
    if (!state.run_config.quiet && app.redraw_tray_icon)
        app.redraw_tray_icon();
    return {};
}

[[nodiscard]] Result<void> apply_appearance(AppHandle const& app, AppState& state, json const& value)
{
    auto word = VORNA_TRY(one_of(value, {"system", "light", "dark"}, "Match system, Light or Dark"));
    state.live.change([&](LiveSettings& live) { live.appearance = word; });
    post_appearance(app, appearance_kind(word));
    VORNA_TRY(save_setting(state, "appearance", word));
    log_line("appearance: " + word);
    return {};
}

[[nodiscard]] Result<void> apply_default_scale(AppState& state, json const& value)
{
    // Stays empty for null, which is a different setting from the number 0. Of the numbers, 0 and
    // those from 1 to the maximum are taken, so 0.5 is refused.
    std::optional<double> scale;
    if (value.is_number()) {
        auto const hours = value.get<double>();
        if (hours == 0 || (hours >= 1 && hours <= config::kDefaultScaleMaxHours))
            scale = hours;
        else
            return fail("hours, fitted or last used");
    } else if (!value.is_null()) {
        return fail("hours, fitted or last used");
    }
    state.live.change([&](LiveSettings& live) { live.default_scale = scale; });
    // The value is saved as it came, so null is written as null and a whole number stays whole.
    return save_setting(state, "default_scale", value);
}

[[nodiscard]] Result<void> apply_size(AppHandle const& app, AppState& state, json const& value)
{
    if (!value.is_number())
        return fail("a number");
    // A number out of range is moved to the nearer limit instead of being refused, and the limited
    // number is what is applied, saved and shown.
    auto const size = std::clamp(value.get<double>(), config::kSizeMin, config::kSizeMax);
    state.live.change([&](LiveSettings& live) { live.size = size; });
    // The main window may not exist; the size is kept and saved all the same. The zoom is 13/12 of
    // the size, so a size of 1.2 means a zoom of 1.3.
    if (auto* main = app.platform.windows().find("main"))
        (void)main->set_zoom(size * kZoomPerSize);
    // The size and its unit go to the file together: a size without its unit
    // would be read as the older unit at the next launch.
    return save_settings(state, {{"size", size}, {"size_base", 13}});
}

[[nodiscard]] Result<void> apply_account_names(AppState& state, json const& value)
{
    if (!value.is_object())
        return fail("account names: an object of id and name");
    // What is saved is written out again from the names as read, not copied from the page's
    // object, so the file and the live map hold the same entries.
    auto names = config::read_account_names(value);
    // Saved first: a map too large for the file is refused with nothing changed.
    VORNA_TRY(save_setting(state, "account_names", config::account_names_json(names)));
    state.live.change([&](LiveSettings& live) { live.account_names = names; });
    log_line("account names: " + std::to_string(names.size()) + " named");
    return {};
}

[[nodiscard]] Result<void> apply_names_width(AppState& state, json const& value)
{
    if (!value.is_object())
        return fail("expected an object");
    auto widths = config::read_names_width(value);
    // Unlike the account names, the widths go live before the save, and a failed save leaves them
    // in use until the program ends.
    state.live.change([&](LiveSettings& live) { live.names_width = widths; });
    return save_setting(state, "names_width", config::names_width_json(widths));
}

[[nodiscard]] Result<void> apply_autostart(AppHandle const& app, AppState& state, json const& value)
{
    if (!value.is_boolean())
        return fail("true or false");
    bool const on = value.get<bool>();
    // The system's login item is touched only by a run that saves and has no test root. In other
    // runs the switch is just a flag in memory, and login_item_enabled uses the same condition to
    // choose which of the two to read.
    bool const touches_login_item = state.saving && !state.run_config.test_root;
    // Only switching on is refused outside the applications folders; a login item can still be
    // switched off from there.
    if (on && touches_login_item && state.switches.copy().outside_applications)
        return fail(std::string(kMoveToInstall));
    if (touches_login_item) {
        auto done = platform::set_login_item(app.platform.autostart(), on);
        if (!done)
            return fail("launch at login: " + done.error());
        if (!*done)
            state.login_item = on;
    } else {
        state.login_item = on;
    }
    log_line(std::string(on ? "launch at login on" : "launch at login off")
        + (state.saving ? "" : " (not saved: stand-in)"));
    return {};
}

// One routine serves both update switches, with the pointer to member saying which flag to set.
// The key in the file and the flag can differ in name: "auto_install_updates" sets auto_install.
[[nodiscard]] Result<void> apply_update_switch(AppState& state, std::string const& key, json const& value,
    bool ProcessSwitches::*flag, std::string_view on_line, std::string_view off_line)
{
    if (!value.is_boolean())
        return fail("true or false");
    bool const on = value.get<bool>();
    VORNA_TRY(save_setting(state, key, on)); // a failed save leaves the switch as it was
    state.switches.change([&](ProcessSwitches& switches) { switches.*flag = on; });
    log_line(on ? on_line : off_line);
    return {};
}

// Picks the rule by the exact key. The text of a failure is what the page shows, so each rule
// words its own refusal, and a key without a rule fails by name.
[[nodiscard]] Result<void> apply_rule(AppHandle const& app, AppState& state, std::string const& key, json const& value)
{
    if (key == "shortcut")
        return apply_shortcut(app, state, value);
    if (key == "replies")
        return fail("replies are not part of this build");
    if (key == "interval_secs")
        return apply_interval(state, value);
    if (key == "menubar") {
        auto word = VORNA_TRY(one_of(value, {"count", "icon"}, "count or icon"));
        state.live.change([&](LiveSettings& live) { live.menubar = word; });
        return save_setting(state, "menubar", word);
    }
    if (key == "menubar_icon")
        return apply_menubar_icon(app, state, value);
    if (key == "appearance")
        return apply_appearance(app, state, value);
    if (key == "default_scale")
        return apply_default_scale(state, value);
    if (key == "size")
        return apply_size(app, state, value);
    if (key == "account_names")
        return apply_account_names(state, value);
    if (key == "names_width")
        return apply_names_width(state, value);
    if (key == "autostart")
        return apply_autostart(app, state, value);
    if (key == "auto_update_check")
        return apply_update_switch(state, key, value, &ProcessSwitches::auto_update_check, "updates: automatic checks are on",
            "updates: automatic checks are off");
    if (key == "auto_install_updates")
        return apply_update_switch(state, key, value, &ProcessSwitches::auto_install, "updates: automatic installs on",
            "updates: automatic installs off");
    return fail("unknown setting " + key);
}

// What the settings object says about updates. Both members stay empty, and so become null in the
// object, when there is no update state.
struct UpdateMembers {
    std::optional<std::string> installed;
    json available = nullptr; // the status of the pending release
};

UpdateMembers update_members(AppHandle const& app)
{
    // Asked first, since the update state need not be there when the settings are read.
    if (!app.states.has_update())
        return {};
    auto const update = app.states.update();
    auto const fields = update->state.copy();
    UpdateMembers members {.installed = fields.installed};
    if (fields.pending) {
        auto const status = updates::status_available(update->world.current_version, fields.pending->version);
        // The status comes as JSON text and is parsed, so that it sits in the settings as a value
        // of its own and not as a quoted string.
        members.available = json::parse(updates::update_state_json(status));
    }
    return members;
}

} // namespace

std::string shortcut_menu_label(std::string_view accelerator, bool registered)
{
    auto const label = platform::shortcut_label(accelerator);
    return registered ? "Show or hide \u00B7 " + label : "Show or hide (" + label + " is taken)";
}

bool login_item_enabled(AppHandle const& app)
{
    auto const state = app_state(app);
    // Asks the system itself, so a login item changed outside the program shows its true state.
    // The flag answers for runs that leave the system alone.
    if (state->saving && !state->run_config.test_root)
        return app.platform.autostart().enabled();
    return state->login_item.load();
}

json settings_json(AppHandle const& app)
{
    auto const state = app_state(app);
    // The live values are copied once and read from the copy, so the members taken from it belong
    // to one moment even if a setting changes meanwhile. The switches below are treated the same
    // way.
    auto const live = state->live.copy();
    auto const autostart = login_item_enabled(app);
    auto const& config = state->run_config;
    auto const switches = state->switches.copy();

    json out = json::object();
    out["shortcut"] = live.shortcut;
    out["shortcut_label"] = platform::shortcut_label(live.shortcut);
    out["shortcut_ok"] = state->shortcut_ok.load();
    out["replies"] = "off";
    out["replies_built"] = false;
    out["interval_secs"] = state->engine->interval_secs.load();
    out["menubar"] = live.menubar;
    out["menubar_icon"] = live.menubar_icon;
    out["appearance"] = live.appearance;
    // null means that no default is set; a stored 0 is shown as the number 0.
    out["default_scale"] = live.default_scale ? finite_or_null(*live.default_scale) : json(nullptr);
    out["size"] = finite_or_null(live.size);
    out["account_names"] = config::account_names_json(live.account_names);
    out["names_width"] = config::names_width_json(live.names_width);
    out["base"] = kZoomPerSize;
    out["autostart"] = autostart;
    out["auto_update_check"] = switches.auto_update_check;
    out["auto_install"] = switches.auto_install;
    auto const update = update_members(app);
    out["update_installed"] = update.installed ? json(*update.installed) : json(nullptr);
    out["update_available"] = update.available;
    out["command_line_link"] = config.command_line_link;
    out["outside_applications"] = switches.outside_applications;
    out["fixed_by_env"] = config.env_keys;
    out["saved"] = state->saving;
    // A path may hold bytes that are not UTF-8, and the JSON library throws on those when it
    // writes the object out, so they are replaced first.
    out["config_file"] = config.config_file ? json(text::lossy_utf8(*config.config_file)) : json(nullptr);
    return out;
}

void shortcut_pause(AppHandle const& app, bool paused)
{
    auto const state = app_state(app);
    auto const shortcut = state->live.copy().shortcut;
    auto accelerator = platform::parse_accelerator(shortcut);
    // With text that does not parse, or in a quiet run, there is no registered shortcut to let go
    // or take back.
    if (!accelerator || state->run_config.quiet)
        return;
    if (paused) {
        app.platform.shortcut().unregister_shortcut();
        return;
    }
    // A shortcut that was refused before the pause is not tried again here. The result is dropped
    // and the flag keeps its value.
    if (state->shortcut_ok.load())
        (void)app.platform.shortcut().register_shortcut(*accelerator, app.shortcut_pressed);
}

Result<void> change_shortcut(AppHandle const& app, std::string const& accelerator_text)
{
    // Parsed before the quiet check, so a quiet run still refuses text that is not a shortcut.
    // Letting go of an earlier shortcut and saving the new one are left to the caller.
    auto accelerator = platform::parse_accelerator(accelerator_text);
    if (!accelerator)
        return fail("not a shortcut: " + accelerator.error());
    if (app_state(app)->run_config.quiet)
        return {};
    // When the guard forbids side effects the refusal is noted with it, and the caller gets the
    // same message as for a shortcut that is taken, so it follows the same failure path.
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse(platform::GuardAction::Shortcut);
        return fail(platform::shortcut_label(accelerator_text) + " is taken by another app or the system");
    }
    if (!app.platform.shortcut().register_shortcut(*accelerator, app.shortcut_pressed))
        return fail(platform::shortcut_label(accelerator_text) + " is taken by another app or the system");
    return {};
}

Result<json> apply_setting(AppHandle const& app, std::string const& key, json value)
{
    auto const state = app_state(app);
    // Refused before any rule runs, so the value given by the environment stays in force and the
    // file is not written.
    if (is_env_fixed(*state, key))
        return fail(key + " is set by an environment variable");
    VORNA_TRY(apply_rule(app, *state, key, value));
    // Built after the change, so the answer carries what was really kept, such as a size moved to
    // its limit.
    return settings_json(app);
}

Result<void> debug_appearance(AppHandle const& app, std::string const& mode)
{
    if (!app_state(app)->run_config.selftest)
        return fail("only in --selftest");
    // An unknown word means Light here, whereas appearance_kind falls back to System. Just the
    // look changes; the live setting and the file keep their value.
    auto const kind = mode == "system" ? platform::Appearance::System
        : mode == "dark"               ? platform::Appearance::Dark
                                       : platform::Appearance::Light;
    post_appearance(app, kind);
    return {};
}

json finite_or_null(double value)
{
    return std::isfinite(value) ? json(value) : json(nullptr);
}

} // namespace vorna::lib
