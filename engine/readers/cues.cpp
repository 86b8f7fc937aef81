/*
 * Judges by wording alone whether an agent's message leaves the user something to answer. Fenced
 * code is cut out, trailing status lines are dropped, and the last two paragraphs are searched for
 * a question mark, a raised hand or a waiting phrase; a message that ends in a generic offer is
 * then ruled out. rollout_line_cue applies the same test to a raw JSON line. The phrase tables are
 * compared with lowered text, so a new entry must be lower case.
 */
#include "engine/readers/cues.h"

#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cwctype>
#include <locale.h>
#include <vector>

namespace vorna::scanner {

namespace {

// Both apostrophe forms are listed: messages use either, and nothing else is
// normalised before the plain substring search.
constexpr std::array<std::string_view, 13> kWaitingPhrases = {
    "waiting on you",
    "waiting for your",
    "needs your approval",
    "need your approval",
    "need the user's approval",
    "needs the user's approval",
    "need the user\u2019s approval",
    "needs the user\u2019s approval",
    "awaiting your",
    "or not now",
    "your go-ahead",
    "the user's go-ahead",
    "the user\u2019s go-ahead",
};

constexpr std::array<std::string_view, 5> kOfferPhrases = {
    "how can i help",
    "what can i help",
    "what would you like to work on",
    "what would you like me to work on",
    "anything else i can",
};

constexpr std::array<std::string_view, 4> kStatusLinePrefixes = {
    "sync check",
    "re-entered:",
    "no workers are out",
    "nothing else has changed",
};

constexpr std::string_view kRaisedHand = "\U0001F590";
constexpr std::string_view kQuestionOrnament = "\u2753";
constexpr std::string_view kParagraphBreak = "\n\n";
constexpr std::string_view kEventMsgToken = "\"event_msg\"";

bool contains_any(std::string_view text, auto const& phrases)
{
    return std::ranges::any_of(phrases, [&](std::string_view phrase) { return text.find(phrase) != text.npos; });
}

// Every piece between separators, empty ones included.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator)
{
    // The pieces are views into text and live no longer than its buffer. Text without a separator
    // gives one piece, so the result is never empty. The separator must not be empty, or the loop
    // would not advance.
    std::vector<std::string_view> pieces;
    while (true) {
        auto at = text.find(separator);
        if (at == text.npos) {
            pieces.push_back(text);
            return pieces;
        }
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

// Lines split at line feeds, a carriage return before the feed dropped with it.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    if (text.empty())
        return lines;
    for (auto line : split_all(text, "\n")) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
    }
    // "a\nb\n" splits into "a", "b" and an empty piece; that last piece is no line of its own.
    if (text.ends_with('\n'))
        lines.pop_back();
    return lines;
}

std::string join(std::vector<std::string_view> const& pieces, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += separator;
        out += pieces[i];
    }
    return out;
}

// Unicode letters and digits, by the C library's UTF-8 character classes;
// ASCII alone when that locale is missing.
bool is_alphanumeric(char32_t code_point)
{
    // Created on first use and kept for the life of the process.
    static locale_t const utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t {});
    if (code_point < 0x80 || utf8 == locale_t {})
        return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z')
            || (code_point >= '0' && code_point <= '9');
    return iswalnum_l(static_cast<wint_t>(code_point), utf8) != 0;
}

std::string_view from_first_alphanumeric(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        auto scalar = text::decode(text, at);
        if (scalar.valid && is_alphanumeric(scalar.code_point))
            break;
        at += scalar.length;
    }
    return text.substr(at);
}

bool is_status_line(std::string_view line)
{
    // Leading marks are skipped, so "- Sync check done" becomes "sync check done" and matches. A
    // line without any letter or digit, such as "---" or a blank one, leaves nothing and counts as
    // status.
    auto rest = unicode_lower(from_first_alphanumeric(text::trim(line)));
    if (rest.empty())
        return true;
    bool status_prefix
        = std::ranges::any_of(kStatusLinePrefixes, [&](std::string_view prefix) { return rest.starts_with(prefix); });
    // A request outweighs the prefix: "Sync check: awaiting your reply" is not a status line and
    // stays in the closing part.
    return status_prefix && !contains_any(rest, kWaitingPhrases);
}

bool ends_question(char32_t next)
{
    // Closing quotes, brackets and emphasis may follow the mark, so "(ready?)" counts, while
    // "page?id=1" does not because a letter follows.
    switch (next) {
    case U'"':
    case U'\'':
    case U')':
    case U'*':
    case U',':
    case U'.':
    case U'_':
    case U'`':
    case U'\u2019':
    case U'\u201D':
        return true;
    default:
        return text::is_unicode_space(next);
    }
}

// A question mark closing a sentence, not one inside a word, a number or "??".
bool has_closing_question_mark(std::string_view text)
{
    // One passing mark is enough: in "x?y=1, ok?" the first fails on the y and the last passes at
    // the end of the text.
    for (auto at = text.find('?'); at != text.npos; at = text.find('?', at + 1)) {
        if (at + 1 == text.size())
            return true;
        auto next = text::decode(text, at + 1);
        if (next.valid && ends_question(next.code_point))
            return true;
    }
    return false;
}

} // namespace

