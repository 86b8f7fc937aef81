#include "engine/catalog/summaries.h"

#include "engine/catalog/paging.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;
using Kind = SqliteValue::Kind;

constexpr std::array<std::string_view, 6> kCounters = {"running", "waiting", "suggested", "moved", "quiet", "archived"};

std::string summary_sql(std::string_view view)
{
    return "SELECT root,status,archived,count(*),max(updated),min(project_name)\n    FROM " + std::string(view)
        + " WHERE root IN (SELECT root FROM temp.available_catalog GROUP BY root ORDER BY max(updated) DESC, root LIMIT "
        + std::to_string(kSummaryRootCap) + ")\n    GROUP BY root,status,archived ORDER BY root";
}

// One root's figures as the grouped query's rows add up; counts in the
// order of kCounters.
struct Summary {
    std::string root;
    std::string name;
    std::array<std::uint64_t, kCounters.size()> counts {};
    double newest = 0;
    double newest_open = 0;
};

std::uint64_t count_of(SqliteValue const& value)
{
    if (auto integer = value.as_integer())
        return *integer > 0 ? static_cast<std::uint64_t>(*integer) : 0;
    if (auto real = value.as_float()) {
        if (!(*real > 0))
            return 0;
        constexpr double kBeyond = 18'446'744'073'709'551'616.0; // 2^64
        return *real >= kBeyond ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(*real);
    }
    return 0;
}

