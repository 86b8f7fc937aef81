/*
 * Turns a window of JSONL bytes into the items of a page. window_turns aligns the window to whole
 * records, limits their number and calls extract_turns, which parses line by line and hands each
 * object to the handler for its source. The handlers share a Pass: its list collects and merges
 * items, while the ask tracker and the remembered id and text carry state from one record to the
 * next, so records must come in file order. When too many items result, window_turns moves an edge
 * and extracts again with a new Pass.
 */
#include "engine/service/transcript/turns.h"

#include "engine/foundations/text.h"
#include "engine/readers/antigravity.h"
#include "engine/readers/claude.h"
#include "engine/readers/codex.h"
#include "engine/service/transcript/runs.h"
#include "engine/service/transcript/transcript.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace vorna::transcript {

using nlohmann::json;

namespace {

// Gives null both for a missing name and for a value that is not an object, so lookups can be
// chained without type checks. The pointer leads into object and must not outlive it.
json const* member(json const& object, char const* name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// The view points into the record's own string, so it is valid only as long as the record.
std::optional<std::string_view> string_member(json const& object, char const* name)
{
    auto const* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return std::string_view(value->get_ref<std::string const&>());
}

// Only the JSON value true counts; 1 and "true" compare unequal.
bool is_true(json const& object, char const* name)
{
    auto const* value = member(object, name);
    return value && *value == true;
}

std::string_view trimmed(std::string_view text)
{
    return scanner::text::trim(text);
}

std::int64_t stamp_of(json const& record, char const* name)
{
    auto text = string_member(record, name);
    return text ? timestamp_ms(*text) : 0;
}

} // namespace

// Offset and n are written in hexadecimal: prefix "p", offset 4096 and n 2 give "p:1000:2". The
// offset is that of the record in the whole text, so an item that starts at the same place gets
// the same id in whichever window it is read.
std::string Seq::id() const
{
    return fmt::format("{}:{:x}:{:x}", prefix, offset, n);
}

// Blank text adds nothing and returns false. Agent turns also take the run in force, so a handler
// must set run() before it pushes the turn.
bool TurnList::push_turn(std::string_view who, std::int64_t at_ms, std::string_view text)
{
    auto kept = trimmed(text);
    if (kept.empty())
        return false;
    TurnItem item {.kind = TurnItem::Kind::Turn,
        .id = m_seq.id(),
        .who = std::string(who),
        .at_ms = at_ms,
        .text = std::string(kept),
        .offset = m_seq.offset};
    if (who == "agent")
        item.run = m_run;
    m_items.push_back(std::move(item));
    return true;
}

// Consecutive tool calls become one item that keeps the id and offset of its first call and takes
// the time of its latest. Returns true only when a new item was added.
bool TurnList::push_steps(std::uint32_t k, std::int64_t at_ms)
{
    if (!m_items.empty() && m_items.back().kind == TurnItem::Kind::Steps) {
        auto& run = m_items.back();
        // Unsigned addition wraps to a smaller number on overflow, which the comparison detects;
        // the count then stays at the maximum.
        run.n = run.n + k < run.n ? std::numeric_limits<std::uint32_t>::max() : run.n + k;
        run.at_ms = at_ms;
        return false;
    }
    m_items.push_back(
        TurnItem {.kind = TurnItem::Kind::Steps, .id = m_seq.id(), .at_ms = at_ms, .n = k, .offset = m_seq.offset});
    return true;
}

// A merged text keeps the id, offset and run of the turn it joins. Merging needs that turn to be
// the last item, so text that follows a tool call starts a new turn. Blank text would still add a
// line feed here, which is why claude_record filters it out first.
bool TurnList::push_agent_text(std::int64_t at_ms, std::string_view text, bool merge)
{
    if (merge && !m_items.empty() && m_items.back().kind == TurnItem::Kind::Turn && m_items.back().who == "agent") {
        auto& turn = m_items.back();
        turn.text += '\n';
        turn.text += trimmed(text);
        turn.at_ms = at_ms;
        return false;
    }
    return push_turn("agent", at_ms, text);
}

// --- text operations ---

namespace {

// Where "<name" opens a block: followed by ">", white space or "/".
std::size_t find_opening(std::string_view text, std::string_view mark, std::size_t from)
{
    for (auto at = text.find(mark, from); at != std::string_view::npos; at = text.find(mark, at + 1)) {
        auto next = at + mark.size();
        // A mark at the very end also counts as an opening. A longer name does not:
        // "<pasted_contents>" is passed over when looking for "<pasted_content".
        if (next == text.size())
            return at;
        char c = text[next];
        if (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/')
            return at;
    }
    return std::string_view::npos;
}

// Each block gives way to one space, so the words around it do not run together: "a<x>b</x>c"
// becomes "a c". The first closing tag ends a block even when blocks are nested, and an opening
// without a closing tag stays in the text with all that follows it.
std::string strip_one(std::string text, std::string_view name)
{
    std::string const opening = fmt::format("<{}", name);
    std::string const closing = fmt::format("</{}>", name);
    if (find_opening(text, opening, 0) == std::string::npos)
        return text;
    std::string out;
    std::string_view rest = text;
    while (true) {
        auto open = find_opening(rest, opening, 0);
        if (open == std::string_view::npos)
            break;
        auto close = rest.find(closing, open + opening.size());
        if (close == std::string_view::npos)
            break;
        out.append(rest.substr(0, open));
        out += ' ';
        rest.remove_prefix(close + closing.size());
    }
    out.append(rest);
    return out;
}

} // namespace

// The names are handled one after the other, each on the result of the one before.
std::string strip_injected_blocks(std::string_view text)
{
    std::string out(text);
    for (auto name : {"system-reminder", "pasted_content", "environment_context", "user_instructions"})
        out = strip_one(std::move(out), name);
    return out;
}

// No value means that the record is not a typed message: the content is missing, has another type
// or holds a tool result. An array without text parts gives an empty string instead, a difference
// that claude_record passes on to the ask tracker.
std::optional<std::string> claude_user_text(json const& record)
{
    auto const* message = member(record, "message");
    if (!message || !message->is_object())
        return std::nullopt;
    auto const* content = member(*message, "content");
    if (!content)
        return std::nullopt;
    if (content->is_string())
        return content->get<std::string>();
    if (!content->is_array())
        return std::nullopt;
    std::string out;
    bool first = true;
    for (auto const& element : *content) {
        auto type = string_member(element, "type");
        // One tool result anywhere in the array rejects the whole record, including text already
        // collected.
        if (type == "tool_result")
            return std::nullopt;
        if (type != "text")
            continue;
        auto text = string_member(element, "text");
        if (!text)
            continue;
        // A flag is used rather than out.empty(), so an empty first part still gets its separator:
        // "" and "b" give " b".
        if (!first)
            out += ' ';
        out.append(*text);
        first = false;
    }
    return out;
}

// Parts are joined with line feeds, and parts of other types are left out. Missing or malformed
// content gives an empty string, which push_turn then drops.
std::string codex_message_text(json const& payload)
{
    auto const* content = member(payload, "content");
    std::string out;
    if (!content || !content->is_array())
        return out;
    bool first = true;
    for (auto const& element : *content) {
        auto type = string_member(element, "type");
        if (type != "input_text" && type != "output_text")
            continue;
        auto text = string_member(element, "text");
        if (!text)
            continue;
        if (!first)
            out += '\n';
        out.append(*text);
        first = false;
    }
    return out;
}

bool is_command_wrapper(std::string_view text)
{
    // The marks are matched as prefixes after leading white space. Those without ">" also cover
    // longer names and attributes, such as "<local-command-stdout>".
    auto start = scanner::text::trim_start(text);
    for (std::string_view mark : {"<command-name>", "<command-message>", "<local-command", "<task-notification>",
             "<system-reminder>", "<scheduled-task", "Caveat:", "Base directory for this skill"})
        if (start.starts_with(mark))
            return true;
    return false;
}

// --- extraction ---

namespace {

// State of one extraction, carried from record to record. full_texts is a reference, so the
// caller's map must outlive the pass.
struct Pass {
    TurnList list;
    PendingAskTracker asks = {};
    std::optional<std::string> previous_message_id = {}; // Claude
    std::optional<std::string> previous_agent_text = {}; // Codex
    FullTexts const& full_texts;
};

// Tells what a person typed from the other records of type "user". True implies that text has a
// value, which claude_record relies on when it dereferences it.
bool is_claude_prompt(json const& record, std::optional<std::string> const& text)
{
    if (auto const* result = member(record, "toolUseResult"); result && !result->is_null())
        return false;
    if (is_true(record, "isCompactSummary") || is_true(record, "isVisibleInTranscriptOnly"))
        return false;
    if (!text || text->starts_with("[Request interrupted") || is_true(record, "isMeta"))
        return false;
    std::optional<std::string_view> origin_kind;
    if (auto const* origin = member(record, "origin"))
        origin_kind = string_member(*origin, "kind");
    if (origin_kind && *origin_kind != "human")
        return false;
    if (string_member(record, "promptSource") == "system")
        return false;
    // An origin of "human" settles the matter even if the text looks like a command wrapper.
    // Without an origin kind, the wrapper test decides.
    return origin_kind == "human" || !is_command_wrapper(*text);
}

// Side-chain records and records without a time stamp are dropped before they touch any state, so
// they neither break a merge nor reach the ask tracker.
void claude_record(Pass& pass, json const& record)
{
    auto type = string_member(record, "type");
    if ((type != "user" && type != "assistant") || is_true(record, "isSidechain"))
        return;
    auto stamp = string_member(record, "timestamp");
    if (!stamp)
        return;
    std::int64_t const at_ms = timestamp_ms(*stamp);
    auto& list = pass.list;
    if (type == "assistant") {
        if (is_true(record, "isApiErrorMessage"))
            return;
        auto const* message = member(record, "message");
        if (!message)
            return;
        // Set before the content is read, so that the turns pushed below carry this record's run.
        if (auto run = claude_record_run(record))
            list.run() = *run;
        std::optional<std::string> id;
        if (auto given = string_member(*message, "id"))
            id = std::string(*given);
        // One message can be spread over several records with the same id; their texts then join
        // into one turn. Without an id nothing is merged.
        bool const same = id && pass.previous_message_id && *id == *pass.previous_message_id;
        if (auto const* content = member(*message, "content"); content && content->is_array()) {
            std::uint32_t index = 0;
            for (auto const& element : *content) {
                // n is the element's place in the array, counted for every kind, so ids within a
                // record differ: in [thinking, text, tool_use] the text has n 1 and the tool call
                // n 2.
                list.seq().n = index++;
                auto kind = string_member(element, "type");
                if (kind == "text") {
                    auto text = string_member(element, "text");
                    if (text && !trimmed(*text).empty())
                        list.push_agent_text(at_ms, *text, same);
                } else if (kind == "tool_use") {
                    list.push_steps(1, at_ms);
                }
            }
        }
        pass.asks.claude_assistant(record, at_ms);
        pass.previous_message_id = id;
        return;
    }
    auto text = claude_user_text(record);
    if (is_claude_prompt(record, text)) {
        list.push_turn("you", at_ms, strip_injected_blocks(*text));
        // Done even if stripping left the prompt blank and no turn was added: an agent text after
        // a prompt starts a turn of its own.
        pass.previous_message_id.reset();
        pass.asks.claude_prompt();
        return;
    }
    // Tool results and other non-prompt records leave previous_message_id alone, so a message may
    // go on after them.
    pass.asks.claude_other_user(text.has_value());
}

// A wrapper block such as <environment_context> opening a Codex user message.
bool opens_with_wrapper(std::string_view text)
{
    if (text.size() < 3 || text[0] != '<')
        return false;
    std::size_t at = 1;
    while (at < text.size() && ((text[at] >= 'a' && text[at] <= 'z') || text[at] == '_'))
        ++at;
    return at > 1 && at < text.size() && (text[at] == '>' || text[at] == ' ');
}

// The same agent text can arrive twice, as an assistant message and as the last message of a
// completed task. previous_agent_text holds the trimmed form of the latest one so that the second
// is not shown again.
void codex_record(Pass& pass, json const& record)
{
    std::int64_t const at_ms = stamp_of(record, "timestamp");
    auto const* payload = member(record, "payload");
    if (!payload || !payload->is_object())
        return;
    auto const type = string_member(record, "type").value_or("");
    auto const ptype = string_member(*payload, "type").value_or("");
    auto& list = pass.list;
    if (type == "response_item") {
        if (ptype == "message") {
            auto role = string_member(*payload, "role");
            auto text = codex_message_text(*payload);
            if (role == "user") {
                auto start = scanner::text::trim_start(text);
                // Such a message is put in by the tool rather than typed, so it makes no turn and
                // the ask tracker is not told of a user turn.
                if ((start.size() >= 24 && start.starts_with("# AGENTS.md instructions")) || opens_with_wrapper(start))
                    return;
                list.push_turn("you", at_ms, strip_injected_blocks(text));
                pass.asks.codex_user_turn();
            } else if (role == "assistant") {
                list.push_turn("agent", at_ms, text);
                pass.previous_agent_text = std::string(trimmed(text));
            }
        } else if (ptype == "function_call" || ptype == "custom_tool_call" || ptype == "local_shell_call"
            || ptype == "web_search_call" || ptype == "agent_message") {
            list.push_steps(1, at_ms);
        }
    } else if (type == "event_msg") {
        if (ptype == "task_started") {
            pass.asks.codex_task_started();
        } else if (ptype == "task_complete") {
            std::string m(trimmed(string_member(*payload, "last_agent_message").value_or("")));
            // After an assistant message "Done.", a last message "Done.\n" is equal once trimmed
            // and adds nothing. If no agent text is known, the message is pushed.
            if (!m.empty() && pass.previous_agent_text != m) {
                list.push_turn("agent", at_ms, m);
                pass.previous_agent_text = m;
            }
            // The tracker gets the text even when it is blank or was already shown.
            pass.asks.codex_task_complete(m, at_ms);
        }
    } else if (type == "turn_context") {
        if (auto run = codex_turn_run(record))
            list.run() = *run;
    }
}

// Prefers the full text found for this step's index over the step's own content. The view points
// into either step or full_texts, so both must outlive it.
std::string_view step_text(json const& step, FullTexts const& full_texts)
{
    if (auto const* index = member(step, "step_index"); index && index->is_number_integer() && !full_texts.empty()) {
        // The map's keys are signed. An unsigned index above the signed maximum would turn into
        // another number when converted, so it is not looked up.
        bool fits = !index->is_number_unsigned()
            || index->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (fits)
            if (auto it = full_texts.find(index->get<std::int64_t>()); it != full_texts.end())
                return it->second;
    }
    return string_member(step, "content").value_or("");
}

void antigravity_record(Pass& pass, json const& step)
{
    auto const type = string_member(step, "type").value_or("");
    std::int64_t const at_ms = stamp_of(step, "created_at");
    auto const full = step_text(step, pass.full_texts);
    auto& list = pass.list;
    bool user_spoke = false;
    if (type == "USER_INPUT") {
        auto source = string_member(step, "source");
        // A missing or empty source is accepted like "USER_EXPLICIT"; any other source is not
        // shown as the user's words.
        if (!(source && *source != "USER_EXPLICIT" && !source->empty())) {
            auto text = trimmed(full);
            // The lengths 14 and 15 are those of the two tags. Each tag is removed on its own, so
            // a text cut off before its closing tag still loses the opening one.
            if (text.starts_with("<USER_REQUEST>"))
                text.remove_prefix(14);
            if (text.size() >= 15 && text.ends_with("</USER_REQUEST>"))
                text.remove_suffix(15);
            auto message = strip_injected_blocks(text);
            user_spoke = list.push_turn("you", at_ms, message) || !trimmed(message).empty();
        }
    } else if (type == "PLANNER_RESPONSE") {
        if (auto run = antigravity_step_run(step))
            list.run() = *run;
        list.push_turn("agent", at_ms, full);
        if (auto const* calls = member(step, "tool_calls"); calls && calls->is_array() && !calls->empty()) {
            // The turn above used n 0, so the steps take 1 to get a different id from the same
            // offset. All calls of the step count in one item.
            list.seq().n = 1;
            list.push_steps(static_cast<std::uint32_t>(std::min<std::size_t>(calls->size(), 0xFFFF'FFFFu)), at_ms);
        }
    }
    // Reached for steps of every type, including those that add no item, so the tracker sees the
    // whole sequence.
    pass.asks.antigravity_step(step, type, user_spoke, at_ms);
}

// The last agent text of a Codex rollout before the range, at most 256
// lines back.
std::optional<std::string> codex_previous_agent_text(std::string_view before)
{
    std::size_t end = before.size();
    // Drops the final line feed, so that the first round reads the last record and not an empty
    // line after it.
    if (end > 0 && before[end - 1] == '\n')
        --end;
    for (std::size_t lines = 0; lines < kMostRecords; ++lines) {
        auto feed = end == 0 ? std::string_view::npos : before.rfind('\n', end - 1);
        std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
        // The oldest line may have been cut by the look-back limit. It then normally fails to
        // parse and is passed over.
        auto value = json::parse(before.substr(start, end - start), nullptr, false);
        if (value.is_object()) {
            auto type = string_member(value, "type");
            auto const* payload = member(value, "payload");
            if (payload && type == "response_item" && string_member(*payload, "type") == "message"
                && string_member(*payload, "role") == "assistant")
                return std::string(trimmed(codex_message_text(*payload)));
            if (payload && type == "event_msg" && string_member(*payload, "type") == "task_complete") {
                auto m = trimmed(string_member(*payload, "last_agent_message").value_or(""));
                if (!m.empty())
                    return std::string(m);
            }
        }
        if (feed == std::string_view::npos)
            break;
        // The line feed that ended the search becomes the end of the next older line, so each
        // round moves back by one record.
        end = feed;
    }
    return std::nullopt;
}

} // namespace

// Offsets are absolute, and text[0] lies at base; start and end must lie within the text with base
// <= start <= end, and start must be a record's first byte. For Codex, the bytes before start
// supply the earlier agent text and run without adding items.
Extraction extract_turns(std::string_view text, std::uint64_t base, std::uint64_t start, std::uint64_t end,
    std::string_view source, std::string_view prefix, FullTexts const& full_texts)
{
    Pass pass {.list = TurnList(std::string(prefix)), .full_texts = full_texts};
    auto const first = static_cast<std::size_t>(start - base);
    auto const last = static_cast<std::size_t>(end - base);
    if (source == "codex") {
        auto const from = first > kCodexLookBackBytes ? first - kCodexLookBackBytes : 0;
        auto before = text.substr(from, first - from);
        pass.previous_agent_text = codex_previous_agent_text(before);
        if (auto run = last_run("codex", before))
            pass.list.run() = *run;
    }
    std::size_t at = first;
    while (at < last) {
        auto feed = text.find('\n', at);
        // A last line without a line feed ends at last. Either way line_end is greater than at, so
        // the loop moves on even when a line does not parse.
        std::size_t line_end = feed == std::string_view::npos || feed >= last ? last : feed + 1;
        auto record = json::parse(text.substr(at, line_end - at), nullptr, false);
        if (record.is_object()) {
            pass.list.seq().offset = base + at;
            // The handlers set n within a record, so it starts again at 0 for each one.
            pass.list.seq().n = 0;
            if (source == "codex")
                codex_record(pass, record);
            else if (source == "antigravity")
                antigravity_record(pass, record);
            else
                claude_record(pass, record);
        }
        at = line_end;
    }
    return Extraction {.items = std::move(pass.list.items()), .ask = pass.asks.result()};
}

// --- windows ---

namespace {

// window_turns takes each result as seconds and ignores those that are not above 0.
double activity_seconds(std::string_view source, json const& value, std::string_view session_id)
{
    if (source == "antigravity")
        return scanner::antigravity::step_time(value);
    if (source == "codex")
        return scanner::rollout_record_kind(value);
    return scanner::classify_claude_record(value, session_id);
}

std::int64_t seconds_to_ms(double seconds)
{
    double ms = std::round(seconds * 1000.0);
    // The constant is 2^63 as a double. Converting a value that large to a signed 64-bit integer
    // would be undefined, so it is held at the maximum.
    if (ms >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

// True only if the bytes are one complete JSON value. A record still being written, such as
// {"type":"us, gives false, and so do blank bytes.
bool only_white_space_after_value(std::string_view bytes)
{
    // nlohmann accepts trailing space, tab, line feed and carriage return only.
    auto value = json::parse(bytes, nullptr, false);
    return !value.is_discarded();
}

} // namespace

// The text must reach one byte before a non-zero r.from, and further back for Codex. Pages of both
// directions meet at record starts, so a record cut by one window is left for the neighbouring
// one.
WindowTurns window_turns(WindowRequest const& r)
{
    auto const& text = r.text;
    // Takes an absolute offset, which must lie within the text; nothing checks it here.
    auto at = [&](std::uint64_t offset) { return text[static_cast<std::size_t>(offset - r.base)]; };
    auto find_feed = [&](std::uint64_t from, std::uint64_t to) -> std::optional<std::uint64_t> {
        auto pos = text.substr(static_cast<std::size_t>(from - r.base), static_cast<std::size_t>(to - from)).find('\n');
        if (pos == std::string_view::npos)
            return std::nullopt;
        return from + pos;
    };
    FullTexts const empty;
    FullTexts const& full_texts = r.full_texts ? *r.full_texts : empty;

    // 1. Start at a record's start.
    std::uint64_t start = r.from;
    // If the byte before the window is a line feed, a record starts exactly at r.from. Otherwise
    // the cut record is skipped: from 1,000 with the next line feed at 1,200, start is 1,201.
    if (r.from > 0 && at(r.from - 1) != '\n') {
        auto feed = find_feed(r.from, r.to);
        start = feed ? *feed + 1 : r.to;
    }
    // 2. End after the last whole record.
    std::uint64_t end = start;
    {
        auto slice = text.substr(static_cast<std::size_t>(start - r.base), static_cast<std::size_t>(r.to - start));
        auto last = slice.rfind('\n');
        if (last != std::string_view::npos)
            end = start + last + 1;
        // Only at the data's end may the last record lack a line feed, and only if it parses
        // whole; elsewhere the missing part lies beyond the window.
        if (r.to == r.data_end && end < r.to
            && only_white_space_after_value(text.substr(static_cast<std::size_t>(end - r.base),
                static_cast<std::size_t>(r.to - end))))
            end = r.to;
    }
    WindowTurns out;
    // 3. No whole record.
    if (end <= start) {
        // The page covers the whole window although it has no items, so the next cursor moves past
        // a record longer than a window instead of returning to it. A full-sized window of this
        // kind is marked limited.
        out.start = r.from;
        out.end = r.to;
        out.limited = r.to - r.from == kWindowBytes;
        return out;
    }
    // 4. At most 256 records.
    std::array<std::uint64_t, kMostRecords + 1> ring {};
    std::size_t count = 0;
    for (std::uint64_t line = start; line < end;) {
        // A newer page needs its first 256 records and the start of the 257th, which becomes its
        // end. The ring therefore does not wrap in this direction.
        if (r.newer && count == kMostRecords + 1)
            break;
        ring[count % ring.size()] = line;
        ++count;
        auto feed = find_feed(line, end);
        line = feed ? *feed + 1 : end;
    }
    if (r.newer) {
        if (count > kMostRecords)
            end = ring[kMostRecords];
    } else if (count >= kMostRecords) {
        // The ring holds the latest 257 starts. With 300 records, (300 - 256) % 257 is 44, the
        // start of the 45th record, and 256 records remain.
        start = ring[(count - kMostRecords) % ring.size()];
    }
    // 5. The last activity, for a window at the data's end.
    if (r.to == r.data_end) {
        // Stamps up to a minute ahead of the clock are accepted; later ones are ignored, so that
        // one wrong stamp does not become the last activity.
        double const ceiling = r.now_seconds + 60.0;
        double newest = 0;
        for (std::uint64_t line = start; line < end;) {
            auto feed = find_feed(line, end);
            std::uint64_t next = feed ? *feed + 1 : end;
            auto value = json::parse(text.substr(static_cast<std::size_t>(line - r.base),
                                         static_cast<std::size_t>(next - line)),
                nullptr, false);
            if (!value.is_discarded()) {
                double seconds = activity_seconds(r.source, value, r.session_id);
                // The greatest time wins, not the last one read, since records need not be in
                // order of time.
                if (seconds > 0 && seconds <= ceiling && seconds > newest)
                    newest = seconds;
            }
            line = next;
        }
        if (newest > 0)
            out.last_activity_ms = seconds_to_ms(newest);
    }
    // 6 to 8. Extract, moving the page's edge while over 40 items.
    auto extraction = extract_turns(text, r.base, start, end, r.source, r.prefix, full_texts);
    // Moving an edge can change how items merge: a text that had joined an earlier turn becomes a
    // turn of its own once that turn is cut off. The count is therefore tested again, for at most
    // two moves.
    for (int again = 0; again < 2 && extraction.items.size() > kMostItems; ++again) {
        auto const& items = extraction.items;
        if (r.newer) {
            // The record of the first item too many goes to the next page whole, so the page may
            // end up with fewer than 40 items.
            auto const cut = items[kMostItems].offset;
            if (cut > start)
                end = cut;
            else if (count > 1)
                end = ring[1];
        } else {
            std::size_t const n = items.size();
            std::size_t pick = n - 1;
            // Looks for the earliest item among the last 40 that begins a new record. With 45
            // items the search starts at index 5; if items 4 and 5 share a record and 6 does not,
            // the page starts at item 6.
            for (std::size_t i = n - kMostItems; i < n; ++i)
                if (items[i].offset != items[i - 1].offset) {
                    pick = i;
                    break;
                }
            start = items[pick].offset;
        }
        extraction = extract_turns(text, r.base, start, end, r.source, r.prefix, full_texts);
    }
    if (extraction.items.size() > kMostItems) {
        // Reached when whole records could not bring the number down. The first 40 items stay, and
        // limited tells the reader that some are missing.
        extraction.items.resize(kMostItems);
        out.limited = true;
    }
    // 9 and 10.
    out.items = std::move(extraction.items);
    if (r.newer) {
        // The edge next to the cursor stays at the window's own edge even if bytes there were
        // skipped, and only the far edge moves. Following the cursors thus leaves no gap between
        // pages.
        out.start = r.from;
        out.end = end;
    } else {
        out.start = start;
        out.end = r.to;
    }
    // Whether an ask is still open can be told only when the page reaches the data's end, as later
    // records could have answered it.
    if (out.end == r.data_end)
        out.ask = std::move(extraction.ask);
    return out;
}

} // namespace vorna::transcript
