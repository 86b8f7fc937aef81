#pragma once

// The boot payload: everything the page needs before its first scan, in one
// compact JSON object whose members come in a fixed order.

#include "engine/service/api/status.h"
#include "engine/service/cleared/cleared.h"
#include "src/bridge/call.h"
#include "src/bridge/dispatch.h"
#include "src/config/config.h"
#include "src/state/app_state.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorna::bridge {

// What the payload is written from, read afresh on every boot.
struct BootInputs {
    bool outside_applications = false;
    api::EngineBootState engine = {};
    config::Config config = {};
    std::vector<std::string> arguments = {}; // the process's, the program first
    bool shortcut_ok = false;
    nlohmann::json settings = nlohmann::json::object();
    cleared::ClearedMarks cleared = {};
    std::optional<nlohmann::json> mine = {};
    std::optional<std::string> build = {};
    std::optional<lib::ItemRect> item = {};
};

// The 22 members in their order; fails with the JSON writer's text when a
// path of the configuration is not UTF-8.
[[nodiscard]] Result<std::string> boot_payload_text(BootInputs const& inputs);

// {"version","revision","sessions":{key:{"at","last"}}}, compact.
std::string cleared_marks_json(cleared::ClearedMarks const& marks);

// On stand-in data, the text after "--scene=" of the first argument that
// begins so; none otherwise.
std::optional<std::string> scene_view(config::Config const& config, std::vector<std::string> const& arguments);

// The command: gathers the inputs, logs "page booted" and answers the text.
[[nodiscard]] Result<Answer> boot(CommandContext const& context);

} // namespace vorna::bridge
