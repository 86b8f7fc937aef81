// The welcome-family windows without a display: what window.__WELCOME
// holds, the in-view count, the found counts, the launch-time choice, and
// the pages' commands through the bridge of a headless run.

#include "src/launch/launch.h"
#include "src/popdown/popdown.h"
#include "src/platform/headless/windows.h"
#include "src/welcome/commands.h"
#include "src/welcome/found.h"
#include "src/welcome/in_view.h"
#include "src/welcome/kinds.h"
#include "src/welcome/test_drive.h"
#include "src/welcome/windows.h"
#include "tests/support/app/popdown_run.h"
#include "tests/support/app/test_app.h"
#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace vorna;
using namespace vorna::welcome;
using nlohmann::json;
using vorna::testing::read_all;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// Lets the tests write versions as plain text. The result is unwrapped with value(), so a text
// that does not parse fails the test there instead of handing on an empty version.
notes::DottedVersion v(std::string_view text)
{
    return notes::parse_version(text).value();
}

TEST(WelcomeKinds, ClampsTheGuidesPageAndKeepsTheOthersOnTheirOne)
{
    struct Case {
        WelcomeKind kind;
        std::uint32_t asked;
        std::uint32_t page;
    };
    // The guide has pages 1 to 5: 0 is raised to 1, 3 is kept and 9 is lowered to 5. The other two
    // kinds answer 1 whether asked for 4 or 0.
    auto const cases = std::to_array<Case>({
        {WelcomeKind::Welcome, 0, 1}, {WelcomeKind::Welcome, 3, 3}, {WelcomeKind::Welcome, 9, 5},
        {WelcomeKind::WhatsNew, 4, 1}, {WelcomeKind::About, 0, 1},
    });
    for (auto const& c : cases) {
        auto const object = welcome_object(c.kind, c.asked, {}, json::array());
        EXPECT_EQ(object["page"], c.page) << static_cast<int>(c.kind) << " " << c.asked;
        EXPECT_EQ(object["view"], kind_facts(c.kind).label);
        // An empty list of notes goes in for every kind, so a null here comes from the kind alone
        // and not from the notes being absent.
        EXPECT_EQ(object["notes"].is_null(), c.kind != WelcomeKind::WhatsNew);
    }
    EXPECT_EQ(kind_facts(WelcomeKind::WhatsNew).title, "What\u2019s New in Dador Vorna");
}

TEST(WelcomeKinds, BadgesTheVersionsWhatsNewNames)
{
    std::vector<notes::ReleaseNote> const notes = {
        {v("1.1"), {{notes::NoteBlock::Kind::Paragraph, "p"}, {notes::NoteBlock::Kind::ListItem, "**li**"}}, "Later"},
        {v("1.0"), {}, std::nullopt},
    };
    // The message says 1.1.0 while the note says 1.1. The badge must still be NEW, so the two are
    // matched as versions and not as text.
    launch::LaunchMessage const whats_new {launch::LaunchMessage::Kind::WhatsNew, {v("1.1.0")}};
    auto const cards = note_objects(notes, whats_new);
    // The text compared is the exact dump, whose keys come out in alphabetical order. A missing
    // headline becomes null, an empty list of blocks stays an empty list, and the asterisks in a
    // block reach the page untouched.
    EXPECT_EQ(cards.dump(), R"([{"badge":"NEW","blocks":[{"p":"p"},{"li":"**li**"}],"headline":"Later","version":"1.1"},)"
                            R"({"badge":"INSTALLED","blocks":[],"headline":null,"version":"1.0"}])");
    // A default message names no version, so no card is new.
    for (auto const& card : note_objects(notes, {}))
        EXPECT_EQ(card["badge"], "INSTALLED");
}

TEST(WelcomeKinds, TheInitScriptCannotEndEarly)
{
    auto const script = welcome_init_script({{"shortcut", "</script><b>\u2028\"x"}});
    EXPECT_EQ(script, R"(window.__WELCOME = {"shortcut":"\u003c/script>\u003cb>\u2028\"x"};)");
}

TEST(WelcomeKinds, TakesTheSceneOnlyOnStandInData)
{
    // Two scenes are given, and the first one wins. The same arguments go in again with false,
    // where the scene must be ignored although it is there.
    std::vector<std::string> const arguments = {"agent-vorna", "--scene=products-one-help", "--scene=other"};
    EXPECT_EQ(scene_argument(true, arguments), "products-one-help");
    EXPECT_EQ(scene_argument(false, arguments), std::nullopt);
    EXPECT_EQ(scene_argument(true, {"agent-vorna"}), std::nullopt);
}

TEST(InView, CountsTwoSecondsOfUnbrokenViewInQuarterTicks)
{
    InViewCount count;
    int ticks = 0;
    // The loop counts only the ticks that answer false, so the one that ends it is added
    // afterwards. Nine ticks have eight quarter-second gaps between them, which makes the two
    // seconds.
    while (!count.tick(true))
        ++ticks;
    EXPECT_EQ(ticks + 1, 9) << "the first tick in view only starts the count";

    // 1.75 s in view, one tick out: the count starts again.
    InViewCount broken;
    // Eight ticks have seven gaps, 1.75 seconds, so this stops one tick short of being seen.
    for (int i = 0; i < 8; ++i)
        ASSERT_FALSE(broken.tick(true));
    EXPECT_FALSE(broken.tick(false));
    EXPECT_EQ(broken.seconds(), 0);
    int again = 0;
    // Nothing carries over from the broken stretch: after the tick out of view it takes the full
    // nine again, not the one that was lacking.
    while (!broken.tick(true))
        ++again;
    EXPECT_EQ(again + 1, 9);
}

