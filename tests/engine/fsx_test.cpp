/*
 * Runs the file access functions against real temporary trees, at two levels. The GuardedAccess
 * tests go through a ReadGuard whose home is the temporary folder, so that Documents and Desktop
 * inside it are refused, and they check both the answers and the refusals the guard notes. The
 * Primitives tests call the functions below that level directly: stamps, opening, capped and
 * cached listings, and reads at an offset. Each test builds its own tree, so files do not carry
 * over from one to the next.
 */
#include "engine/foundations/fsx.h"
#include "engine/foundations/stores.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>

using namespace vorna::scanner;
using vorna::testing::TempTree;

namespace {

// A guard whose home is a temporary folder, so its Documents is protected.
struct Home {
    // Declared before the guard, so on destruction the guard goes first and the folder after it.
    TempTree tree;
    std::shared_ptr<ReadGuard> guard;

    Home()
    {
        // A guard takes the agent folder list when it is built, so entries left by another test
        // have to be cleared before the guard is made.
        set_agent_folder_overrides({});
        tree.mkdir("Documents/secret");
        tree.write("Desktop/d.txt", "d");
        // The tree's root is both the home and the folder that relative paths start from. No
        // mounts are given, so refusals come from the protected folders of the home.
        guard = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    }
    std::string path(std::string_view relative) const { return tree.path(relative); }
};

// The order of directory entries is up to the file system, so listings are sorted before they are
// compared.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(GuardedAccess, PermitsRecordRefusalsOncePerText)
{
    Home h;
    auto doc = h.path("Documents/x");
    EXPECT_FALSE(guard_permits(*h.guard, doc));
    EXPECT_FALSE(guard_permits(*h.guard, doc));
    EXPECT_EQ(guard_skipped_counts(*h.guard).stores, 1u);
    // The doubled slash names the same place, but refusals are kept by the text asked for, so this
    // one adds a second entry.
    EXPECT_FALSE(guard_permits(*h.guard, h.tree.root() + "//Documents/x"));
    EXPECT_EQ(guard_skipped_counts(*h.guard).stores, 2u);
    EXPECT_EQ(guard_kind(*h.guard, doc), PathKind::Missing);
    EXPECT_FALSE(guard_permits_rollout(*h.guard, doc));
    // Asked as a rollout, the same path goes under the third count and leaves the stores at 2.
    EXPECT_EQ(guard_skipped_counts(*h.guard), (ProtectedSkipped {2, 0, 1}));
    // Nothing named elsewhere was created: permission says nothing about whether a path exists.
    EXPECT_TRUE(guard_permits(*h.guard, h.path("elsewhere")));
}

TEST(GuardedAccess, ReadsWithCaps)
{
    Home h;
    auto file = h.tree.write("notes/ten.txt", "0123456789");
    // A cap below the file's size gives its first bytes rather than a failure, and a cap of 0
    // gives an empty string, which is still a value and not nullopt.
    EXPECT_EQ(guarded_read_capped(*h.guard, file, 4), "0123");
    EXPECT_EQ(guarded_read_capped(*h.guard, file, 0), "");
    EXPECT_EQ(guarded_read_capped(*h.guard, file, 100), "0123456789");
    EXPECT_EQ(guarded_read_capped(*h.guard, h.path("notes/missing"), 10), std::nullopt);
    // This file exists, so the empty result is the guard's refusal. The caller sees the same
    // nullopt as for the missing file above.
    EXPECT_EQ(guarded_read_capped(*h.guard, h.path("Desktop/d.txt"), 10), std::nullopt);
    EXPECT_EQ(guard_kind(*h.guard, h.path("notes")), PathKind::Folder);
    EXPECT_EQ(guard_kind(*h.guard, file), PathKind::File);
    EXPECT_EQ(guard_kind(*h.guard, h.path("notes/none")), PathKind::Missing);
}

TEST(GuardedAccess, ListDirFiltersAndRecords)
{
    Home h;
    // The shortest name that matches: prefix and suffix meet with nothing between them. The next
    // name lacks the dash and must not match.
    h.tree.write("s/rollout-.jsonl", "");
    h.tree.write("s/rollout.jsonl", "");
    h.tree.write("s/rollout-a.jsonl", "");
    h.tree.write("s/.hidden", "");
    h.tree.mkdir("s/sub");
    h.tree.mkdir("s/.dotdir");
    h.tree.symlink("s/tolink", h.path("s/sub"));
    h.tree.symlink("s/tofile", h.path("s/rollout.jsonl"));
    h.tree.symlink("s/todesk", h.path("Desktop"));
    // The byte 0xff makes this name invalid UTF-8. It is neither a folder nor a match for the
    // prefix, so both listings below must come out without it.
    h.tree.write(std::string("s/bad\xff") + "name.jsonl", "");

    auto folder = h.path("s");
    // A link counts as a folder when its target is one, so tolink is listed and tofile is not.
    // Names with a leading dot are left out, and todesk is dropped because it reaches the
    // protected Desktop.
    EXPECT_EQ(sorted(guard::list_dir(*h.guard, folder, ListOnly::Folders)), (std::vector<std::string> {"sub", "tolink"}));
    EXPECT_EQ(guard_skipped_counts(*h.guard).entries, 1u);
    // The refusal is noted under the link's own path, not under the Desktop it leads to.
    EXPECT_EQ(*h.guard->skipped(SkippedAt::Entry).begin(), folder + "/todesk");
    EXPECT_EQ(sorted(guard::list_dir(*h.guard, folder, ListOnly::Matching, "rollout-", ".jsonl")),
        (std::vector<std::string> {"rollout-.jsonl", "rollout-a.jsonl"}));

    // A refused folder lists as empty, just like the missing one below; what tells them apart is
    // the note the refusal leaves.
    EXPECT_TRUE(guard::list_dir(*h.guard, h.path("Desktop"), ListOnly::Matching).empty());
    EXPECT_TRUE(h.guard->skipped(SkippedAt::Entry).contains(h.path("Desktop")));
    EXPECT_TRUE(guard::list_dir(*h.guard, h.path("nothing"), ListOnly::Folders).empty());
}

TEST(GuardedAccess, ListsFilesExactlyAtDepth)
{
    Home h;
    h.tree.write("projects/a.jsonl", "");
    h.tree.write("projects/p1/b.jsonl", "");
    h.tree.write("projects/p1/deep/c.jsonl", "");
    h.tree.write("projects/p2/d.jsonl", "");
    h.tree.write("projects/p2/e.txt", "");
    auto root = h.path("projects");
    // Depth counts the folders between the root and the file: 0 is the root itself, 1 its
    // subfolders. At depth 1, a.jsonl lies too high, deep/c.jsonl too low, and e.txt fails the
    // suffix.
    EXPECT_EQ(sorted(list_files_at_depth(*h.guard, root, 1, "", ".jsonl")),
        (std::vector<std::string> {root + "/p1/b.jsonl", root + "/p2/d.jsonl"}));
    EXPECT_EQ(list_files_at_depth(*h.guard, root, 2, "", ".jsonl"), (std::vector<std::string> {root + "/p1/deep/c.jsonl"}));
    EXPECT_EQ(list_files_at_depth(*h.guard, root, 0, "", ".jsonl"), (std::vector<std::string> {root + "/a.jsonl"}));
    EXPECT_TRUE(list_files_at_depth(*h.guard, h.path("Documents"), 0, "", "").empty());
    // A refused starting folder is counted under stores, whereas list_dir notes the folder it
    // refuses as an entry.
    EXPECT_EQ(guard_skipped_counts(*h.guard).stores, 1u);
}

TEST(GuardedAccess, StampedListingGivesEachFilesOwnStamp)
{
    Home h;
    h.tree.write("projects/p1/b.jsonl", "12345");
    h.tree.write("projects/p2/d.jsonl", "1");
    h.tree.write("elsewhere/long.jsonl", std::string(40, 'x'));
    h.tree.symlink("projects/p2/linked.jsonl", h.path("elsewhere/long.jsonl"));
    auto root = h.path("projects");
    std::map<std::string, std::optional<FileStamp>> found;
    for (auto& file : list_stamped_files_at_depth(*h.guard, root, 1, "", ".jsonl"))
        found[file.path] = file.stamp;
    ASSERT_EQ(found.size(), 3u);
    for (auto const& [path, stamp] : found) {
        // The stamp is dereferenced on the next line, so an empty one has to end the test here.
        ASSERT_TRUE(stamp) << path;
        EXPECT_EQ(*stamp, *file_stamp(path)) << path;
    }
    // The stamp is that of the link's target, which is 40 bytes long, not that of the link.
    EXPECT_EQ(found[root + "/p2/linked.jsonl"]->size, 40);
    EXPECT_TRUE(list_stamped_files_at_depth(*h.guard, h.path("Documents"), 0, "", "").empty());
}

TEST(GuardedAccess, FoldersListedAheadAreListedAsTheWalkWouldListThem)
{
    Home h;
    for (auto name : {"p1", "p2", "p3", "p4", "p5"}) {
        h.tree.write(std::string("projects/") + name + "/a.jsonl", name);
        h.tree.write(std::string("projects/") + name + "/notes.txt", "");
    }
    h.tree.symlink("projects/secret", h.path("Documents/secret"));
    auto root = h.path("projects");
    // The walk without a memo is the reference, so it has to run before late.jsonl is written.
    auto const unlisted = list_stamped_files_at_depth(*h.guard, root, 1, "", ".jsonl");

    // A second guard starts with no refusals noted, so its count can be compared with that of the
    // first.
    auto guard = std::make_shared<ReadGuard>(GuardSetup {h.tree.root(), {}, h.tree.root(), real_fs_probe()});
    ListingMemo memo;
    list_folders_ahead(*guard, root, 1, memo, 4);
    // Written after the folders were listed ahead: the walk finds the listings of then.
    h.tree.write("projects/p3/late.jsonl", "late");
    auto const walked = list_stamped_files_at_depth(*guard, root, 1, "", ".jsonl", &memo);
    ASSERT_EQ(walked.size(), unlisted.size());
    // Compared by position and without sorting: the walk over the memo must also keep the order of
    // the plain walk.
    for (std::size_t i = 0; i < walked.size(); ++i) {
        EXPECT_EQ(walked[i].path, unlisted[i].path);
        EXPECT_EQ(walked[i].stamp, unlisted[i].stamp) << walked[i].path;
    }
    // The link into the protected folder is refused once, as by the walk alone.
    EXPECT_EQ(guard_skipped_counts(*guard).entries, guard_skipped_counts(*h.guard).entries);
    // Without this check, two guards that had both noted nothing would pass as equal.
    EXPECT_EQ(guard_skipped_counts(*guard).entries, 1u);
}

TEST(GuardedAccess, StatUnderRoots)
{
    Home h;
    auto root = h.tree.mkdir("store");
    auto file = h.tree.write("store/a/f.json", "{}");
    h.tree.write("outside.json", "{}");
    h.tree.symlink("store/out", h.path("outside.json"));
    auto stamped = stat_under_roots(*h.guard, file, {root});
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->resolved, file);
    EXPECT_EQ(stamped->stamp.size, 2);
    EXPECT_TRUE(stamped->stamp.is_regular);

