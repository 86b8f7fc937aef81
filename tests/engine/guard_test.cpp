/*
 * Checks which paths a ReadGuard refuses and why, mostly over FakeProbe, a file system held in
 * maps, so that homes, links and mounts of macOS and Linux can be set up without the disk. Fixture
 * joins a new probe to a guard, and describe turns a resolution and its stop reason into one
 * string for the tables. Several tests compare guards with each other: asked in another order,
 * shared by threads, or built on kept folder verdicts. The agent folder list belongs to the whole
 * process and is taken when a guard is built, so it has to be set or cleared before that.
 */
#include "engine/foundations/guard.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <vector>

using namespace vorna::scanner;

namespace {

// A file system of paths: folders, files and links, everything else missing.
class FakeProbe final : public FsProbe {
public:
    std::map<std::string, PathKind> kinds;
    std::map<std::string, std::string> links;
    std::map<std::string, FolderStamp> stamps; // folders whose stamps it tells
    // The probe's methods are const, so the counters have to be mutable for a question to be
    // counted.
    mutable int probes = 0;
    mutable std::map<std::string, int> probed;
    mutable std::map<std::string, int> stamped;

    PathKind kind(std::string const& path) const override
    {
        ++probes;
        ++probed[path];
        // Links are looked up first: a path in both maps counts as a link.
        if (links.contains(path))
            return PathKind::Symlink;
        auto found = kinds.find(path);
        return found == kinds.end() ? PathKind::Missing : found->second;
    }
    std::optional<std::string> read_link(std::string const& path) const override
    {
        auto found = links.find(path);
        // The marker stands for a link that exists but cannot be read: kind still reports a link,
        // while read_link gives nothing.
        if (found == links.end() || found->second == "<unreadable>")
            return std::nullopt;
        return found->second;
    }
    std::optional<FolderStamp> folder_stamp(std::string const& path) const override
    {
        ++stamped[path];
        auto found = stamps.find(path);
        return found == stamps.end() ? std::nullopt : std::optional(found->second);
    }
};

struct Fixture {
    // Shared with the guard, so a test can add links and folders after the guard is built. They
    // take effect because the guard probes a path only when it is asked about it.
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::unique_ptr<ReadGuard> guard;

    explicit Fixture(std::string home = "/Users/u", std::vector<MountEntry> mounts = {})
    {
        set_agent_folder_overrides({});
        // Folders of both platforms exist in every fixture; the home passed in decides whose rules
        // are under test.
        for (auto folder : {"/Users", "/Users/u", "/Users/u/Library", "/Users/u/Documents", "/tmp", "/home",
                 "/home/me", "/home/other"})
            probe->kinds[folder] = PathKind::Folder;
        // Relative and empty paths start from /Users/u/work, whatever the home is.
        guard = std::make_unique<ReadGuard>(GuardSetup {home, std::move(mounts), "/Users/u/work", probe});
    }
};

// Gives strings such as "/Users/u ok" or "/Users/u/Documents refused place". The refusal and its
// reason come from two separate calls, and a mismatch shows in the text: a refusal without a
// reason ends in a blank, and a reason without a refusal follows "ok" directly.
std::string describe(ReadGuard& guard, std::string const& path)
{
    auto resolution = guard_resolve(guard, path);
    auto reason = guard_stop_reason(guard, path);
    return resolution.resolved + (resolution.refused ? " refused " : " ok")
        + (reason ? std::string(stop_reason_word(*reason)) : std::string());
}

} // namespace

TEST(ReadGuard, RefusesProtectedPlacesOfMacHomes)
{
    Fixture f;
    // Protected names match without regard to case, but the answer keeps the spelling asked for.
    // Homes of other users are protected too, except Shared. /Volumes itself is open while
    // everything the table asks for below it is refused. A ".." works even after a missing part:
    // /does/not/exist/../x becomes /does/not/x.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/Users/u/Documents", "/Users/u/Documents refused place"},
        {"/Users/u/Documents/a/b", "/Users/u/Documents/a/b refused place"},
        {"/Users/u", "/Users/u ok"},
        {"/Users/u/Library", "/Users/u/Library ok"},
        {"/Users/u/Library/Caches", "/Users/u/Library/Caches ok"},
        {"/Users/u/Library/Mail/x", "/Users/u/Library/Mail/x refused place"},
        {"/Users/u/Library/Application Support/com.apple.TCC/x",
            "/Users/u/Library/Application Support/com.apple.TCC/x refused place"},
        {"/USERS/U/DESKTOP", "/USERS/U/DESKTOP refused place"},
        {"/Users/other/Desktop", "/Users/other/Desktop refused place"},
        {"/Users/other/Projects", "/Users/other/Projects ok"},
        {"/Users/Shared/Desktop", "/Users/Shared/Desktop ok"},
        {"/System/Volumes/Data/Users/u/Documents", "/System/Volumes/Data/Users/u/Documents refused place"},
        {"/Volumes", "/Volumes ok"},
        {"/Volumes/USB/x", "/Volumes/USB/x refused place"},
        {"/net/host", "/net/host refused place"},
        {"/Network/Servers/x", "/Network/Servers/x refused place"},
        {"/does/not/exist/../x", "/does/not/x ok"},
        {"rel/x", "/Users/u/work/rel/x ok"},
        {"", "/Users/u/work ok"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(describe(*f.guard, c.path), c.expected);
    }
}

