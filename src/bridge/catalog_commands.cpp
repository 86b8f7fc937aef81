/*
 * Reads catalog data for the page away from the task thread. Each task decodes its arguments
 * first, so a bad or oversized request is refused before any flag is touched, then packs a closure
 * holding its own engine pointer and arguments. run_catalog_reading claims the flag, a raw pointer
 * into the app state, so the state must outlive the reading. On the pool, a PendingReading passes
 * the test gate, reads, clears the flag and answers, in that order.
 */
#include "src/bridge/catalog_commands.h"

#include "engine/service/api/catalog_index.h"
#include "engine/service/api/history.h"
#include "engine/service/api/scaffolds.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace vorna::bridge {

namespace {

std::mutex g_gate_lock;
CatalogReadingGate g_gate;

void pass_gate(std::string_view command)
{
    // The gate is copied under the lock and called after its release: a gate that holds one
    // reading would otherwise also block the setter and other readings.
    CatalogReadingGate gate;
    {
        std::lock_guard lock(g_gate_lock);
        gate = g_gate;
    }
    if (gate)
        gate(command);
}

// One reading on its way: it answers once, and clears its flag before it
// does, so that the page's next request is served. Dropped unanswered, it
// answers the reader-stopped text.
class PendingReading {
public:
    PendingReading(CatalogReading reading, bridge::Responder respond)
        : m_reading(std::move(reading)), m_respond(std::move(respond))
    {
    }
    PendingReading(PendingReading const&) = delete;
    PendingReading& operator=(PendingReading const&) = delete;
    ~PendingReading()
    {
        // Does nothing after run(), since finish has emptied m_respond by then; only work dropped
        // unrun still has a responder here.
        if (m_respond)
            finish(std::unexpected(std::string(m_reading.stopped_text)));
    }

    void run()
    {
        // Set before the try, so that a throw from the gate or from read() leaves this text in
        // place as the answer.
        Result<std::string> outcome = std::unexpected(std::string(m_reading.stopped_text));
        try {
            pass_gate(m_reading.command);
            outcome = m_reading.read();
        } catch (...) {
            // A reading that throws stopped abnormally: the stopped text stands.
        }
        finish(std::move(outcome));
    }

private:
    void finish(Result<std::string> outcome)
    {
        if (m_reading.in_flight)
            m_reading.in_flight->store(false);
        // exchange leaves m_respond empty for certain, which a plain move would not promise; the
        // destructor relies on that to avoid a second answer.
        auto respond = std::exchange(m_respond, nullptr);
        if (outcome)
            respond(bridge::JsonAnswer {std::move(*outcome)});
        else
            respond(std::unexpected(std::move(outcome).error()));
    }

    CatalogReading m_reading;
    bridge::Responder m_respond;
};

void refuse(bridge::Responder const& respond, std::string_view text)
{
    respond(std::unexpected(std::string(text)));
}

// Decodes the six arguments of a history page in their table order.
Result<api::HistoryQuery> history_query(bridge::Arguments const& args)
{
    api::HistoryQuery query;
    query.query = VORNA_TRY(args.optional_text("query"));
    query.cursor = VORNA_TRY(args.optional_text("cursor"));
    query.roots = VORNA_TRY(args.texts("roots"));
    query.project_root = VORNA_TRY(args.optional_text("projectRoot"));
    query.open_only = VORNA_TRY(args.optional_flag("openOnly")).value_or(false);
    // Left out, visibility stays unset in the query. A word that history_visibility_of does not
    // know is refused with the two accepted words, not read as a default.
    if (auto word = VORNA_TRY(args.optional_text("visibility"))) {
        query.visibility = api::history_visibility_of(*word);
        if (!query.visibility)
            return std::unexpected(args.refusal("visibility",
                "unknown variant `" + *word + "`, expected `active` or `all`"));
    }
    return query;
}

} // namespace

void run_catalog_reading(bridge::Runtime& runtime, CatalogReading reading, bridge::Responder respond)
{
    // exchange tests and claims the flag in one atomic step, so two requests cannot both find it
    // clear. The loser leaves the flag alone, as it belongs to the running reading.
    if (reading.in_flight && reading.in_flight->exchange(true)) {
        refuse(respond, reading.loading_text);
        return;
    }
    // Shared, as the pool's work must be copyable; the last owner answers.
    auto pending = std::make_shared<PendingReading>(std::move(reading), std::move(respond));
    runtime.spawn_blocking([pending]() mutable {
        // run() has answered by the time the pool lets go of its share, so the destructor that
        // follows finds no responder left.
        pending->run();
        pending.reset();
    });
}

void set_catalog_reading_gate_for_tests(CatalogReadingGate gate)
{
    std::lock_guard lock(g_gate_lock);
    g_gate = std::move(gate);
}

void history_page_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, bridge::Responder respond)
{
    auto query = history_query(args);
    if (!query)
        return refuse(respond, query.error());
    if (!api::history_query_in_budget(*query))
        return refuse(respond, api::kHistoryTooLong);
    run_catalog_reading(runtime,
        {
            .command = "history_page",
            .in_flight = &state->history_in_flight,
            .loading_text = api::kHistoryLoading,
            .stopped_text = api::kHistoryStopped,
            .read = [engine = state->engine, query = std::move(*query)] { return api::history_page(*engine, query); },
        },
        std::move(respond));
}

void catalog_index_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, bridge::Responder respond)
{
    auto since = args.optional_text("since");
    if (!since)
        return refuse(respond, since.error());
    // The closure names its return type because it ends either in an error or in plain text, which
    // could not be deduced as one type.
    run_catalog_reading(runtime,
        {
            .command = "catalog_index",
            .in_flight = &state->index_in_flight,
            .loading_text = api::kIndexLoading,
            .stopped_text = api::kIndexStopped,
            .read = [engine = state->engine, since = std::move(*since)]() -> Result<std::string> {
                auto index = VORNA_TRY(api::catalog_index(*engine, since));
                // The page receives the index as one JSON string and parses it itself.
                return nlohmann::json(std::move(index)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            },
        },
        std::move(respond));
}

void catalog_rows_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, bridge::Responder respond)
{
    auto keys = args.texts("keys");
    if (!keys)
        return refuse(respond, keys.error());
    if (!api::row_request_in_budget(*keys))
        return refuse(respond, api::kRowRequestTooLong);
    // No flag is given, so row requests may overlap and no loading text is needed.
    run_catalog_reading(runtime,
        {
            .command = "catalog_rows",
            .stopped_text = api::kRowsStopped,
            .read = [engine = state->engine, keys = std::move(*keys)] { return api::catalog_rows(*engine, keys); },
        },
        std::move(respond));
}

void active_project_scaffolds_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Responder respond)
{
    run_catalog_reading(runtime,
        {
            .command = "active_project_scaffolds",
            .in_flight = &state->scaffolds_in_flight,
            .loading_text = api::kScaffoldsLoading,
            .stopped_text = api::kScaffoldsStopped,
            .read = [engine = state->engine] { return api::active_project_scaffolds(*engine); },
        },
        std::move(respond));
}

} // namespace vorna::bridge
