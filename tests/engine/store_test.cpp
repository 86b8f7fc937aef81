#include "engine/foundations/store.h"

#include "tests/support/file_limits.h"
#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorna::store;
using vorna::testing::read_all;
using vorna::testing::ScopedFileSizeLimit;
using vorna::testing::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// 2026-03-01 09:05:07 UTC.
constexpr double kMarchFirst = 1772355907.0;

// Lists one level, with dot files and links included, so a leftover temporary file shows up.
std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; without the sort the exact list comparisons would depend on
    // the file system.
    std::ranges::sort(names);
    return names;
}

// Keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops the file
// type. stat follows links, so for a link this describes its target.
mode_t permission_bits(std::string const& path)
{
    struct stat facts {};
    EXPECT_EQ(::stat(path.c_str(), &facts), 0) << path;
    return facts.st_mode & 07777;
}

// The word struct is needed in the return type because stat is also the name of a function.
struct stat facts_of(std::string const& path)
{
    struct stat facts {};
    EXPECT_EQ(::stat(path.c_str(), &facts), 0) << path;
    return facts;
}

// Sets the process-wide file mode mask for one scope, so expected modes do not depend on the mask
// of whoever runs the tests.
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one in the same call, which is how the old one
    // gets saved.
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

// --- write_file_atomic ---

TEST(WriteFileAtomic, CreatesMissingFoldersAndLeavesNoTemporaryFile)
{
    // Neither config nor config/vorna exists yet; the write has to make both.
    TempTree tree;
    auto target = tree.path("config/vorna/tally.json");

    ASSERT_TRUE(write_file_atomic(target, "{\"days\": 1}\n"));

    EXPECT_EQ(read_all(target), "{\"days\": 1}\n");
    EXPECT_THAT(names_in(tree.path("config/vorna")), ElementsAre("tally.json"));
}

TEST(WriteFileAtomic, ReplacesTheContentWithModeBeforeTheMask)
{
    // With the mask 022, a file made with 0666 ends up as 0644, the mode checked below.
    ScopedUmask mask(022);
    TempTree tree;
    // The old content is longer than the new, so an overwrite in place without cutting the file
    // would leave a tail behind.
    auto target = tree.write("mine.json", "old and longer content\n");

    ASSERT_TRUE(write_file_atomic(target, "new\n"));

    EXPECT_EQ(read_all(target), "new\n");
    EXPECT_EQ(permission_bits(target), 0644u);
    EXPECT_THAT(names_in(tree.root()), ElementsAre("mine.json"));
}

TEST(WriteFileAtomic, ARelativeTargetIsWrittenInTheWorkingFolder)
{
    TempTree tree;
    // The working folder belongs to the whole process. It is put back right after the call and
    // before the assertions, because a failing ASSERT leaves the function at once.
    auto old_folder = fs::current_path();
    fs::current_path(tree.root());

    // The name has no folder part, so the writer must cope with an empty parent path.
    auto written = write_file_atomic("open-in.json", "{}\n");
    fs::current_path(old_folder);

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(tree.path("open-in.json")), "{}\n");
    EXPECT_THAT(names_in(tree.root()), ElementsAre("open-in.json"));
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldTargetAndNoTemporaryFile)
{
    TempTree tree;
    auto target = tree.write("tally.json", "old\n");

    // Declared outside the block so that the limit is gone before the checks run.
    vorna::Result<void> written;
    {
        ScopedFileSizeLimit limit(16);
        // 4096 bytes against a limit of 16 fail partway through the write, after the temporary
        // file exists. That gives error 27, EFBIG, and the temporary file must still be removed.
        written = write_file_atomic(target, std::string(4096, 'x'));
    }

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(read_all(target), "old\n");
    EXPECT_THAT(names_in(tree.root()), ElementsAre("tally.json"));
}

TEST(WriteFileAtomic, AFailedRenameLeavesTheTargetAndNoTemporaryFile)
{
    TempTree tree;
    // The target is a folder with a file in it. The temporary file is written in full and the
    // rename onto the folder is the step that fails.
    tree.write("cleared.json/inside", "kept");

    auto written = write_file_atomic(tree.path("cleared.json"), "{}\n");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_all(tree.path("cleared.json/inside")), "kept");
    EXPECT_THAT(names_in(tree.root()), ElementsAre("cleared.json"));
}

