#include "src/popdown/popdown.h"

#include "src/popdown/window_commands.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"
#include "tests/support/app/popdown_run.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorna;
using namespace vorna::lib;
using platform::Display;
using platform::Rect;
using vorna::testing::PageEventSeen;
using vorna::testing::PopdownRun;

namespace {

platform::WindowEvent focus_lost()
{
    return {.kind = platform::WindowEvent::Kind::FocusChanged, .focused = false};
}

// The page's listen for the opening event, as a loaded page sends it.
void page_listens_for_open(PopdownRun& run)
{
    run.app().bridge().on_message_for_tests("main", R"({"kind":"listen","event":"vorna://open"})", [](auto) {});
}

// The item is 24 wide, so its centre lies at x + 12, the 12 in the origins expected below. Scale
// and hidden keep their defaults.
ItemRect item_at(double x, double y, Rect work)
{
    return {.x = x, .y = y, .width = 24, .height = 24, .work_x = work.x, .work_y = work.y, .work_width = work.width,
        .work_height = work.height};
}

} // namespace

TEST(Popdown, APersonsToggleOpensThroughThePageAndItsShowIsRecordedWithItsCause)
{
    PopdownRun run;
    // The cause is noted ahead of the toggle and waits for the next show, which puts it into its
    // record. A show that finds none is put down to the page itself.
    note_show_cause(run.handle(), kCauseItemClick);
    toggle_popdown(run.handle(), Rect {1200, 0, 24, 24});

    // The page gets the item as measured against its display, with work area and scale, and not
    // the raw rectangle of the toggle.
    auto const item = item_rect_on(run.app().platform().displays().displays(), Rect {1200, 0, 24, 24});
    EXPECT_EQ(run.events("vorna://open"), (std::vector<PageEventSeen> {{"vorna://open", frame_json(item)}}));
    auto block = run.state().window.copy();
    EXPECT_TRUE(block.open_pending);
    EXPECT_TRUE(block.person_asked);
    EXPECT_EQ(block.last_item_rect, item);
    EXPECT_FALSE(run.main().facts().visible);

    // The page's answer is what makes the window visible. It also uses up open_pending and
    // person_asked, so a later show is not counted as the person's.
    ASSERT_EQ(vorna::testing::TestApp::answer_text(run.show({900, 30, 537, 588})), "null");
    EXPECT_TRUE(run.main().facts().visible);
    block = run.state().window.copy();
    EXPECT_FALSE(block.open_pending);
    EXPECT_FALSE(block.person_asked);

    // A second show with no toggle between is the page's own.
    (void)run.show({900, 30, 600, 400.5});
    auto const shows = last_shows(run.handle());
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(shows[0].n, 1u);
    EXPECT_EQ(shows[0].opened_by, kCauseItemClick);
    EXPECT_TRUE(shows[0].the_person_asked);
    EXPECT_EQ(shows[1].opened_by, kCausePageItself);
    EXPECT_FALSE(shows[1].the_person_asked);
    EXPECT_EQ(run.times_logged("first pop-down shown (537x588)"), 1u);
    EXPECT_FALSE(run.logged("first pop-down shown (600x400.5)"));
}

TEST(Popdown, TogglingAVisibleDockedPopdownHidesItAndAToggleRightAfterAHideDoesNotReopen)
{
    PopdownRun run;
    run.open_as_person(kCauseItemClick);
    run.forget_events();

    toggle_popdown(run.handle(), std::nullopt);
    EXPECT_FALSE(run.main().facts().visible);
    EXPECT_TRUE(run.logged("pop-down hidden (item)"));
    EXPECT_EQ(run.events(), (std::vector<PageEventSeen> {{"vorna://hidden", "\"item\""}}));
    auto const closed = show_record_json(last_shows(run.handle()).back())["closed"];
    EXPECT_EQ(closed["why"], "item");
    EXPECT_EQ(closed["activation_given_back"], false);
    EXPECT_TRUE(closed["just_before"].contains("panel_key"));

    // The click that took the focus away hid the pop-down: its toggle, within
    // 350 ms, must not open it again.
    toggle_popdown(run.handle(), std::nullopt);
    EXPECT_TRUE(run.events("vorna://open").empty());
    // Nothing is hidden twice.
    hide_popdown(run.handle(), "page");
    EXPECT_EQ(run.events("vorna://hidden").size(), 1u);

    // Drops the memory of the last hide, so the 350 ms need not be waited out.
    run.forget_last_hide();
    toggle_popdown(run.handle(), std::nullopt);
    EXPECT_EQ(run.events("vorna://open"), (std::vector<PageEventSeen> {{"vorna://open", "null"}}));
}

TEST(Popdown, ATornOffPopdownIsDockedByTheToggleButHiddenByTheShortcut)
{
    PopdownRun run;
    (void)run.show({300, 300, 537, 588}, false);
    ASSERT_FALSE(run.state().docked.load());
    run.forget_events();

    toggle_popdown(run.handle(), Rect {1200, 0, 24, 24});
    run.run_posted();
    EXPECT_TRUE(run.main().facts().visible);
    ASSERT_EQ(run.events().size(), 1u);
    EXPECT_EQ(run.events()[0].name, "vorna://dock");
    EXPECT_EQ(run.main().panel_modes().back(), platform::PanelMode::Docked);

    shortcut_pressed(run.handle());
    EXPECT_FALSE(run.main().facts().visible);
    EXPECT_EQ(run.events("vorna://hidden"), (std::vector<PageEventSeen> {{"vorna://hidden", "\"shortcut\""}}));

    // Hidden, the shortcut opens it as a person's show.
    run.forget_last_hide();
    shortcut_pressed(run.handle());
    EXPECT_EQ(run.events("vorna://open").size(), 1u);
    EXPECT_EQ(take_show_cause(run.handle()), kCauseShortcut);
}

TEST(Popdown, APageThatNeverShowsThePopdownGetsItAtTheDefaultFrameAfter500Ms)
{
    PopdownRun run;
    // The 500 ms run from when the page listens, so it must listen before the toggle for the wait
    // to start at once.
    page_listens_for_open(run);
    toggle_popdown(run.handle(), Rect {1200, 0, 24, 24});
    ASSERT_TRUE(run.run_posted_until([&] { return run.main().facts().visible; }));
    EXPECT_TRUE(run.logged("page did not size the pop-down in 500 ms; showing it at the default frame"));
    auto const frame = run.main().facts().frame;
    // The window's right edge stands 46 past the item's centre, and 46 - 537 is the -491: 1200 +
    // 12 - 491 = 721. The test offset comes on top of that.
    EXPECT_EQ(frame.x, 1200 + 12 - 491 + platform::test_window_offset());
    EXPECT_EQ(frame.y, 23);
    EXPECT_TRUE(run.main().facts().visible);
    EXPECT_FALSE(run.state().window.copy().open_pending);
    EXPECT_TRUE(last_shows(run.handle()).empty()); // no show record, no activation
}

// A click while the page still loads: the wait for the page's frame starts
// when the page can hear the open, so the window is not shown unplaced.
TEST(Popdown, APageStillLoadingHasItsTimeToSizeThePopdownFromWhenItListens)
{
    PopdownRun run;
    toggle_popdown(run.handle(), Rect {1200, 0, 24, 24});
    // 800 ms outlasts the 500 ms wait, so a wait counted from the toggle would have shown the
    // window by now.
    auto const loading_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    (void)run.run_posted_until([&] { return std::chrono::steady_clock::now() >= loading_until; });
    EXPECT_FALSE(run.main().facts().visible) << "shown before the page could hear the open";
    EXPECT_FALSE(run.logged("page did not size the pop-down in 500 ms; showing it at the default frame"));

    page_listens_for_open(run);
    ASSERT_TRUE(run.run_posted_until([&] { return !run.events("vorna://open").empty() && run.main().facts().visible; }));
    EXPECT_EQ(run.events("vorna://open").size(), 1u) << "the open reaches the page once it listens";
    EXPECT_TRUE(run.logged("page did not size the pop-down in 500 ms; showing it at the default frame"));
}

TEST(Popdown, TheDefaultFrameHangsUnderATopItemStandsAboveABottomOneAndStaysInTheWorkArea)
{
    Rect const top_bar {0, 25, 1440, 875};
    Rect const bottom_bar {0, 0, 1440, 870};
    struct Case {
        char const* name;
        ItemRect item;
        platform::Point want;
    };
    // A window 537 wide has its right edge 46 past the item's centre: 1200 + 12 + 46 - 537 = 721.
    // It overlaps the item by 1, so y is 24 - 1 = 23 under a top item and 873 - 589 + 1 = 285 over
    // a bottom one. Then it is held in the work area: the item at x 10 gives -469 and becomes 0,
    // the one at 1430 gives 951 and becomes 903, and the window 1200 high gives y -326 and becomes
    // 0.
    Case const cases[] = {
        {"an item in a top bar", item_at(1200, 0, top_bar), {1200 + 12 + 46 - 537, 23}},
        {"an item in a bottom bar", item_at(1200, 873, bottom_bar), {1200 + 12 + 46 - 537, 873 - 589 + 1}},
        {"an item at the left end", item_at(10, 873, bottom_bar), {0, 873 - 589 + 1}},
        {"a tall window over a bottom item", item_at(700, 873, bottom_bar), {700 + 12 + 46 - 537, 0}},
        {"an item at the right end", item_at(1430, 0, top_bar), {1440 - 537, 23}},
    };
    for (auto const& c : cases) {
        // The height hangs on the case's name: a new tall case must start with "a tall", or it is
        // tested at 589.
        double const height = std::string_view(c.name).starts_with("a tall") ? 1200 : 589;
        auto const origin = default_popdown_origin(c.item, 537, height);
        EXPECT_EQ(origin.x, c.want.x) << c.name;
        EXPECT_EQ(origin.y, c.want.y) << c.name;
    }
}

TEST(Popdown, TheItemIsMeasuredOnTheDisplayThatHoldsIt)
{
    // The displays span x 0 to 1440 and 1440 to 3360, so 3400 lies right of both. The second has
    // scale 2, yet x 2000 comes back undivided.
    std::vector<Display> const displays {
        {.frame = {0, 0, 1440, 900}, .work_area = {0, 27, 1440, 873}, .scale = 1},
        {.frame = {1440, 0, 1920, 1080}, .work_area = {1440, 32, 1920, 1048}, .scale = 2},
    };
    struct Case {
        char const* what;
        Rect raw;
        double x;
        double work_x;
        double scale;
        bool hidden;
    };
    // An item on no display is placed 220 in from the first display's right edge, at 1220, and
    // marked hidden, while its y stays as given. Touching is not enough: -24 + 24 = 0 meets the
    // edge without overlap.
    for (auto const& c : std::initializer_list<Case> {
             {"on the first display", {1300, 0, 24, 24}, 1300, 0, 1, false},
             {"on the second display", {2000, 4, 30, 24}, 2000, 1440, 2, false},
             {"off every display: the first is used", {-500, -500, 24, 24}, 1440 - 220, 0, 1, true},
             {"right of every display", {3400, 0, 24, 24}, 1440 - 220, 0, 1, true},
             {"its right edge touching the display's left edge", {-24, 0, 24, 24}, 1440 - 220, 0, 1, true},
         }) {
        auto const item = item_rect_on(displays, c.raw);
        ASSERT_TRUE(item) << c.what;
        EXPECT_EQ(item->x, c.x) << c.what;
        EXPECT_EQ(item->y, c.raw.y) << c.what;
        EXPECT_EQ(item->work_x, c.work_x) << c.what;
        EXPECT_EQ(item->scale, c.scale) << c.what;
        EXPECT_EQ(item->hidden, c.hidden) << c.what;
    }
    EXPECT_FALSE(item_rect_on({}, Rect {0, 0, 24, 24}));
}

TEST(Popdown, TheItemsJsonHasItsTenMembersInOrder)
{
    EXPECT_EQ(frame_json(std::nullopt), "null");
    ItemRect item {.x = 10, .y = 0, .width = 22.5, .height = 24, .work_x = 0, .work_y = 27, .work_width = 1440,
        .work_height = 873, .scale = std::nan(""), .hidden = true};
    // Compared as text, since the order of members and the .0 of whole numbers count. JSON has no
    // NaN, so the scale becomes null.
    EXPECT_EQ(frame_json(item),
        R"({"x":10.0,"y":0.0,"w":22.5,"h":24.0,"wx":0.0,"wy":27.0,"ww":1440.0,"wh":873.0,"scale":null,"hidden":true})");
}

TEST(Popdown, TheTrayMenuOpensThePopdownBeforeTellingThePage)
{
    PopdownRun run;
    tray_menu_chosen(run.handle(), "settings");
    EXPECT_EQ(take_show_cause(run.handle()), kCauseMenuSettings);
    auto events = run.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "vorna://open");
    EXPECT_EQ(events[1], (PageEventSeen {"vorna://settings", "null"}));

