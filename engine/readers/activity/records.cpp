/*
 * Turns the lines of a session file, plain or Zstandard, into prompt, message and tool-call counts
 * per time bucket. read_activity_records picks a byte source, draws lines from it through a reader
 * that enforces the budget, parses each finished line with parse_rec and hands it to count_record,
 * which updates the caller's Acc. Lines over the length limit take a detour through StringClamp,
 * which shortens their strings so that they can still be parsed. An unfinished line is left
 * uncounted, and the returned offset stays at its start. For a plain file, a later read continues
 * from that offset and needs the same Acc, because line numbers, fork times and the last message
 * id carry over.
 */
#include "engine/readers/activity/records.h"

#include "engine/foundations/archive.h"
#include "engine/foundations/json_pull.h"
#include "engine/foundations/text.h"
#include "engine/readers/activity/prompts.h"
#include "engine/readers/activity/timestamps.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

namespace vorna::scanner::activity {

namespace {

constexpr std::size_t kReadBuffer = 131'072;
constexpr std::size_t kLineStart = 16'384;
constexpr std::size_t kHeadBytes = 4'096;
constexpr std::size_t kStreamChunk = 32'768;
// When the content is one plain string, whether it is blank is judged from this many leading
// bytes.
constexpr std::size_t kBlankTestBytes = 4'096;
// An over-long line whose strings are cut is still held whole; one that stays
// above this after cutting (a line of countless short strings) is unreadable.
constexpr std::size_t kClampedLineLimit = 16'777'216;
// A window log of 23 stands for 8 MiB.
constexpr int kZstWindowLog = 23;
// The longest frame header the format allows.
constexpr std::size_t kZstFrameHeaderMax = 18;

// --- members of a record ---

std::string cut_text(std::string text, std::size_t limit)
{
    // Steps back over UTF-8 continuation bytes so that no character is split. With a limit of 4,
    // "abc" followed by a two-byte character has a continuation byte at index 4, so the cut moves
    // back to 3 and leaves "abc".
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

bool is_blank(std::string_view text)
{
    return text::trim_start(text).empty();
}

// A value that is not a string is skipped and leaves out empty, which is no failure; false means
// that the JSON itself could not be read.
bool read_short_text(JsonPull& in, std::optional<std::string>& out)
{
    out.reset();
    if (in.peek() != '"')
        return in.skip_value();
    std::string text;
    // The four extra bytes let cut_text see what stands at the limit and find the start of a
    // character that crosses it.
    if (!in.read_string(text, kShortTextBytes + 4))
        return false;
    out = cut_text(std::move(text), kShortTextBytes);
    return true;
}

// Accepts a value of any JSON type as a flag: null, zero and empty strings, arrays and objects are
// false, everything else is true. A member such as toolUseResult thus counts as set when it holds
// a filled object.
bool read_truthy(JsonPull& in, bool& out)
{
    std::string key;
    switch (in.peek()) {
    case 't':
    case 'f': return in.read_bool(out);
    case 'n': out = false; return in.read_null();
    case '"': {
        std::string text;
        if (!in.read_string(text, 1))
            return false;
        out = !text.empty();
        return true;
    }
    case '[':
        out = false;
        in.begin_array();
        // The walk goes on after the first element has settled the answer, because the parser must
        // stand behind the whole array before the next member is read.
        while (in.next_element()) {
            out = true;
            if (!in.skip_value())
                return false;
        }
        return !in.failed();
    case '{':
        out = false;
        in.begin_object();
        while (in.next_member(key)) {
            out = true;
            if (!in.skip_value())
                return false;
        }
        return !in.failed();
    default: {
        std::string_view number;
        if (!in.read_number_text(number))
            return false;
        out = false;
        // A number is true when a digit other than 0 comes before its exponent: "0.05" is true,
        // while "-0.0" and "0e5" are false.
        for (char c : number) {
            if (c == 'e' || c == 'E')
                break;
            if (c >= '1' && c <= '9')
                out = true;
        }
        return true;
    }
    }
}

// Gives 0 for a value that is not an array, and stays at the 32-bit maximum instead of wrapping.
bool read_element_count(JsonPull& in, std::uint32_t& out)
{
    out = 0;
    if (in.peek() != '[')
        return in.skip_value();
    in.begin_array();
    while (in.next_element()) {
        if (out < std::numeric_limits<std::uint32_t>::max())
            ++out;
        if (!in.skip_value())
            return false;
    }
    return !in.failed();
}

bool is_text_block(std::optional<std::string> const& type)
{
    return type == "text" || type == "input_text" || type == "output_text";
}

// Gathers type and text first and judges them after the loop, since JSON members may come in any
// order and text may precede type.
bool read_block(JsonPull& in, RecContent& content, bool& text_seen)
{
    std::optional<std::string> type;
    std::optional<std::string> text;
    std::string key;
    in.begin_object();
    while (in.next_member(key)) {
        bool ok = key == "type" ? read_short_text(in, type) : key == "text" ? read_short_text(in, text) : in.skip_value();
        if (!ok)
            return false;
    }
    if (in.failed())
        return false;
    if (is_text_block(type)) {
        // The first text block supplies content.text even when it is blank or lacks a text member;
        // later blocks can still set has_text. The prompt rules then judge the opening of the
        // message and not a later part of it.
        if (!text_seen)
            content.text = text ? cut_text(*text, kContentTextBytes) : std::string();
        text_seen = true;
        if (text && !is_blank(*text))
            content.has_text = true;
    } else if (type == "tool_use") {
        if (content.tool_uses < std::numeric_limits<std::uint32_t>::max())
            ++content.tool_uses;
    } else if (type == "tool_result") {
        content.has_tool_result = true;
    } else if (type == "image" || type == "input_image") {
        content.has_image = true;
    }
    return true;
}

// Content is either one string or an array of blocks. Any other value is skipped and leaves the
// content empty, as are array elements that are not objects.
bool read_content(JsonPull& in, RecContent& content)
{
    content = {};
    switch (in.peek()) {
    case '"': {
        std::string text;
        if (!in.read_string(text, kBlankTestBytes + 4))
            return false;
        content.text = cut_text(text, kContentTextBytes);
        content.has_text = !is_blank(cut_text(std::move(text), kBlankTestBytes));
        return true;
    }
    case '[': {
        bool text_seen = false;
        in.begin_array();
        while (in.next_element()) {
            bool ok = in.peek() == '{' ? read_block(in, content, text_seen) : in.skip_value();
            if (!ok)
                return false;
        }
        return !in.failed();
    }
    default: return in.skip_value();
    }
}

bool read_body(JsonPull& in, RecBody& body)
{
    body = {};
    if (in.peek() != '{')
        return in.skip_value();
    std::string key;
    in.begin_object();
    while (in.next_member(key)) {
        bool ok = key == "id"    ? read_short_text(in, body.id)
            : key == "type"      ? read_short_text(in, body.type)
            : key == "role"      ? read_short_text(in, body.role)
            : key == "kind"      ? read_short_text(in, body.kind)
            : key == "content"   ? read_content(in, body.content)
                                 : in.skip_value();
        if (!ok)
            return false;
    }
    return !in.failed();
}

// The order is tied to the case numbers in parse_rec, where the last entry, tool_calls, is handled
// by the default branch. Adding or moving a name means changing the switch with it.
constexpr std::array<std::string_view, 17> kRecMembers = {"type", "timestamp", "isMeta", "toolUseResult",
    "promptSource", "uuid", "sessionId", "isSidechain", "isCompactSummary", "isApiErrorMessage", "origin", "message",
    "payload", "created_at", "source", "content", "tool_calls"};

// --- reading a file ---

// Bytes of a file's content; 0 at its end and after any error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(std::span<char> out) = 0;
};

class PlainSource final : public ByteSource {
public:
    explicit PlainSource(UniqueFd fd) : m_fd(std::move(fd)) {}
    std::size_t read(std::span<char> out) override
    {
        // A read error looks like the end of the file. The line it interrupts has no line feed
        // yet, so it is not counted and the offset does not pass it.
        auto got = read_some(m_fd.get(), out);
        return got ? *got : 0;
    }

private:
    UniqueFd m_fd;
};

// The decompressed content of a file's first Zstandard frame.
class ZstSource final : public ByteSource {
public:
    static std::unique_ptr<ZstSource> open(std::string const& path)
    {
        auto fd = open_for_reading(path);
        if (!fd)
            return nullptr;
        auto decoder = ZstdDecoder::create(kZstWindowLog);
        if (!decoder)
            return nullptr;
        auto source = std::unique_ptr<ZstSource>(new ZstSource(std::move(*fd), std::move(*decoder)));
        if (!source->read_header())
            return nullptr;
        return source;
    }

