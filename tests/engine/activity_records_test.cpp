/*
 * Feeds hand-built session records to the activity parser, prompt rules, counters and file reader,
 * and compares the tallies they leave. The helpers build JSON, dump it to text and let the parser
 * read it back, so the checks cover the text form that stands in a session file. Counting tests
 * pass parsed records, with a context made from the file's description, into one Acc; reader tests
 * write real files and let read_activity_records parse and count. Many records share one timestamp
 * on a five-minute boundary, which puts their counts in a single bucket.
 */
#include "engine/readers/activity/prompts.h"
#include "engine/readers/activity/records.h"
#include "engine/readers/activity/timestamps.h"

#include "engine/foundations/jsonl.h"
#include "engine/foundations/text.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <string>
#include <vector>

using namespace vorna::scanner::activity;
using vorna::scanner::activity_parse::parse_timestamp;
using vorna::testing::TempTree;

namespace {

// 5'833'334 * 300 is exactly this value, so a record even one second earlier falls in bucket
// kBucket - 1. The sub-agent test relies on that.
constexpr std::int64_t kT = 1'750'000'200; // a bucket boundary: 2025-06-15T15:10:00Z
constexpr char const* kStamp = "2025-06-15T15:10:00.000Z";
constexpr std::int64_t kBucket = kT / 300;

// Turns Unix seconds into a UTC stamp by plain division. For kT that is day 20'254 and 54'600
// seconds, so day 15 at 15:10:00. A time outside June 2025 would give a day number the month does
// not have.
std::string stamp_at(std::int64_t seconds)
{
    auto days = seconds / 86'400;
    auto rest = seconds % 86'400;
    // Only days of June 2025 are used here.
    auto day = days - 20'239; // 2025-06-01
    char text[40];
    std::snprintf(text, sizeof text, "2025-06-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(day),
        static_cast<long long>(rest / 3'600), static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

// Goes through text so that a test gets what the parser makes of a record, with its cuts and type
// checks, not the JSON value as built.
std::optional<Rec> rec_of(nlohmann::json const& value)
{
    return parse_rec(value.dump());
}

// `extra` is merged last and only at the top level, so a member it names replaces the default
// whole. A "message" in it would drop the default role and content.
nlohmann::json claude_user(nlohmann::json content, nlohmann::json extra = nlohmann::json::object())
{
    nlohmann::json rec = {{"type", "user"}, {"timestamp", kStamp}, {"sessionId", "s1"}, {"uuid", "u1"},
        {"message", {{"role", "user"}, {"content", std::move(content)}}}};
    rec.update(extra);
    return rec;
}

nlohmann::json codex_user(std::string const& text)
{
    return {{"timestamp", kStamp}, {"type", "response_item"},
        {"payload", {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}};
}

// Treats the lines as one file, with one context and one Acc. The parse result goes on unchecked
// because a line that gives no record must still add to Acc::lines. Birth is given in seconds and
// stored in nanoseconds. The final 0 is the lowest bucket to count, so no record here is too old.
Acc count_lines(std::vector<std::string> const& lines, ActivityKind kind, std::string const& key = "claude:s1",
    std::int64_t birth = 0)
{
    ActivityFile file;
    file.kind = kind;
    file.key = key;
    file.stamp.birth_ns = birth * 1'000'000'000;
    auto const context = record_context(file);
    Acc acc;
    for (auto const& line : lines)
        count_record(acc, parse_rec(line), context, 0);
    return acc;
}

// The last record gets its line feed too, since the reader leaves out a line that has none.
std::string jsonl(std::vector<nlohmann::json> const& records)
{
    std::string text;
    for (auto const& r : records)
        text += r.dump() + "\n";
    return text;
}

} // namespace

// Failure needs an optional because -1 is a real time, one second before 1970. A stamp with no
// zone is taken as UTC, and an offset is subtracted: 16:10+01:00 and 14:40-00:30 are both 15:10Z.
// Text after Z is ignored, but a space in the zone's place or an offset without minutes fails.
TEST(ActivityTimestamps, ReadsByPosition)
{
    struct Case {
        char const* text;
        std::optional<std::int64_t> seconds;
    };
    Case const cases[] = {
        {"2025-06-15T15:10:00Z", kT},
        {"2025-06-15 15:10:00Z", kT},
        {"2025-06-15T15:10:00.123456", kT},
        {"2025-06-15T16:10:00+01:00", kT},
        {"2025-06-15T14:40:00-00:30", kT},
        {"2025-06-15T15:10:00Zanything", kT},
        {"1969-12-31T23:59:59Z", -1},
        {"2025-13-15T15:10:00Z", std::nullopt},
        {"2025-06-32T15:10:00Z", std::nullopt},
        {"2025-06-15T15:10", std::nullopt},
        {"2025-06-15T15:10:00+01", std::nullopt},
        {"2025-06-15T15:10:00 ", std::nullopt},
        {"2025/06/15T15:10:00Z", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_timestamp(c.text), c.seconds) << c.text;
}

// A human origin lets a reminder through but not an interrupt notice, so the interrupt rule holds
// in spite of it. Another origin kind refuses the record, while an empty kind counts as no origin.
// The flags refuse on more than a JSON true: "yes" and 1 do so too. A toolUseResult refuses only
// when it has something in it.
TEST(ActivityPrompts, ClaudeUserRecords)
{
    struct Case {
        char const* what;
        nlohmann::json rec;
        bool prompt;
    };
    auto image = nlohmann::json::array({{{"type", "image"}, {"source", {{"data", "..."}}}}});
    Case const cases[] = {
        {"typed text", claude_user("fix the build"), true},
        {"a slash command", claude_user("<command-name>/review</command-name>"), true},
        {"an interrupt after spaces", claude_user("  [Request interrupted by user]"), false},
        {"command output", claude_user("<local-command-stdout>ok</local-command-stdout>"), false},
        {"a reminder", claude_user("<system-reminder>x</system-reminder>"), false},
        {"a reminder a person wrote", claude_user("<system-reminder>x", {{"origin", {{"kind", "human"}}}}), true},
        {"an interrupt a person wrote", claude_user("[Request interrupted", {{"origin", {{"kind", "human"}}}}), false},
        {"another origin", claude_user("hello", {{"origin", {{"kind", "task"}}}}), false},
        {"an empty origin kind", claude_user("hello", {{"origin", {{"kind", ""}}}}), true},
        {"a skill preamble", claude_user("Base directory for this skill: /x"), false},
        {"only an image", claude_user(image), true},
        {"only a tool result", claude_user({{{"type", "tool_result"}, {"content", "ok"}}}), false},
        {"blank text", claude_user(" \n\u3000"), false},
        {"meta", claude_user("hello", {{"isMeta", true}}), false},
        {"a sidechain", claude_user("hello", {{"isSidechain", "yes"}}), false},
        {"a compact summary", claude_user("hello", {{"isCompactSummary", 1}}), false},
        {"a tool use result", claude_user("hello", {{"toolUseResult", {{"stdout", ""}}}}), false},
        {"an empty tool use result", claude_user("hello", {{"toolUseResult", nlohmann::json::object()}}), true},
        {"a system prompt source", claude_user("hello", {{"promptSource", "system"}}), false},
    };
    for (auto const& c : cases) {
        auto rec = rec_of(c.rec);
        ASSERT_TRUE(rec) << c.what;
        EXPECT_EQ(claude_is_prompt(*rec), c.prompt) << c.what;
    }
}

// A marker tag must match as a whole name: "<skill" followed by a space or ">" is machine text,
// while "<skillful>" and a bare "<skill" are prompts. Spaces before the tag are skipped.
TEST(ActivityPrompts, CodexUserMessages)
{
    struct Case {
        std::string text;
        bool prompt;
    };
    Case const cases[] = {
        {"add a test", true},
        {"<environment_context>\n<cwd>/x</cwd>", false},
        {"<environment_contexts>", true},
        {"<skill name", false},
        {"<skill>", false},
        {"<skill", true},
        {"<skillful>", true},
        {"  <turn_aborted>", false},
        {"# AGENTS.md instructions for /home/u/p", false},
        {"# AGENTS.md", true},
        {"<b>bold</b>", true},
        {" ", false},
    };
    for (auto const& c : cases) {
        auto rec = rec_of(codex_user(c.text));
        ASSERT_TRUE(rec) << c.text;
        EXPECT_EQ(codex_is_prompt(*rec), c.prompt) << c.text;
    }
}

// USER_EXPLICIT settles the case, so even an empty input counts. With no source the text decides
// and must not be blank; a different source refuses real text as well.
TEST(ActivityPrompts, AntigravityUserInputs)
{
    struct Case {
        char const* what;
        nlohmann::json rec;
        bool prompt;
    };
    Case const cases[] = {
        {"explicit and empty", {{"type", "USER_INPUT"}, {"source", "USER_EXPLICIT"}, {"content", ""}}, true},
        {"no source, text", {{"type", "USER_INPUT"}, {"content", "do it"}}, true},
        {"no source, blank", {{"type", "USER_INPUT"}, {"content", "   "}}, false},
        {"another source", {{"type", "USER_INPUT"}, {"source", "SYSTEM"}, {"content", "do it"}}, false},
    };
    for (auto const& c : cases) {
        auto rec = rec_of(c.rec);
        ASSERT_TRUE(rec) << c.what;
        EXPECT_EQ(antigravity_is_prompt(*rec), c.prompt) << c.what;
    }
}

// A line is refused whole for a repeated top-level member, a bare string, text after the object or
// 200 nested arrays. White space around it is accepted, such as the \r of a CRLF file. A member of
// the wrong type costs just that member: a numeric timestamp reads as none, a string tool_calls as
// 0.
TEST(ActivityRecords, ParsesOnlyWhatCountingNeeds)
{
    EXPECT_FALSE(parse_rec(R"({"type":"user","type":"user"})")) << "a member twice";
    EXPECT_FALSE(parse_rec(R"("text")"));
    EXPECT_FALSE(parse_rec(R"({"type":"user"} x)"));
    EXPECT_FALSE(parse_rec(std::string(200, '[') + std::string(200, ']')));
    EXPECT_TRUE(parse_rec(" {} \r"));

    // Unlike at the top level, a repeated member inside message is accepted and the last one wins.
    // Members the counting has no use for are skipped, nested ones included.
    auto body_twice = parse_rec(R"({"message":{"id":"a","id":"b","content":"x","other":[1,{"y":2}]}})");
    ASSERT_TRUE(body_twice);
    EXPECT_EQ(body_twice->message.id, "b");
    EXPECT_EQ(body_twice->message.content.text, "x");

    // Texts are cut at 96 bytes, never inside a character.
    auto long_uuid = parse_rec(nlohmann::json {{"uuid", std::string(95, 'a') + "é" + "zz"}}.dump());
    ASSERT_TRUE(long_uuid);
    // The 95 letters leave one byte of the 96, but "é" takes two in UTF-8, so the cut moves back
    // to byte 95 and drops the character whole.
    EXPECT_EQ(long_uuid->uuid, std::string(95, 'a'));
    auto wrong_type = parse_rec(R"({"timestamp":17,"tool_calls":"x","sessionId":null})");
    ASSERT_TRUE(wrong_type);
    EXPECT_FALSE(wrong_type->timestamp);
    EXPECT_EQ(wrong_type->tool_calls, 0u);

    // An array line takes the members by position.
    auto positional = parse_rec(R"(["assistant","2025-06-15T15:10:00Z",false])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->type, "assistant");
    EXPECT_EQ(positional->timestamp, "2025-06-15T15:10:00Z");
}

// Bucket values are prompts, replies and tool calls, in that order. "go" is the one prompt. m1
// stands on three lines and m2 on one, which makes two replies, as repeated lines of one message
// id are one reply. Each m1 line still adds its own tool call, so the third number is 3. The API
// error adds to none of them.
TEST(ActivityRecords, CountsClaudeRecords)
{
    auto const assistant = [](std::string const& id, int tools) {
        nlohmann::json content = nlohmann::json::array({{{"type", "text"}, {"text", "ok"}}});
        for (int i = 0; i < tools; ++i)
            content.push_back({{"type", "tool_use"}, {"name", "Bash"}});
        return nlohmann::json {{"type", "assistant"}, {"timestamp", kStamp}, {"sessionId", "s1"},
            {"message", {{"id", id}, {"content", content}}}}
            .dump();
    };
    auto acc = count_lines({claude_user("go").dump(), assistant("m1", 1), assistant("m1", 1), assistant("m1", 1),
                               assistant("m2", 0), "", "{}", "not json",
                               R"({"type":"assistant","timestamp":"2025-06-15T15:10:00Z","isApiErrorMessage":true})",
                               claude_user("from elsewhere", {{"sessionId", "other"}, {"uuid", "u0"}}).dump()},
        ActivityKind::Claude);
    // Lines without a usable record count here too: one prompt, four reply lines, "", "{}", "not
    // json", the API error and the record from another session make 10.
    EXPECT_EQ(acc.lines, 10u);
    EXPECT_EQ(acc.b5, (BucketMap {{kBucket, {1, 2, 3}}}));
    // The key names session s1, so the record of session "other" goes here and its prompt stays
    // out of the bucket.
    EXPECT_EQ(acc.replayed, 1u);
    EXPECT_EQ(acc.first_id, vorna::scanner::text::fnv1a64("u1"));
    EXPECT_EQ(acc.last_msg, vorna::scanner::text::fnv1a64("m2"));
    EXPECT_EQ(acc.first, kT);
    EXPECT_EQ(acc.last, kT);

    // A file whose key is not a Claude session's leaves out every record that names one.
    auto foreign = count_lines({claude_user("go").dump()}, ActivityKind::Claude, "codex:x");
    EXPECT_EQ(foreign.replayed, 1u);
    EXPECT_TRUE(foreign.b5.empty());
}

// Records more than two seconds before the file's birth go to `pre`. With birth at kT, kT - 3
// does, and kT - 2 still counts as the agent's own. Both fall in bucket kBucket - 1, so the two
// maps, not the bucket number, tell them apart.
TEST(ActivityRecords, KeepsASubAgentsEarlyRecordsApart)
{
    auto at = [](std::int64_t t) { return claude_user("go", {{"timestamp", stamp_at(t)}}).dump(); };
    auto acc = count_lines({at(kT - 3), at(kT - 2)}, ActivityKind::ClaudeSub, "claude:s1", kT);
    EXPECT_EQ(acc.pre_records, 1u);
    EXPECT_EQ(acc.pre, (BucketMap {{kBucket - 1, {1, 0, 0}}}));
    EXPECT_EQ(acc.b5, (BucketMap {{kBucket - 1, {1, 0, 0}}}));
}

// A second session_meta marks the file as a fork, and fork_t takes the time of the first header,
// not the older one of the second. Records at kT + 1 and kT + 2 are then taken as copies; those
// from kT + 3 to kT + 5 leave one reply, one call and one prompt.
TEST(ActivityRecords, LeavesOutAForkedRolloutsCopiedHistory)
{
    auto rec = [](std::int64_t t, nlohmann::json payload, std::string type = "response_item") {
        return nlohmann::json {{"timestamp", stamp_at(t)}, {"type", type}, {"payload", payload}}.dump();
    };
    nlohmann::json const reply = {{"type", "message"}, {"role", "assistant"}, {"content", "ok"}};
    nlohmann::json const call = {{"type", "function_call"}, {"name", "shell"}};
    auto forked = count_lines({rec(kT, {}, "session_meta"), rec(kT - 900, {}, "session_meta"), rec(kT + 1, reply),
                                  rec(kT + 2, call), rec(kT + 3, reply), rec(kT + 4, call), rec(kT + 5, codex_user("x")["payload"])},
        ActivityKind::Codex, "codex:t");
    EXPECT_EQ(forked.fork_t, kT);
    EXPECT_EQ(forked.replayed, 3u) << "the second header and two records up to two seconds after the first";
    EXPECT_EQ(forked.b5, (BucketMap {{kBucket, {1, 1, 1}}}));

    // With a single header nothing is a copy: the reply one second later counts, and fork_t stays
    // 0.
    auto plain = count_lines({rec(kT, {}, "session_meta"), rec(kT + 1, reply)}, ActivityKind::Codex, "codex:t");
    EXPECT_EQ(plain.fork_t, 0);
    EXPECT_EQ(plain.b5, (BucketMap {{kBucket, {0, 1, 0}}}));
}

TEST(ActivityRecords, CountsAntigravityStepsAndLeavesOldBucketsOut)
{
    // The path stays empty because no file is opened; the records go to count_record directly.
    ActivityFile file {"", "antigravity:c", {}, false, ActivityKind::Antigravity};
    Acc acc;
    auto const context = record_context(file);
    // The tool count is the length of tool_calls, whatever its elements are: [1, 2] gives 2.
    count_record(acc, rec_of({{"type", "PLANNER_RESPONSE"}, {"created_at", kStamp}, {"tool_calls", {1, 2}}}), context, 0);
    count_record(acc, rec_of({{"type", "USER_INPUT"}, {"created_at", kStamp}, {"content", "hi"}}), context, 0);
    // With kBucket as the lowest bucket this older prompt gets no bucket, yet it still adds to
    // `lines` and moves `first` back to June 1.
    count_record(acc, rec_of({{"type", "USER_INPUT"}, {"created_at", "2025-06-01T00:00:00Z"}, {"content", "hi"}}),
        context, kBucket);
    EXPECT_EQ(acc.b5, (BucketMap {{kBucket, {1, 1, 2}}}));
    EXPECT_EQ(acc.first, parse_timestamp("2025-06-01T00:00:00Z"));
    EXPECT_EQ(acc.lines, 3u);
}

// A file still being written can end inside a line. `offset` stops after the last line feed, while
// `consumed` also takes in the partial line. The next call must start at `offset`; starting at
// `consumed` would lose the beginning of the second record.
TEST(ActivityRecordReader, CountsOnlyCompleteLinesAndContinues)
{
    TempTree tree;
    auto const first = claude_user("one").dump() + "\n";
    auto const second = claude_user("two").dump();
    auto const path = tree.write("s1.jsonl", first + second);
    ActivityFile file {path, "claude:s1", {}, false, ActivityKind::Claude};
    Acc acc;
    auto read = read_activity_records(file, 0, acc, 0, 1 << 20);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->offset, first.size());
    EXPECT_EQ(read->counted, first.size());
    EXPECT_EQ(read->consumed, first.size() + second.size());
    EXPECT_FALSE(read->at_budget);
    EXPECT_FALSE(read->head);
    EXPECT_EQ(acc.lines, 1u);

    tree.write("s1.jsonl", first + second + "\n");
    // The same Acc is passed again, so the totals run on over both calls.
    read = read_activity_records(file, read->offset, acc, 0, 1 << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->offset, first.size() + second.size() + 1);
    EXPECT_EQ(acc.lines, 2u);
    EXPECT_EQ(acc.b5, (BucketMap {{kBucket, {2, 0, 0}}}));

    // Budgets: none reads nothing; one that ends inside a line stops before it.
    Acc fresh;
    read = read_activity_records(file, 0, fresh, 0, 0);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->at_budget);
    EXPECT_EQ(read->consumed, 0u);
    EXPECT_EQ(fresh.lines, 0u);
    read = read_activity_records(file, 0, fresh, 0, first.size() + 5);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->at_budget);
    EXPECT_EQ(read->offset, first.size());
    EXPECT_EQ(fresh.lines, 1u);

    // A file that cannot be opened is an error and leaves the Acc as it was, so running totals
    // survive a file that has gone.
    Acc untouched;
    EXPECT_FALSE(read_activity_records({tree.path("gone.jsonl"), "claude:s1", {}, false, ActivityKind::Claude}, 0,
        untouched, 0, 100));
    EXPECT_EQ(untouched, Acc {});
}

// A compressed file is read from its start whatever the offset: 12345 lies past the end of the
// text, yet all three records count. The bytes after the first frame are ignored. `offset` is then
// a position in the unpacked text, and `head` here equals the hash of all of it. The replies have
// no id, so two equal ones count as two.
TEST(ActivityRecordReader, ReadsACompressedRolloutsFirstFrame)
{
    TempTree tree;
    nlohmann::json const reply = {{"timestamp", kStamp}, {"type", "response_item"},
        {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", "ok"}}}};
    auto const plain = jsonl({codex_user("start"), reply, reply});
    // ZSTD_compressBound gives the most room the output can need; the string is then cut to the
    // size written, so that the trailing text follows the frame directly.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
    auto const path = tree.write("rollout.jsonl.zst", packed + "trailing bytes that are not a frame");
    ActivityFile file {path, "codex:t", {}, true, ActivityKind::Codex};
    Acc acc;
    auto read = read_activity_records(file, 12345, acc, 0, 1 << 20);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->offset, plain.size());
    EXPECT_EQ(read->head, vorna::scanner::text::fnv1a64(plain));
    EXPECT_EQ(acc.b5, (BucketMap {{kBucket, {1, 2, 0}}}));

    Acc untouched;
    EXPECT_FALSE(read_activity_records({tree.write("bad.zst", "plain text"), "codex:t", {}, true, ActivityKind::Codex},
        0, untouched, 0, 100));
}

TEST(ActivityRecordReader, StreamsAnOverLongLineWithItsStringsCut)
{
    TempTree tree;
    auto big = claude_user("look at this", {{"toolUseResult", nlohmann::json::object()}});
    // nlohmann::json keeps members sorted by name, so "blob" comes first in the line. The reader
    // has to get past all 5 MiB before it meets message, timestamp and type; cutting the line
    // instead of its strings would lose the prompt.
    big["blob"] = std::string(5 << 20, 'x');
    auto const line = big.dump() + "\n";
    auto const path = tree.write("s1.jsonl", line + claude_user("after").dump() + "\n");
    ActivityFile file {path, "claude:s1", {}, false, ActivityKind::Claude};
    Acc acc;
    auto read = read_activity_records(file, 0, acc, 0, 64 << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(acc.lines, 2u);
    EXPECT_EQ(acc.b5, (BucketMap {{kBucket, {2, 0, 0}}}));
    EXPECT_EQ(read->counted, read->consumed);

    // Cut off by the budget before its line feed: not counted.
    Acc cut;
    // The budget ends just before the line feed. The JSON is complete but the line is not, so
    // `offset` stays 0 and a later read takes it from the start.
    read = read_activity_records(file, 0, cut, 0, line.size() - 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->offset, 0u);
    EXPECT_EQ(cut.lines, 0u);
}

// A unit that starts within the limit is kept whole, so a string can end a little past it: an
// escaped surrogate pair is 12 bytes, and one that starts on the last allowed byte ends 11 beyond.
// Cutting inside it would leave broken JSON.
TEST(ActivityRecordReader, StringClampKeepsCharactersEscapesAndPairsWhole)
{
    auto clamp = [](std::string const& inside) {
        // One clamp takes all pieces, since its place in a string or an escape must last from one
        // feed to the next. feed appends to `out`.
        StringClamp c;
        std::string out;
        auto const text = "{\"a\":\"" + inside + "\",\"b\":\"short\"}";
        // Fed in uneven pieces, as the reader does.
        for (std::size_t at = 0; at < text.size(); at += 1000)
            c.feed(std::string_view(text).substr(at, 1000), out);
        return out;
    };
    // One byte short of the limit, so each tail's first unit starts on the last byte that may be
    // kept.
    auto const filler = std::string(kClampedStringBytes - 1, 'a');
    struct Case {
        char const* what;
        std::string tail;
        std::string kept;
    };
    // The last case is about the dropped part: the escaped quote must not end the string, and the
    // escaped backslash must not hide the real closing quote. Either mistake would damage the "b"
    // member that follows.
    Case const cases[] = {
        {"plain", "bcdef", "b"},
        {"a character across the cut", "\xC3\xA9zz", "\xC3\xA9"},
        {"an escape across the cut", "\\n\\n", "\\n"},
        {"a surrogate pair across the cut", "\\ud83d\\ude00zz", "\\ud83d\\ude00"},
        {"an escaped quote while dropping", "b\\\"c\\\\", "b"},
    };
    for (auto const& c : cases) {
        auto out = clamp(filler + c.tail);
        EXPECT_EQ(out, "{\"a\":\"" + filler + c.kept + "\",\"b\":\"short\"}") << c.what;
        EXPECT_TRUE(vorna::scanner::parse_json_strict(out)) << c.what;
    }
}

// The numbers are a start and a length, not an end: 2 and 5 cover "23456". A range that runs past
// the ten bytes gives nothing, not the hash of the part that exists. An empty range has a hash,
// but a missing file has none even for that.
TEST(ActivityRegionFingerprint, HashesExactlyTheRange)
{
    TempTree tree;
    auto const path = tree.write("ten", "0123456789");
    EXPECT_EQ(region_fingerprint(path, 8, 4), std::nullopt);
    EXPECT_EQ(region_fingerprint(path, 8, 0), 0xcbf29ce484222325ULL);
    EXPECT_EQ(region_fingerprint(path, 2, 5), vorna::scanner::text::fnv1a64("23456"));
    EXPECT_EQ(region_fingerprint(tree.path("missing"), 0, 0), std::nullopt);
}
