// The pop-down on a real desktop, seen from outside as a person would: the
// tray host's Activate opens it under the point, a second Activate hides
// it, Esc hides it and the window that had the focus gets it back, and the
// keyboard shortcut opens and hides it. The open pop-down shows a drawn page.

#include "tests/support/guide_seen.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"
#include "tests/support/x11/desktop_program.h"
#include "tests/support/x11/x_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

// After the test headers: Xlib's macros (None, Bool) would rename theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::TempTree;
using vorna::testing::XProbe;
using vorna::testing::wait_for;

namespace {

// One finished Claude Code session of a few minutes ago in a project
// folder of the home.
void write_claude_session(std::string const& home)
{
    auto const project = home + "/code/demo-app";
    std::filesystem::create_directories(project);
    auto folder = home + "/.claude/projects/" + project;
    std::replace(folder.begin() + static_cast<long>(home.size()) + 18, folder.end(), '/', '-');
    std::filesystem::create_directories(folder);
    auto const at = std::time(nullptr) - 300;
    auto stamp = [](std::time_t t) {
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
        return std::string(text);
    };
    std::string const session = "6f1c2a7e-4b8d-4c1e-9a2b-3d5e7f901234";
    nlohmann::json const asked = {{"type", "user"}, {"sessionId", session}, {"cwd", project}, {"timestamp", stamp(at)},
        {"uuid", "a1"}, {"message", {{"role", "user"}, {"content", "Add a health check endpoint"}}}};
    nlohmann::json const answered = {{"type", "assistant"}, {"sessionId", session}, {"cwd", project},
        {"timestamp", stamp(at + 20)}, {"uuid", "a2"}, {"parentUuid", "a1"},
        {"message", {{"id", "msg_01"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-opus-5-6"},
                        {"content", {{{"type", "text"}, {"text", "Done: the endpoint answers 200."}}}},
                        {"stop_reason", "end_turn"}}}};
    std::ofstream(folder + "/" + session + ".jsonl") << asked.dump() << "\n" << answered.dump() << "\n";
}

// The program with no arguments on the suites' desktop.
struct Program : vorna::testing::DesktopProgram {
    explicit Program(std::vector<std::string> const& environment)
        : DesktopProgram(VORNA_PROGRAM, {}, environment)
    {
    }
};

// A panel along the bottom of the screen, as a desktop's taskbar is: a dock
// window that reserves its height (a strut), so that the work area ends
// above it.
class BottomPanel {
public:
    explicit BottomPanel(int height)
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        int const screen = DefaultScreen(m_display);
        int const width = DisplayWidth(m_display, screen);
        int const top = DisplayHeight(m_display, screen) - height;
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, top, width, height, 0, 0,
            BlackPixel(m_display, screen));
        Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
        long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL,
            32, PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~BottomPanel()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    BottomPanel(BottomPanel const&) = delete;
    BottomPanel& operator=(BottomPanel const&) = delete;

    // The work area's height as the window manager publishes it.
    int work_area_height()
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        int height = 0;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False),
                0, 4, False, XA_CARDINAL, &type, &format, &count, &left, &data)
                == Success
            && data && count >= 4)
            height = static_cast<int>(reinterpret_cast<long*>(data)[3]);
        if (data)
            XFree(data);
        return height;
    }

private:
    ::Display* m_display = nullptr;
    ::Window m_window = 0;
};

// A process's stat line; empty when it ended between the listing and the
// read (a read of its file then fails with ESRCH, which a stream throws).
std::string stat_line_of(std::filesystem::path const& process)
{
    std::string line;
    if (std::FILE* file = std::fopen((process / "stat").c_str(), "r")) {
        char buffer[1024];
        line.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
    }
    return line;
}

// The program's web content process, once it has one.
std::optional<int> web_process_of(int program)
{
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto const name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string const stat = stat_line_of(entry.path());
        auto const open = stat.find('(');
        auto const close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == program && stat.substr(open + 1, close - open - 1).starts_with("WebKitWebProc"))
            return std::stoi(name);
    }
    return std::nullopt;
}