    std::size_t read(std::span<char> out) override
    {
        // A step may take input without producing output. The loop then continues, because
        // returning 0 would tell the caller that the content has ended.
        while (!m_done && !out.empty()) {
            if (m_at == m_end && !refill())
                return 0;
            auto step = m_decoder.step({m_input.data() + m_at, m_end - m_at},
                {reinterpret_cast<unsigned char*>(out.data()), out.size()});
            if (!step) {
                m_done = true;
                return 0;
            }
            m_at += step->consumed;
            // Reading stops with the first frame, even if more bytes follow it in the file.
            m_done = step->frame_ended;
            if (step->produced > 0)
                return step->produced;
        }
        return 0;
    }

private:
    ZstSource(UniqueFd fd, ZstdDecoder decoder) : m_fd(std::move(fd)), m_decoder(std::move(decoder)), m_input(kZstReadBuffer) {}

    bool refill()
    {
        auto got = read_some(m_fd.get(), {reinterpret_cast<char*>(m_input.data()), m_input.size()});
        if (!got || *got == 0) {
            m_done = true;
            return false;
        }
        m_at = 0;
        m_end = *got;
        return true;
    }

    // The frame header is read at once: a file that does not begin with one fails to open.
    bool read_header()
    {
        // Repeats because one read may return fewer bytes than asked for. A file shorter than 18
        // bytes is judged by what it has. The bytes stay in m_input with m_at at 0, so the decoder
        // still receives the header.
        while (m_end < kZstFrameHeaderMax) {
            auto got = read_some(m_fd.get(), {reinterpret_cast<char*>(m_input.data()) + m_end, m_input.size() - m_end});
            if (!got || *got == 0)
                break;
            m_end += *got;
        }
        return ZSTD_getFrameContentSize(m_input.data(), m_end) != ZSTD_CONTENTSIZE_ERROR;
    }

