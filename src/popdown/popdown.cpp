/*
 * Turns clicks on the tray item, the shortcut and menu choices into opening, docking or hiding the
 * pop-down, and keeps the notes of each show. Opening does not show the window directly:
 * open_popdown marks the open as pending and sends the page an event, and a delayed fallback shows
 * the default frame if the mark is still set later. Hiding reads the activation state first, then
 * removes the window, gives the focus back where due and stamps the time, which the next toggle
 * checks. Input handlers note the cause of a show before they toggle, for take_show_cause to pick
 * up.
 */
#include "src/popdown/popdown.h"

#include "engine/service/api/api.h"
#include "src/config/run_flags.h"
#include "src/launch/launch.h"
#include "src/popdown/activation.h"
#include "src/state/launch_clock.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/state/settings.h"
#include "src/popdown/window_commands.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

namespace vorna::lib {

namespace {

using nlohmann::json;

constexpr auto kToggleAfterHide = std::chrono::milliseconds(350);
constexpr auto kSizingWait = std::chrono::milliseconds(500);
constexpr auto kListenCheck = std::chrono::milliseconds(50);
constexpr auto kUnheardWait = std::chrono::seconds(10);
constexpr double kHiddenItemInset = 220;
// The default frame's right edge lies this far right of the item's middle.
constexpr double kDefaultRightOfItem = 46;
// Enough for the 15 samples that follow_up in activation.cpp takes of one show.
constexpr std::size_t kWhileVisibleKept = 15;

// The engine's last scan is older than its interval, or there is none yet.
bool open_scan_due(api::Engine& engine)
{
    auto const last = engine.last_scan.with([](api::LastScan const& scan) {
        return scan.seq == 0 ? std::optional<std::int64_t>() : static_cast<std::int64_t>(scan.attempted_ms);
    });
    if (!last)
        return true;
    // A clock that was set back would give a negative age; it counts as zero.
    auto const age = std::max<std::int64_t>(api::engine_now_ms(engine) - *last, 0);
    // The interval is in seconds and the age in milliseconds: with an interval of 300, a scan is
    // due from 300001 ms on, not at exactly 300000.
    return age > static_cast<std::int64_t>(engine.interval_secs.load() * 1000);
}

// The page has 500 ms to size the pop-down from the moment it can hear the
// open. A page still loading (a click just after launch) hears it once it
// listens, and its loading is not counted: the window waits hidden, so that
// its first frame is the page's. A page that never listens gets the default
// frame after 10 s.
void show_at_default_frame(AppHandle const& app, std::optional<ItemRect> const& item)
{
    bool pending = false;
    // Reading and clearing happen in one step, so the fallback shows the window only if nothing
    // else has cleared the mark before it.
    app.states.app()->window.change([&](WindowBlock& block) { pending = std::exchange(block.open_pending, false); });
    if (!pending)
        return;
    log_line("page did not size the pop-down in 500 ms; showing it at the default frame");
    auto* main = main_window(app);
    if (!main)
        return;
    // Without an item there is nothing to hang under, and the window appears wherever it already
    // is.
    if (item) {
        auto const frame = main->facts().frame;
        auto const origin = default_popdown_origin(*item, frame.width, frame.height);
        // The computed origin is in the page's coordinates, so the test offset has to be added
        // before it reaches the window.
        main->set_origin({origin.x + platform::test_window_offset(), origin.y});
    }
    main->order_in(platform::Window::Order::Above);
}

bool page_hears_open(AppHandle const& app)
{
    // Where no listener check is installed, the page counts as listening and the 500 ms start at
    // once.
    return !app.page_listens || app.page_listens("vorna://open");
}

bool open_still_pending(AppHandle const& app)
{
    return app.states.app()->window.copy().open_pending;
}

void wait_for_page_sizing(AppHandle const& app, std::optional<ItemRect> item, std::chrono::steady_clock::time_point asked)
{
    // The time in "asked" is passed on unchanged from check to check, so the 10 s run from the
    // opening and not from the last check. The sizing wait still follows, which puts the default
    // frame at about 10.5 s for a page that never listens.
    if (page_hears_open(app) || std::chrono::steady_clock::now() - asked >= kUnheardWait) {
        post_after(app, kSizingWait, [&app, item] { show_at_default_frame(app, item); });
        return;
    }
    post_after(app, kListenCheck, [&app, item, asked] {
        // Ends the checks once the open has been dealt with; otherwise they would go on until the
        // page listens or the 10 s are over.
        if (open_still_pending(app))
            wait_for_page_sizing(app, item, asked);
    });
}

void start_sizing_fallback(AppHandle const& app, std::optional<ItemRect> item)
{
    wait_for_page_sizing(app, item, std::chrono::steady_clock::now());
}

void open_popdown(AppHandle const& app, AppState& state, std::optional<ItemRect> const& item)
{
    state.window.change([](WindowBlock& block) { block.person_asked = true; });
    // Both marks are set before the event goes out, so that whatever answers it finds them in
    // place.
    state.window.change([](WindowBlock& block) { block.open_pending = true; });
    emit_app_event(app, "vorna://open", frame_json(item));
    start_sizing_fallback(app, item);
    if (open_scan_due(*state.engine))
        (void)api::start_scan(state.engine, "open", false);
}

bool hidden_just_now(AppState& state)
{
    auto const last = state.window.copy().last_hidden_at;
    // A click on the item can first take the focus from the pop-down and hide it. If the toggle
    // then comes 120 ms after that hide, 120 is below 350 and the click is ignored; without this
    // the same click would open the pop-down again.
    if (!last)
        return false;
    // A hide stamped later than now counts as just now.
    return std::chrono::steady_clock::now() - *last < kToggleAfterHide;
}

void note_on(json& record, std::string const& key, json value)
{
    // Every other key holds one value, and a later note replaces the earlier one.
    if (key != "while_visible") {
        record[key] = std::move(value);
        return;
    }
    auto& list = record[key];
    if (!list.is_array())
        list = json::array();
    // When the list is full, new samples are dropped and the earliest ones stay.
    if (list.size() < kWhileVisibleKept)
        list.push_back(std::move(value));
}

json gate_fact()
{
    auto const mode = config::published_run_mode();
    // Without a published run mode, the run is reported as Real.
    return {{"run", mode ? std::string(config::run_mode_name(*mode)) : std::string("Real")},
        {"refused", platform::guard_refusal_counts()}};
}


// On a first launch the guide comes before the pop-down, until it has been
// dismissed once; not in stand-in or test runs.
bool opened_guide_instead(AppHandle const& app, AppState& state)
{
    // True tells toggle_popdown to stop, because the guide has taken the place of the pop-down. If
    // any condition fails, or the guide cannot be opened, the answer is false and the pop-down
    // opens as usual.
    if (!state.saving || state.run_config.test_root || !launch::guide_due() || !app.open_side_window)
        return false;
    if (auto opened = app.open_side_window(0, 1); !opened) {
        log_line("welcome: could not open (" + opened.error() + ")");
        return false;
    }
    log_line("the guide has not been seen yet: shown before the pop-down");
    return true;
}

// The menu's About, Getting Started and What's New.
void open_side_window_for_menu(AppHandle const& app, std::string const& id)
{
    // Every id other than the first two becomes 2, so the caller has to let only "about",
    // "started" and "whatsnew" through.
    std::uint32_t const kind = id == "started" ? 0 : id == "whatsnew" ? 1 : 2;
    if (!app.open_side_window) {
        log_line(fmt::format("could not open the {} window", id));
        return;
    }
    if (auto opened = app.open_side_window(kind, 1); !opened)
        log_line(fmt::format("{}: could not open ({})", kind == 0 ? "welcome" : id, opened.error()));
}

} // namespace

std::int64_t wall_clock_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    // Wall-clock time is for the records only; waits and comparisons in this code use the steady
    // clock, which does not jump when the system time is changed. A time before the epoch becomes
    // 0.
    return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
}

