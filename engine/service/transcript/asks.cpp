/*
 * Works out, from one pass over a conversation's records, what the user is being asked, as a
 * PendingAsk. Claude records feed m_last_call and m_wrap_up, which become an ask only in result();
 * Codex and Antigravity records set or clear m_ask directly. Later records overwrite or reset what
 * earlier ones left, so records must arrive oldest first. JSON fields are looked up through
 * member() and string_member(), so a missing or wrongly typed field becomes an absent value
 * instead of an exception.
 */
#include "engine/service/transcript/asks.h"

#include "engine/foundations/text.h"
#include "engine/readers/cues.h"

namespace vorna::transcript {

using nlohmann::json;

namespace {

constexpr std::string_view kWrapUp = "mcp__ccd_turn__wrap_up";

// The result points into object and is valid only as long as object is. Checking for an object
// first lets callers pass null, arrays or strings and get nullptr.
json const* member(json const& object, char const* name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(json const& object, char const* name)
{
    auto const* value = member(object, name);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::string trimmed(std::string_view text)
{
    return std::string(scanner::text::trim(text));
}

// Elements without a usable label are skipped and do not count towards kMostOptions. With
// strings_count false a plain string falls through to string_member, which finds no object and
// yields nothing.
std::vector<std::string> labels(json const& value, bool strings_count)
{
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (auto const& element : value) {
        if (out.size() == kMostOptions)
            break;
        if (element.is_string() && strings_count)
            out.push_back(cut_chars(element.get_ref<std::string const&>(), kOptionChars));
        else if (auto label = string_member(element, "label"))
            out.push_back(cut_chars(*label, kOptionChars));
    }
    return out;
}

// Trims before cutting, so surrounding blanks do not use up kAskTextChars.
PendingAsk make_ask(std::string kind, std::string_view text, std::vector<std::string> options, std::int64_t at_ms,
    std::uint32_t more = 0)
{
    return PendingAsk {.kind = std::move(kind),
        .text = cut_chars(trimmed(text), kAskTextChars),
        .options = std::move(options),
        .at_ms = at_ms,
        .more = more};
}

// The questions beyond the one shown: 3 questions give 2. The array must not be empty, since count
// - 1 would wrap around; both callers check that first.
std::uint32_t more_of(json const& questions)
{
    auto count = questions.size();
    return static_cast<std::uint32_t>(std::min<std::size_t>(count - 1, 0xFFFF'FFFFu));
}

} // namespace

// Breaks at the lead byte of the first character past count, so a multi-byte character is never
// split. For "aéb" (4 bytes) and count 2 it stops at byte 3 and returns "aé"; a text with fewer
// characters comes back whole.
std::string cut_chars(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        // Count the lead bytes: continuation bytes belong to the one before.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            if (seen == count)
                break;
            ++seen;
        }
    }
    return std::string(text.substr(0, at));
}

std::vector<std::string> option_labels(json const& value)
{
    return labels(value, true);
}

std::vector<std::string> action_labels(json const& value)
{
    return labels(value, false);
}

void PendingAskTracker::claude_assistant(json const& record, std::int64_t at_ms)
{
    auto const* message = member(record, "message");
    auto const* content = message ? member(*message, "content") : nullptr;
    if (!content || !content->is_array())
        return;
    for (auto const& element : *content) {
        if (string_member(element, "type") != "tool_use")
            continue;
        auto name = string_member(element, "name").value_or("");
        // Only the three calls that result() looks into get their input copied. Any other call
        // keeps a null input but still replaces m_last_call, so a question followed by another
        // call is no longer the last one.
        json input = nullptr;
        if (name == "ExitPlanMode" || name == "AskUserQuestion" || name == kWrapUp)
            if (auto const* given = member(element, "input"))
                input = *given;
        m_last_call = Call {.name = name, .input = input, .at_ms = at_ms};
        if (name == kWrapUp)
            m_wrap_up = m_last_call;
    }
}

void PendingAskTracker::claude_prompt()
{
    m_last_call.reset();
    m_wrap_up.reset();
}

// Leaves m_wrap_up alone: a wrap-up's ask has to outlive the textless record that answers its
// call, and goes only with the next prompt.
void PendingAskTracker::claude_other_user(bool has_text)
{
    if (!has_text)
        m_last_call.reset();
}

void PendingAskTracker::codex_task_started()
{
    m_ask.reset();
}

// Clears first, so a final message without a matching paragraph does not leave the previous ask
// standing.
void PendingAskTracker::codex_task_complete(std::string_view last_agent_message, std::int64_t at_ms)
{
    m_ask.reset();
    if (auto paragraph = scanner::needs_you_paragraph(trimmed(last_agent_message)))
        m_ask = make_ask("codex", *paragraph, {}, at_ms);
}

void PendingAskTracker::codex_user_turn()
{
    m_ask.reset();
}

namespace {

// The step types that leave a standing ask in place; antigravity_step clears it on any other. A
// step without a type counts as one of these.
bool keeps_ask(std::string_view type)
{
    return type == "USER_INPUT" || type == "PLANNER_RESPONSE" || type == "CHECKPOINT" || type == "SYSTEM_MESSAGE"
        || type == "CONVERSATION_HISTORY" || type.empty();
}

// The questions may be an array or a string holding JSON text. Parsing with exceptions off turns
// malformed text into a discarded value, which is not an array and so ends in the fallback text,
// as a missing or empty list does. Only a call without args gives none, and the caller then keeps
// the ask it had.
std::optional<PendingAsk> question_ask(json const& call, std::int64_t at_ms)
{
    auto const* args = member(call, "args");
    if (!args)
        return std::nullopt;
    json questions;
    if (auto const* given = member(*args, "questions")) {
        if (given->is_array())
            questions = *given;
        else if (given->is_string())
            questions = json::parse(given->get_ref<std::string const&>(), nullptr, false);
    }
    constexpr std::string_view fallback = "A question is waiting for your answer.";
    if (!questions.is_array() || questions.empty())
        return make_ask("question", fallback, {}, at_ms);
    auto const& first = questions[0];
    auto text = string_member(first, "question");
    auto const* options = member(first, "options");
    return make_ask("question", text ? std::string_view(*text) : fallback, options ? option_labels(*options) : std::vector<std::string> {},
        at_ms, more_of(questions));
}

} // namespace

void PendingAskTracker::antigravity_step(json const& step, std::string_view type, bool user_spoke, std::int64_t at_ms)
{
    // A USER_INPUT with user_spoke false gets past this test and returns at the next one, so the
    // ask stays.
    if ((type == "USER_INPUT" && user_spoke) || !keeps_ask(type)) {
        m_ask.reset();
        return;
    }
    if (type != "PLANNER_RESPONSE")
        return;
    auto const* calls = member(step, "tool_calls");
    if (!calls || !calls->is_array())
        return;
    // No early exit: when a step holds several asking calls, the last one wins.
    for (auto const& call : *calls) {
        auto name = string_member(call, "name");
        if (name == "ask_permission")
            m_ask = make_ask("permission", "Waiting for permission to continue.", {}, at_ms);
        else if (name == "ask_question")
            if (auto ask = question_ask(call, at_ms))
                m_ask = std::move(ask);
    }
}

// An ask in m_ask comes first, then the last Claude call, then the wrap-up. An AskUserQuestion
// call without a usable questions array falls through to the wrap-up instead of giving an empty
// question.
std::optional<PendingAsk> PendingAskTracker::result() const
{
    if (m_ask)
        return m_ask;
    if (m_last_call) {
        auto const& call = *m_last_call;
        if (call.name == "ExitPlanMode") {
            auto plan = string_member(call.input, "plan");
            return make_ask("plan", plan ? *plan : "A plan is waiting for approval.", {}, call.at_ms);
        }
        if (call.name == "AskUserQuestion") {
            auto const* questions = member(call.input, "questions");
            if (questions && questions->is_array() && !questions->empty()) {
                auto const& first = (*questions)[0];
                auto const* options = member(first, "options");
                return make_ask("question", string_member(first, "question").value_or(""),
                    options ? option_labels(*options) : std::vector<std::string> {}, call.at_ms, more_of(*questions));
            }
        }
    }
    if (m_wrap_up && m_wrap_up->input.is_object()) {
        auto const& input = m_wrap_up->input;
        auto const* actions = member(input, "actions");
        auto options = actions ? action_labels(*actions) : std::vector<std::string> {};
        auto ask = string_member(input, "ask");
        // A blank ask does not count, so a wrap-up with only spaces there can still answer as
        // blocked below.
        if (ask && !trimmed(*ask).empty())
            return make_ask("ask", *ask, std::move(options), m_wrap_up->at_ms);
        if (auto const* blocked = member(input, "blocked"); blocked && *blocked == true)
            return make_ask("blocked", string_member(input, "recap").value_or("Blocked."), std::move(options),
                m_wrap_up->at_ms);
    }
    return std::nullopt;
}

} // namespace vorna::transcript
