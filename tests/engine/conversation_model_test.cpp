// The conversation page's JSON, the cursors sent back, and the model, effort
// and pending asks read from single records.

#include "engine/service/transcript/asks.h"
#include "engine/service/transcript/page_model.h"
#include "engine/service/transcript/runs.h"
#include "engine/service/transcript/snapshots.h"

#include "engine/catalog/markers.h"

#include <gtest/gtest.h>

using namespace vorna::transcript;
using nlohmann::json;

namespace {

// A cursor whose parts can be told apart in the JSON: the two halves of the generation differ and
// the time parts are 1 to 4. The boundary 40 lies inside the end of 100 and seal_cursor makes the
// proof, so it is sound until a test changes a member.
PageCursor sample_cursor()
{
    Snapshot s {.generation = 0x1234'5678'9abc'def0ULL,
        .file_end = 100,
        .mtime_sec = 1,
        .mtime_nsec = 2,
        .ctime_sec = 3,
        .ctime_nsec = 4,
        .fingerprint = std::nullopt,
        .end = 100};
    return seal_cursor(s, 40, PageDirection::Older);
}

// ordered_json iterates in the order of insertion, so this is the order in which members are
// written; a plain json object would give them sorted by name.
std::vector<std::string> keys_of(nlohmann::ordered_json const& object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

} // namespace

TEST(ConversationPage, MembersComeInOrderAndUnknownRunIsLeftOut)
{
    TurnPage page;
    page.source = "transcript";
    page.items.push_back(TurnItem {.kind = TurnItem::Kind::Turn, .id = "p:0:0", .who = "you", .at_ms = 5, .text = "hi"});
    page.items.push_back(TurnItem {.kind = TurnItem::Kind::Steps, .id = "p:9:1", .at_ms = 6, .n = 3});
    auto out = turn_page_json(page);
    EXPECT_EQ(keys_of(out),
        (std::vector<std::string> {"found", "source", "items", "ask", "last_activity_ms", "earlier", "older_cursor",
            "newer_cursor", "limited", "bytes_read", "bytes_decoded", "ms", "before", "after"}));
    EXPECT_TRUE(out["ask"].is_null());
    EXPECT_TRUE(out["last_activity_ms"].is_null());
    EXPECT_TRUE(out["older_cursor"].is_null());
    EXPECT_EQ(keys_of(out["items"][0]), (std::vector<std::string> {"kind", "id", "who", "at_ms", "text", "cut"}));
    EXPECT_EQ(keys_of(out["items"][1]), (std::vector<std::string> {"kind", "id", "n", "at_ms"}));
    EXPECT_EQ(keys_of(out["before"]), (std::vector<std::string> {"size", "mtime_ms"}));

    page.run = vorna::transcript::Run {.model = "m", .effort = "high"};
    page.items[0].run = vorna::transcript::Run {.model = "m"};
    page.older_cursor = sample_cursor();
    page.ask = PendingAsk {.kind = "question", .text = "Which?", .options = {"a"}, .at_ms = 7, .more = 1};
    out = turn_page_json(page);
    // The run goes between last_activity_ms, at index 4, and earlier, so its members take indexes
    // 5 and 6. Without a run the names are absent, not null as ask is.
    EXPECT_EQ(keys_of(out)[5], "model");
    EXPECT_EQ(keys_of(out)[6], "effort");
    EXPECT_EQ(keys_of(out["ask"]), (std::vector<std::string> {"kind", "text", "options", "at_ms", "more"}));
    EXPECT_EQ(keys_of(out["older_cursor"]), (std::vector<std::string> {"snapshot", "boundary", "direction", "proof"}));
    EXPECT_EQ(keys_of(out["older_cursor"]["snapshot"]),
        (std::vector<std::string> {"generation", "file_end", "mtime_sec", "mtime_nsec", "ctime_sec", "ctime_nsec",
            "fingerprint", "end"}));
    // The 64-bit generation is sent as two 32-bit numbers, low half first. As one number it would
    // be past 2^53, above which a reader that keeps numbers as doubles loses digits.
    EXPECT_EQ(out["older_cursor"]["snapshot"]["generation"], json::array({0x9abcdef0u, 0x12345678u}));
    EXPECT_TRUE(out["older_cursor"]["snapshot"]["fingerprint"].is_null());
}

TEST(ConversationPage, CursorRoundTripsAsObjectReorderedOrArray)
{
    auto cursor = sample_cursor();
    auto text = cursor_json(cursor).dump();
    // Parsing into a plain json sorts the members by name, so the order of writing is already lost
    // here and the members have to be found by name.
    auto value = json::parse(text);
    auto back = cursor_from_json(value);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, cursor);
    EXPECT_TRUE(cursor_is_sound(*back));

