/*
 * Finds the last turn event and the latest activity of a rollout by reading it backwards in
 * windows. scan_rollout_tail cuts each window into lines and feeds them, newest first, to a
 * TailReader, which gathers the result and tells when enough is known. Lines are parsed down to a
 * few members, and only the turn event that is kept gets parsed in full. The shapes at the end of
 * the code list those members and must cover whatever the activity and turn checks look at.
 */
#include "engine/readers/codex/rollout.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/cues.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorna::scanner {

using nlohmann::json;

namespace {

// The quotes are part of the token, so the bare word inside a longer string does not match. A hit
// only earns the line a parse; turn_event_kind then decides.
constexpr std::string_view kEventMsgToken = "\"event_msg\"";

// The view points into the JSON value and is valid only as long as that value lives unchanged.
// Anything but a string reads as empty.
std::string_view text_of(json const& value)
{
    return value.is_string() ? std::string_view(value.get_ref<std::string const&>()) : std::string_view();
}

bool has_text(json const& value)
{
    return value.is_string() && !text::trim(value.get_ref<std::string const&>()).empty();
}

// Seconds of a record's zoned "timestamp"; 0 when it is missing or no valid
// time (a stamp before 1970 included).
double stamp_seconds(json const& record)
{
    auto const& stamp = member(record, "timestamp");
    if (!stamp.is_string())
        return 0.0;
    auto ms = timefmt::zoned_timestamp_ms(stamp.get_ref<std::string const&>());
    return ms && *ms > 0 ? static_cast<double>(*ms) / 1000.0 : 0.0;
}

// Context Codex injects as a user message (its AGENTS.md text, or a tagged
// block such as <environment_context>): not something a person typed.
bool is_injected_context(std::string_view message)
{
    message = text::trim_start(message);
    if (message.starts_with("# AGENTS.md instructions"))
        return true;
    if (!message.starts_with('<'))
        return false;
    // Accepts a tag name of lowercase letters and underscores closed by a space or ">".
    // "<environment_context>" passes, while "<3 thanks" has no name and "<abc" ends too early, so
    // both count as typed text.
    std::size_t at = 1;
    while (at < message.size() && ((message[at] >= 'a' && message[at] <= 'z') || message[at] == '_'))
        ++at;
    return at > 1 && at < message.size() && (message[at] == ' ' || message[at] == '>');
}

bool is_activity_content(json const& part, bool from_user)
{
    auto type = text_of(member(part, "type"));
    if (type == "image" || type == "input_image")
        return from_user;
    if (type != "input_text" && type != "output_text")
        return false;
    auto const& words = member(part, "text");
    // The order matters: has_text proves the value is a string, without which get_ref would throw.
    return has_text(words) && !(from_user && is_injected_context(words.get_ref<std::string const&>()));
}

bool is_activity_message(json const& payload)
{
    auto role = text_of(member(payload, "role"));
    auto const& content = member(payload, "content");
    if ((role != "assistant" && role != "user") || !content.is_array() || content.empty())
        return false;
    bool from_user = role == "user";
    // One real part is enough, so a typed message that also carries injected context still counts.
    return std::ranges::any_of(content, [&](json const& part) { return is_activity_content(part, from_user); });
}

constexpr std::array<std::string_view, 10> kActivityItems = {
    "reasoning", "function_call", "computer_call", "web_search_call", "custom_tool_call",
    "local_shell_call", "function_call_output", "computer_call_output", "image_generation_call",
    "custom_tool_call_output",
};

// Turn events such as task_started fall through to false, so bookkeeping does not make a thread
// look recently active.
bool is_activity(json const& record)
{
    auto const& type = member(record, "type");
    auto const& payload = member(record, "payload");
    auto const& payload_type = member(payload, "type");
    if (!type.is_string() || !payload.is_object() || !payload_type.is_string())
        return false;
    auto kind = text_of(payload_type);
    if (text_of(type) == "event_msg") {
        auto const& message = member(payload, "message");
        if ((kind != "agent_message" && kind != "user_message") || !has_text(message))
            return false;
        return kind == "agent_message" || !is_injected_context(message.get_ref<std::string const&>());
    }
    if (text_of(type) == "response_item") {
        if (kind == "message")
            return is_activity_message(payload);
        return std::ranges::find(kActivityItems, kind) != kActivityItems.end();
    }
    return false;
}

TurnKind turn_event_kind(json const& record)
{
    if (text_of(member(record, "type")) != "event_msg")
        return TurnKind::None;
    auto kind = text_of(member(member(record, "payload"), "type"));
    if (kind == "task_started")
        return TurnKind::Started;
    if (kind == "task_complete")
        return TurnKind::Completed;
    if (kind == "turn_aborted")
        return TurnKind::Aborted;
    return TurnKind::None;
}

class TailReader {
public:
    explicit TailReader(TailScanLimits const& limits) : m_limits(limits) {}

    void handle(std::string_view line)
    {
        if (m_limits.turn_lines_only && line.find(kEventMsgToken) == line.npos)
            return;
        // Most records only date the tail; the turn event found is read whole.
        auto record = parse_json_picked(line, rollout_record_kind_shape());
        if (!record)
            return;
        // The maximum is kept instead of the first value found, so lines whose times are out of
        // order cannot lower the result.
        if (!m_limits.turn_lines_only)
            m_tail.activity = std::max(m_tail.activity, rollout_record_kind(*record));
        // Lines arrive newest first, so the first turn event kept is the last one in the file and
        // older ones must not replace it.
        if (m_tail.turn != TurnKind::None)
            return;
        auto kind = turn_event_kind(*record);
        if (kind == TurnKind::None)
            return;
        // The picked record lacks members such as "last_agent_message" and "reason", hence the
        // second parse. If it fails, nothing is stored and the search goes on to older lines, so
        // kind, payload and time always belong to one event.
        auto whole = parse_json_value_lenient(line);
        if (!whole)
            return;
        m_tail.turn = kind;
        m_tail.turn_payload = member(*whole, "payload");
        m_tail.turn_time = stamp_seconds(*whole);
    }

