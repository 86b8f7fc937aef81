// Loaded before the program on the suites' virtual desktop when a suite
// asks for two displays (tests/tools/with-desktop): the X server's one
// RandR monitor, over a screen twice as wide as one display, is answered
// as two side by side, the left one the primary; with
// WITH_DESKTOP_SECOND_ABOVE set, over a screen twice as tall, as two one
// above the other, the lower one the primary. The virtual server has a
// single output and GDK takes its monitors from RandR alone (two Xinerama
// screens both lie at the origin, and GDK does not read them), so the
// second display is made where GDK asks: the monitor list and the second
// output's facts.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

// An output number no server of the suites hands out (an X resource id
// has 29 bits; the server's own ids are small).
constexpr RROutput kSecondOutput = 0x1ffffff0;
constexpr char kSecondName[] = "second";

template <typename Function>
Function next_definition(char const* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The one output behind the server's monitor, which the second display's
// facts are copied from.
RROutput g_first_output = 0;

bool second_above()
{
    char const* above = std::getenv("WITH_DESKTOP_SECOND_ABOVE");
    return above && *above;
}

struct NearPart {
    int& length;
    int& millimetres;
};

struct FarPart {
    int& start;
    int& length;
    int& millimetres;
};

// One side of the screen cut in two at its middle: the near part keeps its
// start, the far part begins where the near one ends.
void cut(int start, int length, int millimetres, NearPart near, FarPart far)
{
    near.length = length / 2;
    near.millimetres = millimetres / 2;
    far.start = start + near.length;
    far.length = length - near.length;
    far.millimetres = millimetres - near.millimetres;
}

// The web view's own processes are not the desktop's to change: they see
// the server as it is.
__attribute__((constructor)) void leave_children_alone()
{
    unsetenv("LD_PRELOAD");
}

} // namespace

extern "C" XRRMonitorInfo* XRRGetMonitors(Display* display, Window window, Bool get_active, int* count)
{
    static auto const next = next_definition<XRRMonitorInfo* (*)(Display*, Window, Bool, int*)>("XRRGetMonitors");
    if (!next)
        return nullptr;
    XRRMonitorInfo* found = next(display, window, get_active, count);
    if (!found || *count != 1 || found[0].noutput < 1 || found[0].width < 2)
        return found;
    // One block, as the library allocates it: XRRFreeMonitors frees it whole.
    auto* both = static_cast<XRRMonitorInfo*>(std::calloc(1, 2 * sizeof(XRRMonitorInfo) + 2 * sizeof(RROutput)));
    if (!both)
        return found;
    auto* outputs = reinterpret_cast<RROutput*>(both + 2);
    g_first_output = found[0].outputs[0];
    outputs[0] = g_first_output;
    outputs[1] = kSecondOutput;
    both[0] = found[0];
    both[0].primary = True;
    both[0].outputs = outputs;
    both[0].noutput = 1;
    both[1] = found[0];
    both[1].primary = False;
    both[1].outputs = outputs + 1;
    both[1].noutput = 1;
    // The second display on top, the primary below it; else the primary
    // on the left.
    if (second_above())
        cut(found[0].y, found[0].height, found[0].mheight, {both[1].height, both[1].mheight},
            {both[0].y, both[0].height, both[0].mheight});
    else
        cut(found[0].x, found[0].width, found[0].mwidth, {both[0].width, both[0].mwidth},
            {both[1].x, both[1].width, both[1].mwidth});
    XRRFreeMonitors(found);
    *count = 2;
    return both;
}

extern "C" XRROutputInfo* XRRGetOutputInfo(Display* display, XRRScreenResources* resources, RROutput output)
{
    static auto const next
        = next_definition<XRROutputInfo* (*)(Display*, XRRScreenResources*, RROutput)>("XRRGetOutputInfo");
    if (!next)
        return nullptr;
    if (output != kSecondOutput || g_first_output == 0)
        return next(display, resources, output);
    XRROutputInfo* info = next(display, resources, g_first_output);
    if (info) {
        // The name lies in the block the library frees whole; a string
        // of the library's own lifetime takes its place.
        info->name = const_cast<char*>(kSecondName);
        info->nameLen = static_cast<int>(std::strlen(kSecondName));
    }
    return info;
}
