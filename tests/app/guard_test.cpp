#include "src/platform/guard.h"

#include "src/platform/headless/platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vorna::platform;
using namespace vorna::platform::headless;
using vorna::config::RunMode;

namespace {

class Guard : public ::testing::Test {
protected:
    // Resetting here as well as in TearDown keeps a test independent of whatever ran before it in
    // the same process. The guard's lines go to the member vector, so tests can compare them word
    // for word.
    void SetUp() override
    {
        reset_guard_for_tests();
        vorna::config::reset_published_run_mode_for_tests();
        set_guard_line_sink_for_tests([this](std::string const& line) { lines.push_back(line); });
    }

    void TearDown() override
    {
        // The sink holds a pointer to this fixture, so it is taken out before the fixture is
        // destroyed; a line printed later would otherwise be written to a dead vector.
        set_guard_line_sink_for_tests({});
        reset_guard_for_tests();
        vorna::config::reset_published_run_mode_for_tests();
    }

    // A Test run with the guard installed, as the start sequence leaves it.
    void install()
    {
        vorna::config::publish_run_mode(RunMode::Test);
        install_guard(platform.windows(), platform.displays());
    }

    // Creates the window without showing it, so its frame stays at the given position even with
    // the guard installed. On failure it records the error and returns null, as EXPECT does not
    // stop the test.
    Window* open(std::string const& label, Point position = {})
    {
        WindowOptions options;
        options.label = label;
        options.position = position;
        auto window = platform.windows().create(options);
        EXPECT_TRUE(window.has_value()) << window.error();
        return window.value_or(nullptr);
    }

    std::vector<Rect> frames() { return display_frames(platform.displays().displays()); }

    HeadlessPlatform platform;
    std::vector<std::string> lines;
};

// For "Test" and "shortcut" this gives "guard: a Test run asked for shortcut and was refused".
std::string refusal_line(std::string_view mode, std::string_view action)
{
    return "guard: a " + std::string(mode) + " run asked for " + std::string(action) + " and was refused";
}

} // namespace

TEST_F(Guard, CountsStartAtZeroAndRefusalsPrintOneLinePerKind)
{
    vorna::config::publish_run_mode(RunMode::Test);
    // The whole object is compared as text: every kind is listed even at zero, and the keys come
    // in alphabetical order.
    EXPECT_EQ(guard_refusal_counts().dump(),
        R"({"activate":0,"activate_other":0,"clipboard":0,"front_window":0,"key_window":0,"login_item":0,)"
        R"("menu_bar_item":0,"on_a_display":0,"shortcut":0})");

    // Asked twice on purpose: the count goes to 2, but the line is printed for the first refusal
    // only.
    guard_refuse(GuardAction::Shortcut);
    guard_refuse(GuardAction::Shortcut);
    guard_refuse_activate_other();

    EXPECT_EQ(guard_refusal_count(GuardAction::Shortcut), 2u);
    EXPECT_EQ(guard_refusal_counts()["activate_other"], 1);
    EXPECT_EQ(lines, (std::vector<std::string> {refusal_line("Test", "shortcut"), refusal_line("Test", "activate_other")}));
}

TEST_F(Guard, RefusalLinesNameThePublishedModeAndUnsetAsTest)
{
    struct Case {
        std::optional<RunMode> mode;
        std::string line;
    };
    // Each mode that is not Real refuses, and its name appears in the line. With no mode published
    // the guard acts, and words its line, as for Test.
    std::vector<Case> const cases = {
        {std::nullopt, refusal_line("Test", "clipboard")},
        {RunMode::Test, refusal_line("Test", "clipboard")},
        {RunMode::Lab, refusal_line("Lab", "clipboard")},
        {RunMode::Refused, refusal_line("Refused", "clipboard")},
    };
    for (auto const& c : cases) {
        // Without this reset only the first case would print, because a kind of refusal gets one
        // line until the guard is reset.
        reset_guard_for_tests();
        vorna::config::reset_published_run_mode_for_tests();
        if (c.mode)
            vorna::config::publish_run_mode(*c.mode);
        lines.clear();
        EXPECT_FALSE(guard_allows_side_effects());
        guard_refuse(GuardAction::Clipboard);
        EXPECT_EQ(lines, std::vector<std::string> {c.line});
    }
    // Real is checked apart from the table since it has no refusal line to compare.
    vorna::config::reset_published_run_mode_for_tests();
    vorna::config::publish_run_mode(RunMode::Real);
    EXPECT_TRUE(guard_allows_side_effects());
}

