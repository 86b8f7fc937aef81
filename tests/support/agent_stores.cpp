/*
 * Builds an Antigravity summaries database for a fixture home, creating the folders, the WAL mode
 * and the table as needed before adding one idle conversation.
 */
#include "tests/support/agent_stores.h"

#include "engine/foundations/sqlite.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace vorna::testing {

void write_antigravity_summary(std::string const& database, std::string const& id, std::string const& cwd,
    std::string const& modified)
{
    using namespace vorna::scanner;
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    auto conn = sqlite_open(database, kCatalogOpenFlags, 1'000);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(sqlite_exec(*conn, "PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(sqlite_exec(*conn, kAntigravitySummariesSchema));
    auto added = sqlite_execute(*conn,
        "INSERT INTO conversation_summaries (conversation_id, title, last_modified_time, workspace_uris, status, "
        "source, nesting_depth, not_fully_idle, killed, app_data_dir, step_count) VALUES (?1, 'Review the API', ?2, "
        "?3, 'CASCADE_RUN_STATUS_IDLE', 'CORTEX_TRAJECTORY_SOURCE_CASCADE_CLIENT', 0, 0, 0, 'antigravity', 7)",
        {id, modified, nlohmann::json::array({"file://" + cwd}).dump()});
    ASSERT_TRUE(added) << added.error();
}

} // namespace vorna::testing