    UniqueFd m_fd;
    ZstdDecoder m_decoder;
    std::vector<unsigned char> m_input;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    bool m_done = false;
};

// Hands out at most the budget in all, keeps the first bytes for the head
// fingerprint, and buffers reads.
class BudgetReader {
public:
    // Keeps a reference to the source, which must outlive the reader.
    BudgetReader(ByteSource& source, std::uint64_t budget, bool keep_head)
        : m_source(source), m_left(budget), m_keep_head(keep_head), m_buffer(kReadBuffer)
    {
    }

    // The bytes up to and including the next line feed, at most limit of them,
    // appended to out; whether a line feed ended them.
    bool take_line_part(std::string& out, std::size_t limit)
    {
        // The limit covers what out already holds. A false result means that the limit was reached
        // or that the budget or the source ran out; callers tell these apart by the size of out.
        while (out.size() < limit) {
            if (m_at == m_end && !fill())
                return false;
            auto const available = std::min(m_end - m_at, limit - out.size());
            auto const* start = m_buffer.data() + m_at;
            auto const* feed = static_cast<char const*>(std::memchr(start, '\n', available));
            auto const take = feed ? static_cast<std::size_t>(feed - start) + 1 : available;
            out.append(start, take);
            m_at += take;
            if (feed)
                return true;
        }
        return false;
    }

    std::uint64_t left() const { return m_left; }
    std::string const& head() const { return m_head; }

private:
    bool fill()
    {
        m_at = m_end = 0;
        if (m_left == 0)
            return false;
        auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), m_left));
        auto got = m_source.read({m_buffer.data(), want});
        // The budget is charged when bytes enter the buffer, not when lines are taken from it. For
        // a compressed file these are decompressed bytes.
        m_left -= got;
        m_end = got;
        if (m_keep_head && m_head.size() < kHeadBytes)
            m_head.append(m_buffer.data(), std::min(got, kHeadBytes - m_head.size()));
        return got > 0;
    }

    ByteSource& m_source;
    std::uint64_t m_left;
    bool m_keep_head;
    std::vector<char> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    std::string m_head;
};