void toggle_popdown(AppHandle const& app, std::optional<platform::Rect> given)
{
    auto const state = app.states.app();
    auto const item = read_item_rect(app, given);
    // Stored before the window is looked up, so the newest item position is kept even when the
    // toggle then does nothing. It may be empty.
    state->window.change([&](WindowBlock& block) { block.last_item_rect = item; });
    auto* main = main_window(app);
    if (!main)
        return;
    if (main->facts().visible) {
        // Docked, a second press closes the pop-down. Torn off, it is docked again and stays
        // visible.
        if (state->docked.load()) {
            hide_popdown(app, "item");
            return;
        }
        // Torn off: the page docks it again under the item.
        main->set_level(platform::kFloatingLevel);
        apply_popdown_level(app, true);
        main->order_in(platform::Window::Order::Above);
        emit_app_event(app, "vorna://dock", frame_json(item));
        return;
    }
    if (hidden_just_now(*state))
        return; // the click that took the focus away from the pop-down hid it already
    if (opened_guide_instead(app, *state))
        return;
    open_popdown(app, *state, item);
}

void toggle_main_window(AppHandle const& app)
{
    // Hides a visible window whether docked or torn off, whereas toggle_popdown would dock a
    // torn-off one.
    if (is_main_window_visible(app))
        hide_popdown(app, "shortcut");
    else
        toggle_popdown(app, std::nullopt);
}

