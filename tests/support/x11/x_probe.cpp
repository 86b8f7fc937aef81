#include "tests/support/x11/x_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

namespace vorna::testing {

namespace {

std::vector<unsigned long> window_list(Display* display, Window window, char const* property)
{
    std::vector<unsigned long> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Atom const name = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, window, name, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        windows.assign(ids, ids + count);
    }
    if (data)
        XFree(data);
    return windows;
}

std::optional<long> cardinal(Display* display, Window window, char const* property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<long> value;
    Atom const name = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1)
        value = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return value;
}

} // namespace

XProbe::XProbe()
    : m_display(XOpenDisplay(nullptr))
{
}

XProbe::~XProbe()
{
    if (!m_display)
        return;
    for (auto window : m_own)
        XDestroyWindow(m_display, window);
    XCloseDisplay(m_display);
}

void XProbe::sync()
{
    XSync(m_display, False);
}

std::vector<unsigned long> XProbe::windows_of(int pid)
{
    std::vector<unsigned long> found;
    for (auto window : window_list(m_display, DefaultRootWindow(m_display), "_NET_CLIENT_LIST")) {
        if (cardinal(m_display, window, "_NET_WM_PID") == pid)
            found.push_back(window);
    }
    return found;
}

bool XProbe::viewable(unsigned long window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<unsigned long> XProbe::shown_window_of(int pid)
{
    for (auto window : windows_of(pid)) {
        if (viewable(window))
            return window;
    }
    return std::nullopt;
}

std::optional<XFrame> XProbe::frame(unsigned long window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return XFrame {x, y, attributes.width, attributes.height};
}

unsigned long XProbe::active_window()
{
    auto active = window_list(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

unsigned long XProbe::open_plain_window(std::string const& title)
{
    Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 40, 400, 300, 200, 0, 0,
        WhitePixel(m_display, DefaultScreen(m_display)));
    XStoreName(m_display, window, title.c_str());
    long const pid = ::getpid();
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
        PropModeReplace, reinterpret_cast<unsigned char const*>(&pid), 1);
    XMapWindow(m_display, window);
    sync();
    m_own.push_back(window);
    wait_for([&] { return viewable(window); }, std::chrono::seconds(5));
    activate(window);
    return window;
}

void XProbe::activate(unsigned long window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager's request
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
        &event);
    sync();
}

void XProbe::press_keys(std::vector<std::string> const& keysyms)
{
    std::vector<KeyCode> codes;
    for (auto const& name : keysyms)
        codes.push_back(XKeysymToKeycode(m_display, XStringToKeysym(name.c_str())));
    for (auto code : codes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        XTestFakeKeyEvent(m_display, *code, False, CurrentTime);
    sync();
}

void XProbe::move_pointer(int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    sync();
}

void XProbe::press_button(bool down)
{
    XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
    sync();
}

namespace {

int ignore_errors(Display*, XErrorEvent*)
{
    return 0;
}

bool on_screen(Display* display, XFrame const& frame)
{
    int const width = DisplayWidth(display, DefaultScreen(display));
    int const height = DisplayHeight(display, DefaultScreen(display));
    return frame.x < width && frame.y < height && frame.x + frame.width > 0 && frame.y + frame.height > 0;
}

XFrame with_border(int x, int y, int width, int height, int border)
{
    return {x, y, width + 2 * border, height + 2 * border};
}

} // namespace

void XProbe::watch_screen()
{
    XSetErrorHandler(ignore_errors);
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    sync();
    track_existing();
}

void XProbe::track_existing()
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        query_frame(children[i]);
        XWindowAttributes attributes {};
        m_tracked[children[i]].mapped = XGetWindowAttributes(m_display, children[i], &attributes)
            && attributes.map_state != IsUnmapped;
    }
    if (children)
        XFree(children);
}

void XProbe::query_frame(unsigned long window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(m_display, window, &attributes))
        m_tracked[window].frame = with_border(attributes.x, attributes.y, attributes.width, attributes.height,
            attributes.border_width);
}

// A window that cannot be asked any more counts as a drawn one.
void XProbe::sighted(unsigned long window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(m_display, window, &attributes) && attributes.c_class == InputOnly)
        return;
    m_sightings.push_back({window, m_tracked[window].frame});
}

void XProbe::take_event(XEvent const& event)
{
    switch (event.type) {
    case CreateNotify: {
        auto const& created = event.xcreatewindow;
        m_tracked[created.window] = {with_border(created.x, created.y, created.width, created.height,
            created.border_width), false};
        break;
    }
    case ConfigureNotify: {
        auto const& configured = event.xconfigure;
        auto& tracked = m_tracked[configured.window];
        tracked.frame = with_border(configured.x, configured.y, configured.width, configured.height,
            configured.border_width);
        if (tracked.mapped)
            sighted(configured.window);
        break;
    }
    case MapNotify:
        m_tracked[event.xmap.window].mapped = true;
        sighted(event.xmap.window);
        break;
    case UnmapNotify:
        m_tracked[event.xunmap.window].mapped = false;
        break;
    case ReparentNotify:
        if (event.xreparent.parent != DefaultRootWindow(m_display)) {
            m_tracked.erase(event.xreparent.window);
            break;
        }
        query_frame(event.xreparent.window);
        m_tracked[event.xreparent.window].frame.x = event.xreparent.x;
        m_tracked[event.xreparent.window].frame.y = event.xreparent.y;
        break;
    case DestroyNotify:
        m_tracked.erase(event.xdestroywindow.window);
        break;
    default:
        break;
    }
}

std::vector<XSighting> XProbe::sightings(Where where)
{
    sync();
    while (XPending(m_display)) {
        XEvent event {};
        XNextEvent(m_display, &event);
        take_event(event);
    }
    if (where == Where::Anywhere)
        return m_sightings;
    std::vector<XSighting> seen;
    for (auto const& sighting : m_sightings) {
        if (on_screen(m_display, sighting.frame))
            seen.push_back(sighting);
    }
    return seen;
}

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB
};

std::optional<Picture> grab(Display* display, XFrame const& frame)
{
    int const screen_width = DisplayWidth(display, DefaultScreen(display));
    int const screen_height = DisplayHeight(display, DefaultScreen(display));
    int const x = std::max(0, frame.x);
    int const y = std::max(0, frame.y);
    int const width = std::min(frame.x + frame.width, screen_width) - x;
    int const height = std::min(frame.y + frame.height, screen_height) - y;
    if (width <= 0 || height <= 0)
        return std::nullopt;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    Picture picture {width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column)
            picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
    }
    XDestroyImage(image);
    return picture;
}

} // namespace

int XProbe::distinct_colours(unsigned long window)
{
    auto where = frame(window);
    auto picture = where ? grab(m_display, *where) : std::nullopt;
    if (!picture)
        return 0;
    std::set<std::uint32_t> colours(picture->pixels.begin(), picture->pixels.end());
    return static_cast<int>(colours.size());
}

namespace {

// libpng reports failures by longjmp: nothing here needs unwinding.
bool write_png(FILE* file, Picture const& picture)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(picture.width) * 3);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            auto const pixel = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            row[x * 3] = static_cast<unsigned char>(pixel >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(pixel >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(pixel);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool XProbe::save_png(unsigned long window, std::string const& path)
{
    auto where = frame(window);
    auto picture = where ? grab(m_display, *where) : std::nullopt;
    if (!picture)
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool const written = write_png(file, *picture);
    return std::fclose(file) == 0 && written;
}

} // namespace vorna::testing