    // Asked once per window, not per line, so the remaining lines of a window still count towards
    // the activity after the turn event is found.
    bool done() const
    {
        return m_tail.turn != TurnKind::None && (m_limits.turn_lines_only || m_tail.activity > 0);
    }

    RolloutTail take() { return std::move(m_tail); }

private:
    TailScanLimits m_limits;
    RolloutTail m_tail;
};

} // namespace

RolloutTail scan_rollout_tail(std::string const& path, TailScanLimits const& limits)
{
    TailReader reader(limits);
    auto file = open_for_reading(path);
    auto size = file ? open_file_size(file->get()) : std::nullopt;
    if (!size || *size == 0 || limits.window == 0)
        return reader.take();
    auto const& fd = *file;
    std::uint64_t const window = limits.window;
    std::uint64_t end = *size;
    std::uint64_t consumed = 0;
    std::string carry;
    while (true) {
        // With a window of 16,384 and a file of 40,000 bytes the starts are 23,616, then 7,232,
        // then 0. The size was taken once at the start, so lines appended during the scan are not
        // read.
        std::uint64_t start = end > window ? end - window : 0;
        // A window that fails to read ends the scan before it: its bytes up
        // to the failure would pass for the end of the file.
        auto buffer = read_string_at(fd.get(), start, static_cast<std::size_t>(end - start));
        if (!buffer)
            break;
        *buffer += carry;
        // The views point into the buffer, which dies with this pass of the loop. That is why the
        // carried line is copied into a string of its own.
        std::vector<std::string_view> lines;
        std::string_view rest = *buffer;
        for (auto feed = rest.find('\n'); feed != rest.npos; feed = rest.find('\n')) {
            lines.push_back(rest.substr(0, feed));
            rest.remove_prefix(feed + 1);
        }
        lines.push_back(rest);
        // Above the start of the file the first line may be cut: it is
        // handled whole, with the bytes before it, in the next window.
        std::string next_carry = start > 0 ? std::string(lines.front()) : std::string();
        // If a window holds no line break, its only line is the cut one: nothing is handled and
        // the carry grows by the whole window. A line still carried when the scan stops is
        // dropped.
        std::size_t first = start > 0 ? 1 : 0;
        for (std::size_t i = lines.size(); i > first; --i)
            reader.handle(lines[i - 1]);
        // The limit is tested after a window has been handled, so the last one may overshoot it:
        // with windows of 131,072 and a limit of 1,000,000 the scan stops after the eighth, at
        // 1,048,576 bytes. A limit of 65,536 with windows of 16,384 is met exactly after four.
        if (reader.done() || end <= window || consumed + (end - start) >= limits.byte_limit)
            break;
        consumed += end - start;
        end = start;
        carry = std::move(next_carry);
    }
    return reader.take();
}

bool tail_completion_asks(RolloutTail const& tail)
{
    return tail.turn == TurnKind::Completed
        && completion_asks(text_of(member(tail.turn_payload, "last_agent_message")));
}

TurnState read_rollout_turn_state(std::string const& path, TurnRead read)
{
    auto tail = scan_rollout_tail(path, read == TurnRead::Full ? kTurnStateTail : kTurnEventTail);
    TurnState state {.turn = tail.turn, .reason = nullptr, .turn_time = tail.turn_time, .activity = tail.activity};
    // A missing or non-text final message reads as empty text here, and the reason stays null
    // unless a paragraph is found.
    if (tail.turn == TurnKind::Completed) {
        if (auto paragraph = needs_you_paragraph(text_of(member(tail.turn_payload, "last_agent_message"))))
            state.reason = *paragraph;
    } else if (tail.turn == TurnKind::Aborted) {
        state.reason = member(tail.turn_payload, "reason");
    }
    return state;
}

// Despite the name, the result is a time. An activity record without a valid timestamp also gives
// 0 and so leaves the maximum in TailReader untouched.
double rollout_record_kind(json const& record)
{
    return is_activity(record) ? stamp_seconds(record) : 0.0;
}

namespace {

// Built from the inside out, as each outer shape points to the inner one. A check that starts
// reading another member needs it added here, or it will find that member missing from the picked
// record.
constexpr std::array kContentPartMembers = {JsonKeep {"type"}, JsonKeep {"text"}};
constexpr JsonShape kContentPartShape {kContentPartMembers};
constexpr std::array kPayloadMembers = {
    JsonKeep {"type"}, JsonKeep {"message"}, JsonKeep {"role"}, JsonKeep {"content", &kContentPartShape}};
constexpr JsonShape kPayloadShape {kPayloadMembers};
constexpr std::array kRecordKindMembers = {
    JsonKeep {"type"}, JsonKeep {"timestamp"}, JsonKeep {"payload", &kPayloadShape}};
constexpr JsonShape kRecordKindShape {kRecordKindMembers};

} // namespace

JsonShape const& rollout_record_kind_shape()
{
    return kRecordKindShape;
}

} // namespace vorna::scanner
