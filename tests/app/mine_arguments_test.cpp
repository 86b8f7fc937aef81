// mine_set's document read straight from the call's text must read exactly
// as the library's value of the same text read by the document's rules, and
// a call the library would refuse must be refused with the same sentence.

#include "src/bridge/mine_arguments.h"

#include "engine/foundations/jsonl.h"
#include "src/bridge/page_bridge.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// The document sits one level down, inside the arguments object, so a reading of the document
// alone may nest one level less than the whole text. The document's own outer braces count as its
// first level.
constexpr std::size_t kDocNesting = scanner::kJsonDepthLimit - 1;

// Documents that exercise every rule of the reading, with the text's own
// quirks: escapes, unicode, members given twice, values of the wrong type.
std::vector<std::string> const kDocuments = {
    R"({})",
    R"([])",
    R"("a text")",
    R"(null)",
    R"(12)",
    R"({"version":1,"icons":"lucide","pins":["/a","g:work","/a",3,"","g:","g:Bad id!"],"registry_off":["team-a",null,"team-a","x-very-long-registry-group-id-past-forty-chars-kept-cut"]})",
    R"({"icons":"lucide","icons":"other"})",
    R"({"icons":"other","icons":"lucide"})",
    R"({"icons":1})",
    R"({"projects":{"/a":{"name":"  Spaced\t\tname\u0000 "},"/b":{"name":"caf\u00e9 \ud83d\ude00 ok"},"/c":{"name":42}}})",
    R"({"projects":{"/a":{"name":"first","name":"second"},"/a":{"colour":"sky"}}})",
    R"({"projects":{"/a":{"colour":"sky","hue":40},"/b":{"colour":"red","hue":40},"/c":{"hue":360},"/d":{"hue":-0},"/e":{"hue":12.0},"/f":{"hue":1e1},"/g":{"hue":"40"},"/h":{"hue":99999999999999999999999},"/i":{"colour":"sky","colour":7,"hue":3}}})",
    R"({"projects":{"/a":{"icon":{"s":"rocket"}},"/b":{"icon":{"s":"Bad"}},"/c":{"icon":{"s":5,"e":"\ud83d\ude80"}},"/d":{"icon":{"e":" \ud83d\udc4d\ud83c\udffd "}},"/e":{"icon":{"e":"ab"}},"/f":{"icon":"rocket"},"/g":{"icon":{"s":"rocket","s":"star"}},"/h":{"icon":{"e":"\ud83d\udd34"}}}})",
    R"({"projects":{"/a":{"nogroup":true},"/b":{"nogroup":"yes"},"/c":{"nogroup":true,"nogroup":false},"/d":{}}})",
    R"({"projects":{"/a":{"name":"A","later":{"deep":[1,2.5,-3,true,null,"x\"y\\z\/"]},"later":[0]},"":{"name":"no key"},"/ctl\u0001":{"name":"control in key"}}})",
    R"({"projects":[],"projects":{"/kept":{"name":"the last one counts"}}})",
    R"({"projects":{"/gone":{"name":"x"}},"projects":"not an object"})",
    R"({"projects":{"/a":{"nogroup":true},"/b":{"nogroup":true,"name":"B"}},"groups":[{"id":"work","members":["/a","/b"]}]})",
    R"({"groups":[{"id":"g1","name":"  One ","members":["/a","/a",7,"/b"],"colour":"violet","icon":{"s":"folder"},"note":{"k":1}},{"id":"g1","members":["/c"]},{"id":"g2","members":["/a"]},{"id":"g3","members":"no"},{"id":"g4","name":"","members":["/d"],"hue":200},"not a group",{"members":["/e"]},{"id":"g5","members":[],"members":["/f"]}]})",
    R"({"groups":[{"id":"empty","members":["/x"]}],"groups":{"not":"an array"}})",
    R"({"groups":[{"id":"dropped","members":[]},{"id":"kept","members":["/a"]}]})",
    R"({"groups":[{"id":"short","members":["/a"]},{"id":"dup","members":["/a"]}]})",
    R"({"recent_icons":[{"s":"rocket"},{"s":"rocket"},{"e":"\u2b50"},{"s":"bad!"},"x",{"e":"\ud83c\uddeb\ud83c\uddf7"}]})",
    R"({"later_member":{"a":[{"b":{}}]},"another":"\u00fc\u4e2d","later_member":2})",
    "{ \"projects\" : {\n \"/a\" : { \"name\" : \"A\" } } ,\r\n\t\"pins\" : [ \"/a\" ] }",
};

