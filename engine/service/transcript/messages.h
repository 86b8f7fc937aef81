#pragma once

// The fixed texts a conversation read answers with instead of a page; the
// page shows them as they stand.

#include <string_view>

namespace vorna::transcript {

inline constexpr std::string_view kUnreadable = "This conversation could not be read.";
inline constexpr std::string_view kChanged = "This conversation changed. Reopen it to load the latest messages.";
inline constexpr std::string_view kOverLimit = "This compressed conversation exceeds Vorna's detail reading limit. "
                                               "Open it in Codex to see the conversation.";
inline constexpr std::string_view kSearchLimit = "Vorna could not locate the conversation within its detail search "
                                                 "limit. Open the session in its app to read it.";
inline constexpr std::string_view kNotFound = "This session\u2019s conversation was not found.";

// The command's own answers around a read.
inline constexpr std::string_view kStandin = "standin";
inline constexpr std::string_view kOpenFirst = "Open this session to read its conversation.";
inline constexpr std::string_view kNoSessionId = "No session id.";
inline constexpr std::string_view kStillLoading = "A conversation page is still loading. Try again in a moment.";
inline constexpr std::string_view kSelectionChanged = "Conversation selection changed.";
inline constexpr std::string_view kReaderStopped = "The conversation reader stopped. Try reopening the session.";

} // namespace vorna::transcript
