/*
 * Groups the catalog by project root and returns one JSON object per project with its counts and
 * latest activity. SQLite groups by root, status and archived, and fold_result_row merges those
 * group rows into one Summary per root. The newest times are kept beside the JSON object as
 * numbers, so later rows compare with them rather than with formatted text. The list comes out in
 * byte order of the roots, not by date.
 */
#include "engine/scanner/catalog/summaries.h"

#include "engine/scanner/sqlite.h"
#include "engine/scanner/timefmt.h"

#include <array>
#include <limits>
#include <map>
#include <string>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

// Present in each project's counts, at zero when nothing matches; add_count drops a status that is
// not listed here.
constexpr std::array<std::string_view, 6> kCounters = {"running", "waiting", "suggested", "moved", "quiet", "archived"};

// The cap picks the most recently updated roots from temp.available_catalog, whichever view is
// counted. A picked root without rows in the counted view gets no summary.
std::string summary_sql(std::string_view view)
{
    return "SELECT root,status,archived,count(*),max(updated),min(project_name)\n    FROM " + std::string(view)
        + " WHERE root IN (SELECT root FROM temp.available_catalog GROUP BY root ORDER BY max(updated) DESC, root LIMIT "
        + std::to_string(kSummaryRootCap) + ")\n    GROUP BY root,status,archived ORDER BY root";
}

struct Summary {
    json object;
    double newest = 0;
    double newest_open = 0;
};

SqliteValue const& column(SqliteRow const& row, std::size_t index)
{
    // Static, so the reference handed out for a short row stays valid after the return.
    static SqliteValue const null_value;
    return index < row.size() ? row[index] : null_value;
}

bool is_archived(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer != 0;
    if (auto real = value.as_float())
        return *real != 0;
    if (auto const* text = value.as_text())
        return !text->empty();
    if (auto const* blob = value.as_blob())
        return !blob->empty();
    return false;
}

std::uint64_t count_of(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer > 0 ? static_cast<std::uint64_t>(*integer) : 0;
    if (auto real = value.as_float()) {
        // Written as a negation so that NaN also gives 0.
        if (!(*real > 0))
            return 0;
        constexpr double kBeyond = 18'446'744'073'709'551'616.0; // 2^64
        return *real >= kBeyond ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(*real);
    }
    return 0;
}

double time_of(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return static_cast<double>(*integer);
    return value.as_float().value_or(0);
}

// The last non-empty part of the path, or the whole text when it has none.
std::string name_from_root(std::string const& root)
{
    std::size_t end = root.size();
    while (end > 0) {
        // For "/work/app/" the first pass finds the trailing slash with nothing after it and moves
        // end back onto it; the second pass returns "app".
        auto slash = root.rfind('/', end - 1);
        auto start = slash == std::string::npos ? 0 : slash + 1;
        if (start < end)
            return root.substr(start, end - start);
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    return root;
}

// The name is settled by the group row that creates the summary, and later rows do not replace it.
// The path is the fallback when that group stored no name as text.
json new_summary(std::string const& root, SqliteValue const& project_name)
{
    std::string name;
    if (root == "?")
        name = kNoFolderName;
    else if (auto const* stored = project_name.as_text())
        name = *stored;
    else
        name = name_from_root(root);
    json counts = json::object();
    for (auto counter : kCounters)
        counts[std::string(counter)] = std::uint64_t {0};
    // last_activity starts as null, whereas last_open_activity is added once an open group with a
    // time above zero turns up.
    return json {{"root", root}, {"name", name}, {"counts", counts}, {"sessions", json::array()},
        {"last_activity", nullptr}};
}

json time_text(double t)
{
    auto text = timefmt::local_time_text_ms(t);
    return text ? json(*text) : json(nullptr);
}

void add_count(json& counts, std::string const& counter, std::uint64_t amount)
{
    auto found = counts.find(counter);
    if (found == counts.end())
        return;
    auto const now = found->get<std::uint64_t>();
    // Measuring the room left before adding keeps the sum from wrapping; a full counter stays at
    // the maximum.
    auto const room = std::numeric_limits<std::uint64_t>::max() - now;
    *found = amount > room ? std::numeric_limits<std::uint64_t>::max() : now + amount;
}

void fold_result_row(std::map<std::string, Summary>& summaries, SqliteRow const& row)
{
    auto const* root_text = column(row, 0).as_text();
    std::string root = root_text ? *root_text : std::string();
    auto [at, created] = summaries.try_emplace(root);
    auto& summary = at->second;
    if (created)
        summary.object = new_summary(root, column(row, 5));

    // Archived wins over the status: groups of 3 running open rows and 2 waiting archived ones
    // give running 3 and archived 2, with waiting left at 0.
    bool const archived = is_archived(column(row, 2));
    std::string counter = "archived";
    if (!archived) {
        auto const* status = column(row, 1).as_text();
        counter = status ? *status : "quiet";
    }
    add_count(summary.object["counts"], counter, count_of(column(row, 3)));

    double const t = time_of(column(row, 4));
    // The newest time starts at 0, so a group without a positive time leaves the activity fields
    // as they are.
    if (t > summary.newest) {
        summary.newest = t;
        summary.object["last_activity"] = time_text(t);
    }
    if (!archived && t > summary.newest_open) {
        summary.newest_open = t;
        summary.object["last_open_activity"] = time_text(t);
    }
}

} // namespace

Result<nlohmann::json> project_summaries(MetadataCatalog& catalog)
{
    auto const view = catalog.hidden_view ? "temp.active_catalog" : "temp.available_catalog";
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, summary_sql(view)));
    std::map<std::string, Summary> summaries;
    for (auto const& row : rows)
        fold_result_row(summaries, row);
    json list = json::array();
    for (auto& [root, summary] : summaries)
        list.push_back(std::move(summary.object));
    return list;
}

} // namespace vorna::scanner::catalog