// Documents built big enough to meet the caps.
std::string many_projects(std::size_t count)
{
    // The three containers are made by type up front, so a count of 0 still writes an empty object
    // and two empty arrays and not nulls.
    json doc = {{"projects", json::object()}, {"pins", json::array()}, {"groups", json::array()}};
    for (std::size_t n = 0; n < count; ++n) {
        // One key serves as project, pin and group member, so a project dropped by a cap can also
        // show in the pins and groups that name it.
        auto key = "/p/" + std::to_string(n);
        doc["projects"][key] = {{"name", "P " + std::to_string(n)}};
        doc["pins"].push_back(key);
        // Groups stop at g259 while projects and pins run on to the full count. Each group holds
        // one project of its own, so no group loses its member to an earlier one.
        if (n < 260)
            doc["groups"].push_back({{"id", "g" + std::to_string(n)}, {"members", {key}}});
    }
    // The library keeps object members sorted by key, so projects come out in text order and not
    // by number: /p/0, /p/1, /p/10, /p/100, /p/1000 and so on. With 5100 projects the last one
    // written is /p/999, because the four-digit numbers start with 1 to 5.
    return doc.dump();
}

// Texts the library refuses, each a different way.
std::vector<std::string> const kDamaged = {
    "",
    "{",
    R"({"projects":{"/a":{"name":"A"}})",
    R"({"projects":{"/a":{"name":"A",}}})",
    R"({"pins":["/a",]})",
    R"({"pins":["/a"]} extra)",
    R"({"name":"\ud800"})",
    R"({"name":"\udc00x"})",
    R"({"name":"\x"})",
    R"({"name":"\u12g4"})",
    "{\"name\":\"tab\there\"}",
    "{\"name\":\"\xff\xfe\"}",
    "{\"name\":\"\xc0\xaf\"}",
    "{\"name\":\"\xed\xa0\x80\"}",
    R"({"hue":01})",
    R"({"hue":1.})",
    R"({"hue":-})",
    R"({"hue":+1})",
    R"({"x":tru})",
    R"({"x":nulls})",
    R"({'x':1})",
    R"({"x":1 /* no comments */})",
    R"({"a":1}{"b":2})",
};

