/*
 * Checks the loop that reads pages of sessions from the home store and any further stores, the
 * markers that let a later scan resume, and the helpers for lookback, activity and worker threads
 * around it. Fake readers note what the loop asks for and answer with prepared pages, while
 * markers put into a real catalog beforehand decide which pages it asks for. The loop hands back
 * records and pending markers; storing those markers is a separate step that a test must take
 * itself. The Claude walk tests swap in the real discovery over files in a temporary home. The
 * last tests cover answers that come late or never.
 */
#include "engine/foundations/detached_worker.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/readers.h"

#include "engine/catalog/markers.h"
#include "engine/foundations/guard.h"
#include "engine/readers/claude/discovery.h"
#include "tests/support/temp_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace vorna::scanner::pass {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

constexpr double kNow = 1'767'225'600.0; // 2026-01-01 00:00 UTC
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both times are the same, so the number in a test can be followed into the cursor: a page ending
// with record("codex", "c1", 100) should leave the cursor (100, "codex:c1").
SessionRecord record(std::string_view tool, std::string_view id, double source_ts)
{
    auto made = new_session_record(tool, id);
    made.source_ts = source_ts;
    made.updated = source_ts;
    return made;
}

std::vector<std::string> keys_of(std::vector<SessionRecord> const& records)
{
    std::vector<std::string> keys;
    for (auto const& r : records)
        keys.push_back(r.tool + ":" + r.id);
    return keys;
}

// One call the loop made to a reader.
struct Call {
    std::string what; // family word + " cursor" or " newest"
    std::string store;
    std::optional<PageCursor> cursor;
    std::size_t size = 0;
    bool judge = false;
    std::string caches; // the first environment folder of the caches handed over
    bool operator==(Call const&) const = default;
};

// Used by the test library to print a call when a match fails; without it the failure would show
// raw bytes.
std::ostream& operator<<(std::ostream& out, Call const& call)
{
    out << call.what << " [" << call.store << "] size " << call.size << " judge " << call.judge;
    if (call.cursor)
        out << " cursor (" << call.cursor->time << ", " << call.cursor->key << ")";
    if (!call.caches.empty())
        out << " caches " << call.caches;
    return out;
}

// Where a reader call falls in the loop that reads one family after
// another: by store (home first, then the further stores in their order),
// then cursor pages before newest pages, then by family.
int family_rank(std::string_view what)
{
    int rank = 0;
    for (auto word : {"claude", "codex", "antigravity", "opencode"}) {
        if (what.starts_with(word))
            return rank;
        ++rank;
    }
    // A text that starts with none of the four words gets 4 and so sorts behind the known
    // families.
    return rank;
}

void sort_in_loop_order(std::vector<Call>& calls, std::vector<std::string> const& stores)
{
    // A home call "codex newest" has the key (0, true, 1) and "antigravity cursor" of the first
    // further store has (1, false, 2), so the home call comes first. The store's position
    // outweighs the rest. A store missing from the list gets the position past the end and sorts
    // last.
    auto key = [&](Call const& call) {
        auto const store = std::ranges::find(stores, call.store) - stores.begin();
        bool const newest = call.what.ends_with("newest");
        return std::tuple(store, newest, family_rank(call.what));
    };
    std::ranges::stable_sort(calls, [&](Call const& a, Call const& b) { return key(a) < key(b); });
}

// Readers that note every call and answer with the pages a test gives them,
// by "<what>|<store id>"; a page not given is empty and not exhausted. The
// families read on threads of their own, so the notes are kept under a lock.
struct FakeReaders {
    std::mutex lock;
    std::vector<Call> calls;
    std::map<std::string, SessionPage> pages;
    std::vector<std::optional<json>> walk_cursors_seen;
    std::optional<json> walk_leaves = json {{"phase", 2}, {"stack", json::array()}, {"unavailable", 0}};

    // The page is looked up before the call is moved into the notes, because the move may empty
    // the strings that form the lookup key. The page is returned as a copy, so a later scan in the
    // same test gets it again.
    SessionPage answer(Call call)
    {
        std::lock_guard held(lock);
        auto found = pages.find(call.what + "|" + call.store);
        calls.push_back(std::move(call));
        return found == pages.end() ? SessionPage {} : found->second;
    }

