#pragma once

// The headless event loop: posted work runs in the order posted, on the
// thread that made the object, while run is running or when a test drains it.

#include "src/platform/app.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace vorna::platform::headless {

class HeadlessApp final : public App {
public:
    HeadlessApp();

    int run() override;
    void quit(int status = 0) override;
    void post(std::function<void()> work) override;
    bool on_main_thread() const override;
    void make_accessory() override;
    [[nodiscard]] Result<bool> claim_single_instance(std::function<void()> on_reopen) override;

    // Runs posted work, and work that work posts, until none is left or quit
    // was asked; gives how many ran. On the main thread, without run.
    std::size_t run_posted();
    bool quit_asked() const;
    // The status quit was asked with (0 before any).
    int quit_status() const;
    bool accessory() const { return m_accessory; }

    // Another instance holds the session: a claim then answers false.
    void set_other_instance_running(bool running) { m_other_instance = running; }
    // A later launch asks the holding instance to reopen (posted to the loop).
    void launch_again();

private:
    std::function<void()> next_work();

    std::thread::id m_main_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    int m_status = 0;
    bool m_accessory = false;
    bool m_other_instance = false;
    bool m_claimed = false;
    std::function<void()> m_on_reopen;
};

} // namespace vorna::platform::headless
