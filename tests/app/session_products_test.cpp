// What this machine has for carrying a session on, over fixture homes: the
// products, the signed-in accounts, the places a session can go, the
// hand-off flags, and the apps' icons drawn once.

#include "src/open/app_icons.h"
#include "src/open/products.h"

#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>

using namespace vorna;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// Polls until the check holds, with an overall deadline generous for a
// loaded machine.
bool answered_within(std::function<bool()> const& check)
{
    // The deadline is on the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!check()) {
        // The deadline is looked at only after a failed check, so the check runs at least once,
        // and one that already holds returns without sleeping.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The account id the fixtures share: the constructor writes it to .claude.json, claude_app_account
// starts with it, and the command tests pass it as current. Its UUID shape matters, since "me" in
// its place loses the Claude Code place.
constexpr char kAccount[] = "5b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Keeps the order of the targets, so comparing the ids also checks the order in which the places
// are offered.
std::vector<std::string> place_ids(std::vector<open::OpenTarget> const& targets)
{
    std::vector<std::string> ids;
    for (auto const& target : targets)
        ids.push_back(target.id);
    return ids;
}

// A home with every product's files, each case changing one of them.
struct ProductHome {
    // Each ProductHome has a tree of its own, so a file that one case rewrites or removes is not
    // seen by the next.
    TempTree tree;
    // Bundle id to app path, read by the lookup in discover(). Erasing an entry makes that app not
    // installed; adding one installs it.
    std::map<std::string, std::string> apps = {{std::string(open::kClaudeBundle), "/apps/claude.desktop"},
        {std::string(open::kCodexBundle), "/apps/codex.desktop"},
        {std::string(open::kAntigravityBundle), "/apps/antigravity.desktop"},
        {std::string(open::kTerminalBundle), "/apps/terminal.desktop"}};
    // The account the Claude app is signed in with. It is separate from the one in .claude.json,
    // so the app and Claude Code can be signed out one at a time.
    std::optional<std::string> claude_app_account = std::string(kAccount);
    // Empty unless a case sets it, and then the Codex sign-in is looked for in home/.codex, where
    // the constructor wrote it.
    std::optional<std::string> codex_home;

    ProductHome()
    {
        // An empty file is enough for the program to count as found; the case that removes it
        // loses claude-cli and nothing else.
        tree.write("home/.claude/local/claude", "");
        tree.write("home/.claude.json", R"({"oauthAccount":{"accountUuid":")" + std::string(kAccount) + R"("},"x":1})");
        tree.write("home/.codex/auth.json", R"({"tokens":{"account_id":"acct-1"}})");
        tree.write("home/.gemini/google_accounts.json", R"({"active":"me@example.org"})");
    }

    // Runs the discovery afresh on the fixture as it now stands, so a case must make its change
    // before calling this.
    open::ProductSet discover()
    {
        auto lookup = [this](std::string const& bundle) -> std::optional<std::string> {
            auto found = apps.find(bundle);
            return found == apps.end() ? std::nullopt : std::optional(found->second);
        };
        // The search path names a folder that is never created, so programs can only be found
        // under the home. This is why removing home/.claude/local/claude is enough to make Claude
        // Code disappear.
        return open::discover_products(
            {lookup, tree.path("home"), tree.path("nothing-on-path"), codex_home, claude_app_account, std::nullopt});
    }
};

} // namespace