TEST(ReadGuard, TreatsLinuxHomesAndMountFolders)
{
    Fixture f("/home/me");
    // The folder that holds mounts is open and what lies in it is refused: /mnt against /mnt/disk.
    // /run/media counts as such a folder, but its neighbour /run/user does not.
    struct Case {
        std::string path;
        bool refused;
    } cases[] = {
        {"/home", false},
        {"/home/me", false},
        {"/home/me/.claude/projects", false},
        {"/home/me/Documents/x", true},
        {"/home/me/Videos", true},
        {"/home/me/.local/share/Trash/files/x", true},
        {"/home/other", false},
        {"/home/other/code", false},
        {"/home/other/Desktop/x", true},
        {"/media/usb/x", true},
        {"/mnt/disk", true},
        {"/run/media/me/stick", true},
        {"/run/user/1000", false},
        {"/mnt", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(guard_resolve(*f.guard, c.path).refused, c.refused);
    }
}

TEST(ReadGuard, CompareKeys)
{
    // The data volume's prefix is taken off in any case of letters, and a path that is nothing
    // else becomes "/". It has to match whole parts: /System/Volumes/Database merely starts with
    // the same letters and is just lower-cased.
    EXPECT_EQ(guard::compare_key("/SYSTEM/volumes/DATA"), "/");
    EXPECT_EQ(guard::compare_key("/System/Volumes/Data/Users/U"), "/users/u");
    EXPECT_EQ(guard::compare_key("//Users//U/"), "/users/u");
    EXPECT_EQ(guard::compare_key("/System/Volumes/Database"), "/system/volumes/database");
}

TEST(ReadGuard, FollowsLinksAndRefusesWhatTheyReach)
{
    Fixture f;
    f.probe->links["/Users/u/notes"] = "/Users/u/Documents/notes";
    // The two links point at each other, so the walk can reach no target. The answer is a refusal
    // that names the path as it was asked.
    f.probe->links["/tmp/a"] = "/tmp/b";
    f.probe->links["/tmp/b"] = "/tmp/a";
    // A relative target starts from the folder that holds the link: /Users/u and ../u/Library give
    // /Users/u/Library.
    f.probe->links["/Users/u/rel"] = "../u/Library";
    f.probe->links["/Users/u/broken"] = "<unreadable>";
    EXPECT_EQ(describe(*f.guard, "/Users/u/notes/x"), "/Users/u/Documents/notes/x refused place");
    EXPECT_EQ(describe(*f.guard, "/tmp/a/x"), "/tmp/a/x refused unresolved");
    EXPECT_EQ(describe(*f.guard, "/Users/u/rel/Caches"), "/Users/u/Library/Caches ok");
    EXPECT_EQ(describe(*f.guard, "/Users/u/rel/../x"), "/Users/u/x ok");
    // A link that cannot be read might lead anywhere, so it is refused as unresolved instead of
    // being taken for a plain or missing path.
    EXPECT_EQ(describe(*f.guard, "/Users/u/broken/x"), "/Users/u/broken/x refused unresolved");
}

TEST(ReadGuard, FollowsFortyLinksButNotFortyOne)
{
    Fixture f;
    // A chain /tmp/l1 -> /tmp/l2 -> ... ; the last link points at a folder.
    auto make_chain = [&](int length) {
        f.probe->links.clear();
        // Links 1 to length - 1 point to the next one and the last to a folder, so a length of 40
        // makes exactly 40 links to follow.
        for (int i = 1; i < length; ++i)
            f.probe->links["/tmp/l" + std::to_string(i)] = "/tmp/l" + std::to_string(i + 1);
        f.probe->links["/tmp/l" + std::to_string(length)] = "/Users/u";
    };
    make_chain(40);
    EXPECT_FALSE(guard_resolve(*f.guard, "/tmp/l1").refused);
    // A new fixture is needed because the first guard keeps its answer for /tmp/l1 and would not
    // walk the longer chain.
    Fixture g;
    for (int i = 1; i < 41; ++i)
        g.probe->links["/tmp/l" + std::to_string(i)] = "/tmp/l" + std::to_string(i + 1);
    g.probe->links["/tmp/l41"] = "/Users/u";
    // Links l1 to l40 are followed; l41 would be the forty-first, so the walk stops there and the
    // answer names the place it had reached.
    EXPECT_EQ(describe(*g.guard, "/tmp/l1"), "/tmp/l41 refused unresolved");
}

TEST(ReadGuard, RepeatedLinkInOneResolutionCountsOnce)
{
    Fixture f;
    f.probe->kinds["/Users/u/d"] = PathKind::Folder;
    f.probe->links["/tmp/x"] = "/Users/u/d";
    // Follows /tmp/x twice; the second time comes from the memo.
    EXPECT_EQ(describe(*f.guard, "/tmp/x/../../../tmp/x"), "/Users/u/d ok");
}

TEST(ReadGuard, AllowedRootsAdmitProtectedPlaces)
{
    Fixture f;
    f.probe->kinds["/Users/u/Documents/agents"] = PathKind::Folder;
    f.probe->links["/Users/u/Documents/agents/up"] = "/Users/u/Documents";
    f.probe->links["/Users/u/Documents/agents/side"] = "/Users/u/Documents/other";
    guard::allow_root(*f.guard, "/Users/u/Documents/agents");
    EXPECT_EQ(describe(*f.guard, "/Users/u/Documents/agents/x"), "/Users/u/Documents/agents/x ok");
    // The link ends at Documents itself, the folder that holds the allowed root, and is admitted
    // when reached from inside that root. Asked for by name, Documents is refused, and so is the
    // neighbouring folder that side leads to. The resolved path alone therefore does not decide
    // the answer, and a store of answers keyed by it would mix up the two.
    EXPECT_EQ(describe(*f.guard, "/Users/u/Documents/agents/up"), "/Users/u/Documents ok");
    EXPECT_EQ(describe(*f.guard, "/Users/u/Documents"), "/Users/u/Documents refused place");
    EXPECT_EQ(describe(*f.guard, "/Users/u/Documents/agents/side/y"), "/Users/u/Documents/other/y refused place");
    // The root comes back in its lower-case comparison form, whatever spelling was allowed or
    // asked for.
    EXPECT_EQ(guard_allowed_root_for(*f.guard, "/users/U/documents/AGENTS/q"), "/users/u/documents/agents");
}

TEST(ReadGuard, NewRootClearsEarlierAnswers)
{
    Fixture f;
    EXPECT_TRUE(guard_resolve(*f.guard, "/Users/u/Documents/a").refused);
    // The guard already holds a refusal for this path. Adding a root must drop the answers kept so
    // far, or the old refusal would be given again.
    guard::allow_root(*f.guard, "/Users/u/Documents");
    EXPECT_FALSE(guard_resolve(*f.guard, "/Users/u/Documents/a").refused);
    EXPECT_FALSE(guard_stop_reason(*f.guard, "/Users/u/Documents/a"));
}

TEST(ReadGuard, AgentFolderListFeedsNewGuardsOnly)
{
    set_agent_folder_overrides({{"claude", "/Users/u/Documents/c"}, {"x", "/a"}, {"x", "/a"}});
    auto snapshot = agent_folders_snapshot();
    // Order and duplicates are kept: three entries go in and three come out, the last two equal.
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(snapshot[2], (AgentFolder {"x", "/a"}));
    auto probe = std::make_shared<FakeProbe>();
    ReadGuard before(GuardSetup {"/Users/u", {}, "/", probe});
    set_agent_folder_overrides({{"codex", "/Users/u/Desktop/d"}});
    ReadGuard after(GuardSetup {"/Users/u", {}, "/", probe});
    // The earlier guard goes on with the list it was built with, so it admits the first folder and
    // refuses the second, while the later guard does the reverse.
    EXPECT_FALSE(guard_resolve(before, "/Users/u/Documents/c/x").refused);
    EXPECT_TRUE(guard_resolve(before, "/Users/u/Desktop/d/x").refused);
    EXPECT_TRUE(guard_resolve(after, "/Users/u/Documents/c/x").refused);
    EXPECT_FALSE(guard_resolve(after, "/Users/u/Desktop/d/x").refused);
    // The list outlives the test, so it is emptied again for the tests that follow.
    set_agent_folder_overrides({});
    EXPECT_TRUE(agent_folders_snapshot().empty());
}

// A path resolves to the same answer whether its folders were resolved
// before it in the same guard, after it, or never: the walk that goes on
// from a resolved folder must agree with the walk over every part.
TEST(ReadGuard, AnswersDoNotHangOnWhatWasResolvedBefore)
{
    // Gives every fixture the same tree and the same allowed root, so that the guards differ in
    // nothing but what they were asked before.
    auto fill = [](Fixture& f) {
        for (auto folder : {"/Users/u/a", "/Users/u/a/b", "/Users/u/Documents/agents", "/tmp/d"})
            f.probe->kinds[folder] = PathKind::Folder;
        f.probe->kinds["/Users/u/a/b/f.jsonl"] = PathKind::File;
        f.probe->links["/Users/u/notes"] = "/Users/u/Documents/notes";
        f.probe->links["/Users/u/rel"] = "../u/a";
        f.probe->links["/Users/u/a/back"] = "/Users/u/Documents";
        f.probe->links["/tmp/self"] = "/tmp/self";
        f.probe->links["/tmp/here"] = "./d";
        f.probe->links["/Users/u/Documents/agents/up"] = "/Users/u/Documents";
        guard::allow_root(*f.guard, "/Users/u/Documents/agents");
    };
    struct Case {
        char const* path;
        char const* answer;
    };
    std::vector<Case> const cases = {
        {"/Users/u/a/b/f.jsonl", "/Users/u/a/b/f.jsonl ok"},
        {"/Users/u/a/b/../c", "/Users/u/a/c ok"},
        {"/Users/u/a//b/f.jsonl", "/Users/u/a/b/f.jsonl ok"},
        {"/Users/u/a/./b", "/Users/u/a/b ok"},
        {"/Users/u/a/b/", "/Users/u/a/b ok"},
        {"/Users/u/rel/b/f.jsonl", "/Users/u/a/b/f.jsonl ok"},
        {"/Users/u/a/back/x", "/Users/u/Documents/x refused place"},
        {"/Users/u/notes/x", "/Users/u/Documents/notes/x refused place"},
        {"/Users/u/Documents/x/y", "/Users/u/Documents/x/y refused place"},
        {"/Users/u/Documents/agents", "/Users/u/Documents/agents ok"},
        {"/Users/u/Documents/agents/x/y", "/Users/u/Documents/agents/x/y ok"},
        {"/Users/u/Documents/agents/up/z", "/Users/u/Documents/z refused place"},
        {"/Users/u/Documents/other", "/Users/u/Documents/other refused place"},
        {"/tmp/self/x", "/tmp/self/x refused unresolved"},
        {"/tmp/here/x", "/tmp/d/x ok"},
        {"rel/f", "/Users/u/work/rel/f ok"},
    };
    // Cuts the text at its last slash again and again, deepest folder first: /tmp/here/x gives
    // /tmp/here and then /tmp. It stops before the root and does not tidy anything, so a path with
    // ".." also yields a folder that ends in "..".
    auto folders_of = [](std::string path) {
        std::vector<std::string> folders;
        for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/')) {
            path.resize(slash);
            folders.push_back(path);
        }
        return folders;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        Fixture alone;
        fill(alone);
        EXPECT_EQ(describe(*alone.guard, c.path), c.answer);
        Fixture folders_first;
        fill(folders_first);
        auto folders = folders_of(c.path);
        // Walks the list from its end, from the shallowest folder down, so that each folder finds
        // its parent already resolved.
        for (auto at = folders.rbegin(); at != folders.rend(); ++at)
            describe(*folders_first.guard, *at);
        EXPECT_EQ(describe(*folders_first.guard, c.path), c.answer);
        Fixture folders_after;
        fill(folders_after);
        EXPECT_EQ(describe(*folders_after.guard, c.path), c.answer);
        for (auto const& folder : folders) {
            // The expected answer comes from a guard that was asked nothing else. A guard that had
            // already answered could carry over the very influence this looks for.
            Fixture fresh;
            fill(fresh);
            EXPECT_EQ(describe(*folders_after.guard, folder), describe(*fresh.guard, folder)) << folder;
        }
    }
    // Every case in one guard, in the table's order and then backwards.
    Fixture shared;
    // One guard now answers the whole table, so whatever a case leaves behind, refusals and loops
    // included, is there for the cases after it.
    fill(shared);
    for (auto const& c : cases)
        EXPECT_EQ(describe(*shared.guard, c.path), c.answer) << c.path;
    Fixture backwards;
    fill(backwards);
    for (auto at = cases.rbegin(); at != cases.rend(); ++at)
        EXPECT_EQ(describe(*backwards.guard, at->path), at->answer) << at->path;
}

