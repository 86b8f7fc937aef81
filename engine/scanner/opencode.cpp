/*
 * Answers each OpenCode page request with an empty, exhausted page, and finds the oldest record of
 * a page, from which a walk into older history can go on.
 */
#include "engine/scanner/opencode.h"

#include <cmath>
#include <compare>

namespace vorna::scanner {

SessionPage opencode_sessions_page(AgentStore const&, std::optional<PageCursor> const&, std::size_t,
    std::vector<std::string>&)
{
    return SessionPage {{}, true};
}

std::optional<PageCursor> oldest_record_cursor(std::vector<SessionRecord> const& records)
{
    std::optional<PageCursor> oldest;
    for (auto const& record : records) {
        PageCursor cursor {record.source_ts, record.tool + ":" + record.id};
        // strong_order ranks NaN and signed zeros too, where a plain < would leave NaN unordered
        // and the result dependent on record order.
        if (!oldest)
            oldest = std::move(cursor);
        else if (auto order = std::strong_order(cursor.time, oldest->time);
                 order < 0 || (order == 0 && cursor.key < oldest->key))
            oldest = std::move(cursor);
    }
    return oldest;
}

} // namespace vorna::scanner