TEST(Products, ThePlacesFollowWhatIsInstalledAndSignedInNow)
{
    // The places of an unchanged home, in the order they are offered. Cases whose change must make
    // no difference expect this same text.
    std::string const all = "claude claude-cli codex antigravity";
    struct Case {
        char const* what;
        std::function<void(ProductHome&)> change;
        std::string places;
    };
    // A case changes one thing and names the places left. Where something is taken away, exactly
    // one place goes and the others keep their order, which shows that one product's sign-in does
    // not decide another's.
    std::vector<Case> const cases = {
        {"everything signed in", [](ProductHome&) {}, all},
        {"the Claude app not signed in", [](ProductHome& home) { home.claude_app_account.reset(); },
            "claude-cli codex antigravity"},
        {"Claude Code's account not UUID-shaped",
            [](ProductHome& home) { home.tree.write("home/.claude.json", R"({"oauthAccount":{"accountUuid":"me"}})"); },
            "claude codex antigravity"},
        {"no claude program", [](ProductHome& home) { std::filesystem::remove(home.tree.path("home/.claude/local/claude")); },
            "claude codex antigravity"},
        {".claude.json past 32 MiB",
            [](ProductHome& home) {
                // The text stays valid JSON with a good account: the padding alone is as long as
                // the limit, so the braces and names around it carry the file past it. The place
                // is lost to the size, not to a parse error.
                home.tree.write("home/.claude.json", R"({"oauthAccount":{"accountUuid":")" + std::string(kAccount)
                        + R"("},"pad":")" + std::string(open::kClaudeConfigMaxBytes, 'x') + "\"}");
            },
            "claude codex antigravity"},
        {"Codex tokens of white space only",
            [](ProductHome& home) { home.tree.write("home/.codex/auth.json", R"({"tokens":{"account_id":" \t"}})"); },
            "claude claude-cli antigravity"},
        {"Codex signed in by a key",
            [](ProductHome& home) { home.tree.write("home/.codex/auth.json", R"({"tokens":{},"OPENAI_API_KEY":" k "})"); },
            all},
        {"auth.json past 1 MiB",
            [](ProductHome& home) {
                // The key by itself would count as a sign-in, as in the case before, so only the
                // length of the file can take Codex away here.
                home.tree.write("home/.codex/auth.json",
                    R"({"OPENAI_API_KEY":"k","pad":")" + std::string(open::kAccountFileMaxBytes, 'x') + "\"}");
            },
            "claude claude-cli antigravity"},
        {"CODEX_HOME elsewhere, without a sign-in",
            [](ProductHome& home) { home.codex_home = home.tree.mkdir("home/other-codex"); },
            "claude claude-cli antigravity"},
        {"no Codex app", [](ProductHome& home) { home.apps.erase(std::string(open::kCodexBundle)); },
            "claude claude-cli antigravity"},
        {"Antigravity's account without @",
            [](ProductHome& home) { home.tree.write("home/.gemini/google_accounts.json", R"({"active":"me"})"); },
            "claude claude-cli codex"},
        {"the editors installed",
            [](ProductHome& home) {
                // The two editors need no account: being installed is enough, and they come after
                // the four session places.
                home.apps[std::string(open::kAntigravityIdeBundle)] = "/apps/ide.desktop";
                home.apps[std::string(open::kCursorBundle)] = "/apps/cursor.desktop";
            },
            all + " antigravity-ide cursor"},
    };
    for (auto const& [what, change, expected] : cases) {
        // A new home for each case, since the changes are not undone.
        ProductHome home;
        change(home);
        auto ids = place_ids(open::places(home.discover()));
        std::string joined;
        // Puts a space between ids but none in front of the first, so an empty list gives an empty
        // text and the result compares directly with the case's places.
        for (auto const& id : ids)
            joined += (joined.empty() ? "" : " ") + id;
        EXPECT_EQ(joined, expected) << what;
    }

    ProductHome home;
    auto const products = home.discover();
    EXPECT_FALSE(products.agy_found) << "no agy anywhere it is looked for";
    auto const targets = open::places(products);
    // ASSERT stops the test here when the count is off, since the lines below index up to
    // targets[3].
    ASSERT_EQ(targets.size(), 4u);
    // Compares the whole target, so the account, the agy flag and the app path are checked
    // together with the names. The path is the terminal's from the apps map.
    EXPECT_EQ(targets[1], (open::OpenTarget {"claude-cli", "Claude Code", "session", kAccount, false,
                              "/apps/terminal.desktop"}))
        << "Claude Code shows the terminal's icon";
    // The account is null in the answer although the home has an active Antigravity account, and
    // the icon is the text passed in, unchanged.
    EXPECT_EQ(open::target_json(targets[3], "data:x").dump(),
        R"({"id":"antigravity","app":"Antigravity","kind":"session","account":null,"agy":false,"icon":"data:x"})");
}

