#pragma once

// The Make it mine commands: mine_get answers the layer's view, mine_set
// takes the page's whole document, puts it in order, saves mine.json and
// answers the new view, and debug_mine lets a test run switch the layer,
// plant, remove and inspect the file. All answer within the bridge's call,
// file work included.

#include "engine/foundations/result.h"
#include "engine/service/mine/mine.h"
#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/state/app_state.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace vorna::bridge {

inline constexpr std::string_view kMineSwitchedOff = "Make it mine is switched off.";
inline constexpr std::string_view kOnlyInTestRun = "only in a test run";
inline constexpr std::string_view kUnknownAction = "unknown action";

// Whether the layer is on: always in a real run; in a test run unless the
// run's switch holds off.
bool mine_enabled(lib::MineState const& mine);

// The view, or none while the layer is off (boot's "mine" and mine_get).
std::optional<nlohmann::json> mine_view(lib::MineState const& mine);

[[nodiscard]] Result<Answer> mine_get_command(lib::MineState const& mine);
// read_ahead: the document already read from the call's text (its place in
// args is null), when it was.
[[nodiscard]] Result<Answer> mine_set_command(lib::MineState const& mine, Arguments const& args,
    std::shared_ptr<mine::MineDocument> const& read_ahead = nullptr);
[[nodiscard]] Result<Answer> debug_mine_command(lib::MineState& mine, Arguments const& args);

} // namespace vorna::bridge
