#pragma once

// The application object: the event loop on the main thread, work posted to
// it from other threads, the accessory policy (no taskbar entry) and the one
// instance per user session.

#include "engine/foundations/result.h"

#include <chrono>
#include <functional>

namespace vorna::platform {

class App {
public:
    virtual ~App() = default;

    // Runs the event loop on the calling (main) thread until quit; gives the
    // status quit was asked with.
    virtual int run() = 0;
    virtual void quit(int status = 0) = 0;

    // Runs work on the main thread, soon; safe from any thread, also before
    // run and after quit (work then never runs).
    virtual void post(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;

    // From inside work on the main thread: lets the event loop handle what
    // is pending for about the span, in slices of a few milliseconds, and
    // returns (a self-test's paced steps).
    virtual void run_for(std::chrono::milliseconds) {}

    // No taskbar or pager entry for any window of the application.
    virtual void make_accessory() = 0;

    // Claims the session's single instance. False when another instance
    // holds it: that one has then been asked to reopen and this one should end.
    // on_reopen runs on the main thread when a later launch asks.
    [[nodiscard]] virtual Result<bool> claim_single_instance(std::function<void()> on_reopen) = 0;
};

} // namespace vorna::platform