TEST(Products, StandInDataOffersEveryPlace)
{
    // A lookup that finds no app at all, so the paths in the result cannot come from installed
    // apps.
    auto const nothing_installed = [](std::string const&) { return std::optional<std::string>(); };
    auto const all = open::places(open::product_app_paths(nothing_installed, std::string(kAccount)));
    EXPECT_EQ(place_ids(all),
        (std::vector<std::string> {"claude", "claude-cli", "codex", "antigravity", "antigravity-ide", "cursor"}));
    EXPECT_EQ(all[0].account, kAccount);
    EXPECT_EQ(all[1].account, kAccount);
    // Here agy counts as present, unlike in the fixture home above, where it is looked for and not
    // found.
    EXPECT_TRUE(all[3].agy);
    EXPECT_EQ(all[5].app_path, "/Applications/Cursor.app");
    // Without an account both Claude places go, as they are the two that carry one; the other four
    // stay in order.
    EXPECT_EQ(place_ids(open::places(open::product_app_paths(nothing_installed, std::nullopt))),
        (std::vector<std::string> {"codex", "antigravity", "antigravity-ide", "cursor"}));
}

TEST(AppIcons, AreDrawnOncePerAppFailuresIncluded)
{
    EXPECT_EQ(open::base64(""), "");
    // One, two and three bytes cover the three endings: 1 byte gives two characters and "==", 2
    // bytes give three and "=", 3 bytes give four and no padding.
    EXPECT_EQ(open::base64("f"), "Zg==");
    EXPECT_EQ(open::base64("fo"), "Zm8=");
    EXPECT_EQ(open::base64("foo"), "Zm9v");
    // The length is given because the bytes include a zero, at which a plain C string would end.
    // The result also covers the "/" of the alphabet.
    EXPECT_EQ(open::base64(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
    // 22 is the length of "data:image/png;base64,", and the rest is four characters for every
    // three bytes or part of three: 4 bytes would give (4 + 2) / 3 * 4 = 8. An image of exactly
    // the limit is still accepted; one byte more is not.
    EXPECT_EQ(open::png_data_url(std::string(open::kIconPngMaxBytes, 'p'))->size(),
        22 + (open::kIconPngMaxBytes + 2) / 3 * 4);
    EXPECT_EQ(open::png_data_url(std::string(open::kIconPngMaxBytes + 1, 'p')), std::nullopt);
    EXPECT_EQ(open::png_data_url(""), std::nullopt);

    // Drawings run on threads of their own: the cache answers at once,
    // none until an icon is drawn.
    std::mutex lock;
    // One entry for each drawing started, written from the drawing threads and therefore touched
    // only under lock.
    std::vector<std::string> drawn;
    // Notes the path before deciding the outcome, so a drawing that gives none or throws is
    // counted like one that succeeds.
    auto const draw = [&](std::string const& path) -> std::optional<std::string> {
        std::lock_guard guard(lock);
        drawn.push_back(path);
        if (path == "/apps/none.desktop")
            return std::nullopt;
        if (path == "/apps/throws.desktop")
            throw std::runtime_error("a drawing that throws");
        return std::string("png");
    };
    open::IconCache cache;
    EXPECT_EQ(cache.data_url("/apps/a.desktop", draw), std::nullopt) << "being drawn";
    // Each poll asks the cache again with the same drawing function; the list compared at the end
    // shows that these repeated calls start no second drawing.
    EXPECT_TRUE(answered_within([&] { return cache.data_url("/apps/a.desktop", draw).has_value(); }));
    // The first round starts the failing drawings and waits for them to be noted; the second asks
    // for the same paths again, which must add nothing to drawn.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(cache.data_url("/apps/a.desktop", draw), "data:image/png;base64,cG5n");
        EXPECT_EQ(cache.data_url("/apps/none.desktop", draw), std::nullopt);
        EXPECT_EQ(cache.data_url("/apps/throws.desktop", draw), std::nullopt);
        // Empty, relative, with a tab, and with the control character U+0085 in UTF-8. None of
        // them may reach draw, or drawn would hold more than the three paths expected below.
        for (auto const* unusable : {"", "apps/a.desktop", "/apps/a\t.desktop", "/apps/a\xc2\x85.desktop"})
            EXPECT_EQ(cache.data_url(unusable, draw), std::nullopt) << unusable;
        EXPECT_TRUE(answered_within([&] {
            std::lock_guard guard(lock);
            return drawn.size() == 3;
        }));
    }
    // The drawings run side by side, so in any order.
    std::lock_guard guard(lock);
    // Sorting takes the threads' order out of the comparison while still showing a path drawn
    // twice.
    std::ranges::sort(drawn);
    EXPECT_EQ(drawn, (std::vector<std::string> {"/apps/a.desktop", "/apps/none.desktop", "/apps/throws.desktop"}))
        << "each app drawn once, failures included";
}

// A drawing that does not end within the limit is given up as none, and
// its late answer is not taken; the clock is the test's own.
TEST(AppIcons, ADrawingPastTheLimitIsShownAsNone)
{
    // A fixed start, one hour past the clock's epoch, that moves only through advance(), so the
    // limit can be passed without waiting.
    auto now = std::chrono::steady_clock::time_point {} + std::chrono::hours(1);
    std::mutex lock;
    // Reads under the same lock that advance() writes under, so the cache may ask for the time
    // from any thread.
    auto const clock = [&] {
        std::lock_guard guard(lock);
        return now;
    };
    auto const advance = [&](std::chrono::steady_clock::duration by) {
        std::lock_guard guard(lock);
        now += by;
    };
    // Holds the drawings until the test opens it. The promise must stay declared above the future,
    // which is initialised from it; the future is shared because two drawings wait on it.
    struct Gate {
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        std::atomic<int> done = 0;
    };
    auto gate = std::make_shared<Gate>();
    // Captures the shared pointer by value, so the gate lives as long as any copy of this function
    // does, even one held by a drawing thread.
    auto const held = [gate](std::string const&) -> std::optional<std::string> {
        gate->opened.wait();
        ++gate->done;
        return std::string("png");
    };
    open::IconCache cache(clock);
    EXPECT_EQ(cache.data_url("/apps/slow.desktop", held), std::nullopt);
    EXPECT_EQ(cache.data_url("/apps/late.desktop", held), std::nullopt);
    // Exactly the limit is not yet past it; one millisecond more is. The answer is none on both
    // sides, first because the drawing is out and then because it is given up.
    advance(open::kIconDrawLimit);
    EXPECT_EQ(cache.data_url("/apps/slow.desktop", held), std::nullopt) << "still within the limit";
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(cache.data_url("/apps/slow.desktop", held), std::nullopt) << "given up";
    gate->open.set_value();
    // Waits until both drawings have gone through the gate, so the answers asked for next come
    // after the late results were produced.
    EXPECT_TRUE(answered_within([&] { return gate->done == 2; }));
    EXPECT_EQ(cache.data_url("/apps/slow.desktop", held), std::nullopt) << "the late answer is not taken";
    // This path was not asked for between the limit passing and its drawing ending, so the
    // lateness has to be noticed without a call in between.
    EXPECT_EQ(cache.data_url("/apps/late.desktop", held), std::nullopt) << "nor one that ends late unasked";
}

TEST(TargetCommands, AnswerThePlacesTheFlagsAndTheHandlers)
{
    TempTree tree;
    tree.write("home/.codex/auth.json", R"({"OPENAI_API_KEY":"k"})");
    // HOME, PATH and CODEX_HOME are set for the process as well as HOME for the app, to keep the
    // machine's own programs and sign-ins out of the answer.
    ScopedEnv home("HOME", tree.path("home").c_str());
    ScopedEnv path("PATH", tree.path("bin").c_str());
    ScopedEnv codex_home("CODEX_HOME", nullptr);
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}}});
    ASSERT_TRUE(app.start());
    auto& desktop = app.platform().headless_session_desktop();
    auto const codex_app = tree.path("apps/codex.desktop");
    desktop.install_app(std::string(open::kCodexBundle), codex_app);
    desktop.install_app(std::string(open::kCursorBundle), tree.path("apps/cursor.desktop"));
    // Only Codex gets an icon. Cursor is left without one, so its drawing ends with nothing and
    // its icon stays null.
    desktop.set_icon(codex_app, "png");
    // Codex's scheme is handled by its own bundle and Claude's by another app, while Antigravity's
    // has no handler. The hand-off flags below come out as true, false and false.
    desktop.set_scheme_handler("codex", {codex_app, std::string(open::kCodexBundle)});
    desktop.set_scheme_handler("claude", {tree.path("apps/other.desktop"), std::string("other.desktop")});

    // The icons are drawn off the main loop: asked again, the answer has
    // them once they are.
    auto const places = [&] { return TestApp::answer_text(app.invoke("open_targets", {{"current", kAccount}})); };
    EXPECT_EQ(places(),
        R"([{"id":"codex","app":"Codex","kind":"session","account":null,"agy":false,"icon":null},)"
        R"({"id":"cursor","app":"Cursor","kind":"folder","account":null,"agy":false,"icon":null}])")
        << "real data ignores current";
    std::string answered;
    // The check keeps the last answer in answered, so the comparison below is made on the very
    // text in which the icon first appeared.
    EXPECT_TRUE(answered_within([&] { return (answered = places()).find("cG5n") != std::string::npos; }));
    EXPECT_EQ(answered,
        R"([{"id":"codex","app":"Codex","kind":"session","account":null,"agy":false,"icon":"data:image/png;base64,cG5n"},)"
        R"({"id":"cursor","app":"Cursor","kind":"folder","account":null,"agy":false,"icon":null}])");
    // Once both drawings (one without an icon) are done, none is drawn again.
    EXPECT_TRUE(answered_within([&] { return desktop.icon_draws() == 2; })) << desktop.icon_draws();
    EXPECT_NE(TestApp::answer_text(app.invoke("open_targets")).find("cG5n"), std::string::npos);
    EXPECT_EQ(desktop.icon_draws(), 2u) << "each app drawn once";
    EXPECT_EQ(TestApp::answer_text(app.invoke("handoff_products")),
        R"({"antigravity":false,"claude":false,"codex":true})");
    EXPECT_EQ(TestApp::answer_text(app.invoke("debug_handler_apps")), "refused: only in --selftest");
    // A search from position 0 that must match at 0 is a test of the beginning; the rest of the
    // message is left open.
    EXPECT_EQ(TestApp::answer_text(app.invoke("open_targets", {{"current", 1}})).rfind("refused: invalid args", 0), 0u);
}

