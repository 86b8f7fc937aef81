/*
 * Drives the in-memory platform from both of its sides: the roles the program calls (windows,
 * tray, shortcut, clipboard and so on) and the headless accessors that play the desktop, by
 * clicking, pressing, refusing or changing displays. Both sides reach the same state, so what one
 * sets the other reads back. Things a person would notice are also gathered in one ordered list of
 * sightings, which several tests compare whole to prove that nothing extra was shown. A fresh app,
 * platform or display set is built in each test, so no state passes between them.
 */
#include "src/platform/headless/platform.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace vorna::platform;
using namespace vorna::platform::headless;

namespace {

// Without a position the option stays empty and the platform places the window; tests that depend
// on where a window stands pass a point.
WindowOptions options_for(std::string label, std::optional<Point> position = std::nullopt)
{
    WindowOptions options;
    options.label = std::move(label);
    options.position = position;
    return options;
}

// The third text stays empty and the last flag off; the tray test writes its nameless entry out in
// full because it needs that flag on.
MenuEntry entry(std::string id, std::string text, bool enabled = true)
{
    return {std::move(id), std::move(text), "", enabled, false};
}

} // namespace

TEST(HeadlessApp, PostedWorkRunsInOrderIncludingWorkPostedByWork)
{
    HeadlessApp app;
    std::vector<int> ran;
    app.post([&] {
        ran.push_back(1);
        // Queued during the drain, this goes behind the work already waiting, so 3 lands after 2
        // although it was posted by the first item.
        app.post([&] { ran.push_back(3); });
    });
    app.post([&] { ran.push_back(2); });
    // Posting must only queue: work run inside post() would already have filled the list here.
    EXPECT_TRUE(ran.empty());
    // The count takes in the nested item, so one call empties the queue (two posted here and one
    // from inside) and the next call finds nothing.
    EXPECT_EQ(app.run_posted(), 3u);
    EXPECT_EQ(ran, (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(app.run_posted(), 0u);
}

TEST(HeadlessApp, RunServesOtherThreadsOnTheMainThreadUntilQuit)
{
    HeadlessApp app;
    bool ran_on_main = false;
    bool after_quit_ran = false;
    // The lambda holds references to the locals above, so the thread has to be joined before they
    // go out of scope.
    std::thread worker([&] {
        EXPECT_FALSE(app.on_main_thread());
        app.post([&] {
            ran_on_main = app.on_main_thread();
            // Quitting from inside posted work ends run(), which hands the code 7 back to its
            // caller.
            app.quit(7);
            // Posted after the quit, even though still on the main thread, so it must be dropped;
            // the flag is checked at the end.
            app.post([&] { after_quit_ran = true; });
        });
    });
    EXPECT_EQ(app.run(), 7);
    // Joined before the flags are read; destroying a thread that is still joinable would end the
    // whole test program.
    worker.join();
    EXPECT_TRUE(ran_on_main);
    EXPECT_TRUE(app.quit_asked());
    // The same rule from outside run(): once quit has been asked, new work is neither run nor
    // counted.
    app.post([&] { after_quit_ran = true; });
    EXPECT_EQ(app.run_posted(), 0u);
    EXPECT_FALSE(after_quit_ran);
}

TEST(HeadlessApp, ASecondInstanceIsToldToEndAndTheFirstIsAskedToReopen)
{
    HeadlessApp first;
    int reopened = 0;
    EXPECT_EQ(first.claim_single_instance([&] { ++reopened; }), true);
    first.launch_again();
    // The reopen count is read only after the posted work has been drained, as the program's own
    // loop would do.
    first.run_posted();
    EXPECT_EQ(reopened, 1);

    HeadlessApp second;
    // Set before the claim, since it decides the answer: this instance gets false, where the first
    // one got true.
    second.set_other_instance_running(true);
    EXPECT_EQ(second.claim_single_instance([] {}), false);
    second.make_accessory();
    EXPECT_TRUE(second.accessory());
}

TEST(HeadlessWindows, WindowsKeepTheirStateAndComeInCreationOrder)
{
    HeadlessPlatform platform;
    auto& windows = platform.windows();
    // The pointers are borrowed from the platform's window list, so main must not be used once its
    // label has been closed below.
    auto* main = windows.create(options_for("main", Point {5000, 10})).value();
    auto* side = windows.create(options_for("side", Point {6000, 10})).value();

    // Labels are the key for find() and close(), so a second window under an open label is refused
    // with a message, and so is an empty label.
    auto const duplicate = windows.create(options_for("main"));
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error(), "a window labelled main is already open");
    EXPECT_FALSE(windows.create(options_for("")).has_value());

    ASSERT_EQ(windows.all().size(), 2u);
    EXPECT_EQ(windows.all()[0]->label(), "main");
    EXPECT_EQ(windows.find("side"), side);

    main->set_size(640, 480);
    main->set_origin({5100, 20});
    main->set_alpha(0.5);
    main->set_ignores_mouse(true);
    main->set_level(kFloatingLevel);
    main->order_in(Window::Order::Above);
    // A copy taken after all the setters; size and origin were set separately, and the frame has
    // to combine them as 5100,20 with 640 x 480.
    auto const facts = main->facts();
    EXPECT_EQ(facts.frame, (Rect {5100, 20, 640, 480}));
    EXPECT_EQ(facts.class_name, "HeadlessWindow");
    EXPECT_TRUE(facts.visible);
    EXPECT_EQ(facts.alpha, 0.5);
    EXPECT_TRUE(facts.ignores_mouse);
    EXPECT_EQ(facts.level, kFloatingLevel);
    EXPECT_EQ(main->make_panel(), "panel");

    windows.close("main");
    EXPECT_EQ(windows.find("main"), nullptr);
    // Closing takes the window out of the list as well as the lookup, and leaves the other
    // window's pointer as it was.
    EXPECT_EQ(windows.all(), std::vector<Window*> {side});
}

TEST(HeadlessWindows, FocusGoesToOneShownWindowAtATime)
{
    HeadlessPlatform platform;
    auto* main = platform.windows().create(options_for("main", Point {5000, 0})).value();
    auto* side = platform.windows().create(options_for("side", Point {6000, 0})).value();

    side->make_key();
    EXPECT_FALSE(side->facts().focused); // hidden windows take no focus
    // Both are shown first, because make_key() on a hidden window has no effect and the hand-over
    // below would prove nothing.
    main->order_in(Window::Order::Above);
    side->order_in(Window::Order::Above);
    main->make_key();
    side->make_key();
    EXPECT_FALSE(main->facts().focused);
    EXPECT_TRUE(side->facts().focused);
    // Hiding the focused window also takes its focus away.
    side->order_out();
    EXPECT_FALSE(side->facts().focused);
}

TEST(HeadlessWindows, TheWebViewRecordsScriptsZoomAndAnswersPageMessages)
{
    HeadlessPlatform platform;
    auto* window = platform.windows().create(options_for("main")).value();
    window->evaluate_script("first()");
    window->evaluate_script("second()");
    EXPECT_TRUE(window->set_zoom(1.25).has_value());
    // Zero is the edge of the accepted range. The refusal must leave the earlier zoom alone, which
    // is why 1.25 is still read back below.
    auto const bad_zoom = window->set_zoom(0);
    ASSERT_FALSE(bad_zoom.has_value());
    EXPECT_EQ(bad_zoom.error(), "zoom 0 is not a positive number");

    // The same window found by its label, now through the headless type that exposes what was
    // recorded.
    auto* recorded = platform.headless_window("main");
    EXPECT_EQ(recorded->scripts(), (std::vector<std::string> {"first()", "second()"}));
    EXPECT_EQ(recorded->zoom(), 1.25);

    // No page handler is set yet, so the message is reported as undelivered.
    EXPECT_FALSE(recorded->send_page_message("{}", [](auto) {}));
    window->on_page_message([](std::string const& body, auto answer) { answer(PageReply {"echo " + body}); });
    std::string answered;
    // The handler answers within the call, so the reply can be read straight after it.
    EXPECT_TRUE(recorded->send_page_message("ping", [&](vorna::Result<PageReply> answer) {
        answered = answer ? answer->body : "failed";
    }));
    EXPECT_EQ(answered, "echo ping");
}

TEST(HeadlessSightings, AShownWindowIsSeenWhenItComesOntoADisplay)
{
    HeadlessPlatform platform;
    auto* window = platform.windows().create(options_for("main", Point {2000, 0})).value();
    window->set_origin({100, 0}); // hidden: nobody sees it
    window->set_origin({2000, 0});
    window->order_in(Window::Order::Above); // shown, off the display
    // Two conditions must hold together: the window was on the display while hidden and is now
    // shown while off it, and neither counts.
    EXPECT_TRUE(platform.seen().empty());

    window->set_origin({1300, 0});
    window->set_origin({1200, 0}); // still on it: the same sighting
    EXPECT_EQ(platform.seen().all(),
        (std::vector<Sighting> {{SightingKind::WindowOnDisplay, "main at 1300,0 (400 x 300), alpha 1"}}));

    // Leaving the display ends the first sighting, so that coming onto one again counts as new.
    window->set_origin({2000, 0});
    // The window stands still and the display comes to it: the second one spans x 1440 to 3360,
    // which takes in 2000, so the count goes from one to two.
    platform.headless_displays().change_to({plain_display({0, 0, 1440, 900}), plain_display({1440, 0, 1920, 1080})});
    EXPECT_EQ(platform.seen().count(SightingKind::WindowOnDisplay), 2u);
}

TEST(HeadlessDisplays, AChangeRunsEveryHandlerInOrderWithTheNewDisplays)
{
    HeadlessDisplays displays(one_display());
    std::vector<std::string> calls;
    // Reads the size during the call, so "first 0" proves that the new, empty list was in place
    // before the handlers ran.
    displays.on_change([&] { calls.push_back("first " + std::to_string(displays.displays().size())); });
    displays.on_change([&] { calls.push_back("second"); });
    displays.change_to({});
    EXPECT_EQ(calls, (std::vector<std::string> {"first 0", "second"}));
}

TEST(HeadlessTray, TheItemKeepsItsStateAndAnswersClicksAndMenuChoices)
{
    HeadlessPlatform platform;
    auto& tray = platform.headless_tray();
    std::vector<std::string> events;
    Menu const menu = {
        entry("about", "About"),
        MenuEntry {"", "", "", true, true},
        entry("updates", "Check for Updates…", false),
        entry("quit", "Quit"),
    };
    TrayHandlers handlers {
        .activated = [&](Point where) { events.push_back(fmt::format("click {},{}", where.x, where.y)); },
        .menu_chosen = [&](std::string const& id) { events.push_back("chose " + id); },
    };

    // Before create() there is no item to hit, so the click is refused and leaves no event.
    EXPECT_FALSE(tray.click({1, 1}));
    EXPECT_EQ(platform.tray().create(menu, handlers), true);
    platform.tray().set_title("3");
    platform.tray().set_tooltip("Dador Vorna");
    platform.tray().set_icon({{.width = 1, .height = 1, .pixels = {0xFF000000}}});
    // An item whose place is not yet known has no frame, even though it exists.
    EXPECT_EQ(platform.tray().frame(), std::nullopt);

    EXPECT_TRUE(tray.click({700, 12}));
    // With no frame from the host, one of 24 x 24 is centred on the click: 700 - 12 = 688 and 12 -
    // 12 = 0.
    EXPECT_EQ(platform.tray().frame(), (Rect {688, 0, 24, 24}));
    // A frame given by the host takes the place of the one worked out from the click.
    tray.set_host_frame(Rect {680, 0, 30, 28});
    EXPECT_EQ(platform.tray().frame(), (Rect {680, 0, 30, 28}));
    EXPECT_TRUE(tray.choose("quit"));
    // Refused because the entry is disabled; the next is not in the menu, and the empty id must
    // not match the nameless entry. None of the three reaches the handler.
    EXPECT_FALSE(tray.choose("updates"));
    EXPECT_FALSE(tray.choose("nothing"));
    EXPECT_FALSE(tray.choose(""));
    EXPECT_EQ(events, (std::vector<std::string> {"click 700,12", "chose quit"}));
    EXPECT_EQ(tray.title(), "3");
    EXPECT_EQ(tray.tooltip(), "Dador Vorna");
    EXPECT_EQ(tray.icon().size(), 1u);
    EXPECT_EQ(tray.menu().size(), 4u);
    // One sighting for the item's appearance; the title, tooltip, icon and clicks add none.
    EXPECT_EQ(platform.seen().all(), (std::vector<Sighting> {{SightingKind::TrayItem, "tray item shown"}}));

    platform.tray().remove();
    EXPECT_FALSE(platform.tray().exists());
    // Removal clears the frame too, including the one the host had given.
    EXPECT_EQ(platform.tray().frame(), std::nullopt);
}

TEST(HeadlessTray, WithoutATrayHostNothingIsShown)
{
    HeadlessPlatform platform;
    platform.headless_tray().set_host_present(false);
    // A missing host is answered with false, and no item or sighting is left behind.
    EXPECT_EQ(platform.tray().create({}, {}), false);
    EXPECT_FALSE(platform.tray().exists());
    EXPECT_TRUE(platform.seen().empty());
}

TEST(HeadlessShortcut, RegistrationsAreRecordedPressedAndCanBeTaken)
{
    HeadlessPlatform platform;
    auto& shortcut = platform.headless_shortcut();
    Accelerator const accelerator {.control = true, .alt = true, .super = true, .key = "V"};
    int presses = 0;

    // Acts as another program holding the keys, so the registration fails and its handler must not
    // be kept: press() finds nothing to run.
    shortcut.set_taken(true);
    auto const taken = platform.shortcut().register_shortcut(accelerator, [&] { ++presses; });
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), "taken");
    EXPECT_FALSE(shortcut.press());
    EXPECT_TRUE(platform.seen().empty());

    shortcut.set_taken(false);
    EXPECT_TRUE(platform.shortcut().register_shortcut(accelerator, [&] { ++presses; }).has_value());
    EXPECT_TRUE(shortcut.press());
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(shortcut.registered(), accelerator);
    // Attempts include the refused one, while the sightings below hold only the registration that
    // succeeded.
    EXPECT_EQ(shortcut.attempts().size(), 2u);
    EXPECT_EQ(platform.seen().all(),
        (std::vector<Sighting> {{SightingKind::Shortcut, "shortcut Ctrl+Alt+Super+V registered"}}));

    platform.shortcut().unregister_shortcut();
    EXPECT_FALSE(shortcut.press());
    EXPECT_EQ(shortcut.unregistrations(), 1);
}

