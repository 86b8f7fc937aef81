#pragma once

// The engine's side of the page's scan commands, and the two lookups the
// session actions and the reader make by key or by root. Lookups answer from
// what the last good scan left in memory first and fall back to the catalog,
// so a session or project that dropped out of the scan window but is still
// in the history works as well.

#include "engine/foundations/result.h"
#include "engine/service/api/api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::api {

inline constexpr std::string_view kHistoryUpdateRunning = "A history update is already running. Try again in a moment.";
inline constexpr std::string_view kInvalidSessionIdentity = "Invalid session identity.";
inline constexpr std::string_view kSessionNotInMetadata = "That session is not in the available metadata.";

inline constexpr std::size_t kSessionKeyMaxBytes = 512;
inline constexpr std::size_t kProjectRootMaxBytes = 8'192;

// The answer of scan_json: the last good document's hash, one line feed and
// the document text, in one buffer of exactly that size; empty before the
// first good scan.
std::string answer_scan_document(Engine& engine);

// request_scan: asks for a scan for the page; a refused request simply does
// not run.
void request_scan(std::shared_ptr<Engine> const& engine);

// load_older_history: a scan that also reaches further back. Refused while
// a scan is in flight and in runs with stand-in data.
[[nodiscard]] Result<void> load_older_history(std::shared_ptr<Engine> const& engine);

// detail_focus on the focused key of the application's window block, whose
// lock the caller holds: a different key (absent counts as a value) replaces
// the focused one and raises the focus generation by one. Gives whether it
// changed.
bool apply_detail_focus(std::optional<std::string>& focused, std::atomic<std::uint64_t>& generation,
    std::optional<std::string> key);

// What the engine knows to open, resume or read a session: from the last good
// scan, else from the session's catalog row.
[[nodiscard]] Result<ResidentSession> resume_command_for(Engine& engine, std::string const& key);

// Whether a project root is one the last good scan showed or the catalog
// holds. Byte for byte; never fails (any problem answers false).
bool is_known_root(Engine& engine, std::string const& root);

} // namespace vorna::api
