#include "engine/readers/claude/records.h"

#include "engine/foundations/json_equal.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vorna::scanner {

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Small readers that look at a value in place

bool is_string_equal(json const& value, std::string_view text)
{
    return value.is_string() && value.get_ref<std::string const&>() == text;
}

bool has_type(json const& value, std::string_view type)
{
    return is_string_equal(member(value, "type"), type);
}

bool is_flag_set(json const& record, std::string_view key)
{
    return is_truthy(member(record, key));
}

json const& content_of(json const& record)
{
    return member(member(record, "message"), "content");
}

bool is_blank(std::string_view words)
{
    return text::trim_start(words).empty();
}

// ---------------------------------------------------------------------------
// Message text

std::string_view text_of_item(json const& item)
{
    auto const& text = member(item, "text");
    return text.is_string() ? std::string_view(text.get_ref<std::string const&>()) : std::string_view();
}

bool has_item_of_type(json const& content, std::string_view type)
{
    if (!content.is_array())
        return false;
    for (auto const& item : content) {
        if (has_type(item, type))
            return true;
    }
    return false;
}

// The message text as a view: into the record when it is one piece (the
// usual case), else into scratch, where the "text" items are joined.
std::optional<std::string_view> message_text_view(json const& record, std::string& scratch)
{
    auto const& content = content_of(record);
    if (content.is_string())
        return std::string_view(content.get_ref<std::string const&>());
    if (!content.is_array() || has_item_of_type(content, "tool_result"))
        return std::nullopt;

    json const* first_text = nullptr;
    bool several = false;
    for (auto const& item : content) {
        if (!has_type(item, "text"))
            continue;
        if (first_text) {
            several = true;
            break;
        }
        first_text = &item;
    }
    if (!first_text)
        return std::string_view();
    if (!several)
        return text_of_item(*first_text);

    scratch.clear();
    bool first = true;
    for (auto const& item : content) {
        if (!has_type(item, "text"))
            continue;
        if (!first)
            scratch += ' ';
        scratch += text_of_item(item);
        first = false;
    }
    return std::string_view(scratch);
}

// ---------------------------------------------------------------------------
// Prompt tests

constexpr std::array<std::string_view, 8> kSyntheticPrefixes = {
    "<command-name>",
    "<command-message>",
    "<local-command",
    "<task-notification>",
    "<system-reminder>",
    "<scheduled-task",
    "Caveat:",
    "Base directory for this skill",
};

constexpr std::string_view kInterruptedPrefix = "[Request interrupted";

bool has_synthetic_prefix(std::string_view message)
{
    auto const trimmed = text::trim_start(message);
    for (auto prefix : kSyntheticPrefixes) {
        if (trimmed.starts_with(prefix))
            return true;
    }
    return false;
}

// The tests of is_synthetic_prompt that come before the text: a definite
// answer, or none when the text decides.
std::optional<bool> synthetic_by_marks(json const& record)
{
    if (is_flag_set(record, "isMeta"))
        return true;
    auto const& origin_kind = member(member(record, "origin"), "kind");
    bool const human = is_string_equal(origin_kind, "human");
    if (is_truthy(origin_kind) && !human)
        return true;
    if (is_string_equal(member(record, "promptSource"), "system"))
        return true;
    if (human)
        return false;
    return std::nullopt;
}

bool is_synthetic_with_text(json const& record, std::optional<std::string_view> text)
{
    if (auto marked = synthetic_by_marks(record))
        return *marked;
    return has_synthetic_prefix(text.value_or(std::string_view()));
}

// ---------------------------------------------------------------------------
// Activity

constexpr std::array<std::string_view, 5> kAssistantActivityItems = {
    "thinking", "redacted_thinking", "tool_use", "server_tool_use", "web_search_tool_result",
};

bool is_assistant_activity_item(json const& item)
{
    auto const& type = member(item, "type");
    if (!type.is_string())
        return false;
    auto const& name = type.get_ref<std::string const&>();
    if (name == "text") {
        auto const& text = member(item, "text");
        return text.is_string() && !is_blank(text.get_ref<std::string const&>());
    }
    for (auto activity : kAssistantActivityItems) {
        if (name == activity)
            return true;
    }
    return false;
}

bool assistant_shows_activity(json const& record)
{
    auto const& content = content_of(record);
    if (!content.is_array())
        return false;
    for (auto const& item : content) {
        if (is_assistant_activity_item(item))
            return true;
    }
    return false;
}

bool user_shows_activity(json const& record)
{
    std::string scratch;
    auto const message = message_text_view(record, scratch);
    if (is_synthetic_with_text(record, message))
        return false;
    auto const* items = message_content_items(record);
    if (items && has_item_of_type(*items, "tool_result"))
        return true;
    if (message && is_visible_user_text(*message))
        return true;
    return has_attachment_item(items);
}

constexpr std::array<std::string_view, 5> kHiddenRecordFlags = {
    "isSidechain", "isMeta", "isCompactSummary", "isVisibleInTranscriptOnly", "isApiErrorMessage",
};