TEST_F(Guard, OffsetsAndOffDisplayPlacesFollowTheDisplays)
{
    struct Case {
        std::vector<Rect> displays;
        double offset;
        double off_x;
    };
    // The offset is 4000 plus the width from the leftmost to the rightmost edge, rounded up:
    // displays from -1920 to 1440 span 3360, giving 7360. The off-display place is 2000 past the
    // rightmost edge, also rounded up: 100.5 gives 2101, and a display that ends at 0 gives 2000.
    // A display above another adds no width, so it changes neither.
    std::vector<Case> const cases = {
        {{}, 4000, 2000},
        {{{0, 0, 1440, 900}}, 5440, 3440},
        {{{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}}, 7360, 3440},
        {{{-1920, 0, 1920, 1080}}, 5920, 2000},
        {{{0, 0, 1440, 900}, {0, -900, 1440, 900}}, 5440, 3440},
        {{{0, 0, 100.5, 50}}, 4101, 2101},
        {{{-0.5, 0, 0.5, 50}}, 4001, 2000},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(test_offset_for(c.displays), c.offset) << c.displays.size() << " displays";
        EXPECT_EQ(off_display_x(c.displays), c.off_x) << c.displays.size() << " displays";
    }
}

TEST_F(Guard, OnlySharedInteriorCountsAsOnADisplay)
{
    std::vector<Rect> const display = {{0, 0, 1440, 900}};
    struct Case {
        Rect frame;
        bool on_a_display;
    };
    // Sharing an edge is not enough; the two areas must overlap. The window at 1439,899 covers
    // just the last unit of the display in each direction, and the one at -399,-299 reaches 1,1,
    // so both count.
    std::vector<Case> const cases = {
        {{1440, 0, 400, 300}, false}, // touching the right edge
        {{-400, 0, 400, 300}, false}, // touching the left edge
        {{0, 900, 400, 300}, false},  // touching the bottom edge
        {{1439, 899, 400, 300}, true},
        {{-399, -299, 400, 300}, true},
        {{5540, 0, 400, 300}, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(overlaps_a_display(c.frame, display), c.on_a_display) << c.frame.x << "," << c.frame.y;
}

TEST_F(Guard, AWindowShownInATestRunEndsInvisibleOffEveryDisplayAndNotKey)
{
    install();
    auto* window = open("main");
    // Asks for the front and for the keyboard, the two things a Test run must not get. The window
    // still reports itself visible, so code that waits for it to be shown goes on working.
    window->order_in(Window::Order::Above);
    window->make_key();

    auto const facts = window->facts();
    EXPECT_TRUE(facts.visible);
    EXPECT_EQ(facts.alpha, 0);
    EXPECT_TRUE(facts.ignores_mouse);
    EXPECT_EQ(facts.level, kBelowDesktopLevel);
    EXPECT_FALSE(facts.focused);
    // The window started at 0, and the offset of 5440 and a further 100 bring it to 5540, well
    // past the display's right edge at 1440.
    EXPECT_EQ(facts.frame, (Rect {5540, 0, 400, 300}));
    EXPECT_FALSE(overlaps_a_display(facts.frame, frames()));
    EXPECT_EQ(test_window_offset(), 5440);
    EXPECT_EQ(guard_counts().moved_off_before_showing, 1u);
    // The order that reached the headless window is Below, though Above was asked for.
    EXPECT_EQ(platform.headless_window("main")->last_order(), Window::Order::Below);
    EXPECT_TRUE(platform.seen().empty());
    EXPECT_TRUE(lines.empty());

    // Shown again from off the displays: nothing more to move.
    window->order_out();
    // The window kept its place while hidden and is already clear of the display, so the count of
    // moves stays at 1.
    window->order_in(Window::Order::Above);
    EXPECT_EQ(guard_counts().moved_off_before_showing, 1u);
}

TEST_F(Guard, AWindowTheOffsetWouldLeaveOnADisplayGoesPastTheRightmostEdge)
{
    install();
    // With an offset of only 1000 a window from x 0 would still lie within the 1440 wide display,
    // so the guard falls back to the off-display place: 1440 + 2000 = 3440.
    set_test_window_offset(1000);
    auto* window = open("main");
    window->order_in(Window::Order::Above);
    EXPECT_EQ(window->facts().frame.x, 3440);
    EXPECT_TRUE(platform.seen().empty());
}

TEST_F(Guard, WithNoDisplaysAWindowIsShownWhereItIs)
{
    // The displays are removed before the guard is installed, so it never sees any.
    platform.headless_displays().change_to({});
    install();
    auto* window = open("main", {10, 20});
    // True means the window is off the displays, which holds trivially when there are none. No
    // move is made or counted, yet the window is still made invisible.
    EXPECT_TRUE(guard_keep_out_of_sight(*window, platform.displays()));
    window->order_in(Window::Order::Above);
    EXPECT_EQ(window->facts().frame, (Rect {10, 20, 400, 300}));
    EXPECT_TRUE(window->facts().visible);
    EXPECT_EQ(window->facts().alpha, 0);
    EXPECT_EQ(guard_counts().moved_off_before_showing, 0u);
}

// A window whose alpha change asks the guard again, as a toolkit's signal
// handler might while keep-out is at work.
class ReenteringWindow final : public Window {
public:
    // Both arguments are held by reference and must outlive this wrapper.
    ReenteringWindow(Window& inner, Displays& displays)
        : m_inner(inner)
        , m_displays(displays)
    {
    }
    std::string const& label() const override { return m_inner.label(); }
    WindowFacts facts() const override { return m_inner.facts(); }
    void order_in(Order order) override { m_inner.order_in(order); }
    void order_out() override { m_inner.order_out(); }
    void make_key() override { m_inner.make_key(); }
    void set_origin(Point origin) override { m_inner.set_origin(origin); }
    void set_size(double width, double height) override { m_inner.set_size(width, height); }
    // The change is passed on first, then the guard is asked about this wrapper and not the inner
    // window, so its own calls come back through here. If the nested call did the full work it
    // would set the alpha again and never end.
    void set_alpha(double alpha) override
    {
        m_inner.set_alpha(alpha);
        nested_answers.push_back(guard_keep_out_of_sight(*this, m_displays));
    }
    void set_ignores_mouse(bool ignores) override { m_inner.set_ignores_mouse(ignores); }
    void set_level(int level) override { m_inner.set_level(level); }
    std::string make_panel() override { return m_inner.make_panel(); }
    vorna::Result<void> set_zoom(double zoom) override { return m_inner.set_zoom(zoom); }
    void evaluate_script(std::string const& script) override { m_inner.evaluate_script(script); }
    void on_page_message(PageMessage handler) override { m_inner.on_page_message(std::move(handler)); }

    // One answer for each set_alpha call, in order.
    std::vector<bool> nested_answers;

private:
    Window& m_inner;
    Displays& m_displays;
};

TEST_F(Guard, ANestedKeepOutOnlyAnswersWhetherTheWindowIsOffTheDisplays)
{
    install();
    ReenteringWindow window(*open("main"), platform.displays());
    EXPECT_TRUE(guard_keep_out_of_sight(window, platform.displays()));
    // A single false shows two things: the alpha was set once, and it was set before the window
    // was moved. The outer call still finishes its work, and the nested one adds neither a move
    // nor a refusal.
    EXPECT_EQ(window.nested_answers, std::vector<bool> {false}); // asked while still on the display
    EXPECT_EQ(window.facts().frame.x, 5540);
    EXPECT_EQ(guard_counts().moved_off_before_showing, 1u);
    EXPECT_EQ(guard_refusal_count(GuardAction::OnADisplay), 0u);

    // The flag is clear again: a later call works in full.
    window.set_origin({0, 0});
    // Putting the window back at the origin gives the guard something to do, so a flag left set
    // would show up as a false answer and a count still at 1.
    EXPECT_TRUE(guard_keep_out_of_sight(window, platform.displays()));
    EXPECT_EQ(guard_counts().moved_off_before_showing, 2u);
}

TEST_F(Guard, AlphaLevelAndFocusRequestsAreOverruledOnlyOnceInstalled)
{
    struct Request {
        double alpha;
        int level;
    };
    // Covers alphas and levels above, below and at ordinary values, so that no request slips
    // through for being nearly right. Even an alpha of 0 comes with a level that must be replaced.
    std::vector<Request> const requests = {{1.0, kNormalLevel}, {0.5, kFloatingLevel}, {1.0, -5}, {0, kDesktopLevel}};
    auto* window = open("main", {5000, 0});
    for (auto const& request : requests) {
        window->set_alpha(request.alpha);
        window->set_level(request.level);
        EXPECT_EQ(window->facts().alpha, request.alpha);
        EXPECT_EQ(window->facts().level, request.level);
    }
    // The window was opened before the guard was installed, so this also shows that windows
    // already open come under it.
    install();
    for (auto const& request : requests) {
        window->set_alpha(request.alpha);
        window->set_level(request.level);
        EXPECT_EQ(window->facts().alpha, 0);
        EXPECT_EQ(window->facts().level, kBelowDesktopLevel);
    }
    // Both focus requests must stop at the guard: the headless focus records no call at all.
    platform.focus().activate_app();
    platform.focus().give_focus_back();
    EXPECT_EQ(platform.headless_focus().calls().size(), 0u);
    EXPECT_TRUE(platform.seen().empty());
}

TEST_F(Guard, TheSweepFixesWindowsThatGotPastTheGuard)
{
    // If this early tick did anything, the counts and lines compared at the end would be off.
    guard_sweep_tick(platform.windows(), platform.displays()); // not installed: nothing
    install();
    open("main", {100, 50});
    // This window lies on the display but is never shown, so the sweep must not count it.
    open("hidden", {0, 0});
    auto* behind = platform.headless_window("main");
    behind->set_alpha(1); // straight to the display, past the wrapper
    behind->order_in(Window::Order::Above);

    // With SweepFix::No the window is counted and left as it is, which is why the tick that
    // follows still finds it to fix.
    EXPECT_EQ(guard_visible_window(platform.windows(), platform.displays(), SweepFix::No), 1u);
    guard_sweep_tick(platform.windows(), platform.displays());

    auto const facts = behind->facts();
    // The sweep goes further than the guard does on showing a window: it also orders it out. Its
    // place is the off-display one, 1440 + 2000 = 3440, and not the offset that a normal showing
    // uses.
    EXPECT_FALSE(facts.visible);
    EXPECT_EQ(facts.alpha, 0);
    EXPECT_EQ(facts.frame.x, 3440);
    EXPECT_EQ(guard_counts().made_invisible_late, 1u);
    EXPECT_EQ(guard_refusal_count(GuardAction::OnADisplay), 1u);
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "guard: a visible HeadlessWindow was not invisible (alpha, clicks or level): made so",
                         "guard: a visible HeadlessWindow was at 100,50 (400 x 300), where a display shows it: "
                         "hidden, ordered out, moved off",
                         refusal_line("Test", "on_a_display"),
                     }));
    // A second pass with fixing on finds nothing, so the repair holds.
    EXPECT_EQ(guard_visible_window(platform.windows(), platform.displays(), SweepFix::Yes), 0u);
}