    // Reordered members and an extra one are fine.
    json reordered = {{"proof", value["proof"]}, {"extra", 1}, {"direction", "Older"}, {"boundary", 40},
        {"snapshot", value["snapshot"]}};
    EXPECT_EQ(cursor_from_json(reordered).value(), cursor);

    // Arrays in declaration order.
    auto const& s = value["snapshot"];
    // The snapshot is an array inside the array, and an absent fingerprint still holds its place
    // as null; without it, end would move into that position.
    json as_array = {json::array({s["generation"], s["file_end"], s["mtime_sec"], s["mtime_nsec"], s["ctime_sec"],
                         s["ctime_nsec"], s["fingerprint"], s["end"]}),
        40, "Older", value["proof"]};
    EXPECT_EQ(cursor_from_json(as_array).value(), cursor);
}

TEST(ConversationPage, MalformedCursorsAreRefused)
{
    auto value = json::parse(cursor_json(sample_cursor()).dump());
    // Changes a copy of the sound cursor, so each value made here has one thing wrong and the
    // refusal cannot come from another member.
    auto with = [&](char const* member, json replacement) {
        auto copy = value;
        copy[member] = std::move(replacement);
        return copy;
    };
    auto without_snapshot = value;
    without_snapshot.erase("snapshot");
    auto bad_snapshot = value;
    bad_snapshot["snapshot"]["mtime_sec"] = "1";
    // "older" differs from "Older" in case alone, a proof needs two halves, and 4294967296 is
    // 2^32, one more than a 32-bit half can hold.
    std::vector<json> refused = {with("boundary", -1), with("boundary", 1.5), with("direction", "older"),
        with("proof", json::array({7})), with("proof", json::array({1, 4294967296ULL})), without_snapshot, bad_snapshot,
        json::array({1, 2, 3}), json("cursor")};
    for (auto const& cursor : refused)
        EXPECT_FALSE(cursor_from_json(cursor)) << cursor.dump();
}

TEST(ConversationPage, ProofsAreKeyedAndCoverEveryMember)
{
    auto cursor = sample_cursor();
    auto forged = cursor;
    forged.boundary = 41;
    EXPECT_FALSE(cursor_is_sound(forged));
    forged = cursor;
    forged.direction = PageDirection::Newer;
    EXPECT_FALSE(cursor_is_sound(forged));
    forged = cursor;
    // The sample has no fingerprint. Putting 0 there must already break the proof, so an absent
    // value and a zero one are not the same.
    forged.snapshot.fingerprint = 0;
    EXPECT_FALSE(cursor_is_sound(forged));
    forged = cursor;
    forged.boundary = 101; // beyond the snapshot's end, even when sealed
    // The proof is made anew for 101 and matches, so what refuses this cursor is the check of the
    // boundary against the end of 100.
    forged.proof = cursor_proof(forged.snapshot, 101, forged.direction);
    EXPECT_FALSE(cursor_is_sound(forged));

    // The streaming hasher is the published SipHash-1-3.
    auto key = reader_key();
    KeyedHasher h(key);
    h.update("the quick brown fox jumps");
    EXPECT_EQ(h.finish(), vorna::scanner::catalog::sip_hash("the quick brown fox jumps", key.k0, key.k1, 1, 3));
}

TEST(ConversationPage, ItemPositionIsTheHexBetweenTheLastColons)
{
    // 0x1f4a is 4096 + 15 * 256 + 4 * 16 + 10 = 8010. Nothing between the colons gives no
    // position, rather than 0.
    EXPECT_EQ(item_position("0011223344556677:1f4a:0"), 8010u);
    EXPECT_EQ(item_position("oc:a:2"), 10u);
    EXPECT_EQ(item_position("nocolons"), std::nullopt);
    EXPECT_EQ(item_position("p::0"), std::nullopt);
}

