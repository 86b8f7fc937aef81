/*
 * Reads one JSONL transcript from both ends and keeps the results across scans. The tail is read
 * backwards in windows until a window holds a real user prompt, the file begins or the budget is
 * spent; its records are then put back in file order and turned into findings. The head is read
 * forwards from a capped first part, for the first prompt and the start time. Both readings share
 * one process-wide cache keyed by path, where an entry counts only under a matching file stamp,
 * and each fills its own slot there.
 */
#include "engine/readers/claude/transcript.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/json_pick.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/pyfmt.h"
#include "engine/foundations/stamp_cache.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/claude/records.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::scanner {

namespace {

using nlohmann::json;

// Compared with the names gathered by tool_use_names, so that a result which only answers this
// call does not make the last state "tool_result".
constexpr std::string_view kWrapUpTool = "mcp__ccd_turn__wrap_up";
// Matched as a prefix without the closing bracket, so whatever follows these words in the text
// makes no difference.
constexpr std::string_view kInterruptedPrefix = "[Request interrupted";

// ---------------------------------------------------------------------------
// Text helpers

// Tab, line feed, vertical tab, form feed, carriage return and space only.
bool is_blank_line(std::string_view piece)
{
    // An empty piece is blank too, as all_of over nothing is true. That covers the empty piece
    // after a final newline.
    return std::all_of(piece.begin(), piece.end(),
        [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool is_string(json const& value, std::string_view text)
{
    // The type test has to come first: get_ref on a value that is not a string throws.
    return value.is_string() && value.get_ref<std::string const&>() == text;
}

// The view points into the given value, so it may be used only while that value lives unchanged.
std::string_view string_or_empty(json const& value)
{
    return value.is_string() ? std::string_view(value.get_ref<std::string const&>()) : std::string_view();
}

// A string as it is, any other value as Python prints it.
std::string text_or_repr(json const& value)
{
    return value.is_string() ? value.get<std::string>() : format_python_repr(value);
}

// ---------------------------------------------------------------------------
// Reading the tail, backwards in windows

// What the findings below read of a record; tool inputs and results, usage
// and the rest are only scanned.
constexpr std::array kToolInputMembers = {JsonKeep {"ask"}, JsonKeep {"blocked"}, JsonKeep {"recap"}};
// The shapes are declared from the innermost outwards, because an outer entry takes the address of
// the shape nested in it.
constexpr JsonShape kToolInputShape {kToolInputMembers};
// "id" and "name" tie a tool call to its tool in tool_use_names; "tool_use_id" is what
// answers_a_tool later looks up in that map.
constexpr std::array kContentItemMembers = {
    JsonKeep {"type"},
    JsonKeep {"text"},
    JsonKeep {"id"},
    JsonKeep {"name"},
    JsonKeep {"tool_use_id"},
    JsonKeep {"input", &kToolInputShape},
};
constexpr JsonShape kContentItemShape {kContentItemMembers};
constexpr std::array kMessageMembers = {JsonKeep {"model"}, JsonKeep {"content", &kContentItemShape}};
constexpr JsonShape kMessageShape {kMessageMembers};
// A finding that reads a further member of a tail record needs it listed here, or the member will
// look absent. The head does not depend on this list, since it parses its lines whole; that is why
// "turnOrigin" can be missing here.
constexpr std::array kTailRecordMembers = {
    JsonKeep {"type"},
    JsonKeep {"sessionId"},
    JsonKeep {"isSidechain"},
    JsonKeep {"isMeta"},
    JsonKeep {"isCompactSummary"},
    JsonKeep {"isVisibleInTranscriptOnly"},
    JsonKeep {"isApiErrorMessage"},
    JsonKeep {"promptSource"},
    JsonKeep {"origin"},
    JsonKeep {"timestamp"},
    JsonKeep {"toolUseResult"},
    JsonKeep {"customTitle"},
    JsonKeep {"aiTitle"},
    JsonKeep {"agentName"},
    JsonKeep {"ownerAccountUuid"},
    JsonKeep {"ownerOrganizationUuid"},
    JsonKeep {"effort"},
    JsonKeep {"perTurnEffort"},
    JsonKeep {"cwd"},
    JsonKeep {"entrypoint"},
    JsonKeep {"message", &kMessageShape},
};
constexpr JsonShape kTailRecordShape {kTailRecordMembers};

// Parses one line of the tail; a real user prompt answers true.
bool take_line(std::string_view piece, std::vector<json>& newest_first)
{
    if (is_blank_line(piece))
        return false;
    auto value = parse_json_picked(piece, kTailRecordShape);
    // A line that does not parse, or is not an object, is passed over without ending the read.
    if (!value || !value->is_object())
        return false;
    newest_first.push_back(std::move(*value));
    // Asked of the stored record, because value has been moved from by now.
    return is_user_prompt_record(newest_first.back());
}

// Takes the lines of a block from the last to the first; whether one was a
// real user prompt.
bool take_lines_backwards(std::string_view lines, std::vector<json>& newest_first)
{
    bool prompt = false;
    // For "a\nb\n" stop begins at 4 and the newline at 3 gives an empty piece; stop 3 finds the
    // newline at 1 and gives "b"; stop 1 finds none, gives "a" and ends the loop.
    for (std::size_t stop = lines.size();;) {
        // With stop at 0, stop - 1 would wrap round and search the whole block again from its end,
        // so a block starting with a newline would never finish.
        auto newline = stop == 0 ? std::string_view::npos : lines.rfind('\n', stop - 1);
        auto begin = newline == std::string_view::npos ? 0 : newline + 1;
        // take_line stands left of the || so that it still runs once a prompt was found. The whole
        // block is therefore taken, including lines older than the prompt, and later steps must
        // find the turn's start themselves.
        prompt = take_line(lines.substr(begin, stop - begin), newest_first) || prompt;
        if (newline == std::string_view::npos)
            return prompt;
        stop = newline;
    }
}

// One buffer holds the window's bytes followed by the carry (the start of the
// line the previous window cut), so memory never exceeds the bytes read.
class TailWindows {
public:
    TailWindows(int fd, std::size_t size) : m_fd(fd), m_end(size)
    {
        // The budget is checked between windows, so the last window may begin just under it and
        // overshoot by less than one window. The reserve allows for that and spares the buffer
        // from growing in steps.
        m_buffer.reserve(std::min(size, kTranscriptTailBudget + kTranscriptTailWindow));
    }

    // Reads the next window back; false when reading has to stop. A failed
    // read stops it: the bytes before the failure would pass for the end of
    // the file.
    bool read_next()
    {
        // Clamped at the file's start, as the unsigned subtraction would wrap. With a window of W
        // bytes and a file of 2.5 W, the windows start at 1.5 W, 0.5 W and 0, the last being half
        // as long.
        m_start = m_end > kTranscriptTailWindow ? m_end - kTranscriptTailWindow : 0;
        auto length = m_end - m_start;
        auto carry = m_buffer.size();
        m_buffer.resize(length + carry);
        // The carry moves behind the space for the new window, since its bytes follow that window
        // in the file. It can be longer than the window, so the two ranges may overlap and memcpy
        // would not do.
        std::memmove(m_buffer.data() + length, m_buffer.data(), carry);
        auto read = read_at(m_fd, m_start, std::span(m_buffer.data(), length));
        if (!read)
            return false;
        auto got = *read;
        // After a short read the carry closes up to the bytes that came, leaving no gap of filler.
        // With length 100, got 60 and a carry of 10, the carry moves from offset 100 to 60 and the
        // buffer ends at 70.
        if (got < length) {
            std::memmove(m_buffer.data() + got, m_buffer.data() + length, carry);
            m_buffer.resize(got + carry);
        }
        m_total += length;
        return true;
    }

    // Parses the window's whole lines, newest first, and keeps the cut first
    // line as the carry; whether one of them was a real user prompt.
    bool take_records(std::vector<json>& newest_first)
    {
        std::string_view bytes = m_buffer;
        // At the file's start the first line is whole, so it is parsed as well and nothing is
        // carried.
        if (m_start == 0) {
            bool prompt = take_lines_backwards(bytes, newest_first);
            m_buffer.clear();
            return prompt;
        }
        auto newline = bytes.find('\n');
        // The buffer lies inside one line longer than itself. All of it stays as the carry until
        // an earlier window brings the line's start.
        if (newline == std::string_view::npos)
            return false;
        // Parsed before the resize, because bytes views the same buffer. From "cd\nef" the line
        // "ef" is taken and "cd" is kept; if the next window ends in "ab", the line is read as
        // "abcd".
        bool prompt = take_lines_backwards(bytes.substr(newline + 1), newest_first);
        m_buffer.resize(newline);
        return prompt;
    }

    // When the budget ends the read, a carry still waiting for its start is dropped unparsed.
    bool more() const { return m_start > 0 && m_total < kTranscriptTailBudget; }
    // The next window ends where this one began, so no byte is read twice. To be called only after
    // take_records has set the carry.
    void step_back() { m_end = m_start; }

private:
    // Borrowed and not closed here; the caller keeps the file open while windows are read.
    int m_fd;
    std::size_t m_end;
    std::size_t m_start = 0;
    std::size_t m_total = 0;
    std::string m_buffer;
};

// The records of the tail back to the last real user prompt, in file order.
std::vector<json> read_tail_records(std::string const& path)
{
    std::vector<json> records;
    auto file = open_for_reading(path);
    // A file that cannot be opened or sized gives no records, just as an empty one does.
    auto size = file ? open_file_size(file->get()) : std::nullopt;
    if (!size || *size == 0)
        return records;
    // The size is taken once, so lines appended during the read are left for a later one.
    TailWindows windows(file->get(), static_cast<std::size_t>(*size));
    // A failed read ends the loop but keeps the newer records already taken.
    while (windows.read_next()) {
        bool prompt = windows.take_records(records);
        if (prompt || !windows.more())
            break;
        windows.step_back();
    }
    // Records were gathered newest first, while the findings rely on file order to let later
    // records override earlier ones.
    std::reverse(records.begin(), records.end());
    return records;
}

// ---------------------------------------------------------------------------
// Findings over all records read

void take_title_or_account(json const& record, TranscriptFindings& findings)
{
    auto const& type = member(record, "type");
    if (!type.is_string())
        return;
    auto const& kind = type.get_ref<std::string const&>();
    // Records come oldest first, so the latest custom title wins and replaces a title of another
    // kind. The other kinds only fill a gap: "A" from ai-title, then "B" from custom-title, then
    // "C" from agent-name ends as "B".
    if (kind == "custom-title") {
        if (auto const& title = member(record, "customTitle"); is_truthy(title))
            findings.title = title;
    } else if (kind == "ai-title" || kind == "agent-name") {
        auto const& title = member(record, kind == "ai-title" ? "aiTitle" : "agentName");
        if (is_truthy(title) && !is_truthy(findings.title))
            findings.title = title;
    } else if (kind == "bridge-session") {
        auto const& account = member(record, "ownerAccountUuid");
        if (!is_truthy(account))
            return;
        auto const& organisation = member(record, "ownerOrganizationUuid");
        // The account stays usable without an organisation: an owner "u1" alone becomes "u1/?". A
        // later record with an owner replaces the whole text.
        std::string org = !is_truthy(organisation) ? std::string("?") : text_or_repr(organisation);
        findings.account = text_or_repr(account) + "/" + org;
    }
}

// The trimmed text of a string with something besides white space in it.
std::optional<std::string_view> trimmed_text(json const& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto trimmed = text::trim(value.get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// Searches from the newest record for an assistant record with a usable model, skipping blank
// names and those starting with '<'. The effort comes from that same record or stays unset, so a
// model is not paired with the effort of an older answer.
void take_model_and_effort(std::vector<json const*> const& main_turn, TranscriptFindings& findings)
{
    for (auto it = main_turn.rbegin(); it != main_turn.rend(); ++it) {
        auto const& record = **it;
        if (!is_string(member(record, "type"), "assistant"))
            continue;
        auto model = trimmed_text(member(member(record, "message"), "model"));
        if (!model || model->starts_with('<'))
            continue;
        findings.model = std::string(*model);
        auto effort = trimmed_text(member(record, "effort"));
        if (!effort)
            effort = trimmed_text(member(record, "perTurnEffort"));
        if (effort)
            findings.effort = std::string(*effort);
        return;
    }
}

// Returns a copy of the newest truthy value, or a JSON null when no record has one.
json latest_truthy(std::vector<json const*> const& main_turn, std::string_view key)
{
    for (auto it = main_turn.rbegin(); it != main_turn.rend(); ++it) {
        if (auto const& value = member(**it, key); is_truthy(value))
            return value;
    }
    return nullptr;
}

// Index of the first record of the current turn: the one after the latest
// real user prompt, or 0 when there is none.
std::size_t current_turn_start(std::vector<json const*> const& main_turn)
{
    for (auto i = main_turn.size(); i > 0; --i) {
        // With the prompt at index 2 of five records, i is 3 here, the index just after it. A
        // prompt in last place gives the size itself, an empty turn.
        if (is_user_prompt_record(*main_turn[i - 1]))
            return i;
    }
    return 0;
}

using ToolNames = std::map<std::string, json, std::less<>>;

ToolNames tool_use_names(std::vector<json const*> const& main_turn)
{
    ToolNames names;
    for (auto const* record : main_turn) {
        if (!is_string(member(*record, "type"), "assistant"))
            continue;
        auto const* items = message_content_items(*record);
        if (!items)
            continue;
        for (auto const& item : *items) {
            auto const& id = member(item, "id");
            // Only calls with a text id can be looked up later; should an id repeat, the later
            // call's name stands.
            if (is_string(member(item, "type"), "tool_use") && id.is_string())
                names.insert_or_assign(id.get<std::string>(), member(item, "name"));
        }
    }
    return names;
}

// Needs a non-empty main_turn because of the back() below; take_main_turn returns early otherwise.
void take_wait_items(std::vector<json const*> const& main_turn, TranscriptFindings& findings)
{
    auto turn_start = current_turn_start(main_turn);
    for (auto i = main_turn.size(); i > turn_start; --i) {
        auto call = read_wrap_up_call(*main_turn[i - 1]);
        if (call.kind == WrapUpCall::Kind::NoCall)
            continue;
        if (call.kind == WrapUpCall::Kind::Wait)
            findings.wait_items.emplace_back(call.wait_kind, std::move(call.value));
        // The newest wrap-up call of the turn decides alone: one that waits for nothing still ends
        // the search, so an older wait is not reported.
        break;
    }
    // Asks count only in the very last main-turn record; once another such record follows, they
    // are no longer taken as waiting.
    for (auto const& ask : collect_ask_tool_uses(*main_turn.back()))
        findings.wait_items.emplace_back(std::string(ask.kind), json(std::string(ask.wait_text)));
}

// Whether some tool result of the record answers a call other than a wrap-up.
bool answers_a_tool(json const& record, ToolNames const& names)
{
    auto const* items = message_content_items(record);
    if (!items)
        return false;
    for (auto const& item : *items) {
        if (!item.is_object())
            continue;
        auto const& id = member(item, "tool_use_id");
        if (!is_truthy(id))
            continue;
        auto found = id.is_string() ? names.find(id.get_ref<std::string const&>()) : names.end();
        // An id without a known call counts as another tool's. The call may lie before the part of
        // the file that was read, so its absence does not show it was a wrap-up.
        if (found == names.end() || !is_string(found->second, kWrapUpTool))
            return true;
    }
    return false;
}

std::optional<std::string> last_state_of(json const& last, ToolNames const& names)
{
    if (!is_string(member(last, "type"), "user"))
        return std::nullopt;
    // Text is judged before tool results, so a record with both is named by its text. A user
    // record that only answers wrap-up calls gets no state.
    if (auto text = claude_message_text(last)) {
        if (text->starts_with(kInterruptedPrefix))
            return "interrupted";
        return is_synthetic_prompt(last) ? "system" : "prompt";
    }
    if (answers_a_tool(last, names))
        return "tool_result";
    return std::nullopt;
}

void take_main_turn(std::vector<json> const& records, TranscriptFindings& findings)
{
    // These pointers refer into records, which must stay unchanged while they are in use.
    std::vector<json const*> main_turn;
    for (auto const& record : records) {
        if (is_main_turn_record(record))
            main_turn.push_back(&record);
    }
    if (main_turn.empty())
        return;
    findings.has_assistant = std::any_of(main_turn.begin(), main_turn.end(),
        [](json const* record) { return is_string(member(*record, "type"), "assistant"); });
    take_model_and_effort(main_turn, findings);
    findings.cwd = latest_truthy(main_turn, "cwd");
    findings.entrypoint = latest_truthy(main_turn, "entrypoint");
    take_wait_items(main_turn, findings);
    findings.last_state = last_state_of(*main_turn.back(), tool_use_names(main_turn));
}

// ---------------------------------------------------------------------------
// The head

double record_time(json const& record)
{
    auto ms = timefmt::zoned_timestamp_ms(string_or_empty(member(record, "timestamp")));
    // 0.0 stands for no usable time, and the head's loop tests for exactly that; 1500 ms becomes
    // 1.5.
    return ms ? static_cast<double>(*ms) / 1000.0 : 0.0;
}

bool belongs_to(json const& record, std::string_view stem)
{
    auto const& session = member(record, "sessionId");
    // A record that names no session is accepted; only one naming a different session is kept from
    // setting the start time.
    return !session.is_string() || session.get_ref<std::string const&>() == stem;
}

// Takes one head record before the first prompt; true once reading may stop.
bool take_head_record(json const& record, TranscriptHead& head)
{
    // Taken from any kind of record before the type test below, and only while unset, so the
    // earliest folder wins.
    if (auto const& cwd = member(record, "cwd"); is_truthy(cwd) && !head.cwd)
        head.cwd = cwd;
    if (!is_string(member(record, "type"), "user") || is_truthy(member(record, "toolUseResult")))
        return false;
    if (!head.entrypoint)
        head.entrypoint = member(record, "entrypoint");
    if (!head.turn_origin)
        head.turn_origin = member(record, "turnOrigin");
    if (!is_user_prompt_record(record))
        return false;
    head.first_prompt = claude_message_text(record);
    // Without a start time, false lets the caller read on past the prompt for a timestamp.
    return head.started != 0.0;
}

} // namespace

// "/p/abc.jsonl" gives "abc"; a name with another ending gives an empty text.
std::string transcript_session_stem(std::string_view path)
{
    auto name = file_name_of(path);
    constexpr std::string_view kEnding = ".jsonl";
    if (!name.ends_with(kEnding))
        return {};
    name.remove_suffix(kEnding.size());
    return std::string(name);
}

JsonShape const& transcript_tail_shape()
{
    return kTailRecordShape;
}

TranscriptFindings scan_claude_transcript(std::string const& path)
{
    return findings_of_records(read_tail_records(path), transcript_session_stem(path));
}

// Expects records in file order. Activity, title and account are drawn from every record, the
// other findings from main-turn records only.
TranscriptFindings findings_of_records(std::vector<json> const& records, std::string_view stem)
{
    TranscriptFindings findings;
    for (auto const& record : records) {
        // The maximum is kept, so a record with an earlier time further down cannot set the
        // activity back.
        findings.last_activity = std::max(findings.last_activity, classify_claude_record(record, stem));
        take_title_or_account(record, findings);
    }
    take_main_turn(records, findings);
    return findings;
}

TranscriptHead read_transcript_head(std::string const& path)
{
    TranscriptHead head;
    auto bytes = read_file_capped(path, kTranscriptHeadSize);
    if (!bytes)
        return head;
    auto stem = transcript_session_stem(path);
    std::string_view rest = *bytes;
    for (bool last = false; !last;) {
        auto newline = rest.find('\n');
        // The piece after the last newline is tried as well. If the size cap cut it mid-record and
        // it does not parse, it is skipped like any other unusable line.
        last = newline == std::string_view::npos;
        auto value = parse_json_value_lenient(rest.substr(0, newline));
        rest.remove_prefix(last ? rest.size() : newline + 1);
        if (!value || !value->is_object())
            continue;
        // Set before the prompt is looked at, so that the prompt's own timestamp can complete the
        // head and stop the loop.
        if (head.started == 0.0 && belongs_to(*value, stem))
            head.started = record_time(*value);
        if (head.first_prompt) {
            if (head.started != 0.0)
                break;
            continue;
        }
        if (take_head_record(*value, head))
            break;
    }
    return head;
}

// ---------------------------------------------------------------------------
// Readings kept across scans

namespace {

// Enough for every transcript a scan looks at; past it the cache starts over
// rather than growing with every transcript ever seen.
constexpr std::size_t kMaxCachedTranscripts = 4096;

// A transcript's head and findings, each kept once it is read. Shared, so a
// hit is copied out after the lock is let go.
struct CachedReadings {
    // Either pointer is null until its reading has been made, so an entry can exist with only one
    // of the two.
    std::shared_ptr<TranscriptHead const> head;
    std::shared_ptr<TranscriptFindings const> findings;
};

using TranscriptCache
    = cache::Cache<std::string, CachedReadings, cache::WhileStampSettled, cache::ClearAllWhenFull>;

TranscriptCache& transcript_cache()
{
    static TranscriptCache cache({.entries = kMaxCachedTranscripts});
    return cache;
}

std::optional<cache::WhileStampSettled::Proof> proof_of(std::string const& path, FileStamp const* listed)
{
    // A stamp from the caller saves stating the file again. It must belong to this path and be
    // taken before the file is read.
    if (listed)
        return cache::WhileStampSettled::Proof {*listed, stamp_settled(*listed)};
    return cache::WhileStampSettled::of_file(path);
}

// The stamp is taken before the file is read: a file that changes while it
// is read is stored under its older stamp and read again next time.
template <class Reading, class Read>
std::shared_ptr<Reading const> cached_reading(std::string const& path, FileStamp const* listed,
    std::shared_ptr<Reading const> CachedReadings::*slot, Read read)
{
    auto proof = proof_of(path, listed);
    // With no stamp to file it under, the reading is made and returned but not kept.
    if (!proof)
        return std::make_shared<Reading const>(read(path));
    // An entry may have been stored for the other reading alone, so the wanted slot is tested too.
    if (auto kept = transcript_cache().find(path, *proof); kept && (*kept).*slot)
        return (*kept).*slot;
    // The file is read between the lookup and the update, so two threads that miss together may
    // both read it; each returns its own result.
    auto reading = std::make_shared<Reading const>(read(path));
    // Writes only the slot that was read and leaves the other to its own reader.
    transcript_cache().update(path, *proof, [&](CachedReadings& readings) { readings.*slot = reading; });
    return reading;
}

} // namespace

std::shared_ptr<TranscriptFindings const> kept_transcript_findings(std::string const& path, FileStamp const* listed)
{
    return cached_reading(path, listed, &CachedReadings::findings, scan_claude_transcript);
}

std::shared_ptr<TranscriptHead const> kept_transcript_head(std::string const& path, FileStamp const* listed)
{
    return cached_reading(path, listed, &CachedReadings::head, read_transcript_head);
}

TranscriptFindings cached_transcript_findings(std::string const& path, FileStamp const* listed)
{
    // The pointer is never null, as cached_reading returns either a filled slot or a new reading.
    // The caller gets a copy of its own.
    return *kept_transcript_findings(path, listed);
}

TranscriptHead cached_transcript_head(std::string const& path, FileStamp const* listed)
{
    return *kept_transcript_head(path, listed);
}

// Never reads the transcript itself: it answers only when both readings are already kept under the
// current stamp, and one alone counts as none.
std::optional<HeldTranscriptReadings> held_transcript_readings(std::string const& path, FileStamp const* listed)
{
    auto proof = proof_of(path, listed);
    if (!proof)
        return std::nullopt;
    auto kept = transcript_cache().find(path, *proof);
    if (!kept || !kept->head || !kept->findings)
        return std::nullopt;
    return HeldTranscriptReadings {std::move(kept->head), std::move(kept->findings)};
}

// Tells only how things stood at the moment of the call; code that goes on to use the readings
// should hold the pointers from held_transcript_readings instead.
bool transcript_readings_held(std::string const& path, FileStamp const* listed)
{
    return held_transcript_readings(path, listed).has_value();
}

void clear_transcript_cache_for_tests()
{
    transcript_cache().clear();
}

} // namespace vorna::scanner