// Gives arrays inside arrays around an empty one: nested(3) is [[[]]]. Levels must be at least 1,
// since 0 gives an empty text, which is no JSON value.
std::string nested(std::size_t levels)
{
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(MineText, ReadsEachDocumentAsTheLibrarysValueReads)
{
    auto documents = kDocuments;
    documents.push_back(many_projects(5100));
    // The object is one level and the arrays are kDocNesting - 1 more, so this text sits exactly
    // on the limit and must still be read.
    documents.push_back(R"({"x":)" + nested(kDocNesting - 1) + "}");
    for (auto const& text : documents) {
        auto read = mine::from_text(text, kDocNesting);
        // The assertion stops the test before an empty result is dereferenced below. Messages show
        // the first 200 characters because the capped document runs to many thousands.
        ASSERT_TRUE(read) << text.substr(0, 200);
        auto expected = mine::from_json(json::parse(text));
        // Comparing the JSON forms shows the differing member when a case fails; the comparison of
        // the values after it holds the two documents themselves to be equal.
        EXPECT_EQ(mine::to_json(*read), mine::to_json(expected)) << text.substr(0, 200);
        EXPECT_TRUE(*read == expected) << text.substr(0, 200);
    }
}

// Damage and depth are checked apart: the damaged texts are refused by the library too, while the
// deep ones are well-formed JSON that from_text turns down by its own limit.
TEST(MineText, GivesWayWhereTheLibraryRefusesOrTheNestingIsTooDeep)
{
    for (auto const& text : kDamaged) {
        // Checking the library first proves that the sample is really damaged. Without it, a text
        // the library accepts could sit in the list and turn the next check into a wrong demand.
        EXPECT_FALSE(json::accept(text)) << text;
        EXPECT_FALSE(mine::from_text(text, kDocNesting)) << text;
    }
    // One object and kDocNesting arrays make kDocNesting + 1 levels, the first depth past the
    // limit.
    EXPECT_FALSE(mine::from_text(R"({"x":)" + nested(kDocNesting) + "}", kDocNesting));
    // The limit is the caller's number and not a fixed one: with 4, an object around three arrays
    // is read, and the same object around four arrays makes 5 levels and is refused.
    EXPECT_TRUE(mine::from_text(R"({"x":)" + nested(3) + "}", 4));
    EXPECT_FALSE(mine::from_text(R"({"x":)" + nested(4) + "}", 4));
}

// The text with its first `from` written as `to`.
std::string edited(std::string text, std::string_view from, std::string_view to)
{
    // Only the first match changes, so a case must pass enough text to hit the intended place. A
    // `from` that is not there records a failure, and replace then throws std::out_of_range, so a
    // case gone stale cannot pass as an unchanged text.
    auto const at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Reading a text through the memo of the one before it answers what a
// reading of that text alone answers, for every kind of change the page
// makes and for texts that only look like a change of one record.
TEST(MineText, ReadingThroughTheLastDocumentAnswersAsAWholeReading)
{
    // The records are picked so that one edit can reach beyond itself: /g is a member of the group
    // "work", and /c is kept out of groups by nogroup. Changing either side changes what the
    // groups may hold, so an answer patched from the one edited record alone would differ from a
    // whole reading.
    std::string const base = R"({"version":1,"pins":["/a"],"projects":{"/a":{"name":"A"},"/b":{"name":"B","colour":"sky"},)"
                             R"("/c":{"nogroup":true,"name":"C"},"/d":{"hue":4},"/g":{"name":"G"}},)"
                             R"("groups":[{"id":"work","name":"Work","members":["/g"]}],"registry_off":[]})";
    std::string const many = many_projects(5100);
    // `before` fills the memo and `after` is then read through it; `what` names the case in
    // failure messages.
    struct Case {
        char const* what;
        std::string before;
        std::string after;
    };
    // The two depth cases count the document, projects and the record as three levels. With
    // kDocNesting - 3 arrays inside, the text sits on the limit and is read; with kDocNesting - 2
    // it is one level past and refused. In the large document "P 0" belongs to the first project
    // written and "P 999" to the last, so the two edits lie at opposite ends of the projects.
    std::vector<Case> const cases = {
        {"pin", base, edited(base, R"(["/a"])", R"(["/a","/b"])")},
        {"name", base, edited(base, R"("name":"A")", R"("name":"Alpha \"\u00e9\"")")},
        {"name of another type drops the record", base, edited(base, R"("name":"A")", R"("name":5)")},
        {"colour", base, edited(base, R"("colour":"sky")", R"("colour":"blue")")},
        {"colour word refused", base, edited(base, R"("colour":"sky")", R"("colour":"Sky")")},
        {"colour to hue", base, edited(base, R"("colour":"sky")", R"("hue":40)")},
        {"hue longer", base, edited(base, R"("hue":4})", R"("hue":45})")},
        {"hue out of range", base, edited(base, R"("hue":4})", R"("hue":360})")},
        {"icon", base, edited(base, R"("name":"A")", R"("name":"A","icon":{"s":"rocket"})")},
        {"emoji icon", base, edited(base, R"("name":"A")", R"("icon":{"e":"\ud83d\ude80"})")},
        {"unknown member", base, edited(base, R"("name":"A")", R"("name":"A","later":[1,{"x":null}])")},
        {"group takes a kept-out project", base, edited(base, R"(["/g"])", R"(["/g","/c"])")},
        {"a grouped project kept out", base, edited(base, R"("name":"G")", R"("name":"G","nogroup":true)")},
        {"a grouped project's only mark", base, edited(base, R"({"name":"G"})", R"({"nogroup":true})")},
        {"record cleared", base, edited(base, R"({"name":"B","colour":"sky"})", "{}")},
        {"record not an object", base, edited(base, R"({"name":"B","colour":"sky"})", R"("B")")},
        {"record added", base, edited(base, R"("/c":)", R"("/bb":{"name":"BB"},"/c":)")},
        {"record removed", base, edited(base, R"("/b":{"name":"B","colour":"sky"},)", "")},
        {"key changed", base, edited(base, R"("/a":{)", R"("/z":{)")},
        {"layout inside a record", base, edited(base, R"({"name":"A"})", " {\n  \"name\" : \"A\"\n} ")},
        {"everything cleared", base, "{}"},
        {"not an object", base, "[]"},
        {"damaged inside a record", base, edited(base, R"({"name":"A"})", R"({"name":"A",})")},
        {"too deep inside a record", base, edited(base, R"({"name":"A"})", R"({"x":)" + nested(kDocNesting - 2) + "}")},
        {"deep, still allowed", base, edited(base, R"({"name":"A"})", R"({"x":)" + nested(kDocNesting - 3) + "}")},
        {"a key given twice", edited(base, R"("/b":)", R"("/a":{"name":"first"},"/b":)"),
            edited(base, R"("/b":)", R"("/a":{"name":"changed"},"/b":)")},
        {"a record past the ones looked at", many, edited(many, R"("P 999")", R"("Changed")")},
        {"a record looked at, among many", many, edited(many, R"("P 0")", R"("Changed")")},
        {"the same text", base, base},
    };
    for (auto const& c : cases) {
        // Each case starts with an empty memo, so what the second reading can reuse comes from
        // this case's `before` and from nothing else.
        mine::MineTextMemo memo;
        auto const first = mine::from_text(c.before, kDocNesting, memo);
        // Both sides are optionals, so this also holds when both are empty.
        EXPECT_TRUE(first == mine::from_text(c.before, kDocNesting)) << c.what;
        auto const through = mine::from_text(c.after, kDocNesting, memo);
        auto const whole = mine::from_text(c.after, kDocNesting);
        // Agreement on refusal comes first, because the block below dereferences both results
        // after testing just one of them.
        ASSERT_EQ(through.has_value(), whole.has_value()) << c.what;
        // A refused `after` has no document to compare, but the reading back below still runs, so
        // a refusal must not leave the memo in a state that spoils the next reading.
        if (whole) {
            EXPECT_EQ(mine::to_json(*through), mine::to_json(*whole)) << c.what;
            EXPECT_TRUE(*through == *whole) << c.what;
        }
        // And back: the memo holds the text it read last, whatever it answered.
        EXPECT_TRUE(mine::from_text(c.before, kDocNesting, memo) == first) << c.what << ", back";
    }
}

// One memo over texts of every shape, each after the one before.
TEST(MineText, OneMemoOverUnrelatedTextsAnswersAsWholeReadings)
{
    // The memo is kept outside the loop on purpose: it meets damaged texts one after another, and
    // good texts that share nothing with the one before.
    mine::MineTextMemo memo;
    auto texts = kDocuments;
    texts.insert(texts.end(), kDamaged.begin(), kDamaged.end());
    for (auto const& text : texts) {
        // Each text is read under two limits in a row, so the second reading finds the very same
        // text in the memo. The sample with "later" and "deep" goes five levels down, past the
        // limit of 4, so an answer remembered without its limit would be wrong here.
        EXPECT_TRUE(mine::from_text(text, kDocNesting, memo) == mine::from_text(text, kDocNesting)) << text;
        EXPECT_TRUE(mine::from_text(text, 4, memo) == mine::from_text(text, 4)) << text << " (nesting 4)";
    }
}

// The host's form: the arguments' text read ahead is the generic reading
// with the document's place null, and the same document.
TEST(MineText, ArgumentsReadAheadMatchTheGenericReading)
{
    // Each text could mislead a search for the word alone: a "doc" inside another member's array,
    // a "doc" inside a project whose value is a string holding a quote and a brace, the member
    // given twice, where the last one counts, and a value that is no object.
    std::vector<std::string> const texts = {
        R"({"doc":{"pins":["/a"],"projects":{"/a":{"name":"A"}}}})",
        R"({"other":[1,{"doc":2}],"doc":{"projects":{"/a":{"name":"A","doc":"\"}"}}},"tail":"x"})",
        R"({"doc":{"pins":["/a"]},"doc":{"pins":["/b"]}})",
        R"({"doc":"not an object"})",
    };
    for (auto const& text : texts) {
        auto read = bridge::read_arguments_text("mine_set", text);
        auto plain = bridge::parse_noting_repeats(text);
        ASSERT_TRUE(read.mine_document) << text;
        EXPECT_TRUE(*read.mine_document == mine::from_json(plain.value["doc"])) << text;
        // The document is taken out of the generic value only after it was compared above; from
        // here both sides hold null in its place.
        plain.value["doc"] = nullptr;
        EXPECT_EQ(read.parsed.value, plain.value) << text;
        // Repeated member names are noted while parsing, so reading the document ahead must not
        // lose or add a note.
        EXPECT_EQ(read.parsed.repeated, plain.repeated) << text;
    }
    // None of these is read ahead: a damaged document, text after the arguments' end, a name that
    // matches "doc" only once its escape is read, and arrays that with the outer object make one
    // level more than the limit. The call must then report what the generic parse reports.
    for (auto const& text : {std::string(R"({"doc":{"pins":[}})"), std::string(R"({"doc":{}} junk)"),
             std::string(R"({"d\u006fc":{}})"), R"({"doc":)" + nested(scanner::kJsonDepthLimit) + "}"}) {
        auto read = bridge::read_arguments_text("mine_set", text);
        auto plain = bridge::parse_noting_repeats(text);
        EXPECT_FALSE(read.mine_document) << text;
        EXPECT_EQ(read.parsed.value.is_discarded(), plain.value.is_discarded()) << text;
        EXPECT_EQ(read.parsed.too_deep, plain.too_deep) << text;
    }
    // The same text under another command's name gives no document.
    EXPECT_FALSE(bridge::read_arguments_text("mine_get", R"({"doc":{}})").mine_document);
}

