#pragma once

// Windows by label, each with its web view. Every call is made on the main
// thread. The test-run guard wraps this interface (guarded_windows.h), so
// that in a test run no window of the process reaches a display.

#include "engine/foundations/result.h"
#include "src/platform/geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::platform {

// Stacking levels, as signed numbers: 0 is a normal window, above is kept
// above others, and kBelowDesktopLevel sits under the desktop itself.
inline constexpr int kNormalLevel = 0;
inline constexpr int kFloatingLevel = 3;
inline constexpr int kPopUpMenuLevel = 101;
inline constexpr int kDesktopLevel = -2147483623;
inline constexpr int kBelowDesktopLevel = kDesktopLevel - 1;

struct WindowOptions {
    std::string label = {};
    std::string title = {};
    std::string url = {}; // the page the web view loads
    double width = 400;
    double height = 300;
    double min_width = 0;
    double min_height = 0;
    std::optional<Point> position = {};
    bool focused = true;
    bool resizable = true;
    bool decorations = true;
    bool private_storage = false;        // web storage that lives only as long as the window
    bool transparent = false;            // neither the window nor its web view paints a background
    std::vector<std::string> init_scripts = {}; // run before the page's own scripts
};

// What the window is now, as a person would see it.
struct WindowFacts {
    std::string label;
    std::string class_name; // the kind of native window
    Rect frame;
    bool visible = false;
    double alpha = 1;
    bool ignores_mouse = false;
    int level = kNormalLevel;
    bool focused = false;
    double scale = 1; // device pixels per logical pixel of the window's monitor
};

// What the window manager or the person did to a window. A close request
// leaves the window as it is: the handler decides (hide, or close it).
struct WindowEvent {
    enum class Kind { Moved, CloseRequested, FocusChanged };
    Kind kind = Kind::Moved;
    bool focused = false; // FocusChanged: the window has the focus now
};
using WindowEventHandler = std::function<void(WindowEvent const& event)>;

// The pop-down's two ways of being: hanging under the tray item (an
// undecorated dropdown, on every workspace, above others, out of the
// taskbar) or torn off (a window the window manager handles like any other,
// kept above).
enum class PanelMode { Docked, TornOff };

// Limits of the window's size while the person resizes it.
struct SizeLimits {
    double min_width = 0;
    double min_height = 0;
    double max_width = 0;
    double max_height = 0;
    bool operator==(SizeLimits const&) const = default;
};

// A touchpad pinch or a zoom scroll over a window's web view, in the web
// view's own points (origin top left).
struct GestureEvent {
    enum class Kind { PinchBegin, PinchUpdate, PinchEnd, PinchCancel, ZoomScroll, Scroll };
    Kind kind = Kind::PinchUpdate;
    double magnification = 0; // PinchUpdate: the change of scale since the last step (0.02 is 2 % larger)
    double x = 0;
    double y = 0;
    bool focused = false; // the window had the focus
};
using GestureHandler = std::function<void(GestureEvent const& event)>;

// What the web view was handed, for the input diagnostics: each scroll
// event, and each press into a window that was not active (the toolkit
// lets such a press act at once: the first-mouse ask, answered yes).
// Phases by their bits (0 none, 4 changed, 8 ended); deltas in points,
// positive toward the top and the left; x, y in the web view's points from
// its top left.
struct InputSighting {
    enum class Kind { Scroll, FirstMouse };
    Kind kind = Kind::Scroll;
    std::uint64_t phase = 0;
    std::uint64_t momentum = 0;
    double dx = 0;
    double dy = 0;
    bool precise = false;
    bool zoom_keys = false;
    double x = 0;
    double y = 0;
};
using InputWatcher = std::function<void(InputSighting const&)>;

// An event the program makes itself, for the self-tests: a press, drag or
// release of the first button, a scroll step or a pinch step, at a point
// of the web view (its points from its top left). Direct hands it to the
// toolkit's dispatch at once; otherwise it is put on the event queue.
struct SyntheticInput {
    enum class Kind { Press, Drag, Release, Scroll, Pinch };
    Kind kind = Kind::Press;
    double x = 0;
    double y = 0;
    std::uint64_t phase = 0;    // scroll and pinch: 1 began, 2 stationary, 4 changed, 8 ended, 16 cancelled, 32 may begin
    std::uint64_t momentum = 0; // scroll: the glide's phase, the same bits
    double dx = 0;              // scroll: points the page scrolls right and down by, as its wheel event reads them
    double dy = 0;
    double magnification = 0;   // pinch: the step's change of scale (0.1 is ten percent larger)
    bool direct = true;
};

// What a page's call gets back: a JSON value as its text, or raw bytes that
// reach the page as a Uint8Array.
struct PageReply {
    std::string body;
    bool bytes = false;
    bool operator==(PageReply const&) const = default;
};

// One answer of an application scheme ("vorna://app/index.html"): the body,
// its content type and further response headers.
struct SchemeAnswer {
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// Answers the path of one request ("/index.html", query and fragment still
// on it); none when there is nothing there, which the web view sees as a
// load failure.
using SchemeServer = std::function<std::optional<SchemeAnswer>(std::string const& path)>;

// Text sent by the page; the answer (or failure text) goes back to its call.
using PageAnswer = std::function<void(Result<PageReply>)>;
using PageMessage = std::function<void(std::string const& body, PageAnswer answer)>;

class Window {
public:
    virtual ~Window() = default;

