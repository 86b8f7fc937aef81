/*
 * Checks when opening the pop-down asks for activation and when hiding it hands the focus back.
 * Self-test runs use a simulated desktop, set up through debug_focus and read back from its log,
 * while the real-mode runs use the headless platform's focus. A test states who is in front, opens
 * or hides the window, and then compares the log, the remembered process and the newest show
 * record. The order matters: the process in front is remembered on opening and used up by the
 * hide.
 */
#include "src/popdown/activation.h"

#include "src/pinchdiag/pinchdiag.h"
#include "src/popdown/popdown.h"
#include "src/popdown/window_commands.h"
#include "tests/support/app/popdown_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vorna;
using namespace vorna::lib;
using vorna::testing::PopdownRun;
using vorna::testing::TestApp;

namespace {

std::vector<std::string> const kSelftest = {"agent-vorna", "--selftest"};

// A refusal is plain text and not JSON, so parsing it throws and the test fails at once.
nlohmann::json focus_report(PopdownRun& run, nlohmann::json args)
{
    return nlohmann::json::parse(TestApp::answer_text(run.app().invoke("debug_focus", std::move(args))));
}

// The newest record is the last one, and a hide adds to the record of the show it ends. At least
// one show must have happened, since back() needs an element.
nlohmann::json latest_show(PopdownRun& run, std::string const& member)
{
    return show_record_json(last_shows(run.handle()).back())[member];
}

} // namespace

// In a run with a private test folder the desktop is simulated: another
// window (4242) is in front and the application is not active.
TEST(Activation, AHideGivesTheFocusBackUnlessItWasABlurOrASessionOpenedElsewhere)
{
    PopdownRun run(kSelftest);
    struct Case {
        char const* why;
        bool gives_back;
    };
    for (auto const& c : std::initializer_list<Case> {
             {"item", true}, {"shortcut", true}, {"close", true}, {"page", true}, {"open in", true},
             {"blur", false}, {"open", false}}) {
        (void)focus_report(run, {{"active", false}, {"front", 4242}, {"clear", true}});
        // The log was emptied just above, so its size below counts this round alone. The previous
        // round's hide is forgotten before the window opens again.
        run.forget_last_hide();
        run.open_as_person(kCauseShortcut);
        ASSERT_EQ(simulated_activation(run.handle()).log, (std::vector<std::string> {"activate (on_open)"})) << c.why;
        EXPECT_EQ(remembered_give_back_pid(run.handle()), 4242) << c.why;

        hide_popdown(run.handle(), c.why);
        auto const state = simulated_activation(run.handle());
        // Two entries are the activation and the give-back; a single one means the hide left the
        // focus where it was.
        EXPECT_EQ(state.log.size(), c.gives_back ? 2u : 1u) << c.why;
        if (c.gives_back) {
            EXPECT_EQ(state.log.back(), std::string("give back to 4242 (") + c.why + ")");
            EXPECT_FALSE(state.active);
            EXPECT_EQ(state.front_pid, 4242);
        }
        EXPECT_EQ(latest_show(run, "closed")["activation_given_back"], c.gives_back) << c.why;
        EXPECT_EQ(remembered_give_back_pid(run.handle()), std::nullopt) << c.why; // taken by the hide, whatever it decided
    }
    // These counters run across the rounds, unlike the log: seven opens, of which five were given
    // back.
    EXPECT_EQ(pinchdiag::event_count("activation.on_open"), 7u);
    EXPECT_EQ(pinchdiag::event_count("activation.given_back"), 5u);
}