    // The functions hold a pointer to this object, so it must outlive them. The four lists of live
    // sessions are not set here, and the loop has to cope with that; the test that needs them adds
    // its own.
    PageReaders readers()
    {
        PageReaders fake;
        fake.discover_claude = [this](AgentStore const& store, std::size_t limit, std::vector<std::string>&,
                                   std::optional<json>& cursor, bool older) {
            {
                // The lock is released at the end of this block because answer() takes the same
                // mutex, which a thread must not lock twice. The cursor is noted before it is
                // overwritten below, so the note shows what the loop passed in.
                std::lock_guard held(lock);
                walk_cursors_seen.push_back(cursor);
            }
            auto page = answer({"claude cursor", store.store_id, std::nullopt, limit, older, ""});
            // Leaves the state of a finished walk, phase 2, unless a test changes walk_leaves. The
            // loop should return this value as the pending discovery marker.
            cursor = walk_leaves;
            return page.records;
        };
        fake.claude_newest = [this](AgentStore const& store, std::vector<std::string>&) {
            return answer({"claude newest", store.store_id, std::nullopt, 0, false, ""}).records;
        };
        fake.codex_page = [this](AgentStore const& store, std::optional<PageCursor> const& cursor, std::size_t size,
                              std::vector<std::string>&, bool judge) {
            // The presence of a cursor is what tells the two kinds of page apart: the loop asks
            // for the newest page by passing none.
            return answer({cursor ? "codex cursor" : "codex newest", store.store_id, cursor, size, judge, ""});
        };
        fake.antigravity_page = [this](AgentStore const& store, std::optional<PageCursor> const& cursor,
                                    std::size_t size, std::vector<std::string>&, bool judge,
                                    AntigravityCaches const& caches) {
            // The dash stands for caches that are empty, which keeps them distinct from the empty
            // text noted for families that get no caches at all.
            auto first = caches.folder_map.empty() ? std::string("-") : caches.folder_map.front().first;
            return answer(
                {cursor ? "antigravity cursor" : "antigravity newest", store.store_id, cursor, size, judge, first});
        };
        fake.opencode_page = [this](AgentStore const& store, std::optional<PageCursor> const& cursor,
                                 std::size_t size, std::vector<std::string>&) {
            return answer({cursor ? "opencode cursor" : "opencode newest", store.store_id, cursor, size, false, ""});
        };
        fake.antigravity_caches = [](AgentStore const& store) {
            // The store's id is part of the folder, so a noted call reveals whether the loop
            // passed these caches or the ones of the home.
            return AntigravityCaches {{{"/own/" + store.store_id, "/main"}}};
        };
        return fake;
    }
};

class ReaderLoopTest : public ::testing::Test {
protected:
    // The members and their initializers are complete before this body runs, so store_at can
    // already hand out the guard. A non-fatal check is used because the library's fatal ones
    // return from the function and cannot be used in a constructor.
    ReaderLoopTest()
    {
        auto opened = catalog::open_catalog(tree.path("data/metadata.sqlite"));
        EXPECT_TRUE(opened) << opened.error();
        catalog.emplace(std::move(*opened));
        home = store_at(tree.root(), "");
    }

    // All stores share one guard, so refusals noted through any of them are counted together. The
    // id is also the suffix of the store's marker names; the home has an empty id and therefore
    // plain names.
    AgentStore store_at(std::string const& folder, std::string id) const
    {
        AgentStore store;
        store.home = folder;
        store.scan_time = kNow;
        store.store_id = std::move(id);
        store.claude_desktop_dir = folder + "/Library/Application Support/Claude";
        store.claude_projects = folder + "/.claude/projects";
        store.claude_sessions_dir = folder + "/.claude/sessions";
        store.read_guard = guard;
        return store;
    }

    void set(std::string const& key, std::string const& value)
    {
        // The fatal check needs a function returning void. It ends only this helper, and the
        // calling test goes on after a failure.
        auto done = catalog::set_marker(*catalog, key, value);
        ASSERT_TRUE(done) << done.error();
    }
    std::optional<std::string> marker(std::string const& key) { return catalog::get_marker(*catalog, key); }

    // Calls add up over several runs, so a test that scans twice clears them in between. The notes
    // are sorted because the families read on their own threads and arrive in no fixed order. The
    // returned markers are not stored here, so the next run starts from the same catalog state
    // unless the test sets something.
    ReaderPages run(bool older_history = false, double now = kNow)
    {
        ReaderLoopInputs inputs {home, home_caches, now, older_history};
        auto pages = read_reader_pages(*catalog, inputs, warnings, fake.readers());
        sort_in_loop_order(fake.calls, store_ids());
        return pages;
    }

    // Home first and then the further stores in their order, which is the order the sort above
    // takes as its first key.
    std::vector<std::string> store_ids() const
    {
        std::vector<std::string> ids {home.store_id};
        for (auto const& store : home.extra_stores)
            ids.push_back(store.store_id);
        return ids;
    }

    // Gives "codex newest" for the home and "codex newest #codex-0123456789ab" for a further
    // store, whose id follows after a space.
    std::vector<std::string> whats() const
    {
        std::vector<std::string> out;
        for (auto const& call : fake.calls)
            out.push_back(call.what + (call.store.empty() ? "" : " " + call.store));
        return out;
    }

