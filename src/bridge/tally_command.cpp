/*
 * Answers a tally question in two stages. tally_task decodes the query from the arguments and
 * refuses bad input before any reading starts; then it hands run_catalog_reading a closure that
 * feeds the tally, works out the local day and runs the query. The closure owns the decoded query
 * and its own copy of the engine pointer, so it does not rely on the caller's arguments staying
 * alive.
 */
#include "src/bridge/tally_command.h"

#include "engine/foundations/timefmt.h"
#include "engine/service/api/scan_thread.h"
#include "src/bridge/catalog_commands.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vorna::bridge {

namespace {

constexpr std::string_view kCommand = "tally";
constexpr std::string_view kQueryKey = "query";

// The query's own members are read with the argument reader's rules; a
// refusal names the argument, with the member in its reason.
class QueryReader {
public:
    QueryReader(Arguments const& outer, nlohmann::json const& query) : m_outer(outer), m_members(kCommand, query) {}

    Result<std::optional<std::string>> text(std::string_view member) const
    {
        return rename(m_members.optional_text(member), member);
    }
    Result<bool> flag(std::string_view member) const
    {
        // An absent flag reads as false; a refusal has already returned with the member named in
        // it.
        auto value = VORNA_TRY(rename(m_members.optional_flag(member), member));
        return value.value_or(false);
    }
    Result<std::vector<std::string>> texts(std::string_view member) const
    {
        auto value = VORNA_TRY(rename(m_members.optional_texts(member), member));
        return value ? std::move(*value) : std::vector<std::string> {};
    }

private:
    // The member reader's text names the member as if it were an argument;
    // the page gave one argument, query, so the refusal names that.
    template <typename T>
    Result<T> rename(Result<T> read, std::string_view member) const
    {
        if (read)
            return read;
        std::string reason = read.error();
        // Cuts after the first ": " only, so "a: b: c" leaves "b: c" and a reason with its own
        // colon stays whole. Text without that mark is kept as it is.
        auto const colon = reason.find(": ");
        if (colon != std::string::npos)
            reason = reason.substr(colon + 2);
        return std::unexpected(m_outer.refusal(kQueryKey, fmt::format("member `{}`: {}", member, reason)));
    }

    Arguments const& m_outer;
    Arguments m_members;
};

// The feed, then the count under the lock; the lock is not held between the
// two, so a scan may come in between.
Result<std::string> count_tally(api::Engine& engine, tally::TallyQuery const& query)
{
    api::tally_feed(engine);
    auto const now_ms = api::engine_now_ms(engine);
    // Rounds down for times before 1970 too, where plain division would round towards zero: -1 ms
    // gives -(1000 / 1000) = -1 and -1001 ms gives -(2000 / 1000) = -2, so the instant stays in
    // its own second.
    auto const seconds = now_ms >= 0 ? now_ms / 1000 : -((-now_ms + 999) / 1000);
    auto const today = scanner::local_day(seconds);
    // An engine without a tally still answers: the query runs over an empty key and no days, so a
    // faulty query can still be refused.
    if (!engine.tally) {
        auto report = VORNA_TRY(tally::run_tally_query({}, {}, query, today));
        return tally::tally_report_json(report);
    }
    auto locked = tally::load_tally(*engine.tally);
    auto report = tally::run_tally_query(locked->key, locked->days, query, today);
    // The lock covers just the counting; the JSON is built after it is released, so locked must
    // not be used from here on.
    locked.unlock();
    if (!report)
        return std::unexpected(std::move(report).error());
    return tally::tally_report_json(*report);
}

} // namespace

Result<tally::TallyQuery> tally_query_from(Arguments const& args, std::vector<RepeatedMember> const& repeated)
{
    tally::TallyQuery query;
    auto given = VORNA_TRY(args.optional_value(kQueryKey));
    if (!given || given->is_null())
        return query;
    if (!given->is_object())
        return std::unexpected(
            args.refusal(kQueryKey, fmt::format("invalid type: {}, expected struct TallyQuery", json_kind_text(*given))));
    // A parsed object keeps one value per name, so repeats have to come from this separate list.
    // They are checked before the members are read, so a repeat is reported ahead of a wrong type.
    for (auto const& member : repeated)
        if (member.object == "/query")
            return std::unexpected(args.refusal(kQueryKey, duplicate_field_text(member.name)));
    QueryReader const read(args, *given);
    query.from = VORNA_TRY(read.text("from"));
    query.to = VORNA_TRY(read.text("to"));
    query.at = VORNA_TRY(read.text("at"));
    query.span = VORNA_TRY(read.text("span"));
    query.piles = VORNA_TRY(read.flag("piles"));
    query.roots = VORNA_TRY(read.texts("roots"));
    query.include_hidden = VORNA_TRY(read.flag("include_hidden"));
    return query;
}

void tally_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime, bridge::Arguments const& args,
    std::vector<RepeatedMember> const& repeated, bridge::Responder respond)
{
    auto query = tally_query_from(args, repeated);
    // A refusal is answered directly on the calling thread, and the return keeps respond from also
    // being handed to a reading.
    if (!query) {
        respond(std::unexpected(std::move(query).error()));
        return;
    }
    run_catalog_reading(runtime,
        {
            .command = kCommand,
            .stopped_text = kTallyStopped,
            .read = [engine = state->engine, query = std::move(*query)] { return count_tally(*engine, query); },
        },
        std::move(respond));
}

} // namespace vorna::bridge