    virtual std::string const& label() const = 0;
    virtual WindowFacts facts() const = 0;

    // Ordering: in (shown, above others or below them) and out (hidden).
    enum class Order { Above, Below };
    virtual void order_in(Order order) = 0;
    virtual void order_out() = 0;
    virtual void make_key() = 0; // focus

    virtual void set_origin(Point origin) = 0;
    virtual void set_size(double width, double height) = 0;
    virtual void set_alpha(double alpha) = 0;
    virtual void set_ignores_mouse(bool ignores) = 0;
    virtual void set_level(int level) = 0;

    // Panel traits of the pop-down: no taskbar entry, on every workspace,
    // kept above. Gives a short text saying what was applied.
    virtual std::string make_panel() = 0;
    virtual void set_panel_mode(PanelMode) {}
    // None lifts the limits.
    virtual void set_size_limits(std::optional<SizeLimits>) {}

    // Takes the window from the window manager before it is first shown:
    // it keeps the place the application gives it, even where no display
    // shows it, and gets neither a frame nor the focus. For the test-run
    // guard, whose windows a window manager would pull onto a display.
    virtual void keep_from_window_manager() {}

    // Events of the window (moves, close requests, focus); one handler.
    virtual void on_event(WindowEventHandler) {}

    // Hands a move or a resize to the window manager, as a press of the
    // first button at the pointer (global logical pixels) would; the
    // window manager follows the pointer until the button is let go.
    // edges: "n", "s", "e", "w" or a corner such as "ne".
    [[nodiscard]] virtual Result<void> begin_move_drag(Point)
    {
        return std::unexpected(std::string("this window cannot be moved by the window manager"));
    }
    [[nodiscard]] virtual Result<void> begin_resize_drag(std::string const&, Point)
    {
        return std::unexpected(std::string("this window cannot be resized by the window manager"));
    }

    // Pinches and zoom scrolls over the web view; one handler. The web
    // view's own zoom by gesture is off once a handler is set.
    virtual void on_gesture(GestureHandler) {}

    // Watches the input the web view is handed, before any other handler
    // and without changing what happens to it; one watcher. Gives the line
    // that says what is watched.
    virtual std::string watch_input(InputWatcher) { return "not installed"; }

    // Hands a synthetic event to the web view.
    [[nodiscard]] virtual Result<void> deliver_input(SyntheticInput const&)
    {
        return std::unexpected(std::string("this window takes no synthetic input"));
    }

    // Whether this window is the topmost one of the whole desktop at each
    // of the points (global logical pixels), whatever program the windows
    // over it belong to; false at the first point where another is on top.
    // None where the display server does not tell how every program's
    // windows are stacked.
    virtual std::optional<bool> topmost_at(std::vector<Point> const&) const { return std::nullopt; }

    // Lines that describe the window and its web view as the toolkit sees
    // them: the widget classes and traits, the widget tree and what lies
    // under four points. Empty where there is nothing to describe.
    virtual std::vector<std::string> report_lines() const { return {}; }

    // The web view.
    [[nodiscard]] virtual Result<void> set_zoom(double zoom) = 0;
    virtual void evaluate_script(std::string const& script) = 0;
    virtual void on_page_message(PageMessage handler) = 0;

    // Asks the page's own process to collect the garbage of its scripts
    // now. done(true) once it has; done(false) when nothing there can (the
    // page extension is not loaded) or no answer came in time. Called on
    // the main thread, and done is too.
    virtual void collect_garbage(std::function<void(bool collected)> done) { done(false); }
};

// Where the web views keep what they store: their caches (the disk cache
// of what they load) and their data (the page's local storage and the
// other stores a page may use).
struct WebStorageFolders {
    std::string cache;
    std::string data;
    bool operator==(WebStorageFolders const&) const = default;
};

class Windows {
public:
    virtual ~Windows() = default;

    [[nodiscard]] virtual Result<Window*> create(WindowOptions const& options) = 0;
    virtual Window* find(std::string const& label) = 0;
    // Every window of the application, in creation order.
    virtual std::vector<Window*> all() = 0;
    virtual void close(std::string const& label) = 0;

    // Serves every request of every web view for addresses of the scheme.
    // Given before the first window is made; a second call for the same
    // scheme replaces its server.
    virtual void serve_scheme(std::string const& scheme, SchemeServer server) = 0;

    // Where every web view without private storage keeps what it stores.
    // Given before the first scheme is served and the first window made:
    // once their storage is made, a later call is refused. Without it
    // the toolkit's own folders are used.
    [[nodiscard]] virtual Result<void> keep_web_storage_in(WebStorageFolders const&) { return {}; }

    // Loads the page extension of the folder into the web process of every
    // web view, so that a window's collect_garbage can be answered. Given
    // before the first window is made.
    [[nodiscard]] virtual Result<void> load_page_extension(std::string const& folder)
    {
        return std::unexpected("no page extension can be loaded here (" + folder + ")");
    }
};

} // namespace vorna::platform