TEST(ReadGuard, ProbesEachPathOnce)
{
    Fixture f;
    guard_resolve(*f.guard, "/Users/u/a/b");
    int after_first = f.probe->probes;
    guard_resolve(*f.guard, "/Users/u/a/c");
    // The folders above are known from the first call, so only the last part, c, costs a probe.
    // That the folder a is itself missing changes nothing.
    EXPECT_EQ(f.probe->probes, after_first + 1);
}

// A probe the file system is slow to answer holds up only the callers that
// need that path: here the slow probe answers only once another thread has
// resolved a path of its own, and the slow path is still probed once.
TEST(ReadGuard, ASlowProbeDoesNotHoldUpOtherPaths)
{
    class GatedProbe final : public FsProbe {
    public:
        // Protects the flag and the counter below; both are changed under it and then announced
        // through the condition variable.
        mutable std::mutex lock;
        mutable std::condition_variable changed;
        mutable bool other_resolved = false;
        mutable int slow_probes = 0;

        PathKind kind(std::string const& path) const override
        {
            if (path != "/slow")
                return path == "/fast" ? PathKind::Folder : PathKind::Missing;
            std::unique_lock held(lock);
            // Counted and announced before the wait, so the test knows that the probe is under way
            // before it asks for another path.
            ++slow_probes;
            changed.notify_all();
            // Waiting gives up the mutex, without which the test could neither read the counter
            // nor set the flag.
            changed.wait(held, [&] { return other_resolved; });
            return PathKind::Folder;
        }
        std::optional<std::string> read_link(std::string const&) const override { return std::nullopt; }
    };
    auto probe = std::make_shared<GatedProbe>();
    set_agent_folder_overrides({});
    ReadGuard guard(GuardSetup {"/Users/u", {}, "/", probe});

    std::thread slow([&] { EXPECT_EQ(guard_resolve(guard, "/slow/a").resolved, "/slow/a"); });
    {
        std::unique_lock held(probe->lock);
        // The condition is checked before sleeping, so it does no harm if the probe started and
        // sent its signal earlier.
        probe->changed.wait(held, [&] { return probe->slow_probes > 0; });
    }
    // Needs the same slow path while its probe may still be running. It has to take that result
    // instead of starting a probe of its own, or the count at the end would be 2.
    std::thread again([&] { EXPECT_EQ(guard_resolve(guard, "/slow/b").resolved, "/slow/b"); });
    // If the guard held a lock of its own during a probe, this call would wait for the slow probe
    // and the slow probe for this call, and the test would hang.
    EXPECT_EQ(guard_resolve(guard, "/fast/c").resolved, "/fast/c");
    {
        std::lock_guard held(probe->lock);
        // Set under the mutex, so that the change cannot slip in between the waiting thread's
        // check of the flag and its sleep.
        probe->other_resolved = true;
    }
    probe->changed.notify_all();
    slow.join();
    again.join();
    // Read without the mutex, which is fine once both threads have been joined.
    EXPECT_EQ(probe->slow_probes, 1);
}