// The last non-empty part of the path, or the whole text when it has none.
std::string name_from_root(std::string const& root)
{
    std::size_t end = root.size();
    while (end > 0) {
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

std::string summary_name(std::string const& root, SqliteValue const& project_name)
{
    if (root == "?")
        return std::string(kNoFolderName);
    if (auto const* stored = project_name.as_text())
        return *stored;
    return name_from_root(root);
}

void add_count(Summary& summary, std::string_view counter, std::uint64_t amount)
{
    auto found = std::ranges::find(kCounters, counter);
    if (found == kCounters.end())
        return;
    auto& now = summary.counts[static_cast<std::size_t>(found - kCounters.begin())];
    auto const room = std::numeric_limits<std::uint64_t>::max() - now;
    now = amount > room ? std::numeric_limits<std::uint64_t>::max() : now + amount;
}

void fold_result_row(std::map<std::string, Summary>& summaries, SqliteRow const& row)
{
    auto const* root_text = sqlite_cell(row, 0).as_text();
    std::string root = root_text ? *root_text : std::string();
    auto [at, created] = summaries.try_emplace(root);
    auto& summary = at->second;
    if (created) {
        summary.name = summary_name(root, sqlite_cell(row, 5));
        summary.root = std::move(root);
    }

    bool const archived = sqlite_value_set(sqlite_cell(row, 2));
    std::string_view counter = "archived";
    if (!archived) {
        auto const* status = sqlite_cell(row, 1).as_text();
        counter = status ? std::string_view(*status) : "quiet";
    }
    add_count(summary, counter, count_of(sqlite_cell(row, 3)));

    double const t = sqlite_cell_number(sqlite_cell(row, 4)).value_or(0);
    summary.newest = std::max(summary.newest, t);
    if (!archived)
        summary.newest_open = std::max(summary.newest_open, t);
}

std::vector<Summary> summaries_of(SqliteRows const& rows)
{
    std::map<std::string, Summary> by_root;
    for (auto const& row : rows)
        fold_result_row(by_root, row);
    std::vector<Summary> list;
    list.reserve(by_root.size());
    for (auto& [root, summary] : by_root)
        list.push_back(std::move(summary));
    return list;
}

json time_json(double t)
{
    auto text = timefmt::local_time_text_ms(t);
    return text ? json(*text) : json(nullptr);
}

json summary_json(Summary const& summary)
{
    json counts = json::object();
    for (std::size_t i = 0; i < kCounters.size(); ++i)
        counts[std::string(kCounters[i])] = summary.counts[i];
    json object = {{"root", summary.root}, {"name", summary.name}, {"counts", std::move(counts)},
        {"sessions", json::array()}, {"last_activity", summary.newest > 0 ? time_json(summary.newest) : json(nullptr)}};
    if (summary.newest_open > 0)
        object["last_open_activity"] = time_json(summary.newest_open);
    return object;
}

json summary_list(std::vector<Summary> const& summaries)
{
    json list = json::array();
    for (auto const& summary : summaries)
        list.push_back(summary_json(summary));
    return list;
}

void append_time(std::string& out, double t)
{
    auto text = t > 0 ? timefmt::local_time_text_ms(t) : std::nullopt;
    if (text)
        text::append_json_string(out, *text);
    else
        out += "null";
}

// summary_json's dump, written straight: members in name order, the
// counters too.
void append_summary_text(std::string& out, Summary const& summary)
{
    constexpr std::array<std::size_t, kCounters.size()> kNameOrder = {5, 3, 4, 0, 2, 1};
    out += "{\"counts\":{";
    for (std::size_t i = 0; i < kNameOrder.size(); ++i) {
        auto const counter = kNameOrder[i];
        if (i > 0)
            out += ',';
        out += '"';
        out += kCounters[counter];
        out += "\":";
        out += std::to_string(summary.counts[counter]);
    }
    out += "},\"last_activity\":";
    append_time(out, summary.newest);
    if (summary.newest_open > 0) {
        out += ",\"last_open_activity\":";
        append_time(out, summary.newest_open);
    }
    out += ",\"name\":";
    text::append_json_string(out, summary.name);
    out += ",\"root\":";
    text::append_json_string(out, summary.root);
    out += ",\"sessions\":[]}";
}

std::string summary_text(std::vector<Summary> const& summaries)
{
    std::string out = "[";
    for (auto const& summary : summaries) {
        if (out.size() > 1)
            out += ',';
        append_summary_text(out, summary);
    }
    return out + "]";
}

// --- the grouped query's rows, gathered here ---

// One result row of the grouped query: a (status, archived) pair of one
// root, its row count, and the max() and min() of its rows.
struct Group {
    KeptValue status;
    KeptValue archived;
    std::int64_t count = 0;
    KeptValue newest;     // max(updated); NULL while none
    KeptValue least_name; // min(project_name); NULL while none
};

struct RootGroups {
    KeptValue root;
    std::vector<Group> groups;
};

// max() and min() as SQLite's aggregates keep them: NULLs pass over, and of
// equal values the first stays.
void keep_extreme(KeptValue& kept, ScanValue const& value, int wanted_sign)
{
    if (value.kind == Kind::Null)
        return;
    if (kept.view().kind == Kind::Null || compare_scan_values(value, kept.view()) == wanted_sign)
        kept.assign(value);
}

bool same_value(ScanValue const& a, ScanValue const& b)
{
    return compare_scan_values(a, b) == 0;
}

// GROUP BY root,status,archived ORDER BY root over rows of the view: SQLite
// groups equal values together, and gives the groups of one root in the
// order of their status and archived values.
class Grouping {
public:
    Grouping() { m_roots.reserve(1'024); }

    void add(ScanRow row)
    {
        // Each column once: every reading of a cell is a call into SQLite under its lock.
        ScanValue const status = row[1];
        ScanValue const archived = row[2];
        auto& root = root_of(row[0]);
        Group* group = nullptr;
        for (auto& candidate : root.groups) {
            if (same_value(candidate.status.view(), status) && same_value(candidate.archived.view(), archived)) {
                group = &candidate;
                break;
            }
        }
        if (!group) {
            group = &root.groups.emplace_back();
            group->status.assign(status);
            group->archived.assign(archived);
        }
        ++group->count;
        keep_extreme(group->newest, row[3], 1);
        keep_extreme(group->least_name, row[4], -1);
    }

    std::size_t root_count() const { return m_roots.size(); }

    // The result rows in the query's order, of the roots keep lets through.
    SqliteRows rows(std::function<bool(ScanValue const&)> const& keep)
    {
        std::vector<RootGroups*> roots;
        for (auto& root : m_roots) {
            if (keep(root.root.view()))
                roots.push_back(&root);
        }
        std::ranges::sort(roots, [](RootGroups const* a, RootGroups const* b) {
            return compare_scan_values(a->root.view(), b->root.view()) < 0;
        });
        SqliteRows out;
        for (auto* root : roots) {
            std::ranges::sort(root->groups, [](Group const& a, Group const& b) {
                int const by_status = compare_scan_values(a.status.view(), b.status.view());
                return by_status != 0 ? by_status < 0 : compare_scan_values(a.archived.view(), b.archived.view()) < 0;
            });
            for (auto const& group : root->groups) {
                out.push_back({root->root.sqlite(), group.status.sqlite(), group.archived.sqlite(),
                    SqliteValue::integer(group.count), group.newest.sqlite(), group.least_name.sqlite()});
            }
        }
        return out;
    }

private:
    RootGroups& root_of(ScanValue const& root)
    {
        // Consecutive rows often share their root.
        if (m_last != kNone && same_value(m_roots[m_last].root.view(), root))
            return m_roots[m_last];
        // Texts and blobs are looked up by their bytes, apart; anything else
        // is compared with every root.
        bool const by_bytes = root.kind == Kind::Text || root.kind == Kind::Blob;
        auto& index = root.kind == Kind::Blob ? m_blob_roots : m_text_roots;
        std::size_t position = m_roots.size();
        if (by_bytes) {
            if (auto found = index.find(root.bytes); found != index.end())
                position = found->second;
        } else {
            auto same = std::ranges::find_if(
                m_roots, [&](RootGroups const& kept) { return same_value(kept.root.view(), root); });
            position = static_cast<std::size_t>(same - m_roots.begin());
        }
        if (position == m_roots.size()) {
            m_roots.emplace_back().root.assign(root);
            if (by_bytes)
                index.emplace(std::string(root.bytes), position);
        }
        m_last = position;
        return m_roots[position];
    }

    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view> {}(bytes); }
    };
    using RootIndex = std::unordered_map<std::string, std::size_t, BytesHash, std::equal_to<>>;

    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<RootGroups> m_roots;
    RootIndex m_text_roots;
    RootIndex m_blob_roots;
    std::size_t m_last = kNone;
};

// The roots the grouped query's IN clause admits: the kSummaryRootCap most
// recently active ones of the available view, in SQLite's order of values.
// None when that is every root the view can hold.
[[nodiscard]] Result<std::optional<std::vector<KeptValue>>> candidate_roots(MetadataCatalog& catalog,
    std::size_t roots_in_view)
{
    auto bound = static_cast<std::int64_t>(roots_in_view);
    if (catalog.hidden_view) {
        // The filtered view may hold fewer roots than the available one the
        // query chooses from; the table holds at least as many.
        auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, "SELECT count(DISTINCT root) FROM main.catalog"));
        bound = rows.empty() || rows.front().empty() ? kSummaryRootCap + 1
                                                     : rows.front().front().as_integer().value_or(kSummaryRootCap + 1);
    }
    if (bound <= kSummaryRootCap)
        return std::optional<std::vector<KeptValue>> {};
    std::vector<KeptValue> roots;
    VORNA_TRY(sqlite_for_each_row(catalog.conn,
        "SELECT root FROM temp.available_catalog GROUP BY root ORDER BY max(updated) DESC, root LIMIT "
            + std::to_string(kSummaryRootCap),
        {}, [&](ScanRow row) {
            roots.emplace_back(row[0]);
            return true;
        }));
    std::ranges::sort(roots, [](KeptValue const& a, KeptValue const& b) {
        return compare_scan_values(a.view(), b.view()) < 0;
    });
    return std::optional<std::vector<KeptValue>> {std::move(roots)};
}