TEST(InView, NeedsVisibleOnTheWorkspaceOnADisplayAndKeyOrUnobscured)
{
    struct Case {
        ViewFlags flags;
        bool in;
    };
    // The first three rows vary the second and the last flag, key and unobscured: either one is
    // enough, and neither is not. The last three rows each clear one of the other flags while key
    // is set, to show that being key does not make up for any of them.
    auto const cases = std::to_array<Case>({
        {{true, true, true, true, false}, true},
        {{true, false, true, true, true}, true},
        {{true, false, true, true, false}, false},
        {{false, true, true, true, true}, false},
        {{true, true, false, true, true}, false},
        {{true, true, true, false, true}, false},
    });
    for (auto const& c : cases)
        EXPECT_EQ(in_view(c.flags), c.in) << view_flags_json(c.flags);
}

TEST(InView, ReadsTheFlagsFromTheWindowsAndDisplays)
{
    std::vector<platform::Display> const displays = {{{0, 0, 1280, 800}, {0, 0, 1280, 770}, 1}};
    platform::WindowFacts window;
    window.label = "welcome";
    window.frame = {300, 60, 660, 682};
    window.visible = true;
    // The window itself is in the list of windows, as it would be in a real listing, and must not
    // count as covering itself. It is not focused, so the second flag is false and being in view
    // would rest on the last one.
    auto flags = lib::view_flags_of(window, {window}, displays);
    EXPECT_EQ(flags, (ViewFlags {true, false, true, true, true}));

    auto off = window;
    off.frame.x = 5000; // a test run's place, right of every display
    EXPECT_FALSE(lib::view_flags_of(off, {off}, displays).on_a_screen);

    platform::WindowFacts popdown;
    popdown.label = "main";
    // This frame spans 500 to 1037 across and 30 to 618 down, the welcome window 300 to 960 and 60
    // to 742. They overlap from 500 to 960 and from 60 to 618, so the pop-down covers part of the
    // window.
    popdown.frame = {500, 30, 537, 588};
    popdown.visible = true;
    popdown.focused = true;
    EXPECT_FALSE(lib::view_flags_of(window, {window, popdown}, displays).unobscured);
    // Only visibility changes here; the frame and the focus stay. A hidden window covers nothing,
    // wherever its frame lies.
    popdown.visible = false;
    EXPECT_TRUE(lib::view_flags_of(window, {window, popdown}, displays).unobscured);
}

TEST(FoundCounts, FoldsTheLastScanIntoItsFourForms)
{
    // Counted by hand: claude has two sessions in one project. The archived codex session is left
    // out, so codex has only the one in the second project. A session without a tool, a project
    // that is a number and a sessions value that is a string are passed over without spoiling the
    // rest.
    std::string const projects = R"({"projects":[
        {"sessions":[{"tool":"claude"},{"tool":"claude"},{"tool":"codex","archived":true},{"tool":"opencode"},{"x":1}]},
        {"sessions":[{"tool":"codex"}]}, 7, {"sessions":"none"}],
        "products":{"claude":"present","codex":"unread"}})";
    // The ready counts win over the list of projects: claude is 5 sessions in 2 projects, though
    // the list holds a single session. The negative and the fractional codex counts both become 0.
    // There is no products entry, so the answer has null there.
    std::string const catalog = R"({"catalog_counts":{"claude":{"sessions":5,"projects":2},"codex":{"sessions":-1,"projects":1.5},
        "opencode":{"sessions":3,"projects":1}},
        "projects":[{"sessions":[{"tool":"claude"}]}],"activity":{}})";
    struct Case {
        ScanFacts facts;
        std::string answer;
    };
    auto const cases = std::to_array<Case>({
        {{true, projects, std::nullopt, false}, R"({"state":"standin"})"},
        {{false, std::nullopt, std::nullopt, false}, R"({"state":"reading"})"},
        {{false, std::nullopt, "it broke", false}, R"({"state":"failed"})"},
        {{false, std::nullopt, "it broke", true}, R"({"state":"reading"})"},
        {{false, "not json", std::nullopt, false}, R"({"state":"reading"})"},
        {{false, R"({"other":1})", "it broke", false}, R"({"state":"failed"})"},
        {{false, projects, std::nullopt, false},
            R"({"antigravity":{"projects":0,"sessions":0},"claude":{"projects":1,"sessions":2},)"
            R"("codex":{"projects":1,"sessions":1},"history":false,"opencode":{"projects":1,"sessions":1},)"
            R"("products":{"claude":"present","codex":"unread"},"state":"found"})"},
        {{false, projects, std::nullopt, true},
            R"({"antigravity":{"projects":0,"sessions":0},"claude":{"projects":1,"sessions":2},)"
            R"("codex":{"projects":1,"sessions":1},"history":true,"opencode":{"projects":1,"sessions":1},)"
            R"("products":{"claude":"present","codex":"unread"},"state":"found"})"},
        {{false, catalog, std::nullopt, true},
            R"({"antigravity":{"projects":0,"sessions":0},"claude":{"projects":2,"sessions":5},)"
            R"("codex":{"projects":0,"sessions":0},"history":false,"opencode":{"projects":1,"sessions":3},)"
            R"("products":null,"state":"found"})"},
    });
    for (auto const& c : cases)
        EXPECT_EQ(found_counts(c.facts).dump(), c.answer) << c.facts.document.value_or("none");
}

