// The page's tally command over a full tally: 800 days of 80 sessions each
// and a catalog of 2,000 sessions, answered through the command as the
// scoreboard asks it (the catalog feed first, then the query under the
// tally's lock, then the answer's JSON). The floor is the query alone over
// the same days, measured in the same run; each line prints the command's
// median and slowest time and its ratio to that floor.

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"
#include "engine/service/tally/query.h"
#include "src/bridge/tally_command.h"
#include "tests/support/catalog_rows.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_engine.h"

#include "bench/support/bench_timing.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace vorna;
using nlohmann::json;

namespace {

constexpr std::int64_t kNowMs = 1'798'286'400'000; // 2026-12-26T12:00:00Z

// Fills every day the tally keeps, today included, hence the + 1 on the first day. The digests are
// made with the caller's key, so it must be the one later queries use.
tally::TallyDays full_tally(tally::TallyKey key, std::int64_t today)
{
    tally::TallyDays days;
    for (std::int64_t day = today - tally::kKeptDays + 1; day <= today; ++day) {
        tally::OpenDay open;
        for (int i = 0; i < 80; ++i) {
            // The day is part of the session's name, so no session appears on two days. The 12
            // project names are the same as the catalog rows' roots and the roots that main asks
            // for.
            auto session = fmt::format("claude:s{}-{}", day, i);
            auto project = fmt::format("/w/project-{}", i % 12);
            open.entries.push_back({tally::session_digest(key, tally::DigestKind::Session, session),
                tally::session_digest(key, tally::DigestKind::Project, project),
                static_cast<std::uint8_t>(i % 9 == 0 ? tally::kSubagentFlag : i % 4), static_cast<std::uint32_t>(i % 3)});
        }
        std::sort(open.entries.begin(), open.entries.end());
        days[day] = std::move(open);
    }
    return days;
}

// An app state over a temporary tree, with its catalog and tally filled in, that answers tally
// queries as the page would get them.
struct Bench {
    Bench()
    {
        config::ConfigInputs inputs;
        // No environment variable and no existing file is reported, so the machine's own settings
        // don't reach the measurement.
        inputs.environment = [](std::string_view) { return std::optional<std::string> {}; };
        inputs.arguments = {"agent-vorna"};
        inputs.exists = [](std::string const&) { return false; };
        auto engine = vorna::testing::test_engine(tree, {.now_ms = kNowMs});
        state = std::make_shared<lib::AppState>(config::load_config(tree.path("config"), inputs), tree.path("data"),
            tree.path("cache"), engine);
        std::vector<scanner::catalog::Row> rows;
        // One session an hour going back from now, so the 2,000 rows cover about 83 days.
        for (int i = 0; i < 2'000; ++i)
            rows.push_back(vorna::testing::catalog_row({.key = fmt::format("claude:c{}", i),
                .updated = static_cast<double>(kNowMs / 1000 - i * 3'600), .root = fmt::format("/w/project-{}", i % 12)}));
        auto catalog = scanner::catalog::open_catalog(engine->settled_catalog_path);
        if (catalog)
            (void)scanner::catalog::write_catalog_rows(*catalog, rows);
        auto locked = tally::load_tally(*engine->tally);
        // Must be the day of kNowMs: the command works from the engine's clock and the query alone
        // from this number.
        today = tally::days_from_civil(2026, 12, 26);
        // Made with the tally's own key, which is kept for the floor's queries as well.
        locked->days = full_tally(locked->key, today);
        key = locked->key;
    }

    // Runs one command and blocks until its callback has answered, so the locals the callback
    // refers to are still there. Gives the length of the JSON text, or 0 when the command fails.
    std::size_t ask(json const& query)
    {
        std::promise<std::size_t> answered;
        json const args = {{"query", query}};
        bridge::tally_task(state, runtime, bridge::Arguments("tally", args), {}, [&](Result<bridge::Answer> answer) {
            answered.set_value(answer ? std::get<bridge::JsonAnswer>(*answer).text.size() : 0);
        });
        return answered.get_future().get();
    }

    // Declared first because the constructor builds the others from its paths, and so removed
    // last, after the state that uses its folders.
    vorna::testing::TempTree tree;
    bridge::Runtime runtime;
    std::shared_ptr<lib::AppState> state;
    tally::TallyKey key;
    std::int64_t today = 0;
};

// Turns a case's JSON into the query the floor runs, so both measurements ask the same thing.
// Absent keys leave the defaults. A key added to the cases must be read here too, or the two would
// differ.
tally::TallyQuery query_of(json const& q)
{
    tally::TallyQuery out;
    if (q.contains("from"))
        out.from = q["from"];
    if (q.contains("to"))
        out.to = q["to"];
    if (q.contains("at"))
        out.at = q["at"];
    if (q.contains("span"))
        out.span = q["span"];
    out.piles = q.value("piles", false);
    if (q.contains("roots"))
        out.roots = q["roots"].get<std::vector<std::string>>();
    return out;
}

} // namespace

int main()
{
    Bench bench;
    json roots = json::array();
    for (int i = 0; i < 12; ++i)
        roots.push_back(fmt::format("/w/project-{}", i));
    // Timed by itself and before the cases, so that what the first answer costs stays out of their
    // medians.
    auto const first = bench::Clock::now();
    auto const bytes = bench.ask({{"span", "fortnight"}});
    fmt::print("first tally command (the feed reads 2,000 catalog rows): {:.2f} ms, {} bytes\n", bench::ms_since(first),
        bytes);

    struct Case {
        char const* what;
        json query;
    };
    // The first case begins on the first day that full_tally fills.
    Case const cases[] = {
        {"800 days, piles", {{"from", tally::civil_date_text(bench.today - tally::kKeptDays + 1)},
                                {"to", tally::civil_date_text(bench.today)}, {"piles", true}, {"roots", roots}}},
        {"a year, piles", {{"span", "year"}, {"piles", true}, {"roots", roots}}},
        {"a fortnight", {{"span", "fortnight"}}},
    };
    fmt::print("{:<36} {:>9} {:>9}  {}\n", "", "median ms", "slowest", "");
    for (auto const& c : cases) {
        // Adds up the answers' sizes so that the work has a used result. Both sets of 20 runs add
        // to it, so dividing by 40 gives the mean size of an answer.
        std::size_t sink = 0;
        auto const query = query_of(c.query);
        // The days are copied and the lock is given up when the lambda returns. Holding it on
        // would block the command below, which takes the same lock.
        auto const days = [&] {
            auto locked = tally::load_tally(*bench.state->engine->tally);
            return locked->days;
        }();
        // The result is used without a check, so each case has to be a query that succeeds.
        auto const floor = bench::time_runs(20, [&] {
            sink += tally::tally_report_json(*tally::run_tally_query(bench.key, days, query, bench.today)).size();
        });
        auto const command = bench::time_runs(20, [&] { sink += bench.ask(c.query); });
        bench::print_timing(fmt::format("tally command: {}", c.what), command,
            fmt::format("{:.2f}x the query alone ({:.2f} ms); target under 20 ms; {} bytes", command.median / floor.median,
                floor.median, sink / 40));
    }
    return 0;
}