// Reads the rest of an over-long line through the string clamp; the record
// when its line feed was reached, with the bytes after the first part.
struct LongLine {
    // When ended is true and rec is empty, the line was complete but unreadable; it still counts
    // as a line. rest includes the line feed.
    bool ended = false;
    std::optional<Rec> rec;
    std::uint64_t rest = 0;
};

// The clamp keeps its state between calls, so a string or escape may run across the border of two
// chunks. The line limit and the chunk size need no alignment with the JSON.
LongLine read_long_line(BudgetReader& reader, std::string const& first_part)
{
    StringClamp clamp;
    std::string clamped;
    clamp.feed(first_part, clamped);
    bool too_long = false;
    std::string chunk;
    LongLine line;
    while (true) {
        chunk.clear();
        bool const ended = reader.take_line_part(chunk, kStreamChunk);
        // Added before the line feed is removed, so that the file offset moves past it.
        line.rest += chunk.size();
        if (ended)
            chunk.pop_back();
        if (!too_long) {
            clamp.feed(chunk, clamped);
            if (clamped.size() > kClampedLineLimit) {
                too_long = true;
                // Swapping with an empty string releases the memory, which clear() need not do.
                // Reading continues to the line feed, since the line's length is still needed to
                // step over it.
                std::string().swap(clamped);
            }
        }
        if (ended)
            break;
        // A part without a line feed may just have filled its chunk; an empty one shows that the
        // budget or the source is used up.
        if (chunk.empty())
            return line;
    }
    line.ended = true;
    if (!too_long)
        line.rec = parse_rec(clamped);
    return line;
}

} // namespace

std::optional<Rec> parse_rec(std::string_view line)
{
    JsonPull in(line);
    Rec rec;
    bool ok = read_json_record(in, kRecMembers, 0, [&](std::size_t i) {
        switch (i) {
        case 0: return read_short_text(in, rec.type);
        case 1: return read_short_text(in, rec.timestamp);
        case 2: return read_truthy(in, rec.is_meta);
        case 3: return read_truthy(in, rec.tool_use_result);
        case 4: return read_short_text(in, rec.prompt_source);
        case 5: return read_short_text(in, rec.uuid);
        case 6: return read_short_text(in, rec.session_id);
        case 7: return read_truthy(in, rec.is_sidechain);
        case 8: return read_truthy(in, rec.is_compact_summary);
        case 9: return read_truthy(in, rec.is_api_error_message);
        case 10: return read_body(in, rec.origin);
        case 11: return read_body(in, rec.message);
        case 12: return read_body(in, rec.payload);
        case 13: return read_short_text(in, rec.created_at);
        case 14: return read_short_text(in, rec.source);
        case 15: return read_content(in, rec.content);
        default: return read_element_count(in, rec.tool_calls);
        }
    });
    // Anything left after the record makes the whole line unreadable.
    if (!ok || !in.at_end())
        return std::nullopt;
    return rec;
}

std::optional<std::int64_t> record_time(Rec const& rec, ActivityKind kind)
{
    auto const& text = family_of(kind) == ActivityFamily::Antigravity ? rec.created_at : rec.timestamp;
    if (!text)
        return std::nullopt;
    return activity_parse::parse_timestamp(*text);
}

// Takes the session id from a key that begins with "claude:" and leaves it at its default for
// other keys. The birth time is cut to whole seconds, with 0 for unknown.
RecordContext record_context(ActivityFile const& file)
{
    RecordContext context;
    constexpr std::string_view prefix = "claude:";
    if (file.key.size() >= prefix.size() && file.key.starts_with(prefix))
        context.session_id = file.key.substr(prefix.size());
    auto const birth_ns = file.stamp.birth_ns;
    context.birth = birth_ns > 0 ? birth_ns / 1'000'000'000 : 0;
    context.kind = file.kind;
    return context;
}

