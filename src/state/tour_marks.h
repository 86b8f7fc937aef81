#pragma once

// What the guided tour reads and writes of the launch record: whether it is
// due, its seen mark, and the tour's and the guide's marks for the
// self-tests. The launch record's module registers its marks at set-up;
// with none registered (no data folder) the tour is never due and its use
// is not recorded.

#include <cstdint>
#include <memory>
#include <optional>

namespace vorna::lib {

inline constexpr std::uint64_t kTourVersion = 1;

struct TourMarksReport {
    bool tour_due = false; // whatever the run
    std::optional<std::uint64_t> tour_seen;
    std::optional<std::uint64_t> tour_version;
    std::optional<std::uint64_t> guide_seen;
    std::optional<std::uint64_t> guide_version;
};

class TourMarks {
public:
    virtual ~TourMarks() = default;
    // Due once the welcome guide has been seen and while the tour's mark is
    // absent or 0.
    virtual bool tour_due() = 0;
    // Sets the mark to the tour's version, or removes it; true when the
    // launch record was written.
    virtual bool set_tour_seen(bool seen) = 0;
    virtual TourMarksReport report() = 0;
};

void set_tour_marks(std::shared_ptr<TourMarks> marks);
std::shared_ptr<TourMarks> tour_marks();

} // namespace vorna::lib