bool is_hidden_record(json const& record, std::string_view session_id)
{
    auto const& session = member(record, "sessionId");
    if (session.is_string() && session.get_ref<std::string const&>() != session_id)
        return true;
    for (auto flag : kHiddenRecordFlags) {
        if (is_flag_set(record, flag))
            return true;
    }
    return is_string_equal(member(record, "promptSource"), "system");
}

double timestamp_seconds(json const& record)
{
    auto const& stamp = member(record, "timestamp");
    if (!stamp.is_string())
        return 0.0;
    auto const ms = timefmt::zoned_timestamp_ms(stamp.get_ref<std::string const&>());
    return ms ? static_cast<double>(*ms) / 1000.0 : 0.0;
}

// ---------------------------------------------------------------------------
// Tool calls

constexpr std::string_view kWrapUpTool = "mcp__ccd_turn__wrap_up";

json const* last_wrap_up_item(json const& content)
{
    for (auto item = content.rbegin(); item != content.rend(); ++item) {
        if (has_type(*item, "tool_use") && is_string_equal(member(*item, "name"), kWrapUpTool))
            return &*item;
    }
    return nullptr;
}

struct AskTool {
    std::string_view tool;
    AskToolUse use;
};

constexpr std::array<AskTool, 2> kAskTools = {{
    {"AskUserQuestion", {"question", "asked a question"}},
    {"ExitPlanMode", {"plan", "plan awaiting approval"}},
}};