TEST(WriteFileAtomic, AFolderThatCannotBeMadeEndsTheCall)
{
    TempTree tree;
    tree.write("plain", "a file");

    // plain is a file, so no folder can be made below it and the call ends before any content is
    // written.
    auto written = write_file_atomic(tree.path("plain/sub/tally.json"), "{}\n");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

TEST(WriteFileAtomic, WritersInManyThreadsNeverShareATemporaryFile)
{
    TempTree tree;
    auto target = tree.path("tally.json");
    // One slot for each thread: a writer touches its own element alone, so the vector needs no
    // lock.
    std::vector<std::string> errors(8);
    {
        // jthread joins in its destructor, so when the block ends all 200 saves are done and the
        // checks race with nobody.
        std::vector<std::jthread> writers;
        for (int w = 0; w < 8; ++w) {
            // w is captured by value because the loop goes on changing it while the threads run.
            writers.emplace_back([&, w] {
                for (int i = 0; i < 25; ++i) {
                    auto written = write_file_atomic(target, "writer " + std::to_string(w) + "\n");
                    if (!written)
                        errors[w] = written.error();
                }
            });
        }
    }

    EXPECT_THAT(errors, ::testing::Each(IsEmpty()));
    // Which writer comes last is open, but the file must hold one whole line from one of them and
    // never a mixture.
    EXPECT_THAT(read_all(target), ::testing::MatchesRegex("writer [0-7]\n"));
    EXPECT_THAT(names_in(tree.root()), ElementsAre("tally.json"));
}

// --- the temporary files a cut-short save leaves ---

TEST(AtomicTemporaryName, IsTheWritersOwnPatternForThatTarget)
{
    // The accepted form is a dot, the target name, two runs of digits with a dot between them, and
    // .tmp. The second number may go up to 18446744073709551615, the largest 64-bit value. A
    // missing, empty, third or non-digit part is refused, and so is another target's name or
    // anything after .tmp.
    struct Case {
        std::string_view name;
        std::string_view target;
        bool recognised;
    };
    for (auto const& c : {
             Case {".mine.json.4242.18446744073709551615.tmp", "mine.json", true},
             Case {".config.json.1.0.tmp", "config.json", true},
             Case {".mine.json.4242.7.tmp", "open-in.json", false},
             Case {".mine.json.4242.tmp", "mine.json", false},
             Case {".mine.json.42a.7.tmp", "mine.json", false},
             Case {".mine.json.4242.7.8.tmp", "mine.json", false},
             Case {".mine.json..7.tmp", "mine.json", false},
             Case {"mine.json.4242.7.tmp", "mine.json", false},
             Case {".mine.json.4242.7.tmp.old", "mine.json", false},
             Case {".mine.jsonx.4242.7.tmp", "mine.json", false},
             Case {"mine.json.tmp", "mine.json", false},
             Case {".mine.json.tmp", "mine.json", false},
         })
        EXPECT_EQ(is_atomic_temporary_name(c.name, c.target), c.recognised) << c.name;
}

TEST(AtomicTemporaryName, ASaveKilledInTheMiddleLeavesOneThatIsSweptAway)
{
    TempTree tree;
    auto target = tree.write("mine.json", "old\n");
    // The writer ends in the middle of its write, after the temporary file was made.
    int const status
        = vorna::testing::run_cut_short([&] { (void)write_file_atomic(target, std::string(4096, 'x')); }, 16);
    // The status is a wait status: the writer was ended by SIGXFSZ when it went past 16 bytes, so
    // none of its own cleanup could run.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    auto left = names_in(tree.root());
    ASSERT_EQ(left.size(), 2u);
    // The list is sorted and a dot comes before letters, so the first name is the temporary file.
    EXPECT_TRUE(is_atomic_temporary_name(left[0], "mine.json")) << left[0];

    std::string_view const targets[] = {"mine.json"};
    // The leftover carries the number of a process other than this one, so the sweep may take it.
    EXPECT_EQ(sweep_atomic_temporaries(tree.root(), targets), 1u);
    EXPECT_THAT(names_in(tree.root()), ElementsAre("mine.json"));
    EXPECT_EQ(read_all(target), "old\n");
}

TEST(SweepAtomicTemporaries, RemovesOnlyStaleFilesOfTheNamedTargetsAndNeverFollowsALink)
{
    TempTree tree;
    // The first number in the name is the writer's process id. Files with the caller's own id are
    // left alone, since another thread may be writing them.
    auto const own = std::to_string(::getpid());
    tree.write(".mine.json.1.2.tmp", "cut short");
    tree.write(".open-in.json.3.4.tmp", "");
    tree.write(".mine.json." + own + ".5.tmp", "this process's own, being written");
    tree.write(".tally.json.1.2.tmp", "not named");
    tree.write("mine.json.tmp", "not the pattern");
    // This name and the link below fit the pattern too, so they are spared for being a folder and
    // a link, not for their names.
    tree.mkdir(".open-in.json.6.7.tmp/inside");
    auto const outside = tree.write("outside/keep", "kept");
    tree.symlink(".mine.json.8.9.tmp", outside);

    std::string_view const targets[] = {"mine.json", "open-in.json"};
    // The two are .mine.json.1.2.tmp and .open-in.json.3.4.tmp. The count covers files really
    // removed, not names that matched.
    EXPECT_EQ(sweep_atomic_temporaries(tree.root(), targets), 2u);
    EXPECT_THAT(names_in(tree.root()), ::testing::UnorderedElementsAre(".mine.json." + own + ".5.tmp",
                                           ".mine.json.8.9.tmp", ".open-in.json.6.7.tmp", ".tally.json.1.2.tmp",
                                           "mine.json.tmp", "outside"));
    EXPECT_EQ(read_all(outside), "kept");
    // A folder that does not exist is nothing to sweep, not an error.
    EXPECT_EQ(sweep_atomic_temporaries(tree.path("missing"), targets), 0u);
}

// --- set_aside_copy ---

TEST(SetAsideCopy, NamesTheCopyByTheUtcSecondAndTheFirstFreeNumber)
{
    TempTree tree;
    auto damaged = tree.write("tally.json", "{broken");

    // The fraction .75 is dropped, so both calls fall into the same second and the second one has
    // to take number 1.
    auto first = set_aside_copy(damaged, kMarchFirst + 0.75);
    auto second = set_aside_copy(damaged, kMarchFirst);

    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, tree.path("tally.unreadable-20260301T090507Z-0.json"));
    EXPECT_EQ(*second, tree.path("tally.unreadable-20260301T090507Z-1.json"));
    EXPECT_EQ(read_all(*first), "{broken");
    EXPECT_EQ(read_all(*second), "{broken");
    EXPECT_EQ(read_all(damaged), "{broken");
}

