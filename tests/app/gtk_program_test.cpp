// The program itself, on the suites' desktop: its command line, a test run
// that shows nothing, a real run's tray item, a second launch, and SIGTERM.

#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vorna::testing::ChildProcess;
using vorna::testing::TempTree;

namespace {

struct Ended {
    int status;
    std::vector<std::string> lines;
};

// The program with its output and errors on one pipe, its pid first.
ChildProcess start_program(std::vector<std::string> arguments, std::vector<std::string> environment = {})
{
    std::vector<std::string> command = {"/bin/sh", "-c", "echo $$; exec \"$@\" 2>&1", "sh", VORNA_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = ChildProcess::start(command, environment);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return std::move(*child);
}

Ended run_to_end(std::vector<std::string> arguments)
{
    auto child = start_program(std::move(arguments));
    (void)child.read_line(5s); // the pid
    Ended ended {0, {}};
    while (auto line = child.read_line(5s))
        ended.lines.push_back(*line);
    ended.status = child.wait(10s);
    return ended;
}

// Reads lines until one holds wanted; gives all lines read.
std::optional<std::vector<std::string>> read_until(ChildProcess& child, std::string const& wanted,
    std::chrono::seconds limit = 20s)
{
    return child.lines_until(wanted, limit);
}

// Reads lines until every one of wanted has been seen, in any order: the
// launch scan runs beside the window's and the tray's set-up.
std::optional<std::vector<std::string>> read_until_all(ChildProcess& child, std::vector<std::string> wanted,
    std::chrono::seconds limit = 20s)
{
    std::vector<std::string> lines;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!wanted.empty() && std::chrono::steady_clock::now() < deadline) {
        auto line = child.read_line(200ms);
        if (!line)
            continue;
        lines.push_back(*line);
        std::erase_if(wanted, [&](std::string const& text) { return line->find(text) != std::string::npos; });
    }
    if (!wanted.empty())
        return std::nullopt;
    return lines;
}

std::uint32_t big_endian_word(std::string const& bytes, std::size_t at)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i)
        word = (word << 8) | static_cast<unsigned char>(bytes[at + i]);
    return word;
}

// The screen's pixels, from an xwd dump of the root window. The dump's
// header and colour map are left out: xwd leaves a pad byte of each colour
// entry uninitialised, so two dumps of one screen can differ there.
std::string one_screen_picture()
{
    std::string dump;
    if (FILE* pipe = ::popen("xwd -root -silent 2>/dev/null", "r")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            dump.append(buffer, n);
        ::pclose(pipe);
    }
    constexpr std::size_t header_words = 25;
    constexpr std::size_t colour_entry_size = 12;
    constexpr std::size_t colour_count_word = 19;
    if (dump.size() < header_words * 4)
        return {};
    auto const header_size = big_endian_word(dump, 0);
    auto const colours = big_endian_word(dump, colour_count_word * 4);
    auto const pixels_at = std::size_t{header_size} + std::size_t{colours} * colour_entry_size;
    if (pixels_at >= dump.size())
        return {};
    return dump.substr(pixels_at);
}

// xwd fails when a window goes away while it walks the screen's windows
// (an earlier test's program may still be leaving): such a dump is taken
// again.
std::string screen_picture()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (auto picture = one_screen_picture(); !picture.empty())
            return picture;
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