TEST(LaunchWindow, ChoosesFromTheFlagsAndTheLaunchMessage)
{
    using Choice = LaunchWindowChoice;
    launch::LaunchMessage const none;
    launch::LaunchMessage const guide {launch::LaunchMessage::Kind::GettingStarted, {}};
    struct Case {
        std::vector<std::string> arguments;
        bool real;
        bool quiet;
        launch::LaunchMessage message;
        std::optional<Choice> choice;
    };
    // The first number of a choice is 0 for the guide, 1 for What's New and 2 for About, as the
    // flags ask; 3 stands for a launch message deciding. The message counts only in a real run
    // that is not quiet, whereas the flags work in the others too. About beats What's New. A page
    // of 0 is passed on unclamped, x gives no window, and 4294967296 does not fit 32 bits, so that
    // flag is dropped and --about is taken.
    auto const cases = std::to_array<Case>({
        {{"agent-vorna"}, true, false, guide, Choice {3, 1}},
        {{"agent-vorna"}, true, false, none, std::nullopt},
        {{"agent-vorna"}, false, false, guide, std::nullopt},
        {{"agent-vorna"}, true, true, guide, std::nullopt},
        {{"agent-vorna", "--about", "--whatsnew"}, false, true, none, Choice {2, 1}},
        {{"agent-vorna", "--whatsnew"}, false, true, none, Choice {1, 1}},
        {{"agent-vorna", "--welcome"}, false, true, none, Choice {0, 1}},
        {{"agent-vorna", "--welcome=+3"}, false, true, none, Choice {0, 3}},
        {{"agent-vorna", "--welcome=0"}, false, true, none, Choice {0, 0}},
        {{"agent-vorna", "--welcome=x"}, false, true, none, std::nullopt},
        {{"agent-vorna", "--welcome=4294967296", "--about"}, false, true, none, Choice {2, 1}},
    });
    for (auto const& c : cases)
        EXPECT_EQ(launch_window_choice(c.arguments, c.real, c.quiet, c.message), c.choice) << c.arguments.back();
}

TEST(WelcomeDone, DecidesTheLoginItem)
{
    struct Case {
        std::optional<bool> login;
        bool offered;
        bool outside;
        std::optional<bool> set;
        bool lines_outside;
    };
    // An empty set means the login item is not touched, which differs from setting it to false. In
    // the last row the person chose on, but the program runs from outside its installed place, so
    // nothing is set and a line says so instead.
    auto const cases = std::to_array<Case>({
        {std::nullopt, true, false, std::nullopt, false}, // offered before, no choice: left alone
        {std::nullopt, false, false, true, false},        // the first time: on by default
        {false, true, false, false, false},
        {true, false, true, std::nullopt, true},          // not installed: not registered
    });
    for (auto const& c : cases) {
        auto const choice = login_choice(c.login, c.offered, c.outside);
        EXPECT_EQ(choice.set, c.set);
        EXPECT_EQ(choice.line.has_value(), c.lines_outside);
        // The offer is recorded exactly when the login item is set. An outside run leaves it
        // unrecorded, so the default can still apply at a later launch.
        EXPECT_EQ(choice.record_offer, c.set.has_value());
    }
    // Both calls turn the item on; the missing choice in the first is what makes the line speak of
    // the default rather than of a choice.
    EXPECT_EQ(login_line(true, std::nullopt, false), "login item: on (the default, the first time the guide was dismissed)");
    EXPECT_EQ(login_line(true, true, false), "login item: on (as chosen in the guide)");
    EXPECT_EQ(login_line(false, false, false), "login item: off (as chosen in the guide)");
}

// A headless test run: its own data folder, windows kept in memory.
struct WelcomeRun {
    // Builds and starts the app in one go. The environment points both the data folder and the
    // home folder into the temporary tree, so a run touches no real records. A failed start is
    // reported as a failure, but the constructor still returns.
    explicit WelcomeRun(std::vector<std::string> arguments = {"agent-vorna"})
        : app({.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}},
              .arguments = std::move(arguments)})
    {
        auto started = app.start();
        EXPECT_TRUE(started) << started.error();
    }

    std::string launch_file() const { return tree.path("root/data/launch.json"); }
    platform::headless::HeadlessWindow* window(std::string const& label)
    {
        // Asks the window list first, so a label that is not open gives null. Tests use that null
        // as their proof that a window is closed.
        if (!app.platform().windows().find(label))
            return nullptr;
        return app.platform().headless_window(label);
    }
    bool logged(std::string const& line) const { return std::ranges::find(app.lines(), line) != app.lines().end(); }
    // Tells a line logged once from one logged again, which logged() cannot do.
    std::size_t times(std::string const& line) const { return std::ranges::count(app.lines(), line); }
    Result<bridge::Answer> invoke(std::string const& name, json args, std::optional<std::string> window)
    {
        return app.invoke(name, std::move(args), std::move(window));
    }
    Result<void> open(WelcomeKind kind, std::uint32_t page = 1)
    {
        return open_welcome_window(app.handle(), kind, page);
    }
    // What the page finds as window.__WELCOME.
    json welcome_of(std::string const& label)
    {
        auto* shown = window(label);
        // The null pointer becomes a JSON null. Looking up a key in it gives null again, so a
        // missing window shows up as a failed comparison in the test.
        if (!shown || shown->options().init_scripts.empty())
            return nullptr;
        // Relies on the object's script being the first of the window's init scripts; one put
        // before it would be read in its place.
        auto script = shown->options().init_scripts.front();
        auto const start = script.find('{');
        // Cuts the object out of "window.__WELCOME = {...};": from the first brace up to, but
        // without, the closing semicolon. For {"a":1} the script is 27 characters and the brace is
        // at 19, so 7 are taken. With exceptions off, text that does not parse gives a discarded
        // value instead of throwing.
        return json::parse(script.substr(start, script.size() - start - 1), nullptr, false);
    }

    // Must stay declared before app: members are built in this order and the app's options take
    // their paths from the tree. In reverse order at the end, the app goes before its folder does.
    TempTree tree;
    TestApp app;
};