    // The order of these members matters: HOME and the guard are both initialized from the root of
    // this tree, so it has to be declared before them.
    TempTree tree;
    ScopedEnv env_home {"HOME", tree.root().c_str()};
    std::shared_ptr<ReadGuard> guard
        = std::make_shared<ReadGuard>(GuardSetup {tree.root(), {}, tree.root(), real_fs_probe()});
    std::optional<catalog::MetadataCatalog> catalog;
    AgentStore home;
    // The first folder is what a noted antigravity call shows, so "/home-env" in a call means that
    // the home's caches were used.
    AntigravityCaches home_caches {{{"/home-env", "/home-main"}}};
    FakeReaders fake;
    std::vector<std::string> warnings;
};

// ---------------------------------------------------------------------------
// Families, pages and their order

TEST_F(ReaderLoopTest, FirstScanReadsCursorPagesFromTheStartThenNewestPages)
{
    fake.pages["codex cursor|"] = {{record("codex", "c2", 200), record("codex", "c1", 100)}, false};
    fake.pages["codex newest|"] = {{record("codex", "c3", 300)}, true}; // its flag is not kept
    fake.pages["antigravity cursor|"] = {{record("antigravity", "a1", 50)}, true};
    fake.pages["claude cursor|"] = {{record("claude", "s1", 10)}, false};

    auto pages = run();

    // Without a stored cursor, reading starts at the time of the scan. "~" sorts after letters and
    // the colon in ASCII, so (kNow, "~") is greater than (kNow, "codex:c2") or any other key that
    // starts with a family word.
    PageCursor const start {kNow, "~"};
    EXPECT_THAT(fake.calls,
        ElementsAre(Call {"claude cursor", "", std::nullopt, 64, false, ""},
            Call {"codex cursor", "", start, 64, false, ""},
            Call {"antigravity cursor", "", start, 64, false, "/home-env"},
            Call {"opencode cursor", "", start, 64, false, ""},
            Call {"claude newest", "", std::nullopt, 0, false, ""},
            Call {"codex newest", "", std::nullopt, 128, true, ""},
            Call {"antigravity newest", "", std::nullopt, 128, true, "/home-env"},
            Call {"opencode newest", "", std::nullopt, 128, false, ""}));
    // The catalog is new, so the walk gets no earlier state.
    EXPECT_THAT(fake.walk_cursors_seen, ElementsAre(std::nullopt));
    // The cursor pages come first in family order, then the newest pages, which is why "c3" is
    // last although it is the most recent. Within a page the reader's order is kept.
    EXPECT_THAT(keys_of(pages.records), ElementsAre("claude:s1", "codex:c2", "codex:c1", "antigravity:a1", "codex:c3"));

    auto const& markers = pages.markers;
    // Opencode had no prepared page; an empty page that does not say it is exhausted still writes
    // false. Claude has no such flag, since its progress is the discovery state checked below.
    EXPECT_THAT(markers.flags, ElementsAre(std::pair<std::string, bool> {"codex_exhausted", false},
                                   std::pair<std::string, bool> {"antigravity_exhausted", true},
                                   std::pair<std::string, bool> {"opencode_exhausted", false}));
    // An empty page leaves the stored cursor where it was.
    EXPECT_THAT(markers.cursors,
        ElementsAre(std::pair<std::string, PageCursor> {"codex_before", {100, "codex:c1"}},
            std::pair<std::string, PageCursor> {"antigravity_before", {50, "antigravity:a1"}}));
    ASSERT_EQ(markers.discovery.size(), 1u);
    EXPECT_EQ(markers.discovery[0].first, "claude_discovery");
    EXPECT_EQ(markers.discovery[0].second, fake.walk_leaves);
}