// The screen once it has stopped changing: two pictures in a row alike.
std::string settled_screen_picture()
{
    auto last = screen_picture();
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::this_thread::sleep_for(50ms);
        auto next = screen_picture();
        if (!next.empty() && next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

// The session bus the suite's children are told of, for one test.
class BusAddress {
public:
    explicit BusAddress(std::string const& address)
    {
        if (auto const* kept = std::getenv(kVariable))
            m_kept = kept;
        ::setenv(kVariable, address.c_str(), 1);
    }
    ~BusAddress()
    {
        if (m_kept)
            ::setenv(kVariable, m_kept->c_str(), 1);
        else
            ::unsetenv(kVariable);
    }
    BusAddress(BusAddress const&) = delete;
    BusAddress& operator=(BusAddress const&) = delete;

private:
    static constexpr char const* kVariable = "DBUS_SESSION_BUS_ADDRESS";
    std::optional<std::string> m_kept;
};

bool has_line_with(std::vector<std::string> const& lines, std::string const& text)
{
    for (auto const& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(Program, CommandLinesThatEndTheStart)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string line;
    };
    std::vector<Case> const cases = {
        {{"--no-such-flag"}, 2,
            "agent-vorna: not started. --no-such-flag: not an argument this binary knows. The app itself takes no "
            "arguments; the test modes are listed in README.md."},
        {{"--size"}, 2, "agent-vorna: not started. --size: --size is not written that way."},
        {{"--turns-check=1"}, 2, "turns-check: not in this binary (debug builds only)"},
        {{"--updater-selftest"}, 2, "updater-selftest: refused: not in this binary (it needs the updater-selftest feature)"},
    };
    for (auto const& c : cases) {
        auto ended = run_to_end(c.arguments);
        EXPECT_EQ(ended.status, c.status) << c.arguments.front();
        ASSERT_EQ(ended.lines.size(), 1u) << c.arguments.front();
        EXPECT_NE(ended.lines.front().find(c.line), std::string::npos) << ended.lines.front();
    }
}

TEST(Program, ALabTestRunPinchesEveryWindowAndPrintsWhatEachSaw)
{
    TempTree tree;
    auto program = start_program({"--pinch-lab", "--standin"},
        {"AGENT_VORNA_TEST_DIR=" + tree.path("root"), "HOME=" + tree.path("home")});
    (void)program.read_line(5s); // the pid
    auto lines = read_until(program, "PINCH-LAB {", 60s);
    ASSERT_TRUE(lines) << "the lab's check printed no counts";
    EXPECT_TRUE(has_line_with(*lines, "pinch lab: 8 windows up; counts go to pinch-lab.json in the data folder"));
    auto const& last = lines->back();
    ASSERT_EQ(last.rfind("PINCH-LAB ", 0), 0u) << last;
    auto const counts = nlohmann::json::parse(last.substr(10), nullptr, false);
    ASSERT_TRUE(counts.is_object()) << last;
    for (int tag = 1; tag <= 8; ++tag) {
        auto const window = "window " + std::to_string(tag);
        // Four steps handed straight to the window and four through the queue.
        EXPECT_EQ(counts.value(window + ".monitor_magnify", 0), 8) << window << " " << last;
        EXPECT_EQ(counts.value(window + ".page_loaded", 0), 1) << window;
    }
    EXPECT_EQ(program.wait(10s), 0);
    auto const report = nlohmann::json::parse(vorna::testing::read_all(tree.path("root/data/pinch-lab.json")));
    EXPECT_EQ(report["ended"], "the lab's own check finished");
    EXPECT_EQ(report["about"]["test_run"], true);
    EXPECT_EQ(report["windows"]["window 6"]["panel_swap"], "left as the plain window");
    EXPECT_EQ(report["windows"].size(), 8u);
}

TEST(Program, ATestRunShowsNothingAndEndsOnSigterm)
{
    TempTree tree;
    auto const before = settled_screen_picture();
    ASSERT_FALSE(before.empty()) << "xwd took no picture";
    auto program = start_program({}, {"AGENT_VORNA_TEST_DIR=" + tree.path("root"), "HOME=" + tree.path("home")});
    auto const pid = std::stoi(program.read_line(5s).value_or("0"));
    auto lines = read_until_all(program, {"scan (launch) #1", "test mode: no tray item", "test mode: off-screen (x + "});
    ASSERT_TRUE(lines) << "no first scan, or no word of the tray item and the window's place";
    EXPECT_EQ(screen_picture(), before) << "a test run changed what the screen shows";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(program.wait(10s), 0);
}

TEST(Program, ARealRunHandsASecondLaunchToTheFirst)
{
    TempTree tree;
    std::vector<std::string> const environment = {"HOME=" + tree.path("home"),
        "XDG_CONFIG_HOME=" + tree.path("config"), "XDG_CACHE_HOME=" + tree.path("cache")};
    auto first = start_program({}, environment);
    auto const pid = std::stoi(first.read_line(5s).value_or("0"));
    ASSERT_TRUE(read_until(first, "scan (launch) #1")) << "no first scan";

    auto second = start_program({}, environment);
    (void)second.read_line(5s);
    EXPECT_EQ(second.wait(10s), 0) << "the second launch ends at once";
    EXPECT_TRUE(read_until(first, "the app was opened again", 10s));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(first.wait(10s), 0);
}

TEST(Program, WithoutASessionBusASecondLaunchSaysWhyItEnds)
{
    TempTree tree;
    // Set in the suite's own environment: the shell that starts the program
    // would keep the suite's bus over an added entry of the same name.
    BusAddress no_bus("unix:path=" + tree.path("no-bus"));
    std::vector<std::string> const environment = {"HOME=" + tree.path("home"),
        "XDG_CONFIG_HOME=" + tree.path("config"), "XDG_CACHE_HOME=" + tree.path("cache")};
    auto first = start_program({}, environment);
    auto const pid = std::stoi(first.read_line(5s).value_or("0"));
    ASSERT_TRUE(read_until(first, "scan (launch) #1")) << "no first scan";

    auto second = start_program({}, environment);
    (void)second.read_line(5s);
    std::vector<std::string> lines;
    while (auto line = second.read_line(5s))
        lines.push_back(*line);
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_TRUE(has_line_with(lines,
        "agent-vorna: not started. Dador Vorna already runs on the data folder " + tree.path("config/dev.dadorvorna.vorna")
            + " (pid " + std::to_string(pid) + ")."))
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(has_line_with(lines, "scan (launch)")) << "the second never scans";
    EXPECT_EQ(::kill(pid, 0), 0) << "the first goes on";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(first.wait(10s), 0);
    auto third = start_program({}, environment);
    auto const third_pid = std::stoi(third.read_line(5s).value_or("0"));
    EXPECT_TRUE(read_until(third, "scan (launch) #1")) << "the lock ends with the first";
    ASSERT_EQ(::kill(third_pid, SIGTERM), 0);
    EXPECT_EQ(third.wait(10s), 0);
}
