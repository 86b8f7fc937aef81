#pragma once

// The user's clear gestures: a session that waited on the user is marked as
// seen to until it moves again, and a clear is undone by removing its marks
// (all of a session's, or only those of one gesture). Both answer the whole
// cleared-marks record and announce nothing.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"
#include "engine/service/cleared/cleared.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::api {

inline constexpr std::string_view kClearListChanged = "The list changed. Open the menu again to clear this.";
inline constexpr std::string_view kUnclearListChanged = "The list changed. Open the menu again.";

inline constexpr std::size_t kClearTargets = 4'096;

struct ClearTarget {
    std::string key;
    std::int64_t last = 0; // the session's activity the page saw, 0 when unknown
    bool operator==(ClearTarget const&) const = default;
};

// The time of one clear gesture: the engine clock, or one more than the
// gesture before when the clock is not past it.
std::int64_t take_clear_time(Engine& engine);

// Marks every target with one gesture's time; the oldest marks make room
// past the cap. Logs "<n> session(s) cleared" on success. Fails with
// kClearListChanged for an empty or overlong list or a key of 0 or more
// than 512 bytes, or with the save's reason (the record then unchanged).
[[nodiscard]] Result<cleared::ClearedMarks> clear_sessions(Engine& engine, std::span<ClearTarget const> targets);

// Removes the keys' marks, with expected_at only the marks of that gesture.
// Fails with kUnclearListChanged past 4,096 keys, or with the save's reason.
[[nodiscard]] Result<cleared::ClearedMarks> unclear_sessions(Engine& engine, std::span<std::string const> keys,
    std::optional<std::int64_t> expected_at);

} // namespace vorna::api
