/*
 * Pins down how links and session routes are read, built and judged, with the expected result of
 * each input written out. The encoding tests come first: percent-encoding, the strict decoder, and
 * the parser that splits a hand-off link into prompt and folder. The route tests build on them,
 * deciding which recorded links may be opened and which account a Claude app session belongs to.
 * The last two tests go through the bridge, one reading the signed-in account from a config file
 * in a temporary home, the other feeding a session in as JSON arguments. Most tests are tables
 * whose last column is printed on failure, so a new rule usually means a new row.
 */
#include "src/bridge/session_route.h"
#include "src/open/links.h"
#include "src/open/route.h"

#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace vorna;

namespace {

// The first eight characters matter as well as the shape: the account tests expect "aaaaaaaa" as
// the fallback label of an account that starts with this value.
constexpr char kUuidA[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char kUuidB[] = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr char kUuidC[] = "cccccccc-0000-4000-8000-000000000003";

// Fixes the Claude prefix and separator so that the cases below differ only in the link text.
std::optional<open::Handoff> claude_handoff(std::string const& link)
{
    return open::parse_handoff_link(link, open::kClaudeNewPrefix, open::kClaudeNewSeparator);
}

// Both parts go in exactly as given, so the caller must encode them. That is what lets the refused
// cases carry raw slashes or lower-case escapes.
std::string claude_link(std::string const& prompt, std::string const& folder)
{
    return std::string(open::kClaudeNewPrefix) + prompt + "&folder=" + folder;
}

} // namespace

TEST(LinkEncoding, EncodesEveryByteButTheKeptOnesAndDecodesOnlyItsOwnOutput)
{
    // Escapes work on bytes, not characters: the two bytes of the accented letter become %C3%A9,
    // and hex digits are upper case.
    EXPECT_EQ(open::percent_encode("a b&c/\xc3\xa9"), "a%20b%26c%2F%C3%A9");
    EXPECT_EQ(open::percent_encode("-_.!~'()*"), "-_.!~'()*");
    // Decoding must undo encoding exactly, also for empty text, a literal percent sign, quotes and
    // line breaks.
    for (std::string text : {"", "a b&c/\xc3\xa9", "100% + \"x\"\n\t", "\xe2\x80\x8d zwj", "/tmp/it's here"})
        EXPECT_EQ(open::percent_decode_strict(open::percent_encode(text)), text) << text;

    EXPECT_EQ(open::percent_decode_strict("%C3%A9"), "\xc3\xa9");
    // Strict means that the text must be what the encoder would have written. "%2f" has the wrong
    // case, "%2" and "%" are cut short, and "a+b" or "a/b" hold bytes that should have been
    // escaped. "%C3" is a well-formed escape, but it decodes to half of a UTF-8 character.
    for (auto const* refused : {"%2f", "%2", "%", "a+b", "a b", "a&b", "a/b", "\xc3\xa9", "%C3", "%G0"})
        EXPECT_EQ(open::percent_decode_strict(refused), std::nullopt) << refused;
}

TEST(LinkEncoding, HandoffLinksSplitOnlyInTheFormThisAppBuilds)
{
    EXPECT_EQ(claude_handoff(claude_link("Hi", "%2Ftmp")), (open::Handoff {"Hi", "/tmp"}));
    EXPECT_EQ(open::parse_handoff_link("codex://threads/new?prompt=Hi&path=%2Fsrv%2Fa", open::kCodexNewPrefix,
                  open::kCodexNewSeparator),
        (open::Handoff {"Hi", "/srv/a"}));
    // An encoded slash in the prompt is plain text after decoding. The folder "/a/..b" passes
    // because "..b" is a name that merely begins with two dots.
    EXPECT_EQ(claude_handoff(claude_link("a%2Fb", "%2Fa%2F..b")), (open::Handoff {"a/b", "/a/..b"}));

    // The literal is split before "b" because a hex escape takes in every hex digit that follows,
    // and "b" is one. The no-break space itself is allowed in a prompt.
    std::string const nbsp = open::percent_encode("a\xc2\xa0" "b");
    EXPECT_TRUE(claude_handoff(claude_link(nbsp, "%2Ftmp")));
    // This is the upper edge of the prompt length: 4000 characters pass here, and 4001 are refused
    // in the table below.
    EXPECT_TRUE(claude_handoff(claude_link(std::string(4000, 'x'), "%2Ftmp")));

    struct Case {
        std::string link;
        char const* why;
    };
    // Each row starts from a link that would pass and spoils one thing. The folder rules apply
    // after decoding: "%2F" is the root alone, "%2F%2Fsrv" becomes "//srv", and "%2Fa%2F..%2Fb"
    // becomes "/a/../b".
    std::vector<Case> const refused = {
        {claude_link("Hi", "%2ftmp"), "lower-case escape"},
        {claude_link("H+i", "%2Ftmp"), "plus sign"},
        {claude_link("Hi", "/tmp"), "raw slash"},
        {std::string(open::kClaudeNewPrefix) + "Hi", "no separator"},
        {"codex://threads/new?prompt=Hi&folder=%2Ftmp", "other prefix"},
        {claude_link(std::string(4001, 'x'), "%2Ftmp"), "prompt too long"},
        {claude_link("%20%20%09", "%2Ftmp"), "blank prompt"},
        {claude_link(open::percent_encode("a\xe2\x80\x8d" "b"), "%2Ftmp"), "zero-width joiner"},
        {claude_link(open::percent_encode("a\xe2\x80\xae" "b"), "%2Ftmp"), "right-to-left override"},
        {claude_link(open::percent_encode("\xef\xbb\xbf" "b"), "%2Ftmp"), "byte order mark"},
        {claude_link("Hi", "%2Fa%2F..%2Fb"), "parent component"},
        {claude_link("Hi", "%2F"), "root alone"},
        {claude_link("Hi", "%2F%2Fsrv"), "double slash"},
        {claude_link("Hi", "tmp"), "relative folder"},
    };
    for (auto const& [link, why] : refused)
        EXPECT_EQ(claude_handoff(link), std::nullopt) << why;
}

TEST(LinkEncoding, CharacterAndPathTests)
{
    // Covers control characters (tab, U+007F, U+009F), invisible or direction-changing ones
    // (U+200B, U+2028, U+2066, U+FEFF) and a byte that is not valid UTF-8.
    for (auto const* unsafe : {"a\tb", "a\x7f", "a\xc2\x9f", "a\xe2\x80\x8b", "a\xe2\x80\xa8", "a\xe2\x81\xa6",
             "a\xef\xbb\xbf", "\xff"})
        EXPECT_TRUE(open::has_unsafe_characters(unsafe)) << unsafe;
    // Two of these sit right beside a refused range: U+00A0 follows U+009F, and U+200A comes just
    // before U+200B. They catch a range that is one too wide.
    for (auto const* safe : {"", "plain", "a\xc2\xa0" "b", "\xc3\xa9t\xc3\xa9", "a\xe2\x80\x8a" "b"})
        EXPECT_FALSE(open::has_unsafe_characters(safe)) << safe;

    EXPECT_TRUE(open::has_parent_component("/a/../b"));
    EXPECT_TRUE(open::has_parent_component(".."));
    EXPECT_FALSE(open::has_parent_component("/a/..b"));

    for (auto const* path : {"/a", "/a/..b", "/x/.hidden"})
        EXPECT_TRUE(open::is_plain_absolute_path(path)) << path;
    // "/" is absolute but still refused, as is a path with two leading slashes. "/a\xc2\x85" ends
    // in U+0085, a control character that takes two bytes in UTF-8.
    for (auto const* path : {"/", "//srv", "/a/../b", "/a\tb", "relative", "-rf", "/a\xc2\x85"})
        EXPECT_FALSE(open::is_plain_absolute_path(path)) << path;
}

TEST(SessionRoutes, IdentifierShapes)
{
    for (auto const* uuid : {kUuidA, "AAAAAAAA-0000-4000-8000-00000000000F"})
        EXPECT_TRUE(open::is_session_uuid(uuid)) << uuid;
    // In order: empty, 35 characters, 37 characters, braces around a good value, an underscore
    // where a hyphen belongs, and "g", which is no hex digit.
    for (auto const* text : {"", "aaaaaaaa-0000-4000-8000-00000000001", "aaaaaaaa-0000-4000-8000-0000000000011",
             "{aaaaaaaa-0000-4000-8000-000000000001}", "aaaaaaaa_0000-4000-8000-000000000001",
             "gaaaaaaa-0000-4000-8000-000000000001"})
        EXPECT_FALSE(open::is_session_uuid(text)) << text;

    // Only the part before the first slash counts, or the whole text if it has none. It is not
    // searched for further along, so "x/" before a good UUID gives nothing.
    EXPECT_EQ(open::leading_uuid(std::string(kUuidA) + "/" + kUuidB), kUuidA);
    EXPECT_EQ(open::leading_uuid(std::string(kUuidA)), kUuidA);
    EXPECT_EQ(open::leading_uuid(std::string("default")), std::nullopt);
    EXPECT_EQ(open::leading_uuid("x/" + std::string(kUuidA)), std::nullopt);
    EXPECT_EQ(open::leading_uuid(std::nullopt), std::nullopt);
}

TEST(SessionRoutes, OnlyTheTwoExactRecordedLinkFormsAreTrusted)
{
    std::string const codex = std::string("codex://threads/") + kUuidA;
    std::string const claude = std::string("claude://code/continue?session=local_") + kUuidA;
    struct Case {
        std::string tool;
        std::optional<std::string> link;
        bool trusted;
    };
    // Trust needs the tool and the link form to agree, so swapping the two good links fails both
    // ways. The whole link must match: one extra character at the end, or a Claude link without
    // "local_", is refused.
    std::vector<Case> const cases = {
        {"codex", codex, true},
        {"claude", claude, true},
        {"claude", "claude://code/continue?session=local_AAAAAAAA-0000-4000-8000-000000000001", true},
        {"codex", std::nullopt, false},
        {"claude", codex, false},
        {"codex", claude, false},
        {"opencode", codex, false},
        {"codex", "codex://threads/gaaaaaaa-0000-4000-8000-000000000001", false},
        {"codex", codex + "x", false},
        {"claude", claude + "1", false},
        {"claude", "claude://code/continue?session=" + std::string(kUuidA), false},
    };
    for (auto const& [tool, link, trusted] : cases) {
        open::Route route {.tool = tool, .surface = "desktop", .open_url = link};
        // A trusted link comes back character for character, with upper-case digits kept.
        EXPECT_EQ(open::session_deep_link(route), trusted ? link : std::nullopt) << tool << " " << link.value_or("-");
    }
}

TEST(SessionRoutes, ClaudeAccountStateOfAnAppSession)
{
    // An account id is two UUIDs joined by a slash, while the current account is a single UUID.
    // The two are therefore compared by the leading UUID of the id.
    std::string const account = std::string(kUuidA) + "/" + kUuidB;
    open::Route const app {.tool = "claude", .surface = "desktop", .account = account};
    open::Account const mine {account, "claude", "Work", "2026-05-02T10:00:00Z"};
    open::Account const other {std::string(kUuidC) + "/" + kUuidB, "claude", "Home", "2026-05-01T10:00:00Z"};
    // Its activity is the latest of all, so a row would change its answer if accounts of other
    // tools were counted.
    open::Account const codex {"codex-1", "codex", "Codex", "2027-01-01T00:00:00Z"};
    auto older_mine = mine;
    older_mine.last_activity = "2026-04-01T00:00:00Z";
    auto unnamed = mine;
    unnamed.label.reset();

    struct Case {
        open::Route route;
        std::optional<std::string> current;
        std::vector<open::Account> accounts;
        open::ClaudeAccountState answer;
        char const* why;
    };
    auto cli = app;
    cli.surface = "cli";
    auto no_account = app;
    no_account.account.reset();
    std::string const upper_a = "AAAAAAAA-0000-4000-8000-000000000001";
    // The answer holds a label, a state and whether the list has more than one Claude account.
    // With a current account the leading UUIDs decide between "ok" and "other". Without one, the
    // newest activity decides: mine at 2 May beats the other at 1 May and gives "ok", while
    // older_mine at 1 April loses and gives "doubt". A lone Claude account with no current one
    // gives "na", since there is nothing to compare.
    std::vector<Case> const cases = {
        {app, kUuidA, {mine}, {"Work", "ok", false}, "signed in to it"},
        {app, upper_a, {mine}, {"Work", "ok", false}, "letter case aside"},
        {app, kUuidC, {mine, other}, {"Work", "other", true}, "signed in elsewhere"},
        {app, std::nullopt, {mine, codex}, {"Work", "na", false}, "one Claude account, none current"},
        {app, std::nullopt, {other, mine}, {"Work", "ok", true}, "the newest account"},
        {app, std::nullopt, {older_mine, other}, {"Work", "doubt", true}, "not the newest"},
        {app, std::nullopt, {}, {"aaaaaaaa", "na", false}, "unknown account: its UUID head"},
        {app, kUuidA, {unnamed}, {"aaaaaaaa", "ok", false}, "account without a label"},
        {cli, kUuidA, {mine, other}, {std::nullopt, "na", true}, "not an app session"},
        {no_account, kUuidA, {mine}, {std::nullopt, "na", false}, "no account"},
    };
    for (auto const& [route, current, accounts, answer, why] : cases)
        EXPECT_EQ(open::claude_account_state(route, current, accounts), answer) << why;

    // Among equal activity the later account in the list wins.
    auto tied = other;
    tied.last_activity = mine.last_activity;
    EXPECT_EQ(open::claude_account_state(app, std::nullopt, {mine, tied}).state, "doubt");
    EXPECT_EQ(open::claude_account_state(app, std::nullopt, {tied, mine}).state, "ok");
}

TEST(SessionRoutes, TheClaudeAppsSignedInAccount)
{
    vorna::testing::TempTree tree;
    auto const home = tree.mkdir("home");
    std::string const config = "home/Library/Application Support/Claude/config.json";
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> current;
        char const* why;
    };
    std::string const upper = "AAAAAAAA-0000-4000-8000-00000000000F";
    // The raw strings are closed and reopened around the UUID to splice it into the JSON. Anything
    // but an object with a well-formed UUID text under that key gives no account, and broken JSON
    // is no exception.
    std::vector<Case> const cases = {
        {R"({"lastKnownAccountUuid":")" + std::string(kUuidA) + R"(","other":1})", kUuidA, "as stored"},
        {R"({"lastKnownAccountUuid":")" + upper + R"("})", upper, "letter case kept"},
        {R"({"lastKnownAccountUuid":"aaaaaaaa-0000-4000-8000-00000000001"})", std::nullopt, "35 characters"},
        {R"({"lastKnownAccountUuid":"{)" + std::string(kUuidA) + R"(}"})", std::nullopt, "braces"},
        {R"({"lastKnownAccountUuid":7})", std::nullopt, "not a text"},
        {R"([")" + std::string(kUuidA) + R"("])", std::nullopt, "not an object"},
        {"{not json", std::nullopt, "not JSON"},
        {std::nullopt, std::nullopt, "no file"},
    };
    for (auto const& [text, current, why] : cases) {
        // The cases share one path, so the file of the case before has to go first. Otherwise "no
        // file" would read the text left by "not JSON". Removing a file that is not there is no
        // error.
        std::filesystem::remove(tree.path(config));
        if (text)
            tree.write(config, *text);
        EXPECT_EQ(bridge::claude_desktop_account_in(home), current) << why;
    }
}

