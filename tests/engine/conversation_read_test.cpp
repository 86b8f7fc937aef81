// Reading whole conversation pages from fixture homes: each agent's store,
// the searches and hints, the fixed messages, cursors and their proofs, and
// the focus check around a read.

#include "engine/foundations/cache.h"
#include "engine/foundations/guard.h"
#include "engine/readers/codex.h"
#include "engine/service/transcript/conversation.h"
#include "engine/service/transcript/kept_text.h"
#include "engine/service/transcript/messages.h"
#include "engine/service/transcript/snapshots.h"
#include "engine/service/transcript/transcript_page.h"
#include "engine/service/transcript/turns.h"

#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zstd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include "engine/foundations/fsx.h"

using namespace vorna::transcript;
using vorna::scanner::is_codex_rollout_name;
using vorna::scanner::RolloutCache;
using vorna::scanner::search_codex_rollout;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using nlohmann::json;

namespace {

constexpr char const* kId = "0b5c3c1e-1111-4222-8333-444455556666";

// One record of a JSON Lines file. dump escapes line breaks inside strings, so a record stays on
// one line and its length is also the distance to the next record.
std::string line(json const& value)
{
    return value.dump() + "\n";
}

// A user record whose text begins with its number. The padding brings 3000 prompts to more than
// 600,000 bytes. The time moves one second per prompt and wraps after an hour: prompt 61 is at
// 03:01:01.
std::string claude_prompt(int i)
{
    return line({{"type", "user"}, {"timestamp", fmt::format("2026-01-02T03:{:02}:{:02}.000Z", i / 60 % 60, i % 60)},
        {"sessionId", kId}, {"message", {{"role", "user"}, {"content", fmt::format("prompt {} {}", i, std::string(200, 'p'))}}}});
}

// Timed at 04:00, after the prompts above, which stay between 03:00 and 03:59.
std::string claude_reply(std::string text, std::string model = "claude-opus")
{
    return line({{"type", "assistant"}, {"timestamp", "2026-01-02T04:00:00.000Z"}, {"sessionId", kId},
        {"message", {{"id", "r"}, {"model", model}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}});
}

// ZSTD_compressBound gives the largest size the result can have, so one call is enough; the string
// is then cut to what was written. Each call makes one complete frame.
std::string compress(std::string const& text)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    auto n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    out.resize(n);
    return out;
}

// A home under /var/tmp, the user's HOME for the test, with no agent
// variables or added folders of the machine's own.
class Home : public ::testing::Test {
protected:
    // Members are made in this order and destroyed in reverse. TMPDIR has to be set before tree
    // picks its place, and HOME needs the root that tree has by then.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    ScopedEnv home_env {"HOME", tree.root().c_str()};
    ScopedEnv codex_home {"CODEX_HOME", nullptr};
    ScopedEnv gemini_home {"GEMINI_CLI_HOME", nullptr};
    ScopedEnv xdg_data {"XDG_DATA_HOME", nullptr};

    // The added folders belong to the process, not to the fixture, so they are cleared before a
    // test as well as after it; otherwise one test's folder could be searched by the next.
    void SetUp() override { vorna::scanner::set_agent_folder_overrides({}); }
    void TearDown() override { vorna::scanner::set_agent_folder_overrides({}); }

    std::string const& home() const { return tree.root(); }

    // Without a cursor this asks for the newest page. Tests that do not move the focus leave
    // still_wanted empty.
    vorna::Result<TurnPage> read(std::string tool, std::string id, std::optional<PageCursor> cursor = {},
        std::optional<std::string> hint = {}, std::function<bool()> still_wanted = {})
    {
        return read_conversation(ConversationRequest {.home = home(),
            .tool = std::move(tool),
            .session_id = std::move(id),
            .cursor = std::move(cursor),
            .hint = std::move(hint),
            .still_wanted = std::move(still_wanted)});
    }

    // The session id is the file's name, so writing to two folders gives two copies of the same
    // session.
    std::string claude_file(std::string const& text, std::string folder = "-work-proj")
    {
        return tree.write(fmt::format(".claude/projects/{}/{}.jsonl", folder, kId), text);
    }

    std::string big_claude(int prompts)
    {
        std::string text;
        for (int i = 0; i < prompts; ++i)
            text += claude_prompt(i);
        return text;
    }
};

// Turns show as their first 12 bytes and a group of steps as its count in brackets, such as [2],
// so one list compares order, kind and text.
std::vector<std::string> item_texts(TurnPage const& page)
{
    std::vector<std::string> out;
    for (auto const& item : page.items)
        out.push_back(item.kind == TurnItem::Kind::Steps ? fmt::format("[{}]", item.n) : item.text.substr(0, 12));
    return out;
}

// Looks for a space from index 7 on, to pass the one after "prompt": "prompt 2960 ppp" gives
// "prompt 2960". In "ask 1960 ccc" the space at 8 is found as well, and "from afar", with no space
// that late, comes back whole. A page without items gives an empty string, so a test fails on the
// comparison instead of reading a missing item.
std::string first_words(TurnPage const& page)
{
    return page.items.empty() ? "" : page.items.front().text.substr(0, page.items.front().text.find(' ', 7));
}

} // namespace

TEST_F(Home, ClaudeNewestPageOfASmallTranscript)
{
    auto path = claude_file(claude_prompt(1) + claude_reply("Hello back"));
    auto page = read("claude", kId);
    ASSERT_TRUE(page) << page.error();
    EXPECT_TRUE(page->found);
    EXPECT_EQ(page->source, "transcript");
    ASSERT_EQ(page->items.size(), 2u);
    EXPECT_EQ(page->items[1].text, "Hello back");
    EXPECT_EQ(page->run.model, "claude-opus");
    EXPECT_FALSE(page->older_cursor);
    EXPECT_FALSE(page->newer_cursor);
    EXPECT_FALSE(page->earlier);
    EXPECT_EQ(page->before, page->after);
    EXPECT_EQ(page->before.size, std::filesystem::file_size(path));
    // Ids carry the generation as 16 hex digits, the record offset and the item number.
    auto const& id = page->items[1].id;
    EXPECT_EQ(id.find(':'), 16u);
    // The second record starts where the first ends, and claude_prompt(1) gives the same bytes
    // each time, so its length is the offset expected in the id.
    EXPECT_EQ(item_position(id), claude_prompt(1).size());
    EXPECT_NE(turns_log_line("claude", *page).find("2 turns, 0 step lines, ask=false"), std::string::npos);
}

