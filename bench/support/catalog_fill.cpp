/*
 * Turns a CatalogShape into session rows and writes them to a catalog in batches. A row follows
 * from the session number, the shape and the given time alone, so equal arguments give equal rows
 * in each run. fill_catalog works out that time from the session's position and ends the process
 * when the catalog cannot be opened or written.
 */
#include "bench/support/catalog_fill.h"

#include "engine/catalog/database.h"
#include "engine/catalog/writer.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

namespace vorna::bench {

namespace {

using scanner::catalog::Row;

// The first words of a session's title, and what it is about: enough kinds
// that titles differ in length and wording as people's prompts do.
constexpr std::string_view kVerbs[] = {"Fix the failing tests in", "Add a health check to", "Refactor",
    "Why does the build break in", "Write the docs for", "Speed up", "Review the change to",
    "Port to the new API:", "Find the memory leak in", "Clean up"};
constexpr std::string_view kThings[] = {"the login form", "the parser", "module {}", "the CI pipeline",
    "the settings page", "the export job", "the cache layer", "issue #{}", "the websocket client",
    "the migration script", "the rate limiter", "the search index"};

std::string title_of(CatalogShape const& shape, int n)
{
    if (!shape.varied_titles)
        return fmt::format("Fix the failing tests in module {}", n % 977);
    auto const verb = kVerbs[static_cast<std::size_t>(n) % std::size(kVerbs)];
    // Dividing by 7 steps through the things more slowly than through the verbs, so the pairings
    // vary: session 23 takes verb 3 and, as 23 / 7 is 3, "the CI pipeline".
    auto const thing = kThings[static_cast<std::size_t>(n / 7) % std::size(kThings)];
    // The pattern is picked at run time, hence fmt::runtime; a thing without a placeholder ignores
    // the number.
    return fmt::format("{} {}", verb, fmt::format(fmt::runtime(thing), n % 977));
}

} // namespace

Row catalog_session_row(CatalogShape const& shape, int n, double updated)
{
    Row row;
    row.tool = shape.tools[static_cast<std::size_t>(n) % shape.tools.size()];
    row.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n * 7919);
    row.key = row.tool + ":" + row.id;
    row.title = title_of(shape, n);
    row.account = "default";
    auto const project = n % shape.projects;
    row.cwd = fmt::format("{}/project-{:04}", shape.code_folder, project);
    row.root = *row.cwd;
    row.project_name = fmt::format("project-{:04}", project);
    row.updated = updated;
    row.source_ts = updated;
    row.started_ts = updated - 3600;
    row.status = n % 50 == 0 ? "waiting" : "quiet";
    row.archived = n % 17 == 0;
    row.purged = shape.purged;
    return row;
}

void fill_catalog(std::string const& path, CatalogShape const& shape, int from, int to, double shift)
{
    auto catalog = scanner::catalog::open_catalog(path);
    if (!catalog) {
        fmt::print(stderr, "open {}: {}\n", path, catalog.error());
        std::exit(1);
    }
    std::vector<Row> batch;
    for (int n = from; n < to; ++n) {
        batch.push_back(catalog_session_row(shape, n, shape.now - shape.spacing * n + shift));
        // The second condition writes the last, shorter batch: sessions 0 to 599 go out as 256,
        // 256 and 88 rows.
        if (batch.size() == 256 || n + 1 == to) {
            if (auto written = scanner::catalog::write_catalog_rows(*catalog, batch); !written) {
                fmt::print(stderr, "write: {}\n", written.error());
                std::exit(1);
            }
            batch.clear();
        }
    }
}

} // namespace vorna::bench
