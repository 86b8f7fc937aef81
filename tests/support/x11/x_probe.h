#pragma once

// A second client of the suites' X server, looking at the program from the
// outside as a person would: which of its windows are on screen and where,
// which window is active, what the screen shows there; and a hand on the
// keyboard (XTest). For the desktop suites and benchmarks only.

#include <chrono>
#include <thread>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace vorna::testing {

struct XFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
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

    // The number of distinct colours on the screen inside the window's frame.
    int distinct_colours(unsigned long window);
    // Writes the screen inside the window's frame as a PNG; false on failure.
    bool save_png(unsigned long window, std::string const& path);

    void sync();

private:
    ::_XDisplay* m_display = nullptr;
    std::vector<unsigned long> m_own;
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
