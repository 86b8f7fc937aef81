/*
 * Turns the page's JSON arguments into the job and request records of the synthetic input code.
 * Each decoder fills a local record in a fixed order and returns at the first refusal, so a caller
 * gets a whole record or an error that names the argument. Step lists go through steps_of, which
 * checks each item's length before a step reader indexes it.
 */
#include "src/bridge/diagnostics_commands.h"

#include <cmath>
#include <limits>

namespace vorna::bridge {

namespace {

// A whole number of at least 0, written as an integer.
Result<std::uint64_t> unsigned_of(nlohmann::json const& value)
{
    // The JSON parser stores whole numbers from 0 up as unsigned; the signed branch below serves
    // values built in code. So 3 passes, while -1 and 3.0 are refused.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return fail("invalid type: " + json_kind_text(value) + ", expected u64");
}

Result<double> number_of(nlohmann::json const& value)
{
    // Whole numbers pass as well: 3 is read as 3.0.
    if (!value.is_number())
        return fail("invalid type: " + json_kind_text(value) + ", expected f64");
    return value.get<double>();
}

Result<std::optional<std::uint64_t>> optional_unsigned(Arguments const& args, std::string_view key)
{
    auto value = VORNA_TRY(args.optional_value(key));
    if (!value)
        return std::optional<std::uint64_t> {};
    auto number = unsigned_of(*value);
    if (!number)
        return std::unexpected(args.refusal(key, number.error()));
    return std::optional(*number);
}

// An array of arrays of exactly `size` numbers, read by `read`.
template <typename Step>
Result<std::vector<Step>> steps_of(Arguments const& args, nlohmann::json const& value, std::size_t size,
    Result<Step> (*read)(nlohmann::json const& step))
{
    if (!value.is_array())
        return std::unexpected(args.refusal("steps", "invalid type: " + json_kind_text(value) + ", expected a sequence"));
    std::vector<Step> steps;
    for (auto const& item : value) {
        // The length is checked before read runs, because the step readers index the item without
        // a check. With size 4, [1,0,5] gives "invalid length 3, expected an array of 4 numbers";
        // an item that is no array is reported as length 0.
        if (!item.is_array() || item.size() != size)
            return std::unexpected(args.refusal("steps",
                "invalid length " + std::to_string(item.is_array() ? item.size() : 0) + ", expected an array of "
                    + std::to_string(size) + " numbers"));
        auto step = read(item);
        if (!step)
            return std::unexpected(args.refusal("steps", step.error()));
        steps.push_back(*step);
    }
    return steps;
}

Result<lib::InputStep> input_step(nlohmann::json const& item)
{
    // The vertical distance comes before the horizontal one: [1,0,-12.5,2] gives phase 1, momentum
    // 0, dy -12.5 and dx 2.
    lib::InputStep step;
    step.phase = VORNA_TRY(unsigned_of(item[0]));
    step.momentum = VORNA_TRY(unsigned_of(item[1]));
    step.dy = VORNA_TRY(number_of(item[2]));
    step.dx = VORNA_TRY(number_of(item[3]));
    return step;
}

Result<lib::PinchStep> pinch_step(nlohmann::json const& item)
{
    lib::PinchStep step;
    step.phase = VORNA_TRY(unsigned_of(item[0]));
    step.magnification = VORNA_TRY(number_of(item[1]));
    return step;
}

} // namespace

Result<lib::InputJob> input_job_args(Arguments const& args)
{
    lib::InputJob job;
    job.kind = VORNA_TRY(args.text("kind"));
    job.x = VORNA_TRY(args.number("x"));
    job.y = VORNA_TRY(args.number("y"));
    if (auto steps = VORNA_TRY(args.optional_value("steps")))
        job.steps = VORNA_TRY(steps_of<lib::InputStep>(args, *steps, 4, input_step));
    // Left out, direct means true, here and in pinch_args.
    job.direct = VORNA_TRY(args.optional_flag("direct")).value_or(true);
    job.gap_ms = VORNA_TRY(optional_unsigned(args, "gapMs"));
    job.hold_ms = VORNA_TRY(optional_unsigned(args, "holdMs"));
    job.busy_ms = VORNA_TRY(optional_unsigned(args, "busyMs"));
    return job;
}

Result<lib::DragRequest> drag_args(Arguments const& args)
{
    lib::DragRequest request;
    request.x = VORNA_TRY(args.number("x"));
    request.y = VORNA_TRY(args.number("y"));
    request.dx = VORNA_TRY(args.number("dx"));
    request.dy = VORNA_TRY(args.number("dy"));
    auto const steps = VORNA_TRY(args.integer("steps"));
    // Checked before the cast, which would turn -1 into 4294967295. Zero passes here.
    if (steps < 0 || steps > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(args.refusal("steps", "invalid value: integer `" + std::to_string(steps)
                + "`, expected u32"));
    request.steps = static_cast<std::uint32_t>(steps);
    return request;
}

Result<lib::PinchRequest> pinch_args(Arguments const& args)
{
    lib::PinchRequest request;
    request.x = VORNA_TRY(args.number("x"));
    request.y = VORNA_TRY(args.number("y"));
    // Unlike in input_job_args, steps is read as a required argument; an empty array passes and
    // gives no steps.
    auto const steps = VORNA_TRY(args.value("steps"));
    request.steps = VORNA_TRY(steps_of<lib::PinchStep>(args, steps, 2, pinch_step));
    request.direct = VORNA_TRY(args.optional_flag("direct")).value_or(true);
    return request;
}

} // namespace vorna::bridge
