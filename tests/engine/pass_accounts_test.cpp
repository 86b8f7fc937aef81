#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/accounts.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace vorna::scanner;
using namespace vorna::scanner::pass;
using nlohmann::json;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::string_view kUuidA = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::string_view kUuidB = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kDesktop = "Library/Application Support/Claude";

SessionRecord record(std::string_view tool, std::string_view id, std::string account, double updated)
{
    auto made = new_session_record(tool, id);
    made.account = std::move(account);
    made.updated = updated;
    return made;
}

json account_file(std::string_view account, std::string_view organization, json email = nullptr,
    json organization_name = nullptr)
{
    json oauth = {{"accountUuid", account}, {"organizationUuid", organization}};
    if (!email.is_null())
        oauth["emailAddress"] = email;
    if (!organization_name.is_null())
        oauth["organizationName"] = organization_name;
    return {{"numStartups", 12}, {"primaryApiKey", "sk-ant-secret"}, {"projects", {{"/w", {{"x", 1}}}}},
        {"oauthAccount", oauth}};
}

class ScanAccountsTest : public ::testing::Test {
protected:
    void SetUp() override { set_agent_folder_overrides({}); }

    TempTree tree;
    std::shared_ptr<ReadGuard> guard
        = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});

    AgentStore home() const
    {
        AgentStore store;
        store.home = tree.root();
        store.claude_desktop_dir = tree.path(kDesktop);
        store.read_guard = guard;
        return store;
    }

    void desktop_config(json const& config) const
    {
        tree.write(fmt::format("{}/config.json", kDesktop), config.dump());
    }

    ScanAccounts accounts(std::vector<SessionRecord> const& records, pass::ScanFilters const& filters = {}) const
    {
        return scan_accounts(records, home(), *guard, filters);
    }
};

} // namespace

