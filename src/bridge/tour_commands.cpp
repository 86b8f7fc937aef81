/*
 * Answers whether the guided tour is due and records that it was used, through the marks that
 * lib::tour_marks() hands out. The three commands cope with there being no marks: the tour then
 * counts as not due and an answer is still made.
 */
#include "src/bridge/tour_commands.h"

#include "src/state/launch_clock.h"
#include "src/state/tour_marks.h"

#include <nlohmann/json.hpp>

namespace vorna::bridge {

namespace {

using nlohmann::json;

json mark_json(std::optional<std::uint64_t> const& mark)
{
    return mark ? json(*mark) : json(nullptr);
}

bool due_in_a_real_run()
{
    auto marks = lib::tour_marks();
    return marks && marks->tour_due();
}

} // namespace

Result<Answer> tour_state_command(config::RunMode mode)
{
    // The mode is tested first, so a run that is not Real answers false without asking for the
    // marks.
    bool const due = mode == config::RunMode::Real && due_in_a_real_run();
    return json_answer(json {{"due", due}, {"version", lib::kTourVersion}});
}

Result<Answer> tour_done_command(Arguments const& args)
{
    bool const finished = VORNA_TRY(args.flag("finished"));
    if (auto marks = lib::tour_marks(); marks && marks->set_tour_seen(true))
        lib::log_line(finished ? "tour finished: recorded as seen" : "tour ended: recorded as seen");
    return null_answer();
}

Result<Answer> debug_tour_command(config::RunMode mode, bool forget)
{
    auto marks = lib::tour_marks();
    if (marks && forget)
        (void)marks->set_tour_seen(false);
    // Read after the mark was removed, so the answer shows what forgetting left; without marks it
    // is a default report.
    auto const report = marks ? marks->report() : lib::TourMarksReport {};
    // Members in byte order, as the application's maps come out.
    return json_answer(json {
        {"due", mode == config::RunMode::Real && report.tour_due},
        {"due_in_a_real_run", report.tour_due},
        {"guide_seen", mark_json(report.guide_seen)},
        {"guide_version", mark_json(report.guide_version)},
        {"seen", mark_json(report.tour_seen)},
        {"version", mark_json(report.tour_version)},
    });
}

} // namespace vorna::bridge