TEST(SetAsideCopy, GivesUpWhenAllThousandNamesAreTaken)
{
    TempTree tree;
    auto damaged = tree.write("tally.json", "{broken");
    // Fills each number from 0 up to the limit for this one second. The search is bounded, so the
    // call reports an error instead of looking on forever.
    for (unsigned n = 0; n < kSetAsideNumbers; ++n)
        tree.write(set_aside_name("tally.json", kMarchFirst, n), "");

    auto copy = set_aside_copy(damaged, kMarchFirst);

    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "too many set-aside copies");
}

TEST(SetAsideCopy, TheCopyKeepsTheDamagedBytesAfterTheSave)
{
    TempTree tree;
    auto damaged = tree.write("cleared.json", "{\"damaged\": tru");

    auto copy = set_aside_copy(damaged, kMarchFirst);
    ASSERT_TRUE(copy) << copy.error();
    // A copy made as a hard link shares its bytes with the original. It survives this save because
    // the writer puts a new file at the name and does not write into the old one.
    ASSERT_TRUE(write_file_atomic(damaged, "{\"cleared\": []}\n"));

    EXPECT_EQ(read_all(*copy), "{\"damaged\": tru");
    EXPECT_EQ(read_all(damaged), "{\"cleared\": []}\n");
}

TEST(SetAsideCopy, AMissingFileFails)
{
    TempTree tree;

    auto copy = set_aside_copy(tree.path("mine.json"), kMarchFirst);

    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "No such file or directory (os error 2)");
    // The failed call leaves no empty copy behind.
    EXPECT_THAT(names_in(tree.root()), IsEmpty());
}

TEST(SetAsideCopy, ALinkAtTheFreeNameIsNeverFollowedOrReplaced)
{
    TempTree tree;
    auto damaged = tree.write("mine.json", "{broken");
    // The link points at nothing, so a check that follows links sees the name as free.
    tree.symlink(set_aside_name("mine.json", kMarchFirst, 0), "nowhere");

    auto copy = set_aside_copy(damaged, kMarchFirst);

    ASSERT_FALSE(copy);
    // Making the copy at that name then fails, because the link itself occupies it. The call
    // reports this and does not move on to number 1.
    EXPECT_EQ(copy.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(tree.path("nowhere")));
}

