#pragma once

// What was read from a file, kept while the file's stamp (device, inode,
// size, modification and birth time) stays the same, so a scan in which
// nothing changed reads nothing again. A file changed twice within one tick
// of the file system's clock keeps its stamp, so a reading is reused only
// when the file had been still for a while before it was read.

#include "engine/foundations/cache.h"

#include <cstddef>
#include <string>
#include <utility>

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
        return get_proven(path, *proof, std::forward<Read>(read));
    }
    // The same with the file's stamp taken by the caller, before the read.
    template <class Read>
    Reading get(std::string const& path, FileStamp const& stamp, Read&& read)
    {
        return get_proven(path, Rule::of_stamp(stamp), std::forward<Read>(read));
    }

    // Whether get(path) would answer from the cache as things stand.
    bool holds(std::string const& path)
    {
        auto proof = Rule::of_file(path);
        return proof && m_readings.holds(path, *proof);
    }
    bool holds(std::string const& path, FileStamp const& stamp)
    {
        return m_readings.holds(path, Rule::of_stamp(stamp));
    }

    void clear() { m_readings.clear(); }

private:
    using Rule = cache::WhileStampSettled;
    using Proof = Rule::Proof;

    template <class Read>
    Reading get_proven(std::string const& path, Proof const& proof, Read&& read)
    {
        if (auto kept = m_readings.find(path, proof))
            return std::move(*kept);
        Reading reading = read(path);
        m_readings.keep(path, proof, reading);
        return reading;
    }

    cache::Cache<std::string, Reading, Rule, cache::ClearAllWhenFull> m_readings;
};

} // namespace vorna::scanner