    // Already open: only the page is told.
    (void)run.show();
    run.forget_events();
    tray_menu_chosen(run.handle(), "scoreboard");
    tray_menu_chosen(run.handle(), "updates");
    EXPECT_EQ(run.events(), (std::vector<PageEventSeen> {{"vorna://score", "null"}, {"vorna://update-check", "null"}}));

    // About, Getting Started and What's New open their side windows.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
    // Stands in for the opener and records what it is asked, so no side window is made. The pairs
    // are kind and page: about asks for kind 2, started for 0 and whatsnew for 1, each with page
    // 1.
    run.handle().open_side_window = [&](std::uint32_t kind, std::uint32_t page) -> Result<void> {
        asked.emplace_back(kind, page);
        return {};
    };
    for (auto id : {"about", "started", "whatsnew"})
        tray_menu_chosen(run.handle(), id);
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::uint32_t>> {{2, 1}, {0, 1}, {1, 1}}));
    EXPECT_TRUE(run.main().facts().visible);
    // The tray's toggle hides with the same cause as the shortcut, so the page is told "shortcut"
    // and not "item".
    tray_menu_chosen(run.handle(), "toggle");
    EXPECT_FALSE(run.main().facts().visible);
    EXPECT_EQ(run.events("vorna://hidden").back().payload, "\"shortcut\"");
    tray_menu_chosen(run.handle(), "quit");
    EXPECT_TRUE(run.app().platform().headless_app().quit_asked());
}

