// Conversation pages read from a big Claude Code transcript (about 100 MB,
// plain) and a big Codex rollout (about 20 MB compressed, 77 MB decoded),
// beside a plain copy of the same rollout's lines:
//
//   conversation_bench [--dir DIR] [--runs N] [--pages N] [--walk N]
//
// For each file it prints the newest page's time and that of the older pages
// reached through their cursors, each beside a floor measured in the same
// run (reading one 512 KiB window for the plain file, decoding the whole
// stream for the compressed one), and the peak heap one read added. The
// compressed rollout's pages are then set against the plain copy's: the same
// pages by ratio, and a walk back from the newest page through N older pages
// (default 1,000), each page read once, as a reader paging back would. The
// files are made under DIR (default /var/tmp/vorna-bench-conversation) the
// first time and reused afterwards.

#include "bench/support/bench_timing.h"
#include "engine/foundations/archive.h"
#include "engine/foundations/fsx.h"
#include "engine/service/transcript/conversation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <new>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::bench;
using nlohmann::json;

namespace {

// Used in the transcript's file name, in the lines' sessionId and in the read requests, so all
// three have to stay the same value.
constexpr char const* kClaudeId = "7d1f0c52-5a3e-4c1b-9f00-bench0claude";
constexpr char const* kCodexId = "2b9e4d61-0c7a-4f55-8e21-bench00codex";
// Both sizes serve twice: writing stops once they are reached, and a file at least this big is
// taken as already made. The rollout's figure counts bytes that leave the compressor, not bytes
// fed into it.
constexpr std::uint64_t kClaudeBytes = 100'000'000;
constexpr std::uint64_t kCodexCompressedBytes = 20'000'000;

struct Options {
    std::string dir = "/var/tmp/vorna-bench-conversation";
    // An odd number of runs gives a true middle: with 9, compare_walks picks index 4, the fifth of
    // nine sorted walks.
    int runs = 9;
    int pages = 5;
    int walk = 1'000;
};

// Flags are read in pairs, so a last flag without a value is ignored and an unknown one is skipped
// together with its value. atoi gives 0 for text that is no number, which the lower bound turns
// into 1: "--runs abc" means one run.
Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            options.dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--runs") == 0)
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--pages") == 0)
            options.pages = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--walk") == 0)
            options.walk = std::max(1, std::atoi(argv[i + 1]));
    }
    return options;
}

// Words that vary enough that the compressed rollout stays near its size.
std::string prose(std::mt19937_64& random, std::size_t bytes)
{
    static constexpr std::string_view words[] = {"the", "build", "passes", "after", "moving", "cursor", "window",
        "reader", "checks", "file", "snapshot", "again", "tests", "green", "page", "older", "newer", "record"};
    std::string out;
    // Whole words are added until the size is reached, so the text can run a few bytes past what
    // was asked.
    while (out.size() < bytes) {
        out += words[random() % std::size(words)];
        // About one word in seven is followed by a random 64-bit number in hex; the word list
        // alone would compress far better.
        out += random() % 7 == 0 ? fmt::format(" {:x} ", random()) : " ";
    }
    return out;
}