TEST(TargetCommands, OnStandInDataEverythingIsThere)
{
    TempTree tree;
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")},
                     {"AGENT_VORNA_STANDIN", "1"}},
        .arguments = {"agent-vorna", "--selftest"}});
    ASSERT_TRUE(app.start());
    auto const places = nlohmann::json::parse(TestApp::answer_text(app.invoke("open_targets", {{"current", kAccount}})));
    ASSERT_EQ(places.size(), 6u);
    EXPECT_EQ(places[1]["account"], kAccount);
    EXPECT_EQ(places[0]["icon"], nullptr) << "no app is installed at the invented places";
    // "me" is not shaped like an account id and is treated as no account: the answer is still
    // given, but the two Claude places are missing, 6 - 2 = 4.
    EXPECT_EQ(nlohmann::json::parse(TestApp::answer_text(app.invoke("open_targets", {{"current", "me"}}))).size(), 4u);
    EXPECT_EQ(TestApp::answer_text(app.invoke("handoff_products")), R"({"antigravity":true,"claude":true,"codex":true})");
    app.platform().headless_session_desktop().set_scheme_handler("claude",
        {"/usr/share/applications/claude-desktop.desktop", std::string(open::kClaudeBundle)});
    // The handler is shown by its file name, without the folder set above. Schemes without a
    // handler still name the bundle they expect.
    EXPECT_EQ(TestApp::answer_text(app.invoke("debug_handler_apps")),
        R"({"antigravity":{"bundle":null,"expected_bundle":"com.google.antigravity","handler":null},)"
        R"("claude":{"bundle":"com.anthropic.claudefordesktop","expected_bundle":"com.anthropic.claudefordesktop",)"
        R"("handler":"claude-desktop.desktop"},"codex":{"bundle":null,"expected_bundle":"com.openai.codex","handler":null}})");
}