TEST_F(Guard, ADisplayChangeMovesTestWindowsByTheNewOffset)
{
    struct Case {
        std::string added;
        Rect display;
        double x_after;
        std::string line;
        std::uint32_t on_a_display;
    };
    // A window moves by the difference between the offsets, not to a new fixed place. For "right"
    // the span is 7000, the offset 11000, and 5540 + 5560 = 11100; the window had been at 5540,
    // inside the new display from 5000 to 7000, so one refusal is counted. For "left" the offset
    // grows by 1920 without the window having been in view. For "above" the span, and so the
    // offset, stays the same and nothing moves.
    std::vector<Case> const cases = {
        {"right", {5000, 0, 2000, 900}, 11100,
            "guard: the displays changed (2 now): test windows' offset 5440 -> 11000, 1 moved, 1 had been on a display",
            1},
        {"left", {-1920, 0, 1920, 1080}, 7460,
            "guard: the displays changed (2 now): test windows' offset 5440 -> 7360, 1 moved, 0 had been on a display",
            0},
        {"above", {0, -900, 1440, 900}, 5540,
            "guard: the displays changed (2 now): test windows' offset 5440 -> 5440, 0 moved, 0 had been on a display",
            0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.added);
        // Each case gets its own platform, since an earlier case's displays and sightings would
        // spoil the sums of the next.
        HeadlessPlatform desk;
        reset_guard_for_tests();
        vorna::config::reset_published_run_mode_for_tests();
        lines.clear();
        vorna::config::publish_run_mode(RunMode::Test);
        install_guard(desk.windows(), desk.displays());
        WindowOptions options;
        options.label = "main";
        auto* window = desk.windows().create(options).value();
        window->order_in(Window::Order::Above);
        // The later positions are worked out from this one, so the case stops here if it is wrong.
        ASSERT_EQ(window->facts().frame.x, 5540);

        desk.headless_displays().change_to({plain_display({0, 0, 1440, 900}), plain_display(c.display)});

        // Checked straight after the change with nothing run in between, so the guard has to react
        // within change_to.
        EXPECT_EQ(window->facts().frame.x, c.x_after);
        EXPECT_FALSE(overlaps_a_display(window->facts().frame, display_frames(desk.displays().displays())));
        EXPECT_EQ(guard_counts().screen_changes, 1u);
        EXPECT_EQ(guard_refusal_count(GuardAction::OnADisplay), c.on_a_display);
        // What the display showed before the guard moved the window off it.
        EXPECT_EQ(desk.seen().count(SightingKind::WindowOnDisplay), c.on_a_display);
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, because a window found on a display may have a line of
        // its own before the summary.
        EXPECT_EQ(lines.back(), c.line);
    }
}

