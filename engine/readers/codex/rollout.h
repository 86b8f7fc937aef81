#pragma once

// The ends of Codex rollout files (one JSON record per line, newest last):
// the last turn event of a thread and its latest activity, found by reading
// the file backwards in windows. Files are opened directly (callers pass the
// read guard first) and never written; nothing here decompresses. Safe from
// any thread.

#include "engine/foundations/json_pick.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorna::scanner {

// The last turn of a rollout; the values are the codes other readers keep.
enum class TurnKind : int {
    Started = 0,
    Completed = 1,
    Aborted = 2,
    None = 3,
};

// How far back a tail scan reads and what it parses.
struct TailScanLimits {
    std::size_t window = 0;
    std::uint64_t byte_limit = 0;
    // Only lines holding the "event_msg" token are parsed, activity is not
    // collected, and the scan ends at the first turn event.
    bool turn_lines_only = false;
};

// The record reader of the thread pages: a small, cheap tail.
inline constexpr TailScanLimits kRecordTail {.window = 16'384, .byte_limit = 65'536, .turn_lines_only = false};
// read_rollout_turn_state with and without activity.
inline constexpr TailScanLimits kTurnStateTail {.window = 131'072, .byte_limit = 1'000'000, .turn_lines_only = false};
inline constexpr TailScanLimits kTurnEventTail {.window = 131'072, .byte_limit = 1'000'000, .turn_lines_only = true};

// What a tail scan found: the last turn event of the part read (its payload
// and the seconds of its timestamp, 0 when not a valid stamp) and the latest
// activity time among the lines handled.
struct RolloutTail {
    TurnKind turn = TurnKind::None;
    nlohmann::json turn_payload;
    double turn_time = 0.0;
    double activity = 0.0;
};

// Reads the file backwards from its end, newest line first, until a turn
// event (and, unless turn_lines_only, some activity) is known or a limit
// ends the scan. A record cut by a window is carried whole into the next one.
RolloutTail scan_rollout_tail(std::string const& path, TailScanLimits const& limits);

// For a completed turn: its last agent message asks the user and is no offer.
bool tail_completion_asks(RolloutTail const& tail);

enum class TurnRead : bool {
    TurnOnly, // only lines that can hold a turn event are parsed; activity stays 0
    Full,     // every line read is parsed and the latest activity collected
};

struct TurnState {
    TurnKind turn = TurnKind::None;
    // Completed: the waiting paragraph as a text value, null when the final
    // message does not ask. Aborted: the payload's "reason" as given. Else null.
    nlohmann::json reason;
    double turn_time = 0.0;
    double activity = 0.0;
};

TurnState read_rollout_turn_state(std::string const& path, TurnRead read);

// The activity time of one rollout record (seconds), or 0 when the record is
// no real activity: turn bookkeeping, metadata, or context Codex injects as
// a user message.
double rollout_record_kind(nlohmann::json const& record);
// The parts of a record rollout_record_kind reads.
JsonShape const& rollout_record_kind_shape();

} // namespace vorna::scanner
