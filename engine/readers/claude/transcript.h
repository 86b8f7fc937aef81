#pragma once

// Reading one Claude Code transcript: its end, back to the last prompt the
// person typed (what the session is doing now), and its beginning (how it
// started).

#include "engine/foundations/fsx.h"
#include "engine/foundations/json_pick.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::scanner {

inline constexpr std::size_t kTranscriptTailWindow = 131'072;
inline constexpr std::size_t kTranscriptTailBudget = 1'500'000;
inline constexpr std::size_t kTranscriptHeadSize = 65'536;

struct TranscriptFindings {
    std::vector<std::pair<std::string, nlohmann::json>> wait_items;
    std::optional<std::string> account;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    nlohmann::json title;
    nlohmann::json cwd;
    nlohmann::json entrypoint;
    double last_activity = 0;
    std::optional<std::string> last_state; // "prompt", "system", "interrupted", "tool_result"
    bool has_assistant = false;
};

struct TranscriptHead {
    std::optional<std::string> first_prompt;
    std::optional<nlohmann::json> cwd;
    std::optional<nlohmann::json> entrypoint;
    std::optional<nlohmann::json> turn_origin;
    double started = 0;
};

TranscriptFindings scan_claude_transcript(std::string const& path);
// The findings over a tail's records in file order, each read by
// transcript_tail_shape (or whole: the answers are the same).
TranscriptFindings findings_of_records(std::vector<nlohmann::json> const& records, std::string_view stem);
JsonShape const& transcript_tail_shape();
TranscriptHead read_transcript_head(std::string const& path);

// The same readings, kept across scans for as long as the file's stamp stays
// the same, so a scan in which a transcript did not change does not read it.
// A caller that stamped the file already (a scan's listing) passes that
// stamp, which stands for the file as the scan saw it; else it is stated.
TranscriptFindings cached_transcript_findings(std::string const& path, FileStamp const* listed = nullptr);
TranscriptHead cached_transcript_head(std::string const& path, FileStamp const* listed = nullptr);
// The same, shared with the cache rather than copied out of it: a scan asks
// for every recent transcript's readings, most of them kept.
std::shared_ptr<TranscriptFindings const> kept_transcript_findings(
    std::string const& path, FileStamp const* listed = nullptr);
std::shared_ptr<TranscriptHead const> kept_transcript_head(std::string const& path, FileStamp const* listed = nullptr);
// Both readings of path, when the cache holds them as things stand: found
// in one look, for a scan that would otherwise look for each in turn.
struct HeldTranscriptReadings {
    std::shared_ptr<TranscriptHead const> head;
    std::shared_ptr<TranscriptFindings const> findings;
};
std::optional<HeldTranscriptReadings> held_transcript_readings(std::string const& path,
    FileStamp const* listed = nullptr);
// Whether both readings of path would come from the cache as things stand.
bool transcript_readings_held(std::string const& path, FileStamp const* listed = nullptr);
void clear_transcript_cache_for_tests();

// The file name less ".jsonl"; empty when the name does not end so.
std::string transcript_session_stem(std::string_view path);

} // namespace vorna::scanner
