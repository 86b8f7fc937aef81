#pragma once

// Holds every reading of one catalog command on the blocking pool until the
// test opens it, so a suite can act while a read is out. Header only.

#include "src/bridge/catalog_commands.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vorna::testing {

// Holds every reading of one command until it is opened.
class ReadingGate {
public:
    explicit ReadingGate(std::string command) : m_command(std::move(command))
    {
        vorna::bridge::set_catalog_reading_gate_for_tests([this](std::string_view reading) {
            if (reading != m_command)
                return;
            std::unique_lock lock(m_lock);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
        });
    }

    void wait_held()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_held; });
    }

    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::string m_command;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

} // namespace vorna::testing
