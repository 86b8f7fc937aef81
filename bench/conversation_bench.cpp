// Conversation pages read from a big Claude Code transcript (about 100 MB,
// plain) and a big Codex rollout (about 20 MB compressed):
//
//   conversation_bench [--dir DIR] [--runs N] [--pages N]
//
// For each file it prints the newest page's time and that of the older pages
// reached through their cursors, each beside a floor measured in the same
// run (reading one 512 KiB window for the plain file, decoding the whole
// stream for the compressed one), and the peak resident memory one read
// added. The files are made under DIR (default
// /var/tmp/vorna-bench-conversation) the first time and reused afterwards.

#include "bench/support/bench_timing.h"
#include "engine/foundations/archive.h"
#include "engine/foundations/fsx.h"
#include "engine/service/transcript/conversation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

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

constexpr char const* kClaudeId = "7d1f0c52-5a3e-4c1b-9f00-bench0claude";
constexpr char const* kCodexId = "2b9e4d61-0c7a-4f55-8e21-bench00codex";
constexpr std::uint64_t kClaudeBytes = 100'000'000;
constexpr std::uint64_t kCodexCompressedBytes = 20'000'000;

struct Options {
    std::string dir = "/var/tmp/vorna-bench-conversation";
    int runs = 9;
    int pages = 5;
};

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
    }
    return options;
}

// Words that vary enough that the compressed rollout stays near its size.
std::string prose(std::mt19937_64& random, std::size_t bytes)
{
    static constexpr std::string_view words[] = {"the", "build", "passes", "after", "moving", "cursor", "window",
        "reader", "checks", "file", "snapshot", "again", "tests", "green", "page", "older", "newer", "record"};
    std::string out;
    while (out.size() < bytes) {
        out += words[random() % std::size(words)];
        out += random() % 7 == 0 ? fmt::format(" {:x} ", random()) : " ";
    }
    return out;
}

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
    for (int i = 0; written < kCodexCompressedBytes; ++i) {
        auto text = codex_line(random, i);
        ZSTD_inBuffer in {text.data(), text.size(), 0};
        drain(in, ZSTD_e_continue);
    }
    ZSTD_inBuffer none {nullptr, 0, 0};
    drain(none, ZSTD_e_end);
    ZSTD_freeCStream(stream);
}

// Live heap bytes and their peak, counted by the allocation hooks below:
// freed memory the allocator keeps would hide a read's own peak from the
// resident figures.
std::atomic<std::int64_t> g_live {0};
std::atomic<std::int64_t> g_peak {0};

void note_allocation(std::int64_t bytes)
{
    auto now = g_live.fetch_add(bytes) + bytes;
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

transcript::TurnPage read_page(std::string const& home, std::string const& tool, std::string const& id,
    std::optional<transcript::PageCursor> cursor)
{
    auto page = transcript::read_conversation(
        transcript::ConversationRequest {.home = home, .tool = tool, .session_id = id, .cursor = cursor});
    if (!page) {
        fmt::print(stderr, "read failed: {}\n", page.error());
        std::exit(1);
    }
    return *page;
}

void bench_file(Options const& options, std::string const& home, std::string const& tool, std::string const& id,
    std::string_view label, double floor_ms, std::string_view floor_note)
{
    print_timing(fmt::format("{}: floor ({})", label, floor_note), Timing {floor_ms, floor_ms});
    auto newest = read_page(home, tool, id, std::nullopt);
    auto timing = time_runs(options.runs, [&] { newest = read_page(home, tool, id, std::nullopt); });
    print_timing(fmt::format("{}: newest page", label), timing,
        fmt::format("{:.1f}x floor, {} items, {} bytes read, {} decoded", timing.median / floor_ms,
            newest.items.size(), newest.bytes_read, newest.bytes_decoded));

    auto cursor = newest.older_cursor;
    for (int p = 1; p <= options.pages && cursor; ++p) {
        transcript::TurnPage older;
        auto step = time_runs(options.runs, [&] { older = read_page(home, tool, id, cursor); });
        print_timing(fmt::format("{}: older page {}", label, p), step,
            fmt::format("{:.1f}x floor, {} items", step.median / floor_ms, older.items.size()));
        cursor = older.older_cursor;
    }

    auto const before = g_live.load();
    g_peak = before;
    read_page(home, tool, id, std::nullopt);
    fmt::print("{}: peak heap of one read: {:.2f} MiB\n", label, static_cast<double>(g_peak.load() - before) / 1048576.0);
}

} // namespace

void* operator new(std::size_t size)
{
    void* p = std::malloc(size);
    if (!p)
        throw std::bad_alloc();
    note_allocation(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}

void operator delete(void* p) noexcept
{
    if (p)
        g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

int main(int argc, char** argv)
{
    auto options = parse(argc, argv);
    auto const home = options.dir + "/home";
    auto const claude = fmt::format("{}/.claude/projects/-bench-proj/{}.jsonl", home, kClaudeId);
    auto const codex
        = fmt::format("{}/.codex/sessions/2026/01/02/rollout-2026-01-02T00-00-00-{}.jsonl.zst", home, kCodexId);
    make_claude(claude);
    make_codex(codex);
    fmt::print("transcript {:.1f} MB plain, rollout {:.1f} MB compressed\n",
        static_cast<double>(std::filesystem::file_size(claude)) / 1e6,
        static_cast<double>(std::filesystem::file_size(codex)) / 1e6);

    // Floors: one window's read, and one whole decode of the stream.
    auto window_floor = time_runs(options.runs, [&] {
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
    bench_file(options, home, "codex", kCodexId, "codex zst", decode_floor.median, "decode the whole stream");
    return 0;
}