bool same_frame(vorna::testing::XFrame const& a, vorna::testing::XFrame const& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string frame_text(vorna::testing::XFrame const& f)
{
    return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x"
        + std::to_string(f.height);
}

} // namespace

TEST(Popdown, OpensUnderTheTrayItemHidesAndGivesTheFocusBack)
{
    XProbe x;
    ASSERT_TRUE(x.connected());
    auto watcher = ChildProcess::start({VORNA_SNI_WATCHER});
    ASSERT_TRUE(watcher && watcher->read_line(5s) == "ready");

    TempTree tree;
    write_claude_session(tree.path("home"));
    vorna::testing::write_guide_seen(tree.path("config"));
    Program program({"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"),
        "XDG_CACHE_HOME=" + tree.path("cache"), "AGENT_VORNA_SHORTCUT=Ctrl+Alt+V"});
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.saw("tray item up")) << program.log();
    ASSERT_TRUE(program.saw("scan (launch) #1", 20s)) << program.log();

    auto const other = x.open_plain_window("the window that had the focus");
    ASSERT_TRUE(wait_for([&] { return x.active_window() == other; }, 3s));

    // A click on the tray item at the top of the screen.
    watcher->write_line("activate 900 12");
    std::optional<unsigned long> shown;
    ASSERT_TRUE(wait_for([&] { return (shown = x.shown_window_of(program.pid())).has_value(); }, 5s)) << program.log();
    auto const frame = x.frame(*shown);
    ASSERT_TRUE(frame);
    EXPECT_LE(frame->x, 900);
    EXPECT_GE(frame->x + frame->width, 900) << "the pop-down hangs under the click";
    EXPECT_GE(frame->y, 12);
    EXPECT_LE(frame->y, 60);
    EXPECT_TRUE(wait_for([&] { return x.distinct_colours(*shown) > 40; }, 5s)) << "the page is drawn";
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(x.save_png(*shown, "/var/tmp/vorna-popdown-open.png"));
    std::printf("colours %d viewable %d\n", x.distinct_colours(*shown), x.viewable(*shown));
    program.saw("never", 500ms);
    std::printf("%s\n", program.log().c_str());
    EXPECT_TRUE(wait_for([&] { return x.active_window() == *shown; }, 3s)) << "the person's click activates it";

    watcher->write_line("activate 900 12");
    EXPECT_TRUE(wait_for([&] { return !x.viewable(*shown); }, 3s));
    EXPECT_TRUE(program.saw("pop-down hidden (item)")) << program.log();
    EXPECT_TRUE(wait_for([&] { return x.active_window() == other; }, 3s)) << "the focus goes back";

    std::this_thread::sleep_for(400ms);
    watcher->write_line("activate 900 12");
    ASSERT_TRUE(wait_for([&] { return x.viewable(*shown) && x.active_window() == *shown; }, 5s)) << program.log();
    std::this_thread::sleep_for(300ms);
    x.press_keys({"Escape"});
    EXPECT_TRUE(wait_for([&] { return !x.viewable(*shown); }, 3s)) << "Esc closes it";
    EXPECT_TRUE(wait_for([&] { return x.active_window() == other; }, 3s));

    std::this_thread::sleep_for(400ms);
    x.press_keys({"Control_L", "Alt_L", "v"});
    EXPECT_TRUE(wait_for([&] { return x.viewable(*shown); }, 5s)) << "the shortcut opens it";
    std::this_thread::sleep_for(300ms);
    x.press_keys({"Control_L", "Alt_L", "v"});
    EXPECT_TRUE(wait_for([&] { return !x.viewable(*shown); }, 3s)) << "and hides it";
    EXPECT_TRUE(program.saw("pop-down hidden (shortcut)")) << program.log();
}