TEST_F(Home, ClaudePagesOlderAndNewerThroughSealedCursors)
{
    claude_file(big_claude(3000));
    auto newest = read("claude", kId);
    ASSERT_TRUE(newest) << newest.error();
    // 40 items fill a page: of the prompts 0 to 2999 the newest page holds 2960 to 2999, and the
    // older one 2920 to 2959.
    ASSERT_EQ(newest->items.size(), 40u);
    EXPECT_EQ(first_words(*newest), "prompt 2960");
    ASSERT_TRUE(newest->older_cursor);
    EXPECT_TRUE(newest->earlier);
    EXPECT_FALSE(newest->newer_cursor);

    // The cursor travels as JSON and comes back unchanged.
    auto sent = cursor_from_json(json::parse(cursor_json(*newest->older_cursor).dump()));
    ASSERT_TRUE(sent);
    auto older = read("claude", kId, *sent);
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ(first_words(*older), "prompt 2920");
    EXPECT_EQ(older->items.back().text.substr(0, 11), "prompt 2959");
    ASSERT_TRUE(older->newer_cursor);
    // Neighbouring pages share one boundary, so going older and then newer returns to the same
    // first prompt, with none skipped or shown twice.
    EXPECT_EQ(older->newer_cursor->boundary, newest->older_cursor->boundary);

    auto newer = read("claude", kId, *older->newer_cursor);
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_EQ(first_words(*newer), "prompt 2960");
    EXPECT_EQ(newer->items.size(), 40u);
    EXPECT_FALSE(newer->newer_cursor);

    // Two reads of the same unchanged file make the same cursors.
    auto again = read("claude", kId);
    EXPECT_EQ(again->older_cursor, newest->older_cursor);
}

