/*
 * Writes a home folder of made-up Claude Code transcripts, desktop session files and pid files,
 * and the settings to scan it at a fixed time. The two build functions derive each id, folder,
 * time and text from the session's index and the shape, so the same shape describes the same home.
 * A marker beside the home holds the shape's text; when it matches, the transcripts on disk are
 * kept, otherwise the home is deleted and written anew. TurnWriter makes the JSON records, and
 * write_file sets each file's time after its content.
 */
#include "bench/support/synthetic_home.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vorna::bench {

namespace {

// The index is added into the first group, so ids differ there already; the desktop file names
// rely on this, as they use just those eight characters. Index 1 gives
// 6ff29ce3-0001-4001-8007-119ebd38b1f6.
std::string session_id(int n)
{
    return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", 0x6ff29ce2u + n, n & 0xffff, n & 0xfff, (n * 7) & 0xfff,
        0x119ebd38b1f5ull + static_cast<unsigned>(n));
}

std::string project_cwd(int project) { return fmt::format("/home/u/code/project-{:02}", project); }

// The project folder's name is the working folder with each slash turned into a dash:
// /home/u/code/project-07 becomes -home-u-code-project-07.
std::string encoded_folder(std::string const& cwd)
{
    std::string encoded = cwd;
    std::replace(encoded.begin(), encoded.end(), '/', '-');
    return encoded;
}

// Builds transcript records one line at a time. It keeps references to id and cwd, so both strings
// must outlive the writer. Texts go into the JSON unescaped: a quote, backslash or line break in
// one would break its record.
struct TurnWriter {
    std::string const& id;
    std::string const& cwd;
    int uuid = 0;

    // The fields shared by the message records. Every call moves the counter on, so it has to be
    // called once for each record.
    std::string common(double at)
    {
        return fmt::format(R"("uuid":"{}-{:06}","timestamp":"{}","cwd":"{}","sessionId":"{}","version":"2.1.358","gitBranch":"main")",
            id.substr(0, 8), ++uuid, iso_time(at), cwd, id);
    }
    std::string prompt(double at, std::string_view text)
    {
        return fmt::format(R"({{"parentUuid":null,"isSidechain":false,"type":"user","message":{{"role":"user","content":"{}"}},"permissionMode":"default","origin":{{"kind":"human"}},"promptSource":"typed","turnOrigin":"human","userType":"external","entrypoint":"cli",{}}})",
                   text, common(at))
            + "\n";
    }
    std::string reply(double at, std::string_view text, std::string_view stop)
    {
        return fmt::format(R"({{"parentUuid":"p","isSidechain":false,"message":{{"id":"msg_{}","type":"message","role":"assistant","model":"claude-opus-5-6","content":[{{"type":"text","text":"{}"}}],"stop_reason":"{}"}},"type":"assistant",{}}})",
                   uuid, text, stop, common(at))
            + "\n";
    }
    // Here input is pasted in as JSON, not as a string, so it must be a complete JSON value.
    std::string tool_use(double at, std::string_view name, std::string_view input)
    {
        return fmt::format(R"({{"parentUuid":"p","isSidechain":false,"message":{{"id":"msg_{}","type":"message","role":"assistant","model":"claude-opus-5-6","content":[{{"type":"tool_use","id":"toolu_{:06}","name":"{}","input":{}}}],"stop_reason":"tool_use"}},"type":"assistant",{}}})",
                   uuid, uuid, name, input, common(at))
            + "\n";
    }
    std::string tool_result(double at, std::size_t output_bytes)
    {
        std::string output(output_bytes, 'x');
        // A space ends each run of 79 letters, so the output isn't a single endless word: 200
        // bytes get spaces at positions 79 and 159.
        for (std::size_t i = 79; i < output.size(); i += 80)
            output[i] = ' ';
        return fmt::format(R"({{"parentUuid":"p","isSidechain":false,"type":"user","message":{{"role":"user","content":[{{"type":"tool_result","tool_use_id":"toolu_{:06}","content":"{}"}}]}},"toolUseResult":{{"stdout":"ok","stderr":"","interrupted":false}},{}}})",
                   uuid, output, common(at))
            + "\n";
    }
};