TEST_F(ReaderLoopTest, FurtherStoresRunTheirOwnFamilyWithSuffixedMarkers)
{
    // The word in the id decides the family: a "#codex-" store runs only codex, "##gemini-" only
    // antigravity and "#claude-" only claude. The home runs all four.
    home.extra_stores.push_back(store_at(tree.path("codex-home"), "#codex-0123456789ab"));
    home.extra_stores.push_back(store_at(tree.path("ag-home"), "##gemini-abcdefabcdef"));
    home.extra_stores.push_back(store_at(tree.path("claude-home"), "#claude-00000000000f"));
    set("codex_exhausted#codex-0123456789ab", "true"); // only that store's page is skipped
    set("codex_before", "[99.5,\"codex:home\"]");
    set("codex_before#codex-0123456789ab", "[7.0,\"codex:x\"]");
    fake.pages["codex newest|#codex-0123456789ab"] = {{record("codex", "x9", 900)}, false};
    fake.pages["antigravity cursor|##gemini-abcdefabcdef"] = {{record("antigravity", "g1", 5)}, false};

    auto pages = run();

    // Eight calls belong to the home. The codex store is marked as exhausted and adds only its
    // newest page, so its own stored cursor [7.0, "codex:x"] is not used; the other two stores add
    // a cursor page and a newest page each.
    EXPECT_THAT(whats(),
        ElementsAre("claude cursor", "codex cursor", "antigravity cursor", "opencode cursor", "claude newest",
            "codex newest", "antigravity newest", "opencode newest", "codex newest #codex-0123456789ab",
            "antigravity cursor ##gemini-abcdefabcdef", "antigravity newest ##gemini-abcdefabcdef",
            "claude cursor #claude-00000000000f", "claude newest #claude-00000000000f"));
    // Index 1 is the home's codex cursor page. It must use the plain marker and not the one with
    // the suffix, although both are stored.
    EXPECT_EQ(fake.calls[1].cursor, (PageCursor {99.5, "codex:home"}));
    // A Gemini store reads its own caches; the others use the home's.
    EXPECT_EQ(fake.calls[9].caches, "/own/##gemini-abcdefabcdef");
    EXPECT_EQ(fake.calls[10].caches, "/own/##gemini-abcdefabcdef");
    EXPECT_EQ(fake.calls[2].caches, "/home-env");

    EXPECT_THAT(keys_of(pages.records), ElementsAre("codex:x9", "antigravity:g1"));
    // The codex store has no entry, because its cursor page was skipped and its newest page
    // reports nothing to keep. An entry here would overwrite the stored "true" when the markers
    // are written.
    EXPECT_THAT(pages.markers.flags,
        ElementsAre(std::pair<std::string, bool> {"codex_exhausted", false},
            std::pair<std::string, bool> {"antigravity_exhausted", false},
            std::pair<std::string, bool> {"opencode_exhausted", false},
            std::pair<std::string, bool> {"antigravity_exhausted##gemini-abcdefabcdef", false}));
    // "x9" leaves no cursor since it came from a newest page, and the home's pages were empty.
    // Only the Gemini store read a cursor page with a record in it.
    EXPECT_THAT(pages.markers.cursors,
        ElementsAre(std::pair<std::string, PageCursor> {"antigravity_before##gemini-abcdefabcdef",
            {5, "antigravity:g1"}}));
    ASSERT_EQ(pages.markers.discovery.size(), 2u);
    EXPECT_EQ(pages.markers.discovery[1].first, "claude_discovery#claude-00000000000f");
}

TEST_F(ReaderLoopTest, LiveListsOfEveryFamilyRunFirstInEveryScan)
{
    home.extra_stores.push_back(store_at(tree.path("codex-home"), "#codex-0123456789ab"));
    auto readers = fake.readers();
    std::mutex lock;
    std::vector<Call> live;
    // Runs on the reading threads, hence the lock. The lock covers only the shared list and is
    // released before the record is built.
    auto note = [&](std::string what, AgentStore const& store, double since) {
        {
            std::lock_guard held(lock);
            live.push_back(Call {what, store.store_id, std::nullopt, 0, false, ""});
        }
        EXPECT_EQ(since, 1234.0);
        // The names passed below contain no space, so find gives npos and substr returns the whole
        // word as the tool. The id takes two letters: "claude" becomes "live-cl", and both codex
        // stores give "live-co".
        return std::vector<SessionRecord> {record(what.substr(0, what.find(' ')), "live-" + what.substr(0, 2), 1)};
    };
    readers.claude_recent = [&](AgentStore const& store, bool, double since, std::vector<std::string>&) {
        return note("claude", store, since);
    };
    readers.codex_recent = [&](AgentStore const& store, bool, double since, std::vector<std::string>&) {
        return note("codex", store, since);
    };
    readers.antigravity_recent = [&](AgentStore const& store, bool, double since, AntigravityCaches const&,
                                     std::vector<std::string>&) { return note("antigravity", store, since); };
    readers.opencode_recent = [&](AgentStore const& store, bool, double since, std::vector<std::string>&) {
        return note("opencode", store, since);
    };

    // The older history scan skips the newest pages, but the live lists have to run in both kinds
    // of scan and get the same start time.
    for (bool older : {false, true}) {
        live.clear();
        ReaderLoopInputs inputs {home, home_caches, kNow, older, 1234.0, false};
        auto pages = read_reader_pages(*catalog, inputs, warnings, readers);
        sort_in_loop_order(live, store_ids());
        std::vector<std::string> lists;
        for (auto const& call : live)
            lists.push_back(call.what + (call.store.empty() ? "" : " " + call.store));
        EXPECT_THAT(lists, ElementsAre("claude", "codex", "antigravity", "opencode", "codex #codex-0123456789ab"));
        ASSERT_FALSE(pages.records.empty());
        // The fake pages are empty here, so this shows the order among the live lists themselves:
        // the one of the home's claude leads.
        EXPECT_EQ(pages.records.front().id, "live-cl");
    }
}