void count_record(Acc& acc, std::optional<Rec> const& rec, RecordContext const& context, std::int64_t since_bucket)
{
    // Unreadable lines advance the number too, so the index is the line's position in the file and
    // the test for two leading session headers stays exact.
    auto const index = acc.lines++;
    if (!rec)
        return;
    auto const time = record_time(*rec, context.kind);
    BucketCounts counts {};
    switch (family_of(context.kind)) {
    case ActivityFamily::Codex: {
        // If the first two lines are session headers and the first has time 1000, fork_t becomes
        // 1000. From the second header on, records up to 1002 count as replayed and one at 1003 is
        // counted normally. A first header without a time leaves meta_t at 0, so no fork is
        // recognized.
        if (rec->type == "session_meta") {
            if (index == 0)
                acc.meta_t = time.value_or(0);
            else if (index == 1 && acc.meta_t != 0)
                acc.fork_t = acc.meta_t;
        }
        // A forked rollout begins with two session headers and a copy of the
        // history written within two seconds of the first.
        if (acc.fork_t != 0 && time && *time <= acc.fork_t + 2) {
            ++acc.replayed;
            return;
        }
        if (rec->type == "response_item") {
            auto const& type = rec->payload.type;
            auto const& role = rec->payload.role;
            if (type == "message" && role == "assistant")
                counts[1] = 1;
            else if (type == "message" && role == "user")
                counts[0] = codex_is_prompt(*rec) ? 1 : 0;
            else if (type == "function_call" || type == "web_search_call" || type == "custom_tool_call"
                || type == "local_shell_call")
                counts[2] = 1;
        }
        break;
    }
    case ActivityFamily::Antigravity:
        if (rec->type == "PLANNER_RESPONSE") {
            counts[1] = 1;
            counts[2] = rec->tool_calls;
        } else if (rec->type == "USER_INPUT") {
            counts[0] = antigravity_is_prompt(*rec) ? 1 : 0;
        }
        break;
    case ActivityFamily::Claude:
        // A record that names another session is taken as copied history. It leaves before it can
        // affect first_id, the last message or the time range. Records without a session id are
        // kept.
        if (rec->session_id && !rec->session_id->empty() && *rec->session_id != context.session_id) {
            ++acc.replayed;
            return;
        }
        if (acc.first_id == 0 && rec->uuid && !rec->uuid->empty())
            acc.first_id = text::fnv1a64(*rec->uuid);
        if (rec->type == "assistant") {
            if (rec->is_api_error_message)
                break;
            // Tool uses are added for each record, even when the message itself was counted
            // before: three records with one id, two of them holding a tool use, give one message
            // and two tool calls.
            counts[2] = rec->message.content.tool_uses;
            counts[1] = 1;
            // One message written as several records with one id counts once.
            if (rec->message.id && !rec->message.id->empty()) {
                auto const hash = text::fnv1a64(*rec->message.id);
                if (hash != 0) {
                    // Compares with the last message alone, so ids in the order A, A, B, A count
                    // as three messages.
                    counts[1] = hash != acc.last_msg ? 1 : 0;
                    acc.last_msg = hash;
                }
            }
        } else if (rec->type == "user") {
            counts[0] = claude_is_prompt(*rec) ? 1 : 0;
        }
        break;
    }
    // A record without a readable time belongs to no bucket, but it has already updated the line
    // number and the message and id state above.
    if (!time)
        return;
    if (acc.first == 0 || *time < acc.first)
        acc.first = *time;
    if (*time > acc.last)
        acc.last = *time;
    // A sub-agent record more than two seconds older than its file goes to the separate pre
    // buckets. With a birth time of 5000, 4997 is early and 4998 is not; an unknown birth time
    // makes none early.
    bool const early = context.kind == ActivityKind::ClaudeSub && context.birth != 0 && *time < context.birth - 2;
    if (early)
        ++acc.pre_records;
    auto const bucket = bucket_of(*time);
    // Widening to 64 bits keeps the sum from wrapping to 0. Records dropped here have still moved
    // first and last and, when early, raised pre_records.
    if (bucket < since_bucket || counts[0] + std::uint64_t {counts[1]} + counts[2] == 0)
        return;
    add_counts((early ? acc.pre : acc.b5)[bucket], counts);
}