// A click on the tray item while the page still loads (its web process held
// still for a second, as a slow first start would): the window waits for the
// page, and its first frame on screen is the page's own, not a default one
// that then jumps.
TEST(Popdown, TheFirstOpeningWhileThePageLoadsShowsThePagesFrameFirst)
{
    XProbe x;
    ASSERT_TRUE(x.connected());
    auto watcher = ChildProcess::start({VORNA_SNI_WATCHER});
    ASSERT_TRUE(watcher && watcher->read_line(5s) == "ready");

    TempTree tree;
    write_claude_session(tree.path("home"));
    vorna::testing::write_guide_seen(tree.path("config"));
    Program program({"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"),
        "XDG_CACHE_HOME=" + tree.path("cache")});
    ASSERT_GT(program.pid(), 0);
    std::optional<int> web;
    ASSERT_TRUE(wait_for([&] { return (web = web_process_of(program.pid())).has_value(); }, 10s, 1ms));
    ::kill(*web, SIGSTOP);
    ASSERT_TRUE(program.saw("tray item up")) << program.log();
    ASSERT_FALSE(program.saw("page booted", 200ms)) << "the page was held before it loaded";

    watcher->write_line("activate 900 12");
    ASSERT_TRUE(program.saw("scan (launch) #1", 20s)) << program.log();
    std::this_thread::sleep_for(1s);
    ::kill(*web, SIGCONT);

    std::optional<unsigned long> shown;
    ASSERT_TRUE(wait_for([&] { return (shown = x.shown_window_of(program.pid())).has_value(); }, 10s, 1ms))
        << program.log();
    auto const first = x.frame(*shown);
    ASSERT_TRUE(first);
    ASSERT_TRUE(program.saw("page: pop-down drawn and shown")) << program.log();
    std::this_thread::sleep_for(1s);
    auto const settled = x.frame(*shown);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(same_frame(*first, *settled)) << "first " << frame_text(*first) << ", then " << frame_text(*settled);
    EXPECT_FALSE(program.saw("did not size", 200ms)) << program.log();
}

// A tray item in a bottom panel: the pop-down stands above it, inside the
// work area the window manager leaves above the panel.
TEST(Popdown, OverATrayItemInABottomPanelItOpensAboveTheItemInsideTheWorkArea)
{
    XProbe x;
    ASSERT_TRUE(x.connected());
    BottomPanel panel(30);
    ASSERT_TRUE(wait_for([&] { return panel.work_area_height() == 770; }, 5s)) << panel.work_area_height();
    auto watcher = ChildProcess::start({VORNA_SNI_WATCHER});
    ASSERT_TRUE(watcher && watcher->read_line(5s) == "ready");

    TempTree tree;
    write_claude_session(tree.path("home"));
    vorna::testing::write_guide_seen(tree.path("config"));
    Program program({"HOME=" + tree.path("home"), "XDG_CONFIG_HOME=" + tree.path("config"),
        "XDG_CACHE_HOME=" + tree.path("cache")});
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.saw("page: page ready", 20s)) << program.log();

    watcher->write_line("activate 1100 785");
    std::optional<unsigned long> shown;
    ASSERT_TRUE(wait_for([&] { return (shown = x.shown_window_of(program.pid())).has_value(); }, 5s)) << program.log();
    ASSERT_TRUE(program.saw("page: pop-down drawn and shown")) << program.log();
    std::this_thread::sleep_for(500ms);
    auto const frame = x.frame(*shown);
    ASSERT_TRUE(frame);
    auto const bottom = frame->y + frame->height;
    // The window's foot 6 pt above the panel; its notch strip below the foot
    // reaches toward the item.
    EXPECT_GE(frame->y, 0) << frame_text(*frame);
    EXPECT_LE(bottom, 770 + 10) << frame_text(*frame);
    EXPECT_GE(bottom, 770 - 10) << frame_text(*frame);
    EXPECT_GE(frame->height, 400) << "at its own height, not squeezed under the item: " << frame_text(*frame);
    EXPECT_GE(frame->x, 0) << frame_text(*frame);
    EXPECT_LE(frame->x + frame->width, 1280) << frame_text(*frame);
    EXPECT_LE(frame->x, 1100);
    EXPECT_GE(frame->x + frame->width, 1100) << "the pop-down stands over the click";
    EXPECT_TRUE(wait_for([&] { return x.distinct_colours(*shown) > 40; }, 5s)) << "the page is drawn";
    EXPECT_TRUE(x.save_png(*shown, "/var/tmp/vorna-popdown-bottom-panel.png"));
    EXPECT_FALSE(program.saw("did not size", 200ms)) << program.log();
}
