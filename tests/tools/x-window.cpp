// A window of a program of its own, for the desktop suites: another X
// client, whose window may lie over the program's or be brought forward by
// it.
//     x-window --class INSTANCE.CLASS [--at X,Y] [--size W,H] [--title TEXT]
// Prints "mapped <window id>" once the window is on the screen. Each line
// "move X Y" on its standard input moves the window and is answered with
// "moved"; it ends when its standard input closes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

// Opens one plain X window from command-line options, reports when it is mapped, then moves it on
// request. The options are parsed into a struct whose defaults stand for whatever is not given,
// and the window is created and mapped from it. A single loop then serves both the X connection
// and standard input, handing input to the command reader, which keeps an unfinished line in a
// buffer owned by main between calls. Replies go out through one helper, so a driving program can
// wait for each line.
struct Options {
    std::string instance = "x-window";
    std::string class_name = "XWindow";
    std::string title = "x-window";
    int x = 0;
    int y = 0;
    unsigned width = 200;
    unsigned height = 150;
};

std::optional<std::pair<int, int>> pair_of(char const* text)
{
    int first = 0;
    int second = 0;
    // Text after the second number is ignored, so "10,20px" still gives 10 and 20, while "10"
    // alone converts one number and is refused.
    if (std::sscanf(text, "%d,%d", &first, &second) != 2)
        return std::nullopt;
    return std::pair {first, second};
}

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    // Options come in name and value pairs after the program name, so an even argc means a name
    // without its value.
    if (argc % 2 == 0)
        return std::nullopt;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const name = argv[i];
        char const* value = argv[i + 1];
        if (name == "--class") {
            std::string const both = value;
            // The first dot splits the value: "a.b.c" gives instance "a" and class "b.c".
            auto const dot = both.find('.');
            if (dot == std::string::npos)
                return std::nullopt;
            options.instance = both.substr(0, dot);
            options.class_name = both.substr(dot + 1);
            continue;
        }
        if (name == "--title") {
            options.title = value;
            continue;
        }
        auto const numbers = pair_of(value);
        // Negative positions are accepted, but a size must be above zero, which also keeps the
        // casts to unsigned from wrapping. An unknown name ends in the refusal below, whatever its
        // value.
        if (numbers && name == "--at") {
            options.x = numbers->first;
            options.y = numbers->second;
        } else if (numbers && name == "--size" && numbers->first > 0 && numbers->second > 0) {
            options.width = static_cast<unsigned>(numbers->first);
            options.height = static_cast<unsigned>(numbers->second);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The window asks for its own place, so the window manager puts it there.
Window open_window(Display* display, Options const& options)
{
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), options.x, options.y, options.width,
        options.height, 0, 0, BlackPixel(display, DefaultScreen(display)));
    XStoreName(display, window, options.title.c_str());
    XClassHint hint {const_cast<char*>(options.instance.c_str()), const_cast<char*>(options.class_name.c_str())};
    XSetClassHint(display, window, &hint);
    XSizeHints size {};
    size.flags = USPosition | USSize | PPosition | PSize;
    size.x = options.x;
    size.y = options.y;
    size.width = static_cast<int>(options.width);
    size.height = static_cast<int>(options.height);
    XSetWMNormalHints(display, window, &size);
    // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so an
    // int here would be read past its end.
    long const pid = ::getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<unsigned char const*>(&pid), 1);
    // Selected before mapping, or the MapNotify that main waits for could be missed.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    return window;
}

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a reader would wait for the
    // answer.
    std::fflush(stdout);
}

// True while the input is open.
bool take_commands(Display* display, Window window, std::string& pending)
{
    char buffer[256];
    auto const count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero is the end of the input and a negative count a failed read; both end the program.
    if (count <= 0)
        return false;
    pending.append(buffer, static_cast<std::size_t>(count));
    // One read may bring several lines or part of one: "move 1 2\nmove 3" makes one move and
    // leaves "move 3" pending.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string const line = pending.substr(0, end);
        pending.erase(0, end + 1);
        int x = 0;
        int y = 0;
        // A line that does not match is dropped without an answer.
        if (std::sscanf(line.c_str(), "move %d %d", &x, &y) == 2) {
            XMoveWindow(display, window, x, y);
            // Waits until the server has processed the request before answering; False keeps the
            // queued events for main's loop.
            XSync(display, False);
            say("moved");
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    auto const options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: x-window --class INSTANCE.CLASS [--at X,Y] [--size W,H] [--title TEXT]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x-window: no X display\n");
        return 1;
    }
    Window const window = open_window(display, *options);
    bool mapped = false;
    std::string pending;
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        // Runs before each poll because XPending also flushes waiting requests, such as the first
        // map, and because events already in Xlib's queue would not wake poll.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.window == window && !mapped) {
                mapped = true;
                say("mapped " + std::to_string(window));
            }
        }
        if (::poll(watched, 2, -1) < 0)
            break;
        // A closed pipe may report POLLHUP without POLLIN; the read then returns zero and ends the
        // loop.
        if ((watched[1].revents & (POLLIN | POLLHUP)) && !take_commands(display, window, pending))
            break;
    }
    XCloseDisplay(display);
    return 0;
}
