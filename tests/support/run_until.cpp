#include "tests/support/run_until.h"

namespace vorna::testing {

bool run_until(platform::App& app, std::function<bool()> done, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    // The loop runs in slices rather than through run and quit: a quit ends
    // the program and drops the work still waiting, such as a page's answer
    // or a scan's event posted from another thread just as the wait ends.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        app.run_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace vorna::testing