    // A match has to be a regular file inside the root: neither the root itself nor the folder a
    // qualifies.
    EXPECT_FALSE(stat_under_roots(*h.guard, root, {root}));
    EXPECT_FALSE(stat_under_roots(*h.guard, h.path("store/a"), {root}));
    // By its text this path lies under the root, but the link leads to outside.json, so where it
    // resolves to must lie under the root as well.
    EXPECT_FALSE(stat_under_roots(*h.guard, h.path("store/out"), {root}));
    // Only the first root that textually holds the path is asked.
    auto doc = h.path("Documents");
    EXPECT_FALSE(stat_under_roots(*h.guard, h.path("Documents/store/f"), {doc, h.path("Documents/store")}));
}

TEST(Primitives, ReadDirCappedSaysWhetherMoreIsLeft)
{
    TempTree tree;
    for (auto name : {"a", "b", "c"})
        tree.write(std::string("three/") + name, "");
    for (auto name : {"a", "b", "c", "d"})
        tree.write(std::string("four/") + name, "");
    struct Case {
        std::string folder;
        std::uint64_t cap;
        std::size_t entries;
        // True when entries remain beyond the cap. Three entries under a cap of 3 leave nothing,
        // four leave one, so a full listing must still find out whether another entry follows. A
        // cap of 0 returns no entries but tells that there are some.
        bool more;
    } cases[] = {{"three", 3, 3, false}, {"four", 3, 3, true}, {"four", 0, 0, true}, {"three", 10, 3, false}};
    // One memo serves all rows, although they ask for the same folder with different caps: "three"
    // with 3 and later 10, "four" with 3 and then 0. What the memo holds must not fix the cap of a
    // later call.
    ListingMemo memo;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder + " cap " + std::to_string(c.cap));
        for (auto listing : {read_dir_capped(tree.path(c.folder), c.cap, StampFiles::Yes),
                 read_dir_capped(memo, tree.path(c.folder), c.cap)}) {
            ASSERT_TRUE(listing);
            EXPECT_EQ(listing->entries.size(), c.entries);
            EXPECT_EQ(listing->more, c.more);
            for (auto const& entry : listing->entries)
                EXPECT_EQ(entry.stamp, file_stamp(tree.path(c.folder + "/" + entry.name)));
        }
    }
    // A missing folder gives no listing at all, while the empty one below gives a listing with
    // nothing in it and nothing left.
    EXPECT_FALSE(read_dir_capped(tree.path("none"), 3));
    EXPECT_FALSE(read_dir_capped(memo, tree.path("none"), 3));
    tree.mkdir("empty");
    for (auto empty : {read_dir_capped(tree.path("empty"), 0), read_dir_capped(memo, tree.path("empty"), 0)}) {
        ASSERT_TRUE(empty);
        EXPECT_FALSE(empty->more);
    }
    // A memo keeps what it listed first; the next scan's memo lists again.
    tree.write("three/d", "");
    EXPECT_EQ(read_dir_capped(memo, tree.path("three"), 10)->entries.size(), 3u);
    ListingMemo next;
    EXPECT_EQ(read_dir_capped(next, tree.path("three"), 10)->entries.size(), 4u);
}

