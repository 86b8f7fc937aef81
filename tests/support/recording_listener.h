#pragma once

// A scan listener that keeps every update and line, and lets a test wait
// for the engine's threads to get somewhere.

#include "engine/service/api/listener.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorna::testing {

class RecordingListener : public api::ScanListener {
public:
    void on_update(api::ScanUpdate const& update) override
    {
        std::lock_guard lock(m_lock);
        m_updates.push_back(update);
        m_changed.notify_all();
    }

    void log(std::string const& line) override
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(line);
        m_changed.notify_all();
    }

    std::vector<api::ScanUpdate> updates() const
    {
        std::lock_guard lock(m_lock);
        return m_updates;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

    // Waits, generously, until scanning has stopped count times in all.
    bool wait_for_scans_ended(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return scans_ended() >= count; });
    }

    std::size_t scans_ended() const
    {
        std::size_t ended = 0;
        for (auto const& update : m_updates) {
            auto const* scanning = std::get_if<api::ScanningUpdate>(&update.kind);
            ended += scanning != nullptr && !scanning->scanning ? 1 : 0;
        }
        return ended;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<api::ScanUpdate> m_updates;
    std::vector<std::string> m_lines;
};

} // namespace vorna::testing