// The query's text columns are read as sqlite_query_rows reads them.
bool readable(SqliteRows const& rows)
{
    return std::ranges::all_of(rows, [](SqliteRow const& row) {
        return std::ranges::all_of(row, [](SqliteValue const& value) {
            return !value.as_text() || text::is_valid_utf8(*value.as_text());
        });
    });
}

// The grouped query's rows without the query: one pass over the view reads
// each row once, where the query's plan looks every row up through the root
// index, twice. None when anything goes wrong; the query then answers.
std::optional<SqliteRows> grouped_rows(MetadataCatalog& catalog, std::string_view view)
{
    Grouping grouping;
    auto scanned = sqlite_for_each_row(catalog.conn,
        "SELECT root,status,archived,updated,project_name FROM " + std::string(view), {}, [&](ScanRow row) {
            grouping.add(row);
            return true;
        });
    if (!scanned)
        return std::nullopt;
    auto candidates = candidate_roots(catalog, grouping.root_count());
    if (!candidates)
        return std::nullopt;
    auto rows = grouping.rows([&](ScanValue const& root) {
        if (!*candidates)
            return true;
        auto const& sorted = **candidates;
        auto found = std::ranges::lower_bound(sorted, root,
            [](ScanValue const& a, ScanValue const& b) { return compare_scan_values(a, b) < 0; }, &KeptValue::view);
        return found != sorted.end() && same_value(found->view(), root);
    });
    if (!readable(rows))
        return std::nullopt;
    return rows;
}

// The grouped query's figures, from the one pass when it answers.
Result<std::vector<Summary>> read_summaries(MetadataCatalog& catalog)
{
    auto const view = catalog.hidden_view ? "temp.active_catalog" : "temp.available_catalog";
    if (auto rows = grouped_rows(catalog, view))
        return summaries_of(*rows);
    auto rows = VORNA_TRY(sqlite_query_rows(catalog.conn, summary_sql(view)));
    return summaries_of(rows);
}

} // namespace

Result<nlohmann::json> project_summaries(MetadataCatalog& catalog)
{
    return summary_list(VORNA_TRY(read_summaries(catalog)));
}

Result<std::string> project_summaries_text(MetadataCatalog& catalog)
{
    return summary_text(VORNA_TRY(read_summaries(catalog)));
}

} // namespace vorna::scanner::catalog