TEST(Primitives, StampsAndNoFollowOpen)
{
    TempTree tree;
    auto file = tree.write("real/f", "abc");
    tree.symlink("link", tree.path("real"));
    // A set time makes the expected value exact: 1700000000 seconds times 1000000000 nanoseconds.
    // The LL suffixes keep that product in 64 bits.
    tree.set_mtime("real/f", 1700000000);
    auto stamp = file_stamp(tree.path("link/f"));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 3);
    EXPECT_EQ(stamp->modified_ns, 1700000000LL * 1000000000LL);
    EXPECT_EQ(stamp, file_stamp(file));
    EXPECT_FALSE(file_stamp(tree.path("none")));

    EXPECT_TRUE(open_no_symlinks(file).valid());
    // The link is a folder on the way, not the last part of the path. O_NOFOLLOW alone looks at
    // the last part, so refusing this path takes a check of the parts before it. file_stamp above
    // does follow the link.
    EXPECT_FALSE(open_no_symlinks(tree.path("link/f")).valid());
    EXPECT_FALSE(open_no_symlinks(tree.path("none")).valid());
}

TEST(Primitives, OpensOnlyRegularFilesForReading)
{
    TempTree tree;
    auto file = tree.write("real/f", "abc");
    auto link = tree.symlink("link", file);
    auto folder = tree.mkdir("folder");
    auto pipe = tree.path("pipe");
    // Nobody writes to this pipe, so a blocking open for reading would wait forever. The open has
    // to be non-blocking until the file is known to be regular, and the flag has to be taken off
    // again before the descriptor is handed over.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto pipe_link = tree.symlink("pipe-link", pipe);
    struct Case {
        std::string path;
        std::string error; // empty: opens
    };
    // Links are followed, but the error names the path that was asked for, not the target. Devices
    // are refused like pipes, while a folder and a missing file carry the system's own error text.
    for (auto const& c : std::vector<Case> {
             {file, ""},
             {link, ""},
             {folder, folder + ": Is a directory (os error 21)"},
             {pipe, pipe + ": not a regular file"},
             {pipe_link, pipe_link + ": not a regular file"},
             {"/dev/null", "/dev/null: not a regular file"},
             {tree.path("none"), tree.path("none") + ": No such file or directory (os error 2)"},
         }) {
        SCOPED_TRACE(c.path);
        auto opened = open_for_reading(c.path);
        EXPECT_EQ(opened ? "" : opened.error(), c.error);
        if (opened) { // handed over in blocking mode
            EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
        }
    }
    EXPECT_EQ(read_file_capped(file, 10), "abc");
    EXPECT_FALSE(read_file_capped(pipe, 10));
    EXPECT_FALSE(open_no_symlinks(pipe).valid());
}