std::string strip_code_fences(std::string_view text)
{
    std::string out;
    std::string_view open_fence;
    while (!text.empty()) {
        auto feed = text.find('\n');
        // The line keeps its feed, so kept lines are copied unchanged and the blank lines between
        // paragraphs survive for closing_part.
        auto line = text.substr(0, feed == text.npos ? text.size() : feed + 1);
        text.remove_prefix(line.size());
        auto look = text::trim_start(line);
        // A block ends only at a line that starts with its own marker; "~~~" inside a "```" block
        // is dropped as content.
        if (!open_fence.empty()) {
            if (look.starts_with(open_fence))
                open_fence = {};
            continue;
        }
        if (look.starts_with("```") || look.starts_with("~~~")) {
            open_fence = look.starts_with("```") ? "```" : "~~~";
            continue;
        }
        out += line;
    }
    return out;
}

std::string closing_part(std::string_view text)
{
    auto lines = lines_of(text::trim(text));
    // Stops at the first real line from the end, so status lines further up are kept.
    while (!lines.empty() && is_status_line(lines.back()))
        lines.pop_back();
    // Rejoining with bare feeds turns CRLF blank lines into the break searched for below. The
    // paragraphs are views into joined, which must live until the return.
    auto joined = join(lines, "\n");
    std::vector<std::string_view> paragraphs;
    for (auto piece : split_all(joined, kParagraphBreak)) {
        if (auto trimmed = text::trim(piece); !trimmed.empty())
            paragraphs.push_back(trimmed);
    }
    // Of paragraphs a, b and c, only b and c stay.
    if (paragraphs.size() > 2)
        paragraphs.erase(paragraphs.begin(), paragraphs.end() - 2);
    return join(paragraphs, kParagraphBreak);
}

bool approval_cue(std::string_view text)
{
    if (has_closing_question_mark(text))
        return true;
    if (text.find(kRaisedHand) != text.npos)
        return true;
    return contains_any(unicode_lower(text), kWaitingPhrases);
}

bool needs_you_cue(std::string_view text)
{
    auto stripped = strip_code_fences(text);
    // The ornament counts anywhere outside code fences, the other cues only in the closing part.
    return approval_cue(closing_part(stripped)) || stripped.find(kQuestionOrnament) != std::string::npos;
}

// Looks at the last non-blank paragraph alone, with fences and status lines still in place.
bool offer_cue(std::string_view text)
{
    std::string_view last;
    for (auto piece : split_all(text::trim(text), kParagraphBreak)) {
        if (auto trimmed = text::trim(piece); !trimmed.empty())
            last = trimmed;
    }
    auto lowered = unicode_lower(last);
    if (std::ranges::count(lowered, '?') >= 2)
        return false;
    return contains_any(lowered, kOfferPhrases);
}

std::optional<std::string> needs_you_paragraph(std::string_view text)
{
    if (!needs_you_cue(text) || offer_cue(text))
        return std::nullopt;
    auto closing = closing_part(strip_code_fences(text));
    auto pieces = split_all(closing, kParagraphBreak);
    // Searched from the end, so the last paragraph that asks is chosen.
    auto asking = std::find_if(pieces.rbegin(), pieces.rend(), [](std::string_view p) { return approval_cue(p); });
    // No paragraph may ask by itself, as when only the ornament matched; the last one is then
    // shown. split_all gives at least one piece, so back() is valid.
    auto chosen = asking != pieces.rend() ? *asking : pieces.back();
    return std::string(text::trim(chosen));
}

bool completion_asks(std::string_view last_message)
{
    return needs_you_cue(last_message) && !offer_cue(last_message);
}

int rollout_line_cue(std::string_view line)
{
    // The substring look spares lines without the token a JSON parse. The token can also occur
    // deeper in a record, so the parsed type is checked again below.
    if (line.size() <= 10 || line.find(kEventMsgToken) == line.npos)
        return 2;
    auto record = parse_json_value_lenient(line);
    if (!record || !record->is_object())
        return 2;
    auto type = record->find("type");
    auto payload = record->find("payload");
    if (type == record->end() || !type->is_string() || *type != "event_msg" || payload == record->end()
        || !payload->is_object())
        return 2;
    auto kind = payload->find("type");
    if (kind == payload->end() || !kind->is_string())
        return 2;
    auto const& name = kind->get_ref<std::string const&>();
    if (name == "task_started" || name == "turn_aborted")
        return 0;
    if (name != "task_complete")
        return 2;
    // A missing or non-text message is judged as empty text, which holds no cue, so the turn gives
    // 0. The view points into record.
    auto message = payload->find("last_agent_message");
    std::string_view last = message != payload->end() && message->is_string()
        ? std::string_view(message->get_ref<std::string const&>())
        : std::string_view();
    return completion_asks(last) ? 1 : 0;
}

} // namespace vorna::scanner