TEST(Popdown, WindowEventsOfTheMainWindowReachThePageAndACloseOnlyHides)
{
    PopdownRun run;
    (void)run.show();
    run.forget_events();
    run.main().raise_event({.kind = platform::WindowEvent::Kind::Moved});
    EXPECT_EQ(run.events(), (std::vector<PageEventSeen> {{"vorna://moved", "null"}}));

    run.main().raise_event({.kind = platform::WindowEvent::Kind::CloseRequested});
    EXPECT_FALSE(run.main().facts().visible);
    EXPECT_TRUE(run.logged("pop-down hidden (close)"));
    // A close request hides the window but must not destroy it: it can still be found by its name.
    EXPECT_NE(run.app().platform().headless_window("main"), nullptr);
}

TEST(Popdown, TheDockedPopdownHidesOnFocusLossUnlessTornOffOrAChooserIsOpen)
{
    PopdownRun run;
    (void)run.show();
    run.main().raise_event({.kind = platform::WindowEvent::Kind::FocusChanged, .focused = true});
    EXPECT_TRUE(run.main().facts().visible);

    // The flag is set without naming a run, so it must be cleared again, or the focus loss at the
    // end of this case would hide nothing.
    set_chooser_open(true);
    run.main().raise_event(focus_lost());
    EXPECT_TRUE(run.main().facts().visible);
    set_chooser_open(false);

    (void)run.show({300, 300, 537, 588}, false);
    run.main().raise_event(focus_lost());
    EXPECT_TRUE(run.main().facts().visible);

    (void)run.show();
    run.main().raise_event(focus_lost());
    EXPECT_FALSE(run.main().facts().visible);
    EXPECT_EQ(run.events("vorna://hidden").back().payload, "\"blur\"");
}

TEST(Popdown, ASelfTestRunNeverHidesOnFocusLoss)
{
    // The same show and focus loss hide the window in the case above; the argument makes the
    // difference.
    PopdownRun run({"agent-vorna", "--selftest"});
    (void)run.show();
    run.main().raise_event(focus_lost());
    EXPECT_TRUE(run.main().facts().visible);
}
