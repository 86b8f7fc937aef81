/*
 * Runs a queue of posted work on one thread, with one mutex over the queue, the quit flag and its
 * status. Work is added at the back by post and taken from the front by either run, which blocks
 * while the queue is empty, or run_posted, which returns then. Asking to quit drops what is still
 * queued and makes later posts do nothing.
 */
#include "src/platform/headless/app.h"

namespace vorna::platform::headless {

HeadlessApp::HeadlessApp()
    : m_main_thread(std::this_thread::get_id())
{
}

int HeadlessApp::run()
{
    while (true) {
        std::unique_lock lock(m_mutex);
        m_posted.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit)
            return m_status;
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        // Work may itself call post or quit, which lock this same non-recursive mutex, so it must
        // be released first.
        lock.unlock();
        work();
    }
}

void HeadlessApp::quit(int status)
{
    std::lock_guard lock(m_mutex);
    // The first quit wins: after quit(1), a quit(2) leaves the status at 1.
    if (m_quit)
        return;
    m_quit = true;
    m_status = status;
    m_queue.clear();
    m_posted.notify_all();
}

void HeadlessApp::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    if (m_quit)
        return;
    m_queue.push_back(std::move(work));
    m_posted.notify_all();
}

bool HeadlessApp::on_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

void HeadlessApp::make_accessory()
{
    m_accessory = true;
}

Result<bool> HeadlessApp::claim_single_instance(std::function<void()> on_reopen)
{
    if (m_other_instance)
        return false;
    m_claimed = true;
    m_on_reopen = std::move(on_reopen);
    return true;
}

// An empty function stands for an empty queue or a quit, and ends the loop in run_posted.
std::function<void()> HeadlessApp::next_work()
{
    std::lock_guard lock(m_mutex);
    if (m_quit || m_queue.empty())
        return {};
    auto work = std::move(m_queue.front());
    m_queue.pop_front();
    return work;
}

std::size_t HeadlessApp::run_posted()
{
    std::size_t ran = 0;
    while (auto work = next_work()) {
        work();
        ++ran;
    }
    return ran;
}

bool HeadlessApp::quit_asked() const
{
    std::lock_guard lock(m_mutex);
    return m_quit;
}

int HeadlessApp::quit_status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void HeadlessApp::launch_again()
{
    if (m_claimed && m_on_reopen)
        post(m_on_reopen);
}

} // namespace vorna::platform::headless
