#pragma once

// A second client of the suites' X server, looking at the program from the
// outside as a person would: which of its windows are on screen and where,
// which window is active, what the screen shows there; and a hand on the
// keyboard (XTest). For the desktop suites and benchmarks only.

#include <chrono>
#include <map>
#include <thread>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace vorna::testing {

struct XFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A top-level window the probe saw mapped, and where it stood then.
struct XSighting {
    unsigned long window = 0;
    XFrame frame;
};

class XProbe {
public:
    XProbe();
    ~XProbe();
    XProbe(XProbe const&) = delete;
    XProbe& operator=(XProbe const&) = delete;

    bool connected() const { return m_display != nullptr; }

    // The viewable top-level windows of a process (by _NET_WM_PID), as the
    // window manager lists them (_NET_CLIENT_LIST).
    std::vector<unsigned long> windows_of(int pid);
    std::optional<unsigned long> shown_window_of(int pid);
    bool viewable(unsigned long window);
    // Where the window stands on the screen, its own frame (no decorations).
    std::optional<XFrame> frame(unsigned long window);
    unsigned long active_window();

    // A plain window of this client, mapped and activated: the window that
    // had the focus before the program's.
    unsigned long open_plain_window(std::string const& title);
    void activate(unsigned long window);

    // Presses and releases keys through XTest, e.g. {"Control_L", "Alt_L", "v"}.
    void press_keys(std::vector<std::string> const& keysyms);
    void move_pointer(int x, int y);
    // Presses or lets go the first button through XTest.
    void press_button(bool down);

    // The number of distinct colours on the screen inside the window's frame.
    int distinct_colours(unsigned long window);
    // Writes the screen inside the window's frame as a PNG; false on failure.
    bool save_png(unsigned long window, std::string const& path);

    void sync();

    // From now on the probe follows every top-level window of the screen
    // (the root's children: a window manager's frames, windows it does not
    // manage) through the X server's events. X errors of this client are
    // ignored from then on: a window may go between an event and a look.
    void watch_screen();
    // Since watch_screen, up to the events that came so far: every window
    // that was mapped (drawn ones, not input-only), with the frame it had
    // when it was mapped or later moved while mapped; OnScreen keeps only
    // those of which the screen showed some part.
    enum class Where { Anywhere, OnScreen };
    std::vector<XSighting> sightings(Where where);

private:
    struct Tracked {
        XFrame frame;
        bool mapped = false;
    };
    void track_existing();
    void take_event(union _XEvent const& event);
    void sighted(unsigned long window);
    void query_frame(unsigned long window);

    ::_XDisplay* m_display = nullptr;
    std::vector<unsigned long> m_own;
    std::map<unsigned long, Tracked> m_tracked;
    std::vector<XSighting> m_sightings;
};

// Polls until the condition holds or the time is up.
template <class Condition>
bool wait_for(Condition&& condition, std::chrono::milliseconds limit, std::chrono::milliseconds step = std::chrono::milliseconds(5))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

} // namespace vorna::testing
