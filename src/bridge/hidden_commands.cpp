/*
 * Turns the page's arguments for hiding, unhiding, pruning and clearing into typed values, passes
 * them to the engine, and wraps the state it returns as a JSON answer. Lists of targets go through
 * targets_of, which has one item at a time laid out by target_fields and checked by the field
 * readers; the prune maps go through times_of. hidden_answer and cleared_answer then turn the
 * engine's result into an answer or a refusal. Decoding ends before the engine is called, so a
 * refused argument never leaves half of a request applied. Nothing is kept here between calls.
 */
#include "src/bridge/hidden_commands.h"

#include "engine/service/api/clear.h"
#include "engine/service/api/hide.h"
#include "engine/service/api/listener.h"
#include "src/bridge/boot.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::bridge {

namespace {

using nlohmann::json;

// One target's members, by name from an object or by place from an array;
// a member that is absent is null here. The first `required` are required.
using Fields = std::vector<json const*>;

// The pointers lead into item, so item must outlive the result. In an object, unknown members are
// ignored and a member given as null still counts as present, which leaves its refusal to the
// field reader. An array is held to its length: with five names and four required, 4 or 5 elements
// pass and 6 answer "invalid length 6, expected 4 to 5 elements".
Result<Fields> target_fields(json const& item, std::span<std::string_view const> names, std::size_t required)
{
    Fields fields(names.size(), nullptr);
    if (item.is_object()) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            auto found = item.find(names[n]);
            if (found != item.end())
                fields[n] = &*found;
            else if (n < required)
                return fail(fmt::format("missing field `{}`", names[n]));
        }
        return fields;
    }
    if (item.is_array()) {
        if (item.size() < required || item.size() > names.size()) {
            auto const expected = required == names.size() ? fmt::format("{} elements", required)
                                                            : fmt::format("{} to {} elements", required, names.size());
            return fail(fmt::format("invalid length {}, expected {}", item.size(), expected));
        }
        for (std::size_t n = 0; n < item.size(); ++n)
            fields[n] = &item[n];
        return fields;
    }
    return fail(fmt::format("invalid type: {}, expected a map or a sequence", bridge::json_kind_text(item)));
}

// A null pointer, meaning an absent member, is refused with the same words as a JSON null. An
// empty text is accepted.
Result<std::string> text_field(json const* field)
{
    if (!field || !field->is_string())
        return fail(fmt::format("invalid type: {}, expected a string",
            field ? bridge::json_kind_text(*field) : std::string("null")));
    return field->get<std::string>();
}

// Absent and null both read as no value; a number or any other kind is still refused by
// text_field, not dropped.
Result<std::optional<std::string>> optional_text_field(json const* field)
{
    if (!field || field->is_null())
        return std::optional<std::string> {};
    return std::optional(VORNA_TRY(text_field(field)));
}

// An absent member is passed on as JSON null, so json_int64 alone decides what counts as an
// integer and words the refusal.
Result<std::int64_t> integer_field(json const* field)
{
    return bridge::json_int64(field ? *field : json(nullptr));
}

// The argument's array, each element read by decode; a failure names the
// argument and the command. A target is a record: an object that gives one
// of its members twice is refused, whichever member it is.
template <class Target, class Decode>
Result<std::vector<Target>> targets_of(bridge::Arguments const& args, std::string_view key, Decode decode)
{
    auto list = VORNA_TRY(args.value(key));
    if (!list.is_array())
        return fail(
            args.refusal(key, fmt::format("invalid type: {}, expected a sequence", bridge::json_kind_text(list))));
    std::vector<Target> targets;
    targets.reserve(list.size());
    for (std::size_t n = 0; n < list.size(); ++n) {
        auto const& item = list[n];
        // This has to ask the arguments and not the item: a parsed object keeps one value per
        // name, so a repeat can no longer be seen in it.
        if (auto twice = args.repeated_member(bridge::element_pointer(key, n)); twice && item.is_object())
            return fail(args.refusal(key, bridge::duplicate_field_text(*twice)));
        auto target = decode(item);
        // The first element that fails ends the whole read, so callers get the full list in the
        // page's order or nothing.
        if (!target)
            return fail(args.refusal(key, target.error()));
        targets.push_back(std::move(*target));
    }
    return targets;
}

// The order is a contract twice over: it is the order of values in a target sent as an array, and
// the decoders below pick fields by these indexes. Optional names must stay at the end, because
// target_fields counts the required ones from the front.
constexpr std::string_view kSessionFields[] = {"key", "last", "title", "project", "account"};
constexpr std::string_view kProjectFields[] = {"root", "name", "last"};
constexpr std::string_view kClearFields[] = {"key", "last"};

// Only account may be left out, so ["k", 5, "t", "p"] is a full target without one. The
// initializers run in order, so the first bad field is the one reported.
Result<api::HideSessionTarget> session_target(json const& item)
{
    auto fields = VORNA_TRY(target_fields(item, kSessionFields, 4));
    return api::HideSessionTarget {
        .key = VORNA_TRY(text_field(fields[0])),
        .last = VORNA_TRY(integer_field(fields[1])),
        .title = VORNA_TRY(text_field(fields[2])),
        .project = VORNA_TRY(text_field(fields[3])),
        .account = VORNA_TRY(optional_text_field(fields[4])),
    };
}

