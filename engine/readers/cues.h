#pragma once

// The wording of an agent's final message: does it wait for the user (a
// question, a request for approval) or only offer more help, and which
// paragraph says so. Pure text tests over UTF-8; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner {

// The text without fenced code blocks (``` or ~~~ fences; an unclosed fence
// drops the rest), so a question inside quoted code never counts.
std::string strip_code_fences(std::string_view text);

// The last one or two paragraphs of a message, without trailing status lines
// ("Sync check …", "Nothing else has changed …") that agents append after
// the real closing words.
std::string closing_part(std::string_view text);

// The text asks the user: a question mark ending a sentence, the raised hand,
// or a waiting phrase.
bool approval_cue(std::string_view text);

// The final message asks the user for something.
bool needs_you_cue(std::string_view text);

// The final message closes with a generic offer of further help.
bool offer_cue(std::string_view text);

// The paragraph to show as the waiting reason; none when the message does
// not ask or is only an offer.
std::optional<std::string> needs_you_paragraph(std::string_view text);

// The judgement of one raw rollout line. 2: the line is no turn event; 1: a
// completed turn whose last message asks the user (and is no offer); 0: any
// other turn event.
int rollout_line_cue(std::string_view line);

// The wording test of a completed turn's last message: it asks and is no offer.
bool completion_asks(std::string_view last_message);

} // namespace vorna::scanner