// A transcript of about `size` bytes whose last record is written at `last`.
std::string transcript_text(std::string const& id, std::string const& cwd, std::uint64_t size, double last, int ending)
{
    TurnWriter w {id, cwd};
    std::string text = fmt::format(R"({{"type":"permission-mode","permissionMode":"default","sessionId":"{}"}})", id) + "\n";
    // The session starts an hour before its last record. A round adds at least a fortieth of the
    // size for sizes up to 160 MiB, so there are fewer than 40 rounds of ten seconds and they end
    // well before the closing turn.
    double at = last - 3600;
    // Big tool outputs make big transcripts, as in real sessions.
    std::size_t output = std::clamp<std::uint64_t>(size / 40, 200, 4 * 1024 * 1024);
    // The 4096 bytes leave room for the round's other records and the closing turn. At 20 KiB the
    // output is 512 bytes and rounds are added while the text is below 15,872 bytes; a very small
    // size gets the closing turn alone.
    while (text.size() + output + 4096 < size) {
        text += w.prompt(at, "Run the tests and fix what fails.");
        text += w.reply(at + 1, "Running the suite now.", "tool_use");
        text += w.tool_use(at + 2, "Bash", R"({"command":"make test","description":"Run the tests"})");
        text += w.tool_result(at + 5, output);
        text += w.reply(at + 6, "All tests pass now.", "end_turn");
        at += 10;
    }
    text += fmt::format(R"({{"type":"ai-title","aiTitle":"Fix the failing tests","sessionId":"{}"}})", id) + "\n";
    text += w.prompt(last - 2, "Now update the changelog.");
    // The caller passes the session's index, so neighbouring sessions go through the four endings
    // in turn. In each of them the final record is written at last, which is also the file's time.
    switch (ending % 4) {
    case 0: // finished
        text += w.reply(last, "Done: the changelog is updated.", "end_turn");
        break;
    case 1: // waiting for an answer
        text += w.tool_use(last, "AskUserQuestion", R"({"questions":[{"question":"Which version?"}]})");
        break;
    case 2: // interrupted
        text += w.reply(last - 1, "Updating", "end_turn");
        text += w.prompt(last, "[Request interrupted by user]");
        break;
    default: // waiting for a permission
        text += w.tool_use(last, "Write", R"({"file_path":"CHANGELOG.md","content":"..."})");
        break;
    }
    return text;
}

