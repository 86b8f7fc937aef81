/*
 * Builds one page of an OpenCode session by choosing a database, fetching a window of messages,
 * turning their records into items, trimming those and sealing cursors for the neighbouring pages.
 * Positions count messages, and the page covers the half-open range from first to next. A request
 * with a cursor also fetches the anchor, a message the neighbouring page already covered, and goes
 * on only if its hash matches the cursor's fingerprint. The anchor is then dropped, so the steps
 * after it see new messages only.
 */
#include "engine/service/transcript/opencode_page.h"

#include "engine/foundations/fsx.h"
#include "engine/readers/opencode.h"
#include "engine/service/transcript/messages.h"
#include "engine/service/transcript/snapshots.h"
#include "engine/service/transcript/turns.h"

#include <algorithm>

namespace vorna::transcript {

namespace {

std::unexpected<std::string> fail(std::string_view message)
{
    return std::unexpected(std::string(message));
}

// The first readable database that knows the session, else the first
// readable one.
std::optional<std::string> choose_database(scanner::ReadGuard& guard, std::vector<std::string> const& databases,
    std::string_view session_id)
{
    std::optional<std::string> first;
    for (auto const& database : databases) {
        if (!scanner::guard_permits(guard, database) || scanner::guard_kind(guard, database) != scanner::PathKind::File)
            continue;
        if (!first)
            first = database;
        // A lone database would be returned either way, so its messages are not counted.
        if (databases.size() == 1 || scanner::opencode::opencode_message_count(guard, database, session_id) > 0)
            return database;
    }
    return first;
}

// The defaults serve a read without a cursor. An Older cursor near the start also asks for offset
// 0, so the query is told separately whether a cursor was given.
struct Request {
    std::uint64_t offset = 0;
    std::uint64_t limit = kOpenCodePageMessages;
};

} // namespace

Result<TurnPage> read_opencode_page(std::vector<std::string> const& databases, std::string_view session_id,
    std::optional<PageCursor> const& cursor, ReadContext const& context)
{
    // 1 and 2.
    auto const hash = opencode_session_hash(session_id);
    Request request;
    if (cursor) {
        // Boundary 0 is refused because b - 1 below would wrap around. The generation ties the
        // cursor to this session and to this process's key.
        if (!cursor->snapshot.fingerprint || cursor->snapshot.generation != hash || cursor->boundary == 0)
            return fail(kChanged);
        auto const b = cursor->boundary;
        if (cursor->direction == PageDirection::Newer) {
            // Starts one message early so the anchor comes first: boundary 200 asks for offset 199
            // and 101 messages, which leaves up to 100 new ones.
            request = Request {.offset = b - 1, .limit = kOpenCodePageMessages + 1};
        } else {
            // Here the boundary is the anchor's own position, so the anchor comes last: boundary
            // 250 asks for 150 to 250, and boundary 30 for 0 to 30.
            auto const offset = b < kOpenCodePageMessages ? 0 : b - kOpenCodePageMessages;
            request = Request {.offset = offset, .limit = b - offset + 1};
        }
    }
    // 3 and 4.
    auto database = choose_database(*context.guard, databases, session_id);
    if (!database)
        return fail(kNotFound);
    TurnPage page;
    page.source = "db";
    page.before = size_and_mtime_ms(*database);

    // 5.
    auto fetched = scanner::opencode::query_opencode_messages(*context.guard, *database, session_id,
        cursor.has_value(), request.offset, request.limit);
    if (!fetched)
        return fail(kUnreadable);
    auto& m = *fetched;

    // 6. The anchor message must still be the one the cursor was made at.
    if (cursor) {
        if (m.ids.empty() || m.offset != request.offset)
            return fail(kChanged);
        bool const newer = cursor->direction == PageDirection::Newer;
        auto const anchor = newer ? m.ids.front() : m.ids.back();
        if (message_id_hash(anchor) != *cursor->snapshot.fingerprint)
            return fail(kChanged);
        if (newer)
            m.ids.erase(m.ids.begin());
        else
            m.ids.pop_back();
        std::erase_if(m.records, [&](auto const& record) { return record.message_id == anchor; });
        // With the anchor gone from the front, the first id left sits at the boundary. An Older
        // window loses its last id, so its offset stands.
        if (newer)
            m.offset = cursor->boundary;
        // A cursor is sealed only when more messages lay beyond it, so finding none means the
        // session changed.
        if (m.ids.empty())
            return fail(kChanged);
    }
    // 7.
    if (!m.latest_ms)
        return fail(kNotFound);

    // 8. Items, numbered within each message.
    TurnList list("oc");
    std::optional<std::string> previous;
    for (auto const& record : m.records) {
        bool const same = previous && *previous == record.message_id;
        if (!same) {
            // Looking the id up, instead of counting records, keeps positions right when a message
            // has no records.
            auto position = std::find(m.ids.begin(), m.ids.end(), record.message_id) - m.ids.begin();
            list.seq().offset = m.offset + static_cast<std::uint64_t>(position);
            list.seq().n = 0;
        }
        // An agent record with either value replaces the whole run; one with neither leaves the
        // earlier run in force.
        if (record.who == "agent" && (record.model || record.effort))
            list.run() = Run {.model = record.model, .effort = record.effort};
        bool added = false;
        if (!record.text)
            added = list.push_steps(1, record.at_ms);
        else if (record.who == "agent")
            added = list.push_agent_text(record.at_ms, *record.text, same);
        else
            added = list.push_turn("you", record.at_ms, *record.text);
        if (added)
            ++list.seq().n;
        previous = record.message_id;
    }
    page.run = list.run();

    // 10. At most 40 items, cut at a message's edge where one can be.
    auto& items = list.items();
    std::uint64_t first = m.offset;
    std::uint64_t next = m.offset + m.ids.size();
    if (items.size() > kMostItems) {
        if (cursor && cursor->direction == PageDirection::Newer) {
            // Going newer, the oldest items stay. r is the message of the first item that does not
            // fit; its items all move to the next page, unless it alone fills this one, when the
            // rest of it is skipped and the page marked limited.
            auto const r = items[kMostItems].offset;
            if (items.front().offset == r) {
                items.resize(kMostItems);
                next = r + 1;
                page.limited = true;
            } else {
                auto cut = std::find_if(items.begin(), items.end(), [&](auto const& item) { return item.offset >= r; });
                items.erase(cut, items.end());
                next = r;
            }
        } else {
            auto const n = items.size();
            // Going older or on a first page, the newest items stay. With 50 items and 40 allowed,
            // items[9] is the last one dropped; if its message is 120, what is left of 120 goes
            // too and first becomes 121.
            auto const p = items[n - kMostItems - 1].offset;
            items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n - kMostItems));
            if (std::all_of(items.begin(), items.end(), [&](auto const& item) { return item.offset == p; })) {
                first = p;
                page.limited = true;
            } else {
                auto keep = std::find_if(items.begin(), items.end(), [&](auto const& item) { return item.offset != p; });
                items.erase(items.begin(), keep);
                first = p + 1;
            }
        }
    }

    // 11. Cursors, each anchored to the message beside its boundary.
    auto id_at = [&](std::uint64_t position) { return m.ids[static_cast<std::size_t>(position - m.offset)]; };
    // Both cursors share this snapshot. The fingerprint must be set before each seal, since the
    // proof covers it.
    Snapshot snapshot {.generation = hash, .end = m.total};
    // The range check keeps id_at inside m.ids, also when no messages were fetched.
    if (first > 0 && first - m.offset < m.ids.size()) {
        snapshot.fingerprint = message_id_hash(id_at(first));
        page.older_cursor = seal_cursor(snapshot, first, PageDirection::Older);
        page.earlier = true;
    }
    if (next < m.total && next > m.offset) {
        // The Newer anchor is the last message covered, one before the boundary, matching the b -
        // 1 offset used when the cursor returns.
        snapshot.fingerprint = message_id_hash(id_at(next - 1));
        page.newer_cursor = seal_cursor(snapshot, next, PageDirection::Newer);
    }

    // 12.
    page.items = std::move(items);
    page.last_activity_ms = m.latest_ms;
    page.after = size_and_mtime_ms(*database);
    page.ms = context.elapsed_ms();
    return page;
}

} // namespace vorna::transcript