TEST(Primitives, CappedListingNextSpendsBudget)
{
    TempTree tree;
    for (auto name : {"a", "b", "c"})
        tree.write(std::string("d/") + name, "");
    auto listing = DirListing::open(tree.path("d"));
    ASSERT_TRUE(listing);
    // Two entries use up the budget, so the third call returns false although one entry is still
    // unread.
    std::uint64_t budget = 2;
    EXPECT_TRUE(capped_listing_next(*listing, budget));
    EXPECT_TRUE(capped_listing_next(*listing, budget));
    EXPECT_EQ(budget, 0u);
    EXPECT_FALSE(capped_listing_next(*listing, budget));
    // With budget again, the same listing goes on where it stopped. The last entry costs one and
    // finding the end costs one, so 5 becomes 3. A false result can therefore mean the end or a
    // spent budget.
    budget = 5;
    EXPECT_TRUE(capped_listing_next(*listing, budget));
    EXPECT_FALSE(capped_listing_next(*listing, budget));
    EXPECT_EQ(budget, 3u);
}

TEST(Primitives, CachedListingResumesAndRestarts)
{
    using Kind = CachedListingStep::Kind;
    TempTree tree;
    for (auto name : {"a", "b", "c"})
        tree.write(std::string("d/") + name, "");
    auto folder = tree.path("d");
    // A made-up stamp that need not match the folder on disk; what counts below is whether a later
    // call brings the same one.
    FileStamp stamp {.device = 1, .inode = 2};
    std::uint64_t budget = 10;
    std::vector<std::string> names;
    std::uint64_t offset = 0;
    for (;;) {
        // Each call gives one step, and the caller carries the position by handing next_offset
        // back in.
        auto step = cached_dir_listing("test", folder, offset, stamp, budget);
        if (step.kind != Kind::Entry)
            break;
        names.push_back(step.entry.name);
        offset = step.next_offset;
    }
    EXPECT_EQ(sorted(names), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_EQ(budget, 6u); // three entries and the end

    // A new stamp reopens the folder and skips to the offset, paying for it.
    budget = 2;
    // Skipping two entries takes the whole budget of 2 and leaves nothing for the third. The
    // offset comes back unchanged, so the same call can be made again.
    auto skipped = cached_dir_listing("test", folder, 2, FileStamp {.device = 9}, budget);
    EXPECT_EQ(skipped.kind, Kind::BudgetUsedUp);
    EXPECT_EQ(skipped.next_offset, 2u);
    budget = 1;
    // The stamp is that of the call before, so the skipping is already paid for and a budget of 1
    // is enough for the third entry.
    auto resumed = cached_dir_listing("test", folder, 2, FileStamp {.device = 9}, budget);
    EXPECT_EQ(resumed.kind, Kind::Entry);
    EXPECT_EQ(resumed.next_offset, 3u);

    budget = 5;
    EXPECT_EQ(cached_dir_listing("test", tree.path("none"), 0, stamp, budget).kind, Kind::Failure);
}

TEST(Primitives, ReadAtGivesFewerBytesOnlyAtTheEnd)
{
    TempTree tree;
    auto file = open_for_reading(tree.write("f", "0123456789"));
    ASSERT_TRUE(file);
    struct Case {
        std::uint64_t offset;
        std::size_t asked;
        std::string read;
    };
    // Asking for 8 bytes at offset 7 of 10 gives the 3 that are left. Starting at the end or
    // beyond it is a success with 0 bytes, not a failure.
    for (auto const& c : std::vector<Case> {{0, 10, "0123456789"}, {4, 3, "456"}, {7, 8, "789"}, {10, 4, ""}, {20, 4, ""},
             {3, 0, ""}}) {
        SCOPED_TRACE(c.offset);
        // The buffer's size is the number of bytes asked for. After a short read its tail holds no
        // file data, hence the cut to the returned count below.
        std::string out(c.asked, '\0');
        auto got = read_at(file->get(), c.offset, out);
        ASSERT_TRUE(got);
        EXPECT_EQ(out.substr(0, *got), c.read);
    }
}

TEST(Primitives, ReadAtFailureFailsOrEndsTheRead)
{
    TempTree tree;
    // A folder opens for reading, but reading from it fails, which gives a real read error without
    // a special device.
    auto folder = UniqueFd(::open(tree.mkdir("folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    std::string out(4, '\0');
    auto failed = read_at(folder.get(), 2, out);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "read at 2: Is a directory (os error 21)");
    // EndRead turns the same failure into 0 bytes, so a caller who chooses it cannot tell an error
    // from the end of the file.
    EXPECT_EQ(read_at(folder.get(), 2, out, OnReadError::EndRead), 0u);
}