// The name is the stem, the UTC second, the number and a fixed .json ending, whatever the old
// extension was. A leading dot starts no extension, so .hidden is kept whole while .a.b loses .b.
TEST(SetAsideName, StemStampAndNumber)
{
    struct Case {
        std::string_view name;
        // Seconds since 1970, rounded down: -0.5 falls in the last second of 1969. NaN counts as
        // 0, and the infinities are held at the ends of the 64-bit range of seconds.
        double now;
        unsigned number;
        std::string_view expected;
    };
    // Bytes that are not UTF-8 become U+FFFD, one for each invalid sequence. e0 80 gives two,
    // because 80 may not follow e0 and so stands alone; e2 82 at the end gives one, being the
    // start of a valid form that is cut off.
    Case const cases[] = {
        {"tally.json", kMarchFirst, 0, "tally.unreadable-20260301T090507Z-0.json"},
        {"a.b.json", kMarchFirst, 7, "a.b.unreadable-20260301T090507Z-7.json"},
        {".hidden", kMarchFirst, 0, ".hidden.unreadable-20260301T090507Z-0.json"},
        {"..", kMarchFirst, 0, "...unreadable-20260301T090507Z-0.json"},
        {"config", kMarchFirst, 999, "config.unreadable-20260301T090507Z-999.json"},
        {"a.", kMarchFirst, 0, "a.unreadable-20260301T090507Z-0.json"},
        {".a.b", kMarchFirst, 0, ".a.unreadable-20260301T090507Z-0.json"},
        {"bad\xff.json", kMarchFirst, 0, "bad\xEF\xBF\xBD.unreadable-20260301T090507Z-0.json"},
        {"a\xE0\x80z.json", kMarchFirst, 0, "a\xEF\xBF\xBD\xEF\xBF\xBDz.unreadable-20260301T090507Z-0.json"},
        {"euro\xE2\x82", kMarchFirst, 0, "euro\xEF\xBF\xBD.unreadable-20260301T090507Z-0.json"},
        {"ok\xE2\x82\xAC.json", kMarchFirst, 0, "ok\xE2\x82\xAC.unreadable-20260301T090507Z-0.json"},
        {"x.json", std::numeric_limits<double>::quiet_NaN(), 0, "x.unreadable-19700101T000000Z-0.json"},
        {"x.json", -0.5, 0, "x.unreadable-19691231T235959Z-0.json"},
        {"x.json", 951782400.0, 0, "x.unreadable-20000229T000000Z-0.json"},
        {"x.json", 253402300800.0, 0, "x.unreadable-100000101T000000Z-0.json"},
        {"x.json", std::numeric_limits<double>::infinity(), 0, "x.unreadable-2922770265961204T153007Z-0.json"},
        {"x.json", -std::numeric_limits<double>::infinity(), 0, "x.unreadable-2922770226570127T082952Z-0.json"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(set_aside_name(c.name, c.now, c.number), c.expected);
    }
}

namespace {

// The errno refusing_link answers with. A plain function carries no state of its own, so a test
// sets this before the call.
int g_link_refusal = 0;

// A file system that refuses every hard link with g_link_refusal.
int refusing_link(char const*, char const*)
{
    // Fails as link(2) does, with -1 and the reason in errno.
    errno = g_link_refusal;
    return -1;
}

} // namespace

TEST(SetAsideCopy, CopiesTheBytesWhenTheFileSystemRefusesHardLinks)
{
    // These errors mean that a hard link cannot be made here although an ordinary copy still can,
    // so the call falls back to copying bytes.
    for (int refusal : {EPERM, EXDEV, EMLINK, ENOTSUP, EOPNOTSUPP}) {
        SCOPED_TRACE(refusal);
        TempTree tree;
        auto damaged = tree.write("hidden.json", "{half a docu");
        ::chmod(damaged.c_str(), 0640);
        // Number 0 is taken, so the fallback too has to search for a free number and must not
        // overwrite the older copy.
        auto taken = tree.write(set_aside_name("hidden.json", kMarchFirst, 0), "older copy");
        g_link_refusal = refusal;

        auto copy = set_aside_copy(damaged, kMarchFirst, refusing_link);

        ASSERT_TRUE(copy) << copy.error();
        EXPECT_EQ(*copy, tree.path("hidden.unreadable-20260301T090507Z-1.json"));
        EXPECT_EQ(read_all(*copy), "{half a docu");
        EXPECT_EQ(read_all(taken), "older copy");
        // A newly made file would get its mode from the mask; the copy has to take over the 0640
        // of the original.
        EXPECT_EQ(permission_bits(*copy), 0640u);
        // Different inode numbers prove that the bytes were copied and that no link was made after
        // all.
        EXPECT_NE(facts_of(*copy).st_ino, facts_of(damaged).st_ino);
        ASSERT_TRUE(write_file_atomic(damaged, "{}\n"));
        EXPECT_EQ(read_all(*copy), "{half a docu");
    }
}

TEST(SetAsideCopy, OtherLinkFailuresAreTheError)
{
    TempTree tree;
    auto damaged = tree.write("hidden.json", "{half a docu");
    // EACCES is not in the list above: it is no sign of missing link support, so the call ends
    // with it and tries no copy.
    g_link_refusal = EACCES;

    auto copy = set_aside_copy(damaged, kMarchFirst, refusing_link);

    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "Permission denied (os error 13)");
    EXPECT_THAT(names_in(tree.root()), ElementsAre("hidden.json"));
}