void shortcut_pressed(AppHandle const& app)
{
    note_show_cause(app, kCauseShortcut);
    toggle_main_window(app);
}

void hide_popdown(AppHandle const& app, std::string_view why)
{
    auto* main = main_window(app);
    // A second hide in a row stops here, so it neither takes a give-back nor overwrites the
    // "closed" note and its reason.
    if (!main || !main->facts().visible)
        return;
    // Must be read before the window goes, since removing it can change who is active and who has
    // the keyboard.
    auto const just_before = activation_snapshot(app);
    main->order_out();
    bool given_back = false;
    if (auto const front = take_due_give_back(app, why))
        given_back = run_activation(app, ActivationMode::GiveBack, *front, why).has_value();
    show_gate(app, show_count(app), "closed",
        {{"why", std::string(why)}, {"at_ms", wall_clock_ms()}, {"just_before", just_before},
            {"activation_given_back", given_back}});
    log_line(fmt::format("pop-down hidden ({})", why));
    app.states.app()->window.change([](WindowBlock& block) { block.last_hidden_at = std::chrono::steady_clock::now(); });
    // Dumped as JSON so that the page receives a quoted string: the reason item arrives as "item"
    // with its quotes.
    emit_app_event(app, "vorna://hidden", json(std::string(why)).dump());
}

void note_show_cause(AppHandle const& app, std::string_view cause)
{
    app.states.app()->show_cause.change([&](std::optional<std::string>& kept) { kept = std::string(cause); });
}

std::string take_show_cause(AppHandle const& app)
{
    std::optional<std::string> taken;
    // Taking the cause also empties it, so it explains one show only. A show for which nothing was
    // noted is put down to the page itself.
    app.states.app()->show_cause.change([&](std::optional<std::string>& kept) { taken = std::exchange(kept, {}); });
    return taken.value_or(std::string(kCausePageItself));
}

void show_gate(AppHandle const& app, std::uint64_t n, std::string const& key, json value)
{
    app.states.app()->shows.change([&](std::vector<ShowRecord>& shows) {
        auto found = std::ranges::find(shows, n, &ShowRecord::n);
        // A note for a show that is not in the list is dropped, but the facts are published again
        // all the same.
        if (found != shows.end())
            note_on(found->notes, key, std::move(value));
        json published = json::array();
        for (auto const& record : shows)
            published.push_back(show_record_json(record));
        // Published while the list is still held by the change, so an older state of the list
        // cannot overwrite a newer one.
        pinchdiag::set_fact("shows", std::move(published));
        pinchdiag::set_fact("gate", gate_fact());
    });
}

platform::Point default_popdown_origin(ItemRect const& item, double width, double height)
{
    auto const right_of_middle = item.x + item.width * 0.5 + kDefaultRightOfItem;
    // Uses the default width and not the one passed in, so a window of another width keeps its
    // left edge and moves its right one. For an item at x 1000 and 24 wide, the default right edge
    // is at 1012 + 46 = 1058.
    double x = right_of_middle - kDefaultPopdownWidth;
    bool const above = item.y + item.height * 0.5 > item.work_y + item.work_height * 0.5;
    // The window overlaps the item by one point. Below an item at y 0 and 30 high it starts at 29.
    // Above an item at y 1050, a window 600 high starts at 451 and ends at 1051. The upper case
    // never starts above the work area.
    double const y = above ? std::max(item.work_y, item.y - height + 1) : item.y + item.height - 1;
    // Inside the work area's width where it fits; from its left end where not.
    x = std::max(item.work_x, std::min(x, item.work_x + item.work_width - width));
    return {x, y};
}

