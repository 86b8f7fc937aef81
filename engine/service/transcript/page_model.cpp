/*
 * Writes conversation pages as JSON with a fixed member order and reads back the cursors they
 * carry. On the way out, turn_page_text dumps what turn_page_json assembles from the item, ask,
 * cursor and file-side writers. On the way in, cursor_from_json picks out the members, converts
 * each with a range check and stops at a failure with a message naming the value. Only shape and
 * range are checked here; whether the proof fits the rest is decided by cursor_is_sound.
 */
#include "engine/service/transcript/page_model.h"

#include <fmt/format.h>

#include <limits>

namespace vorna::transcript {

using ojson = nlohmann::ordered_json;
using nlohmann::json;

// JSON readers that hold numbers as doubles lose exactness above 2^53, while 32-bit halves
// survive. The value 4294967298 becomes [2, 1], and pair_value joins it again.
ojson u32_pair(std::uint64_t value)
{
    return ojson::array({value & 0xFFFF'FFFFULL, value >> 32});
}

ojson snapshot_json(Snapshot const& s)
{
    ojson out = ojson::object();
    out["generation"] = u32_pair(s.generation);
    out["file_end"] = s.file_end;
    out["mtime_sec"] = s.mtime_sec;
    out["mtime_nsec"] = s.mtime_nsec;
    out["ctime_sec"] = s.ctime_sec;
    out["ctime_nsec"] = s.ctime_nsec;
    // An absent fingerprint is written as null, not left out, because members_of requires every
    // name to be present.
    out["fingerprint"] = s.fingerprint ? u32_pair(*s.fingerprint) : ojson(nullptr);
    out["end"] = s.end;
    return out;
}

ojson cursor_json(PageCursor const& c)
{
    ojson out = ojson::object();
    out["snapshot"] = snapshot_json(c.snapshot);
    out["boundary"] = c.boundary;
    out["direction"] = c.direction == PageDirection::Older ? "Older" : "Newer";
    out["proof"] = u32_pair(c.proof);
    return out;
}

namespace {

// An unknown model or effort is left out altogether, unlike a missing cursor or ask, which is
// written as null.
void put_run(ojson& out, Run const& run)
{
    if (run.model)
        out["model"] = *run.model;
    if (run.effort)
        out["effort"] = *run.effort;
}

ojson optional_cursor(std::optional<PageCursor> const& cursor)
{
    return cursor ? cursor_json(*cursor) : ojson(nullptr);
}

ojson side_json(FileSide const& side)
{
    ojson out = ojson::object();
    out["size"] = side.size;
    out["mtime_ms"] = side.mtime_ms;
    return out;
}

} // namespace

ojson item_json(TurnItem const& item)
{
    ojson out = ojson::object();
    // Steps carry a count and a time but no speaker, text or run, so they return before the turn
    // members.
    if (item.kind == TurnItem::Kind::Steps) {
        out["kind"] = "steps";
        out["id"] = item.id;
        out["n"] = item.n;
        out["at_ms"] = item.at_ms;
        return out;
    }
    out["kind"] = "turn";
    out["id"] = item.id;
    out["who"] = item.who;
    out["at_ms"] = item.at_ms;
    out["text"] = item.text;
    out["cut"] = item.cut;
    put_run(out, item.run);
    return out;
}

ojson ask_json(PendingAsk const& ask)
{
    ojson out = ojson::object();
    out["kind"] = ask.kind;
    out["text"] = ask.text;
    out["options"] = ask.options;
    out["at_ms"] = ask.at_ms;
    out["more"] = ask.more;
    return out;
}

ojson turn_page_json(TurnPage const& page)
{
    ojson out = ojson::object();
    out["found"] = page.found;
    out["source"] = page.source;
    ojson items = ojson::array();
    for (auto const& item : page.items)
        items.push_back(item_json(item));
    out["items"] = std::move(items);
    out["ask"] = page.ask ? ask_json(*page.ask) : ojson(nullptr);
    // Both arms are wrapped in ojson because the conditional operator needs a common type for the
    // number and the null.
    out["last_activity_ms"] = page.last_activity_ms ? ojson(*page.last_activity_ms) : ojson(nullptr);
    put_run(out, page.run);
    out["earlier"] = page.earlier;
    out["older_cursor"] = optional_cursor(page.older_cursor);
    out["newer_cursor"] = optional_cursor(page.newer_cursor);
    out["limited"] = page.limited;
    out["bytes_read"] = page.bytes_read;
    out["bytes_decoded"] = page.bytes_decoded;
    out["ms"] = page.ms;
    out["before"] = side_json(page.before);
    out["after"] = side_json(page.after);
    return out;
}

// The negative indent gives compact text on one line. A byte that is not valid UTF-8 comes out as
// the replacement character U+FFFD.
std::string turn_page_text(TurnPage const& page)
{
    // Texts come from other programs' files: never let a bad byte throw.
    return turn_page_json(page).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// --- reading a cursor back ---

namespace {

using Members = std::vector<json const*>;

// The values of an object's named members, or of an array's places.
Result<Members> members_of(json const& value, std::initializer_list<char const*> names, std::string_view what)
{
    // The pointers borrow from value, so value must outlive the result. They follow the order of
    // names in both forms, which lets callers index by place.
    Members out;
    if (value.is_array()) {
        // An array has no names to match, so its length must be exact; an object may hold extra
        // members, which are ignored.
        if (value.size() != names.size())
            return std::unexpected(fmt::format("{} must have {} values", what, names.size()));
        for (auto const& element : value)
            out.push_back(&element);
        return out;
    }
    if (!value.is_object())
        return std::unexpected(fmt::format("{} must be an object or an array", what));
    for (auto const* name : names) {
        auto it = value.find(name);
        if (it == value.end())
            return std::unexpected(fmt::format("{} is missing {}", what, name));
        out.push_back(&*it);
    }
    return out;
}

Result<std::uint64_t> unsigned_value(json const& value, std::string_view name)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // Parsed non-negative numbers are already unsigned, but a value built in code from a signed
    // integer arrives here. Fractions fail both tests, even 3.0.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::unexpected(fmt::format("{} must be a non-negative integer", name));
}

Result<std::int64_t> signed_value(json const& value, std::string_view name)
{
    if (value.is_number_unsigned()) {
        // Checked before the cast, since 2^63 and above would turn negative.
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(fmt::format("{} is out of range", name));
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::unexpected(fmt::format("{} must be an integer", name));
}

// Takes [low, high] only. [2, 1] gives 2 + 1 * 2^32 = 4294967298, while [0, 4294967296] is refused
// because the high half does not fit in 32 bits.
Result<std::uint64_t> pair_value(json const& value, std::string_view name)
{
    if (!value.is_array() || value.size() != 2)
        return std::unexpected(fmt::format("{} must be a pair of 32-bit numbers", name));
    std::uint64_t halves[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        auto half = unsigned_value(value[i], name);
        // The failed half must be tested first, as reading the value of an empty result is not
        // allowed. Either failure gives the message about the pair, not the one about the half.
        if (!half || *half > 0xFFFF'FFFFULL)
            return std::unexpected(fmt::format("{} must be a pair of 32-bit numbers", name));
        halves[i] = *half;
    }
    return halves[0] | (halves[1] << 32);
}

Result<Snapshot> snapshot_from_json(json const& value)
{
    // This list also defines the places of the array form, and the m[...] indexes below depend on
    // it. A new member has to be added to both, and to snapshot_json.
    auto members = members_of(value,
        {"generation", "file_end", "mtime_sec", "mtime_nsec", "ctime_sec", "ctime_nsec", "fingerprint", "end"},
        "snapshot");
    if (!members)
        return std::unexpected(members.error());
    auto const& m = *members;
    Snapshot s;
    auto generation = pair_value(*m[0], "generation");
    auto file_end = unsigned_value(*m[1], "file_end");
    auto mtime_sec = signed_value(*m[2], "mtime_sec");
    auto mtime_nsec = signed_value(*m[3], "mtime_nsec");
    auto ctime_sec = signed_value(*m[4], "ctime_sec");
    auto ctime_nsec = signed_value(*m[5], "ctime_nsec");
    auto end = unsigned_value(*m[7], "end");
    // Unsigned and signed results have different types, so they need a loop each. With several bad
    // members, an unsigned one is therefore reported before a time, whatever their order in the
    // input.
    for (auto const* failed : {&generation, &file_end, &end})
        if (!*failed)
            return std::unexpected(failed->error());
    for (auto const* failed : {&mtime_sec, &mtime_nsec, &ctime_sec, &ctime_nsec})
        if (!*failed)
            return std::unexpected(failed->error());
    // Null is a valid fingerprint and leaves the optional empty; anything else must be a pair.
    if (!m[6]->is_null()) {
        auto fingerprint = pair_value(*m[6], "fingerprint");
        if (!fingerprint)
            return std::unexpected(fingerprint.error());
        s.fingerprint = *fingerprint;
    }
    s.generation = *generation;
    s.file_end = *file_end;
    s.mtime_sec = *mtime_sec;
    s.mtime_nsec = *mtime_nsec;
    s.ctime_sec = *ctime_sec;
    s.ctime_nsec = *ctime_nsec;
    s.end = *end;
    return s;
}

} // namespace

Result<PageCursor> cursor_from_json(json const& value)
{
    // As in the snapshot, the order of names gives the places used below.
    auto members = members_of(value, {"snapshot", "boundary", "direction", "proof"}, "cursor");
    if (!members)
        return std::unexpected(members.error());
    auto const& m = *members;
    auto snapshot = snapshot_from_json(*m[0]);
    if (!snapshot)
        return std::unexpected(snapshot.error());
    auto boundary = unsigned_value(*m[1], "boundary");
    if (!boundary)
        return std::unexpected(boundary.error());
    PageCursor cursor {.snapshot = *snapshot, .boundary = *boundary};
    // The comparison is exact, so "older" fails, and so does a value that is not a string.
    if (*m[2] == "Older")
        cursor.direction = PageDirection::Older;
    else if (*m[2] == "Newer")
        cursor.direction = PageDirection::Newer;
    else
        return std::unexpected(std::string("direction must be \"Older\" or \"Newer\""));
    auto proof = pair_value(*m[3], "proof");
    if (!proof)
        return std::unexpected(proof.error());
    cursor.proof = *proof;
    return cursor;
}

std::optional<std::uint64_t> item_position(std::string_view id)
{
    auto last = id.rfind(':');
    // A colon at place 0 has nothing before it, and last - 1 would wrap around in the next search.
    if (last == std::string_view::npos || last == 0)
        return std::nullopt;
    auto before = id.rfind(':', last - 1);
    if (before == std::string_view::npos)
        return std::nullopt;
    // For the id "x:1f:2" the colons are at 1 and 4, so the digits are "1f" and the result is 31.
    auto digits = id.substr(before + 1, last - before - 1);
    // Sixteen hexadecimal digits are exactly 64 bits, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        // Only lowercase letters count as digits; an uppercase one makes the whole id unreadable.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(d);
    }
    return value;
}

} // namespace vorna::transcript
