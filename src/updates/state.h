#pragma once

// What the program knows about updates between one check and the next,
// held for the whole run: the release the last check accepted, the version
// an install put in place, whether a check or an install runs, where the
// check's bookkeeping file lives, and the time of the last check.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace vorna::updates {

// A newer release as the feed describes it.
struct UpdateRecord {
    std::string version;
    std::string download_url;
    std::string signature; // the minisign signature of the archive, as the feed gives it
    std::optional<std::chrono::seconds> download_timeout;
    bool operator==(UpdateRecord const&) const = default;
};

// The answer update_check pretends in a self-test: unset, no update, or a version.
struct NoUpdate {
    bool operator==(NoUpdate const&) const = default;
};
using FakeAnswer = std::variant<std::monostate, NoUpdate, std::string>;

struct UpdateFields {
    std::optional<UpdateRecord> pending;
    std::optional<std::string> installed; // takes effect at the next start
    std::optional<std::string> updates_path;
    bool busy = false; // a check or an install runs; the lock is free meanwhile
};

// The fields under one lock, held only for short reads and writes; the
// busy field keeps whole checks and installs apart.
class UpdateState {
public:
    template <class Work>
    auto with(Work&& work)
    {
        std::lock_guard lock(m_lock);
        return work(m_fields);
    }

    UpdateFields copy() const
    {
        std::lock_guard lock(m_lock);
        return m_fields;
    }

    std::optional<std::string> installed_version() const { return copy().installed; }

    // Asked when the run ends: a fetch in flight and the scheduler stop.
    std::stop_source ending;

    // Wall-clock seconds at which the last real check started; 0 for none.
    std::atomic<std::uint64_t> last_check_secs {0};

    FakeAnswer fake_answer() const
    {
        std::lock_guard lock(m_fake_lock);
        return m_fake;
    }
    void set_fake_answer(FakeAnswer answer)
    {
        std::lock_guard lock(m_fake_lock);
        m_fake = std::move(answer);
    }

private:
    mutable std::mutex m_lock;
    UpdateFields m_fields;
    mutable std::mutex m_fake_lock;
    FakeAnswer m_fake;
};

} // namespace vorna::updates