TEST(ReadGuard, AnswersHoldUnderConcurrentUse)
{
    // Readers resolve, ask why and note refusals on one guard while new
    // roots keep clearing its answers; every answer is the one a guard used
    // alone gives, and every path is still probed once.
    auto make = [] {
        auto f = std::make_unique<Fixture>();
        f->probe->kinds["/Users/u/d"] = PathKind::Folder;
        f->probe->links["/tmp/x"] = "/Users/u/d";
        f->probe->links["/tmp/desk"] = "/Users/u/Desktop";
        f->probe->links["/tmp/broken"] = "<unreadable>";
        return f;
    };
    // Covers a link to a plain folder, a link into a protected one, an unreadable link, a
    // protected place asked for directly, a relative path and an open folder in Library.
    std::vector<std::string> const paths = {"/tmp/x/a", "/tmp/desk/b", "/tmp/broken/c", "/Users/u/Documents/d", "rel/e",
        "/Users/u/Library/f"};
    auto alone = make();
    std::vector<std::string> expected;
    for (auto const& path : paths)
        expected.push_back(describe(*alone->guard, path));

    auto shared = make();
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    if (describe(*shared->guard, paths[i]) != expected[i])
                        ++wrong;
                    // All readers note the same six texts, and the guard keeps them as a set, so
                    // the final count is the number of paths and not the number of calls.
                    shared->guard->note_skipped(SkippedAt::Entry, paths[i]);
                    (void)guard_skipped_counts(*shared->guard);
                }
            }
        });
    }
    // None of the paths lies under these roots, so the answers must stay the same while each new
    // root clears those the guard has kept.
    std::thread roots([&] {
        for (int round = 0; round < 200; ++round)
            guard::allow_root(*shared->guard, "/Users/u/Library/agents/" + std::to_string(round));
    });
    for (auto& reader : readers)
        reader.join();
    roots.join();

    EXPECT_EQ(wrong, 0);
    // Clearing answers must leave the probe results in place. If those went too, the readers would
    // probe again and the count would rise above that of the guard used alone.
    EXPECT_EQ(shared->probe->probes, alone->probe->probes);
    EXPECT_EQ(shared->guard->skipped(SkippedAt::Entry), (std::set<std::string>(paths.begin(), paths.end())));
    EXPECT_EQ(guard_skipped_counts(*shared->guard), (ProtectedSkipped {0, paths.size(), 0}));
}