// --- write_json_file ---

TEST(WriteJsonFile, WritesPrettySortedJsonWithoutAFinalLineFeed)
{
    TempTree tree;
    auto target = tree.path("hidden.json");
    // The keys are given out of order on purpose. The default nlohmann object keeps its keys
    // sorted, and this gives the same bytes for the same content.
    auto value = nlohmann::json::parse(R"({"sessions": {"b": 2, "a": [1, "x", {}, []]}, "version": 1, "empty": {},
        "list": [], "flag": true, "none": null, "ratio": 0.5, "name": "caf\u00e9 \"q\""})");

    auto written = write_json_file(target, value);

    ASSERT_TRUE(written) << written.error();
    // Empty objects and arrays stay on one line, and é is written as its two UTF-8 bytes and not
    // as an escape.
    EXPECT_EQ(read_all(target),
        "{\n"
        "  \"empty\": {},\n"
        "  \"flag\": true,\n"
        "  \"list\": [],\n"
        "  \"name\": \"caf\xC3\xA9 \\\"q\\\"\",\n"
        "  \"none\": null,\n"
        "  \"ratio\": 0.5,\n"
        "  \"sessions\": {\n"
        "    \"a\": [\n"
        "      1,\n"
        "      \"x\",\n"
        "      {},\n"
        "      []\n"
        "    ],\n"
        "    \"b\": 2\n"
        "  },\n"
        "  \"version\": 1\n"
        "}");
    EXPECT_THAT(names_in(tree.root()), ElementsAre("hidden.json"));
}

TEST(WriteJsonFile, EmptyDocumentsAndFolders)
{
    TempTree tree;

    // Missing parent folders are made here as well, two levels deep.
    ASSERT_TRUE(write_json_file(tree.path("a/b/config.json"), nlohmann::json::object()));
    ASSERT_TRUE(write_json_file(tree.path("list.json"), nlohmann::json::array()));

    EXPECT_EQ(read_all(tree.path("a/b/config.json")), "{}");
    EXPECT_EQ(read_all(tree.path("list.json")), "[]");
}

TEST(WriteJsonFile, TextThatIsNotUtf8IsReplaced)
{
    TempTree tree;
    auto target = tree.path("hidden.json");

    // By default nlohmann throws when it writes a string that is not UTF-8. The save must succeed
    // instead, with the byte ff turned into one U+FFFD.
    auto written = write_json_file(target, nlohmann::json {{"reason", "bad \xff byte"}});

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(target), "{\n  \"reason\": \"bad \xEF\xBF\xBD byte\"\n}");
}

// Unlike write_file_atomic, this writer uses one fixed temporary name and leaves the complete file
// there when the rename fails. The name ends in .json.tmp even for a target without an extension:
// config gives config.json.tmp.
TEST(WriteJsonFile, AFailedRenameLeavesTheTemporaryFile)
{
    struct Case {
        std::string_view target;
        std::string_view temporary;
    };
    for (auto c : {Case {"hidden.json", "hidden.json.tmp"}, Case {"config", "config.json.tmp"},
             Case {"a.b.json", "a.b.json.tmp"}}) {
        SCOPED_TRACE(std::string(c.target));
        TempTree tree;
        // A folder that is not empty at the target's name makes the rename fail after the
        // temporary file has been written.
        tree.mkdir(std::string(c.target) + "/inside");

        auto written = write_json_file(tree.path(c.target), nlohmann::json {{"k", 1}});

        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "Is a directory (os error 21)");
        EXPECT_EQ(read_all(tree.path(c.temporary)), "{\n  \"k\": 1\n}");
    }
}