TEST(WelcomeWindows, OpensEachKindOnTheWelcomePageWithItsObject)
{
    WelcomeRun run;
    // Page 9 is asked for and page 5 is opened. The log line and the object both carry the clamped
    // page, not the one asked for.
    ASSERT_TRUE(run.open(WelcomeKind::Welcome, 9));
    auto* guide = run.window("welcome");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->options().url, "vorna://app/welcome.html");
    EXPECT_EQ(guide->options().title, "Welcome to Dador Vorna");
    EXPECT_FALSE(guide->options().resizable);
    EXPECT_TRUE(run.logged("welcome window shown (page 5)"));
    auto const object = run.welcome_of("welcome");
    EXPECT_EQ(object["page"], 5);
    EXPECT_EQ(object["quiet"], true);
    EXPECT_EQ(object["shortcut"], "Ctrl+Alt+Super+V");
    EXPECT_EQ(object["version"], "1.0.0");
    EXPECT_EQ(object["item_hidden"], false);
    EXPECT_EQ(object["vorna_at"], nullptr) << "a suite runs from a build tree, which names no installed command";
    EXPECT_TRUE(object["settings"].is_object());
    EXPECT_EQ(object["size_steps"].size(), 7u);

    // Asked again while open: brought forward, nothing rebuilt or logged.
    ASSERT_TRUE(run.open(WelcomeKind::Welcome, 2));
    // The second request asked for page 2, but the window keeps its page and its object, so a
    // count of one proves that no second window was logged.
    EXPECT_EQ(run.times("welcome window shown (page 5)"), 1u);
    EXPECT_EQ(run.welcome_of("welcome")["page"], 5);

    // What's New without a What's New launch shows every note as installed.
    ASSERT_TRUE(run.open(WelcomeKind::WhatsNew));
    auto const notes = run.welcome_of("whatsnew")["notes"];
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["badge"], "INSTALLED");
    EXPECT_EQ(notes[0]["blocks"].size(), 6u);
    EXPECT_TRUE(run.logged("whatsnew window shown"));
    ASSERT_TRUE(run.open(WelcomeKind::About));
    EXPECT_EQ(run.welcome_of("about")["view"], "about");

    // A press on the page's drag region moves the window that holds it; a
    // test run's guard lets no drag start.
    auto const moved = run.invoke("begin_move", {{"start", {10, 10}}, {"rules", {0, 0, 0, 0, 0, 0, 0, 0}}}, "about");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "released");
}

