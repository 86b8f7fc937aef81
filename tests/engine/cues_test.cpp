/*
 * Feeds literal texts to the functions that decide whether a finished turn waits for the user. One
 * table passes each final message to needs_you_cue, offer_cue and needs_you_paragraph, then wraps
 * the same text in a completed-turn record and checks that rollout_line_cue agrees with them.
 * Separate tests cover the two text steps, closing_part and strip_code_fences, and rollout lines
 * without a completed turn that waits. No test shares state with another.
 */
#include "engine/readers/cues.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vorna::scanner {
namespace {

// dump() without an indent gives one line with quotes and line breaks escaped, so a message of
// several paragraphs still makes a single rollout line. It throws on invalid UTF-8, so the
// messages in the table must be valid.
std::string task_complete_line(nlohmann::json const& last_message)
{
    nlohmann::json record = {
        {"timestamp", "2026-12-26T05:06:10.2Z"},
        {"ordinal", 9},
        {"type", "event_msg"},
        {"payload", {{"type", "task_complete"}, {"turn_id", "01a2b0bc-7287"}, {"last_agent_message", last_message}}},
    };
    return record.dump();
}

struct MessageCase {
    char const* name;
    std::string message;
    bool needs_you;
    bool offer;
    // Empty when the message does not ask, and also when it is an offer, although needs_you is
    // true for an offer.
    std::optional<std::string> paragraph;
};

// The rollout line cue of a completed turn follows the other three columns:
// 1 exactly when the message asks and is no offer.
TEST(WaitingCues, FinalMessagesTable)
{
    MessageCase const cases[] = {
        {"ends with a question", "Shall I push the branch?", true, false, "Shall I push the branch?"},
        {"question mark inside a word", "See file?name for details.", false, false, std::nullopt},
        {"question mark before a digit", "Version 2?3 is out.", false, false, std::nullopt},
        {"question mark before a parenthesis", "Merge now (or wait?) then.", true, false, "Merge now (or wait?) then."},
        {"question mark before a full stop", "Ready to merge?.", true, false, "Ready to merge?."},
        {"question mark before a typographic quote", "You said \u201cdeploy?\u201d", true, false,
            "You said \u201cdeploy?\u201d"},
        {"question mark before a no-break space", "Go on?\u00a0(y/n)", true, false, "Go on?\u00a0(y/n)"},
        {"question only inside a fence", "Run this:\n```\nwhat now?\n```\nDone.", false, false, std::nullopt},
        {"ornament outside the fence", "\u2753 Need input\n```\nok?\n```\n", true, false, "\u2753 Need input"},
        {"unclosed tilde fence drops the rest", "All done.\n~~~\nContinue?", false, false, std::nullopt},
        {"backtick fence is not closed by tildes", "Note:\n```\n~~~\nIs this ok?\n", false, false, std::nullopt},
        {"indented fence", "Plan:\n   ~~~ sh\n   rm -rf?\n   ~~~\nAll set.", false, false, std::nullopt},
        {"trailing status lines are dropped",
            "I rebased the branch.\n\nShould I deploy now?\n\nSYNC CHECK: all green\n- Nothing else has changed.", true,
            false, "Should I deploy now?"},
        {"status line marked with a symbol", "Can I merge?\n\n\u2705 Sync check passed", true, false, "Can I merge?"},
        {"status line that waits stays", "Tests pass.\n\nSync check: waiting on you to confirm", true, false,
            "Sync check: waiting on you to confirm"},
        {"carriage returns belong to the line breaks", "Shall I go on?\r\n\r\nSync check ok\r\n", true, false,
            "Shall I go on?"},
        {"offer with one question", "I fixed the import.\n\nAnything else I can do for you?", true, true,
            std::nullopt},
        {"what would you like me to work on", "Done.\n\nWhat would you like me to work on next?", true, true,
            std::nullopt},
        {"two questions are no offer", "Done.\n\nHow can I help next? Want tests too?", true, false,
            "How can I help next? Want tests too?"},
        {"middle paragraph asks",
            "I changed the parser.\n\nThis change needs your approval before I push.\n\nThe tests are green.", true,
            false, "This change needs your approval before I push."},
        {"first of three paragraphs is not the closing part", "Can I delete it?\n\nI kept a copy.\n\nAll tests pass.",
            false, false, std::nullopt},
        {"capitals match", "THIS NEEDS YOUR APPROVAL", true, false, "THIS NEEDS YOUR APPROVAL"},
        {"two spaces do not", "This needs  your approval.", false, false, std::nullopt},
        {"typographic apostrophe", "I need the user\u2019s approval to continue.", true, false,
            "I need the user\u2019s approval to continue."},
        {"straight apostrophe go-ahead", "Blocked until the user's go-ahead.", true, false,
            "Blocked until the user's go-ahead."},
        {"raised hand", "\U0001F590 Hold on, the migration is destructive.", true, false,
            "\U0001F590 Hold on, the migration is destructive."},
        {"plain report", "LAB-OK: created lab-proof.txt", false, false, std::nullopt},
        {"empty message", "", false, false, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_you_cue(c.message), c.needs_you);
        EXPECT_EQ(offer_cue(c.message), c.offer);
        EXPECT_EQ(needs_you_paragraph(c.message), c.paragraph);
        // Reads as (needs_you and not offer) ? 1 : 0, so an offer row expects 0 here although
        // needs_you_cue answers true for it.
        EXPECT_EQ(rollout_line_cue(task_complete_line(c.message)), c.needs_you && !c.offer ? 1 : 0);
    }
}

TEST(WaitingCues, ClosingPartKeepsTheLastTwoParagraphs)
{
    // "One." is third from the end and falls away; the run of four line breaks counts as one
    // paragraph break and comes back as a single blank line.
    EXPECT_EQ(closing_part("  One.\n\nTwo.\n\n\n\nThree.  \n"), "Two.\n\nThree.");
    EXPECT_EQ(closing_part("Only one line"), "Only one line");
    // Both lines are status lines, so the result is empty rather than the original text.
    EXPECT_EQ(closing_part("Sync check: fine\nno workers are out"), "");
    EXPECT_EQ(closing_part(""), "");
    // Only what comes before the first letter is skipped, and letters are
    // not only ASCII ones.
    EXPECT_EQ(closing_part("Done.\n\n\u00c9sync check"), "Done.\n\n\u00c9sync check");
    // The bullet, blank and quotation mark come before the first letter and are skipped, so this
    // is still a status line. In the check above, the accented capital is itself the first letter,
    // so that paragraph stays.
    EXPECT_EQ(closing_part("Done.\n\n\u2022 \u00bbSync check"), "Done.");
}

TEST(WaitingCues, StripCodeFencesKeepsOtherLinesAsTheyWere)
{
    // The fence may be indented and carry a word such as js. Its lines go together with their line
    // breaks, while the tab and the carriage return outside it are kept.
    EXPECT_EQ(strip_code_fences("a\n  ```js\nx?\n  ```\n\tb\r\nc"), "a\n\tb\r\nc");
    // The backticks are content of the tilde fence. If they opened a fence of their own, "after"
    // would be swallowed.
    EXPECT_EQ(strip_code_fences("~~~\n```\n~~~\nafter"), "after");
}

TEST(WaitingCues, RolloutLinesThatAreNoCompletedTurn)
{
    struct LineCase {
        char const* name;
        std::string line;
        int cue;
    };
    // 0 stands for a turn event that was understood and does not wait, 2 for a line that settles
    // nothing. The cut line shows that a known payload type is not enough: without its closing
    // braces the record is not valid JSON.
    LineCase const cases[] = {
        {"turn started", R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"t1"}})", 0},
        {"turn aborted", R"({"type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})", 0},
        {"agent message", R"({"type":"event_msg","payload":{"type":"agent_message","message":"Shall I?"}})", 2},
        {"null last message", R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":null}})",
            0},
        {"token only in a text",
            R"({"type":"response_item","payload":{"type":"message","role":"user",)"
            R"("content":[{"type":"input_text","text":"\"event_msg\""}]}})",
            2},
        {"payload not an object", R"({"type":"event_msg","payload":"task_complete"})", 2},
        {"payload type not text", R"({"type":"event_msg","payload":{"type":1}})", 2},
        {"cut line", R"({"type":"event_msg","payload":{"type":"task_started")", 2},
        {"short line", R"("event_msg")", 2},
        {"no token", R"({"type":"session_meta","payload":{"type":"task_started"}})", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rollout_line_cue(c.line), c.cue);
    }
}

} // namespace
} // namespace vorna::scanner