Result<ActivityRead> read_activity_records(ActivityFile const& file, std::uint64_t start, Acc& acc,
    std::int64_t since_bucket, std::uint64_t budget)
{
    std::unique_ptr<ByteSource> source;
    if (file.compressed) {
        source = ZstSource::open(file.path);
        if (!source)
            return std::unexpected(file.path + ": not a readable Zstandard file");
        // A compressed file is read from its beginning whatever start says, so an Acc that already
        // holds its counts would receive them twice.
        start = 0;
    } else {
        auto fd = VORNA_TRY(open_for_reading(file.path));
        if (lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0)
            return std::unexpected(os_failure_text(file.path, errno));
        source = std::make_unique<PlainSource>(std::move(fd));
    }

    auto const context = record_context(file);
    BudgetReader reader(*source, budget, file.compressed);
    std::string line;
    line.reserve(kLineStart);
    std::uint64_t counted = 0;
    while (true) {
        line.clear();
        bool const ended = reader.take_line_part(line, kLineLimit);
        if (line.empty())
            break;
        if (ended) {
            count_record(acc, parse_rec(std::string_view(line).substr(0, line.size() - 1)), context, since_bucket);
            counted += line.size();
            continue;
        }
        // At the full limit the line goes on and is read in chunks; below it, the budget or the
        // source ended in the middle of the line.
        if (line.size() < kLineLimit)
            break; // an unfinished last line: read again, whole, next time
        auto long_line = read_long_line(reader, line);
        // Leaving without adding to counted keeps the offset at the start of the long line.
        if (!long_line.ended)
            break;
        count_record(acc, long_line.rec, context, since_bucket);
        counted += line.size() + long_line.rest;
    }

    ActivityRead read;
    if (file.compressed)
        read.head = text::fnv1a64(reader.head());
    // counted covers finished lines, consumed everything drawn from the source. With a budget of
    // 1000, 900 bytes left in the file and the last line feed ending byte 850, counted is 850,
    // consumed is 900 and at_budget is false.
    read.counted = counted;
    read.offset = start + counted;
    read.consumed = budget - reader.left();
    read.at_budget = reader.left() == 0;
    return read;
}

// Returns fewer than limit bytes when the frame ends or decoding fails earlier; none means that
// the file could not be opened as Zstandard.
std::optional<std::string> read_zst_head(std::string const& path, std::size_t limit)
{
    auto source = ZstSource::open(path);
    if (!source)
        return std::nullopt;
    std::string head(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        auto got = source->read({head.data() + filled, limit - filled});
        if (got == 0)
            break;
        filled += got;
    }
    head.resize(filled);
    return head;
}

// Copies everything outside strings and shortens the strings themselves, measured in their escaped
// form. Escapes are followed even while bytes are dropped, since otherwise an escaped quote would
// seem to close the string.
void StringClamp::feed(std::string_view bytes, std::string& out)
{
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (!m_in_string) {
            out += c;
            if (c == '"') {
                m_in_string = true;
                m_dropping = m_after_high_surrogate = false;
                m_escape = 0;
                m_passed = 0;
            }
            continue;
        }
        bool const closing = m_escape == 0 && c == '"';
        // Dropping may begin just at the start of a character, so a string can run slightly over
        // the limit. It does not begin inside a UTF-8 sequence, inside an escape, or between the
        // two halves of a surrogate pair, as any of these would leave broken text.
        if (!m_dropping && !closing && m_passed >= kClampedStringBytes && (byte & 0xC0) != 0x80 && m_escape == 0
            && !m_after_high_surrogate)
            m_dropping = true;
        m_after_high_surrogate = false;
        if (closing) {
            out += c;
            m_in_string = false;
            continue;
        }
        if (!m_dropping) {
            out += c;
            ++m_passed;
        }
        if (m_escape == 1) {
            m_escape = c == 'u' ? 2 : 0;
            m_unit = 0;
        } else if (m_escape >= 2) {
            m_unit = m_unit * 16 + static_cast<unsigned>(std::max(text::hex_digit(c), 0));
            if (++m_escape == 6) {
                m_escape = 0;
                m_after_high_surrogate = m_unit >= 0xD800 && m_unit <= 0xDBFF;
            }
        } else if (c == '\\') {
            m_escape = 1;
        }
    }
}

} // namespace vorna::scanner::activity
