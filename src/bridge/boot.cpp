/*
 * Answers a page's boot with one JSON object that describes the app's state. boot gathers the
 * engine state, settings, switches and run configuration into a BootInputs, and boot_payload_text
 * turns that into text from the inputs alone. The object is put together as text because some
 * members arrive already written as JSON. Gathering also has an effect of its own: the item
 * rectangle sent to the page is stored in the window block.
 */
#include "src/bridge/boot.h"

#include "src/bridge/mine_commands.h"

#include "engine/service/api/listener.h"
#include "src/config/buildinfo.h"
#include "src/config/config.h"
#include "src/config/run_flags.h"
#include "src/state/launch_clock.h"
#include "src/popdown/popdown.h"
#include "src/state/settings.h"
#include "src/platform/shortcut.h"

#include <cmath>

namespace vorna::bridge {

namespace {

constexpr std::string_view kScenePrefix = "--scene=";

// Appends "key":value to an object being written by hand, so that members
// written by other modules keep their own text.
void member(std::string& out, std::string_view key, std::string_view value_text)
{
    // A length of 1 means that only the opening brace is there, so no comma is due; out must
    // therefore start as "{". The key is not escaped, and value_text must be complete JSON.
    out += out.size() == 1 ? "\"" : ",\"";
    out += key;
    out += "\":";
    out += value_text;
}

std::string optional_text_json(std::optional<std::string> const& text)
{
    // dump adds the quotes and escapes, and it throws on text that is not UTF-8; boot_payload_text
    // catches that.
    return text ? nlohmann::json(*text).dump() : "null";
}

} // namespace

std::string cleared_marks_json(cleared::ClearedMarks const& marks)
{
    return cleared::cleared_marks_answer(marks);
}

std::optional<std::string> scene_view(config::Config const& config, std::vector<std::string> const& arguments)
{
    if (!config.standin)
        return std::nullopt;
    // The first match wins: "--scene=week" gives "week", and a bare "--scene=" gives an empty
    // text, not none.
    for (auto const& argument : arguments) {
        if (argument.starts_with(kScenePrefix))
            return argument.substr(kScenePrefix.size());
    }
    return std::nullopt;
}

Result<std::string> boot_payload_text(BootInputs const& inputs)
{
    std::string out = "{";
    // A single string that is not UTF-8 makes dump throw. The whole payload then becomes an error,
    // and the half-written text is dropped.
    try {
        member(out, "move_to_applications", inputs.outside_applications ? "true" : "false");
        std::string scan;
        api::scan_status_json(inputs.engine.scan, scan);
        member(out, "scan", scan);
        member(out, "standin", inputs.config.standin ? "true" : "false");
        member(out, "selftest", optional_text_json(inputs.config.selftest));
        member(out, "open_on_launch", inputs.config.open_on_launch ? "true" : "false");
        // Null whatever the inputs hold, as is scene below; a scene named on the command line
        // travels in view.
        member(out, "open_session", "null");
        member(out, "soak", optional_text_json(inputs.config.soak));
        member(out, "scene", "null");
        member(out, "view", optional_text_json(scene_view(inputs.config, inputs.arguments)));
        member(out, "scanning", inputs.engine.scanning ? "true" : "false");
        member(out, "shortcut", nlohmann::json(platform::shortcut_label(inputs.config.shortcut)).dump());
        member(out, "shortcut_ok", inputs.shortcut_ok ? "true" : "false");
        member(out, "settings", inputs.settings.dump());
        std::string hidden;
        api::hidden_state_json(inputs.engine.hidden, hidden);
        member(out, "hidden", hidden);
        member(out, "cleared", cleared_marks_json(inputs.cleared));
        member(out, "mine", inputs.mine ? inputs.mine->dump() : "null");
        member(out, "version", nlohmann::json(buildinfo::kAppVersion).dump());
        member(out, "build", optional_text_json(inputs.build));
        member(out, "version_label", nlohmann::json(buildinfo::version_label(buildinfo::kAppVersion, inputs.build)).dump());
        member(out, "support_email", nlohmann::json(buildinfo::support_email()).dump());
        member(out, "item", lib::frame_json(inputs.item));
        member(out, "config", config::config_json(inputs.config).dump());
        member(out, "products", inputs.engine.products.dump());
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
    out += "}";
    return out;
}

Result<Answer> boot(CommandContext const& context)
{
    auto& states = context.app.states;
    auto state = states.app();
    BootInputs inputs;
    inputs.engine = api::boot_engine_state(*state->engine);
    inputs.settings = lib::settings_json(context.app);
    // Read once and used twice, so that the window block and the page get the same rectangle.
    inputs.item = lib::read_item_rect(context.app, std::nullopt);
    state->window.change([&](lib::WindowBlock& block) { block.last_item_rect = inputs.item; });
    lib::log_line("page booted");
    inputs.config = state->run_config;
    inputs.arguments = config::process_arguments();
    inputs.shortcut_ok = state->shortcut_ok.load();
    inputs.cleared = api::cleared_marks_snapshot(*state->engine);
    // Without this state, mine stays unset and the payload carries null for it.
    if (states.has_mine())
        inputs.mine = mine_view(*states.mine());
    inputs.build = buildinfo::bundle_version();
    inputs.outside_applications = state->switches.copy().outside_applications;
    auto text = VORNA_TRY(boot_payload_text(inputs));
    return JsonAnswer {std::move(text)};
}

} // namespace vorna::bridge
