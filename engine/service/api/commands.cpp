#include "engine/service/api/commands.h"

#include "engine/catalog/database.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row.h"
#include "engine/foundations/sqlite.h"

#include <mutex>
#include <utility>

namespace vorna::api {

namespace {

constexpr std::string_view kLocalIdPrefix = "local_";
constexpr std::string_view kKnownRootSql = "SELECT 1 FROM temp.available_catalog WHERE root=?1 LIMIT 1";

// Only a desktop session that is not archived can be continued by its
// local id; Codex opens any thread by its id; Antigravity has no link.
std::optional<std::string> catalog_open_url(scanner::catalog::Row const& row)
{
    if (row.tool == "codex")
        return "codex://threads/" + row.id;
    if (row.tool == "antigravity")
        return std::nullopt;
    if (row.local_id && row.local_id->size() >= kLocalIdPrefix.size() && row.local_id->starts_with(kLocalIdPrefix)
        && !row.archived)
        return "claude://code/continue?session=" + *row.local_id;
    return std::nullopt;
}

ResidentSession resident_from_row(scanner::catalog::Row const& row)
{
    ResidentSession session;
    session.tool = row.tool;
    session.surface = row.surface;
    session.id = row.id;
    session.open_url = catalog_open_url(row);
    session.cwd = row.cwd;
    session.cli_session_id = row.cli_id;
    session.account = row.account;
    session.root = row.root;
    session.archived = row.archived;
    return session;
}

} // namespace

std::string answer_scan_document(Engine& engine)
{
    std::string hash;
    std::string document;
    bool const published = engine.last_scan.with([&](LastScan const& last) {
        if (!last.hash || !last.json)
            return false;
        hash = *last.hash;
        document = *last.json;
        return true;
    });
    if (!published)
        return {};
    std::string answer;
    answer.reserve(hash.size() + 1 + document.size());
    answer += hash;
    answer += '\n';
    answer += document;
    return answer;
}

void request_scan(std::shared_ptr<Engine> const& engine)
{
    start_scan(engine, "page", false);
}

Result<void> load_older_history(std::shared_ptr<Engine> const& engine)
{
    if (!start_scan(engine, "older history", true))
        return fail(std::string(kHistoryUpdateRunning));
    return {};
}

bool apply_detail_focus(std::optional<std::string>& focused, std::atomic<std::uint64_t>& generation,
    std::optional<std::string> key)
{
    if (focused == key)
        return false;
    focused = std::move(key);
    generation.fetch_add(1);
    return true;
}

Result<ResidentSession> resume_command_for(Engine& engine, std::string const& key)
{
    if (key.size() > kSessionKeyMaxBytes)
        return fail(std::string(kInvalidSessionIdentity));
    auto resident = engine.last_scan.with([&](LastScan const& last) -> std::optional<ResidentSession> {
        auto found = last.sessions.find(key);
        if (found == last.sessions.end())
            return std::nullopt;
        return found->second;
    });
    if (resident)
        return *resident;
    auto reader = scanner::catalog::open_catalog_reader(catalog_path(engine));
    if (!reader)
        return fail(std::string(kSessionNotInMetadata));
    auto row = scanner::catalog::catalog_row_by_key(*reader, key);
    if (!row)
        return fail(std::string(kSessionNotInMetadata));
    return resident_from_row(*row);
}

bool is_known_root(Engine& engine, std::string const& root)
{
    if (engine.last_scan.with([&](LastScan const& last) { return last.roots.contains(root); }))
        return true;
    if (root.size() > kProjectRootMaxBytes)
        return false;
    auto reader = scanner::catalog::open_catalog_reader(catalog_path(engine));
    if (!reader)
        return false;
    // The root comes from the page: bound, never spliced into the SQL.
    auto rows = scanner::sqlite_query_rows(reader->conn, kKnownRootSql, {root});
    return rows && !rows->empty();
}

} // namespace vorna::api
