#pragma once

// What was read from a file, kept while the file's stamp (device, inode,
// size, modification and birth time) stays the same, so a scan in which
// nothing changed reads nothing again. A file changed twice within one tick
// of the file system's clock keeps its stamp, so a reading is reused only
// when the file had been still for a while before it was read.

#include "engine/foundations/fsx.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vorna::scanner {

inline constexpr std::int64_t kStampSettledNs = 2'000'000'000;

// Whether the file had been still for kStampSettledNs when its stamp was
// taken just now: only then may a reading taken under the stamp be reused.
inline bool stamp_settled(FileStamp const& stamp)
{
    auto const now_ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    return now_ns - stamp.modified_ns > kStampSettledNs;
}
// Readings kept at most; the cache starts over when it is full.
inline constexpr std::size_t kStampCacheCapacity = 4096;

template <class Reading>
class StampCache {
public:
    explicit StampCache(std::size_t capacity) : m_capacity(capacity) {}

    // The reading of path, from the cache when its stamp still holds, else
    // read(path). The stamp is taken before the read: a file that changes
    // while it is read is kept under its older stamp and read again.
    template <class Read>
    Reading get(std::string const& path, Read&& read)
    {
        auto stamp = file_stamp(path);
        if (!stamp)
            return read(path);
        bool const settled = stamp_settled(*stamp);
        {
            std::lock_guard lock(m_lock);
            if (auto found = m_entries.find(path);
                found != m_entries.end() && found->second.settled && found->second.stamp == *stamp)
                return found->second.reading;
        }
        Reading reading = read(path);
        std::lock_guard lock(m_lock);
        if (m_entries.size() >= m_capacity)
            m_entries.clear();
        m_entries.insert_or_assign(path, Entry {*stamp, settled, reading});
        return reading;
    }

    // Whether get(path) would answer from the cache as things stand.
    bool holds(std::string const& path)
    {
        auto stamp = file_stamp(path);
        if (!stamp)
            return false;
        std::lock_guard lock(m_lock);
        auto found = m_entries.find(path);
        return found != m_entries.end() && found->second.settled && found->second.stamp == *stamp;
    }

    void clear()
    {
        std::lock_guard lock(m_lock);
        m_entries.clear();
    }

private:
    struct Entry {
        FileStamp stamp;
        bool settled = false;
        Reading reading;
    };

    std::size_t m_capacity;
    std::mutex m_lock;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace vorna::scanner
