// An agent folder the person added and then removed: the scan after the
// removal lets go of the sessions read from it, in the scan's list and in the
// catalog the command line reads, while the home's own sessions, the
// sessions of a folder still read and the agent's files all stay.

#include "engine/catalog/database.h"
#include "engine/catalog/paging.h"
#include "engine/foundations/agent_folders.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/pass/sync.h"
#include "engine/readers/claude/transcript.h"
#include "engine/service/scan/scan.h"
#include "tests/support/claude_records.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorna::scan {
namespace {

using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

constexpr double kNow = 1'798'261'400; // 2026-12-26T05:03:20Z
// The ids differ in their second group, so searching the scan's text for one of them cannot hit
// another.
constexpr char const* kHomeSession = "a1b2c3d4-0001-4000-8000-000000000001";
constexpr char const* kAddedSession = "a1b2c3d4-0002-4000-8000-000000000002";
constexpr char const* kKeptSession = "a1b2c3d4-0003-4000-8000-000000000003";

// Points HOME into a temporary tree and clears the variables that can move an agent's home, so a
// scan finds the test's folders and not those of the person who runs it. The order of the members
// matters: TMPDIR is set before the tree is made, and the home path has to exist before HOME takes
// it.
class RemovedAgentFolder : public ::testing::Test {
public:
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::string home = tree.mkdir("home");
    std::string app = tree.mkdir("code/app");
    ScopedEnv user_home {"HOME", home.c_str()};
    ScopedEnv claude_config {"CLAUDE_CONFIG_DIR", nullptr};
    ScopedEnv codex_home {"CODEX_HOME", nullptr};
    ScopedEnv gemini_home {"GEMINI_CLI_HOME", nullptr};
    ScopedEnv data_home {"XDG_DATA_HOME", nullptr};

    void SetUp() override
    {
        scanner::set_agent_folder_overrides({});
        // The list of removed folders that still wait for a scan outlives a test, as do the
        // overrides and caches reset around it. Marking all of them as forgotten lets each test
        // start with none waiting.
        scanner::removed_agent_folders_forgotten(scanner::removed_agent_folders());
        scanner::homes::reset_found_homes_cache_for_tests();
        scanner::pass::clear_backfill_memory_for_tests();
        tree.mkdir("code/app/.git");
        tree.mkdir("data");
    }
    void TearDown() override { scanner::set_agent_folder_overrides({}); }

    // A Claude Code session in the projects folder of a Claude home (a path
    // inside the tree), its file dated as its last reply.
    std::string write_session(std::string const& claude_home, std::string const& id, double t)
    {
        // Slashes and dots both become dashes, as in Claude Code's own folder names:
        // /x/a.b/code/app turns into -x-a-b-code-app.
        std::string name = app;
        std::ranges::replace(name, '/', '-');
        std::ranges::replace(name, '.', '-');
        auto const relative = fmt::format("{}/projects/{}/{}.jsonl", claude_home, name, id);
        auto const file = tree.write(relative,
            vorna::testing::prompt_record(id, app, t - 60, "Fix the login test").dump() + "\n"
                + vorna::testing::reply_record(id, app, t, "Done.").dump() + "\n");
        // Writing the file dates it now, which has nothing to do with the pinned scan time, so its
        // date is set to that of the reply. The transcript cache is then emptied so that the next
        // scan reads the new file.
        tree.set_mtime(relative, static_cast<std::int64_t>(t));
        scanner::clear_transcript_cache_for_tests();
        return file;
    }

    // Goes through the same call that records removals, since a scan can only let go of a folder
    // it knows was removed. The cache of found homes is dropped afterwards, or the next scan could
    // still work with the old list.
    void change(std::function<void(std::vector<scanner::AgentFolder>&)> const& edit)
    {
        auto changed = scanner::change_agent_folders(std::nullopt, [&](std::vector<scanner::AgentFolder>& folders) {
            edit(folders);
            return Result<void> {};
        }, kNow);
        ASSERT_TRUE(changed) << changed.error();
        scanner::homes::reset_found_homes_cache_for_tests();
    }

    std::string catalog_path() const { return tree.path("data/metadata.sqlite"); }

    // The scan's document text.
    std::string scan()
    {
        ScanOptions options;
        options.home = home;
        // The clock is pinned and the process evidence is fixed, so the result depends neither on
        // the time of the run nor on what else is running on the machine.
        options.pinned_now = kNow;
        options.evidence = scanner::ProcessEvidence::Fixed {{}, std::nullopt};
        auto run = run_scan(options, catalog_path(), std::nullopt, false, [](std::string const&) {});
        if (auto const* document = std::get_if<ScanDocumentText>(&run.document))
            return document->text;
        // The variant holds an error text when there is no document. The empty string returned
        // then contains no session id, so a check for absence would hold; the failure added here
        // is what fails the test.
        ADD_FAILURE() << std::get<std::string>(run.document);
        return {};
    }