TEST(Activation, OnlyAPersonsShowOfAnInactiveApplicationAsksForActivation)
{
    // Three shows take the conditions in turn: first nobody asked for the show, then a person
    // asked while the application was active, and last a person asked while it was inactive. Only
    // the last one asks for activation.
    PopdownRun run(kSelftest);
    (void)focus_report(run, {{"active", false}, {"front", 4242}});
    (void)run.show();
    EXPECT_EQ(latest_show(run, "activation"),
        (nlohmann::json {{"asked_for", false}, {"because", "the person did not ask for this show"}}));
    EXPECT_TRUE(simulated_activation(run.handle()).log.empty());

    hide_popdown(run.handle(), "page");
    run.forget_last_hide();
    (void)focus_report(run, {{"active", true}});
    run.open_as_person(kCauseItemClick);
    EXPECT_EQ(latest_show(run, "activation"),
        (nlohmann::json {{"asked_for", false}, {"because", "all three signals already said active"}}));
    // No activation was asked for, so there is no earlier application to remember.
    EXPECT_EQ(remembered_give_back_pid(run.handle()), std::nullopt);

    hide_popdown(run.handle(), "item");
    run.forget_last_hide();
    (void)focus_report(run, {{"active", false}, {"front", 4242}});
    run.open_as_person(kCauseItemClick);
    EXPECT_EQ(latest_show(run, "activation"),
        (nlohmann::json {{"asked_for", true}, {"request", {{"sent", false}, {"simulated", true}}}}));
    EXPECT_EQ(latest_show(run, "right_after")["nsapp_active"], true);
    EXPECT_EQ(latest_show(run, "right_after")["panel_key"], true);
}

TEST(Activation, WithThisApplicationInFrontNothingIsGivenBack)
{
    // The process in front is this one. Activation is still asked for, but nothing is remembered,
    // so the hide adds no second entry to the log.
    PopdownRun run(kSelftest);
    (void)focus_report(run, {{"active", false}, {"front", static_cast<int>(::getpid())}});
    run.open_as_person(kCauseItemClick);
    EXPECT_EQ(remembered_give_back_pid(run.handle()), std::nullopt);
    hide_popdown(run.handle(), "item");
    EXPECT_EQ(simulated_activation(run.handle()).log, (std::vector<std::string> {"activate (on_open)"}));
}

TEST(Activation, DebugFocusDrivesTheSimulatedDesktopAndReportsIt)
{
    PopdownRun run(kSelftest);
    (void)run.show();
    auto report = focus_report(run, {{"active", false}, {"front", 4242}, {"input", "scroll"}});
    // An ordered parse is needed to check the order of the members, because the plain json type
    // sorts its keys.
    auto ordered = nlohmann::ordered_json::parse(
        TestApp::answer_text(run.app().invoke("debug_focus", {{"input", "tap"}})));
    std::vector<std::string> names;
    for (auto const& [name, value] : ordered.items())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> {"active", "front", "me", "log", "remembered", "counts"}));

    EXPECT_EQ(report["active"], true); // the scroll asked for activation
    EXPECT_EQ(report["front"], ::getpid());
    // The scroll made this process the front one, while 4242 stays remembered as the one to go
    // back to.
    EXPECT_EQ(report["me"], ::getpid());
    EXPECT_EQ(report["log"], (nlohmann::json {"activate (on_scroll)"}));
    EXPECT_EQ(report["remembered"], 4242);
    EXPECT_EQ(report["counts"],
        (nlohmann::json {{"on_open", 0}, {"on_scroll", 1}, {"on_click", 0}, {"given_back", 0}}));
    EXPECT_EQ(ordered["counts"]["on_scroll"], 1); // "tap" raised nothing

    // 1.5 is refused for its type. 4294967296 is an integer but too large for an i32, so it gets
    // the other message.
    EXPECT_EQ(TestApp::answer_text(run.app().invoke("debug_focus", {{"front", 1.5}})),
        "refused: invalid args `front` for command `debug_focus`: invalid type: floating point `1.5`, expected i32");
    EXPECT_EQ(TestApp::answer_text(run.app().invoke("debug_focus", {{"front", 4294967296}})),
        "refused: invalid args `front` for command `debug_focus`: invalid value: integer `4294967296`, expected i32");
    // Null is accepted for front, unlike the two values above, and clear empties the log.
    EXPECT_EQ(focus_report(run, {{"front", nullptr}, {"clear", true}})["log"], nlohmann::json::array());
}

