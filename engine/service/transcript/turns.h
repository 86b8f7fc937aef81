#pragma once

// Turning one window of a conversation file into a page's items: the user's
// and the agent's turns and the runs of tool steps between them, for Claude
// Code transcripts, Codex rollouts and Antigravity step logs. Works on text
// already in memory; nothing here reads files or keeps state between calls.

#include "engine/service/transcript/asks.h"
#include "engine/service/transcript/page_model.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::transcript {

inline constexpr std::size_t kMostItems = 40;
inline constexpr std::size_t kMostRecords = 256;
inline constexpr std::uint64_t kWindowBytes = 524'288;
inline constexpr std::size_t kCodexLookBackBytes = 524'288;

// An Antigravity step index → the step's full text, for steps the log cut.
using FullTexts = std::map<std::int64_t, std::string>;

// Makes item ids: "<prefix>:<offset hex>:<n hex>".
struct Seq {
    std::string prefix = {};
    std::uint64_t offset = 0;
    std::uint32_t n = 0;
    std::string id() const;
};

class TurnList {
public:
    explicit TurnList(std::string prefix) : m_seq {.prefix = std::move(prefix)} {}

    Seq& seq() { return m_seq; }
    Run& run() { return m_run; }
    std::vector<TurnItem>& items() { return m_items; }

    // Appends a turn with the trimmed text; an empty text adds nothing.
    // Gives whether an item was added.
    bool push_turn(std::string_view who, std::int64_t at_ms, std::string_view text);
    // Adds k steps to a run that ends the list, else starts a run.
    bool push_steps(std::uint32_t k, std::int64_t at_ms);
    // With merge, joins an agent turn that ends the list; else push_turn.
    bool push_agent_text(std::int64_t at_ms, std::string_view text, bool merge);

private:
    std::vector<TurnItem> m_items = {};
    Run m_run = {};
    Seq m_seq;
};

std::string strip_injected_blocks(std::string_view text);
std::optional<std::string> claude_user_text(nlohmann::json const& record);
std::string codex_message_text(nlohmann::json const& payload);
bool is_command_wrapper(std::string_view text);

struct Extraction {
    std::vector<TurnItem> items = {};
    std::optional<PendingAsk> ask = {};
};

// The items of the records between source offsets start and end of text,
// whose first byte lies at source offset base.
Extraction extract_turns(std::string_view text, std::uint64_t base, std::uint64_t start, std::uint64_t end,
    std::string_view source, std::string_view prefix, FullTexts const& full_texts);

struct WindowTurns {
    std::optional<std::int64_t> last_activity_ms = {};
    std::vector<TurnItem> items = {};
    std::optional<PendingAsk> ask = {};
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool limited = false;
};

struct WindowRequest {
    std::string_view text = {};
    std::uint64_t base = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t data_end = 0;
    bool newer = false;
    std::string_view source = {};
    std::string_view prefix = {};
    std::string_view session_id = {};
    FullTexts const* full_texts = nullptr;
    // Wall-clock seconds; activity more than a minute ahead of it is ignored.
    double now_seconds = 0;
};

// One page of the window [from, to): cut to whole records, at most 256 of
// them and 40 items, with its last activity and, at the data's end, its ask.
WindowTurns window_turns(WindowRequest const& request);

} // namespace vorna::transcript