TEST(WriteJsonFile, TheNextSaveReusesALeftoverTemporaryFile)
{
    TempTree tree;
    // The leftover is far longer than the new content, so a write over it without emptying it
    // would leave z's at the end of the saved file.
    tree.write("hidden.json.tmp", std::string(1000, 'z'));

    ASSERT_TRUE(write_json_file(tree.path("hidden.json"), nlohmann::json {{"k", 1}}));

    EXPECT_EQ(read_all(tree.path("hidden.json")), "{\n  \"k\": 1\n}");
    EXPECT_THAT(names_in(tree.root()), ElementsAre("hidden.json"));
}

// The temporary name is fixed, so something may already stand there. Each case puts a different
// thing at it, and the save must replace that thing instead of writing into or through it.
TEST(WriteJsonFile, WhatStandsAtTheTemporaryNameNeverTakesTheWrite)
{
    struct Case {
        std::string_view planted;
        // The lambdas capture nothing, so they convert to plain function pointers and the cases
        // can sit in a simple array.
        void (*plant)(TempTree const& tree, std::string const& elsewhere);
    };
    auto const temporary = std::string("state/hidden.json.tmp");
    Case const cases[] = {
        {"a link to a file outside", [](TempTree const& tree, std::string const& elsewhere) {
             tree.symlink("state/hidden.json.tmp", elsewhere);
         }},
        {"a dangling link", [](TempTree const& tree, std::string const&) {
             tree.symlink("state/hidden.json.tmp", tree.path("outside/not-yet"));
         }},
        {"a link to the target itself", [](TempTree const& tree, std::string const&) {
             // Writing through this link would change the live file in place, and a crash halfway
             // would then damage the old content.
             tree.symlink("state/hidden.json.tmp", tree.path("state/hidden.json"));
         }},
        {"a read-only leftover", [](TempTree const& tree, std::string const&) {
             ::chmod(tree.write("state/hidden.json.tmp", "left behind").c_str(), 0444);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.planted));
        TempTree tree;
        auto elsewhere = tree.write("outside/precious", "not ours");
        auto target = tree.write("state/hidden.json", "old");
        // Runs after both files exist and before the save, so the writer meets the planted entry
        // at its temporary name.
        c.plant(tree, elsewhere);

        auto written = write_json_file(target, nlohmann::json {{"k", 1}});

        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_all(target), "{\n  \"k\": 1\n}");
        EXPECT_EQ(read_all(elsewhere), "not ours");
        // With the dangling link, a write through it would have created a second file in this
        // folder.
        EXPECT_THAT(names_in(tree.path("outside")), ElementsAre("precious"));
        EXPECT_THAT(names_in(tree.path("state")), ElementsAre("hidden.json"));
        // Renaming a planted link into place would give the right name but leave a link as the
        // target.
        EXPECT_FALSE(fs::is_symlink(target));
    }
}

TEST(WriteJsonFile, AFolderAtTheTemporaryNameFailsAndKeepsTheOldFile)
{
    TempTree tree;
    auto target = tree.write("hidden.json", "old");
    // The folder holds a file that belongs to someone else, so clearing the way would destroy
    // data. The save fails and keeps both.
    tree.write("hidden.json.tmp/inside", "someone's");

    auto written = write_json_file(target, nlohmann::json {{"k", 1}});

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File exists (os error 17)");
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(read_all(tree.path("hidden.json.tmp/inside")), "someone's");
}

TEST(WriteJsonFile, AFolderThatCannotBeMadeNamesTheFolder)
{
    TempTree tree;
    tree.write("plain", "a file");
    auto folder = tree.path("plain/sub");

    auto written = write_json_file(folder + "/hidden.json", nlohmann::json::object());

    ASSERT_FALSE(written);
    // The message starts with the folder that could not be made; write_file_atomic gives the bare
    // system error in the same situation.
    EXPECT_EQ(written.error(), folder + ": Not a directory (os error 20)");
}

// --- write_derived_state ---

TEST(WriteDerivedState, WritesAPrivateFileAndNoTemporaryFile)
{
    // With this mask an ordinary new file would become 0644, so the 0600 below must come from the
    // writer asking for a private file.
    ScopedUmask mask(022);
    TempTree tree;
    auto target = tree.path("cache/.state/last_scan.json");

    auto written = write_derived_state(target, "{\"scanned_at\": 1772355600.25}");

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(target), "{\"scanned_at\": 1772355600.25}");
    EXPECT_EQ(permission_bits(target), 0600u);
    EXPECT_THAT(names_in(tree.path("cache/.state")), ElementsAre("last_scan.json"));
}