TEST(Activation, TheSelfTestCommandsAreRefusedInOtherRuns)
{
    PopdownRun run;
    for (auto const* name : {"debug_focus", "debug_item_click", "debug_shortcut"})
        EXPECT_EQ(TestApp::answer_text(run.app().invoke(name)), "refused: only in --selftest") << name;
    // The refusal has to come before any effect, so no event may have been raised either.
    EXPECT_TRUE(run.events().empty());
}

// A run of the person's own: the desktop's focus is asked for and handed back.
TEST(Activation, ARealRunPresentsTheWindowAndHandsTheFocusBackToTheWindowInFront)
{
    // In real mode the request goes to the headless platform, so its record carries the system's
    // answer instead of the simulated mark.
    PopdownRun run({"agent-vorna"}, config::RunMode::Real);
    auto& focus = run.app().platform().headless_focus();
    focus.set_front({.present = true, .id = 77, .pid = 4242});
    run.open_as_person(kCauseItemClick);
    EXPECT_TRUE(run.main().facts().focused);
    EXPECT_TRUE(run.logged("activation: asked for (on_open); the system's request answered true"));
    EXPECT_EQ(latest_show(run, "activation")["request"],
        (nlohmann::json {{"sent", true}, {"told_inactive_first", false}, {"modern_activate", false},
            {"system_request_answered", true}}));
    ASSERT_TRUE(last_activation_request(run.handle()));

    // The test itself states that the application has become active, as the hide is to find it.
    focus.set_signals({.app_active = true, .system_says_active = true, .frontmost_is_us = true});
    hide_popdown(run.handle(), "item");
    EXPECT_EQ(focus.calls().back(), "give_to 4242");
    EXPECT_TRUE(run.logged("activation: given back (item)"));

    // The window that was in front has gone meanwhile.
    focus.set_signals({});
    // With the signals cleared the application counts as inactive again, so the second open has
    // something to ask for.
    run.forget_last_hide();
    run.open_as_person(kCauseItemClick);
    focus.set_signals({.app_active = true});
    // The window was there when the pop-down opened and is gone at the hide. The attempt is then
    // logged and counted as failed.
    focus.set_front_gone(true);
    hide_popdown(run.handle(), "shortcut");
    EXPECT_TRUE(run.logged("activation: given back (shortcut): the app that was in front is gone"));
    EXPECT_EQ(pinchdiag::event_count("activation.give_back_failed"), 1u);
}

TEST(Activation, RightAfterAnActivationRequestAFocusLossIsLookedAtAgainIn350Ms)
{
    PopdownRun run({"agent-vorna"}, config::RunMode::Real);
    run.app().platform().headless_focus().set_front({.present = true, .id = 77, .pid = 4242});
    run.open_as_person(kCauseItemClick);

    // 100 ms after the show the application is still not fully active, so
    // it asks once more.
    auto const noted = [&run](char const* member) {
        // The predicate reads the newest record afresh on each call, so it can wait for a member
        // that a delayed job adds later.
        return [&run, member] { return show_record_json(last_shows(run.handle()).back()).contains(member); };
    };
    ASSERT_TRUE(run.run_posted_until(noted("after_100_ms")));
    // The signals were never set to active in this test, which is why the look after 100 ms sends
    // a second request.
    EXPECT_EQ(show_record_json(last_shows(run.handle()).back())["asked_again_at_100_ms"]["sent"], true);
    EXPECT_EQ(pinchdiag::event_count("activation.asked_again"), 1u);

    run.main().raise_event({.kind = platform::WindowEvent::Kind::FocusChanged, .focused = false});
    // The focus loss alone must not hide the window so soon after the request; it goes only when
    // the posted second look has run.
    EXPECT_TRUE(run.main().facts().visible);
    EXPECT_TRUE(run.run_posted_until([&] { return !run.main().facts().visible; }));
    EXPECT_TRUE(run.logged("pop-down hidden (blur)"));
    // The later note is still added to the show record although the pop-down has been hidden by
    // then.
    EXPECT_TRUE(run.run_posted_until(noted("after_500_ms")));
}