TEST(ConversationRuns, EachAgentsRecordGivesItsRun)
{
    struct Case {
        std::string source;
        std::string record;
        std::optional<vorna::transcript::Run> run;
    };
    // Spaces around values are trimmed, and an empty or blank one counts as absent; for Claude,
    // perTurnEffort then stands in for effort. Synthetic, sidechain and user records give no run.
    // For Antigravity the effort is the end of the model's name if it is a known level: xhigh in
    // gemini-3-pro-xhigh, but not fast in gemini-3-pro-fast. The model keeps its full name.
    std::vector<Case> cases = {
        {"claude", R"({"type":"assistant","effort":"  high ","message":{"model":"claude-x"}})",
            vorna::transcript::Run {"claude-x", "high"}},
        {"claude", R"({"type":"assistant","effort":"","perTurnEffort":"low","message":{"model":"claude-x"}})",
            vorna::transcript::Run {"claude-x", "low"}},
        {"claude", R"({"type":"assistant","message":{"model":"<synthetic>"}})", std::nullopt},
        {"claude", R"({"type":"assistant","isSidechain":true,"message":{"model":"claude-x"}})", std::nullopt},
        {"claude", R"({"type":"user","message":{"model":"claude-x"}})", std::nullopt},
        {"codex", R"({"type":"turn_context","payload":{"effort":"medium"}})", vorna::transcript::Run {std::nullopt, "medium"}},
        {"codex", R"({"type":"turn_context","payload":{"model":" gpt-5 ","effort":" "}})", vorna::transcript::Run {"gpt-5", std::nullopt}},
        {"codex", R"({"type":"turn_context","payload":{}})", std::nullopt},
        {"antigravity", R"({"type":"PLANNER_RESPONSE","model":"gemini-3-pro-xhigh"})", vorna::transcript::Run {"gemini-3-pro-xhigh", "xhigh"}},
        {"antigravity", R"({"type":"PLANNER_RESPONSE","model":"gemini-3-pro-fast"})", vorna::transcript::Run {"gemini-3-pro-fast", std::nullopt}},
        {"antigravity", R"({"type":"PLANNER_RESPONSE","model":"gemini"})", vorna::transcript::Run {"gemini", std::nullopt}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(record_run(c.source, json::parse(c.record)), c.run) << c.record;
}

TEST(ConversationRuns, LastRunSearchesBackwardPastRecordsWithoutOne)
{
    std::string text = R"({"type":"assistant","message":{"model":"first"}})"
                       "\n"
                       R"({"type":"assistant","message":{"model":"second"},"effort":"low"})"
                       "\n"
                       R"({"type":"user","message":{"content":"say \"model\" please"}})"
                       "\n"
                       R"({"type":"assistant","message":{"model":"<synthetic>"}})"
                       "\n{\"model\" broken\n";
    // From the end, the search passes a line that does not parse, a synthetic model and a user
    // text that merely mentions "model", and stops at the second record.
    EXPECT_EQ(last_run("claude", text), (vorna::transcript::Run {"second", "low"}));
    EXPECT_EQ(last_run("claude", text.substr(0, text.find('\n'))), (vorna::transcript::Run {"first", std::nullopt}));
    EXPECT_EQ(last_run("codex", text), std::nullopt);
}

TEST(ConversationAsks, LabelsAreCappedAndCut)
{
    // Nine labels of 200 letters meet both limits: the ninth is dropped and the first is cut to
    // 160.
    json nine = json::array();
    for (int i = 0; i < 9; ++i)
        nine.push_back(json {{"label", std::string(200, 'a' + i)}});
    auto labels = option_labels(nine);
    ASSERT_EQ(labels.size(), 8u);
    EXPECT_EQ(labels[0].size(), 160u);
    // The 3 and the label of 4 are skipped, not turned into text. A bare string is a label for
    // option_labels, while action_labels wants an object.
    json mixed = json::array({"plain", json {{"label", "obj"}}, 3, json {{"label", 4}}});
    EXPECT_EQ(option_labels(mixed), (std::vector<std::string> {"plain", "obj"}));
    EXPECT_EQ(action_labels(mixed), (std::vector<std::string> {"obj"}));
    EXPECT_TRUE(option_labels(json("x")).empty());
    // Counted in characters, not bytes: the second one takes two bytes in UTF-8, so the result has
    // three. A cut after two bytes would split it.
    EXPECT_EQ(cut_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
}