TEST_F(ReaderLoopTest, ExhaustedEvictedAndOlderHistory)
{
    set("codex_exhausted", "true");
    set("opencode_exhausted", "TRUE"); // only the exact text counts
    run();
    // The exhausted mark removes only the codex cursor page. The newest page is still read, as new
    // sessions can appear after the old ones have all been seen.
    EXPECT_THAT(whats(), ElementsAre("claude cursor", "antigravity cursor", "opencode cursor", "claude newest",
                             "codex newest", "antigravity newest", "opencode newest"));

    // Older history ignores the exhausted marks, reads pages of 128 with
    // judgement, and reads no newest page.
    fake.calls.clear();
    set("codex_before", "[42.0,\"codex:old\"]");
    run(true);
    // Codex takes part again in spite of its mark and continues from its stored cursor.
    // Antigravity and opencode have none stored and start at the scan time. Claude gets the larger
    // budget and the older flag, noted here as judge.
    EXPECT_THAT(fake.calls,
        ElementsAre(Call {"claude cursor", "", std::nullopt, 128, true, ""},
            Call {"codex cursor", "", PageCursor {42, "codex:old"}, 128, true, ""},
            Call {"antigravity cursor", "", PageCursor {kNow, "~"}, 128, true, "/home-env"},
            Call {"opencode cursor", "", PageCursor {kNow, "~"}, 128, false, ""}));

    // Once the catalog has evicted rows, ordinary scans read newest pages only.
    fake.calls.clear();
    set("evicted", "true");
    fake.pages["codex newest|"] = {{record("codex", "n1", 1)}, true};
    auto pages = run();
    EXPECT_THAT(whats(), ElementsAre("claude newest", "codex newest", "antigravity newest", "opencode newest"));
    // The newest codex page claims to be exhausted and holds a record, yet neither may reach the
    // markers: they describe the progress of cursor pages, and none was read in this scan.
    EXPECT_THAT(pages.markers.flags, IsEmpty());
    EXPECT_THAT(pages.markers.cursors, IsEmpty());
    EXPECT_THAT(pages.markers.discovery, IsEmpty());

    fake.calls.clear();
    run(true);
    // Eviction does not stop an older history scan: it still reads the cursor page of all four
    // families.
    EXPECT_EQ(fake.calls.size(), 4u);
}

TEST_F(ReaderLoopTest, UnreadablePageCursorsStartFromTheNewest)
{
    // A usable text is an array of exactly two values, a number and then a string, with nothing
    // after it. The entries break this by syntax, by length, by order, by type or by trailing
    // text.
    char const* const texts[] = {"", "nope", "[1]", "[1,\"k\",2]", "[\"k\",1]", "{\"t\":1,\"k\":\"a\"}",
        "[null,\"codex:a\"]", "[1,null]", "[true,\"codex:a\"]", "[1,\"a\"] x"};
    for (auto const* text : texts) {
        SCOPED_TRACE(text);
        set("codex_before", text);
        fake.calls.clear();
        run();
        // The fatal check protects the access to index 1 below. That index is the codex cursor
        // page, because no markers are stored between the rounds and the claude cursor call
        // therefore stays at index 0.
        ASSERT_GE(fake.calls.size(), 2u);
        EXPECT_EQ(fake.calls[1].cursor, (PageCursor {kNow, "~"}));
    }
    set("codex_before", " [ 12 , \"codex:a\" ] ");
    fake.calls.clear();
    run();
    // An integer time and spaces are accepted, although the writer produces neither.
    EXPECT_EQ(fake.calls[1].cursor, (PageCursor {12, "codex:a"}));
}

TEST_F(ReaderLoopTest, OldestCursorWithoutFiniteTimeIsNotKept)
{
    fake.pages["codex cursor|"] = {{record("codex", "c1", 100), record("codex", "c0", -kInf)}, false};
    auto pages = run();
    // The cursor comes from the last record alone. It does not fall back to "c1" at 100, which
    // would claim that the page ended there; with no new cursor, the stored one is left as it is.
    EXPECT_THAT(pages.markers.cursors, IsEmpty());
    EXPECT_THAT(pages.markers.flags.front(), (std::pair<std::string, bool> {"codex_exhausted", false}));
}

// ---------------------------------------------------------------------------
// The Claude walk on a real home

