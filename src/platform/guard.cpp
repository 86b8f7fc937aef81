/*
 * Keeps the windows of a guarded run out of sight and refuses desktop side effects outside a real
 * run. There are two separate gates: the installed flag decides how the wrappers, the sweep and
 * the display handler treat windows, while the published run mode decides whether login item, tray
 * item and shortcut calls go through. A window is dealt with when it is created, again when it is
 * ordered in, and later by the sweep tick and by display changes. Refusals end in one set of
 * process-wide counters, and the first of each kind prints a line.
 */
#include "src/platform/guard.h"

#include "src/platform/app.h"
#include "src/platform/desktop.h"
#include "src/platform/displays.h"
#include "src/platform/shortcut.h"
#include "src/platform/tray.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace vorna::platform {

namespace {

// All three are in the units of the display frames. kOffsetMargin is added to the width the
// displays span, kOffDisplayMargin to their right edge, and kCandidateStep on top of the offset
// when a window is moved off just before showing.
constexpr double kOffsetMargin = 4000;
constexpr double kOffDisplayMargin = 2000;
constexpr double kCandidateStep = 100;

// Indexed by the numeric value of GuardAction, so the enum and kGuardActionNames must keep the
// same order and length.
std::array<std::atomic<std::uint32_t>, kGuardActionNames.size()> refusal_counters {};
std::atomic<std::uint32_t> screen_changes {0};
std::atomic<std::uint32_t> made_invisible_late {0};
std::atomic<std::uint32_t> moved_off_before_showing {0};
std::atomic<bool> installed {false};
// 0 means that no offset has been kept yet. test_offset_for gives at least kOffsetMargin, so a
// computed offset cannot be mistaken for it.
std::atomic<double> window_offset {0};
// True while one call of guard_keep_out_of_sight is moving a window; a call that arrives meanwhile
// only looks.
std::atomic<bool> keep_out_busy {false};

std::mutex sink_mutex;
GuardLineSink line_sink;

void guard_line(std::string const& line)
{
    // The lock is held while the sink runs, so a sink must not cause another guard line or replace
    // the sink: the mutex is not recursive and the thread would block on itself.
    std::lock_guard lock(sink_mutex);
    if (line_sink) {
        line_sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

std::atomic<std::uint32_t>& counter(GuardAction action)
{
    return refusal_counters[static_cast<std::size_t>(action)];
}

std::string_view published_mode_name()
{
    // Before a mode is published the lines speak of a test run, in step with
    // guard_allows_side_effects, which refuses then too.
    auto const mode = config::published_run_mode();
    return config::run_mode_name(mode.value_or(config::RunMode::Test));
}

// Adds to a refusal counter; the step from 0 prints the kind's one line.
void add_refusals(GuardAction action, std::uint32_t count)
{
    // Without this return, a sweep that found nothing would see a counter at 0 and print a refusal
    // that never happened.
    if (count == 0)
        return;
    // fetch_add gives the value before the addition, so a first sweep that adds 3 prints one line,
    // and of several threads only one sees the 0.
    if (counter(action).fetch_add(count) == 0)
        guard_line(fmt::format("guard: a {} run asked for {} and was refused", published_mode_name(),
            guard_action_name(action)));
}

double whole(double value)
{
    return std::round(value); // halves away from zero
}

std::vector<Rect> current_frames(Displays& displays)
{
    return display_frames(displays.displays());
}

// The sweep's test for a window that needs no repair. Any level below 0 passes, not just
// kBelowDesktopLevel, but alpha must be exactly 0.
bool is_invisible(WindowFacts const& facts)
{
    return facts.alpha == 0 && facts.ignores_mouse && facts.level < 0;
}

Rect moved_to_x(Rect frame, double x)
{
    frame.x = x;
    return frame;
}

// The offset keep-out places windows by: the kept one, or one computed for
// these displays and kept from now on.
double offset_for_keep_out(std::vector<Rect> const& displays)
{
    auto const kept = window_offset.load();
    if (kept > 0)
        return kept;
    auto const computed = test_offset_for(displays);
    window_offset.store(computed);
    return computed;
}

void move_off_before_showing(Window& window, Rect const& frame, std::vector<Rect> const& displays)
{
    // The window keeps its own x as a distance from the offset. With one display 1920 wide the
    // offset is 5920, so a window at x 100 goes to 5920 + 100 + 100 = 6120. A kept offset may stem
    // from other displays, so the result is tested and off_display_x steps in when it still
    // overlaps.
    auto const candidate = offset_for_keep_out(displays) + kCandidateStep + frame.x;
    auto const x = overlaps_a_display(moved_to_x(frame, candidate), displays) ? off_display_x(displays) : candidate;
    window.set_origin({x, frame.y});
    moved_off_before_showing.fetch_add(1);
}

// Returns whether the window may be ordered in. It is made invisible before it is moved, so that
// it shows nothing if the move does not take effect.
bool keep_out(Window& window, std::vector<Rect> const& displays)
{
    make_window_invisible(window);
    auto const frame = window.facts().frame;
    if (overlaps_a_display(frame, displays))
        move_off_before_showing(window, frame, displays);
    // The facts are read afresh instead of trusting the requested origin, because the answer must
    // rest on where the window really is.
    auto const after = window.facts();
    if (!overlaps_a_display(after.frame, displays))
        return true;
    guard_line(fmt::format("guard: a {} would have been ordered in where a display shows it: kept out",
        after.class_name));
    guard_refuse(GuardAction::OnADisplay);
    return false;
}

// A window as the application sees it once the guard may be installed.
class GuardedWindow final : public Window {
public:
    GuardedWindow(Window& inner, Displays& displays)
        : m_inner(inner)
        , m_displays(displays)
    {
    }

    Window& inner() { return m_inner; }

    std::string const& label() const override { return m_inner.label(); }
    WindowFacts facts() const override { return m_inner.facts(); }

    // Without the guard the order goes through untouched. With it, the inner window is first kept
    // out, and whatever order was asked for becomes Below; if it still overlaps a display it is
    // not ordered in at all.
    void order_in(Order order) override
    {
        if (!guard_installed()) {
            m_inner.order_in(order);
            return;
        }
        if (guard_keep_out_of_sight(m_inner, m_displays))
            m_inner.order_in(Order::Below);
    }

    void order_out() override { m_inner.order_out(); }

    void make_key() override
    {
        if (!guard_installed())
            m_inner.make_key();
    }

    void set_origin(Point origin) override { m_inner.set_origin(origin); }
    void set_size(double width, double height) override { m_inner.set_size(width, height); }
    // With the guard installed, the requested alpha is dropped and 0 is passed on, so page or
    // application code cannot undo make_window_invisible; set_level does the same with the level.
    // Origin, size and mouse settings pass through, and order_in and the sweep look at the window
    // again.
    void set_alpha(double alpha) override { m_inner.set_alpha(guard_installed() ? 0 : alpha); }
    void set_ignores_mouse(bool ignores) override { m_inner.set_ignores_mouse(ignores); }
    void set_level(int level) override { m_inner.set_level(guard_installed() ? kBelowDesktopLevel : level); }
    std::string make_panel() override { return m_inner.make_panel(); }
    void set_panel_mode(PanelMode mode) override { m_inner.set_panel_mode(mode); }
    void set_size_limits(std::optional<SizeLimits> limits) override { m_inner.set_size_limits(limits); }
    void keep_from_window_manager() override { m_inner.keep_from_window_manager(); }
    void on_event(WindowEventHandler handler) override { m_inner.on_event(std::move(handler)); }
    Result<void> begin_move_drag(Point pointer) override { return m_inner.begin_move_drag(pointer); }
    Result<void> begin_resize_drag(std::string const& edges, Point pointer) override
    {
        return m_inner.begin_resize_drag(edges, pointer);
    }
    void on_gesture(GestureHandler handler) override { m_inner.on_gesture(std::move(handler)); }
    std::string watch_input(InputWatcher watcher) override { return m_inner.watch_input(std::move(watcher)); }
    Result<void> deliver_input(SyntheticInput const& input) override { return m_inner.deliver_input(input); }
    std::vector<std::string> report_lines() const override { return m_inner.report_lines(); }
    std::optional<bool> topmost_at(std::vector<Point> const& points) const override
    {
        return m_inner.topmost_at(points);
    }

    Result<void> set_zoom(double zoom) override { return m_inner.set_zoom(zoom); }
    void evaluate_script(std::string const& script) override { m_inner.evaluate_script(script); }
    void on_page_message(PageMessage handler) override { m_inner.on_page_message(std::move(handler)); }
    void collect_garbage(std::function<void(bool)> done) override { m_inner.collect_garbage(std::move(done)); }

private:
    Window& m_inner;
    Displays& m_displays;
};

// Hands out wrappers instead of the inner windows. It refers to the inner Windows and the Displays
// without owning them, so both must outlive it.
class GuardedWindows final : public Windows {
public:
    GuardedWindows(Windows& inner, Displays& displays)
        : m_inner(inner)
        , m_displays(displays)
    {
    }

    Result<Window*> create(WindowOptions const& options) override
    {
        auto* window = VORNA_TRY(m_inner.create(options));
        if (guard_installed()) {
            // Done before the caller receives the window, so no order_in can come ahead of it.
            window->keep_from_window_manager();
            make_window_invisible(*window);
        }
        return wrapper_for(window);
    }

    Window* find(std::string const& label) override
    {
        auto* window = m_inner.find(label);
        return window ? wrapper_for(window) : nullptr;
    }

    std::vector<Window*> all() override
    {
        std::vector<Window*> windows;
        for (auto* window : m_inner.all())
            windows.push_back(wrapper_for(window));
        return windows;
    }

    void close(std::string const& label) override
    {
        // The wrapper is dropped while the label can still be found, since the map is keyed by the
        // inner window's address. A stale entry could otherwise be handed out for a new window at
        // the same address. Pointers from create, find or all to this window are invalid
        // afterwards.
        if (auto* window = m_inner.find(label))
            m_wrappers.erase(window);
        m_inner.close(label);
    }

    void serve_scheme(std::string const& scheme, SchemeServer server) override
    {
        m_inner.serve_scheme(scheme, std::move(server));
    }

    Result<void> keep_web_storage_in(WebStorageFolders const& folders) override
    {
        return m_inner.keep_web_storage_in(folders);
    }

    Result<void> load_page_extension(std::string const& folder) override
    {
        return m_inner.load_page_extension(folder);
    }

private:
    // One wrapper per inner window, made on first use and then reused, so create, find and all
    // give the same pointer for the same window until it is closed.
    Window* wrapper_for(Window* window)
    {
        auto& wrapper = m_wrappers[window];
        if (!wrapper)
            wrapper = std::make_unique<GuardedWindow>(*window, m_displays);
        return wrapper.get();
    }

    Windows& m_inner;
    Displays& m_displays;
    std::unordered_map<Window*, std::unique_ptr<GuardedWindow>> m_wrappers;
};

// Blocks the calls that would move the focus while the guard is installed; reading the focus and
// remembering the active window still work. give_to then answers false without asking the inner
// object. These blocks are not counted as refusals.
class GuardedFocus final : public Focus {
public:
    explicit GuardedFocus(Focus& inner)
        : m_inner(inner)
    {
    }

    void activate_app() override
    {
        if (!guard_installed())
            m_inner.activate_app();
    }
    void remember_active_window() override { m_inner.remember_active_window(); }
    ActivationSignals signals() const override { return m_inner.signals(); }
    FrontWindow front() const override { return m_inner.front(); }
    bool give_to(FrontWindow const& window) override { return !guard_installed() && m_inner.give_to(window); }
    void give_focus_back() override
    {
        if (!guard_installed())
            m_inner.give_focus_back();
    }

private:
    Focus& m_inner;
};

nlohmann::json snapshot_json(WindowSnapshot const& snapshot)
{
    return {
        {"class", snapshot.class_name},
        {"frame", window_frame_json(snapshot.frame)},
        {"visible", snapshot.visible},
        {"alpha", snapshot.alpha},
        {"ignores_mouse", snapshot.ignores_mouse},
        {"level", snapshot.level},
        {"on_a_display", snapshot.on_a_display},
    };
}

// One window of the sweep: true when it overlapped a display.
bool sweep_window(Window& window, std::vector<Rect> const& displays, SweepFix fix)
{
    // Read once, before any repair, so the answer tells where the window was found and not where
    // the sweep put it.
    auto const facts = window.facts();
    if (fix == SweepFix::Yes && !is_invisible(facts)) {
        made_invisible_late.fetch_add(1);
        guard_line(fmt::format("guard: a visible {} was not invisible (alpha, clicks or level): made so",
            facts.class_name));
        make_window_invisible(window);
    }
    if (!overlaps_a_display(facts.frame, displays))
        return false;
    if (fix == SweepFix::Yes) {
        auto const& frame = facts.frame;
        guard_line(fmt::format("guard: a visible {} was at {},{} ({} x {}), where a display shows it: hidden, "
                               "ordered out, moved off",
            facts.class_name, std::llround(frame.x), std::llround(frame.y),
            std::llround(frame.width), std::llround(frame.height)));
        make_window_invisible(window);
        // Ordered out before the move, so the window is already hidden when its origin changes.
        // Only x changes; y is kept.
        window.order_out();
        window.set_origin({off_display_x(displays), frame.y});
    }
    return true;
}

} // namespace

std::string_view guard_action_name(GuardAction action)
{
    return kGuardActionNames[static_cast<std::size_t>(action)];
}

// An empty sink brings the lines back to stderr.
void set_guard_line_sink_for_tests(GuardLineSink sink)
{
    std::lock_guard lock(sink_mutex);
    line_sink = std::move(sink);
}

// An unpublished mode compares unequal to Real, so side effects are refused until a real run has
// been announced.
bool guard_allows_side_effects()
{
    return config::published_run_mode() == config::RunMode::Real;
}

void guard_refuse(GuardAction action)
{
    add_refusals(action, 1);
}

void guard_refuse_activate_other()
{
    guard_refuse(GuardAction::ActivateOther);
}

// Every action appears, also with a count of 0. The counters are loaded one by one, so a refusal
// during the call may or may not be included.
nlohmann::json guard_refusal_counts()
{
    auto counts = nlohmann::json::object();
    for (std::size_t i = 0; i < kGuardActionNames.size(); ++i)
        counts[std::string(kGuardActionNames[i])] = refusal_counters[i].load();
    return counts;
}

std::uint32_t guard_refusal_count(GuardAction action)
{
    return counter(action).load();
}

GuardCounts guard_counts()
{
    return {
        .screen_changes = screen_changes.load(),
        .made_invisible_late = made_invisible_late.load(),
        .moved_off_before_showing = moved_off_before_showing.load(),
    };
}

bool guard_installed()
{
    return installed.load();
}

double test_window_offset()
{
    return window_offset.load();
}

void set_test_window_offset(double offset)
{
    window_offset.exchange(offset);
}

// Both edges start at 0, so the origin is always part of the span. Displays from -1280 to 0 and
// from 0 to 1920 give 1920 + 1280 + 4000 = 7200; a single one from 1920 to 3840 gives 3840 + 4000
// = 7840.
double test_offset_for(std::vector<Rect> const& displays)
{
    if (displays.empty())
        return kOffsetMargin;
    double right = 0;
    double left = 0;
    for (auto const& display : displays) {
        right = std::max(right, display.x + display.width);
        left = std::min(left, display.x);
    }
    return whole(right - left + kOffsetMargin);
}

// An x to the right of every display: with the rightmost edge at 1920 it is 3920. The window's own
// x plays no part, so all windows sent here share the same left edge.
double off_display_x(std::vector<Rect> const& displays)
{
    double right = 0;
    for (auto const& display : displays)
        right = std::max(right, display.x + display.width);
    return whole(right + kOffDisplayMargin);
}

// False for an empty list: with no displays, no window counts as shown.
bool overlaps_a_display(Rect const& frame, std::vector<Rect> const& displays)
{
    return std::ranges::any_of(displays, [&](Rect const& display) { return overlaps(frame, display); });
}

void make_window_invisible(Window& window)
{
    window.set_alpha(0);
    window.set_ignores_mouse(true);
    window.set_level(kBelowDesktopLevel);
}

std::unique_ptr<Windows> guarded_windows(Windows& inner, Displays& displays)
{
    return std::make_unique<GuardedWindows>(inner, displays);
}

// Gives the window behind a wrapper, or the window itself when it is not wrapped, so callers can
// pass either kind.
Window& unguarded_window(Window& window)
{
    auto* guarded = dynamic_cast<GuardedWindow*>(&window);
    return guarded ? guarded->inner() : window;
}

std::unique_ptr<Focus> guarded_focus(Focus& inner)
{
    return std::make_unique<GuardedFocus>(inner);
}

// The handler keeps references to both arguments, so they must live as long as displays can report
// a change. The flag is set first because guard_displays_changed does nothing without it. Windows
// that already exist are not touched here.
void install_guard(Windows& windows, Displays& displays)
{
    installed.store(true);
    displays.on_change([&windows, &displays] { guard_displays_changed(windows, displays); });
}

bool guard_keep_out_of_sight(Window& window, Displays& displays)
{
    auto const frames = current_frames(displays);
    // exchange gives the old value: true means another call is at work, perhaps further up this
    // same stack. This one then moves nothing, only reports whether the window is clear of the
    // displays, and leaves the flag for the outer call to reset.
    if (keep_out_busy.exchange(true))
        return !overlaps_a_display(window.facts().frame, frames);
    auto const answer = keep_out(window, frames);
    keep_out_busy.store(false);
    return answer;
}

// Counts the visible windows that overlap a display; hidden ones are skipped. With SweepFix::Yes
// they are also repaired, yet still counted.
std::uint32_t guard_visible_window(Windows& windows, Displays& displays, SweepFix fix)
{
    auto const frames = current_frames(displays);
    std::uint32_t on_a_display = 0;
    for (auto* window : windows.all()) {
        if (window->facts().visible && sweep_window(*window, frames, fix))
            ++on_a_display;
    }
    return on_a_display;
}

void guard_sweep_tick(Windows& windows, Displays& displays)
{
    if (!guard_installed())
        return;
    add_refusals(GuardAction::OnADisplay, guard_visible_window(windows, displays, SweepFix::Yes));
}

// Shifts every window, hidden ones too, by the difference between the old and new offsets, so
// their places relative to each other are kept unless one would land on a display. The old offset
// must be read before the new one replaces it.
DisplayChange guard_move_windows_off_displays(Windows& windows, std::vector<Rect> const& displays,
    CountRefusals count)
{
    DisplayChange change {.old_offset = window_offset.load()};
    auto const all = windows.all();
    std::vector<WindowFacts> before;
    for (auto* window : all) {
        // All windows are made invisible before the first one moves, and their facts are taken
        // here so that the later steps compare with the places they had when the displays changed.
        make_window_invisible(*window);
        before.push_back(window->facts());
    }
    change.new_offset = test_offset_for(displays);
    window_offset.exchange(change.new_offset);
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto const& facts = before[i];
        // When a second 1920 wide display joins the first, the offset goes from 5920 to 7840 and a
        // window at 6120 moves to 8040. With no offset kept before, the old one is 0 and the whole
        // new offset is added.
        auto target = facts.frame.x - change.old_offset + change.new_offset;
        if (!displays.empty() && overlaps_a_display(moved_to_x(facts.frame, target), displays))
            target = off_display_x(displays);
        if (!displays.empty() && facts.visible && overlaps_a_display(facts.frame, displays)) {
            guard_line(fmt::format("guard: the displays changed and a visible {} was where one shows it "
                                   "(invisible): moved off",
                facts.class_name));
            ++change.found;
        }
        if (target != facts.frame.x) {
            all[i]->set_origin({target, facts.frame.y});
            ++change.moved;
        }
        // The frame is read again after the move; a visible window that still overlaps a display
        // is ordered out as the last resort.
        if (facts.visible && overlaps_a_display(all[i]->facts().frame, displays))
            all[i]->order_out();
    }
    if (count == CountRefusals::Yes)
        add_refusals(GuardAction::OnADisplay, change.found);
    screen_changes.fetch_add(1);
    return change;
}

void guard_displays_changed(Windows& windows, Displays& displays)
{
    if (!guard_installed())
        return;
    auto const frames = current_frames(displays);
    auto const change = guard_move_windows_off_displays(windows, frames, CountRefusals::Yes);
    guard_line(fmt::format("guard: the displays changed ({} now): test windows' offset {} -> {}, {} moved, {} had "
                           "been on a display",
        frames.size(), change.old_offset, change.new_offset, change.moved, change.found));
}

// A null window is ignored. Under the guard, a wrapped window turns Above into a kept-out Below by
// itself. Without the guard only real and lab runs may show a window; any other mode, or none
// published, counts a refusal.
void order_front_regardless(Window* window)
{
    if (!window)
        return;
    auto const mode = config::published_run_mode();
    if (guard_installed() || mode == config::RunMode::Real || mode == config::RunMode::Lab) {
        window->order_in(Window::Order::Above);
        return;
    }
    guard_refuse(GuardAction::OnADisplay);
}

// A refusal is the value false, not an error; an error means that a permitted change failed.
// register_global_shortcut answers in the same way.
Result<bool> set_login_item(Autostart& autostart, bool on)
{
    if (!guard_allows_side_effects()) {
        guard_refuse(GuardAction::LoginItem);
        return false;
    }
    VORNA_TRY(autostart.set_enabled(on));
    return true;
}

Result<bool> create_tray_item(Tray& tray, std::vector<MenuEntry> const& menu, TrayHandlers handlers)
{
    if (!guard_allows_side_effects()) {
        guard_refuse(GuardAction::MenuBarItem);
        return false;
    }
    return tray.create(menu, std::move(handlers));
}

Result<bool> register_global_shortcut(GlobalShortcut& shortcut, Accelerator const& accelerator,
    std::function<void()> pressed)
{
    if (!guard_allows_side_effects()) {
        guard_refuse(GuardAction::Shortcut);
        return false;
    }
    VORNA_TRY(shortcut.register_shortcut(accelerator, std::move(pressed)));
    return true;
}

std::vector<MenuEntry> guard_test_menu()
{
    return {MenuEntry {.id = "guard-test", .text = "never shown"}};
}

std::vector<WindowSnapshot> window_snapshot(Windows& windows, Displays& displays, std::vector<Rect> const& extra)
{
    // The extra rectangles are treated as further displays for on_a_display only; nothing is moved
    // or repaired.
    auto frames = current_frames(displays);
    frames.insert(frames.end(), extra.begin(), extra.end());
    std::vector<WindowSnapshot> snapshots;
    for (auto* window : windows.all()) {
        auto const facts = window->facts();
        snapshots.push_back({
            .class_name = facts.class_name,
            .frame = facts.frame,
            .visible = facts.visible,
            .alpha = facts.alpha,
            .ignores_mouse = facts.ignores_mouse,
            .level = facts.level,
            .on_a_display = overlaps_a_display(facts.frame, frames),
        });
    }
    return snapshots;
}

nlohmann::json window_snapshots_json(Windows& windows, Displays& displays, std::vector<Rect> const& extra)
{
    auto array = nlohmann::json::array();
    for (auto const& snapshot : window_snapshot(windows, displays, extra))
        array.push_back(snapshot_json(snapshot));
    return array;
}

nlohmann::json window_frame_json(Rect const& frame)
{
    return {{"x", frame.x}, {"y", frame.y}, {"w", frame.width}, {"h", frame.height}};
}

void open_guard_test_window(App& app, Windows& windows)
{
    // Posted to the application, so the window is created later and windows must still exist then.
    // The creation error has no caller to return to and becomes a guard line.
    app.post([&windows] {
        WindowOptions options;
        options.label = "guard-test";
        options.title = "never shown";
        auto opened = windows.create(options);
        if (!opened)
            guard_line("guard: the test window could not be opened: " + opened.error());
    });
}

// The line sink stays as it is, and so does a change handler from install_guard, which does
// nothing while the installed flag is false.
void reset_guard_for_tests()
{
    for (auto& refusals : refusal_counters)
        refusals.store(0);
    screen_changes.store(0);
    made_invisible_late.store(0);
    moved_off_before_showing.store(0);
    installed.store(false);
    window_offset.store(0);
    keep_out_busy.store(false);
}

} // namespace vorna::platform
