#pragma once

// Small readers that learn about a Claude session without reading a whole
// transcript: what it is (working folder, entry point, account, title) from
// its ends, and whether it waits for the person from its last 128 KiB.

#include "engine/foundations/stores.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner {

struct TranscriptMetadata {
    std::optional<std::string> cwd;
    std::optional<std::string> entrypoint;
    std::optional<std::string> account;
    // The head's last custom title, else its first AI title or agent name.
    std::optional<std::string> title;
};

// Charges the byte budget before each of its (at most two) 64 KiB reads.
TranscriptMetadata claude_transcript_metadata(std::string const& path, std::uint64_t size, std::uint64_t& budget);

struct TailWait {
    double time = 0;
    std::vector<std::string> kinds;
};
TailWait claude_tail_wait(std::string const& path, std::string_view session_id);

// "cliSessionId" of every desktop code-session file of the store's desktop
// folder, to that file's path. Built once per desktop folder and kept, so a
// session created later is not in it until the next start.
using DesktopFilesByCliId = std::map<std::string, std::string>;
std::shared_ptr<DesktopFilesByCliId const> desktop_files_by_cli_id(AgentStore const& store);
// Forgets every built index.
void clear_desktop_files_by_cli_id_for_tests();

namespace claude {

// One string value out of text that need not be valid JSON.
std::optional<std::string> find_raw_string_field(std::string_view text, std::string_view key);

} // namespace claude
} // namespace vorna::scanner