TEST(WriteDerivedState, RefusesAFolderReachedThroughALinkOthersMayWriteThrough)
{
    TempTree tree;
    tree.mkdir("real");
    // The mode is set by chmod because the one given at creation passes through the mask, which
    // would take the write bits away from others.
    ASSERT_EQ(::chmod(tree.path("real").c_str(), 0777), 0);
    tree.symlink("linked", "real");
    // The link is met at two depths: above the file's folder and as the file's folder itself.
    for (auto relative : {"linked/.state/last_scan.json", "linked/activity.json"}) {
        SCOPED_TRACE(relative);

        auto written = write_derived_state(tree.path(relative), "{}");

        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "derived-state symlink directory rejected");
    }
    // The refusal comes before any folder is made, so not even .state appears behind the link.
    EXPECT_THAT(names_in(tree.path("real")), IsEmpty());
}

// A linked home or ~/.config of the user's own leads to the engine's files.
TEST(WriteDerivedState, WritesThroughAFolderLinkOfTheUsersOwn)
{
    TempTree tree;
    tree.mkdir("real");
    // Same layout as in the case before, except that group and others may not write to the folder.
    // That difference alone decides between refusing and writing.
    ASSERT_EQ(::chmod(tree.path("real").c_str(), 0755), 0);
    tree.symlink("linked", "real");

    auto written = write_derived_state(tree.path("linked/.state/last_scan.json"), "{}");

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(tree.path("real/.state/last_scan.json")), "{}");
}

TEST(WriteDerivedState, ALeftoverTemporaryFileNoLongerBlocksTheWrite)
{
    ScopedUmask mask(022);
    TempTree tree;
    auto target = tree.write("activity.json", "old");
    // The leftover has the exact name the writer wants to use. It has to go first, or one
    // interrupted write would stop all later ones.
    tree.write("activity.json.tmp", "left by an interrupted write");

    auto written = write_derived_state(target, "new");

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(target), "new");
    // The mode is that of a newly made file; the old target and the leftover pass nothing on.
    EXPECT_EQ(permission_bits(target), 0600u);
    EXPECT_THAT(names_in(tree.root()), ElementsAre("activity.json"));
}

TEST(WriteDerivedState, ALeftoverLinkIsRemovedWithoutTouchingItsTarget)
{
    TempTree tree;
    auto elsewhere = tree.write("elsewhere", "not ours");
    // Opening the temporary name without care would follow this link and overwrite the file behind
    // it. Removing the link leaves that file as it was.
    tree.symlink("state/activity.json.tmp", elsewhere);

    auto written = write_derived_state(tree.path("state/activity.json"), "new");

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_all(tree.path("state/activity.json")), "new");
    EXPECT_EQ(read_all(elsewhere), "not ours");
    EXPECT_THAT(names_in(tree.path("state")), ElementsAre("activity.json"));
}

TEST(WriteDerivedState, AFailedWriteRemovesTheTemporaryFile)
{
    TempTree tree;
    auto target = tree.write("activity.json", "old");

    vorna::Result<void> written;
    {
        ScopedFileSizeLimit limit(16);
        written = write_derived_state(target, std::string(4096, 'x'));
    }

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(read_all(target), "old");
    // The old file is untouched and the partial one is gone, so a full disk does not leave pieces
    // behind.
    EXPECT_THAT(names_in(tree.root()), ElementsAre("activity.json"));
}

TEST(WriteDerivedState, AFailedRenameIsTheErrorAndLeavesNoTemporaryFile)
{
    TempTree tree;
    tree.mkdir("last_scan.json/inside");

    auto written = write_derived_state(tree.path("last_scan.json"), "{}");

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Is a directory (os error 21)");
    // The temporary file is removed here after a failed rename, where write_json_file would leave
    // it in place.
    EXPECT_THAT(names_in(tree.root()), ElementsAre("last_scan.json"));
}

// --- carry_over_state ---

TEST(CarryOverState, TheIdentifierNamesTheFolderOfOlderVersions)
{
    EXPECT_EQ(kAppIdentifier, "dev.dadorvorna.app");
    EXPECT_THAT(kCarriedOverFiles, ElementsAre("config.json", "hidden.json", "registry.json"));

    TempTree tree;
    tree.write("dev.dadorvorna.app/registry.json", "{\"projects\": {}}\n");

    // Without a second argument the source is the folder named kAppIdentifier beside the
    // destination. The result lists the files that were copied, and the two that the source lacks
    // are passed over.
    EXPECT_THAT(carry_over_state(tree.path("vorna")), ElementsAre("registry.json"));
    EXPECT_EQ(read_all(tree.path("vorna/registry.json")), "{\"projects\": {}}\n");
}