TEST_F(Guard, MovingOffMadeUpDisplaysCountsRefusalsOnlyWhenAsked)
{
    install();
    auto* window = open("main");
    window->order_in(Window::Order::Above);
    // These displays are handed to the guard directly and the platform's own stay as they were.
    // The second spans 5500 to 6500 and so covers the window at 5540. The total width of 6500
    // gives an offset of 10500, and 5540 + 5060 = 10600.
    std::vector<Rect> const made_up = {{0, 0, 1440, 900}, {5500, 0, 1000, 900}};

    auto const change = guard_move_windows_off_displays(platform.windows(), made_up, CountRefusals::No);

    EXPECT_EQ(change, (DisplayChange {.old_offset = 5440, .new_offset = 10500, .moved = 1, .found = 1}));
    EXPECT_EQ(window->facts().frame.x, 10600);
    // CountRefusals::No affects only this count: the window is still found, moved and reported in
    // a line.
    EXPECT_EQ(guard_refusal_count(GuardAction::OnADisplay), 0u);
    EXPECT_EQ(lines, std::vector<std::string> {"guard: the displays changed and a visible HeadlessWindow was where one "
                                               "shows it (invisible): moved off"});
}

TEST_F(Guard, OrderFrontRegardlessDependsOnTheModeAndTheGuard)
{
    struct Case {
        std::string name;
        std::optional<RunMode> mode;
        bool install;
        bool visible;
        Rect frame;
        std::uint32_t on_a_display;
    };
    // Real and Lab show the window where it is. A Test run shows it only with the guard there to
    // move it away; without the guard the call is refused, counted under OnADisplay, and the
    // window stays hidden. An unpublished mode counts as Test.
    std::vector<Case> const cases = {
        {"Real", RunMode::Real, false, true, {0, 0, 400, 300}, 0},
        {"Lab", RunMode::Lab, false, true, {0, 0, 400, 300}, 0},
        {"Test with the guard", RunMode::Test, true, true, {5540, 0, 400, 300}, 0},
        {"Test without the guard", RunMode::Test, false, false, {0, 0, 400, 300}, 1},
        {"unpublished", std::nullopt, false, false, {0, 0, 400, 300}, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessPlatform desk;
        reset_guard_for_tests();
        vorna::config::reset_published_run_mode_for_tests();
        if (c.mode)
            vorna::config::publish_run_mode(*c.mode);
        if (c.install)
            install_guard(desk.windows(), desk.displays());
        WindowOptions options;
        options.label = "main";
        auto* window = desk.windows().create(options).value();

        order_front_regardless(window);
        // A null window is accepted and ignored; the refusal count checked below would show it if
        // it were counted.
        order_front_regardless(nullptr);

        EXPECT_EQ(window->facts().visible, c.visible);
        EXPECT_EQ(window->facts().frame, c.frame);
        EXPECT_EQ(guard_refusal_count(GuardAction::OnADisplay), c.on_a_display);
        // The display shows something in just the Real and Lab cases, where the window is visible
        // and no guard has moved it.
        EXPECT_EQ(desk.seen().empty(), !(c.visible && !c.install));
    }
}

TEST_F(Guard, LoginItemIsSetOnlyInARealRun)
{
    vorna::config::publish_run_mode(RunMode::Test);
    auto& autostart = platform.headless_autostart();
    // A refusal is not an error: the result holds false, and the autostart entry is left alone
    // whether it was to be switched on or off.
    EXPECT_EQ(set_login_item(platform.autostart(), true), false);
    EXPECT_EQ(set_login_item(platform.autostart(), false), false);
    EXPECT_TRUE(autostart.requests().empty());
    EXPECT_EQ(guard_refusal_count(GuardAction::LoginItem), 2u);
    // Two refusals, one line.
    EXPECT_EQ(lines, std::vector<std::string> {refusal_line("Test", "login_item")});

    vorna::config::reset_published_run_mode_for_tests();
    vorna::config::publish_run_mode(RunMode::Real);
    EXPECT_EQ(set_login_item(platform.autostart(), true), true);
    EXPECT_TRUE(autostart.enabled());
    autostart.fail_with("cannot write the autostart entry: read-only file system");
    // In a Real run a failure to write comes back as an error with its text unchanged, which
    // callers can tell apart from the plain false of a refusal.
    auto const failed = set_login_item(platform.autostart(), false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "cannot write the autostart entry: read-only file system");
}

TEST_F(Guard, SnapshotsDescribeEveryWindowAgainstRealAndExtraDisplays)
{
    install();
    open("main")->order_in(Window::Order::Above);
    // Never shown, so the guard leaves it at 10,20 on the display.
    open("side", {10, 20});

    auto const plain = window_snapshots_json(platform.windows(), platform.displays());
    // The extra display spans 5000 to 6000, where the guard has put the main window at 5540, so
    // that window now counts as on a display.
    auto const with_extra = window_snapshots_json(platform.windows(), platform.displays(), {{5000, 0, 1000, 900}});

    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].dump(),
        R"({"alpha":0.0,"class":"HeadlessWindow","frame":{"h":300.0,"w":400.0,"x":5540.0,"y":0.0},)"
        R"("ignores_mouse":true,"level":-2147483624,"on_a_display":false,"visible":true})");
    // The frame alone decides on_a_display. A hidden window can have it true, so readers of a
    // snapshot must look at visible as well.
    EXPECT_EQ(plain[1]["on_a_display"], true);
    EXPECT_EQ(plain[1]["visible"], false);
    EXPECT_EQ(plain[1]["frame"], window_frame_json({10, 20, 400, 300}));
    EXPECT_EQ(with_extra[0]["on_a_display"], true);
}

TEST_F(Guard, TheTestWindowOpensOnTheMainThreadAndIsNeverShown)
{
    install();
    open_guard_test_window(platform.app(), platform.windows());
    // Opening is only posted to the app at this point; the window does not exist until the posted
    // work runs.
    EXPECT_EQ(platform.windows().find("guard-test"), nullptr);
    platform.headless_app().run_posted();

    auto* window = platform.headless_window("guard-test");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->options().title, "never shown");
    EXPECT_FALSE(window->facts().visible);
    // Invisible from its creation, without order_in having been called.
    EXPECT_EQ(window->facts().alpha, 0);
    EXPECT_TRUE(platform.seen().empty());
}

TEST_F(Guard, DisplayFramesKeepTheDisplaysOrder)
{
    std::vector<Display> const displays = {
        {.frame = {0, 0, 1440, 900}, .work_area = {0, 32, 1440, 868}, .scale = 2},
        plain_display({-1920, 0, 1920, 1080}),
    };
    // The full frame is taken, not the smaller work area, and the list is not sorted by position:
    // the display at -1920 stays second.
    EXPECT_EQ(display_frames(displays), (std::vector<Rect> {{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}}));
}