// All three members are required, so an array must hold exactly three values.
Result<api::HideProjectTarget> project_target(json const& item)
{
    auto fields = VORNA_TRY(target_fields(item, kProjectFields, 3));
    return api::HideProjectTarget {
        .root = VORNA_TRY(text_field(fields[0])),
        .name = VORNA_TRY(text_field(fields[1])),
        .last = VORNA_TRY(integer_field(fields[2])),
    };
}

// An absent last is 0; a null one is refused like a fraction.
Result<api::ClearTarget> clear_target(json const& item)
{
    auto fields = VORNA_TRY(target_fields(item, kClearFields, 1));
    api::ClearTarget target {.key = VORNA_TRY(text_field(fields[0]))};
    // The pointer is tested, not the value: {"key": "a"} skips this step, while {"key": "a",
    // "last": null} enters it and is refused.
    if (fields[1])
        target.last = VORNA_TRY(integer_field(fields[1]));
    return target;
}

// An object of integer times by key.
Result<std::map<std::string, std::int64_t>> times_of(bridge::Arguments const& args, std::string_view key)
{
    // One bad time refuses the whole map; an empty object is fine and gives an empty map.
    auto object = VORNA_TRY(args.value(key));
    if (!object.is_object())
        return fail(args.refusal(key, fmt::format("invalid type: {}, expected a map", bridge::json_kind_text(object))));
    std::map<std::string, std::int64_t> times;
    for (auto const& [name, value] : object.items()) {
        auto time = bridge::json_int64(value);
        if (!time)
            return fail(args.refusal(key, time.error()));
        times[name] = *time;
    }
    return times;
}

// The engine's error text passes through unchanged as the refusal.
Result<bridge::Answer> hidden_answer(Result<store::HiddenState> const& hidden)
{
    if (!hidden)
        return fail(hidden.error());
    return hidden_state_answer(*hidden);
}

Result<bridge::Answer> cleared_answer(Result<cleared::ClearedMarks> const& marks)
{
    if (!marks)
        return fail(marks.error());
    return bridge::JsonAnswer {bridge::cleared_marks_json(*marks)};
}

} // namespace

bridge::Answer hidden_state_answer(store::HiddenState const& hidden)
{
    std::string text;
    api::hidden_state_json(hidden, text);
    return bridge::JsonAnswer {std::move(text)};
}

Result<bridge::Answer> hide_session_command(api::Engine& engine, bridge::Arguments const& args)
{
    auto targets = VORNA_TRY(targets_of<api::HideSessionTarget>(args, "sessions", session_target));
    return hidden_answer(api::hide_session(engine, targets));
}

Result<bridge::Answer> hide_project_command(api::Engine& engine, bridge::Arguments const& args)
{
    // Here the three values are arguments of their own, not members of a target, so neither
    // project_target nor its array form applies.
    api::HideProjectTarget target;
    target.root = VORNA_TRY(args.text("root"));
    target.name = VORNA_TRY(args.text("name"));
    target.last = VORNA_TRY(args.integer("last"));
    return hidden_answer(api::hide_project(engine, target));
}

Result<bridge::Answer> hide_projects_command(api::Engine& engine, bridge::Arguments const& args)
{
    auto targets = VORNA_TRY(targets_of<api::HideProjectTarget>(args, "projects", project_target));
    return hidden_answer(api::hide_projects(engine, targets));
}

Result<bridge::Answer> unhide_command(api::Engine& engine, bridge::Arguments const& args)
{
    auto kind = VORNA_TRY(args.text("kind"));
    auto id = VORNA_TRY(args.text("id"));
    // When ids is given it replaces id, even if the list is empty; id is then not used as a
    // fallback. Yet id is read first, so a call whose id cannot be read as text is refused whether
    // or not ids is there.
    auto ids = VORNA_TRY(args.optional_texts("ids"));
    auto expected_at = VORNA_TRY(args.optional_integer("expectedAt"));
    auto entries = ids ? std::move(*ids) : std::vector<std::string> {std::move(id)};
    return hidden_answer(api::unhide(engine, kind, entries, expected_at));
}

Result<bridge::Answer> hidden_prune_command(api::Engine& engine, bridge::Arguments const& args)
{
    // Both maps are read before the engine is called, so a bad projects map also stops the pruning
    // of sessions.
    auto sessions = VORNA_TRY(times_of(args, "sessions"));
    auto projects = VORNA_TRY(times_of(args, "projects"));
    return hidden_answer(api::hidden_prune(engine, sessions, projects));
}

Result<bridge::Answer> clear_sessions_command(api::Engine& engine, bridge::Arguments const& args)
{
    auto targets = VORNA_TRY(targets_of<api::ClearTarget>(args, "sessions", clear_target));
    return cleared_answer(api::clear_sessions(engine, targets));
}

Result<bridge::Answer> unclear_sessions_command(api::Engine& engine, bridge::Arguments const& args)
{
    auto keys = VORNA_TRY(args.texts("keys"));
    // The expected time stays optional all the way to the engine; no default is put in its place
    // here.
    auto expected_at = VORNA_TRY(args.optional_integer("expectedAt"));
    return cleared_answer(api::unclear_sessions(engine, keys, expected_at));
}

} // namespace vorna::bridge