class ClaudeWalkTest : public ReaderLoopTest {
protected:
    ClaudeWalkTest()
    {
        // Writes two sessions of one line each, dated four hours before kNow. The folder name is
        // the cwd with its slashes turned into dashes, below the same .claude/projects folder that
        // store_at names.
        for (auto const* id : {"s1", "s2"}) {
            json prompt = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "Fix the build."}}},
                {"timestamp", "2025-12-31T20:00:00.000Z"}, {"cwd", "/home/u/code/app"}, {"sessionId", id},
                {"entrypoint", "cli"}, {"version", "2.1.358"}};
            tree.write(std::string(".claude/projects/-home-u-code-app/") + id + ".jsonl", prompt.dump() + "\n");
        }
    }

    // The real walk, counted, with the other families standing by.
    ReaderPages walk(bool older_history = false)
    {
        auto readers = fake.readers();
        readers.discover_claude = [this](AgentStore const& store, std::size_t limit, std::vector<std::string>& notes,
                                      std::optional<json>& cursor, bool older) {
            ++walks;
            walk_budgets.push_back(limit);
            // Budget and cursor are copied before the real walk runs, because it gets the cursor
            // by reference and changes it to the state it leaves.
            walk_cursors.push_back(cursor);
            return discover_claude(store, limit, notes, cursor, older);
        };
        // The notes of the other families are not sorted here, since these tests look only at the
        // walk's own counter, budgets and cursors.
        ReaderLoopInputs inputs {home, home_caches, kNow, older_history};
        return read_reader_pages(*catalog, inputs, warnings, readers);
    }

    int walks = 0;
    std::vector<std::size_t> walk_budgets;
    std::vector<std::optional<json>> walk_cursors;
};

TEST_F(ClaudeWalkTest, FinishedWalkIsSkippedOnOrdinaryScansOnly)
{
    auto first = walk();
    EXPECT_EQ(walks, 1);
    std::vector<std::string> ids;
    for (auto const& r : first.records)
        ids.push_back(r.id);
    // Compared without order, because the sequence in which the walk meets the files is not what
    // this test is about.
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("s1", "s2"));
    // Without this step the next scan would find no marker and walk again. Phase 2 in the stored
    // text marks the walk as finished.
    auto written = write_pending_markers(*catalog, first.markers);
    ASSERT_TRUE(written) << written.error();
    auto saved = marker("claude_discovery");
    ASSERT_TRUE(saved);
    EXPECT_EQ(json::parse(*saved)["phase"], 2);

    walk();
    EXPECT_EQ(walks, 1); // phase 2: done

    walk(true);
    EXPECT_EQ(walks, 2); // older history walks anyway, with the larger budget
    EXPECT_EQ(walk_budgets.back(), 128u);

    set("claude_discovery", R"({"phase":2.0,"stack":[],"unavailable":0})");
    walk();
    EXPECT_EQ(walks, 3); // only the integer 2 ends the walk
    // The JSON library treats 2 and 2.0 as equal, so this only shows that the stored state was
    // handed on to the walk. That the number's type matters is shown by the counter above.
    EXPECT_EQ(walk_cursors.back(), json::parse(R"({"phase":2.0,"stack":[],"unavailable":0})"));
}

TEST_F(ClaudeWalkTest, DamagedDiscoveryMarkerStartsAFreshWalk)
{
    // A repeated key is damage: the strict reader refuses it instead of
    // keeping the later value, so the walk is not taken for finished.
    for (auto const* text : {R"({"phase":0,"phase":2,"stack":[],"unavailable":0})", "not json", ""}) {
        SCOPED_TRACE(text);
        set("claude_discovery", text);
        // The count is taken anew in each round, so one failing text does not disturb the check of
        // the next.
        auto before = walks;
        auto pages = walk();
        EXPECT_EQ(walks, before + 1);
        // The damaged state must not reach the walk in any form. Starting from none, it finds both
        // sessions again in each round.
        EXPECT_EQ(walk_cursors.back(), std::nullopt);
        EXPECT_EQ(pages.records.size(), 2u);
    }
}

// ---------------------------------------------------------------------------
// Writing the markers