    // Opens a new reader for each question, so it sees what is in the catalog file and nothing a
    // scan still holds in memory.
    bool in_catalog(std::string const& id)
    {
        auto reader = scanner::catalog::open_catalog_reader(catalog_path());
        if (!reader) {
            ADD_FAILURE() << reader.error();
            return false;
        }
        return scanner::catalog::catalog_row_by_key(*reader, std::string("claude:") + id).has_value();
    }

    // The markers of a store's walks through its sessions.
    std::size_t walk_markers(std::string const& store_id)
    {
        auto reader = scanner::catalog::open_catalog_reader(catalog_path());
        if (!reader)
            return 0;
        // Compares the end of the key with the store id, letter by letter. LIKE would treat "_"
        // and "%" in an id as wildcards. A catalog that cannot be opened or queried also counts as
        // 0.
        auto rows = scanner::sqlite_query_rows(reader->conn, "SELECT key FROM markers WHERE substr(key,-length(?1))=?1",
            {store_id});
        return rows ? rows->size() : 0;
    }
};

TEST_F(RemovedAgentFolder, ItsSessionsLeaveTheListAndTheCatalogAtTheNextScan)
{
    // Three folders with one session each: the home's own, found through HOME, one that will be
    // removed and one that stays added. All three sessions ran in the same project, so only the
    // folder they were read from tells them apart.
    write_session("home/.claude", kHomeSession, kNow - 600);
    auto const added = tree.mkdir("elsewhere/claude");
    auto const added_file = write_session("elsewhere/claude", kAddedSession, kNow - 900);
    auto const kept = tree.mkdir("elsewhere/work/claude");
    write_session("elsewhere/work/claude", kKeptSession, kNow - 1200);
    change([&](auto& folders) {
        folders.push_back({"claude", added});
        folders.push_back({"claude", kept});
    });

    auto const before = scan();
    for (auto const* id : {kHomeSession, kAddedSession, kKeptSession}) {
        EXPECT_NE(before.find(id), std::string::npos) << id << " is listed while its folder is read";
        EXPECT_TRUE(in_catalog(id)) << id;
    }

    // The id is worked out from the agent and the path, so it is the same when the folder is added
    // again. Leftover walk markers would then make the scan believe it had already been through
    // these sessions.
    auto const store_id = scanner::extra_store_id("claude", added);
    EXPECT_GT(walk_markers(store_id), 0u) << "the added folder's walks are recorded";

    change([&](auto& folders) { std::erase(folders, scanner::AgentFolder {"claude", added}); });
    auto const after = scan();
    EXPECT_EQ(after.find(kAddedSession), std::string::npos) << "the removed folder's session left the list";
    EXPECT_FALSE(in_catalog(kAddedSession)) << "and the catalog the command line reads";
    for (auto const* id : {kHomeSession, kKeptSession}) {
        EXPECT_NE(after.find(id), std::string::npos) << id << " stays listed";
        EXPECT_TRUE(in_catalog(id)) << id;
    }
    EXPECT_TRUE(std::filesystem::exists(added_file)) << "the agent's own file is never touched";
    // The scan uses up the note about the removal, so a later scan does not clear the same folder
    // a second time.
    EXPECT_TRUE(scanner::removed_agent_folders().empty()) << "forgotten once";
    EXPECT_EQ(walk_markers(store_id), 0u) << "added again, its walks start over";
    EXPECT_GT(walk_markers(scanner::extra_store_id("claude", kept)), 0u) << "the folder still read keeps its walks";

    // Added again, the folder is read again and its session comes back.
    change([&](auto& folders) { folders.push_back({"claude", added}); });
    // The transcript was not written again, so its return shows that the folder is walked from the
    // start.
    EXPECT_NE(scan().find(kAddedSession), std::string::npos);
    EXPECT_TRUE(in_catalog(kAddedSession));
}

TEST_F(RemovedAgentFolder, AFolderThatIsAlsoReadOtherwiseKeepsItsSessions)
{
    // The home's own Claude folder added by hand as well: removing the added
    // entry leaves the default home, and what it read, in place.
    auto const own = home + "/.claude";
    write_session("home/.claude", kHomeSession, kNow - 600);
    change([&](auto& folders) { folders.push_back({"claude", own}); });
    EXPECT_NE(scan().find(kHomeSession), std::string::npos);
    // Empties the list, whose only entry was the home's folder. The removal names a path that is
    // still read as the default home, so its session must not be dropped on the strength of the
    // path alone.
    change([&](auto& folders) { folders.clear(); });
    EXPECT_NE(scan().find(kHomeSession), std::string::npos);
    EXPECT_TRUE(in_catalog(kHomeSession));
}

} // namespace
} // namespace vorna::scan