// Lines repeat in threes: a prompt, a reply that ends in a tool call, and that tool's result. The
// index alone picks the kind, while the generator fills in the prose.
std::string claude_line(std::mt19937_64& random, int i)
{
    auto ts = fmt::format("2026-01-02T{:02}:{:02}:{:02}.000Z", i / 3600 % 24, i / 60 % 60, i % 60);
    if (i % 3 == 0)
        return json {{"type", "user"}, {"timestamp", ts}, {"sessionId", kClaudeId},
            {"message", {{"role", "user"}, {"content", prose(random, 300)}}}}.dump() + "\n";
    if (i % 3 == 1)
        return json {{"type", "assistant"}, {"timestamp", ts}, {"sessionId", kClaudeId},
            {"message", {{"id", fmt::format("msg{}", i)}, {"model", "claude-opus"},
                {"content", json::array({{{"type", "text"}, {"text", prose(random, 900)}},
                    {{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"}, {"input", {{"command", "make"}}}}})}}}}.dump()
            + "\n";
    // A tool result carries the user role too; the tool_result block and toolUseResult tell it
    // from a prompt. Its id "t" matches the call in the line before, and every call in the file
    // shares that id.
    return json {{"type", "user"}, {"timestamp", ts}, {"sessionId", kClaudeId}, {"toolUseResult", {{"ok", true}}},
        {"message", {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t"},
            {"content", prose(random, 2'000)}}})}}}}.dump() + "\n";
}

std::string codex_line(std::mt19937_64& random, int i)
{
    auto ts = fmt::format("2026-01-02T{:02}:{:02}:{:02}.000Z", i / 3600 % 24, i / 60 % 60, i % 60);
    if (i % 50 == 0)
        return json {{"timestamp", ts}, {"type", "turn_context"}, {"payload", {{"model", "gpt-5"}, {"effort", "high"}}}}
                   .dump() + "\n";
    std::string role = i % 2 ? "user" : "assistant";
    return json {{"timestamp", ts}, {"type", "response_item"},
        {"payload", {{"type", "message"}, {"role", role},
            {"content", json::array({{{"type", role == "user" ? "input_text" : "output_text"},
                {"text", prose(random, 600)}}})}}}}.dump() + "\n";
}

void make_claude(std::string const& path)
{
    // A shorter file, such as one left by an interrupted run, is written again from the start. The
    // fixed seed below makes the text the same each time.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) >= kClaudeBytes)
        return;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(1);
    std::uint64_t written = 0;
    for (int i = 0; written < kClaudeBytes; ++i) {
        auto text = claude_line(random, i);
        out << text;
        written += text.size();
    }
}

void make_codex(std::string const& path)
{
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) >= kCodexCompressedBytes)
        return;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto* stream = ZSTD_createCStream();
    ZSTD_initCStream(stream, 3);
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    std::mt19937_64 random(2);
    std::uint64_t written = 0;
    // Feeds one input to the compressor and writes out whatever it releases. While continuing, it
    // is done when the input is used up, though the compressor may still hold some of it; when
    // ending, only when zstd reports nothing left to flush.
    auto drain = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        bool done = false;
        while (!done) {
            ZSTD_outBuffer o {buffer.data(), buffer.size(), 0};
            auto left = ZSTD_compressStream2(stream, &o, &in, mode);
            out.write(buffer.data(), static_cast<std::streamsize>(o.pos));
            written += o.pos;
            done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    };
    // The count moves only when the compressor lets go of output, so many lines may go in before
    // it changes.
    for (int i = 0; written < kCodexCompressedBytes; ++i) {
        auto text = codex_line(random, i);
        ZSTD_inBuffer in {text.data(), text.size(), 0};
        drain(in, ZSTD_e_continue);
    }
    // An empty input with the end directive flushes what is still held and closes the frame. All
    // the lines share this one frame, since nothing ended it earlier.
    ZSTD_inBuffer none {nullptr, 0, 0};
    drain(none, ZSTD_e_end);
    ZSTD_freeCStream(stream);
}

// The rollout's lines as a plain file, decoded once from the compressed one.
void make_plain_copy(std::string const& compressed, std::string const& path)
{
    // The decoded size is not known beforehand, so a copy larger than its compressed source counts
    // as made.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > std::filesystem::file_size(compressed))
        return;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto fd = scanner::open_for_reading(compressed);
    auto decoded = scanner::read_zst_limited(fd->get(), 0, std::filesystem::file_size(compressed), 0, false, 0,
        UINT64_MAX, 134'217'728);
    if (!decoded) {
        fmt::print(stderr, "the rollout did not decode\n");
        std::exit(1);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << decoded->bytes;
}

// Live heap bytes and their peak, counted by the allocation hooks below:
// freed memory the allocator keeps would hide a read's own peak from the
// resident figures.
std::atomic<std::int64_t> g_live {0};
std::atomic<std::int64_t> g_peak {0};

// fetch_add returns the total before the addition, so adding the bytes again gives the live total
// at this moment. A failed exchange reloads the peak: with 150 live and a peak of 120 it tries to
// store 150, but if another thread has just stored 170 the loop ends and 170 stays.
void note_allocation(std::int64_t bytes)
{
    auto now = g_live.fetch_add(bytes) + bytes;
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

// Ends the program when a read fails, so callers can use the page unchecked and no failed read
// enters the timings.
transcript::TurnPage read_page(std::string const& home, std::string const& tool, std::string const& id,
    std::optional<transcript::PageCursor> cursor)
{
    auto page = transcript::read_conversation(
        transcript::ConversationRequest {.home = home, .tool = tool, .session_id = id, .cursor = cursor});
    if (!page) {
        fmt::print(stderr, "read failed: {}\n", page.error());
        std::exit(1);
    }
    // The page is copied out of the result, so the copy is part of each timing and of the measured
    // heap peak.
    return *page;
}

struct PageFigures {
    Timing newest;
    // In the order they were reached: the first is the page just before the newest. There are
    // fewer than asked for when the cursors run out.
    std::vector<Timing> older;
};

PageFigures bench_file(Options const& options, std::string const& home, std::string const& tool,
    std::string const& id, std::string_view label, double floor_ms, std::string_view floor_note)
{
    PageFigures figures;
    print_timing(fmt::format("{}: floor ({})", label, floor_note), Timing {floor_ms, floor_ms});
    // This read is not timed, so the cost of the first access to the file stays out of the runs
    // below.
    auto newest = read_page(home, tool, id, std::nullopt);
    figures.newest = time_runs(options.runs, [&] { newest = read_page(home, tool, id, std::nullopt); });
    print_timing(fmt::format("{}: newest page", label), figures.newest,
        fmt::format("{:.1f}x floor, {} items, {} bytes read, {} decoded", figures.newest.median / floor_ms,
            newest.items.size(), newest.bytes_read, newest.bytes_decoded));

    auto cursor = newest.older_cursor;
    for (int p = 1; p <= options.pages && cursor; ++p) {
        transcript::TurnPage older;
        // The cursor moves on only after all the runs, so each of them reads the same page.
        auto step = time_runs(options.runs, [&] { older = read_page(home, tool, id, cursor); });
        print_timing(fmt::format("{}: older page {}", label, p), step,
            fmt::format("{:.1f}x floor, {} items", step.median / floor_ms, older.items.size()));
        figures.older.push_back(step);
        cursor = older.older_cursor;
    }

    auto const before = g_live.load();
    // The peak is brought down to the current level, so earlier reads do not count. With 5 MiB
    // live before and a peak of 8 MiB during the read, 3.00 MiB is printed.
    g_peak = before;
    read_page(home, tool, id, std::nullopt);
    fmt::print("{}: peak heap of one read: {:.2f} MiB\n", label, static_cast<double>(g_peak.load() - before) / 1048576.0);
    return figures;
}

// One walk back from the newest page: the time of each older page, read once.
std::vector<double> walk_back(std::string const& home, std::string const& id, int pages)
{
    std::vector<double> times;
    // The newest page is read only for its cursor, and its time is left out of the figures.
    auto cursor = read_page(home, "codex", id, std::nullopt).older_cursor;
    // Stops at the asked number of pages or when no older cursor is left, so the result may be
    // shorter than pages.
    while (cursor && static_cast<int>(times.size()) < pages) {
        auto start = Clock::now();
        auto page = read_page(home, "codex", id, cursor);
        times.push_back(ms_since(start));
        cursor = page.older_cursor;
    }
    return times;
}

struct WalkFigures {
    std::size_t pages = 0;
    double median = 0;
    double slowest = 0;
    double total = 0;
};

// Walks the compressed rollout and its plain copy in turn, runs times each,
// and keeps each one's walk of the median total.
void compare_walks(Options const& options, std::string const& packed_home, std::string const& plain_home)
{
    std::vector<WalkFigures> packed, plain;
    auto figures_of = [](std::vector<double> const& times) {
        WalkFigures walk {.pages = times.size(), .median = median(times), .slowest = 0, .total = 0};
        for (double t : times) {
            walk.slowest = std::max(walk.slowest, t);
            walk.total += t;
        }
        return walk;
    };
    // The two homes take turns within each run, so a slow spell of the machine tends to weigh on
    // both rather than on one.
    for (int run = 0; run < options.runs; ++run) {
        packed.push_back(figures_of(walk_back(packed_home, kCodexId, options.walk)));
        plain.push_back(figures_of(walk_back(plain_home, kCodexId, options.walk)));
    }
    // Takes the walks by value, as it sorts them. It returns one real walk, so its median, slowest
    // page and total belong together; with an even number of runs it is the upper of the middle
    // two.
    auto middle = [](std::vector<WalkFigures> walks) {
        std::ranges::sort(walks, {}, &WalkFigures::total);
        return walks[walks.size() / 2];
    };
    auto const z = middle(packed);
    auto const p = middle(plain);
    for (auto const& [label, walk] : {std::pair {"codex zst", z}, std::pair {"codex plain copy", p}})
        fmt::print("{}: walk back {} older pages: median {:.2f} ms, slowest {:.2f} ms, total {:.1f} ms\n", label,
            walk.pages, walk.median, walk.slowest, walk.total);
    fmt::print("codex zst / plain copy, walk back: median page {:.2f}x, slowest page {:.2f}x, total {:.2f}x\n",
        z.median / p.median, z.slowest / p.slowest, z.total / p.total);
}

} // namespace

// Replaces the global operator for the whole program; the standard array form goes through it too.
// Memory that C code takes straight from malloc is not counted.
void* operator new(std::size_t size)
{
    void* p = std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    // Counts the block's usable size, which may exceed the size asked for. The plain delete gets
    // only a pointer and can look up nothing else, so both sides must use this measure for the
    // live total to balance.
    note_allocation(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}

void operator delete(void* p) noexcept
{
    // The size has to be read before the block is freed.
    if (p)
        g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

// The given size is ignored: it is the size asked for, not the usable size that was added.
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    auto const home = options.dir + "/home";
    // The plain copy has a home of its own, with the same id and rollout name, so the home passed
    // to a read decides which form of the rollout it meets.
    auto const plain_home = options.dir + "/plain-home";
    auto const claude = fmt::format("{}/.claude/projects/-bench-proj/{}.jsonl", home, kClaudeId);
    auto const rollout_name = fmt::format("sessions/2026/01/02/rollout-2026-01-02T00-00-00-{}.jsonl", kCodexId);
    auto const codex = fmt::format("{}/.codex/{}.zst", home, rollout_name);
    auto const codex_plain = fmt::format("{}/.codex/{}", plain_home, rollout_name);
    make_claude(claude);
    make_codex(codex);
    // Must follow make_codex, whose file it decodes.
    make_plain_copy(codex, codex_plain);
    fmt::print("transcript {:.1f} MB plain, rollout {:.1f} MB compressed, {:.1f} MB decoded\n",
        static_cast<double>(std::filesystem::file_size(claude)) / 1e6,
        static_cast<double>(std::filesystem::file_size(codex)) / 1e6,
        static_cast<double>(std::filesystem::file_size(codex_plain)) / 1e6);

    // Floors: one window's read, and one whole decode of the stream.
    auto window_floor = time_runs(options.runs, [&] {
        // The file is opened anew in each run, so the floor includes the open. The subtraction
        // cannot wrap, because make_claude leaves at least 100 MB.
        auto fd = scanner::open_for_reading(claude);
        auto size = std::filesystem::file_size(claude);
        (void)scanner::read_string_at(fd->get(), size - 524'288, 524'288);
    });
    auto decode_floor = time_runs(options.runs, [&] {
        auto fd = scanner::open_for_reading(codex);
        (void)scanner::read_zst_limited(fd->get(), 0, std::filesystem::file_size(codex), UINT64_MAX, false, 0, 0,
            134'217'728);
    });

    bench_file(options, home, "claude", kClaudeId, "claude plain", window_floor.median, "read one 512 KiB window");
    auto const packed
        = bench_file(options, home, "codex", kCodexId, "codex zst", decode_floor.median, "decode the whole stream");
    // Its floor is the window read from the Claude transcript, not one measured on the copy
    // itself.
    auto const plain = bench_file(
        options, plain_home, "codex", kCodexId, "codex plain copy", window_floor.median, "read one 512 KiB window");

    // Above 1 means the compressed rollout was slower than its plain copy.
    fmt::print("codex zst / plain copy: newest page {:.2f}x\n", packed.newest.median / plain.newest.median);
    // Either file may have run out of older pages first, so only pages that both have are
    // compared. Index 0 is printed as page 1, as in bench_file.
    for (std::size_t p = 0; p < std::min(packed.older.size(), plain.older.size()); ++p)
        fmt::print("codex zst / plain copy: older page {} {:.2f}x\n", p + 1,
            packed.older[p].median / plain.older[p].median);
    compare_walks(options, home, plain_home);
    return 0;
}