TEST(ReadGuard, ForeignMounts)
{
    auto mount = [](std::string point, std::string disk, bool local = true, bool removable = false) {
        return MountEntry {point, "", local, removable, disk};
    };
    std::vector<MountEntry> mounts = {
        mount("/", "nvme0n1"),
        mount("/boot/efi", "nvme0n1"),
        mount("/data", "sdb"),
        mount("/srv/nfs", "", false),
        mount("/stick", "sdc", true, true),
        mount("/proc", ""),
        mount("/home", "sdd"),
        mount("/System/Volumes/Data", "sde"),
    };
    // /data is on a disk of its own, /srv/nfs is not local and /stick is removable. /boot/efi
    // shares the disk of the root, /proc has no disk, and /home is left out despite its other disk
    // because the home lies on it. The data volume is not foreign either.
    EXPECT_EQ(guard::foreign_mounts(mounts, "/home/me"),
        (std::vector<std::string> {"/data", "/srv/nfs", "/stick"}));
    Fixture f("/home/me", mounts);
    EXPECT_TRUE(guard_resolve(*f.guard, "/data/x").refused);
    // The name begins with the text of the mount point /data but is another folder, so mount
    // points must match whole parts.
    EXPECT_FALSE(guard_resolve(*f.guard, "/database").refused);
    EXPECT_FALSE(guard_resolve(*f.guard, "/home/me/x").refused);

    // A single mount point that is not absolute empties the whole result; the entry is not just
    // passed over.
    mounts.push_back(mount("relative", ""));
    EXPECT_TRUE(guard::foreign_mounts(mounts, "/home/me").empty());
    // The disk is the number after "disk" without the slices that follow: disk3s1s1 gives disk3,
    // and disk10s2 keeps both digits. Without a number there is no disk.
    EXPECT_EQ(guard::whole_disk_of("/dev/disk3s1s1"), "disk3");
    EXPECT_EQ(guard::whole_disk_of("/dev/disk10s2"), "disk10");
    EXPECT_EQ(guard::whole_disk_of("/dev/diskx"), std::nullopt);
}