TEST_F(ScanAccountsTest, OneEntryPerToolAndAccountInFirstSessionOrder)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    auto result = accounts({
        record("codex", "t1", "default", 1'700'000'000),
        record("claude", "c1", "unknown", 0),
        record("codex", "t2", "default", 1'700'003'600.9),
        record("codex", "t3", "default", kNaN),
        record("opencode", "o1", "default", -5),
        record("claude", "c2", "unknown", kNaN),
    });

    ASSERT_EQ(result.entries.size(), 3U);
    auto const& codex = result.entries[0];
    EXPECT_EQ(codex.tool, "codex");
    EXPECT_EQ(codex.id, "default");
    EXPECT_EQ(codex.sessions, 3U);
    EXPECT_EQ(codex.last_activity, "2023-11-14T23:13:20+00:00");
    EXPECT_FALSE(codex.default_label);
    EXPECT_FALSE(codex.signed_in);
    EXPECT_FALSE(codex.hidden);

    auto const& claude = result.entries[1];
    EXPECT_EQ(claude.tool, "claude");
    EXPECT_EQ(claude.sessions, 2U);
    EXPECT_FALSE(claude.last_activity); // no dated session
    EXPECT_FALSE(claude.default_label);

    EXPECT_EQ(result.entries[2].tool, "opencode");
    EXPECT_FALSE(result.entries[2].last_activity);
    EXPECT_FALSE(result.desktop_account);
}

TEST_F(ScanAccountsTest, LabelsAndHideLists)
{
    pass::ScanFilters filters;
    filters.account_labels = {{"acct-w", "Work"}, {"acct-n", 5}, {"acct-x", "Spare"}};
    filters.hidden_account_entries = {"Work", "5", "acct-plain"};
    filters.hidden_tools = {"opencode"};
    auto result = accounts(
        {
            record("codex", "1", "acct-w", 1),
            record("codex", "2", "acct-n", 1),
            record("codex", "3", "acct-plain", 1),
            record("codex", "4", "acct-x", 1),
            record("opencode", "5", "acct-x", 1),
        },
        filters);

    struct Expected {
        std::string_view id;
        json label;
        bool hidden;
    };
    std::vector<Expected> const expected = {
        {"acct-w", "Work", true},   // label text in the list
        {"acct-n", 5, false},       // a number label never matches "5"
        {"acct-plain", nullptr, true},
        {"acct-x", "Spare", false},
        {"acct-x", "Spare", true},  // hidden by its tool
    };
    ASSERT_EQ(result.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto const& entry = result.entries[i];
        EXPECT_EQ(entry.id, expected[i].id);
        if (expected[i].label.is_null())
            EXPECT_FALSE(entry.label) << entry.id;
        else
            EXPECT_EQ(entry.label, expected[i].label) << entry.id;
        EXPECT_EQ(entry.hidden, expected[i].hidden) << entry.id << " " << entry.tool;
    }
}

TEST_F(ScanAccountsTest, DesktopAccountMustBeALowerCaseUuid)
{
    struct Case {
        json value;
        std::optional<std::string> accepted;
    };
    std::vector<Case> const cases = {
        {kUuidA, std::string(kUuidA)},
        {std::string(kUuidA) + "\n", std::string(kUuidA)},
        {std::string(kUuidA) + "\n\n", std::nullopt},
        {std::string(kUuidA) + " ", std::nullopt},
        {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", std::nullopt},
        {"0f1e2d3c-4b5a-6978-8796+a5b4c3d2e1f0", std::nullopt},
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", std::nullopt},
        {"0f1e2d3c04b5a-6978-8796-a5b4c3d2e1f0", std::nullopt},
        {42, std::nullopt},
    };
    for (auto const& c : cases) {
        desktop_config({{"lastKnownAccountUuid", c.value}, {"other", true}});
        EXPECT_EQ(desktop_account(home(), *guard), c.accepted) << c.value.dump();
    }
    tree.write(fmt::format("{}/config.json", kDesktop), "{not json");
    EXPECT_FALSE(desktop_account(home(), *guard));
}

TEST_F(ScanAccountsTest, SignedInComparesTheAccountPartOfClaudeEntries)
{
    std::vector<SessionRecord> const records = {
        record("claude", "1", fmt::format("{}/org-1", kUuidA), 1),
        record("claude", "2", std::string(kUuidA), 1),
        record("claude", "3", fmt::format("{}/org-1", kUuidB), 1),
        record("codex", "4", std::string(kUuidA), 1),
    };
    desktop_config({{"lastKnownAccountUuid", kUuidA}});
    auto result = accounts(records);
    EXPECT_EQ(result.desktop_account, kUuidA);
    ASSERT_EQ(result.entries.size(), 4U);
    EXPECT_EQ(result.entries[0].signed_in, true);
    EXPECT_EQ(result.entries[1].signed_in, true);
    EXPECT_EQ(result.entries[2].signed_in, false);
    EXPECT_FALSE(result.entries[3].signed_in);

    desktop_config({{"lastKnownAccountUuid", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}});
    for (auto const& entry : accounts(records).entries)
        EXPECT_FALSE(entry.signed_in) << entry.id;
}

TEST_F(ScanAccountsTest, DefaultLabelsFromTheAccountFiles)
{
    tree.write(".claude.json", account_file("acct-a", "org-a", " a@example.com \n", "Org A").dump());
    // The same identity again in a sibling home, and one without an e-mail.
    tree.write(".claude-work/.claude.json", account_file("acct-a", "org-a", " a@example.com \n", "Org A").dump());
    tree.write(".claude-team/.claude.json", account_file("acct-b", "org-t", "   ", " Team ").dump());

    EXPECT_THAT(claude_identities(tree.root(), *guard),
        ElementsAre(ClaudeIdentity {"acct-a", "org-a", "a@example.com", "Org A"},
            ClaudeIdentity {"acct-b", "org-t", std::nullopt, "Team"}));

    auto result = accounts({
        record("claude", "1", "acct-a/org-x", 1),
        record("claude", "2", "acct-b/org-t", 1),
        record("claude", "3", "acct-z/org-a", 1),
        record("claude", "4", "acct-a", 1),
        record("claude", "5", "unknown", 1),
        record("codex", "6", "acct-a/org-a", 1),
    });
    std::vector<std::optional<std::string>> labels;
    for (auto const& entry : result.entries)
        labels.push_back(entry.default_label);
    EXPECT_THAT(labels, ElementsAre("a@example.com", "Team", "Org A", std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(ScanAccountsTest, SiblingHomesAreTheFirst24FoldersByName)
{
    for (int i = 29; i >= 0; --i) {
        auto folder = fmt::format(".claude-{:02}", i);
        tree.write(folder + "/.claude.json", account_file(fmt::format("acct-{:02}", i), "org").dump());
    }
    // Neither a link to a folder nor a plain file counts as a sibling home.
    tree.write("elsewhere/.claude.json", account_file("acct-link", "org").dump());
    tree.symlink(".claude-!link", tree.path("elsewhere"));
    tree.write(".claude-!file", "{}");

    auto identities = claude_identities(tree.root(), *guard);
    ASSERT_EQ(identities.size(), 24U);
    EXPECT_EQ(identities.front().account_uuid, "acct-00");
    EXPECT_EQ(identities.back().account_uuid, "acct-23");
}

TEST_F(ScanAccountsTest, RefusedAndOversizedFilesAreSkipped)
{
    tree.write("Documents/claude.json", account_file("acct-private", "org").dump());
    tree.symlink(".claude-private/.claude.json", tree.path("Documents/claude.json"));

    // A file of exactly the size limit is read; one byte more is not.
    auto padded = [](std::string_view account, std::uint64_t size) {
        auto text = account_file(account, "org").dump();
        text.resize(size, ' ');
        return text;
    };
    tree.write(".claude-big/.claude.json", padded("acct-limit", kAccountFileSizeLimit));
    tree.write(".claude-huge/.claude.json", padded("acct-over", kAccountFileSizeLimit + 1));

    auto identities = claude_identities(tree.root(), *guard);
    ASSERT_EQ(identities.size(), 1U);
    EXPECT_EQ(identities[0].account_uuid, "acct-limit");
    EXPECT_EQ(guard_skipped_counts(*guard).stores, 1U);
}

TEST_F(ScanAccountsTest, AccountFilesAreReadOnlyForClaudeEntries)
{
    tree.write("Documents/claude.json", account_file("acct-private", "org").dump());
    tree.symlink(".claude.json", tree.path("Documents/claude.json"));
    accounts({record("codex", "1", "default", 1)});
    EXPECT_EQ(guard_skipped_counts(*guard).stores, 0U);
    accounts({record("claude", "1", "unknown", 1)});
    EXPECT_EQ(guard_skipped_counts(*guard).stores, 1U);
}

TEST(ClaudeIdentityOf, OnlyTheAccountMembersCount)
{
    ClaudeIdentity const plain {"a", "o", std::nullopt, std::nullopt};
    struct Case {
        std::string_view name;
        std::string text;
        std::optional<ClaudeIdentity> expected;
    };
    std::vector<Case> const cases = {
        {"plain", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}})", plain},
        {"trimmed texts", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o",)"
                          R"("emailAddress":"\u2003e@x\t","organizationName":" N "}})",
            ClaudeIdentity {"a", "o", "e@x", "N"}},
        {"texts kept as written", R"({"oauthAccount":{"accountUuid":" a ","organizationUuid":""}})",
            ClaudeIdentity {" a ", "", std::nullopt, std::nullopt}},
        {"later account wins", R"({"oauthAccount":{"accountUuid":"x","organizationUuid":"y"},)"
                               R"("k":1,"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}})",
            plain},
        {"later non-object wins", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"},)"
                                  R"("oauthAccount":null})",
            std::nullopt},
        {"later member wins", R"({"oauthAccount":{"accountUuid":"x","organizationUuid":"o","accountUuid":"a"}})",
            plain},
        {"account not a text", R"({"oauthAccount":{"accountUuid":7,"organizationUuid":"o"}})", std::nullopt},
        {"organization missing", R"({"oauthAccount":{"accountUuid":"a"}})", std::nullopt},
        {"e-mail not a text", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o",)"
                              R"("emailAddress":{"emailAddress":"e@x"},"organizationName":["N"]}})",
            plain},
        {"nested look-alike", R"({"projects":{"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}}})",
            std::nullopt},
        {"account in an array", R"({"oauthAccount":[{"accountUuid":"a","organizationUuid":"o"}]})", std::nullopt},
        {"not an object", R"([{"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}}])", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"oauthAccount\":{\"accountUuid\":\"a\",\"organizationUuid\":\"o\"}}",
            std::nullopt},
        {"NUL byte", std::string(R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}})") + '\0',
            std::nullopt},
        {"trailing text", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}} x)", std::nullopt},
        {"lone surrogate elsewhere", R"({"tips":"\ud800","oauthAccount":{"accountUuid":"a","organizationUuid":"o"}})",
            plain},
        {"lone surrogate in the e-mail", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o",)"
                                         R"("emailAddress":"e\udc00"}})",
            ClaudeIdentity {"a", "o", "e\xEF\xBF\xBD", std::nullopt}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(claude_identity_of(c.text), c.expected) << c.name;

    auto nested = [](std::size_t levels) {
        return R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"},"deep":)" + std::string(levels, '[')
            + std::string(levels, ']') + "}";
    };
    EXPECT_EQ(claude_identity_of(nested(127)), plain);
    EXPECT_FALSE(claude_identity_of(nested(128)));
}