TEST(CarryOverState, CopiesOnlyWhatIsMissingAndOnlyOnce)
{
    TempTree tree;
    tree.write("old.id/config.json", "old config");
    tree.write("old.id/hidden.json", "old hidden");
    tree.write("old.id/registry.json", "old registry");
    tree.write("new.id/config.json", "newer config");
    auto destination = tree.path("new.id");

    // config.json already exists at the destination, so the newer one wins and is not reported.
    EXPECT_THAT(carry_over_state(destination, "old.id"), ElementsAre("hidden.json", "registry.json"));
    // After the first call nothing is missing any more, so a repeat copies nothing. The call can
    // thus run at every start.
    EXPECT_THAT(carry_over_state(destination, "old.id"), IsEmpty());

    EXPECT_EQ(read_all(tree.path("new.id/config.json")), "newer config");
    EXPECT_EQ(read_all(tree.path("new.id/hidden.json")), "old hidden");
    EXPECT_EQ(read_all(tree.path("new.id/registry.json")), "old registry");
    // The files are copied and not moved; the old folder stays complete.
    EXPECT_THAT(names_in(tree.path("old.id")), ElementsAre("config.json", "hidden.json", "registry.json"));
}

TEST(CarryOverState, MakesTheDestinationAndKeepsPermissions)
{
    TempTree tree;
    auto config = tree.write("old.id/config.json", "{\"zoom\": 2}\n");
    tree.write("old.id/hidden.json", "{}");
    ::chmod(config.c_str(), 0640);

    // The source is looked up beside the destination, here data/old.id, which does not exist.
    // Nothing is copied, and the folder data is not made either.
    EXPECT_THAT(carry_over_state(tree.path("data/new.id"), "old.id"), IsEmpty());
    EXPECT_THAT(carry_over_state(tree.path("new.id"), "old.id"), ElementsAre("config.json", "hidden.json"));

    EXPECT_EQ(read_all(tree.path("new.id/config.json")), "{\"zoom\": 2}\n");
    // The copy keeps the source's own mode; a new file would get one from the mask instead.
    EXPECT_EQ(permission_bits(tree.path("new.id/config.json")), 0640u);
    EXPECT_FALSE(fs::exists(tree.path("data")));
}

TEST(CarryOverState, SkipsWhatIsNotAFileAndNeverWritesThroughALink)
{
    TempTree tree;
    tree.write("old.id/config.json", "old config");
    tree.mkdir("old.id/hidden.json");
    tree.write("old.id/registry.json", "old registry");
    // A link relative to its own folder, so a write through it would create
    // new.id/dangling-target.
    tree.symlink("new.id/config.json", "dangling-target");

    // The dangling link counts as an existing config.json, so it is neither followed nor replaced.
    // hidden.json is a folder in the source and is skipped, and the remaining file is still
    // copied.
    EXPECT_THAT(carry_over_state(tree.path("new.id"), "old.id"), ElementsAre("registry.json"));

    EXPECT_EQ(fs::symlink_status(tree.path("new.id/config.json")).type(), fs::file_type::symlink);
    EXPECT_FALSE(fs::exists(tree.path("new.id/dangling-target")));
    EXPECT_FALSE(fs::exists(tree.path("new.id/hidden.json")));
}

TEST(CarryOverState, GivesNothingWithoutASeparateSourceFolder)
{
    TempTree tree;
    tree.write("old.id/config.json", "old config");
    tree.write("plain.id", "a file, not a folder");

    // These three spell the same folder in different ways, with a trailing slash and with a
    // doubled one. Source and destination are then one folder, which must be noticed despite the
    // spelling.
    EXPECT_THAT(carry_over_state(tree.path("old.id"), "old.id"), IsEmpty());
    EXPECT_THAT(carry_over_state(tree.path("old.id/"), "old.id"), IsEmpty());
    EXPECT_THAT(carry_over_state(tree.root() + "//old.id", "old.id"), IsEmpty());
    EXPECT_THAT(carry_over_state(tree.path("new.id"), "missing.id"), IsEmpty());
    EXPECT_THAT(carry_over_state(tree.path("new.id"), "plain.id"), IsEmpty());
    // The root has no folder beside it, so there is no place to look for a source.
    EXPECT_THAT(carry_over_state("/", "old.id"), IsEmpty());
    // None of the calls made new.id, so an empty result also means that nothing was created.
    EXPECT_THAT(names_in(tree.root()), ElementsAre("old.id", "plain.id"));
    EXPECT_THAT(names_in(tree.path("old.id")), ElementsAre("config.json"));
}
