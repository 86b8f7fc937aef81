#pragma once

// Turning one agent session file into counts. The complete JSONL lines of a
// file are read from a start offset (plain files) or from the beginning
// (Zstandard files) within a byte budget; each line keeps only the few
// members counting needs, and adds to the file's Acc: lines seen, first and
// last record time, and per 5-minute bucket its prompts, messages and tool
// steps. Built for large files still being written: one line in memory at a
// time (4 MiB at most; longer lines are read with every string cut after
// 64 KiB), texts kept to 96 bytes, and an unfinished last line left for the
// next read.

#include "engine/foundations/fsx.h"
#include "engine/foundations/result.h"
#include "engine/readers/activity/counts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::activity {

inline constexpr std::size_t kShortTextBytes = 96;
inline constexpr std::size_t kContentTextBytes = 80;
inline constexpr std::size_t kLineLimit = 4'194'304;
inline constexpr std::size_t kClampedStringBytes = 65'536;

// One counted session file.
struct ActivityFile {
    std::string path;
    std::string key; // the session key; "claude:<id>" for Claude files
    FileStamp stamp;
    bool compressed = false;
    ActivityKind kind = ActivityKind::Claude;
    bool operator==(ActivityFile const&) const = default;
};

struct RecContent {
    std::string text; // the first text, at most 80 bytes
    bool has_text = false;
    std::uint32_t tool_uses = 0;
    bool has_tool_result = false;
    bool has_image = false;
};

struct RecBody {
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> role;
    std::optional<std::string> kind;
    RecContent content;
};

// One parsed line: only the members counting needs.
struct Rec {
    std::optional<std::string> type;
    std::optional<std::string> timestamp;
    bool is_meta = false;
    bool tool_use_result = false;
    std::optional<std::string> prompt_source;
    std::optional<std::string> uuid;
    std::optional<std::string> session_id;
    bool is_sidechain = false;
    bool is_compact_summary = false;
    bool is_api_error_message = false;
    RecBody origin;
    RecBody message;
    RecBody payload;
    std::optional<std::string> created_at;
    std::optional<std::string> source;
    RecContent content;
    std::uint32_t tool_calls = 0;
};

// One line without its line feed; none when it is not exactly one JSON
// object or array (a member twice, nesting past 128 levels, anything after).
std::optional<Rec> parse_rec(std::string_view line);

// Whole seconds since 1970 UTC of the record's time member for its kind.
std::optional<std::int64_t> record_time(Rec const& rec, ActivityKind kind);

struct RecordContext {
    std::string session_id; // the key after "claude:", else empty
    std::int64_t birth = 0;  // seconds; 0 when unknown
    ActivityKind kind = ActivityKind::Claude;
};

RecordContext record_context(ActivityFile const& file);

// Adds one line's record (none: unreadable) to acc.
void count_record(Acc& acc, std::optional<Rec> const& rec, RecordContext const& context, std::int64_t since_bucket);

struct ActivityRead {
    std::optional<std::uint64_t> head; // compressed files: FNV-1a 64 of the first 4,096 decompressed bytes
    std::uint64_t offset = 0;          // right after the last complete line handled
    std::uint64_t counted = 0;         // bytes of the complete lines handled
    std::uint64_t consumed = 0;        // bytes taken under the budget, read-ahead included
    bool at_budget = false;            // the budget ran out
};

// Counts the complete lines of a file from start (plain files) into acc,
// reading at most budget bytes. Fails, acc unchanged, when the file cannot be
// opened or positioned or its Zstandard frame header cannot be read.
[[nodiscard]] Result<ActivityRead> read_activity_records(ActivityFile const& file, std::uint64_t start, Acc& acc,
    std::int64_t since_bucket, std::uint64_t budget);

// The first limit decompressed bytes of a file's first Zstandard frame (fewer
// when it is shorter); none when the file is not such a file.
std::optional<std::string> read_zst_head(std::string const& path, std::size_t limit);

// The bytes of an over-long line with every JSON string cut after 64 KiB,
// neither a character, an escape nor a surrogate pair split. Feed it the
// line in pieces; the result is again JSON when the line was.
class StringClamp {
public:
    void feed(std::string_view bytes, std::string& out);

private:
    bool m_in_string = false;
    bool m_dropping = false;
    bool m_after_high_surrogate = false; // the byte just passed ended \uD800-\uDBFF
    int m_escape = 0;                    // 0 none, 1 after the backslash, 2-5 in \u digits
    unsigned m_unit = 0;
    std::size_t m_passed = 0;
};

} // namespace vorna::scanner::activity
