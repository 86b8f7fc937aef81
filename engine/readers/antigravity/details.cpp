/*
 * Gathers what a conversation's summary does not carry: a title and archived flag from a protobuf
 * text file, and the model, wait kind, last activity and first date from its JSONL transcript.
 * antigravity_conversation_details drives the work. The transcript's tail is read backwards in
 * chunks and handed line by line to TailScan, latest first, so reading can stop early. Readings
 * sit in two process-wide caches, and the scan time matters to them because steps dated too far
 * ahead are left out.
 */
#include "engine/foundations/truthiness.h"
#include "engine/readers/antigravity.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vorna::scanner {

using nlohmann::json;

namespace {

constexpr std::size_t kAnnotationsCap = 16'384;
constexpr std::size_t kTranscriptChunk = 65'536;
// Together these bound the backward read to 4 x 65,536 = 262,144 bytes; if no step has settled the
// wait by then, the result holds what was gathered so far.
constexpr int kTranscriptChunks = 4;
constexpr std::size_t kCreatedAtCap = 65'536;
// Seconds a step may be dated past the scan time and still count: with a scan at 1000, a step at
// 1060 counts and one at 1061 does not.
constexpr double kFutureSlack = 60.0;

std::string_view text_member(json const& record, std::string_view name)
{
    auto const& value = member(record, name);
    return value.is_string() ? std::string_view(value.get_ref<std::string const&>()) : std::string_view();
}

// Such steps neither date the conversation nor decide whether it waits; a step without a type is
// treated the same way.
bool neutral_step(std::string_view type)
{
    return type.empty() || type == "CHECKPOINT" || type == "SYSTEM_MESSAGE" || type == "CONVERSATION_HISTORY";
}

// --- protobuf text walker of the annotations ---

class TextWalker {
public:
    explicit TextWalker(std::string_view text) : m_text(text) {}