TEST_F(ReaderLoopTest, PendingMarkersAreWrittenInTheirForms)
{
    set("codex_before", "[5.0,\"codex:kept\"]");
    PendingMarkers markers;
    markers.flags = {{"codex_exhausted", true}, {"opencode_exhausted#opencode-aaaaaaaaaaaa", false}};
    markers.discovery = {{"claude_discovery", json::parse(R"({"stack":[],"phase":1,"unavailable":3})")}};
    // The first two cursors can be written. The last two have no finite time, which JSON cannot
    // express: one has an older value stored under its name and the other has none.
    markers.cursors = {
        {"antigravity_before", {1'767'225'600.0, "antigravity:a\"b"}},
        {"opencode_before", {0.1, "opencode:é"}},
        {"codex_before", {std::nan(""), "codex:x"}},
        {"codex_before#codex-0123456789ab", {kInf, "codex:y"}},
    };
    auto written = write_pending_markers(*catalog, markers);
    // Leaving out a cursor is not an error: the call still reports success and writes the other
    // markers.
    ASSERT_TRUE(written) << written.error();

    EXPECT_EQ(marker("codex_exhausted"), "true");
    EXPECT_EQ(marker("opencode_exhausted#opencode-aaaaaaaaaaaa"), "false");
    // The keys come out in alphabetical order, although the input began with "stack", because the
    // JSON library keeps object members sorted. The text has no spaces.
    EXPECT_EQ(marker("claude_discovery"), R"({"phase":1,"stack":[],"unavailable":3})");
    // A whole number of seconds keeps its ".0", and the quotation mark inside the key is escaped.
    // The é in the next marker stays as it is instead of becoming an escape sequence.
    EXPECT_EQ(marker("antigravity_before"), R"([1767225600.0,"antigravity:a\"b"])");
    EXPECT_EQ(marker("opencode_before"), "[0.1,\"opencode:é\"]");
    // A cursor that could not be read back keeps the stored one.
    EXPECT_EQ(marker("codex_before"), "[5.0,\"codex:kept\"]");
    EXPECT_EQ(marker("codex_before#codex-0123456789ab"), std::nullopt);
}

TEST(PageCursorText, ReadsBackToTheSameCursor)
{
    // The values cover zero, a fraction without exact binary form, very large and negative times,
    // and 5e-324, the smallest positive double. The cursor must come back exactly equal, so the
    // text needs enough digits for each of them; a rounded time could skip or repeat sessions.
    for (double time : {0.0, 0.1, 1e-7, 1'767'225'600.123456789, 1e300, -3.5, 5e-324}) {
        SCOPED_TRACE(time);
        PageCursor cursor {time, "codex:019b5f0e-1a2b-7c3d-9e4f-0123456789ab"};
        auto text = page_cursor_text(cursor);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->find(' '), std::string::npos);
        EXPECT_EQ(parse_page_cursor(*text), cursor);
    }
    EXPECT_EQ(page_cursor_text({-kInf, "codex:a"}), std::nullopt);
}

// ---------------------------------------------------------------------------
// The lookback start and the activity step

TEST(LookbackStart, LargestSpanWins)
{
    struct Case {
        double window_hours;
        double stale_days;
        double span;
    };
    double const nan = std::nan("");
    // The span is never less than 1'814'400 seconds, which is 21 days. 48 hours and 5 days are
    // both shorter, so that floor wins; 30 days are 2'592'000 seconds and 1000 hours are
    // 3'600'000, so they win. A NaN is passed over without spoiling the other value, and negative
    // values lose to the floor.
    Case const cases[] = {
        {48, 5, 1'814'400},
        {48, 30, 30 * 86'400.0},
        {1000, 5, 1000 * 3'600.0},
        {nan, 30, 30 * 86'400.0},
        {1000, nan, 1000 * 3'600.0},
        {nan, nan, 1'814'400},
        {-5, -5, 1'814'400},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.window_hours << " h, " << c.stale_days << " d");
        EXPECT_EQ(lookback_start(kNow, c.window_hours, c.stale_days), kNow - c.span);
    }
}

TEST_F(ReaderLoopTest, ActivityStepRunsOnlyWithACachePathItsRefusalsCountedApart)
{
    int steps = 0;
    ActivityStepRunner step = [&](AgentStore const& store, std::optional<std::string> const& path,
                                  std::vector<std::string>& notes, double start) {
        ++steps;
        EXPECT_EQ(path, "/cache/activity.json");
        EXPECT_EQ(start, kNow - 1'814'400);
        notes.push_back("activity note");
        // Three refusals are noted on the thread of the step: two of the kind Entry and one
        // Rollout that shares its path with the second. Kind and path together identify a refusal.
        store.read_guard->note_skipped(SkippedAt::Entry, "/refused/one");
        store.read_guard->note_skipped(SkippedAt::Entry, "/refused/both");
        store.read_guard->note_skipped(SkippedAt::Rollout, "/refused/both");
        ActivitySummary summary;
        summary.start = 42;
        return summary;
    };
    // Noted outside the step, so it belongs to the readers and must not appear among the refusals
    // of the side step.
    guard->note_skipped(SkippedAt::Store, "/refused/store");

    // Without a cache path the step is not called at all, and the result has neither summary nor
    // warnings.
    auto without = run_activity_step(home, std::nullopt, kNow - 1'814'400, step);
    EXPECT_EQ(steps, 0);
    EXPECT_FALSE(without.summary);
    EXPECT_TRUE(without.warnings.empty());
    EXPECT_EQ(guard->skipped_only_in_side_steps(), (ProtectedSkipped {}));

    // A reader beside the step is refused one path the step is refused too,
    // by the same kind of refusal; whichever came first, it is the reader's.
    auto with = std::async(std::launch::async, [&] {
        // The step runs on a thread of its own so that its refusals can be told from those of this
        // thread. Waiting for the result here means that the step has ended before anything is
        // checked.
        return run_activity_step(home, "/cache/activity.json", kNow - 1'814'400, step);
    }).get();
    guard->note_skipped(SkippedAt::Entry, "/refused/both");
    EXPECT_EQ(steps, 1);
    ASSERT_TRUE(with.summary);
    EXPECT_EQ(with.summary->start, 42);
    EXPECT_THAT(with.warnings, ElementsAre("activity note"));
    EXPECT_TRUE(warnings.empty());
    // The counts stand for Store, Entry and Rollout. "/refused/both" was also refused to a reader
    // as Entry, so only "/refused/one" remains there; as Rollout it was refused to the step alone
    // and still counts.
    EXPECT_EQ(guard->skipped_only_in_side_steps(), (ProtectedSkipped {0, 1, 1}));
    // The total has two Entry refusals and not three, because "/refused/both" was noted twice with
    // the same kind and counts once.
    EXPECT_EQ(guard->skipped_counts(), (ProtectedSkipped {1, 2, 1}));

    // The thread that ran the step counts as a reader again once it ends.
    std::async(std::launch::async, [&] {
        run_activity_step(home, std::nullopt, kNow, step);
        guard->note_skipped(SkippedAt::Entry, "/refused/one");
    }).get();
    // The reader's refusal takes "/refused/one" out of the Entry count and leaves only the Rollout
    // one. Had the thread still counted as the step, the result would be as before.
    EXPECT_EQ(guard->skipped_only_in_side_steps(), (ProtectedSkipped {0, 0, 1}));
}

// ---------------------------------------------------------------------------
// Waiting for a worker

using namespace std::chrono_literals;

TEST(AwaitWorkerResult, ResultAtHandOrInTime)
{
    // An answer can hold its value from the start, in which case no thread is involved and there
    // is nothing to wait for.
    EXPECT_EQ(await_worker_result(WorkerAnswer<int>(7)), 7);
    EXPECT_EQ(await_worker_result(start_detached_worker([] { return std::string("evidence"); })), "evidence");
}

TEST(AwaitWorkerResult, LateOrMissingAnswersGiveNone)
{
    // A worker held past the wait: none comes back on time, and its later
    // answer goes nowhere.
    auto release = std::make_shared<std::promise<void>>();
    // The future is shared so that the worker can hold its own copy. Together with the shared flag
    // below this keeps all that the worker touches alive, as it runs on after the wait has been
    // given up.
    auto released = release->get_future().share();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto started = std::chrono::steady_clock::now();
    auto late = await_worker_result(start_detached_worker([released, done] {
        released.wait();
        *done = true;
        return 1;
    }),
        50ms);
    EXPECT_EQ(late, std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    release->set_value();
    // The worker is detached and cannot be joined, so the test polls the flag for about half a
    // second at least before it gives up.
    for (int i = 0; i < 500 && !*done; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*done);

    // A worker that goes away without answering ends the wait at once.
    started = std::chrono::steady_clock::now();
    auto thrown = await_worker_result(start_detached_worker([]() -> int { throw std::runtime_error("probe"); }), 10s);
    EXPECT_EQ(thrown, std::nullopt);
    // The wait allowed was 10 seconds. Returning in under 5 shows that the lost answer was noticed
    // and that the time did not simply run out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // The same case without a thread: the sending end is moved into an inner scope and destroyed
    // there unused, which leaves a channel that can no longer receive a value.
    auto [dropped, channel] = one_shot<int>();
    { auto gone = std::move(dropped); }
    EXPECT_EQ(await_worker_result(std::move(channel), 10s), std::nullopt);
}

TEST(SoleWorker, NoSecondWorkerWhileOneIsOut)
{
    SoleWorker probes;
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto first = probes.start([released] {
        released.wait();
        return 1;
    });
    ASSERT_TRUE(first);
    // Giving up the wait does not free the worker's place. The thread is still blocked on the
    // promise, so busy() stays true and another start gives none.
    EXPECT_EQ(await_worker_result(std::move(*first), 20ms), std::nullopt);
    EXPECT_TRUE(probes.busy());
    EXPECT_FALSE(probes.start([] { return 2; })); // the first still hangs

    release->set_value();
    // The place becomes free on the worker's own thread some time after the release, so the test
    // has to poll before it starts the next one.
    for (int i = 0; i < 500 && probes.busy(); ++i)
        std::this_thread::sleep_for(1ms);
    auto second = probes.start([] { return 3; });
    ASSERT_TRUE(second);
    EXPECT_EQ(await_worker_result(std::move(*second)), 3);
    // Free again as soon as the answer is out, and after work that threw.
    auto third = probes.start([]() -> int { throw std::runtime_error("x"); });
    // Nothing polls between the second answer and this start. The place must therefore be given up
    // before the answer is delivered, or this start could be refused.
    ASSERT_TRUE(third);
    EXPECT_EQ(await_worker_result(std::move(*third)), std::nullopt);
    // When the work throws, the wait may end a little before the place is free, so this end state
    // is polled for and not expected at once.
    for (int i = 0; i < 500 && probes.busy(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(probes.busy());
}

} // namespace
} // namespace vorna::scanner::pass