TEST(WelcomeWindows, ATestRunCountsAWindowAsSeenOnlyByPretendedView)
{
    WelcomeRun run;
    ASSERT_TRUE(run.open(WelcomeKind::Welcome));
    auto& loop = run.app.platform().headless_app();
    // Answers the watcher's questions until it has asked count more.
    auto const answer = [&](std::size_t count) {
        std::size_t answered = 0;
        // The watcher asks from its own thread and the questions wait on the loop until run_posted
        // is called here. The limit of 2000 rounds of 5 ms ends the wait after about ten seconds,
        // so a silent watcher fails the test instead of hanging it.
        for (int i = 0; i < 2000 && answered < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            answered += loop.run_posted();
        }
        return answered;
    };
    // More ticks than two seconds in view would take: still not seen.
    ASSERT_GE(answer(10), 10u);
    EXPECT_FALSE(std::filesystem::exists(run.launch_file()));

    {
        // The pretended view is shared with the watcher's side, hence the lock. The block ends
        // before the loop below, so the lock is not held while questions are answered.
        std::lock_guard held(process().in_view_lock);
        process().in_view_pretend = ViewFlags {true, true, true, true, true};
    }
    // The count belongs to the process and other tests may have raised it already, so only the
    // difference from here means anything.
    auto const seen_before = process().windows_seen_count.load();
    // Nine answers in view should do; forty leave room for a slow machine. The result of answer is
    // dropped because the count, not the number of answers, decides when to stop.
    for (int i = 0; i < 40 && process().windows_seen_count.load() == seen_before; ++i)
        (void)answer(1);
    {
        std::lock_guard held(process().in_view_lock);
        // The pretence lives in the process and would otherwise make windows of later tests count
        // as seen.
        process().in_view_pretend.reset();
    }
    EXPECT_EQ(process().windows_seen_count.load(), seen_before + 1);
    // The count goes up just before the record is saved; a loaded machine
    // may take seconds to get there.
    for (int i = 0; i < 4000 && !std::filesystem::exists(run.launch_file()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(read_all(run.launch_file()), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
}

TEST(WelcomeCommands, TheGuidesUseAndItsEndMarkItSeen)
{
    WelcomeRun run;
    ASSERT_TRUE(run.open(WelcomeKind::Welcome));
    // The command itself succeeds for About; it is only the record that is not written. The next
    // call, with no window as its caller, is refused outright.
    ASSERT_TRUE(run.invoke("window_acted", json::object(), "about"));
    EXPECT_FALSE(std::filesystem::exists(run.launch_file())) << "About is never recorded";
    EXPECT_FALSE(run.invoke("window_acted", json::object(), std::nullopt)) << "a caller that is not a window";

    ASSERT_TRUE(run.invoke("window_acted", json::object(), "welcome"));
    EXPECT_TRUE(run.logged("welcome: used, so seen: launch state saved"));
    // Using the guide saves the guide's version and the program's version. The login offer is not
    // in the record yet; it comes in when the guide is dismissed.
    EXPECT_EQ(read_all(run.launch_file()), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");

    // The call answers without an error and yet the window stays, so success here does not mean
    // that the window closed.
    ASSERT_TRUE(run.invoke("window_close", json::object(), "welcome"));
    EXPECT_TRUE(run.window("welcome")) << "the guide closes through welcome_done only";

    // Skipping with no choice, and no earlier offer in the record, is the case where the login
    // item goes on by default.
    ASSERT_TRUE(run.invoke("welcome_done", {{"skipped", true}, {"login", nullptr}}, "welcome"));
    EXPECT_FALSE(run.window("welcome"));
    EXPECT_TRUE(run.logged("login item: on (the default, the first time the guide was dismissed)"));
    EXPECT_TRUE(run.logged("welcome skipped"));
    EXPECT_TRUE(run.app.state().login_item.load());
    EXPECT_EQ(read_all(run.launch_file()),
        R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0","loginItemOffered":true})");
    // A quiet run opens no pop-down after the guide.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Work posted during the wait runs only now. Without this call a pop-down opened by mistake
    // would still be waiting in the queue, and the check below would pass for the wrong reason.
    run.app.platform().headless_app().run_posted();
    EXPECT_FALSE(run.window("main")->facts().visible);

    // Offered before and no choice: the login item is left as it is.
    ASSERT_TRUE(run.invoke("welcome_done", {{"skipped", false}, {"login", nullptr}}, "welcome"));
    EXPECT_EQ(run.times("login item: on (the default, the first time the guide was dismissed)"), 1u);
    EXPECT_TRUE(run.logged("welcome finished"));
    // An explicit choice is followed even after the offer was recorded; only a missing choice is
    // left alone.
    ASSERT_TRUE(run.invoke("welcome_done", {{"skipped", false}, {"login", false}}, "welcome"));
    EXPECT_TRUE(run.logged("login item: off (as chosen in the guide)"));
    EXPECT_FALSE(run.app.state().login_item.load());

    EXPECT_FALSE(run.invoke("welcome_done", {{"login", true}}, "welcome")) << "skipped is required";
}

TEST(WelcomeCommands, WhatsNewIsRecordedOnceItsUsedOrClosed)
{
    WelcomeRun run;
    auto state = std::filesystem::path(run.launch_file());
    // A launch after an upgrade, as this run would have read it.
    ASSERT_TRUE(launch::launch_state().pretend_record({3, v("0.9.0")}));
    ASSERT_EQ(launch::launch_message_text(launch::launch_message()), "whats-new:1.0.0");
    ASSERT_TRUE(run.open(WelcomeKind::WhatsNew));
    EXPECT_EQ(run.welcome_of("whatsnew")["notes"][0]["badge"], "NEW");
    ASSERT_TRUE(run.invoke("window_close", json::object(), "whatsnew"));
    EXPECT_FALSE(run.window("whatsnew"));
    // The reason in the line tells closing from using: this one says dismissed, where a press in
    // the page would say used.
    EXPECT_TRUE(run.logged("whatsnew: dismissed, so seen: launch state saved"));
    EXPECT_EQ(read_all(state), R"({"guideVersionSeen":3,"lastLaunchedVersion":"1.0.0"})");
    // Opened a second time, to show that window_acted still succeeds but saves nothing more once
    // What's New has been marked as seen.
    ASSERT_TRUE(run.open(WelcomeKind::WhatsNew));
    ASSERT_TRUE(run.invoke("window_acted", json::object(), "whatsnew"));
    EXPECT_FALSE(run.logged("whatsnew: used, so seen: launch state saved")) << "once per process";
}

TEST(WelcomeCommands, OpeningFromAboutClosesAboutFirst)
{
    WelcomeRun run;
    ASSERT_TRUE(run.open(WelcomeKind::About));
    ASSERT_TRUE(run.invoke("welcome_open", {{"page", 3}}, "about"));
    // The command leaves the closing and the opening to the loop, so both happen only when the
    // posted work is run.
    run.app.platform().headless_app().run_posted();
    EXPECT_FALSE(run.window("about"));
    ASSERT_TRUE(run.window("welcome"));
    EXPECT_EQ(run.welcome_of("welcome")["page"], 3);

    // Open already: only brought forward, on the page it shows.
    ASSERT_TRUE(run.invoke("welcome_open", {{"page", 1}}, "main"));
    run.app.platform().headless_app().run_posted();
    EXPECT_EQ(run.times("welcome window shown (page 3)"), 1u);
    EXPECT_FALSE(run.logged("welcome window shown (page 1)"));
    // A page is an unsigned number, so a negative one is refused rather than clamped to 1.
    EXPECT_FALSE(run.invoke("welcome_open", {{"page", -1}}, "main"));

    ASSERT_TRUE(run.invoke("whatsnew_open", json::object(), "main"));
    run.app.platform().headless_app().run_posted();
    EXPECT_TRUE(run.window("whatsnew"));
    ASSERT_TRUE(run.open(WelcomeKind::About));
    // About closes through the plain window_close, which the guide ignores.
    ASSERT_TRUE(run.invoke("window_close", json::object(), "about"));
    EXPECT_FALSE(run.window("about"));
}

TEST(WelcomeCommands, TheTourAndTheShortcutGoIntoThePopdown)
{
    WelcomeRun run;
    // The first scan's events reach the same window in their own time, so
    // the command's script is looked for among those run since the call.
    auto ran_since_call = [&](std::string const& command, std::string_view script) {
        auto* main = run.window("main");
        // Remembers how many scripts had run, so that an equal script from before the call cannot
        // pass for this one. With no window yet the count is 0 and the whole list is searched.
        auto const before = main ? main->scripts().size() : 0;
        EXPECT_TRUE(run.invoke(command, json::object(), "welcome")) << command;
        run.app.platform().headless_app().run_posted();
        // Looked up again, because the posted work may have changed which windows are open since
        // the pointer was taken.
        main = run.window("main");
        if (!main)
            return false;
        auto const& scripts = main->scripts();
        // Searches from the remembered place to the end instead of looking only at the last
        // script. If 4 had run before, the search starts at index 4, the first new one.
        return std::find(scripts.begin() + static_cast<std::ptrdiff_t>(before), scripts.end(), script) != scripts.end();
    };
    EXPECT_TRUE(ran_since_call("welcome_tour", tour_script()));
    EXPECT_FALSE(launch::guide_due()) << "the tour counts as the guide seen";
    EXPECT_TRUE(ran_since_call("welcome_change_shortcut", change_shortcut_script()));
}

TEST(WelcomeCommands, CountsWhatTheFirstScanFound)
{
    // Declared first, so it is in force before the tree and the app are made and is put back only
    // after both are gone.
    vorna::testing::ScopedEnv tmpdir("TMPDIR", vorna::testing::kNonTemporaryTmpdir);
    TempTree home;
    auto const now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The project is dated 600 seconds before now, so its session is ten minutes old when the scan
    // reads it.
    vorna::testing::FinishedClaudeProject project(home.path("home"), "11111111-2222-4333-8444-555555555555", now - 600,
        "Make the endpoint answer 200");
    ASSERT_TRUE(project.made());
    TestApp app({.environment = {{"AGENT_VORNA_TEST_DIR", home.path("root")}, {"HOME", home.path("home")}}});
    ASSERT_TRUE(app.start());
    json answer;
    // The first scan finds the project; on a loaded machine it may take long.
    for (int i = 0; i < 1200; ++i) {
        answer = json::parse(TestApp::answer_text(app.invoke("welcome_found")), nullptr, false);
        if (answer.value("state", "") == "found")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked on its own before the counts, so a scan that never finished is told apart from one
    // that counted wrongly.
    ASSERT_EQ(answer.value("state", ""), "found") << answer;
    EXPECT_EQ(answer["claude"], (json {{"sessions", 1}, {"projects", 1}})) << answer;
    EXPECT_EQ(answer["codex"], (json {{"sessions", 0}, {"projects", 0}}));
    EXPECT_EQ(answer["products"]["claude"], "present") << answer;
}

} // namespace

namespace {

TEST(WelcomeTestDrive, ReadsItsNamesPagesAndActions)
{
    // The name ends up between single quotes in a script, as in act('page:3'). A quote would end
    // that string early, and so it is refused along with spaces, brackets and letters outside
    // ASCII. The empty name is allowed.
    for (std::string_view safe : {"", "page:3", "found:nocodex", "size:-", "a+b_c.d"})
        EXPECT_TRUE(is_safe_act_name(safe)) << safe;
    for (std::string_view unsafe : {"it's", "a b", "page:3')", "é"})
        EXPECT_FALSE(is_safe_act_name(unsafe)) << unsafe;

    struct Page {
        std::string_view text;
        std::uint32_t page;
    };
    // Text that is no number becomes page 1, but a readable number is passed on without clamping,
    // so 0 and 9 stay as they are. 4294967295 is the largest that fits 32 bits; one more falls
    // back to 1.
    for (auto const& c : std::to_array<Page>({{"2", 2}, {"+3", 3}, {"0", 0}, {"x", 1}, {"", 1}, {"+", 1}, {"-1", 1},
             {"9", 9}, {"4294967295", 4294967295u}, {"4294967296", 1}}))
        EXPECT_EQ(page_from_text(c.text), c.page) << c.text;

    struct Action {
        std::string action;
        std::optional<std::string> target;
        std::string label;
        std::string script;
    };
    // The target picks the window only where it names a known one: elsewhere falls back to the
    // guide. Actions that begin with do: go to the guide even with About as the target. Escape is
    // sent as a key event, while the rest call the page's hook.
    for (auto const& c : std::to_array<Action>({
             {"next", std::nullopt, "welcome", "window.__w && window.__w.next()"},
             {"close", "whatsnew", "whatsnew", "window.__w && window.__w.close()"},
             {"login_on", "elsewhere", "welcome", "window.__w && window.__w.login(true)"},
             {"esc", "about", "about", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))"},
             {"do:page:3", "about", "welcome", "window.__w && window.__w.act('page:3')"},
             {"do:", std::nullopt, "welcome", "window.__w && window.__w.act('')"},
         })) {
        auto chosen = action_script(c.action, c.target);
        ASSERT_TRUE(chosen) << c.action;
        EXPECT_EQ(chosen->label, c.label) << c.action;
        EXPECT_EQ(chosen->script, c.script) << c.action;
    }
    // Names are matched exactly, so Next with a capital is as unknown as press. After do: the name
    // has to pass the same check as above.
    for (std::string action : {"do:it's", "do:a b", "Next", "press"})
        EXPECT_EQ(action_script(action, std::nullopt).error(), "unknown action") << action;
}

// A self-test run on stand-in data, windows off every display.
struct DriveRun : WelcomeRun {
    // The extra argument is what lets the debug commands through; a plain WelcomeRun is refused by
    // them.
    DriveRun() : WelcomeRun({"agent-vorna", "--selftest"}) {}
    Result<json> drive(json args)
    {
        // Calls from the main window and passes a refusal on as the error, so that tests can check
        // the reason as well as the parsed report.
        auto answer = invoke("debug_welcome", std::move(args), "main");
        if (!answer)
            return std::unexpected(answer.error());
        return json::parse(TestApp::answer_text(answer));
    }
};

TEST(WelcomeTestDrive, RefusesOutsideAnOffScreenSelfTest)
{
    WelcomeRun run;
    // The request would open page 2 if it were let through; the check for the window below shows
    // that the refusal comes before anything is opened.
    auto const refused = run.invoke("debug_welcome", {{"open", "2"}}, "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "only in an off-screen --selftest");
    EXPECT_FALSE(run.window("welcome"));
    auto const note = run.invoke("debug_move_note", {{"on", true}}, "main");
    ASSERT_FALSE(note);
    EXPECT_EQ(note.error(), "only in --selftest");
}

TEST(WelcomeTestDrive, OpensPretendsAndReports)
{
    DriveRun run;
    // Empty arguments change nothing and only bring back the report, which here shows the state
    // before any window was opened.
    auto report = run.drive(json::object());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["welcome"], (json {{"open", false}, {"focused", false}, {"report", nullptr}}));
    EXPECT_EQ((*report)["records_are_temp"], true);
    EXPECT_EQ((*report)["seen_after_secs"], 2.0);

    ASSERT_TRUE(run.drive({{"open", "+3"}}));
    EXPECT_EQ(run.welcome_of("welcome")["page"], 3);

    // A record with the guide seen at this version: the launch rule opens nothing.
    run.app.platform().windows().close("welcome");
    report = run.drive({{"pretend", {{"guide", 3}, {"last", "1.0.0"}}}, {"open", "launch"}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["shown_by_rule"], false);
    EXPECT_EQ((*report)["launch"]["message"], "none");
    EXPECT_FALSE(run.window("welcome"));
    // No record at all: the guide again, opened by the launch rule.
    report = run.drive({{"pretend", json::array({nullptr, nullptr})}, {"open", "launch"}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["launch"]["message"], "getting-started");
    EXPECT_EQ((*report)["shown_by_rule"], true);
    EXPECT_EQ((*report)["due"], true);
    EXPECT_TRUE(run.window("welcome"));
    // An upgrade.
    report = run.drive({{"pretend", {{"guide", 3}, {"last", "0.9.0"}}}});
    EXPECT_EQ((*report)["launch"]["message"], "whats-new:1.0.0");
    // The pretended record really reaches the file, and working out the message does not move the
    // last version on: it is still 0.9.0.
    EXPECT_EQ(read_all(run.launch_file()), R"({"guideVersionSeen":3,"lastLaunchedVersion":"0.9.0"})");

    EXPECT_FALSE(run.drive({{"pretend", "3"}}));
    auto const bad_flags = run.drive({{"onScreen", {{"visible", true}, {"key", 1}}}});
    ASSERT_FALSE(bad_flags);
    // Only the argument's name is looked for, so the wording around it can change without breaking
    // the test.
    EXPECT_NE(bad_flags.error().find("onScreen"), std::string::npos) << bad_flags.error();
}

TEST(WelcomeTestDrive, PressesThePagesButtonsThroughItsHook)
{
    DriveRun run;
    auto const missing = run.drive({{"action", "next"}, {"target", "about"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no about window");
    // The action goes to the guide by default, so the error names that window and not the one
    // asked for in the call before.
    EXPECT_EQ(run.drive({{"action", "do:page:3"}}).error(), "no welcome window");
    // The action is refused, but the opening in the same call has already happened. The next step
    // depends on that: it presses a button in the guide without opening it.
    EXPECT_EQ(run.drive({{"action", "do:it's"}, {"open", "1"}}).error(), "unknown action");

    ASSERT_TRUE(run.drive({{"action", "do:page:3"}, {"target", "about"}}));
    EXPECT_EQ(run.window("welcome")->scripts().back(), "window.__w && window.__w.act('page:3')");

    // Opening comes before the action within one call, so a window can be opened and pressed at
    // once. The headless window only records the script, which is why it is still there to be
    // asked afterwards.
    ASSERT_TRUE(run.drive({{"open", "whatsnew"}, {"action", "close"}, {"target", "whatsnew"}}));
    EXPECT_EQ(run.window("whatsnew")->scripts().back(), "window.__w && window.__w.close()");
}

TEST(WelcomeTestDrive, ForgetsTheLoginOfferAndMovesTheNote)
{
    DriveRun run;
    // Sets up both things that the reset has to undo: the recorded offer and the login item that
    // is switched on.
    ASSERT_TRUE(run.invoke("welcome_done", {{"skipped", false}, {"login", true}}, "welcome"));
    ASSERT_TRUE(launch::login_item_offered());
    auto report = run.drive({{"loginReset", true}});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["login_offered"], false);
    EXPECT_EQ((*report)["autostart"], false);
    // The key is removed from the record rather than set to false, so the file looks as it did
    // before the first offer.
    EXPECT_EQ(read_all(run.launch_file()).find("loginItemOffered"), std::string::npos);

    auto const moved = run.invoke("debug_move_note", {{"on", true}}, "main");
    ASSERT_TRUE(moved);
    EXPECT_EQ(TestApp::answer_text(moved), "true");
    // A window's object is made when it opens, so the note has to be switched on before About is
    // opened to show up in it.
    ASSERT_TRUE(run.drive({{"open", "about"}}));
    EXPECT_EQ(run.welcome_of("about")["move"], true);
    EXPECT_EQ(run.welcome_of("about")["item_hidden"], false) << "a quiet run does not measure the item";
    // The pretence comes before the opening in the same call.
    ASSERT_TRUE(run.drive({{"itemHidden", true}, {"open", "1"}}));
    EXPECT_EQ(run.welcome_of("welcome")["item_hidden"], true);
    ASSERT_TRUE(run.drive({{"itemHidden", false}}));
}

} // namespace


namespace {

// A person's own run on the headless desktop: the guide comes before the
// pop-down until it is dismissed, which opens the pop-down; a login item
// that cannot be registered is said so, never reported on.
TEST(WelcomeRealRun, TheGuideComesFirstAndAFailedLoginItemIsNotReportedOn)
{
    using vorna::testing::PopdownRun;
    // A real run with the guide not yet seen: unlike the quiet runs above, dismissing the guide
    // here does go on to open the pop-down.
    PopdownRun run({"agent-vorna"}, config::RunMode::Real, PopdownRun::GuideSeen::No);
    ASSERT_TRUE(launch::guide_due());
    // Asking for the pop-down brings up the guide in its place. The empty list of open events
    // below shows that the pop-down was not opened behind it.
    lib::toggle_popdown(run.handle(), std::nullopt);
    EXPECT_TRUE(run.logged("the guide has not been seen yet: shown before the pop-down"));
    EXPECT_TRUE(run.app().platform().windows().find("welcome"));
    EXPECT_TRUE(run.events("vorna://open").empty());

    // The failure has to be in place before the guide is dismissed, since that is when the login
    // item is registered.
    run.app().platform().headless_autostart().fail_with("the autostart folder is read-only");
    ASSERT_TRUE(run.app().invoke("welcome_done", {{"skipped", false}, {"login", true}}, "welcome"));
    EXPECT_TRUE(run.logged("login item: could not be registered (the autostart folder is read-only)"));
    EXPECT_FALSE(run.logged("login item: on (as chosen in the guide)"));
    // Here the item was set and the registering failed, and the offer still counts as made. That
    // differs from a run outside the installed place, where nothing is set and nothing is
    // recorded.
    EXPECT_TRUE(launch::login_item_offered()) << "the offer is recorded all the same";
    EXPECT_TRUE(run.logged("welcome finished"));
    EXPECT_FALSE(launch::guide_due());
    // The pop-down follows through posted work, not within the command, so the loop is run until
    // the event turns up.
    EXPECT_TRUE(run.run_posted_until([&] { return !run.events("vorna://open").empty(); }))
        << "the pop-down opens after the guide";
}

} // namespace

namespace {

// The guided tour reads and writes its marks in the launch record.
TEST(WelcomeTour, ItsMarksAreTheLaunchRecords)
{
    WelcomeRun run({"agent-vorna", "--selftest"});
    auto tour = json::parse(TestApp::answer_text(run.invoke("debug_tour", json::object(), "main")));
    // Two things decide whether the tour is due: the guide has been seen, and the tour's own mark
    // is below its version. At the start the first is lacking.
    EXPECT_EQ(tour["due_in_a_real_run"], false) << "not before the guide";
    EXPECT_TRUE(tour["guide_seen"].is_null()) << tour;
    // Skipping the guide is enough to make the tour due; it does not have to be finished.
    ASSERT_TRUE(run.invoke("welcome_done", {{"skipped", true}, {"login", nullptr}}, "welcome"));
    tour = json::parse(TestApp::answer_text(run.invoke("debug_tour", json::object(), "main")));
    EXPECT_EQ(tour["due_in_a_real_run"], true) << tour;
    EXPECT_EQ(tour["guide_seen"], 3);
    EXPECT_EQ(tour["version"], 1);
    ASSERT_TRUE(run.invoke("tour_done", {{"finished", true}}, "main"));
    // Looks for the one key instead of comparing the whole record, which by now also holds the
    // guide's marks and the login offer.
    EXPECT_NE(read_all(run.launch_file()).find("\"tourVersionSeen\":1"), std::string::npos);
    tour = json::parse(TestApp::answer_text(run.invoke("debug_tour", json::object(), "main")));
    EXPECT_EQ(tour["due_in_a_real_run"], false);
    // The mark now equals the tour's version, 1 and 1, so the tour is no longer due although the
    // guide is still marked as seen.
    EXPECT_EQ(tour["seen"], 1);
}

} // namespace