std::optional<ItemRect> item_rect_on(std::vector<platform::Display> const& displays, platform::Rect raw)
{
    if (displays.empty())
        return std::nullopt;
    auto const holds = [&](platform::Display const& display) {
        auto const& frame = display.frame;
        // Tests a point one unit inside the corner, so that an item lying exactly on a border, or
        // slightly over it, is matched to the display that shows it.
        auto const px = raw.x + 1;
        auto const py = raw.y + 1;
        return px >= frame.x && px < frame.x + frame.width && py >= frame.y && py < frame.y + frame.height;
    };
    auto found = std::ranges::find_if(displays, holds);
    auto const& display = found != displays.end() ? *found : displays.front();
    auto const& frame = display.frame;
    // Only the horizontal position decides. With a display from 0 to 1920, an item at x -5000 and
    // 24 wide ends left of it and is hidden; its x then becomes 1920 - 220 = 1700, while y and the
    // size stay as read.
    bool const hidden = frame.x >= raw.x + raw.width || raw.x >= frame.x + frame.width;
    return ItemRect {
        .x = hidden ? frame.x + frame.width - kHiddenItemInset : raw.x,
        .y = raw.y,
        .width = raw.width,
        .height = raw.height,
        .work_x = display.work_area.x,
        .work_y = display.work_area.y,
        .work_width = display.work_area.width,
        .work_height = display.work_area.height,
        .scale = display.scale,
        .hidden = hidden,
    };
}

std::optional<ItemRect> read_item_rect(AppHandle const& app, std::optional<platform::Rect> given)
{
    // A frame handed in by the caller wins over the one the tray reports. With neither, the result
    // is empty and the page is sent null.
    auto const raw = given ? given : app.platform.tray().frame();
    if (!raw)
        return std::nullopt;
    return item_rect_on(app.platform.displays().displays(), *raw);
}

std::string frame_json(std::optional<ItemRect> const& item)
{
    if (!item)
        return "null";
    // JSON has no notation for infinity or NaN, so each number goes through finite_or_null before
    // it is written.
    auto const number_text = [](double value) { return finite_or_null(value).dump(); };
    return fmt::format(R"({{"x":{},"y":{},"w":{},"h":{},"wx":{},"wy":{},"ww":{},"wh":{},"scale":{},"hidden":{}}})",
        number_text(item->x), number_text(item->y), number_text(item->width), number_text(item->height),
        number_text(item->work_x), number_text(item->work_y), number_text(item->work_width),
        number_text(item->work_height), number_text(item->scale), item->hidden ? "true" : "false");
}

platform::Window* main_window(AppHandle const& app)
{
    // Looked up anew on each call and possibly null, so callers check the result before using it.
    return app.platform.windows().find("main");
}

bool is_main_window_visible(AppHandle const& app)
{
    auto* main = main_window(app);
    return main && main->facts().visible;
}

void emit_app_event(AppHandle const& app, std::string_view name, std::string payload)
{
    if (app.send_event)
        app.send_event(api::PageEvent {name, std::move(payload)});
}

void tray_item_pressed(AppHandle const& app)
{
    note_show_cause(app, kCauseItemClick);
    toggle_popdown(app, app.platform.tray().frame());
}

void tray_menu_chosen(AppHandle const& app, std::string const& id)
{
    struct OpensThenTells {
        std::string_view id;
        std::string_view cause;
        std::string_view event;
    };
    // These entries need the pop-down open first and then tell the page which part to show. Ids
    // that match nothing are ignored further down.
    static constexpr std::array<OpensThenTells, 3> kOpensThenTells = {{
        {"updates", kCauseMenuUpdates, "vorna://update-check"},
        {"settings", kCauseMenuSettings, "vorna://settings"},
        {"scoreboard", kCauseMenuScoreboard, "vorna://score"},
    }};
    if (id == "quit") {
        app.platform.app().quit(0);
        return;
    }
    if (id == "about" || id == "started" || id == "whatsnew") {
        open_side_window_for_menu(app, id);
        return;
    }
    if (id == "toggle") {
        note_show_cause(app, kCauseMenuToggle);
        toggle_main_window(app);
        return;
    }
    auto entry = std::ranges::find(kOpensThenTells, std::string_view(id), &OpensThenTells::id);
    if (entry == kOpensThenTells.end())
        return;
    // Toggling a visible pop-down would hide or dock it, so it is left as it is and only the event
    // is sent.
    if (!is_main_window_visible(app)) {
        note_show_cause(app, entry->cause);
        toggle_popdown(app, std::nullopt);
    }
    emit_app_event(app, entry->event);
}

} // namespace vorna::lib
