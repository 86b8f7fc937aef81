/*
 * Keeps one process-wide TourMarks pointer behind a mutex; readers get their own shared reference,
 * which outlives a later replacement.
 */
#include "src/state/tour_marks.h"

#include <mutex>

namespace vorna::lib {

namespace {

std::mutex g_lock;
std::shared_ptr<TourMarks> g_marks;

} // namespace

void set_tour_marks(std::shared_ptr<TourMarks> marks)
{
    std::lock_guard lock(g_lock);
    g_marks = std::move(marks);
}

std::shared_ptr<TourMarks> tour_marks()
{
    std::lock_guard lock(g_lock);
    return g_marks;
}

} // namespace vorna::lib