bool calls_tool(json const& content, std::string_view tool)
{
    for (auto const& item : content) {
        if (has_type(item, "tool_use") && is_string_equal(member(item, "name"), tool))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Transcript records

std::optional<std::string> claude_message_text(json const& record)
{
    std::string scratch;
    auto const text = message_text_view(record, scratch);
    if (!text)
        return std::nullopt;
    return std::string(*text);
}

bool is_synthetic_prompt(json const& record)
{
    if (auto marked = synthetic_by_marks(record))
        return *marked;
    std::string scratch;
    return has_synthetic_prefix(message_text_view(record, scratch).value_or(std::string_view()));
}

bool is_user_prompt_record(json const& record)
{
    if (!has_type(record, "user") || is_flag_set(record, "isSidechain") || is_flag_set(record, "toolUseResult"))
        return false;
    std::string scratch;
    auto const text = message_text_view(record, scratch);
    if (!text || text->starts_with(kInterruptedPrefix))
        return false;
    return !is_synthetic_with_text(record, text);
}

bool is_main_turn_record(json const& record)
{
    if (!has_type(record, "user") && !has_type(record, "assistant"))
        return false;
    return !is_flag_set(record, "isSidechain") && is_flag_set(record, "timestamp");
}

double classify_claude_record(json const& record, std::string_view session_id)
{
    if (is_hidden_record(record, session_id))
        return 0.0;
    bool counts = false;
    if (has_type(record, "assistant"))
        counts = assistant_shows_activity(record);
    else if (has_type(record, "user"))
        counts = user_shows_activity(record);
    return counts ? timestamp_seconds(record) : 0.0;
}

namespace {

constexpr std::array kContentItemMembers = {JsonKeep {"type"}, JsonKeep {"text"}};
constexpr JsonShape kContentItemShape {kContentItemMembers};
constexpr std::array kMessageMembers = {JsonKeep {"content", &kContentItemShape}};
constexpr JsonShape kMessageShape {kMessageMembers};
constexpr std::array kRecordTimeMembers = {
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
    JsonKeep {"message", &kMessageShape},
};
constexpr JsonShape kRecordTimeShape {kRecordTimeMembers};

} // namespace

JsonShape const& claude_record_time_shape()
{
    return kRecordTimeShape;
}

WrapUpCall read_wrap_up_call(json const& record)
{
    auto const& content = content_of(record);
    if (!has_type(record, "assistant") || !content.is_array() || content.empty())
        return {};
    auto const* call = last_wrap_up_item(content);
    if (!call)
        return {};

    auto const& input = member(*call, "input");
    if (auto const& ask = member(input, "ask"); is_truthy(ask))
        return {WrapUpCall::Kind::Wait, "ask", ask};
    if (is_truthy(member(input, "blocked"))) {
        auto const& recap = member(input, "recap");
        return {WrapUpCall::Kind::Wait, "blocked", is_truthy(recap) ? recap : json("blocked")};
    }
    return {WrapUpCall::Kind::CallWithoutWait, {}, {}};
}

std::vector<AskToolUse> collect_ask_tool_uses(json const& record)
{
    std::vector<AskToolUse> uses;
    auto const& content = content_of(record);
    if (!has_type(record, "assistant") || !content.is_array())
        return uses;
    for (auto const& ask : kAskTools) {
        if (calls_tool(content, ask.tool))
            uses.push_back(ask.use);
    }
    return uses;
}

json const* message_content_items(json const& record)
{
    auto const& content = content_of(record);
    return content.is_array() ? &content : nullptr;
}

bool has_attachment_item(json const* items)
{
    if (!items || !items->is_array())
        return false;
    for (auto const& item : *items) {
        if (has_type(item, "document") || has_type(item, "image"))
            return true;
    }
    return false;
}

bool is_visible_user_text(std::string_view message)
{
    auto const trimmed = text::trim_start(message);
    return !trimmed.empty() && !trimmed.starts_with(kInterruptedPrefix);
}

// ---------------------------------------------------------------------------
// The host's judgement

namespace {

json copy_or_text(json const& value, std::string_view fallback)
{
    return is_truthy(value) ? value : json(fallback);
}

bool summary_is_for_last_message(json const& session)
{
    return json_strict_equal(member(session, "postTurnSummaryFor"), member(session, "lastAssistantUuid"));
}

void add_early_waits(json const& session, std::vector<JudgedWait>& early)
{
    if (auto const& error = member(session, "error"); is_truthy(error))
        early.emplace_back("error", error);
    if (is_flag_set(session, "interruptedAwaitingPerson"))
        early.emplace_back("needs you", "interrupted, awaiting you");
}

void add_summary_wait(json const& session, std::vector<JudgedWait>& late)
{
    auto const& summary = member(session, "postTurnSummary");
    if (!is_truthy(summary) || !is_flag_set(session, "postTurnSummaryFor") || !summary_is_for_last_message(session))
        return;
    auto const& category = member(summary, "status_category");
    auto const& detail = member(summary, "status_detail");
    if (auto const& needs_action = member(summary, "needs_action"); is_truthy(needs_action))
        late.emplace_back("needs action", needs_action);
    else if (is_string_equal(category, "blocked"))
        late.emplace_back("blocked", copy_or_text(detail, "blocked"));
    else if (is_string_equal(category, "review_ready"))
        late.emplace_back("review", copy_or_text(detail, "ready for review"));
}

void add_wrap_up_wait(json const& session, std::vector<JudgedWait>& late)
{
    auto const& wrap_up = member(session, "turnWrapUp");
    auto const& needs_user = member(wrap_up, "needsUser");
    if (needs_user.is_string() && !needs_user.get_ref<std::string const&>().empty())
        late.emplace_back("needs you", needs_user);
    else if (is_truthy(needs_user))
        late.emplace_back("needs you", copy_or_text(member(wrap_up, "description"), "needs you"));
}

struct LiveWaitRow {
    std::string_view waiting_for;
    LiveWait wait;
};

constexpr std::array<LiveWaitRow, 4> kLiveWaits = {{
    {"input needed", {"needs you", "input needed"}},
    {"worker request", {"permission", "a permission request is open"}},
    {"sandbox request", {"permission", "a permission request is open"}},
    {"permission prompt", {"permission", "a permission prompt is open"}},
}};

} // namespace

ClaudeJudgement judge_claude_status(json const& desktop_session)
{
    ClaudeJudgement judgement;
    auto const& summary = member(desktop_session, "postTurnSummary");
    judgement.summary_current = is_string_equal(member(summary, "status_category"), "completed")
        && !is_flag_set(summary, "needs_action") && summary_is_for_last_message(desktop_session);
    add_early_waits(desktop_session, judgement.early);
    add_summary_wait(desktop_session, judgement.late);
    add_wrap_up_wait(desktop_session, judgement.late);
    if (is_flag_set(desktop_session, "lastTurnCutShort"))
        judgement.late.emplace_back("cut short", "last turn cut short");
    return judgement;
}

std::vector<WaitItem> judgement_items(std::vector<JudgedWait> const& pairs)
{
    std::vector<WaitItem> items;
    items.reserve(pairs.size());
    for (auto const& [kind, detail] : pairs)
        items.push_back({kind, detail});
    return items;
}

std::optional<LiveWait> live_wait(json const& live_process_file)
{
    if (!is_string_equal(member(live_process_file, "status"), "waiting"))
        return std::nullopt;
    auto const& waiting_for = member(live_process_file, "waitingFor");
    if (!waiting_for.is_string())
        return std::nullopt;
    for (auto const& row : kLiveWaits) {
        if (waiting_for.get_ref<std::string const&>() == row.waiting_for)
            return row.wait;
    }
    return std::nullopt;
}

bool names_gemini(std::string_view store_id)
{
    if (store_id.empty())
        return true;
    auto const rest = store_id.substr(std::min(store_id.find_first_not_of('#'), store_id.size()));
    return rest.starts_with("gemini");
}

// ---------------------------------------------------------------------------
// Merging the wait items of one session

namespace claude {

std::vector<WaitItem> merge_wait_items(std::vector<WaitItem> const& base, std::vector<WaitItem> const& extra,
    bool asks_are_offers)
{
    std::vector<WaitItem> merged = base;
    for (auto const& item : extra) {
        bool const known = std::any_of(merged.begin(), merged.end(),
            [&](WaitItem const& kept) { return kept.kind == item.kind; });
        if (!known)
            merged.push_back(item);
    }
    if (asks_are_offers) {
        for (auto& item : merged) {
            if (item.kind == "ask")
                item.kind = "offer";
        }
    }
    return merged;
}

} // namespace claude
} // namespace vorna::scanner