void write_file(std::string const& path, std::string const& text, double mtime)
{
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement. The times are set after
    // that, as a later flush would replace them with the clock's.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    auto whole = static_cast<time_t>(mtime);
    timespec times[2] = {{whole, 0}, {whole, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void set_mtime(std::string const& path, double mtime)
{
    // Fractions of a second are dropped, and the access time is set along with the modification
    // time.
    auto whole = static_cast<time_t>(mtime);
    timespec times[2] = {{whole, 0}, {whole, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Log-uniform sizes with a few very large transcripts, adding up to about
// the total asked for.
std::vector<std::uint64_t> transcript_sizes(ClaudeHomeShape const& shape)
{
    // One transcript in 200 gets the largest size, and at least one does. With the default shape
    // that is ten of 50 MiB, which leaves 524 MiB for the other 1,990, a mean of about 270 KiB.
    int big = std::max(1, shape.sessions / 200);
    double rest = static_cast<double>(shape.total_bytes) - static_cast<double>(shape.largest_transcript) * big;
    double mean = std::max(static_cast<double>(shape.smallest_transcript), rest / std::max(1, shape.sessions - big));
    double low = static_cast<double>(shape.smallest_transcript);
    double lo = low * 1.01, hi = static_cast<double>(shape.largest_transcript);
    // Sizes spread log-uniformly from low to h have the mean (h - low) / ln(h / low), which grows
    // with h. Halving the range 60 times finds the h that gives the wanted mean, about 1,100 KiB
    // for the default shape. A mean out of reach ends at one end of the range.
    for (int i = 0; i < 60; ++i) {
        double mid = (lo + hi) / 2;
        ((mid - low) / std::log(mid / low) < mean ? lo : hi) = mid;
    }
    // The fixed seed makes the sizes repeat from run to run.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::uint64_t> sizes;
    int const stride = std::max(1, shape.sessions / big);
    for (int i = 0; i < shape.sessions; ++i) {
        // Spreads the large ones evenly: with a stride of 200 they are sessions 100, 300 and so on
        // to 1900, so by default none is among those modified today.
        bool large = i % stride == stride / 2;
        sizes.push_back(large ? shape.largest_transcript
                              : static_cast<std::uint64_t>(low * std::pow(lo / low, unit(random))));
    }
    return sizes;
}

// The index alone decides the age: first today's sessions, a minute apart, then this week's, then
// the older ones. By default session 0 is a minute old, session 40 five days and 1,480 seconds,
// session 200 some 208 days. Past today's sessions a higher index doesn't mean an older file.
double mtime_of(ClaudeHomeShape const& shape, int i)
{
    if (i < shape.modified_today)
        return shape.now - 60.0 * (i + 1);
    if (i < shape.modified_today + shape.modified_this_week)
        return shape.now - 86'400.0 * (1 + (i % 6)) - 37.0 * i;
    return shape.now - 86'400.0 * (8 + (i % 400)) - 11.0 * i;
}

// Holds every field of the shape; a new field has to be added here, or a home built for another
// value would be reused. The records' wording isn't part of it, so delete the folder after
// changing what is written.
std::string shape_text(ClaudeHomeShape const& s)
{
    return fmt::format("{} {} {} {} {} {} {} {} {} {}\n", s.sessions, s.projects, s.smallest_transcript,
        s.largest_transcript, s.total_bytes, s.modified_today, s.modified_this_week, s.desktop_sessions,
        s.live_sessions, s.now);
}

std::string desktop_file(std::string const& id, std::string const& cwd, double last)
{
    auto ms = static_cast<std::int64_t>(last * 1000);
    return fmt::format(R"({{"sessionId":"local_{}","cliSessionId":"{}","cwd":"{}","originCwd":"{}","title":"Fix the failing tests","createdAt":{},"lastActivityAt":{},"isArchived":false,"model":"claude-opus-5-6","postTurnSummary":{{"status_category":"completed","needs_action":null}},"postTurnSummaryFor":"a1","lastAssistantUuid":"a1","enabledMcpTools":{{"a":true}},"toolSurfaceSnapshot":{{"tools":["Bash","Read","Write"]}}}})",
        id.substr(0, 8), id, cwd, cwd, ms - 3'600'000, ms);
}

std::string pid_file(std::int64_t pid, std::string const& id, std::string const& cwd, double last, int n)
{
    auto ms = static_cast<std::int64_t>(last * 1000);
    char const* status = n % 2 == 0 ? "busy" : "waiting";
    return fmt::format(R"({{"pid":{},"sessionId":"{}","cwd":"{}","startedAt":{},"procStart":"247453","version":"2.1.358","kind":"interactive","entrypoint":"cli","name":"Fix the failing tests","status":"{}","waitingFor":"permission prompt","updatedAt":{}}})",
        pid, id, cwd, ms - 3'600'000, status, ms);
}

} // namespace

std::string iso_time(double t)
{
    // Rounding down, not towards zero, keeps the milliseconds from 0 to 999 for times before 1970
    // too. 1798261302.25 gives 2026-12-26T05:01:42.250Z.
    auto whole = static_cast<std::time_t>(std::floor(t));
    std::tm tm {};
    gmtime_r(&whole, &tm);
    auto ms = static_cast<int>((t - static_cast<double>(whole)) * 1000);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

ClaudeHome build_claude_home(std::string const& folder, ClaudeHomeShape const& shape)
{
    ClaudeHome home;
    home.home = folder + "/home";
    auto marker = folder + "/shape.txt";
    std::ifstream existing(marker);
    std::stringstream existing_text;
    existing_text << existing.rdbuf();
    // A missing marker reads as empty text, which matches no shape, so a new folder is built.
    home.reused = existing_text.str() == shape_text(shape);
    if (!home.reused) {
        std::error_code ec;
        // Files of another shape must go first, or scans would count them beside the new ones.
        fs::remove_all(home.home, ec);
    }

    auto sizes = transcript_sizes(shape);
    for (int i = 0; i < shape.sessions; ++i) {
        auto id = session_id(i);
        auto cwd = project_cwd(i % shape.projects);
        auto path = home.home + "/.claude/projects/" + encoded_folder(cwd) + "/" + id + ".jsonl";
        double last = mtime_of(shape, i);
        if (!home.reused) {
            auto text = transcript_text(id, cwd, sizes[i], last, i);
            home.bytes_written += text.size();
            write_file(path, text, last);
        } else {
            // An earlier run may have moved the time on with grow_transcript, so it is put back
            // where the shape wants it.
            set_mtime(path, last);
        }
        home.transcripts.push_back(path);
        // The first sessions, which are also the latest, get the desktop and pid files. These are
        // small and are written again even in a reused home.
        if (i < shape.desktop_sessions) {
            auto desktop = home.home + "/Library/Application Support/Claude/claude-code-sessions/acct-"
                + std::to_string(i % 3) + "/org-1/local_" + id.substr(0, 8) + ".json";
            write_file(desktop, desktop_file(id, cwd, last), last);
        }
        if (i < shape.live_sessions) {
            std::int64_t pid = 100'000 + i;
            write_file(home.home + "/.claude/sessions/" + std::to_string(pid) + ".json",
                pid_file(pid, id, cwd, last, i), last);
            home.live_pids.push_back(pid);
        }
    }
    if (!home.reused)
        std::ofstream(marker) << shape_text(shape);
    return home;
}

ClaudeHome build_recent_transcripts_home(std::string const& folder, RecentTranscriptsShape const& shape)
{
    ClaudeHome home;
    home.home = folder + "/home";
    auto const marker = folder + "/shape.txt";
    // The leading word keeps this text apart from shape_text's. Both builders use the same marker
    // and home below folder, so giving them one folder makes each replace the other's home.
    auto const description = shape.today > 0
        ? fmt::format("recent {} {} {} today {}\n", shape.transcripts, shape.projects, shape.now, shape.today)
        : fmt::format("recent {} {} {}\n", shape.transcripts, shape.projects, shape.now);
    std::ifstream existing(marker);
    std::stringstream existing_text;
    existing_text << existing.rdbuf();
    home.reused = existing_text.str() == description;
    if (!home.reused) {
        std::error_code ec;
        fs::remove_all(home.home, ec);
    }
    // From a day to twenty days back, oldest last: inside the look-back, but
    // not today, so only the live list reads them; the first `today` of them
    // changed in the hour before now instead.
    double const span = 19.0 * 86'400.0;
    for (int i = 0; i < shape.transcripts; ++i) {
        auto const id = session_id(i);
        auto const cwd = project_cwd(i % shape.projects);
        auto path = home.home + "/.claude/projects/" + encoded_folder(cwd) + "/" + id + ".jsonl";
        // With today at 4, the first four are 15, 30, 45 and 60 minutes old.
        double const last = i < shape.today ? shape.now - 3'600.0 * (i + 1) / shape.today
                                            : shape.now - 86'400.0 - span * i / std::max(1, shape.transcripts);
        if (!home.reused) {
            TurnWriter w {id, cwd};
            auto text = w.prompt(last - 5, "Explain what this module does.")
                + w.reply(last, "It reads the settings and starts the workers.", "end_turn");
            home.bytes_written += text.size();
            write_file(path, text, last);
        }
        home.transcripts.push_back(std::move(path));
    }
    if (!home.reused)
        std::ofstream(marker) << description;
    return home;
}

scanner::ScanSettings fresh_scan_settings(std::string const& home, double now, std::string const& data)
{
    // Everything below data is deleted, so it must be a folder that holds nothing else of worth.
    fs::remove_all(data);
    fs::create_directories(data);
    auto settings = scanner::default_scan_settings();
    settings.home = home;
    settings.now = now;
    settings.homes = std::vector<scanner::AgentHome> {};
    settings.catalog_path = (fs::path(data) / "metadata.sqlite").string();
    return settings;
}

void grow_transcript(std::string const& path, double at)
{
    auto name = fs::path(path).stem().string();
    std::string cwd = "/home/u/code/project-00";
    // The writer refers to these two strings, hence the locals. Counting from 900,000 keeps the
    // new records' numbers clear of those the build gave.
    TurnWriter w {name, cwd, 900'000};
    auto text = w.prompt(at - 1, "One more thing: bump the version.") + w.reply(at, "Bumped to 1.2.1.", "end_turn");
    std::ofstream(path, std::ios::binary | std::ios::app).write(text.data(), static_cast<std::streamsize>(text.size()));
    // Comes after the append, which would otherwise leave the clock's time on the file instead of
    // at.
    set_mtime(path, at);
}

} // namespace vorna::bench
