// The update road without a network: statuses and their JSON, the
// bookkeeping file, versions, the feed's address rules and manifests, the
// check's outcomes through a table fetcher, the scheduler on a clock of the
// test's own, and the quiet install's refusals.

#include "src/updates/feed.h"
#include "src/updates/status.h"
#include "src/updates/updater.h"
#include "src/updates/version.h"
#include "tests/support/app/update_fixtures.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace vorna::updates {
namespace {

using testing::kTestHost;
using testing::kTestManifest;
using testing::UpdateRig;

// Each row compares the whole JSON text, so the order of the keys, the wording and the punctuation
// of the messages are all part of what is held fixed.
TEST(UpdateStatusTest, EachOutcomeHasItsSentenceAndJsonInDeclaredOrder)
{
    struct Case {
        UpdateStatus status;
        std::string json;
    };
    // A status without an available version still prints the key, as null. Busy and error take the
    // version as an optional argument, so both forms have a row. The error sentence depends on the
    // FetchTrouble: Other gives the bare sentence, while NoNetwork adds the reason after a colon.
    Case const cases[] = {
        {status_off("1.0.0"),
            R"({"state":"off","current":"1.0.0","available":null,"message":"Updates are not checked in a test run."})"},
        {status_installed("1.0.0", "1.1.0"),
            R"({"state":"installed","current":"1.0.0","available":"1.1.0","message":"Dador Vorna 1.1.0 is installed. Restart to update."})"},
        {status_busy("1.0.0", std::nullopt),
            R"({"state":"busy","current":"1.0.0","available":null,"message":"An update operation is in progress."})"},
        {status_busy("1.0.0", "1.2.0"),
            R"({"state":"busy","current":"1.0.0","available":"1.2.0","message":"An update operation is in progress."})"},
        {status_current("1.0.0"),
            R"({"state":"current","current":"1.0.0","available":null,"message":"Dador Vorna 1.0.0 is up to date"})"},
        {status_available("1.0.0", "1.1.0"),
            R"({"state":"available","current":"1.0.0","available":"1.1.0","message":"Dador Vorna 1.1.0 is ready"})"},
        {status_error("1.0.0", "1.1.0", FetchTrouble::Other),
            R"({"state":"error","current":"1.0.0","available":"1.1.0","message":"Could not check for updates"})"},
        {status_error("1.0.0", std::nullopt, FetchTrouble::NoNetwork),
            R"({"state":"error","current":"1.0.0","available":null,"message":"Could not check for updates: this computer is not connected to the network."})"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(update_state_json(c.status), c.json);
    EXPECT_EQ(installed_event_json("1.1.0"), R"({"version":"1.1.0"})");
}

// The writer reports failure through its bool and has to leave the folder as it found it. The
// three parts are a path whose folders the test does not make itself, a target that cannot be
// replaced, and a parent that cannot be a folder.
TEST(UpdatesFileTest, WritesThreeLinesAndKeepsTheOldFileWhenTheRenameFails)
{
    testing::TempTree tree;
    auto const path = tree.path("deep/data/updates.json");
    ASSERT_TRUE(write_updates_file(path, 1700000000));
    // The text is compared byte for byte: two spaces of indent, the seconds as a bare number, and
    // no line break after the closing brace.
    EXPECT_EQ(testing::read_all(path), "{\n  \"last_checked_at\": 1700000000\n}");

    // A folder standing where the file goes: the rename fails, the
    // temporary file goes and nothing else changes.
    auto const blocked = tree.mkdir("blocked/updates.json/inside");
    EXPECT_FALSE(write_updates_file(tree.path("blocked/updates.json"), 5));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    // One entry is the updates.json folder itself. A temporary file left beside it after the
    // failed rename would make the count two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("blocked")), {}), 1);

    // A file where a folder should be: nothing is written.
    tree.write("file", "x");
    EXPECT_FALSE(write_updates_file(tree.path("file/updates.json"), 5));
}

TEST(ReleaseVersionTest, OrdersBySemanticVersionWithoutBuildMetadata)
{
    struct Case {
        char const* a;
        char const* b;
        std::strong_ordering order;
    };
    // Numbers compare as numbers, so 1.0.10 is above 1.0.9 although its text sorts below. A
    // prerelease is below its release, alpha.2 is below alpha.10, a shorter list of identifiers is
    // below a longer one that starts the same, and a word is above a number. Build metadata has no
    // say in the order, and a leading v is dropped.
    Case const cases[] = {
        {"1.1.0", "1.0.0", std::strong_ordering::greater},
        {"1.0.10", "1.0.9", std::strong_ordering::greater},
        {"2.0.0", "1.99.99", std::strong_ordering::greater},
        {"1.0.0-beta.1", "1.0.0", std::strong_ordering::less},
        {"1.0.0-alpha.2", "1.0.0-alpha.10", std::strong_ordering::less},
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", std::strong_ordering::greater},
        {"1.0.0+build.7", "1.0.0", std::strong_ordering::equal},
        {"1.0.0+b", "1.0.0+a", std::strong_ordering::equal},
        {"v1.2.3", "1.2.3", std::strong_ordering::equal},
    };
    for (auto const& c : cases) {
        auto a = parse_release_version(c.a);
        auto b = parse_release_version(c.b);
        // Both sides are dereferenced on the next line, so a failed parse has to end the test
        // here.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    }
    // In turn: a missing part, a part too many, a leading zero, an empty prerelease, a prerelease
    // number with a leading zero, a letter for a number, no text, empty build metadata and an
    // empty middle part. The strict parser fills nothing in.
    for (auto const* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.x", "", "1.0.0+", "1..0"})
        EXPECT_FALSE(parse_release_version(bad)) << bad;
}

// own_version_core is the lenient counterpart of parse_release_version. It drops prerelease and
// build, so 1.2.0-beta.3+77 compares equal to 1.2.0, and it fills a missing patch number with
// zero, so 1.2 is read where the strict parser refuses a two-part version. Text without a number
// still gives nothing.
TEST(ReleaseVersionTest, TheProgramsOwnVersionIsReadByItsNumericCore)
{
    auto core = own_version_core("1.2.0-beta.3+77");
    ASSERT_TRUE(core);
    EXPECT_EQ(compare_versions(*core, *parse_release_version("1.2.0")), std::strong_ordering::equal);
    EXPECT_EQ(compare_versions(*own_version_core("1.2"), *parse_release_version("1.2.0")), std::strong_ordering::equal);
    EXPECT_FALSE(own_version_core("beta"));
}

TEST(FeedTest, AcceptsOnlyPlainArchiveAddressesOnTheFeedsHost)
{
    std::string const base = "https://updates.example.test/agent-vorna/releases/dador-vorna-1.1.0.tar.gz";
    struct Case {
        std::string url;
        bool accepted;
    };
    // The default port may be spelled out, and scheme and host match in any letter case. Refused
    // are other schemes, hosts and ports, a host that merely begins with the feed's name, user
    // information, and a query or fragment mark even with nothing after it. The path has to lie in
    // the releases folder, end in .tar.gz with a name before it, and hold no dot segments, plain
    // or percent-encoded, no backslash and no space.
    Case const cases[] = {
        {base, true},
        {"https://updates.example.test:443/agent-vorna/releases/a.tar.gz", true},
        {"HTTPS://Updates.Example.Test/agent-vorna/releases/a.tar.gz", true},
        {"http://updates.example.test/agent-vorna/releases/a.tar.gz", false},
        {"https://elsewhere.test/agent-vorna/releases/a.tar.gz", false},
        {"https://updates.example.test.elsewhere.test/agent-vorna/releases/a.tar.gz", false},
        {"https://updates.example.test:8443/agent-vorna/releases/a.tar.gz", false},
        {"https://updates.example.test:0/agent-vorna/releases/a.tar.gz", false},
        {base + "?", false},
        {base + "?x=1", false},
        {base + "#", false},
        {"https://user@updates.example.test/agent-vorna/releases/a.tar.gz", false},
        {"https://user:pw@updates.example.test/agent-vorna/releases/a.tar.gz", false},
        {"https://updates.example.test/agent-vorna/a.tar.gz", false},
        {"https://updates.example.test/agent-vorna/releases/a.zip", false},
        {"https://updates.example.test/agent-vorna/releases/.tar.gz", false},
        {"https://updates.example.test/agent-vorna/releases/../a.tar.gz", false},
        {"https://updates.example.test/agent-vorna/releases/%2e%2e/a.tar.gz", false},
        {"https://updates.example.test/agent-vorna/releases\\..\\a.tar.gz", false},
        {"https://updates.example.test/agent-vorna/releases/a b.tar.gz", false},
        {"https://updates.example.test", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(accepts_download_url(c.url, kTestHost), c.accepted) << c.url;
}

TEST(FeedTest, TheManifestAddressAndTheTarget)
{
    // manifest_url gives either the address or an error text, and value() throws on an error, so a
    // refused host fails the test here.
    EXPECT_EQ(manifest_url(kTestHost).value(), kTestManifest);
    EXPECT_EQ(manifest_url("not a host").error(), "the update feed address is not a URL");
    // The target's second half depends on the machine that runs the test, so the checks ask for
    // the prefix and for something after it.
    EXPECT_TRUE(linux_target().starts_with("linux-"));
    EXPECT_NE(linux_target(), "linux-");
}

TEST(FeedTest, ReadsThisTargetsArchiveFirstAndNamesWhatIsMissing)
{
    // The target is fixed here rather than taken from linux_target(), so the rows give the same
    // answers on every processor.
    auto const target = std::string("linux-x86_64");
    struct Case {
        std::string manifest;
        std::optional<ManifestRelease> release;
        // Rows that expect a release leave the error empty; the loop compares it just when release
        // is nullopt.
        std::string error = {};
    };
    // In the first row both places hold an address, and the platform's "u" and "s" win over "top"
    // and "s0". In the second the platforms table has no entry for this target, so the top-level
    // pair is used, and name stands in for the missing version. Valid JSON that is an array gets
    // the same error as text that is no JSON.
    Case const cases[] = {
        {R"({"version":"1.1.0","url":"top","signature":"s0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
            ManifestRelease {"1.1.0", "u", "s"}},
        {R"({"name":"1.2.0","url":"top","signature":"s0","platforms":{"darwin-universal":{"url":"u","signature":"s"}}})",
            ManifestRelease {"1.2.0", "top", "s0"}},
        {R"({"version":"1.1.0","signature":"s"})", std::nullopt, "the `url` field was not set on the updater response"},
        {R"({"version":"1.1.0","url":"u"})", std::nullopt,
            "the `signature` field was not set on the updater response"},
        {R"({"url":"u","signature":"s"})", std::nullopt, "the `version` field was not set on the updater response"},
        {R"([1,2])", std::nullopt, "the update manifest is not a JSON object"},
        {"<html>", std::nullopt, "the update manifest is not a JSON object"},
    };
    for (auto const& c : cases) {
        auto read = read_manifest(c.manifest, target);
        if (c.release) {
            ASSERT_TRUE(read) << c.manifest << ": " << read.error();
            EXPECT_EQ(read->version, c.release->version);
            EXPECT_EQ(read->download_url, c.release->download_url);
            EXPECT_EQ(read->signature, c.release->signature);
        } else {
            ASSERT_FALSE(read) << c.manifest;
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

// googletest builds a new fixture for each TEST_F, so each test starts with a rig and a state of
// its own. Steps inside one test share them, and have to undo what the next step must not see.
class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateRig rig;
    // Version 1.0.5 lies between the running 1.0.0 and the offered 1.1.0. It is therefore a
    // believable offer to keep when a check fails, and one that can be told apart from the newer
    // release that replaces it.
    UpdateRecord const older {.version = "1.0.5",
        .download_url = "https://updates.example.test/agent-vorna/releases/old.tar.gz",
        .signature = "sig",
        .download_timeout = std::nullopt};

    // The world is built again for each call, so a fetcher or a clock changed on the rig since the
    // last check is the one this check uses.
    UpdateStatus check(bool test_run = false)
    {
        auto const world = rig.world();
        return check_for_update(world, rig.state, test_run);
    }
    // Passing nullopt removes the pending record. The change goes through with(), the same door
    // the other tests use to alter the shared fields.
    void set_pending(std::optional<UpdateRecord> record)
    {
        rig.state.with([&](UpdateFields& fields) { fields.pending = record; });
    }
    // This reduces the pending record to its version, or to nullopt when there is none, so that a
    // row can state what it expects in one word. It reads copies of the state and changes nothing.
    std::optional<std::string> pending() const { return rig.state.copy().pending ? rig.state.copy().pending->version : std::optional<std::string>(); }
};

TEST_F(UpdateCheckTest, RightAfterLaunchNothingIsKnown)
{
    auto const fields = rig.state.copy();
    EXPECT_FALSE(fields.pending);
    EXPECT_FALSE(fields.installed);
    EXPECT_FALSE(fields.busy);
    // Zero stands for "no check yet"; check_due treats it as due whatever the clock says.
    EXPECT_EQ(rig.state.last_check_secs.load(), 0u);
}

TEST_F(UpdateCheckTest, ATestRunAsksNothingAndWritesNothing)
{
    auto const path = rig.root + "/data/updates.json";
    // With a path set, a check that went on would have somewhere to write, which gives the missing
    // file below its meaning.
    rig.state.with([&](UpdateFields& fields) { fields.updates_path = path; });
    EXPECT_EQ(check(true), status_off("1.0.0"));
    EXPECT_TRUE(rig.fetcher->asked().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(rig.state.last_check_secs.load(), 0u);
}

// Both answers are given before the fetcher is asked. Busy carries the pending 1.0.5 along as the
// available version. In the second half that record is still pending, yet the installed 1.1.0 is
// what the status names.
TEST_F(UpdateCheckTest, AnInstalledUpdateOrARunningOperationAnswersAtOnce)
{
    rig.state.with([](UpdateFields& fields) { fields.busy = true; });
    set_pending(older);
    EXPECT_EQ(check(), status_busy("1.0.0", "1.0.5"));
    EXPECT_EQ(rig.state.last_check_secs.load(), 0u) << "a busy answer is no check";

    rig.state.with([](UpdateFields& fields) {
        fields.busy = false;
        fields.installed = "1.1.0";
    });
    EXPECT_EQ(check(), status_installed("1.0.0", "1.1.0"));
    EXPECT_TRUE(rig.fetcher->asked().empty());
}

// A check keeps or drops the earlier offer depending on how far it got. A feed that cannot be
// reached or read leaves 1.0.5 pending, and the error status still names it. A readable manifest
// with nothing newer clears it. A newer version at a refused address clears it too, answering with
// an error but writing no failure line.
TEST_F(UpdateCheckTest, OutcomesAndWhatTheyLeavePending)
{
    auto const good_url = "https://updates.example.test/agent-vorna/releases/dador-vorna-1.1.0.tar.gz";
    struct Case {
        char const* name;
        std::optional<std::string> manifest; // none: the server cannot be reached
        // True puts the 1.0.5 record in place before the check; false starts with nothing pending.
        bool pending_before;
        UpdateStatus status;
        std::optional<std::string> pending_after;
        bool says_failure;
    };
    // "same version rebuilt" shows the version order at work: 1.0.0+2 equals 1.0.0, so a new build
    // of the running version is no update. "not a version" has a well-formed manifest whose
    // version cannot be parsed, and counts as an answer not understood.
    Case const cases[] = {
        {"newer", testing::manifest_text("1.1.0", good_url, "sig"), false, status_available("1.0.0", "1.1.0"),
            "1.1.0", false},
        {"newer replaces", testing::manifest_text("1.1.0", good_url, "sig"), true,
            status_available("1.0.0", "1.1.0"), "1.1.0", false},
        {"equal", testing::manifest_text("1.0.0", good_url, "sig"), true, status_current("1.0.0"), std::nullopt,
            false},
        {"older", testing::manifest_text("0.9.0", good_url, "sig"), true, status_current("1.0.0"), std::nullopt,
            false},
        {"same version rebuilt", testing::manifest_text("1.0.0+2", good_url, "sig"), false, status_current("1.0.0"),
            std::nullopt, false},
        {"offline", std::nullopt, true, status_error("1.0.0", "1.0.5", FetchTrouble::NoNetwork), "1.0.5", true},
        {"offline, nothing pending", std::nullopt, false, status_error("1.0.0", std::nullopt, FetchTrouble::NoNetwork),
            std::nullopt,
            true},
        {"not a manifest", std::string("<html>"), true,
            status_error("1.0.0", "1.0.5", FetchTrouble::AnswerNotUnderstood), "1.0.5", true},
        {"not a version", testing::manifest_text("soon", good_url, "sig"), false,
            status_error("1.0.0", std::nullopt, FetchTrouble::AnswerNotUnderstood), std::nullopt, true},
        {"plain http", testing::manifest_text("1.1.0", "http://updates.example.test/agent-vorna/releases/a.tar.gz",
                           "sig"),
            true, status_error("1.0.0", std::nullopt, FetchTrouble::AnswerNotUnderstood), std::nullopt, false},
        {"another host", testing::manifest_text("1.1.0", "https://cdn.test/agent-vorna/releases/a.tar.gz", "sig"),
            true, status_error("1.0.0", std::nullopt, FetchTrouble::AnswerNotUnderstood), std::nullopt, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one rig, so the lines said, the fetcher's table and the pending record
        // are reset before each. Without this a row would see the outcome of the one before it.
        rig.said.clear();
        // A table with no entry for the manifest stands for a machine without a network, which is
        // how the offline rows get FetchTrouble::NoNetwork.
        rig.fetcher = std::make_shared<testing::TableFetcher>();
        if (c.manifest)
            rig.fetcher->answer(kTestManifest, *c.manifest);
        set_pending(c.pending_before ? std::optional(older) : std::nullopt);
        EXPECT_EQ(check(), c.status);
        EXPECT_EQ(pending(), c.pending_after);
        // The busy mark has to be gone after failures as well as successes, or the next check
        // would answer busy.
        EXPECT_FALSE(rig.state.copy().busy);
        EXPECT_EQ(rig.state.last_check_secs.load(), rig.now);
        // The next step reads said[0], so a wrong count has to stop the test first.
        ASSERT_EQ(rig.said.size(), c.says_failure ? 1u : 0u);
        if (c.says_failure) {
            EXPECT_TRUE(rig.said[0].starts_with("update check failed: ")) << rig.said[0];
        }
    }
}

// The limit counts characters, not bytes. The text has 100 rounds of two characters, 200
// characters in 500 bytes. Its first 160 characters are 80 rounds, and 80 * 5 gives the 400 bytes
// expected. Cutting at 160 bytes would keep just 32 rounds. The prefix does not count towards the
// limit.
TEST_F(UpdateCheckTest, TheFailureLineKeepsTheFirst160Characters)
{
    std::string long_text;
    for (int i = 0; i < 100; ++i)
        long_text += "é\xE2\x80\x94"; // two characters, five bytes
    rig.fetcher->answer(kTestManifest, fetch_failed(FetchTrouble::ServerUnreachable, long_text));
    (void)check();
    ASSERT_EQ(rig.said.size(), 1u);
    EXPECT_EQ(rig.said[0], "update check failed: " + long_text.substr(0, 80 * 5));
}

TEST_F(UpdateCheckTest, WritesTheBookkeepingFileAndGoesOnWhenItCannot)
{
    auto const path = rig.root + "/data/updates.json";
    rig.state.with([&](UpdateFields& fields) { fields.updates_path = path; });
    rig.offer("1.1.0", "archive");
    EXPECT_EQ(check().state, UpdateWord::Available);
    EXPECT_EQ(testing::read_all(path), "{\n  \"last_checked_at\": 1700000000\n}");

    // The installed agent-vorna is a file, so no folder can stand at that path and the write has
    // to fail. The check still finds the update: the bookkeeping does not decide its outcome.
    rig.state.with([&](UpdateFields& fields) { fields.updates_path = rig.installed_folder() + "/agent-vorna/x.json"; });
    EXPECT_EQ(check().state, UpdateWord::Available);
}

TEST_F(UpdateCheckTest, AFeedWithoutAUsableKeyIsAFailedCheck)
{
    rig.offer("1.1.0", "archive");
    // The test alters its own copy of the world and calls check_for_update directly, because
    // check() would build a new world with the rig's usual key. The manifest on offer is good, so
    // the key is the one thing that can fail.
    auto world = rig.world();
    world.feed.public_key = "RWQnot-a-key";
    EXPECT_EQ(check_for_update(world, rig.state, false), status_error("1.0.0", std::nullopt, FetchTrouble::Other));
    ASSERT_EQ(rig.said.size(), 1u);
    EXPECT_EQ(rig.said[0], "update check failed: the update key is not a minisign public key");
}

TEST(UpdateSchedulerTest, ACheckIsDueAtFirstAfterTheClockWentBackOr900SecondsLater)
{
    struct Case {
        std::uint64_t last;
        std::uint64_t now;
        bool due;
    };
    // The limit is inclusive: 899 seconds is too early and 900 is due. The last row rules out
    // plain unsigned arithmetic. UINT64_MAX + 900 wraps to 899, which 5 has not reached, and 5 -
    // UINT64_MAX wraps to 6, which is under 900. Either way the check would seem not due, so a
    // clock that went back needs a comparison of its own.
    Case const cases[] = {
        {0, 0, true}, {0, 1000, true}, {1000, 1000, false}, {1000, 1899, false}, {1000, 1900, true},
        {1000, 999, true}, {UINT64_MAX, 5, true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(check_due(c.last, c.now), c.due) << c.last << " " << c.now;
}

// Runs the scheduler on the rig's clock: every sleep moves the clock on by
// its span, and the run stops after the given number of sleeps.
struct SchedulerRun {
    // The rig is held by reference and has to outlive the run. Its clock and state, like the
    // events here, carry over from one run() to the next.
    UpdateRig& rig;
    std::vector<std::pair<std::string, std::string>> events = {};

    // The stop is requested inside the last sleep, and the scheduler makes no check at that wake.
    // A run of n sleeps therefore has n - 1 wakes at which it can check. The sleeps are 5 seconds
    // and then 30 each, and a second run() starts again with the 5.
    void run(int sleeps)
    {
        // A stop source cannot be reset once it has been stopped, so each run needs a new one.
        std::stop_source stop;
        int slept = 0;
        // The world is made once, before the clock moves, yet the scheduler sees the time advance:
        // the world reads the rig's clock and does not freeze its value.
        auto const world = rig.world();
        run_update_scheduler(
            world, rig.state,
            [&](std::string_view name, std::string payload) { events.emplace_back(name, std::move(payload)); },
            [&](std::chrono::seconds span, std::stop_token const&) {
                rig.now += static_cast<std::uint64_t>(span.count());
                if (++slept >= sleeps)
                    stop.request_stop();
            },
            stop.get_token());
    }
    // The fetcher's list also holds archive downloads, so the manifest's address is counted rather
    // than the length of the list.
    std::size_t manifest_requests() const
    {
        auto const asked = rig.fetcher->asked();
        return static_cast<std::size_t>(std::ranges::count(asked, std::string(kTestManifest)));
    }
};

TEST(UpdateSchedulerTest, WithChecksOffItWakesButNeverChecks)
{
    UpdateRig rig;
    rig.switches.auto_check = false;
    rig.offer("1.1.0", "archive");
    SchedulerRun run {rig};
    // A hundred sleeps move the clock by 5 + 99 * 30 = 2975 seconds, past several 900-second
    // periods, so a check would have come due more than once.
    run.run(100);
    EXPECT_EQ(run.manifest_requests(), 0u);
    EXPECT_TRUE(run.events.empty());
}

TEST(UpdateSchedulerTest, ChecksFiveSecondsInThenEvery900SecondsAtAWakeAndOffersEachTime)
{
    UpdateRig rig;
    // The run moves rig.now, so the starting time is kept to measure from.
    auto const start = rig.now;
    rig.offer("1.1.0", "archive");
    SchedulerRun run {rig};
    // 5 s, then 30 s wakes: checks at +5, then the first wake at least 900 s later (+905), then +1805.
    run.run(1 + 61);
    EXPECT_EQ(run.manifest_requests(), 3u);
    EXPECT_EQ(rig.state.last_check_secs.load(), start + 1805);
    // The version is the same at each check, and it is announced each time: a repeated offer is
    // not held back.
    ASSERT_EQ(run.events.size(), 3u);
    for (auto const& [name, payload] : run.events) {
        EXPECT_EQ(name, "vorna://update-ready");
        EXPECT_EQ(payload, update_state_json(status_available("1.0.0", "1.1.0")));
    }
    EXPECT_EQ(rig.said.front(), "scheduled update check: available");
}

// The page's checks and the scheduler's share last_check_secs, so either one starts the 900
// seconds anew. Setting the stamp by hand replaces a real check by the page, which would have
// added a manifest request to the count.
TEST(UpdateSchedulerTest, APageCheckPutsTheNextScheduledOneOff)
{
    UpdateRig rig;
    rig.offer("1.1.0", "archive");
    rig.state.last_check_secs = rig.now; // the page checked just before the scheduler's first wake
    SchedulerRun run {rig};
    run.run(31); // wakes at +5, +35, ... +875: none 900 s after the page's check
    EXPECT_EQ(run.manifest_requests(), 0u);
    run.run(2); // the clock stands at +905, and the next wake comes later
    // The second run wakes first at +910, which is 910 seconds after the page's check, and checks
    // there. Its other sleep ends the run.
    EXPECT_EQ(run.manifest_requests(), 1u);
}

TEST(UpdateSchedulerTest, ClearsTheOfferWhenNothingIsNewerOrAFailureLeavesNothingPending)
{
    struct Case {
        char const* name;
        std::optional<std::string> manifest;
        bool pending;
        std::vector<std::string> events;
        std::string line;
    };
    auto const url = "https://updates.example.test/agent-vorna/releases/a.tar.gz";
    // The cleared event tells the page to take an offer away. It is sent when the answer shows
    // nothing newer, and when a failed check leaves nothing to offer. With 1.0.5 still pending
    // after a failure the offer stands, so no event goes out.
    Case const cases[] = {
        {"current", testing::manifest_text("1.0.0", url, "s"), true, {"vorna://update-cleared"},
            "scheduled update check: current"},
        {"failed, nothing pending", std::nullopt, false, {"vorna://update-cleared"}, "scheduled update check: error"},
        {"failed, pending kept", std::nullopt, true, {}, "scheduled update check: error"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        if (c.manifest)
            rig.fetcher->answer(kTestManifest, *c.manifest);
        if (c.pending)
            rig.state.with([&](UpdateFields& fields) { fields.pending = UpdateRecord {"1.0.5", url, "s", {}}; });
        SchedulerRun run {rig};
        // Two sleeps give one wake that checks, at +5; the second sleep ends the run.
        run.run(2);
        std::vector<std::string> names;
        for (auto const& event : run.events)
            names.push_back(event.first);
        EXPECT_EQ(names, c.events);
        // A failed check has already written its own line by then, so the scheduler's summary is
        // looked for at the end.
        EXPECT_EQ(rig.said.back(), c.line);
    }
}

// The run covers 5 + 100 * 30 = 3005 seconds, long enough for several checks, yet the manifest is
// asked for once: an installed update ends the checking. The single event also shows that a quiet
// install replaces the ready offer and does not follow it.
TEST(UpdateSchedulerTest, InstallsQuietlyOnceAndThenChecksNoMore)
{
    UpdateRig rig;
    rig.switches.auto_install = true;
    rig.offer("1.1.0", testing::release_archive("new program"));
    SchedulerRun run {rig};
    run.run(1 + 100);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0].first, "vorna://update-installed");
    EXPECT_EQ(run.events[0].second, R"({"version":"1.1.0"})");
    EXPECT_EQ(run.manifest_requests(), 1u);
    EXPECT_EQ(testing::read_all(rig.installed_folder() + "/agent-vorna"), "new program");
    EXPECT_EQ(rig.said.back(), "update 1.1.0 installed quietly; restart to update");
    EXPECT_EQ(rig.state.installed_version(), "1.1.0");
}

TEST(UpdateSchedulerTest, OffersInsteadOfInstallingOutsideAnInstalledCopyOrWhenTheInstallFails)
{
    struct Case {
        char const* name;
        bool outside;
        bool good_signature;
        std::size_t downloads;
        std::size_t lines;
    };
    // Outside an installed copy the archive is not even downloaded, and the check's summary is the
    // one line. With a bad signature the archive is fetched once and then refused, which adds the
    // install's failure line.
    Case const cases[] = {
        {"outside", true, true, 0, 1},
        {"bad signature", false, false, 1, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        rig.switches.auto_install = true;
        rig.switches.outside_applications = c.outside;
        auto const archive = testing::release_archive("new program");
        // The signature is made with the rig's own signer but over other bytes, so it is well
        // formed and fails just when compared with the archive.
        auto const url = c.good_signature ? rig.offer("1.1.0", archive) : rig.offer("1.1.0", archive, rig.signer.sign("other bytes"));
        SchedulerRun run {rig};
        run.run(2);
        ASSERT_EQ(run.events.size(), 1u);
        EXPECT_EQ(run.events[0].first, "vorna://update-ready");
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(rig.fetcher->asked(), url)), c.downloads);
        EXPECT_EQ(rig.said.size(), c.lines);
        EXPECT_EQ(testing::read_all(rig.installed_folder() + "/agent-vorna"), "old program");
        // The failed or skipped install leaves the record pending, so the page can still act on
        // the ready event it was sent.
        EXPECT_EQ(rig.state.copy().pending->version, "1.1.0");
    }
}

TEST(QuietInstallTest, RefusesInOrderAndLeavesTheStateAsItWas)
{
    auto const url = "https://updates.example.test/agent-vorna/releases/a.tar.gz";
    // The defaults describe a call that none of the refusals below applies to. Each row names what
    // it changes, and designated initializers have to follow the order in which the fields are
    // declared.
    struct Case {
        char const* name;
        bool busy = false;
        bool outside = false;
        bool automatic = false;
        bool auto_install = true;
        std::optional<std::string> pending = "1.3.0";
        std::string asked = "1.3.0";
        std::optional<std::string> installed = std::nullopt;
        std::string refusal;
    };
    // Several rows also meet a later condition, which fixes the order. Busy is reported although
    // the copy is outside as well; outside comes before automatic updates being off; off comes
    // before nothing pending; a changed version comes before an installed update. Moving a test in
    // the function changes which sentence the person sees.
    Case const cases[] = {
        {.name = "busy", .busy = true, .outside = true, .refusal = "An update operation is in progress. Try again shortly."},
        {.name = "outside", .outside = true, .automatic = true, .auto_install = false, .refusal = std::string(kInstallItFirst)},
        {.name = "automatic off", .automatic = true, .auto_install = false, .pending = std::nullopt, .refusal = "Automatic updates are off."},
        {.name = "nothing pending", .pending = std::nullopt, .refusal = "Check for updates first."},
        {.name = "another version", .asked = "1.2.0", .installed = "1.1.0", .refusal = "The available version changed. Check for Updates again."},
        {.name = "installed", .installed = "1.1.0", .refusal = "Restart Dador Vorna to finish the installed update."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        rig.switches = {.auto_check = true, .auto_install = c.auto_install, .outside_applications = c.outside};
        rig.state.with([&](UpdateFields& fields) {
            fields.busy = c.busy;
            fields.installed = c.installed;
            if (c.pending)
                fields.pending = UpdateRecord {*c.pending, url, "s", {}};
        });
        // The copy is taken after the row's setup, so the comparison covers the refusal alone. The
        // pending record is compared whole, not just by its version.
        auto const before = rig.state.copy();
        auto const world = rig.world();
        auto installed = install_update_quietly(world, rig.state, c.asked, c.automatic);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.refusal);
        auto const after = rig.state.copy();
        EXPECT_EQ(after.busy, before.busy);
        EXPECT_EQ(after.pending, before.pending);
        EXPECT_EQ(after.installed, before.installed);
        // A refusal comes before any request and writes no line; the returned error is its one
        // trace.
        EXPECT_TRUE(rig.fetcher->asked().empty());
        EXPECT_TRUE(rig.said.empty());
    }
}

TEST(QuietInstallTest, AFailedInstallKeepsTheRecordAndSaysWhyOnce)
{
    UpdateRig rig;
    rig.offer("1.1.0", testing::release_archive("new"), rig.signer.sign("something else"));
    auto const world = rig.world();
    ASSERT_EQ(check_for_update(world, rig.state, false).state, UpdateWord::Available);
    auto installed = install_update_quietly(world, rig.state, "1.1.0", false);
    ASSERT_FALSE(installed);
    // The page gets a general sentence, while the exact reason goes to the line in rig.said. The
    // successful check before it said nothing, hence the count of one.
    EXPECT_EQ(installed.error(), "Could not install the update");
    ASSERT_EQ(rig.said.size(), 1u);
    EXPECT_EQ(rig.said[0], "quiet update install failed: the archive's signature does not match");
    auto const fields = rig.state.copy();
    EXPECT_FALSE(fields.busy);
    EXPECT_EQ(fields.pending->version, "1.1.0");

    // Signed properly now: the same record installs, and a second install has nothing to do.
    auto const archive = testing::release_archive("new");
    rig.offer("1.1.0", archive);
    // No check runs between the two installs, so the pending record still carries the wrong
    // signature. The install verifies against that record rather than a new manifest, and the
    // record has to be corrected in place.
    rig.state.with([&](UpdateFields& f) { f.pending->signature = rig.signer.sign(archive); });
    ASSERT_TRUE(install_update_quietly(world, rig.state, "1.1.0", false));
    // The successful install took the record out of pending, and a missing record is tested before
    // an installed version. That is why the answer is this sentence and not the one about
    // restarting.
    EXPECT_EQ(install_update_quietly(world, rig.state, "1.1.0", false).error(), "Check for updates first.");
    EXPECT_EQ(check_for_update(world, rig.state, false), status_installed("1.0.0", "1.1.0"));
}

// An older release offered as a newer one: the page is told which versions
// they were, and the installed program stays as it was.
TEST(QuietInstallTest, AReleaseThatIsNotTheOfferedOneIsRefusedWithBothVersions)
{
    UpdateRig rig;
    // The manifest says 5.0.0 while the archive holds 4.0.0. offer() signs the archive by default,
    // so the signature matches and the refusal comes from comparing the versions.
    rig.offer("5.0.0", testing::release_archive("older program", "4.0.0"));
    auto const world = rig.world();
    ASSERT_EQ(check_for_update(world, rig.state, false), status_available("1.0.0", "5.0.0"));
    auto installed = install_update_quietly(world, rig.state, "5.0.0", false);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The update offered as 5.0.0 holds version 4.0.0, so it was not installed.");
    EXPECT_EQ(rig.said, std::vector<std::string> {"quiet update install failed: the update holds version 4.0.0, not "
                                                  "the offered 5.0.0"});
    EXPECT_EQ(testing::read_all(rig.installed_folder() + "/agent-vorna"), "old program");
    EXPECT_FALSE(rig.state.installed_version());
    // The refusal does not rule the release out: the next check offers 5.0.0 again.
    EXPECT_EQ(check_for_update(world, rig.state, false), status_available("1.0.0", "5.0.0"));
}

} // namespace
} // namespace vorna::updates
