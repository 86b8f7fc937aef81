#include "tests/support/run_until.h"

#include <atomic>
#include <memory>
#include <thread>

namespace vorna::testing {

bool run_until(platform::App& app, std::function<bool()> done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    // Shared with the posted checks, which may outlive this call.
    struct Wait {
        std::function<bool()> done;
        std::chrono::steady_clock::time_point deadline;
        std::atomic<bool> finished {false};
        bool met = false;
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    wait->deadline = std::chrono::steady_clock::now() + limit;
    std::thread ticker([&app, wait] {
        while (!wait->finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            app.post([&app, wait] {
                if (wait->finished)
                    return;
                if (wait->done()) {
                    wait->met = true;
                } else if (std::chrono::steady_clock::now() < wait->deadline) {
                    return;
                }
                wait->finished = true;
                app.quit();
            });
        }
    });
    app.run();
    wait->finished = true;
    ticker.join();
    return wait->met;
}

} // namespace vorna::testing
