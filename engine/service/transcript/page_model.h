#pragma once

// The JSON of one conversation page and of the cursors the page sends back:
// a TurnPage with its items, its pending ask and its two cursors. Members are
// written in a fixed order; 64-bit values the page must carry back exactly
// travel as [low 32 bits, high 32 bits].

#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::transcript {

// The model and effort a turn or a page ran with.
struct Run {
    std::optional<std::string> model = {};
    std::optional<std::string> effort = {};
    bool operator==(Run const&) const = default;
};

struct TurnItem {
    enum class Kind { Turn, Steps };
    Kind kind = Kind::Turn;
    std::string id = {};
    std::string who = {}; // "you" or "agent"; turns only
    std::int64_t at_ms = 0;
    std::string text = {}; // turns only
    bool cut = false;
    Run run = {};            // turns only
    std::uint32_t n = 0; // steps only
    // The record position the id was made with; never sent.
    std::uint64_t offset = 0;
    bool operator==(TurnItem const&) const = default;
};

struct PendingAsk {
    std::string kind = {};
    std::string text = {};
    std::vector<std::string> options = {};
    std::int64_t at_ms = 0;
    std::uint32_t more = 0;
    bool operator==(PendingAsk const&) const = default;
};

enum class PageDirection { Older, Newer };

struct Snapshot {
    std::uint64_t generation = 0;
    std::uint64_t file_end = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    std::optional<std::uint64_t> fingerprint = {};
    std::uint64_t end = 0;
    bool operator==(Snapshot const&) const = default;
};

struct PageCursor {
    Snapshot snapshot = {};
    std::uint64_t boundary = 0;
    PageDirection direction = PageDirection::Older;
    std::uint64_t proof = 0;
    bool operator==(PageCursor const&) const = default;
};

// A source file's size and modification time, before or after a read.
struct FileSide {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    bool operator==(FileSide const&) const = default;
};

struct TurnPage {
    bool found = true;
    std::string source = {};
    std::vector<TurnItem> items = {};
    std::optional<PendingAsk> ask = {};
    std::optional<std::int64_t> last_activity_ms = {};
    Run run = {};
    bool earlier = false;
    std::optional<PageCursor> older_cursor = {};
    std::optional<PageCursor> newer_cursor = {};
    bool limited = false;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_decoded = 0;
    std::uint64_t ms = 0;
    FileSide before = {};
    FileSide after = {};
};

nlohmann::ordered_json u32_pair(std::uint64_t value);
nlohmann::ordered_json snapshot_json(Snapshot const& snapshot);
nlohmann::ordered_json cursor_json(PageCursor const& cursor);
nlohmann::ordered_json item_json(TurnItem const& item);
nlohmann::ordered_json ask_json(PendingAsk const& ask);
nlohmann::ordered_json turn_page_json(TurnPage const& page);
// The page as the command answers it: one JSON text.
std::string turn_page_text(TurnPage const& page);

// A cursor as the page sends it back: an object by member names or an array
// of the values in declaration order. The failure names what was wrong.
[[nodiscard]] Result<PageCursor> cursor_from_json(nlohmann::json const& value);

// The record position inside an item id: the hexadecimal digits between its
// last two colons.
std::optional<std::uint64_t> item_position(std::string_view id);

} // namespace vorna::transcript