TEST(HeadlessDesktop, AutostartClipboardLookAndFocusRecordTheirCalls)
{
    HeadlessPlatform platform;
    EXPECT_TRUE(platform.autostart().set_enabled(true).has_value());
    EXPECT_TRUE(platform.autostart().enabled());
    // The failing call is still recorded as a request, but the enabled state stays as it was and
    // no sighting is added.
    platform.headless_autostart().fail_with("no autostart folder");
    EXPECT_EQ(platform.autostart().set_enabled(false).error(), "no autostart folder");
    EXPECT_TRUE(platform.autostart().enabled());
    EXPECT_EQ(platform.headless_autostart().requests(), (std::vector<bool> {true, false}));

    EXPECT_TRUE(platform.clipboard().write_text("resume me").has_value());
    EXPECT_EQ(platform.headless_clipboard().written(), std::vector<std::string> {"resume me"});

    platform.headless_look().set_system_prefers_dark(true);
    EXPECT_TRUE(platform.look().system_prefers_dark());
    platform.look().apply(Appearance::Dark);
    platform.look().apply(Appearance::System);
    // System is recorded as it was asked for, not turned into the dark look the system prefers.
    EXPECT_EQ(platform.headless_look().applied(), (std::vector<Appearance> {Appearance::Dark, Appearance::System}));

    // Without the guard installed the focus role passes every call on.
    platform.focus().remember_active_window();
    platform.focus().activate_app();
    platform.focus().give_focus_back();
    EXPECT_EQ(platform.headless_focus().calls(),
        (std::vector<std::string> {"remember_active_window", "activate_app", "give_focus_back"}));

    // Whole list in call order: the failed autostart change, the look changes and
    // remember_active_window leave no trace here.
    EXPECT_EQ(platform.seen().all(), (std::vector<Sighting> {
                                         {SightingKind::LoginItem, "launch at login on"},
                                         {SightingKind::Clipboard, "clipboard written"},
                                         {SightingKind::Activation, "the application activated"},
                                         {SightingKind::Activation, "the focus given back"},
                                     }));
}
