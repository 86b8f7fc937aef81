#pragma once

// The messages of one OpenCode session for the conversation reader: one
// bounded slice of the session's messages (ordered by creation time, then
// id) with their text and tool parts, from opencode.db's message and part
// tables. Every value reaches SQL as a bound parameter.

#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::opencode {

inline constexpr std::uint32_t kConversationBusyMs = 300;
inline constexpr std::size_t kMostParts = 4'096;
inline constexpr std::uint64_t kPartTextBudget = 4'194'304;

// One usable part of a fetched message.
struct OpenCodeRecord {
    std::string message_id = {};
    std::optional<std::string> text = {}; // none for a tool call
    std::string who = {};                  // "you" or "agent"
    std::int64_t at_ms = 0;
    std::optional<std::string> model = {};
    std::optional<std::string> effort = {};
};

struct OpenCodeMessages {
    std::optional<std::int64_t> latest_ms = {};
    std::vector<OpenCodeRecord> records = {};
    std::vector<std::string> ids = {}; // the fetched messages, in order
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
};

// With a cursor the offset is the one asked for (at most the count); without
// one, the newest limit messages.
[[nodiscard]] Result<OpenCodeMessages> query_opencode_messages(ReadGuard& guard, std::string const& database,
    std::string_view session_id, bool has_cursor, std::uint64_t offset, std::uint64_t limit);

// The number of messages the session has in the database; 0 when it has
// none or the database cannot be read.
std::uint64_t opencode_message_count(ReadGuard& guard, std::string const& database, std::string_view session_id);

} // namespace vorna::scanner::opencode