TEST(ReadGuard, ReadsMountInfo)
{
    // The pieces join into four lines. The doubled backslash puts \040 into the text, the octal
    // form in which the kernel writes a blank inside a mount point, and the parser has to turn it
    // back.
    std::string text
        = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
          "30 22 0:27 / /srv/my\\040share rw - nfs4 server:/x rw\n"
          "31 22 0:5 / /proc rw - proc proc rw\n"
          "broken line\n";
    // The sysfs folder does not exist, so parsing must manage without what it would find there.
    // The broken line is dropped without failing the rest.
    auto mounts = guard::parse_mountinfo(text, "/nonexistent-sysfs");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[0].device, "/dev/nvme0n1p2");
    EXPECT_TRUE(mounts[0].local);
    EXPECT_EQ(mounts[1].mount_point, "/srv/my share");
    EXPECT_FALSE(mounts[1].local);
    EXPECT_TRUE(mounts[2].local);
    // The real table parses and every mount point is absolute.
    for (auto const& m : guard::read_mount_table())
        EXPECT_TRUE(m.mount_point.starts_with('/')) << m.mount_point;
}

namespace {

// One billion seconds, in nanoseconds. The tests use up to five times this value, which still fits
// a signed 64-bit number, whose limit is about 9.2 times it.
constexpr std::int64_t kLongAgoNs = 1'000'000'000'000'000'000;

// A clock well past every stamp the tests give, so that they count as settled.
std::shared_ptr<FolderVerdicts> settled_verdicts()
{
    return std::make_shared<FolderVerdicts>(kFolderVerdictCapacity, [] { return 4 * kLongAgoNs; });
}

} // namespace