// `answered` is kept apart from `outcome`, so a message that got no reply can be told from one
// that was refused.
struct Reply {
    bool answered = false;
    Result<platform::PageReply> outcome = std::unexpected(std::string("no answer"));
};

Reply send(TestApp& app, std::string const& body)
{
    Reply reply;
    // The callback writes into this function's local reply, so the answer has to arrive before
    // on_message_for_tests returns. A message not answered by then is reported as unanswered.
    app.bridge().on_message_for_tests("main", body, [&](Result<platform::PageReply> outcome) {
        reply.answered = true;
        reply.outcome = std::move(outcome);
    });
    return reply;
}

std::string shown(Reply const& reply)
{
    // This is tested first because an unanswered reply still holds the initial error and would
    // otherwise read as a refusal. The prefixes keep an answer and a refusal with the same words
    // apart.
    if (!reply.answered)
        return "(no answer)";
    return reply.outcome ? "answer " + reply.outcome->body : "refused " + reply.outcome.error();
}

// The web view's form: the whole message, its members in any order. The same
// message with the document's name escaped is read the generic way; both
// must answer alike, answers and refusals.
TEST(MineText, PageMessagesAnswerAsTheGenericReadingDoes)
{
    // The tree is declared before the app, so the folders outlive the app that was given their
    // paths.
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
        .arguments = {"agent-vorna"}});
    auto started = app.start();
    ASSERT_TRUE(started) << started.error();

    struct Case {
        std::string arguments;
        bool read_ahead; // whether the document is read straight from the text
    };
    // The message and the arguments add two levels around the document. With the document's own
    // object that makes three, so kJsonDepthLimit - 3 arrays reach the limit exactly and
    // kJsonDepthLimit - 2 go past it.
    std::vector<Case> const cases = {
        {R"({"doc":{"pins":["/a"],"projects":{"/a":{"name":"A \u00e9"},"/b":{"hue":12}},"groups":[{"id":"w","members":["/b"]}]}})", true},
        {R"({"doc":{"projects":{"/a":{"name":"x","name":"last"}}}})", true},
        {R"({"doc":[1,2]})", true},
        {R"({"doc":{"pins":["/a"]},"doc":{"pins":["/b"]}})", true},
        {R"({"doc":{"pins":["/a",]}})", false},
        {R"({"doc":{"name":"\ud800"}})", false},
        {R"({"doc":{"x":)" + nested(scanner::kJsonDepthLimit - 2) + "}}", false},
        {R"({"doc":{"x":)" + nested(scanner::kJsonDepthLimit - 3) + "}}", true},
        {R"({"other":1})", false},
    };
    for (auto const& [arguments, read_ahead] : cases) {
        // The arguments stand before the command's name, so a reader going through the text meets
        // the document before it has seen which command it belongs to.
        auto const message = R"({"args":)" + arguments + R"(,"cmd":"mine_set","kind":"invoke"})";
        auto escaped = message;
        // Five characters are replaced, the name with its quotes, and the colon stays. The new
        // name is ten characters long, so moving on by 6 lands inside it, where nothing matches,
        // and the search goes on to a second "doc" if there is one.
        for (std::size_t at = 0; (at = escaped.find("\"doc\":", at)) != std::string::npos; at += 6)
            escaped.replace(at, 5, R"("d\u006fc")");
        auto const parsed = bridge::parse_page_message(message);
        // False covers two cases: a message that could not be parsed at all, and one that was
        // parsed but carries no document read ahead.
        EXPECT_EQ(parsed && std::get<bridge::PageInvoke>(*parsed).mine_document, read_ahead) << message.substr(0, 200);
        auto const fast = shown(send(app, message));
        auto const generic = shown(send(app, escaped));
        EXPECT_EQ(fast, generic) << message.substr(0, 200);
    }
}

} // namespace