TEST_F(Home, CursorsThatDoNotFitAreRefusedUnread)
{
    auto path = claude_file(big_claude(3000));
    auto newest = read("claude", kId).value();
    auto cursor = *newest.older_cursor;

    auto forged = cursor;
    // The boundary moves by one while the proof stays as it was, so the two no longer match. The
    // next cursor has a matching proof and is refused for pointing past its snapshot's end.
    forged.boundary -= 1;
    EXPECT_EQ(read("claude", kId, forged).error(), kChanged);
    auto beyond = cursor;
    beyond.boundary = beyond.snapshot.end + 1;
    beyond.proof = cursor_proof(beyond.snapshot, beyond.boundary, beyond.direction);
    EXPECT_EQ(read("claude", kId, beyond).error(), kChanged);

    // Appended lines: older pages still read against the first snapshot.
    {
        // Appending leaves the bytes up to the snapshot's end as they were, so the cursor still
        // gives the page it gave before.
        std::ofstream out(path, std::ios::app);
        out << claude_prompt(3000);
    }
    auto older = read("claude", kId, cursor);
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ(first_words(*older), "prompt 2920");

    // The same bytes in a new file (another inode): changed.
    auto copy = path + ".new";
    // The same bytes end up under the same name, so comparing contents could not show this change;
    // the cursor has to be tied to the file itself.
    std::filesystem::copy_file(path, copy);
    std::filesystem::rename(copy, path);
    EXPECT_EQ(read("claude", kId, cursor).error(), kChanged);

    // Rewritten in place with the same size and a new time: changed.
    auto fresh = read("claude", kId).value();
    auto text = vorna::testing::read_all(path);
    // Picks a letter other than the one there, so a byte surely changes. The stream below is
    // opened for reading and writing because plain output would empty the file first.
    text[10] = text[10] == 'x' ? 'y' : 'x';
    {
        std::ofstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out << text;
    }
    // The time is set outright, so the result does not depend on how finely the file system
    // records the moment of writing.
    tree.set_mtime(std::filesystem::relative(path, home()).string(), 2'000'000'000);
    EXPECT_EQ(read("claude", kId, *fresh.older_cursor).error(), kChanged);

    // The file gone while a cursor is in use.
    std::filesystem::remove(path);
    // For a Claude transcript asked for with a cursor, a missing file counts as changed; a first
    // page would say kNotFound.
    EXPECT_EQ(read("claude", kId, *fresh.older_cursor).error(), kChanged);
}

TEST_F(Home, FixedMessages)
{
    // These ids are refused for their two dots or slash, although there is no store here at all:
    // the same read with a plain id says kNotFound.
    EXPECT_EQ(read("claude", "a..b").error(), kUnreadable);
    EXPECT_EQ(read("codex", "a/b").error(), kUnreadable);
    EXPECT_EQ(read("claude", kId).error(), kNotFound);
    EXPECT_EQ(read("opencode", kId).error(), kNotFound);
    EXPECT_EQ(read("antigravity", kId).error(), kNotFound);

    // More entries than the search may list before the file.
    tree.mkdir(".claude/projects");
    // Plain files, not folders, so none can hold the session. They use up what the search may
    // list, and the answer must be that it stopped, not that the conversation does not exist.
    for (int i = 0; i < 16'400; ++i)
        std::ofstream(tree.path(fmt::format(".claude/projects/f{:05}", i)));
    EXPECT_EQ(read("claude", kId).error(), kSearchLimit);
    // Sound by itself, as 5 lies within the end of 10. With a cursor the answer is kChanged where
    // the first page said kSearchLimit.
    PageCursor cursor = seal_cursor(Snapshot {.end = 10}, 5, PageDirection::Older);
    EXPECT_EQ(read("claude", kId, cursor).error(), kChanged);
}

TEST_F(Home, ClaudeSearchPrefersTheNewestCopy)
{
    auto older = claude_file(claude_prompt(1), "-a");
    auto newer = claude_file(claude_prompt(2), "-b");
    // The variable names follow the order of writing, but the times are set the other way round:
    // the copy in -a is the later one by 100 and must be the one read.
    tree.set_mtime(std::filesystem::relative(older, home()).string(), 1'700'000'100);
    tree.set_mtime(std::filesystem::relative(newer, home()).string(), 1'700'000'000);
    auto page = read("claude", kId).value();
    EXPECT_EQ(first_words(page), "prompt 1");
}

TEST_F(Home, HintsAreUsedOnlyInsideTheStores)
{
    // One folder too deep: a Claude transcript lies directly in its project folder. The hint names
    // an existing file, and that is not enough.
    auto deep = tree.write(fmt::format(".claude/projects/a/b/{}.jsonl", kId), claude_prompt(7));
    EXPECT_EQ(read("claude", kId, {}, deep).error(), kNotFound);
    // Here the place is right, but the compressed form is accepted for Codex rollouts and not for
    // Claude transcripts.
    auto zst_name = tree.write(fmt::format(".claude/projects/a/{}.jsonl.zst", kId), compress(claude_prompt(7)));
    EXPECT_EQ(read("claude", kId, {}, zst_name).error(), kNotFound);

    // A Codex rollout in an added folder is read through its hint alone.
    auto added = tree.mkdir("elsewhere/codex");
    auto rollout = tree.write(fmt::format("elsewhere/codex/sessions/2026/01/02/rollout-2026-01-02T03-04-05-{}.jsonl.zst", kId),
        compress(line({{"timestamp", "2026-01-02T03:04:05Z"}, {"type", "response_item"},
            {"payload", {{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", "from afar"}}})}}}})));
    vorna::scanner::set_agent_folder_overrides({{"codex", added}});
    auto page = read("codex", kId, {}, rollout);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->source, "rollout.zst");
    EXPECT_EQ(first_words(*page), "from afar");
    // The file stays where it is. Once the folder is no longer added, its path lies outside the
    // stores and the same hint leads nowhere.
    vorna::scanner::set_agent_folder_overrides({});
    EXPECT_EQ(read("codex", kId, {}, rollout).error(), kNotFound);
}

namespace {

std::string codex_user(std::string text, int i = 0)
{
    return line({{"timestamp", fmt::format("2026-01-02T03:04:{:02}Z", i % 60)}, {"type", "response_item"},
        {"payload", {{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", text}}})}}}});
}

// The id stands last, directly before the extension, where is_codex_rollout_name expects it.
std::string rollout_name(std::string_view id)
{
    return fmt::format("rollout-2026-01-02T03-04-05-{}.jsonl", id);
}

} // namespace

TEST_F(Home, CodexRolloutsPlainAndCompressed)
{
    // The model is named once, in the first record, 1960 prompts ahead of the newest page.
    std::string text = line({{"timestamp", "2026-01-02T03:04:00Z"}, {"type", "turn_context"}, {"payload", {{"model", "gpt-5"}}}});
    for (int i = 0; i < 2000; ++i)
        text += codex_user(fmt::format("ask {} {}", i, std::string(200, 'c')), i);
    tree.write(fmt::format(".codex/sessions/2026/01/02/{}.zst", rollout_name(kId)), compress(text));
    auto page = read("codex", kId);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->source, "rollout.zst");
    EXPECT_EQ(first_words(*page), "ask 1960");
    // A compressed frame is decoded from its start, so even the newest page costs the whole text.
    EXPECT_EQ(page->bytes_decoded, text.size());
    EXPECT_EQ(page->run.model, "gpt-5"); // found in the text held before the page
    ASSERT_TRUE(page->older_cursor);
    auto older = read("codex", kId, *page->older_cursor);
    ASSERT_TRUE(older) << older.error();
    EXPECT_EQ(first_words(*older), "ask 1920");
    // Reading newer decodes exactly to the window's end.
    ASSERT_TRUE(older->newer_cursor);
    auto newer = read("codex", kId, *older->newer_cursor);
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_EQ(first_words(*newer), "ask 1960");
    EXPECT_FALSE(newer->newer_cursor);

    // A plain file of a passing name wins over the compressed one.
    tree.write(fmt::format(".codex/archived_sessions/{}", rollout_name(kId)), codex_user("plain one"));
    // A cache of its own, so that nothing remembered from the reads above can answer for this id.
    RolloutCache fresh;
    std::uint64_t budget = kSearchBudget;
    auto guard = vorna::scanner::fsx::new_read_guard(home());
    auto found = search_codex_rollout(*guard, home(), kId, budget, fresh);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->ends_with(".jsonl"));
}

TEST_F(Home, CompressedLimitsAndDamage)
{
    auto path = tree.write(fmt::format(".codex/sessions/{}.zst", rollout_name("big")), "");
    // resize_file fills the file with zeros, which are no valid frame either. That the answer is
    // kOverLimit and not kUnreadable shows that the size decides first.
    std::filesystem::resize_file(path, kCompressedFileLimit + 1);
    EXPECT_EQ(read("codex", "big").error(), kOverLimit);
    tree.write(fmt::format(".codex/sessions/{}.zst", rollout_name("bad")), "not zstandard at all");
    EXPECT_EQ(read("codex", "bad").error(), kUnreadable);

    // A compressed file that grew between pages has no fingerprint: changed.
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += codex_user(fmt::format("ask {} {}", i, std::string(200, 'c')), i);
    auto grows = tree.write(fmt::format(".codex/sessions/{}.zst", rollout_name("grows")), compress(text));
    auto page = read("codex", "grows").value();
    {
        // Frames may follow one another in a Zstandard file, so the longer file still decodes. The
        // cursor is refused all the same, unlike that of a plain transcript that has grown.
        std::ofstream out(grows, std::ios::app | std::ios::binary);
        out << compress(codex_user("more"));
    }
    EXPECT_EQ(read("codex", "grows", *page.older_cursor).error(), kChanged);
}

namespace {

// A rollout whose records vary in length, with the model changing now and
// then, so that page boundaries and the model found before a page both
// depend on which bytes a page was given.
std::string varied_rollout(std::size_t bytes, std::string_view word)
{
    // The same arguments give the same bytes, so one text can be written both plain and packed.
    // Padding runs from 500 to 2,499 letters: i = 60 gives 500 + 2220 % 2000 = 720. The model
    // changes every 400 prompts, and the text passes the wanted size by its last round at most.
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        if (i % 400 == 0)
            text += line({{"timestamp", "2026-01-02T03:04:00Z"}, {"type", "turn_context"},
                {"payload", {{"model", fmt::format("gpt-{}", i / 400)}}}});
        text += codex_user(fmt::format("{} {} {}", word, i, std::string(500 + i * 37 % 2'000, 'a' + i % 26)), i);
    }
    return text;
}

// A page as the reader's user sees it: the item ids carry the file's
// generation, which differs between two files of the same lines.
struct SeenPage {
    std::vector<TurnItem> items;
    Run run;
    bool earlier = false;
    bool limited = false;
    // Of the older cursor just the boundary is kept; its snapshot and proof belong to one file and
    // would differ between the two.
    std::optional<std::uint64_t> older_at;
    bool operator==(SeenPage const&) const = default;
};

// Sets the bound of the decoded text kept between pages, starting with
// nothing kept.
struct KeptBound {
    explicit KeptBound(std::uint64_t bound)
    {
        set_kept_text_bound_for_tests(bound);
        vorna::scanner::cache::reset_all_caches_for_tests();
    }
    // Runs also when an ASSERT leaves the test early, so the bound set for one test does not reach
    // the next.
    ~KeptBound() { set_kept_text_bound_for_tests(0); }
    KeptBound(KeptBound const&) = delete;
    KeptBound& operator=(KeptBound const&) = delete;
};

SeenPage seen(TurnPage const& page)
{
    SeenPage out {.items = page.items, .run = page.run, .earlier = page.earlier, .limited = page.limited,
        .older_at = page.older_cursor ? std::optional(page.older_cursor->boundary) : std::nullopt};
    for (auto& item : out.items)
        item.id.clear();
    return out;
}

} // namespace

// The pages of a compressed rollout, walked from the newest back to the
// first, are those of a plain copy of the same lines: also once the walk has
// gone past the decoded text kept between pages, and after the file was
// replaced, when the walk starts again on the new snapshot. What is kept
// never passes its bound.
TEST_F(Home, CompressedPagesReadWhatAPlainCopyReads)
{
    // A bound of three windows (a page needs two, with the text before its
    // window), so that a walk of a few megabytes goes past the kept text
    // again and again.
    static constexpr std::uint64_t bound = 3 * kWindowBytes;
    KeptBound kept_bound(bound);
    // Reads from the newest page back until there is no older cursor. after_each runs before the
    // next read, while the kept text is as this page left it. A failed read is noted with
    // ADD_FAILURE, because an ASSERT cannot stand in a function that returns a value; the pages
    // read so far are still returned.
    auto walk = [&](std::string const& id, auto&& after_each) {
        std::vector<SeenPage> pages;
        auto page = read("codex", id);
        while (page) {
            after_each(*page);
            pages.push_back(seen(*page));
            if (!page->older_cursor)
                return pages;
            page = read("codex", id, *page->older_cursor);
        }
        ADD_FAILURE() << id << ": " << page.error();
        return pages;
    };
    auto const nothing = [](TurnPage const&) {};
    // Older pages decode nothing while the kept text holds them, and decode
    // again once the walk has gone past it.
    std::size_t cut_from_kept = 0, decoded_again = 0;
    auto const bounded = [&](TurnPage const& page) {
        EXPECT_LE(kept_text_bytes(), bound);
        // Counts the pages that have both neighbours; the newest page must decode in any case and
        // would blur the count. The conditional yields the counter itself, not a copy, so ++
        // raises one of the two.
        if (page.older_cursor && page.earlier && page.newer_cursor)
            ++(page.bytes_decoded == 0 ? cut_from_kept : decoded_again);
    };
    auto const packed = fmt::format(".codex/sessions/{}.zst", rollout_name("packed"));

    // Five windows of text against a bound of three, so the kept text cannot hold the whole
    // rollout.
    auto const first = varied_rollout(bound + 2 * kWindowBytes, "first");
    tree.write(fmt::format(".codex/sessions/{}", rollout_name("plain")), first);
    tree.write(packed, compress(first));
    auto const plain_pages = walk("plain", nothing);
    ASSERT_GT(plain_pages.size(), bound / kWindowBytes);
    // Taken before the file is replaced, so that its cursor can be tried against the new one
    // further down.
    auto const newest = read("codex", "packed").value();
    // The lists include the boundaries, so in a compressed rollout these must count bytes of the
    // decoded text, not of the file.
    EXPECT_EQ(walk("packed", bounded), plain_pages);
    EXPECT_GT(cut_from_kept, 0u);
    EXPECT_GT(decoded_again, 0u);

    // The same name, other lines: the kept text of the old snapshot serves
    // neither its own cursors nor the new walk.
    auto const second = varied_rollout(2 * kWindowBytes, "second");
    tree.write(fmt::format(".codex/sessions/{}", rollout_name("plain")), second);
    tree.write(packed, compress(second));
    EXPECT_EQ(read("codex", "packed", *newest.older_cursor).error(), kChanged);
    EXPECT_EQ(walk("packed", bounded), walk("plain", nothing));

    // Left unread, the kept text goes once it has been idle long enough,
    // without waiting for another read.
    ASSERT_GT(kept_text_bytes(), 0u);
    // The moment is handed in, so the test need not wait. It is taken after the last read: half
    // the idle time later the text must remain, and a second past the full time it must be gone.
    auto const now = std::chrono::steady_clock::now();
    drop_idle_kept_texts(now + kKeptTextIdle / 2);
    EXPECT_GT(kept_text_bytes(), 0u);
    drop_idle_kept_texts(now + kKeptTextIdle + std::chrono::seconds(1));
    EXPECT_EQ(kept_text_bytes(), 0u);
}

TEST_F(Home, CodexNameTestAndSearchCache)
{
    // The name must begin with rollout- and have the id directly before .jsonl or .jsonl.zst; a
    // time may stand between. Each refused name breaks one of these rules.
    EXPECT_TRUE(is_codex_rollout_name("rollout-ID.jsonl", "ID"));
    EXPECT_TRUE(is_codex_rollout_name("rollout-2025-03-01T10-00-00-ID.jsonl.zst", "ID"));
    EXPECT_FALSE(is_codex_rollout_name("x-rollout-ID.jsonl", "ID"));
    EXPECT_FALSE(is_codex_rollout_name("rollout-IDx.jsonl", "ID"));
    EXPECT_FALSE(is_codex_rollout_name("ID.jsonl", "ID"));

    auto now = std::chrono::steady_clock::time_point {};
    // The clock reads now by reference, so adding to the variable moves the cache's time.
    RolloutCache cache([&] { return now; });
    auto guard = vorna::scanner::fsx::new_read_guard(home());
    tree.mkdir(".codex/sessions");
    std::uint64_t budget = kSearchBudget;
    EXPECT_FALSE(search_codex_rollout(*guard, home(), kId, budget, cache));
    // What one full listing costs. The search after 4 seconds must cost nothing, and the one at 5
    // seconds at least this much again.
    auto spent = kSearchBudget - budget;
    // Within 5 seconds the complete miss is trusted: nothing is listed.
    tree.write(fmt::format(".codex/sessions/{}", rollout_name(kId)), codex_user("late"));
    now += std::chrono::seconds(4);
    budget = kSearchBudget;
    EXPECT_FALSE(search_codex_rollout(*guard, home(), kId, budget, cache));
    EXPECT_EQ(budget, kSearchBudget);
    // Exactly 5 seconds after the miss it no longer counts, and the file written meanwhile is
    // found.
    now += std::chrono::seconds(1);
    EXPECT_TRUE(search_codex_rollout(*guard, home(), kId, budget, cache));
    EXPECT_GE(kSearchBudget - budget, spent);
}

TEST_F(Home, CodexSecondLookFindsTurnsBeforeOneLongOutput)
{
    // Two outputs put 600,000 bytes without a turn after the single prompt, so the reader has to
    // go back past them to have anything to show. The prompt is the first record, hence no older
    // cursor.
    std::string text = codex_user("before the output");
    text += line({{"timestamp", "2026-01-02T03:04:05Z"}, {"type", "response_item"},
        {"payload", {{"type", "function_call_output"}, {"output", std::string(100'000, 'f')}}}});
    text += line({{"timestamp", "2026-01-02T03:04:05Z"}, {"type", "response_item"},
        {"payload", {{"type", "function_call_output"}, {"output", std::string(500'000, 'o')}}}});
    tree.write(fmt::format(".codex/sessions/{}", rollout_name(kId)), text);
    auto page = read("codex", kId);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->source, "rollout");
    EXPECT_EQ(item_texts(*page), (std::vector<std::string> {"before the o"}));
    EXPECT_FALSE(page->older_cursor);
}

namespace {

// sqlite3_exec runs several statements from one text, which the table setup relies on. A failed
// ASSERT leaves this helper and not the test that called it.
void sql(sqlite3* db, std::string const& text)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

void insert(sqlite3* db, char const* statement, std::vector<std::variant<std::int64_t, std::string>> values)
{
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, statement, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (auto const* n = std::get_if<std::int64_t>(&values[i]))
            sqlite3_bind_int64(stmt, static_cast<int>(i + 1), *n);
        else {
            auto const& s = std::get<std::string>(values[i]);
            // Parameters count from 1 and the vector from 0. SQLITE_TRANSIENT has SQLite take its
            // own copy of the text.
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
    }
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
}

// Closes the connection at the end of its scope. Tests that give it a block of its own have the
// connection closed before the page is read.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(std::string const& path) { sqlite3_open(path.c_str(), &db); }
    ~Db() { sqlite3_close(db); }
};

std::string opencode_db(TempTree& tree)
{
    auto path = tree.path(".local/share/opencode/opencode.db");
    // SQLite makes a missing database file but not its folder.
    tree.mkdir(".local/share/opencode");
    Db d(path);
    sql(d.db, "create table message (id text primary key, session_id text, time_created integer, time_updated "
              "integer, data text); create table part (id text primary key, message_id text, session_id text, data text);");
    return path;
}

void opencode_message(sqlite3* db, std::string const& session, int i, std::string role, std::vector<json> parts,
    std::string model = "")
{
    json data = {{"role", role}};
    if (!model.empty())
        data["modelID"] = model;
    // Padded to four digits, so that ids sorted as text follow the order of the messages: 0009
    // comes before 0010. Times also rise, by 1 ms per message.
    auto id = fmt::format("msg_{}_{:04}", session, i);
    insert(db, "insert into message values (?, ?, ?, ?, ?)",
        {id, session, std::int64_t {1'700'000'000'000 + i}, std::int64_t {1'700'000'000'000 + i}, data.dump()});
    for (std::size_t k = 0; k < parts.size(); ++k)
        insert(db, "insert into part values (?, ?, ?, ?)",
            {fmt::format("prt_{}_{:04}_{:02}", session, i, k), id, session, parts[k].dump()});
}

json oc_text(std::string text)
{
    return {{"type", "text"}, {"text", std::move(text)}};
}

} // namespace

TEST_F(Home, OpenCodePagesByMessagePosition)
{
    auto db = opencode_db(tree);
    {
        Db d(db);
        // One transaction for the 500 rows; otherwise each insert would be committed by itself.
        sql(d.db, "begin");
        for (int i = 0; i < 250; ++i)
            opencode_message(d.db, "ses_o'k", i, "user", {oc_text(fmt::format("m{}", i))});
        sql(d.db, "commit");
    }
    // The quote in the id would end a string early if the id were pasted into SQL text, so this
    // also shows that it reaches the query whole.
    auto page = read("opencode", "ses_o'k");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->source, "db");
    ASSERT_EQ(page->items.size(), 40u);
    EXPECT_EQ(page->items.front().text, "m210");
    // Positions count the messages of the session, and ids write them in hex: 210 is d2.
    EXPECT_EQ(item_position(page->items.front().id), 210u);
    ASSERT_TRUE(page->older_cursor);
    EXPECT_EQ(page->older_cursor->boundary, 210u);
    EXPECT_FALSE(page->newer_cursor);
    EXPECT_EQ(page->last_activity_ms, 1'700'000'000'249);

    auto older = read("opencode", "ses_o'k", *page->older_cursor).value();
    EXPECT_EQ(older.items.front().text, "m170");
    EXPECT_EQ(older.items.back().text, "m209");
    ASSERT_TRUE(older.newer_cursor);
    EXPECT_EQ(older.newer_cursor->boundary, 210u);

    auto newer = read("opencode", "ses_o'k", *older.newer_cursor).value();
    EXPECT_EQ(newer.items.size(), 40u);
    EXPECT_EQ(newer.items.front().text, "m210");
    EXPECT_EQ(newer.older_cursor->boundary, 210u);
    EXPECT_FALSE(newer.newer_cursor);

    // A message removed under the cursor's anchor: changed.
    {
        Db d(db);
        // 0209 is the last message before the boundary. With it gone, later messages move down by
        // one and position 210 would hold what was 211, so the cursor is refused instead of
        // skipping a message.
        sql(d.db, "delete from message where id = 'msg_ses_o''k_0209'");
    }
    EXPECT_EQ(read("opencode", "ses_o'k", *older.newer_cursor).error(), kChanged);
}

TEST_F(Home, OpenCodeMessagePartsAndLayout)
{
    auto db = opencode_db(tree);
    Db writer(db);
    opencode_message(writer.db, "ses_a", 0, "user", {oc_text("one"), oc_text("two")});
    opencode_message(writer.db, "ses_a", 1, "assistant",
        {oc_text("look"), json {{"type", "tool"}}, json {{"type", "tool"}}, oc_text("found"), json {{"type", "reasoning"}}},
        "gpt-5");
    auto page = read("opencode", "ses_a").value();
    // Each text part is an item, neighbouring tools become one item with their count, and
    // reasoning gives none. The ids count items, not parts: "found" is the fourth part of its
    // message but item 2.
    EXPECT_EQ(item_texts(page), (std::vector<std::string> {"one", "two", "look", "[2]", "found"}));
    std::vector<std::string> ids;
    for (auto const& item : page.items)
        ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string> {"oc:0:0", "oc:0:1", "oc:1:0", "oc:1:1", "oc:1:2"}));
    EXPECT_EQ(page.run.model, "gpt-5");
    EXPECT_EQ(page.items[2].run.model, "gpt-5");
    EXPECT_FALSE(page.older_cursor);
    EXPECT_FALSE(page.earlier);
    {
        Db d(db);
        // The database and its messages are still there, so the answer is that it cannot be read,
        // not that the conversation is missing.
        sql(d.db, "drop table part");
    }
    EXPECT_EQ(read("opencode", "ses_a").error(), kUnreadable);
}

TEST_F(Home, OpenCodeInTheDataFolderTheScanReads)
{
    auto data = tree.mkdir("xdg");
    // Replaces the fixture's value until the test ends. Nothing is put under .local/share here, so
    // the text can come from this folder alone.
    ScopedEnv xdg {"XDG_DATA_HOME", data.c_str()};
    auto db = tree.path("xdg/opencode/opencode.db");
    tree.mkdir("xdg/opencode");
    {
        Db d(db);
        sql(d.db, "create table message (id text, session_id text, time_created integer, time_updated integer, "
                  "data text); create table part (id text, message_id text, session_id text, data text);");
    }
    {
        Db d(db);
        opencode_message(d.db, "ses_x", 0, "user", {oc_text("elsewhere")});
    }
    auto page = read("opencode", "ses_x");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->items.at(0).text, "elsewhere");
}

namespace {

std::string brain_transcript(TempTree& tree, std::string const& store, std::string const& id, std::string const& text)
{
    return tree.write(fmt::format(".gemini/{}/brain/{}/.system_generated/logs/transcript.jsonl", store, id), text);
}

json ag_step(std::string type, json extra)
{
    json out = {{"type", type}, {"created_at", "2026-01-02T03:04:05Z"}};
    // Members of extra win over the two set above, so a caller can also give another time.
    out.update(extra);
    return out;
}

// Without with_fts the search table is missing altogether, not merely empty, and the reader has to
// manage with the summaries.
void summaries_db(std::string const& path, bool with_fts)
{
    Db d(path);
    sql(d.db, "create table conversation_summaries (conversation_id text, title text, preview text, "
              "last_modified_time text)");
    if (with_fts)
        sql(d.db, "create table conversations_fts (conversation_id text, chunk_index integer, user_body text, "
                  "agent_body text, last_step_created_at integer)");
}

} // namespace

TEST_F(Home, AntigravityTranscriptWithFullTexts)
{
    // Step 1 is marked as cut in its content, so its text is taken from the full transcript by
    // step_index. Step 2 is cut in its thinking alone and keeps its own content, although the full
    // file has other text for it.
    auto path = brain_transcript(tree, "antigravity", kId,
        line(ag_step("USER_INPUT", {{"source", "USER_EXPLICIT"}, {"content", "please"}}))
            + line(ag_step("PLANNER_RESPONSE", {{"step_index", 1}, {"content", "cut sh"},
                {"truncated_fields", json::array({"content"})}, {"model", "gemini-3-pro-low"}}))
            + line(ag_step("PLANNER_RESPONSE", {{"step_index", 2}, {"content", "kept"}, {"truncated_fields", json::array({"thinking"})}})));
    tree.write(fmt::format(".gemini/antigravity/brain/{}/.system_generated/logs/transcript_full.jsonl", kId),
        line({{"step_index", 1}, {"content", "cut short no more"}}) + line({{"step_index", 2}, {"content", "not this"}}));
    auto page = read("antigravity", kId);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->source, "transcript");
    EXPECT_EQ(item_texts(*page), (std::vector<std::string> {"please", "cut short no", "kept"}));
    EXPECT_EQ(page->run.effort, "low");

    // Present in both stores: the newer wins, the CLI one on equal times.
    auto cli = brain_transcript(tree, "antigravity-cli", kId,
        line(ag_step("USER_INPUT", {{"content", "from the cli"}})));
    // Equal times take age out of the choice, which leaves the preference for the CLI store.
    tree.set_mtime(std::filesystem::relative(path, home()).string(), 1'700'000'000);
    tree.set_mtime(std::filesystem::relative(cli, home()).string(), 1'700'000'000);
    EXPECT_EQ(read("antigravity", kId).value().items.at(0).text, "from the cli");
}

TEST_F(Home, AntigravityDatabaseWhenNoTranscript)
{
    tree.mkdir(".gemini/antigravity");
    tree.mkdir(".gemini/antigravity-cli");
    auto app = tree.path(".gemini/antigravity/conversation_summaries.db");
    auto cli = tree.path(".gemini/antigravity-cli/conversation_summaries.db");
    summaries_db(app, true);
    summaries_db(cli, false);
    {
        Db d(app);
        for (int k = 0; k < 50; ++k)
            insert(d.db, "insert into conversations_fts values (?, ?, ?, ?, ?)",
                {std::string("c'1"), std::int64_t {k}, fmt::format("u{}", k), fmt::format("a{}", k),
                    std::int64_t {1'700'000'000'000'000'000}});
        insert(d.db, "insert into conversations_fts values (?, ?, ?, ?, ?)",
            {std::string("small"), std::int64_t {0}, std::string("hi"), std::string(""), std::int64_t {1'700'000'000}});
    }
    {
        Db d(cli);
        insert(d.db, "insert into conversation_summaries values (?, ?, ?, ?)",
            {std::string("c2"), std::string(" Title "), std::string("preview"), std::string("2026-01-02T03:04:05Z")});
        insert(d.db, "insert into conversation_summaries values (?, ?, ?, ?)",
            {std::string("c3"), std::string(""), std::string(""), std::string("")});
    }
    auto fts = read("antigravity", "c'1");
    ASSERT_TRUE(fts) << fts.error();
    EXPECT_EQ(fts->source, "fts");
    // 50 rows with a user and an agent text hold 100 turns, and the page gives the first 40: rows
    // 0 to 19, ending in a19. Its id has 13, which is 19 in hex, and 1 for the second text of the
    // row.
    ASSERT_EQ(fts->items.size(), 40u);
    EXPECT_EQ(fts->items.back().text, "a19");
    // Stored in nanoseconds and given in milliseconds, so 1.7e18 becomes 1.7e12. The 1.7e9 of the
    // small row is not taken as such a time and gives 0, not 1,700.
    EXPECT_EQ(fts->items.front().at_ms, 1'700'000'000'000);
    EXPECT_EQ(fts->items.back().id, "agfts:13:1");
    EXPECT_FALSE(fts->older_cursor);
    EXPECT_EQ(read("antigravity", "small").value().items.at(0).at_ms, 0);

    // The app's database has no row for c2, so the answer comes from the CLI's. The title is
    // trimmed and put before the fixed note; c3 has no title, so its text begins with the note.
    auto summary = read("antigravity", "c2").value();
    EXPECT_EQ(summary.source, "summary");
    ASSERT_EQ(summary.items.size(), 1u);
    EXPECT_TRUE(summary.items[0].text.starts_with("Title\n\nThis Antigravity conversation does not have"))
        << summary.items[0].text;
    EXPECT_EQ(summary.last_activity_ms, 1767323045000);
    EXPECT_TRUE(read("antigravity", "c3").value().items[0].text.starts_with("This Antigravity"));
    // The database fallback is only for a first page.
    EXPECT_EQ(read("antigravity", "c2", seal_cursor(Snapshot {.end = 1}, 1, PageDirection::Older)).error(), kChanged);
}

TEST_F(Home, AReadWhoseFocusMovesDoesNotAnswer)
{
    claude_file(claude_prompt(1));
    // The command remembers the focus generation; the page's detail_focus
    // raises it. Here the raise lands while the read is out: right after the
    // gate's first look.
    std::atomic<std::uint64_t> generation {7};
    std::uint64_t const remembered = generation.load();
    int looks = 0;
    auto gate = [&] {
        // Compared before the raise, so the first look still says yes and the next one no. The
        // gate is copied into the request but captures by reference, so its copies share both
        // counters.
        bool const current = generation.load() == remembered;
        if (++looks == 1)
            generation.fetch_add(1);
        return current;
    };
    EXPECT_EQ(read("claude", kId, {}, {}, gate).error(), kSelectionChanged);
    EXPECT_GE(looks, 2);
    // Moved before the read started: nothing is read at all.
    EXPECT_EQ(read("claude", "a..b", {}, {}, gate).error(), kSelectionChanged);
    EXPECT_TRUE(read("claude", kId, {}, {}, [] { return true; }));
}

TEST_F(Home, AForgedCursorIsRefusedBeforeAnyStoreIsOpened)
{
    // No database at all: a sound cursor would find nothing; a forged one
    // is refused first.
    Snapshot snapshot {.generation = opencode_session_hash("ses_f"), .fingerprint = 1, .end = 5};
    // The generation is made from this session's id, so the cursor fits the request and the read
    // gets as far as missing the database.
    auto sound = seal_cursor(snapshot, 2, PageDirection::Older);
    EXPECT_EQ(read("opencode", "ses_f", sound).error(), kNotFound);
    auto forged = sound;
    forged.proof ^= 1;
    EXPECT_EQ(read("opencode", "ses_f", forged).error(), kChanged);
}

TEST(ConversationCommandHelpers, SessionIdsHintsAndLogLine)
{
    // The tool must match the prefix, and the rest must be a usable id: not empty, no slash, not
    // two dots. An id given separately is taken in place of the one after the prefix.
    EXPECT_EQ(conversation_session_id("codex", "codex:abc", std::nullopt), "abc");
    EXPECT_EQ(conversation_session_id("codex", "codex:", std::nullopt), std::nullopt);
    EXPECT_EQ(conversation_session_id("codex", "codex:a/b", std::nullopt), std::nullopt);
    EXPECT_EQ(conversation_session_id("claude", "claude:..", std::nullopt), std::nullopt);
    EXPECT_EQ(conversation_session_id("claude", "claude:x", std::string("cli")), "cli");
    EXPECT_EQ(conversation_session_id("opencode", "claude:x", std::nullopt), std::nullopt);
    EXPECT_EQ(transcript_hint("/a/b.jsonl.zst"), "/a/b.jsonl.zst");
    EXPECT_EQ(transcript_hint("/a/opencode.db"), std::nullopt);
    TurnPage page;
    page.source = "db";
    page.after.size = 1;
    EXPECT_EQ(turns_log_line("opencode", page),
        "turns (opencode db): 0 turns, 0 step lines, ask=false, 0 source bytes, 0 decoded bytes in 0 ms, file "
        "unchanged=false");
}

TEST_F(Home, OpenCodeItemCapCutsAtMessageEdges)
{
    auto db = opencode_db(tree);
    {
        Db d(db);
        // One long reply: 7 prompts, then one message of 60 alternating items.
        for (int i = 0; i < 7; ++i)
            opencode_message(d.db, "ses_long", i, "user", {oc_text(fmt::format("q{}", i))});
        // Texts and tools take turns, so no two tools are neighbours to be joined: 30 of each make
        // 60 items in one message, more than a page holds.
        std::vector<json> parts;
        for (int k = 0; k < 30; ++k) {
            parts.push_back(oc_text(fmt::format("r{}", k)));
            parts.push_back(json {{"type", "tool"}});
        }
        opencode_message(d.db, "ses_long", 7, "assistant", parts);
        // 45 items whose last 40 begin with 3 of the message before.
        std::vector<json> eight, thirty_seven;
        for (int k = 0; k < 8; ++k)
            eight.push_back(oc_text(fmt::format("a{}", k)));
        for (int k = 0; k < 37; ++k)
            thirty_seven.push_back(oc_text(fmt::format("b{}", k)));
        opencode_message(d.db, "ses_edge", 0, "user", eight);
        opencode_message(d.db, "ses_edge", 1, "user", thirty_seven);
    }
    auto long_page = read("opencode", "ses_long").value();
    EXPECT_EQ(long_page.items.size(), 40u);
    EXPECT_TRUE(long_page.limited);
    ASSERT_TRUE(long_page.older_cursor);
    // The older page goes on with the prompts before message 7, not with the items cut from it;
    // limited tells that some were left out.
    EXPECT_EQ(long_page.older_cursor->boundary, 7u);

    auto edge = read("opencode", "ses_edge").value();
    // Of 8 + 37 = 45 items, the newest 40 would begin with 3 of message 0. Those are left to the
    // older page, which shows all 8 together, so nothing is cut and limited stays false.
    EXPECT_EQ(edge.items.size(), 37u);
    EXPECT_FALSE(edge.limited);
    EXPECT_EQ(edge.items.front().text, "b0");
    ASSERT_TRUE(edge.older_cursor);
    EXPECT_EQ(edge.older_cursor->boundary, 1u);
    auto before = read("opencode", "ses_edge", *edge.older_cursor).value();
    EXPECT_EQ(before.items.size(), 8u);
    EXPECT_FALSE(before.older_cursor);
}

TEST_F(Home, AntigravityHintInAnAddedGeminiFolder)
{
    auto added = tree.mkdir("other/gemini");
    auto path = tree.write(fmt::format("other/gemini/antigravity/brain/{}/.system_generated/logs/transcript.jsonl", kId),
        line(ag_step("USER_INPUT", {{"content", "added store"}})));
    // Added under gemini although the tool asked for is antigravity: that store is a folder inside
    // the Gemini one.
    vorna::scanner::set_agent_folder_overrides({{"gemini", added}});
    auto page = read("antigravity", kId, {}, path);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->items.at(0).text, "added store");
    // Without the hint the added store is searched as well.
    EXPECT_EQ(read("antigravity", kId).value().items.at(0).text, "added store");
}

TEST_F(Home, ACodexMissInOneHomeDoesNotHideTheRolloutInAnother)
{
    TempTree other;
    tree.mkdir(".codex/sessions");
    other.write(fmt::format(".codex/sessions/{}", rollout_name(kId)), codex_user("in the other home"));
    // Both searches share this cache and the same id, so a miss has to be remembered for its home.
    // The second search also goes on with what the first left of the budget.
    RolloutCache cache;
    std::uint64_t budget = kSearchBudget;
    auto guard = vorna::scanner::fsx::new_read_guard(home());
    EXPECT_FALSE(search_codex_rollout(*guard, home(), kId, budget, cache));
    auto other_guard = vorna::scanner::fsx::new_read_guard(other.root());
    EXPECT_TRUE(search_codex_rollout(*other_guard, other.root(), kId, budget, cache));
}
