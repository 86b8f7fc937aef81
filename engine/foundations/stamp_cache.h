#pragma once

// What was read from a file, kept while the file's stamp (device, inode,
// size, modification and birth time) stays the same, so a scan in which
// nothing changed reads nothing again. A file changed twice within one tick
// of the file system's clock keeps its stamp, so a reading is reused only
// when the file had been still for a while before it was read.

#include "engine/foundations/cache.h"

#include <cstddef>
#include <string>

namespace vorna::scanner {

// Readings kept at most; the cache starts over when it is full.
inline constexpr std::size_t kStampCacheCapacity = 4096;

template <class Reading>
class StampCache {
public:
    explicit StampCache(std::size_t capacity) : m_readings(cache::Capacity {.entries = capacity}) {}

    // The reading of path, from the cache when its stamp still holds, else
    // read(path). The stamp is taken before the read: a file that changes
    // while it is read is kept under its older stamp and read again.
    template <class Read>
    Reading get(std::string const& path, Read&& read)
    {
        auto proof = Rule::of_file(path);
        if (!proof)
            return read(path);
        if (auto kept = m_readings.find(path, *proof))
            return std::move(*kept);
        Reading reading = read(path);
        m_readings.keep(path, *proof, reading);
        return reading;
    }

    // Whether get(path) would answer from the cache as things stand.
    bool holds(std::string const& path)
    {
        auto proof = Rule::of_file(path);
        return proof && m_readings.holds(path, *proof);
    }

    void clear() { m_readings.clear(); }

private:
    using Rule = cache::WhileStampSettled;
    cache::Cache<std::string, Reading, Rule, cache::ClearAllWhenFull> m_readings;
};

} // namespace vorna::scanner