    // Each pass moves forward by at least one character, through the name or through the step
    // below, so malformed text cannot hang the loop. When a title is repeated, the last non-blank
    // one wins.
    AntigravityAnnotations walk()
    {
        AntigravityAnnotations out;
        while (skip_blanks_and_comments(), !at_end()) {
            auto name = read_name();
            if (name.empty()) {
                ++m_pos; // not an entry: step over it
                continue;
            }
            skip_blanks();
            // The colon is optional because protobuf text lets a message field go without it
            // before its brace.
            if (peek(':')) {
                ++m_pos;
                skip_blanks();
            }
            read_value(name, out);
        }
        return out;
    }

private:
    bool at_end() const { return m_pos >= m_text.size(); }
    bool peek(char c) const { return !at_end() && m_text[m_pos] == c; }

    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
    static bool is_name_char(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    void skip_blanks()
    {
        while (!at_end() && is_blank(m_text[m_pos]))
            ++m_pos;
    }

    void skip_blanks_and_comments()
    {
        for (;;) {
            skip_blanks();
            if (!peek('#'))
                return;
            while (!at_end() && m_text[m_pos] != '\n')
                ++m_pos;
        }
    }

    std::string_view read_name()
    {
        auto start = m_pos;
        while (!at_end() && is_name_char(m_text[m_pos]))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    static bool is_octal(char c) { return c >= '0' && c <= '7'; }

    // At the opening quote; ends after the closing one (or at the end).
    std::string read_quoted()
    {
        ++m_pos;
        std::string out;
        while (!at_end()) {
            char c = m_text[m_pos++];
            if (c == '"')
                break;
            if (c != '\\' || at_end()) {
                out += c;
                continue;
            }
            char e = m_text[m_pos++];
            // Up to three octal digits make one byte: \101 is 1 * 64 + 0 * 8 + 1 = 65, the letter
            // A. The mask brings \777 (511) down to 255. A character outside ASCII can be spelled
            // as several such escapes, one for each UTF-8 byte.
            if (is_octal(e)) {
                unsigned value = static_cast<unsigned>(e - '0');
                for (int i = 0; i < 2 && !at_end() && is_octal(m_text[m_pos]); ++i)
                    value = value * 8 + static_cast<unsigned>(m_text[m_pos++] - '0');
                out += static_cast<char>(value & 0xFFu);
                continue;
            }
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += e; // quote, backslash and anything else stand for themselves
                break;
            }
        }
        return out;
    }

    // Starts at the opening brace and ends when depth returns to 0. Quoted strings are consumed
    // whole, since a brace inside one must not count. A title nested in the block has no effect,
    // and an unclosed block runs to the end of the text.
    void skip_block()
    {
        int depth = 0;
        while (!at_end()) {
            char c = m_text[m_pos];
            if (c == '"') {
                read_quoted();
                continue;
            }
            ++m_pos;
            if (c == '{')
                ++depth;
            else if (c == '}' && --depth == 0)
                return;
        }
    }

    std::string_view read_token()
    {
        auto start = m_pos;
        while (!at_end() && !is_blank(m_text[m_pos]) && m_text[m_pos] != ',' && m_text[m_pos] != ';')
            ++m_pos;
        auto token = m_text.substr(start, m_pos - start);
        if (token.empty() && !at_end())
            ++m_pos; // a lone separator
        return token;
    }

    // The value is consumed whether or not the name is of interest, which leaves the walker at the
    // next entry. A blank title is dropped, so an earlier one stays; archived can be set but not
    // cleared.
    void read_value(std::string_view name, AntigravityAnnotations& out)
    {
        if (peek('"')) {
            auto value = read_quoted();
            if (name == "title" && !text::trim(value).empty())
                out.title = std::move(value);
        } else if (peek('{')) {
            skip_block();
        } else {
            auto token = read_token();
            if (name == "archived" && (token == "1" || token == "true"))
                out.archived = true;
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// --- the transcript read from its end ---

class TailScan {
public:
    // Lines must be fed from the last to the first, since the first deciding step met is taken as
    // the latest.
    explicit TailScan(double scan_time) : m_limit(scan_time + kFutureSlack) {}

    // One line, latest first.
    void line(std::string_view text)
    {
        if (text.empty())
            return;
        auto record = parse_json_value_lenient(text);
        if (!record)
            return;
        // The maximum is kept because dates need not follow file order. A step beyond the limit
        // only raises the flag, which tells cached_transcript_scan that a later scan could read
        // the file differently.
        if (double t = antigravity::step_time(*record); t > 0 && t <= m_limit)
            m_result.last_activity = std::max(m_result.last_activity, t);
        else if (t > m_limit)
            m_saw_future = true;
        auto const type = text_member(*record, "type");
        if (type == "PLANNER_RESPONSE" && !m_result.model) {
            if (auto model = text::trim(text_member(*record, "model")); !model.empty())
                m_result.model = std::string(model);
        }
        // Once the wait is settled, older lines no longer reach decides and cannot change the wait
        // kind. They are still read for a date: an ERROR_MESSAGE whose source is not MODEL has no
        // step time, so the scan goes on to the steps before it.
        if (!m_settled && !decides(*record, type))
            return;
        m_settled = true;
        if (m_result.last_activity > 0)
            m_done = true;
    }

    bool done() const { return m_done; }
    bool saw_future() const { return m_saw_future; }
    TranscriptScan result() && { return std::move(m_result); }

private:
    // Whether the step decides the wait; neutral steps and other kinds do not.
    bool decides(json const& record, std::string_view type)
    {
        if (type == "USER_INPUT")
            return true;
        if (type == "ERROR_MESSAGE") {
            m_result.wait_kind = "error";
            return true;
        }
        if (type == "PLANNER_RESPONSE") {
            // A question stands only while no other step followed it. If a non-neutral step of
            // another kind comes after ask_question, it was met first and set m_later_activity, so
            // the response settles the scan without a wait kind.
            if (!m_later_activity)
                m_result.wait_kind = asked_kind(member(record, "tool_calls"));
            return true;
        }
        if (!neutral_step(type))
            m_later_activity = true;
        return false;
    }

    static std::optional<std::string> asked_kind(json const& calls)
    {
        if (!calls.is_array())
            return std::nullopt;
        for (auto const& call : calls) {
            auto name = text_member(call, "name");
            if (name == "ask_question")
                return "question";
            if (name == "ask_permission")
                return "permission";
        }
        return std::nullopt;
    }

    double m_limit;
    TranscriptScan m_result;
    bool m_settled = false;
    bool m_later_activity = false;
    bool m_done = false;
    bool m_saw_future = false;
};

} // namespace

AntigravityAnnotations parse_antigravity_annotations(std::string_view text)
{
    return TextWalker(text).walk();
}

std::optional<AntigravityAnnotations> read_antigravity_annotations(ReadGuard& guard, std::string const& store_folder,
    std::string const& conversation_id)
{
    // The id becomes part of a path, so it is checked before the path is built.
    if (!plain_conversation_id(conversation_id))
        return std::nullopt;
    auto path = join_path(join_path(store_folder, "annotations"), conversation_id + ".pbtxt");
    if (!guard_permits(guard, path))
        return std::nullopt;
    auto bytes = guarded_read_capped(guard, path, kAnnotationsCap);
    if (!bytes)
        return std::nullopt;
    return parse_antigravity_annotations(text::lossy_utf8(*bytes));
}

namespace antigravity {

// Returns seconds since the epoch, or 0 for text that is not a usable date. The separator may be T
// or a space, and 1,704,067,200,500 ms gives 1,704,067,200.5.
double parse_time(std::string_view raw)
{
    auto trimmed = text::trim(raw);
    // The fixed positions read below go up to index 16, so the length test has to come first.
    if (trimmed.size() < 19 || trimmed.front() == '+' || trimmed.front() == '-')
        return 0.0;
    std::string t(trimmed);
    int year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return 0.0;
        year = year * 10 + (t[i] - '0');
    }
    if (year < 1971 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
        return 0.0;
    t[10] = 'T';
    // Text not readable with a zone falls through to the prefix reading below. In both cases a
    // result of one day or less becomes 0, so callers can take a positive number as a date.
    if (auto ms = timefmt::zoned_timestamp_ms(t)) {
        double seconds = static_cast<double>(*ms) / 1000.0;
        return seconds > 86'400.0 ? seconds : 0.0;
    }
    double seconds = utc_seconds_of_prefix(t);
    return seconds > 86'400.0 ? seconds : 0.0;
}

// Gives 0 for a step that does not count as activity. A planner response counts whatever its
// source; user input counts when marked USER_EXPLICIT, or with content and no source; other kinds
// that are not neutral need the source MODEL.
double step_time(json const& step)
{
    if (!step.is_object())
        return 0.0;
    auto const type = text_member(step, "type");
    auto const source = text_member(step, "source");
    bool counts = false;
    if (neutral_step(type))
        counts = false;
    else if (type == "USER_INPUT")
        counts = source == "USER_EXPLICIT" || (source.empty() && !text::trim(text_member(step, "content")).empty());
    else if (type == "PLANNER_RESPONSE")
        counts = true;
    else
        counts = source == "MODEL";
    auto const& created = member(step, "created_at");
    return counts && created.is_string() ? parse_time(created.get_ref<std::string const&>()) : 0.0;
}

namespace {

// These are the members step_time reads. One added there must be added here too, or records parsed
// with this shape would lack it.
constexpr std::array kStepTimeMembers = {
    JsonKeep {"type"}, JsonKeep {"source"}, JsonKeep {"content"}, JsonKeep {"created_at"}};
constexpr JsonShape kStepTimeShape {kStepTimeMembers};
constexpr std::array kCreatedAtMembers = {JsonKeep {"created_at"}};
constexpr JsonShape kCreatedAtShape {kCreatedAtMembers};

} // namespace

JsonShape const& step_time_shape()
{
    return kStepTimeShape;
}

// Takes the first usable created_at whatever the kind of step, unlike step_time. Lines that do not
// parse or lack a valid date are passed over, and 0 means none was found.
double jsonl_first_created_at(std::string const& path)
{
    auto head = read_file_capped(path, kCreatedAtCap);
    if (!head)
        return 0.0;
    std::string_view rest = *head;
    while (!rest.empty()) {
        auto lf = rest.find('\n');
        auto line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (line.empty())
            continue;
        auto record = parse_json_picked(line, kCreatedAtShape);
        if (!record || !record->is_object())
            continue;
        auto const& created = member(*record, "created_at");
        if (!created.is_string())
            continue;
        if (double t = parse_time(created.get_ref<std::string const&>()); t > 0)
            return t;
    }
    return 0.0;
}

} // namespace antigravity

namespace {

// A transcript's reading and the scan time it was read at. A step dated past
// that time's slack was left out, so a later scan may count it: such a
// reading holds for its own scan time only.
struct TimedScan {
    TranscriptScan scan;
    double scan_time = 0;
    bool saw_future = false;
};

TimedScan timed_transcript_scan(std::string const& path, double scan_time)
{
    TimedScan timed {{}, scan_time, false};
    auto file = open_for_reading(path);
    // A transcript that cannot be opened or measured gives an empty reading, not an error. The
    // size is taken once, so lines appended during the scan are left for a later one.
    auto size = file ? open_file_size(file->get()) : std::nullopt;
    if (!size)
        return timed;
    auto const& fd = *file;
    TailScan scan(scan_time);
    auto end = static_cast<std::size_t>(*size);
    std::string carry; // the cut first line of the later chunk
    std::string chunk;
    // With 150,000 bytes the rounds cover 84,464 to 150,000, then 18,928 to 84,464, then 0 to
    // 18,928. done is tested between chunks, so the older lines of the current chunk still go
    // through the scan and may supply the model.
    for (int round = 0; round < kTranscriptChunks && end > 0 && !scan.done(); ++round) {
        auto start = end > kTranscriptChunk ? end - kTranscriptChunk : 0;
        chunk.resize(end - start);
        if (read_at(fd.get(), start, chunk) != chunk.size())
            break;
        // This chunk ends where the later one began, so adding that one's cut first line makes the
        // split line whole. A line longer than a chunk grows through the carry from round to
        // round.
        chunk += carry;
        std::string_view rest = chunk;
        std::string next_carry;
        // Lines from the last to the first; the first may be cut when the
        // chunk does not start the file.
        for (;;) {
            auto lf = rest.rfind('\n');
            if (lf == std::string_view::npos) {
                // At offset 0 the first line is complete and can be read at once. Otherwise it is
                // copied, because rest points into chunk, which the next round overwrites.
                if (start == 0)
                    scan.line(rest);
                else
                    next_carry = std::string(rest);
                break;
            }
            scan.line(rest.substr(lf + 1));
            rest = rest.substr(0, lf);
        }
        carry = std::move(next_carry);
        end = start;
    }
    timed.saw_future = scan.saw_future();
    timed.scan = std::move(scan).result();
    return timed;
}

StampCache<TimedScan>& transcript_cache()
{
    static StampCache<TimedScan> cache(kStampCacheCapacity);
    return cache;
}

StampCache<double>& created_at_cache()
{
    static StampCache<double> cache(kStampCacheCapacity);
    return cache;
}

// The stamp taken when the transcript was found vouches for the readings
// kept of it; without one the cache states the file itself.
template <class Reading, class Read>
Reading cached_reading(StampCache<Reading>& cache, AntigravityJob const& job, Read&& read)
{
    if (job.transcript_stamp)
        return cache.get(*job.transcript, *job.transcript_stamp, std::forward<Read>(read));
    return cache.get(*job.transcript, std::forward<Read>(read));
}

template <class Reading>
bool cache_holds(StampCache<Reading>& cache, AntigravityJob const& job)
{
    // Must choose between the stamp and the file itself in the same way as cached_reading, or the
    // answer would not match what a read then finds.
    return job.transcript_stamp ? cache.holds(*job.transcript, *job.transcript_stamp) : cache.holds(*job.transcript);
}

TranscriptScan cached_transcript_scan(AntigravityJob const& job, double scan_time)
{
    auto timed = cached_reading(
        transcript_cache(), job, [&](std::string const& at) { return timed_transcript_scan(at, scan_time); });
    // A reading taken at 1000 stops at 1060 and leaves out a step at 1090; a scan at 1040 allows
    // up to 1100 and must count it. The fresh reading is not put into the cache here.
    if (timed.saw_future && timed.scan_time != scan_time)
        return timed_transcript_scan(*job.transcript, scan_time).scan;
    return std::move(timed.scan);
}

double cached_first_created_at(AntigravityJob const& job)
{
    return cached_reading(
        created_at_cache(), job, [](std::string const& at) { return antigravity::jsonl_first_created_at(at); });
}

} // namespace

namespace antigravity {

TranscriptScan transcript_scan(std::string const& path, double scan_time)
{
    return timed_transcript_scan(path, scan_time).scan;
}

} // namespace antigravity

// Tells whether antigravity_conversation_details would find its transcript readings cached. The
// conditions must mirror those there: the tail matters only with read_transcripts, and the first
// date only when the summary time is 0.
bool antigravity_details_cached(AntigravityDetailsContext const& context, AntigravityJob const& job)
{
    if (!job.transcript)
        return true;
    if (context.read_transcripts && !cache_holds(transcript_cache(), job))
        return false;
    return job.summary.raw_summary_time != 0 || cache_holds(created_at_cache(), job);
}

ConversationDetails antigravity_conversation_details(AntigravityDetailsContext const& context,
    AntigravityJob const& job)
{
    ConversationDetails details;
    auto const& store = *context.store;
    auto& guard = *store.read_guard;
    auto const& summary = job.summary;
    details.annotations = read_antigravity_annotations(guard, summary.home, summary.conversation_id);
    if (!details.annotations) {
        // The other store is tried only when the home store gave nothing; the two are not
        // combined.
        auto const& other = summary.from_cli_store ? store.antigravity_dir : store.antigravity_cli_dir;
        details.annotations = read_antigravity_annotations(guard, other, summary.conversation_id);
    }
    if (!job.transcript)
        return details;
    if (context.read_transcripts) {
        auto scan = cached_transcript_scan(job, context.scan_time);
        details.model = std::move(scan.model);
        details.wait_kind = std::move(scan.wait_kind);
        details.last_activity = scan.last_activity;
    }
    if (summary.raw_summary_time == 0)
        details.created = cached_first_created_at(job);
    return details;
}

} // namespace vorna::scanner