TEST(SessionRoutes, StandInDataAnswersThePagesSessionUnchanged)
{
    vorna::testing::TempTree tree;
    vorna::testing::TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")},
                                     {"HOME", tree.path("home")}, {"AGENT_VORNA_STANDIN", "1"}}});
    ASSERT_TRUE(app.start());
    // A braced list of pairs that each start with a string becomes a JSON object. The additional
    // braces around the account make an array with one object in it. The keys "unknown" and
    // "extra" are there to show that unfamiliar fields are ignored.
    nlohmann::json const args = {{"standin",
        {{"route", {{"tool", "claude"}, {"surface", "desktop"}, {"archived", false}, {"account", kUuidA},
                       {"live", nullptr}, {"unknown", true}}},
            {"accounts", {{{"id", kUuidA}, {"tool", "claude"}, {"label", "Work"}, {"extra", 1}}}},
            {"current", kUuidB}, {"transcript", "/t.jsonl"}}}};
    auto const standin = bridge::read_standin_arg("open_session", args);
    // Two layers are tested: the argument could be read, and it held a session. The line below
    // dereferences the inner one.
    ASSERT_TRUE(standin && *standin);
    auto const resolved = bridge::session_route(app.state(), "never-seen", *standin);
    ASSERT_TRUE(resolved) << resolved.error();
    open::Route const route {.tool = "claude", .surface = "desktop", .account = kUuidA};
    // The null "live" value and the absent activity both arrive as unset fields, and the session
    // id "never-seen" does not matter because the route comes from the arguments.
    EXPECT_EQ(*resolved, (open::SessionRoute {route, {{kUuidA, "claude", "Work", std::nullopt}}, kUuidB}));
    EXPECT_EQ(bridge::session_route(app.state(), "never-seen", std::nullopt).error(), "stand-in session missing");
    // A null argument reads successfully as no session, which is different from a read that fails.
    auto const none = bridge::read_standin_arg("open_session", {{"standin", nullptr}});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}