// Guards that share kept verdicts give the answers of guards that keep
// nothing, whatever changed between them, and ask the file system about a
// file again only when its folder's stamp moved.
TEST(ReadGuard, KeptFolderVerdictsGiveTheAnswersOfAFreshProbe)
{
    struct Change {
        char const* name;
        void (*apply)(FakeProbe&);
        // The probes the second guard makes of the file's own path, when
        // the walk reaches it.
        std::optional<bool> probes_the_file_again;
    };
    // Far too small a step to reach the test clock, so the stamp differs from the kept one but
    // still counts as settled.
    auto moved = [](FakeProbe& p, std::string const& folder) { p.stamps[folder].modified_ns += 1'000; };
    // The changes are held as plain function pointers, so their lambdas cannot capture. A static
    // can be used inside them without capturing, the local above cannot.
    static auto moved_folder = moved;
    // The stamp has to match as a whole: in one row only the inode differs, and the file is probed
    // again. In the last row the time is five times kLongAgoNs, later than the clock's four, so
    // the folder does not count as settled.
    std::vector<Change> const changes = {
        {"nothing", [](FakeProbe&) {}, false},
        {"the file became a link out of the tree",
            [](FakeProbe& p) {
                p.kinds.erase("/home/me/.codex/s/d/f.jsonl");
                p.links["/home/me/.codex/s/d/f.jsonl"] = "/home/me/Documents/f";
                moved_folder(p, "/home/me/.codex/s/d");
            },
            true},
        {"the file was removed",
            [](FakeProbe& p) {
                p.kinds.erase("/home/me/.codex/s/d/f.jsonl");
                moved_folder(p, "/home/me/.codex/s/d");
            },
            true},
        {"the folder became a link out of the tree",
            [](FakeProbe& p) {
                p.kinds.erase("/home/me/.codex/s/d");
                p.stamps.erase("/home/me/.codex/s/d");
                p.links["/home/me/.codex/s/d"] = "/home/me/Documents";
                moved_folder(p, "/home/me/.codex/s");
            },
            std::nullopt},
        {"the folder was put back by another",
            [](FakeProbe& p) { p.stamps["/home/me/.codex/s/d"].inode += 1; }, true},
        {"the folder had not settled",
            [](FakeProbe& p) { p.stamps["/home/me/.codex/s/d"].modified_ns = 5 * kLongAgoNs; }, true},
    };
    // Two plain files, a missing name and a link out of the tree, so that each kind of answer is
    // asked for with and without kept verdicts.
    std::vector<std::string> const paths = {"/home/me/.codex/s/d/f.jsonl", "/home/me/.codex/s/d/g.jsonl",
        "/home/me/.codex/s/d/none.jsonl", "/home/me/.codex/s/d/up/x"};
    auto fill = [](FakeProbe& p) {
        for (auto folder : {"/home/me/.codex", "/home/me/.codex/s", "/home/me/.codex/s/d"}) {
            p.kinds[folder] = PathKind::Folder;
            // The hash of the path serves as the inode. It is the same for the same path during a
            // run, so the kept and the fresh probe start from equal stamps.
            p.stamps[folder] = FolderStamp {1, std::hash<std::string> {}(folder), kLongAgoNs, kLongAgoNs};
        }
        p.stamps["/home/me"] = FolderStamp {1, 2, kLongAgoNs, kLongAgoNs};
        p.kinds["/home/me/.codex/s/d/f.jsonl"] = PathKind::File;
        p.kinds["/home/me/.codex/s/d/g.jsonl"] = PathKind::File;
        p.links["/home/me/.codex/s/d/up"] = "/home/me/Documents";
    };
    for (auto const& change : changes) {
        SCOPED_TRACE(change.name);
        Fixture kept("/home/me");
        fill(*kept.probe);
        auto verdicts = settled_verdicts();
        // The guards share the probe and the verdicts and nothing else, so what the second one
        // knows from the first can come only through the verdicts.
        auto guard_over = [&](std::shared_ptr<FakeProbe> const& probe) {
            return std::make_unique<ReadGuard>(GuardSetup {"/home/me", {}, "/", probe, verdicts});
        };
        auto first = guard_over(kept.probe);
        for (auto const& path : paths)
            describe(*first, path);
        change.apply(*kept.probe);
        // Emptied after the first guard is done, so that what is counted from here on was asked by
        // the second.
        kept.probe->probed.clear();
        kept.probe->stamped.clear();
        auto second = guard_over(kept.probe);

        // The reference: its guard has no verdicts and is asked for the first time after the
        // change was made.
        Fixture fresh("/home/me");
        fill(*fresh.probe);
        change.apply(*fresh.probe);
        for (auto const& path : paths)
            EXPECT_EQ(describe(*second, path), describe(*fresh.guard, path)) << path;
        // Every guard takes the stamps of the folders it answers from again.
        EXPECT_TRUE(kept.probe->stamped.contains("/home/me/.codex/s"));
        // Has no value where the folder itself became a link: the walk then leaves the tree before
        // it comes to the file's own path.
        if (change.probes_the_file_again) {
            EXPECT_EQ(kept.probe->probed.contains("/home/me/.codex/s/d/f.jsonl"), *change.probes_the_file_again);
            // A link is read again by every guard.
            EXPECT_TRUE(kept.probe->probed.contains("/home/me/.codex/s/d/up"));
        }
    }
}

// Over the real file system: what the first scan found plain and the second
// finds swapped for a link out of the agent's tree is refused again, and a
// link swapped for a folder is followed no more.
TEST(ReadGuard, KeptFolderVerdictsFollowSwapsOnDisk)
{
    ::setenv("TMPDIR", vorna::testing::kNonTemporaryTmpdir, 1);
    vorna::testing::TempTree tree;
    auto const home = tree.mkdir("home");
    auto const file = tree.write("home/.codex/sessions/day/r.jsonl", "{}\n");
    tree.write("home/Documents/secret/r.jsonl", "{}\n");
    tree.mkdir("home/.codex/sessions/elsewhere");
    auto const linked = tree.symlink("home/.codex/sessions/late", home + "/Documents/secret");
    auto const folder_file = home + "/.codex/sessions/late/r.jsonl";
    set_agent_folder_overrides({});
    auto verdicts = settled_verdicts();
    // Each call stands for a new scan: the guard is new, and the verdicts are what it shares with
    // the one before.
    auto scan = [&] { return ReadGuard(GuardSetup {home, {}, "/", real_fs_probe(), verdicts}); };

    {
        // Fills the verdicts with the state that is about to change: a plain file in day, and late
        // as a link into Documents.
        auto first = scan();
        EXPECT_FALSE(guard_resolve(first, file).refused);
        EXPECT_TRUE(guard_resolve(first, folder_file).refused);
    }
    std::filesystem::remove(file);
    tree.symlink("home/.codex/sessions/day/r.jsonl", home + "/Documents/secret/r.jsonl");
    // Removes the link itself; the folder it points to and the file in it stay, as the swapped
    // link above needs them.
    std::filesystem::remove(linked);
    // Makes late a real folder under the name the link had, so the path refused before must now be
    // admitted, and as itself.
    tree.write("home/.codex/sessions/late/r.jsonl", "{}\n");
    {
        auto second = scan();
        EXPECT_EQ(describe(second, file), home + "/Documents/secret/r.jsonl refused place");
        EXPECT_EQ(describe(second, folder_file), folder_file + " ok");
    }
    // And the folder that held the file swapped for a link out of the tree.
    std::filesystem::remove_all(home + "/.codex/sessions/day");
    // The r.jsonl just deleted with its folder was a link, and deleting it does not touch the
    // target. Documents/secret still holds the file, so the old path now reaches it through the
    // folder.
    tree.symlink("home/.codex/sessions/day", home + "/Documents/secret");
    {
        auto third = scan();
        // Neither verdict on the file from the first two scans applies any more: the walk has to
        // notice that day itself is now a link.
        EXPECT_EQ(describe(third, file), home + "/Documents/secret/r.jsonl refused place");
    }
}
