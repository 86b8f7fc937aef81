/*
 * These tests check how facts about processes are gathered: starting tools, reading start times
 * and stat files, and finding the files held open by codex processes. Most build a small /proc
 * tree or a shell script in a temporary directory and pass it in through ToolPaths, so the answer
 * does not depend on the machine; a few use the real /proc and real child processes. Throughout,
 * an absent answer (nullopt) is kept apart from an empty one, since the first means that nothing
 * could be learned. The scan hands its answer from a worker thread through a one-shot channel,
 * whose own rules are tested last. Tests that read dates fix TZ first, because start texts are
 * taken as local time.
 */
#include "engine/foundations/detached_worker.h"
#include "engine/foundations/procs.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vorna::scanner;
using namespace std::chrono_literals;
using vorna::testing::read_all;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;
using Strings = std::set<std::string>;

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace {

// 2024-01-15 10:00:00 UTC.
constexpr double JAN_15_10H_UTC = 1705312800.0;

// Sets TZ for the life of the object; the zone is re-read on both ends.
class ScopedZone {
public:
    // The member initializer sets TZ first, so the tzset in the body already sees the new zone.
    explicit ScopedZone(char const* zone) : m_env("TZ", zone) { tzset(); }

private:
    // A destructor body in ScopedZone would run before m_env is destroyed, while TZ still holds
    // the test's zone. Members are destroyed in reverse order of declaration, so this one,
    // declared first, goes last and reads the restored value. Swapping the two members would leave
    // the C library in the test's zone.
    struct Reread {
        ~Reread() { tzset(); }
    };
    Reread m_reread; // destroyed after m_env has restored TZ
    ScopedEnv m_env;
};

// Writes an executable shell script and gives its path.
std::string fake_tool(TempTree const& tree, std::string_view name, std::string_view body)
{
    // The body is pasted in unquoted, so it is shell code: paths put into it need their own
    // quotes, as the tests' "lsof ran" marker shows.
    auto path = tree.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Neither the path nor the bare name exists. Both matter, because a tool whose path does not start
// is tried again by its name.
ToolPath missing_tool()
{
    return { "/nonexistent/vorna-no-such-tool", "vorna-no-such-tool" };
}

ToolPaths tools_with_ps(std::string const& ps)
{
    // The fallback name does not exist either, so a script that fails to start cannot quietly be
    // replaced by the machine's own ps.
    ToolPaths tools;
    tools.ps = { ps, "vorna-no-such-tool" };
    tools.lsof = missing_tool();
    return tools;
}

// A stat file's text: the pid, the task name in parentheses, the state and
// the fields up to the start in ticks (field 22) and a few after it.
std::string stat_text(std::string_view pid, std::string_view task_name, std::uint64_t start_ticks = 5000)
{
    // The task name goes in without escaping, so a name that contains a parenthesis gives the
    // awkward text that readers have to cope with.
    std::string text = fmt::format("{} ({}) S", pid, task_name);
    // The pid, the name and the state are fields 1 to 3. Fields 4 to 21 are eighteen zeros, which
    // puts the start at field 22.
    for (int field = 4; field < 22; ++field)
        text += " 0";
    return text + fmt::format(" {} 0 0 0\n", start_ticks);
}

// A /proc tree of processes by pid and task name, under <tree>/proc.
ToolPaths tools_with_proc(TempTree& tree, std::vector<std::pair<std::string, std::string>> const& processes)
{
    // Only the stat files are made. A test that needs descriptors adds links under fd itself, and
    // a process without them has no fd directory.
    for (auto const& [pid, name] : processes)
        tree.write("proc/" + pid + "/stat", stat_text(pid, name));
    ToolPaths tools;
    // With both tools missing, whatever a test gets back must have come from the tree, unless it
    // sets a tool of its own.
    tools.ps = missing_tool();
    tools.lsof = missing_tool();
    tools.proc_root = tree.path("proc");
    return tools;
}

double now_seconds()
{
    // Whole seconds, so callers compare with some slack.
    return static_cast<double>(std::time(nullptr));
}

// Runs the scan on a thread of its own, as the scan pass does, and gives the
// answer it sent (which must arrive).
OpenPaths scan(bool use_lsof, ToolPaths const& tools, std::chrono::milliseconds lsof_limit = 10s)
{
    // The sender moves into the worker, so once the worker ends without sending, no sender is left
    // and the wait ends early.
    auto [sender, receiver] = one_shot<OpenPaths>();
    std::thread worker(scan_agent_processes, use_lsof, std::move(sender), tools, lsof_limit);
    auto received = receiver.receive_for(AGENT_SCAN_WAIT);
    // Joined before anything can return, since destroying a thread that is still joinable ends the
    // program.
    worker.join();
    EXPECT_TRUE(received.has_value()) << "the scan sent no answer";
    // There are two levels of optional: the outer says whether an answer arrived, the inner
    // whether the scan learned anything. Both misses return nullopt, and only the expectation
    // above tells a lost answer from a scan that reports none.
    return received ? std::move(*received) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------
// Evidence

TEST(ProcessEvidence, DefaultsToTheLiveSystemAndTellsItsForms)
{
    // A default-made value means the live system without lsof. Its table accessors give null and
    // none rather than an empty table, so a caller can tell "ask the system" from "known to be
    // empty".
    ProcessEvidence system;
    EXPECT_TRUE(std::holds_alternative<ProcessEvidence::System>(system.form));
    EXPECT_FALSE(system.is_fixed());
    EXPECT_FALSE(system.uses_lsof());
    EXPECT_EQ(system.start_times(), nullptr);
    EXPECT_FALSE(system.open_paths());

    ProcessEvidence lsof = ProcessEvidence::SystemWithLsof {};
    EXPECT_TRUE(lsof.uses_lsof());
    EXPECT_FALSE(lsof.is_fixed());

    ProcessEvidence fixed = ProcessEvidence::Fixed { .start_times = { { 7, 1.0 } }, .open_paths = Strings { "/a" } };
    EXPECT_TRUE(fixed.is_fixed());
    EXPECT_FALSE(fixed.uses_lsof());
    // Asserted because the next line reads through the pointer.
    ASSERT_NE(fixed.start_times(), nullptr);
    EXPECT_EQ(fixed.start_times()->size(), 1u);
    EXPECT_EQ(fixed.open_paths(), (Strings { "/a" }));

    // Fixed even with an empty table and no paths: the form decides, not what it holds.
    ProcessEvidence apps = ProcessEvidence::FixedWithApps { .start_times = {}, .open_paths = std::nullopt };
    EXPECT_TRUE(apps.is_fixed());
    EXPECT_FALSE(apps.open_paths());
    // Equality also covers the kind of form, so values of two different forms differ.
    EXPECT_EQ(apps, apps);
    EXPECT_NE(apps, fixed);
}

// ---------------------------------------------------------------------------
// Running tools

TEST(RunTool, CapturesOutputWholeAndIgnoresTheExitStatus)
{
    TempTree tree;
    // The carriage return comes back untouched, standard error is left out, and exit status 3 does
    // not discard the output.
    auto tool = fake_tool(tree, "t", "printf 'a\\r\\nb'; echo noise >&2; exit 3");
    EXPECT_EQ(run_tool({ tool, "vorna-no-such-tool" }, {}), "a\r\nb");

    // A million bytes is more than a pipe holds by default on Linux, so the output has to be read
    // while the tool is still writing. Waiting for the exit first would block both sides.
    auto big = fake_tool(tree, "big", "head -c 1000000 /dev/zero | tr '\\000' a");
    auto output = run_tool({ big, "vorna-no-such-tool" }, {});
    ASSERT_TRUE(output);
    EXPECT_EQ(output->size(), 1000000u);
}

TEST(RunTool, PassesArgumentsWithoutAShellAndGivesNullStandardInput)
{
    TempTree tree;
    // Each argument is printed in brackets, which shows "a b" kept in one piece, $HOME not
    // expanded and the empty argument not lost. The final cat copies standard input and adds
    // nothing, as null input ends at once; with a terminal as input it would wait.
    auto tool = fake_tool(tree, "t", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; cat");
    EXPECT_EQ(run_tool({ tool, "x" }, { "a b", "$HOME", "" }), "[a b][$HOME][]");
}

TEST(RunTool, FallsBackToTheBareNameAndGivesNoneWhenNothingStarts)
{
    // The path does not exist, so this output can only come from the second attempt with the bare
    // name "sh".
    EXPECT_EQ(run_tool({ "/nonexistent/sh", "sh" }, { "-c", "echo hi" }), "hi\n");
    EXPECT_EQ(run_tool(missing_tool(), {}), std::nullopt);
}

TEST(RunTool, OutputThatIsNotUtf8CountsAsNone)
{
    TempTree tree;
    // One bad byte, 0xFF, discards the whole output, including the valid "ok" before it. The
    // second tool prints octal 303 251, which is C3 A9, a valid é.
    EXPECT_EQ(run_tool({ fake_tool(tree, "t", "printf 'ok\\377\\n'"), "x" }, {}), std::nullopt);
    EXPECT_EQ(run_tool({ fake_tool(tree, "u", "printf 'caf\\303\\251\\n'"), "x" }, {}), "caf\xC3\xA9\n");
}

TEST(RunTool, SplitsLinesAtNewlineDroppingACarriageReturnBeforeIt)
{
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    // A newline ends a line rather than separating two, so "a\n" is one line and "a\n\n" is two.
    // Just one carriage return is dropped, and only directly before a newline: "a\r\r\nb" keeps
    // the first one, and the one at the very end of "b\r" stays.
    for (auto const& c : std::vector<Case> {
             { "", {} },
             { "a", { "a" } },
             { "a\n", { "a" } },
             { "a\n\n", { "a", "" } },
             { "a\r\nb\r", { "a", "b\r" } },
             { "\r\n", { "" } },
             { "a\r\r\nb", { "a\r", "b" } },
         }) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
}

// ---------------------------------------------------------------------------
// pid_alive and start times

TEST(PidAlive, SystemFormsSignalOnlyPidsInRange)
{
    // Both system forms must give the same answers; asking for lsof changes nothing about signals.
    for (ProcessEvidence evidence : { ProcessEvidence(ProcessEvidence::System {}),
             ProcessEvidence(ProcessEvidence::SystemWithLsof {}) }) {
        EXPECT_TRUE(pid_alive(evidence, getpid()));
        EXPECT_TRUE(pid_alive(evidence, 1)); // init, possibly another user's: EPERM counts as alive
        // Zero and negative numbers mean process groups to kill, not one process, so they have to
        // be refused before the call. Signal 0 to pid 0 would reach the caller's own group and
        // succeed.
        EXPECT_FALSE(pid_alive(evidence, 0));
        EXPECT_FALSE(pid_alive(evidence, -1));
        // One more than a 32-bit pid can hold. Narrowed without a check it would turn negative and
        // so address a group.
        EXPECT_FALSE(pid_alive(evidence, 2147483648LL));
        EXPECT_FALSE(pid_alive(evidence, -2147483648LL));
    }
}

TEST(PidAlive, FixedFormsAnswerFromTheirTableOnly)
{
    // Pid 0 is in the table to show that the range rule of the system forms does not apply here: a
    // fixed form only looks the number up, and this running process counts as dead because it is
    // not listed.
    std::map<std::int64_t, double> table { { 100, 5.0 }, { 0, 1.0 } };
    for (ProcessEvidence evidence : { ProcessEvidence(ProcessEvidence::Fixed { table, std::nullopt }),
             ProcessEvidence(ProcessEvidence::FixedWithApps { table, std::nullopt, false, false }) }) {
        EXPECT_TRUE(pid_alive(evidence, 100));
        EXPECT_TRUE(pid_alive(evidence, 0));
        EXPECT_FALSE(pid_alive(evidence, 101));
        EXPECT_FALSE(pid_alive(evidence, getpid()));
    }
}

TEST(ProcessStartTimes, SystemReadsThisProcessFromProc)
{
    std::int64_t self = getpid();
    std::int64_t gone = 2147483000; // above the kernel's pid limit
    auto starts = process_start_times(ProcessEvidence {}, { self, gone });
    // Asserted first, because the subscript below would add a missing pid with the value 0.
    ASSERT_TRUE(starts.contains(self));
    EXPECT_FALSE(starts.contains(gone));
    double start = starts[self];
    // The value is cut to whole seconds.
    EXPECT_EQ(start, std::floor(start));
    // A second of slack above for rounding; the lower bound takes this test process to be less
    // than five minutes old.
    EXPECT_LE(start, now_seconds() + 1);
    EXPECT_GE(start, now_seconds() - 300);
}

// The boot time and each process's start in ticks, whole seconds, as ps's
// lstart column gives them; no ps is started.
TEST(ProcessStartTimes, SystemAddsEachStartInTicksToTheBootTime)
{
    TempTree tree;
    // The start fields below are built from the machine's own tick rate, so the expected times
    // hold whatever that rate is.
    auto const hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    // Boot is set to 09:00:00 UTC, one hour before the constant.
    auto const boot = static_cast<std::int64_t>(JAN_15_10H_UTC) - 3600;
    tree.write("proc/stat", fmt::format("cpu  1 2 3 4\nintr 5\nbtime {}\nprocesses 9\n", boot));
    // 3600 seconds of ticks after boot is exactly 10:00:00.
    tree.write("proc/5/stat", stat_text("5", "claude", 3600 * hz));
    // One tick short of 3610 seconds. Dividing by the tick rate drops the remainder and gives
    // 3609, hence the + 9 expected below; rounding would give + 10.
    tree.write("proc/6/stat", stat_text("6", "claude", 3609 * hz + hz - 1));
    tree.write("proc/8/stat", "8 (cut short) S 1");
    auto args = tree.path("args");
    // This ps only records its arguments in a file. If that file does not exist at the end, ps was
    // never started.
    auto tools = tools_with_ps(fake_tool(tree, "ps", "echo \"$*\" >> '" + args + "'"));
    tools.proc_root = tree.path("proc");
    // Pids 5 and 6 read well. Pid 8 has a stat without a start field, and -7 and 9 have no entry,
    // so these three are left out of the map instead of getting a zero.
    auto starts = process_start_times(ProcessEvidence {}, { 5, 6, -7, 8, 9 }, tools);
    EXPECT_EQ(starts, (std::map<std::int64_t, double> { { 5, JAN_15_10H_UTC }, { 6, JAN_15_10H_UTC + 9 } }));
    EXPECT_FALSE(std::filesystem::exists(args));
}

TEST(ProcessStartTimes, WithoutABootTimeGivesNothing)
{
    TempTree tree;
    // The btime line is there but holds no number, so pid 5 gets no time even though its own stat
    // is complete.
    tree.write("proc/stat", "cpu  1 2 3 4\nbtime x\n");
    tree.write("proc/5/stat", stat_text("5", "claude"));
    // The second root has no stat file at all. This process's pid is in the list to show that the
    // real /proc is not used as a fallback.
    for (auto const& root : { tree.path("proc"), std::string("/nonexistent/proc") }) {
        ToolPaths tools;
        tools.proc_root = root;
        EXPECT_TRUE(process_start_times(ProcessEvidence {}, { 5, getpid() }, tools).empty()) << root;
    }
}

TEST(ProcessStartTimes, FixedFormsCopyListedPidsOfTheirTable)
{
    // Pid 300 is asked for but unknown, so it is absent from the answer; pid 200 is known but not
    // asked for, so it is absent too.
    std::map<std::int64_t, double> table { { 100, 1700000000.0 }, { 200, 5.0 } };
    ProcessEvidence evidence = ProcessEvidence::Fixed { table, std::nullopt };
    EXPECT_EQ(process_start_times(evidence, { 100, 300 }), (std::map<std::int64_t, double> { { 100, 1700000000.0 } }));
    ProcessEvidence apps = ProcessEvidence::FixedWithApps { table, std::nullopt, true, true };
    EXPECT_EQ(process_start_times(apps, { 200, getpid() }), (std::map<std::int64_t, double> { { 200, 5.0 } }));
}

// ---------------------------------------------------------------------------
// process_start_ticks

TEST(ProcessStartTicks, Field22CountsFromTheLastParenthesis)
{
    // Builds a stat line with realistic values in which the start is field 22, with the task name
    // and the start left open.
    auto line = [](std::string_view name, std::string_view start) {
        return fmt::format("4242 ({}) S 1 4242 4242 0 -1 4194560 1 0 0 0 3 1 0 0 20 0 1 0 {} 1 2 3\n", name, start);
    };
    struct Case {
        std::string text;
        std::optional<std::uint64_t> ticks;
    };
    // The name "a) R 9 9 (b" contains a closing parenthesis and text that looks like fields.
    // Counting from the first one would pick a wrong field, so the last one marks the end of the
    // name. A negative start, a number too large for 64 bits, a line that ends at field 21 and a
    // line without parentheses all give none.
    for (auto const& c : std::vector<Case> { { line("claude", "247453"), 247453 },
             { line("a) R 9 9 (b", "247453"), 247453 }, { line("tab\tand space", "5"), 5 },
             { line("claude", "-3"), std::nullopt }, { line("claude", "99999999999999999999"), std::nullopt },
             { "4242 (claude) S 1 4242 4242 0 -1 4194560 1 0 0 0 3 1 0 0 20 0 1 0", std::nullopt },
             { "4242 claude S 1 4242 4242 0 -1 4194560 1 0 0 0 3 1 0 0 20 0 1 0 5", std::nullopt }, { "", std::nullopt } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stat_start_ticks(c.text), c.ticks);
    }
}

TEST(ProcessStartTicks, SystemReadsTheStatFilesUnderTheProcRoot)
{
    TempTree tree;
    tree.write("proc/41/stat", "41 (claude) S 1 41 41 0 -1 4194560 1 0 0 0 3 1 0 0 20 0 1 0 247453 1 2\n");
    tree.write("proc/42/stat", "42 (cut short) S 1");
    ToolPaths tools;
    tools.proc_root = tree.path("proc");
    // Pid 42 is cut short and 43 has no directory; neither stops pid 41 from being read.
    EXPECT_EQ(process_start_ticks(ProcessEvidence {}, { 41, 42, 43 }, tools),
        (std::map<std::int64_t, std::uint64_t> { { 41, 247453 } }));

    // This process, from the real /proc.
    auto own = process_start_ticks(ProcessEvidence {}, { getpid() });
    ASSERT_TRUE(own.contains(getpid()));
    // The start never changes while a process lives, so two separate reads of its stat must agree.
    EXPECT_EQ(own[getpid()], stat_start_ticks(read_all("/proc/self/stat")));
}

TEST(ProcessStartTicks, FixedFormsKnowNoTicks)
{
    // This process's pid is listed with a start in seconds, and its ticks could be read from
    // /proc, but a fixed form neither converts the one nor looks up the other.
    ProcessEvidence fixed = ProcessEvidence::Fixed { { { getpid(), 1.0 } }, std::nullopt };
    EXPECT_TRUE(process_start_ticks(fixed, { getpid() }).empty());
    ProcessEvidence apps = ProcessEvidence::FixedWithApps { { { getpid(), 1.0 } }, std::nullopt, true, true };
    EXPECT_TRUE(process_start_ticks(apps, { getpid() }).empty());
}

TEST(ProcessStartTimes, PsLinesThatDoNotReadAreSkipped)
{
    // The texts carry no zone, so the expected values hold only with TZ fixed.
    ScopedZone zone("UTC");
    // A line that does not read is skipped without ending the parse. Pid 5 appears twice and the
    // later line wins, giving + 3. A sign, a tab after the pid, spaces at the end and a carriage
    // return are accepted; a pid with a letter in front, a pid alone and February 30 are not. The
    // last line needs no newline.
    auto starts = parse_start_time_lines(
        "  5 Mon Jan 15 10:00:00 2024\n"
        "x7 Mon Jan 15 10:00:00 2024\n"
        "8 not a start time\n"
        "\n"
        "   \n"
        "10\n"
        "+9 Mon Jan 15 10:00:01 2024  \r\n"
        "-3\tMon Jan 15 10:00:02 2024\n"
        "11 Mon Feb 30 10:00:00 2024\n"
        "5 Mon Jan 15 10:00:03 2024");
    EXPECT_EQ(starts,
        (std::map<std::int64_t, double> {
            { 5, JAN_15_10H_UTC + 3 }, { 9, JAN_15_10H_UTC + 1 }, { -3, JAN_15_10H_UTC + 2 } }));
}

TEST(ProcessStartTimes, StartTextsAreReadAsLocalTime)
{
    ScopedZone zone("America/New_York");
    auto starts = parse_start_time_lines("5 Mon Jan 15 10:00:00 2024\n6 Mon Jul 15 10:00:00 2024\n");
    // 10:00 in New York is 15:00 UTC in winter and 14:00 UTC in summer, so the offset has to be
    // found for each date. From January 15 to July 15, 2024 is 182 days, counting February 29.
    EXPECT_EQ(starts[5], JAN_15_10H_UTC + 5 * 3600);                        // EST
    EXPECT_EQ(starts[6], JAN_15_10H_UTC + 182 * 86400.0 + 4 * 3600);        // EDT
}

// ---------------------------------------------------------------------------
// parse_lstart

TEST(ParseLstart, ReadsTheLstartColumn)
{
    using F = LstartFields;
    struct Case {
        std::string_view text;
        std::optional<F> fields;
    };
    // Leap years follow the Gregorian rule: 1900 has no February 29, 2000 has one. Seconds run to
    // 61, so 60 and 61 read and 62 does not. The year must be four characters with any sign
    // counted, which is why "+024" is 24 and "-001" is -1 while "24" and "20245" fail. Names are
    // matched in any case but must be the three-letter forms. Hours, minutes and seconds may be
    // one digit. In the last row a no-break space and an ideographic space separate fields like
    // plain ones.
    for (auto const& c : std::vector<Case> {
             { "Mon Jan  1 09:05:07 2024", F { 2024, 1, 1, 9, 5, 7 } },
             { "Thu Feb 29 12:00:00 2024", F { 2024, 2, 29, 12, 0, 0 } },
             { "Wed Feb 29 12:00:00 2023", std::nullopt },
             { "Wed Feb 28 12:00:00 2023", F { 2023, 2, 28, 12, 0, 0 } },
             { "Tue Feb 29 00:00:00 1900", std::nullopt },
             { "Tue Feb 29 00:00:00 2000", F { 2000, 2, 29, 0, 0, 0 } },
             { "mon JAN 1 00:00:00 2024", F { 2024, 1, 1, 0, 0, 0 } },
             { "SUN dEc 31 23:59:59 1999", F { 1999, 12, 31, 23, 59, 59 } },
             { "Fri Mar 1 00:00:00 2024", F { 2024, 3, 1, 0, 0, 0 } }, // weekday need not match
             { "Sat Jun 30 23:59:60 2024", F { 2024, 6, 30, 23, 59, 60 } },
             { "Sat Jun 30 23:59:61 2024", F { 2024, 6, 30, 23, 59, 61 } },
             { "Sat Jun 30 23:59:62 2024", std::nullopt },
             { "Mon Jan 1 24:00:00 2024", std::nullopt },
             { "Mon Jan 1 00:60:00 2024", std::nullopt },
             { "Mon Jan 1 1:2:3 2024", F { 2024, 1, 1, 1, 2, 3 } },
             { "Mon Jan 1 +1:02:03 2024", F { 2024, 1, 1, 1, 2, 3 } },
             { "Mon Jan 1 09:05 2024", std::nullopt },
             { "Mon Jan 1 09:05:07:01 2024", std::nullopt },
             { "Mon Jan 1 09::07 2024", std::nullopt },
             { "Mon Jan 1 09:05:-7 2024", std::nullopt },
             { "Mon Jan 1 09:05:07 24", std::nullopt },
             { "Mon Jan 1 09:05:07 20245", std::nullopt },
             { "Mon Jan 1 09:05:07 +024", F { 24, 1, 1, 9, 5, 7 } },
             { "Mon Jan 1 09:05:07 -001", F { -1, 1, 1, 9, 5, 7 } },
             { "Mon Jan 1 09:05:07 20x4", std::nullopt },
             { "Mon Jan 1 09:05:07 2024 extra", std::nullopt },
             { "Jan 1 09:05:07 2024", std::nullopt },
             { "", std::nullopt },
             { "Xyz Jan 1 09:05:07 2024", std::nullopt },
             { "Monday Jan 1 09:05:07 2024", std::nullopt },
             { "Mon January 1 09:05:07 2024", std::nullopt },
             { "Mon Jan 0 09:05:07 2024", std::nullopt },
             { "Mon Jan 32 09:05:07 2024", std::nullopt },
             { "Mon Apr 31 09:05:07 2024", std::nullopt },
             { "Mon Apr +30 09:05:07 2024", F { 2024, 4, 30, 9, 5, 7 } },
             { "Mon Apr -3 09:05:07 2024", std::nullopt },
             { "  Mon\tJan\xC2\xA0" "1 09:05:07\xE3\x80\x80" "2024\n", F { 2024, 1, 1, 9, 5, 7 } },
         }) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_lstart(c.text), c.fields);
    }
}

// ---------------------------------------------------------------------------
// start_time_agrees

TEST(StartTimeAgrees, ValuesThatAreNotStartTextsAreNotCompared)
{
    ScopedZone zone("UTC");
    using nlohmann::json;
    // A null pointer stands for no recorded value; with nothing to compare, the answer is
    // agreement.
    EXPECT_TRUE(start_time_agrees(nullptr, 1.0));
    // None of these is a readable start text, so none may count against the process. The start
    // given is 1.0, decades away from the date inside the array, so an attempt to compare that
    // date would show as false.
    for (auto const& value : { json(nullptr), json(12345), json(-1.5), json(true), json(""), json("garbage"),
             json("Mon Feb 30 10:00:00 2024"), json::array({ "Mon Jan 15 10:00:00 2024" }), json::object() }) {
        SCOPED_TRACE(value.dump());
        EXPECT_TRUE(start_time_agrees(&value, 1.0));
    }
}

TEST(StartTimeAgrees, TextAgreesWithinThreeSecondsAsUtc)
{
    ScopedZone zone("UTC");
    nlohmann::json text = "Mon Jan 15 10:00:00 2024";
    struct Case {
        double offset;
        bool agrees;
    };
    // The limit is inclusive on both sides: 3 and -3 agree. 3.5 does not, so the difference is not
    // cut to whole seconds before the comparison.
    for (auto const& c : std::vector<Case> { { 0, true }, { 2, true }, { 3, true }, { -3, true }, { 3.5, false },
             { 4, false }, { -4, false }, { 3600, false } }) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(start_time_agrees(&text, JAN_15_10H_UTC + c.offset), c.agrees);
    }
}

TEST(StartTimeAgrees, TextAgreesWithinThreeSecondsAsLocalTime)
{
    ScopedZone zone("America/New_York");
    nlohmann::json text = "Mon Jan 15 10:00:00 2024";
    // New York is five hours behind UTC in January, so the text means 15:00 UTC when read as local
    // time.
    double local = JAN_15_10H_UTC + 5 * 3600; // 10:00 EST
    struct Case {
        double start;
        bool agrees;
    };
    // The text is tried both as local time and as UTC, and one match is enough. That is why a
    // start one second after 10:00 UTC agrees although it is five hours from the local reading,
    // while four seconds off fails under either.
    for (auto const& c : std::vector<Case> { { local, true }, { local + 3, true }, { local - 2, true },
             { local + 4, false }, { local - 4, false }, { JAN_15_10H_UTC + 1, true },
             { JAN_15_10H_UTC + 4, false } }) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(start_time_agrees(&text, c.start), c.agrees);
    }
    // A live start time read by process_start_times agrees with its own text.
    auto starts = parse_start_time_lines("1 Mon Jan 15 10:00:00 2024");
    // The parser reads local time as well, so a text and the start parsed from it must agree in a
    // zone other than UTC.
    EXPECT_TRUE(start_time_agrees(&text, starts[1]));
}

TEST(StartTimeAgrees, DigitTextIsTheStartInTicks)
{
    ScopedZone zone("UTC");
    struct Case {
        nlohmann::json proc_start;
        std::optional<std::uint64_t> ticks;
        bool agrees;
    };
    // Text made of digits is compared with the ticks, one tick apart at most, and not with the
    // seconds. "0" against 1 must agree, where an unsigned 0 - 1 would wrap to a huge difference.
    // Digits too large for 64 bits still count as a tick value that does not match. Without known
    // ticks there is nothing to compare, so the answer is agreement.
    for (auto const& c : std::vector<Case> {
             { "247453", 247453, true },
             { "247454", 247453, true },
             { "247452", 247453, true },
             { "247455", 247453, false },
             { "247451", 247453, false },
             { "1", 247453, false }, // the pid went to a process that started later
             { "0", 1, true },
             { "99999999999999999999", 247453, false },
             { "247453", std::nullopt, true }, // no ticks known: not compared
             { "Mon Jan 15 10:00:00 2024", 1, true }, // date texts keep to seconds
         }) {
        SCOPED_TRACE(c.proc_start.dump());
        EXPECT_EQ(start_time_agrees(&c.proc_start, JAN_15_10H_UTC, c.ticks), c.agrees);
    }
    // Known ticks do not help a date text: it is four seconds away, one beyond the limit, and
    // fails.
    nlohmann::json far_date = "Mon Jan 15 10:00:04 2024";
    EXPECT_FALSE(start_time_agrees(&far_date, JAN_15_10H_UTC, 247453));
}

// ---------------------------------------------------------------------------
// json_integer

TEST(JsonInteger, ReadsIntegersFromEveryKindOfValue)
{
    using nlohmann::json;
    // The ends of the range, to which numbers outside it are expected to be clamped.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        json value;
        std::optional<std::int64_t> integer;
    };
    // Numbers and texts treat overflow differently: the number 9223372036854775808 is clamped to
    // the maximum, but the same digits as text give none. Fractions are cut toward zero, so -1.9
    // is -1. The double 9223372036854775808.0 is one past the maximum, and casting it directly
    // would be undefined, so it must be clamped first. Text may have a sign, underscores and
    // surrounding Unicode spaces, but no fraction, exponent or inner space. Booleans count as 1
    // and 0; null, arrays and objects give none.
    for (auto const& c : std::vector<Case> {
             { true, 1 },
             { false, 0 },
             { 42, 42 },
             { -7, -7 },
             { json::parse("9223372036854775807"), max },
             { json::parse("9223372036854775808"), max },
             { json::parse("18446744073709551615"), max },
             { json::parse("-9223372036854775808"), min },
             { 1.9, 1 },
             { -1.9, -1 },
             { 0.5, 0 },
             { 1e300, max },
             { -1e300, min },
             { 9223372036854775808.0, max },
             { -9223372036854775808.0, min },
             { " 1_000 ", 1000 },
             { "1_000_000", 1000000 },
             { "_1_", 1 },
             { "+5", 5 },
             { "-5", -5 },
             { "\xC2\xA0" "12\xE3\x80\x80", 12 },
             { "-9223372036854775808", min },
             { "9223372036854775807", max },
             { "9223372036854775808", std::nullopt },
             { "99999999999999999999", std::nullopt },
             { "+", std::nullopt },
             { "-", std::nullopt },
             { "_", std::nullopt },
             { "1.5", std::nullopt },
             { "1e3", std::nullopt },
             { "abc", std::nullopt },
             { "12a", std::nullopt },
             { "1 000", std::nullopt },
             { "+-1", std::nullopt },
             { "", std::nullopt },
             { "   ", std::nullopt },
             { nullptr, std::nullopt },
             { json::array({ 1 }), std::nullopt },
             { json::object({ { "a", 1 } }), std::nullopt },
         }) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(json_integer(c.value), c.integer);
    }
}

// ---------------------------------------------------------------------------
// Antigravity

TEST(AntigravityRunning, ListingTestsEachLineAndStopsWhenBothAreKnown)
{
    // The second line settles the app and the third settles agy, so the fourth must not be asked
    // for.
    std::vector<std::string> lines { "/usr/bin/bash", "/Applications/Antigravity.app/Contents/MacOS/Electron",
        "/usr/local/bin/agy", "never read" };
    std::size_t pulled = 0;
    // The listing is pulled one line at a time, and nullopt marks its end. The counter goes up
    // with each line handed out and so shows how far the reader went.
    auto running = antigravity_in_listing([&]() -> std::optional<std::string> {
        if (pulled == lines.size())
            return std::nullopt;
        return lines[pulled++];
    });
    EXPECT_EQ(running, (AntigravityRunning { true, true }));
    EXPECT_EQ(pulled, 3u);
}

TEST(AntigravityRunning, ListingCases)
{
    struct Case {
        std::vector<std::string> lines;
        AntigravityRunning running;
    };
    // Matching is by exact name and case. "Antigravity" counts as the last part of a path, and
    // "Antigravity.app" only as a folder inside one, not alone. A language server counts when it
    // lies under an Antigravity folder, not when the word appears among its arguments. "agy" must
    // be the whole last part after outer spaces are trimmed, so "agy-helper" and "agy/" fail.
    // Blank lines do not end the listing.
    for (auto const& c : std::vector<Case> {
             { {}, { false, false } },
             { { "/opt/Antigravity/bin/language_server" }, { true, false } },
             { { "language_server" }, { false, false } },
             { { "/opt/x/language_server_linux_x64 --from Antigravity" }, { false, false } },
             { { "Antigravity" }, { true, false } },
             { { "/usr/share/Antigravity" }, { true, false } },
             { { "/usr/share/antigravity/antigravity" }, { false, false } },
             { { "Antigravity.app" }, { false, false } },
             { { "/x/Antigravity.app/y" }, { true, false } },
             { { "  /usr/bin/agy  " }, { false, true } },
             { { "agy" }, { false, true } },
             { { "AGY" }, { false, false } },
             { { "/bin/agy-helper" }, { false, false } },
             { { "agy/" }, { false, false } },
             { { "", "   ", "agy", "Antigravity" }, { true, true } },
         }) {
        SCOPED_TRACE(c.lines.empty() ? std::string("(none)") : c.lines.front());
        // Starts again at zero for each case, as the lambda below refers to it.
        std::size_t next = 0;
        auto running = antigravity_in_listing([&]() -> std::optional<std::string> {
            if (next == c.lines.size())
                return std::nullopt;
            return c.lines[next++];
        });
        EXPECT_EQ(running, c.running);
    }
}

TEST(AntigravityRunning, FixedFormsAnswerWithoutLooking)
{
    // The root does not exist, so an answer of true can only come from the form itself.
    ToolPaths nowhere;
    nowhere.proc_root = "/nonexistent";
    // The plain fixed form has no flags of its own and reports both as running; the other form
    // reports its flags in the order app, then agy.
    EXPECT_EQ(antigravity_app_running(ProcessEvidence::Fixed {}, nowhere), (AntigravityRunning { true, true }));
    EXPECT_EQ(antigravity_app_running(ProcessEvidence::FixedWithApps { {}, std::nullopt, false, true }, nowhere),
        (AntigravityRunning { false, true }));
    EXPECT_EQ(antigravity_app_running(ProcessEvidence::FixedWithApps { {}, std::nullopt, true, false }, nowhere),
        (AntigravityRunning { true, false }));
}

TEST(AntigravityRunning, SystemFormsReadEveryProcessOfProc)
{
    TempTree tree;
    // The link's target need not exist, as only its text is read.
    tree.symlink("100/exe", "/opt/Antigravity.app/Contents/MacOS/Electron");
    // The length keeps the NUL bytes that separate arguments in a cmdline file: 3 + 1 + 6 + 1 =
    // 11.
    tree.write("200/cmdline", std::string("agy\0--flag\0", 11));
    tree.write("300/comm", "bash\n");
    tree.write("self/comm", "agy\n"); // not a numeric entry
    ToolPaths tools;
    tools.proc_root = tree.root();
    EXPECT_EQ(antigravity_app_running(ProcessEvidence {}, tools), (AntigravityRunning { true, true }));

    TempTree cli_only;
    // 32 characters of path, a NUL, "-x" and a NUL make 36. Here the self entry is the only one
    // that names agy, so the second flag must come out false.
    cli_only.write("400/cmdline", std::string("/opt/Antigravity/language_server\0-x\0", 36));
    cli_only.write("self/comm", "agy\n");
    tools.proc_root = cli_only.root();
    EXPECT_EQ(antigravity_app_running(ProcessEvidence::SystemWithLsof {}, tools), (AntigravityRunning { true, false }));

    // A process table that cannot be listed counts as nothing running, not as an error.
    tools.proc_root = "/nonexistent";
    EXPECT_EQ(antigravity_app_running(ProcessEvidence {}, tools), (AntigravityRunning { false, false }));

    // The real table answers without failing (whatever runs on this machine).
    antigravity_app_running(ProcessEvidence {});
}

TEST(AntigravityRunning, ProcessLineIsExecutableElseCommandElseTaskName)
{
    TempTree tree;
    // Entry 1 has both an exe link and a cmdline, and the link wins.
    tree.symlink("1/exe", "/usr/bin/real");
    tree.write("1/cmdline", std::string("argv0\0", 6));
    // Without an exe link the first argument is taken, up to its NUL. The "/x/agy" after it must
    // not show up, or a script's argument would pass for the program.
    tree.write("2/cmdline", std::string("/usr/bin/node\0/x/agy\0", 21));
    tree.write("2/comm", "node\n");
    // An empty cmdline, as kernel threads have, leads on to the task name, whose newline is
    // dropped.
    tree.write("3/cmdline", "");
    tree.write("3/comm", "kworker/0:1\n");
    tree.mkdir("4");
    EXPECT_EQ(proc_command_line(tree.root(), "1"), "/usr/bin/real");
    EXPECT_EQ(proc_command_line(tree.root(), "2"), "/usr/bin/node");
    EXPECT_EQ(proc_command_line(tree.root(), "3"), "kworker/0:1");
    // A directory with none of the three sources gives none, just like a pid without a directory.
    EXPECT_EQ(proc_command_line(tree.root(), "4"), std::nullopt);
    EXPECT_EQ(proc_command_line(tree.root(), "5"), std::nullopt);

    char exe[4096];
    // readlink does not end the text with a NUL, so the string below is made from the returned
    // length.
    auto n = ::readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(n, 0);
    EXPECT_EQ(proc_command_line("/proc", std::to_string(getpid())), std::string(exe, static_cast<std::size_t>(n)));
}

// A process's line is read once while its stat tells the same process: the
// same start and task name. A reused pid starts at another tick, a new
// program brings its own task name, and a process without a readable stat
// is read every time.
TEST(AntigravityRunning, LinesAreReadAgainOnlyForANewProcessOrProgram)
{
    TempTree tree;
    auto const root = tree.path("proc");
    ToolPaths tools;
    tools.proc_root = root;
    // Writes the process afresh with a command line that makes the app count as running.
    auto app = [&](std::uint64_t ticks, std::string_view task_name) {
        tree.write("proc/100/stat", stat_text("100", task_name, ticks));
        tree.write("proc/100/cmdline", std::string("/opt/Antigravity/language_server\0-x\0", 36));
    };
    // With the cmdline gone, a fresh read finds no command at all. An answer of true afterwards
    // can therefore only be a remembered line.
    auto forget_line = [&] { std::filesystem::remove(tree.path("proc/100/cmdline")); };
    auto running = [&] { return antigravity_app_running(ProcessEvidence {}, tools).app; };

    app(5000, "language_server");
    ASSERT_TRUE(running());
    forget_line();
    EXPECT_TRUE(running()); // the same process: its line is not read again

    struct Case {
        char const* name;
        std::uint64_t ticks;
        std::string_view task_name;
    };
    // Each case removes the cmdline before the next look, so a new identity forces a fresh read
    // that finds nothing and gives false; a line kept by mistake would still say true.
    for (auto const& c : {Case {"the pid reused", 6000, "language_server"}, Case {"a new program", 6000, "sh"}}) {
        SCOPED_TRACE(c.name);
        app(c.ticks, c.task_name);
        forget_line();
        tree.write("proc/100/stat", stat_text("100", c.task_name, c.ticks));
        EXPECT_FALSE(running());
        // The start moves on by one tick to make yet another process, so the empty result just
        // found does not count for it either.
        app(c.ticks + 1, c.task_name);
        EXPECT_TRUE(running());
    }

    // Without a stat there is no identity to remember a line under. The cmdline still exists at
    // first, so the answer is true, and it turns false as soon as the file goes.
    std::filesystem::remove(tree.path("proc/100/stat"));
    EXPECT_TRUE(running());
    forget_line();
    EXPECT_FALSE(running());

    // A pid gone from the table is forgotten: when it comes back, it is read.
    app(7000, "language_server");
    ASSERT_TRUE(running());
    // The look while the pid is missing is what drops the remembered line. The entry then returns
    // with the same start and name but without a cmdline, so true would mean that the old line was
    // kept.
    std::filesystem::remove_all(tree.path("proc/100"));
    EXPECT_FALSE(running());
    tree.write("proc/100/stat", stat_text("100", "language_server", 7000));
    EXPECT_FALSE(running());
}

// ---------------------------------------------------------------------------
// Agent process scan: the parts

TEST(AgentProcessScan, OnlyCommandsNamedExactlyCodexCount)
{
    // The pid ends at the first blank, and the rest of the line is the command, so a path with
    // spaces (107) still works. The last part of the path must be exactly "codex": a folder of
    // that name (109), a suffix (103, 105, 111) and a capital (104) do not count. Blanks and a
    // carriage return at the end are dropped. Lines with only a pid or only a command are skipped.
    auto pids = codex_pids_in_listing(
        "  101 /usr/local/bin/codex\n"
        "102 codex\n"
        "103 /opt/codex-x\n"
        "104 Codex\n"
        "105 /x/codex.js\n"
        "106\n"
        "\n"
        "107   /some folder/with space/codex\r\n"
        "108\tcodex\n"
        " 109 /a/codex/node\n"
        "110 /a/codex \n"
        "111 codexx\n"
        "codex\n");
    EXPECT_EQ(pids, (std::vector<std::string> { "101", "102", "107", "108", "110" }));
}

TEST(AgentProcessScan, OnlyLsofNameLinesGivePaths)
{
    // Each line's first character tells its kind, and only lines that begin with n give a path:
    // the rest of the line, spaces included. A bare "n" gives an empty path, which is kept. "
    // p/no" begins with a blank and is passed over.
    EXPECT_EQ(lsof_paths("p1\nfcwd\nn/a\nf3\nn/b c\r\nnx\n\nn\nk9\nP/no\n p/no\n"),
        (Strings { "/a", "/b c", "x", "" }));
    EXPECT_EQ(lsof_paths(""), Strings {});
}

TEST(AgentProcessScan, DescriptorLinksGiveFileSystemPathsOnly)
{
    TempTree tree;
    tree.symlink("4242/fd/0", "/dev/null");
    tree.symlink("4242/fd/3", "/tmp/lock");
    tree.symlink("4242/fd/4", "socket:[123]");
    tree.symlink("4242/fd/5", "pipe:[9]");
    tree.symlink("4242/fd/6", "anon_inode:[eventfd]");
    // Begins with a slash like a real path, so the slash alone is not enough to accept a target.
    tree.symlink("4242/fd/7", "/memfd:jit (deleted)");
    // Left out because it is not valid UTF-8.
    tree.symlink("4242/fd/9", "/tmp/\xFF");
    tree.symlink("12/fd/1", "/home/u/.codex/x");
    tree.mkdir("13");
    // Pids without a directory, without an fd folder, not numeric or beyond 32 bits are passed
    // over without failing the call. "+12" is read as the number 12, which is why the link of
    // process 12 is in the result although "12" is not listed.
    auto paths = descriptor_paths(tree.root(), { "4242", "77", "abc", "13", "2147483648", "+12" });
    EXPECT_EQ(paths, (Strings { "/dev/null", "/tmp/lock", "/home/u/.codex/x" }));
}

TEST(AgentProcessScan, DescriptorLinksOfThisProcessIncludeAnOpenFile)
{
    TempTree tree;
    auto file = tree.write("held open", "x");
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Has to run while the descriptor is still open. The first pid does not exist and must not
    // prevent the second from being read.
    auto paths = descriptor_paths("/proc", { "2147483000", std::to_string(getpid()) });
    ::close(fd);
    EXPECT_TRUE(paths.contains(file));
    for (auto const& path : paths)
        EXPECT_TRUE(path.starts_with('/')) << path;
}

// ---------------------------------------------------------------------------
// Agent process scan: the whole call

TEST(AgentProcessScan, NoCodexProcessGivesAnEmptySetAndStartsNoLsof)
{
    TempTree tree;
    auto marker = tree.path("lsof ran");
    auto tools = tools_with_proc(tree, {{"1", "init"}, {"2", "bash"}, {"3", "codex-x"}});
    // This lsof leaves a file behind if it is ever started, and the last check of the test is that
    // no such file exists.
    tools.lsof = { fake_tool(tree, "lsof", "touch '" + marker + "'"), "vorna-no-such-tool" };
    // An empty set, not none: the table was read and holds no codex process, so nothing is open.
    EXPECT_EQ(scan(true, tools), OpenPaths(Strings {}));
    EXPECT_EQ(scan(false, tools), OpenPaths(Strings {}));
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

TEST(AgentProcessScan, ProcThatCannotBeListedGivesNone)
{
    ToolPaths tools;
    tools.proc_root = "/nonexistent/proc";
    // With no table to list, nothing is known, and that must not look like "no files open". Asking
    // for lsof makes no difference, as its pids come from the same table.
    EXPECT_EQ(scan(false, tools), OpenPaths(std::nullopt));
    EXPECT_EQ(scan(true, tools), OpenPaths(std::nullopt));
}

// The task name is what `ps -o comm=` prints: field 2 of the stat file, read
// up to its last parenthesis; entries that are not pids, and processes whose
// stat does not read, are passed over. The pids come in the table's order.
TEST(AgentProcessScan, CodexPidsAreThoseWhoseTaskNameIsExactlyCodex)
{
    TempTree tree;
    // Process 7 gets the text "7 (codex)) S". Reading to the last parenthesis gives "codex)",
    // which does not match; stopping at the first would wrongly accept it.
    auto tools = tools_with_proc(tree,
        {{"4242", "codex"}, {"77", "codex"}, {"5", "bash"}, {"6", "Codex"}, {"7", "codex)"}, {"8", "node"},
            {"9", "co dex"}, {"10", "\xFF"}});
    // Named codex, but "self" is not a pid; counting it would list a process twice.
    tree.write("proc/self/stat", stat_text("1", "codex"));
    tree.write("proc/11/stat", "11 (codex) S 0\n"); // cut before the start
    tree.mkdir("proc/12");
    // 77 comes before 4242 by number; sorted as text they would be the other way round.
    EXPECT_EQ(codex_pids_in_proc(tools.proc_root), (std::vector<std::string> {"77", "4242"}));
    EXPECT_EQ(codex_pids_in_proc("/nonexistent/proc"), std::nullopt);
}

TEST(AgentProcessScan, ReadsDescriptorsOfCodexProcessesFromProc)
{
    TempTree tree;
    // Process 77 is a codex process without an fd folder. It adds nothing, and the scan still
    // gives the paths of the other.
    auto tools = tools_with_proc(tree, {{"4242", "codex"}, {"77", "codex"}, {"5", "bash"}});
    tree.symlink("proc/4242/fd/3", "/tmp/lock");
    tree.symlink("proc/4242/fd/4", "socket:[1]");
    // Belongs to bash, so its descriptor must not appear in the answer.
    tree.symlink("proc/5/fd/3", "/not/codex");
    EXPECT_EQ(scan(false, tools), OpenPaths(Strings { "/tmp/lock" }));
}

TEST(AgentProcessScan, RunsLsofOnceForAllCodexPids)
{
    TempTree tree;
    auto tools = tools_with_proc(tree, {{"4242", "codex"}, {"77", "codex"}, {"5", "node"}});
    // The script prints its own arguments as one more name line, so they turn up in the answer as
    // if they were a path. The exit status of 1 must not discard the output.
    tools.lsof = { fake_tool(tree, "lsof",
                       "printf 'p4242\\nfcwd\\nn/home/u\\nf3\\nn/tmp/lock file\\r\\nn%s\\n' \"$*\"; exit 1"),
        "vorna-no-such-tool" };
    // One line of arguments with both pids joined by a comma shows a single run; a run for each
    // pid would leave two such entries.
    EXPECT_EQ(scan(true, tools), OpenPaths(Strings { "/home/u", "/tmp/lock file", "-b -w -n -P -Fn -p 77,4242" }));
}

TEST(AgentProcessScan, LsofThatCannotStartOrIsNotUtf8GivesNone)
{
    TempTree tree;
    auto tools = tools_with_proc(tree, {{"4242", "codex"}});
    // lsof is missing here, and the scan does not fall back to the descriptor links.
    EXPECT_EQ(scan(true, tools), OpenPaths(std::nullopt));
    // The first line is a good path, but the bad byte in the second discards the whole output, so
    // no partial set comes back.
    tools.lsof = { fake_tool(tree, "lsof", "printf 'n/a\\nn/\\377\\n'"), "x" };
    EXPECT_EQ(scan(true, tools), OpenPaths(std::nullopt));
}

TEST(AgentProcessScan, LsofPastItsLimitIsKilledAndLeavesNoProcess)
{
    TempTree tree;
    auto pid_file = tree.path("lsof.pid");
    auto tools = tools_with_proc(tree, {{"4242", "codex"}});
    // $$ is the shell's pid, and exec keeps it for the sleep, so the file names the very process
    // that has to be killed. The early line shows that output received before the limit is not
    // returned as a partial answer.
    tools.lsof = { fake_tool(tree, "lsof", "printf 'n/early\\n'; echo $$ > '" + pid_file + "'; exec sleep 30"), "x" };

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(scan(true, tools, 300ms), OpenPaths(std::nullopt));
    auto elapsed = std::chrono::steady_clock::now() - started;
    // Not before the limit, and far sooner than the 30 seconds the sleep would take.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 5s);

    auto text = read_all(pid_file);
    ASSERT_FALSE(text.empty());
    pid_t lsof_pid = std::stoi(text);
    errno = 0;
    // Signal 0 still succeeds on a zombie, so this failure with ESRCH shows that the child was
    // waited for as well as killed.
    EXPECT_EQ(::kill(lsof_pid, 0), -1); // killed and reaped, not a zombie
    EXPECT_EQ(errno, ESRCH);
}

// A real process named "codex" (a copy of sleep) that holds a file open.
class FakeCodex {
public:
    FakeCodex(TempTree const& tree, std::string held)
    {
        auto binary = tree.path("bin/codex");
        std::filesystem::create_directories(tree.path("bin"));
        // Linux names a task after the file it executes, so a copy called codex is enough to be
        // found as one.
        std::filesystem::copy_file("/bin/sleep", binary);
        // After -c comes the script, then its $0 (the binary) and $1 (the held file). The shell
        // opens the file as descriptor 3, and exec replaces the shell while keeping both the pid
        // and the open descriptor.
        std::vector<std::string> args { "/bin/sh", "-c", "exec 3<\"$1\"; exec \"$0\" 30", binary, std::move(held) };
        // Holds pointers into the strings of args, so args must not change until the spawn is
        // done. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // After a failed spawn the pid has no defined value, so it is set back to -1 for the
        // checks here and in the destructor.
        if (posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        // Wait until the shell has become the codex process.
        for (int i = 0; i < 400 && m_pid > 0; ++i) {
            // Until the exec has happened the name is still the shell's. The loop gives up after
            // 400 rounds of 5 ms, about two seconds, without reporting it, so a test has to check
            // the name itself.
            if (read_all("/proc/" + std::to_string(m_pid) + "/comm") == "codex\n")
                return;
            std::this_thread::sleep_for(5ms);
        }
    }
    // The wait after the kill keeps a zombie from staying behind. The guard matters: kill with -1
    // would signal every process this user may signal.
    ~FakeCodex()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same pid a second time, when it may already belong to
    // another process.
    FakeCodex(FakeCodex const&) = delete;
    FakeCodex& operator=(FakeCodex const&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

TEST(AgentProcessScan, FindsTheFilesARealCodexProcessHoldsOpen)
{
    TempTree tree;
    // Must exist before the shell starts, as opening a missing file for reading fails.
    auto held = tree.write("codex/lock", "");
    FakeCodex codex(tree, held);
    ASSERT_GT(codex.pid(), 0);
    // The constructor can time out, so the name is checked before the scans rely on it.
    ASSERT_EQ(read_all("/proc/" + std::to_string(codex.pid()) + "/comm"), "codex\n");

    // Default tools mean the real /proc. Other codex processes on the machine may add paths, so
    // the test looks for its own file instead of comparing whole sets.
    auto from_proc = scan(false, ToolPaths {});
    ASSERT_TRUE(from_proc);
    EXPECT_TRUE(from_proc->contains(held));

    // Needs a working lsof on the machine; without one the scan gives none and the assertion
    // fails.
    auto from_lsof = scan(true, ToolPaths {});
    ASSERT_TRUE(from_lsof);
    EXPECT_TRUE(from_lsof->contains(held));
}

TEST(AgentProcessScan, ScanPassWaitsForTheWorkersAnswer)
{
    auto [sender, receiver] = one_shot<OpenPaths>();
    // The sender is moved into the thread's function, and the short sleep makes the wait begin
    // before there is an answer.
    std::thread worker([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        s.send(Strings { "/x" });
    });
    EXPECT_EQ(await_worker_result(receiver, AGENT_SCAN_WAIT), (Strings { "/x" }));
    worker.join();
}

// ---------------------------------------------------------------------------
// One-shot channel

TEST(OneShot, DeliversTheOneValue)
{
    auto [sender, receiver] = one_shot<int>();
    sender.send(5);
    // The first value has used the sender up, so 6 is dropped rather than queued or put in place
    // of 5.
    sender.send(6); // the sender is spent
    EXPECT_EQ(receiver.receive_for(1s), 5);
    // The value was handed out by the first call, so a second one gets nothing.
    EXPECT_EQ(receiver.receive_for(0ms), std::nullopt);
}

TEST(OneShot, WaitEndsAtItsLimitWhileTheSenderLives)
{
    auto [sender, receiver] = one_shot<int>();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive_for(50ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    // A wait that ran out does not close the channel: a value sent later can still be received,
    // and a limit of zero is enough once it is there.
    sender.send(1);
    EXPECT_EQ(receiver.receive_for(0ms), 1);
}

TEST(OneShot, DroppedSenderEndsTheWaitAtOnce)
{
    auto [sender, receiver] = one_shot<int>();
    std::thread worker([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(20ms);
        // The local takes the sender over and is destroyed at the end of the body without having
        // sent anything.
        auto gone = std::move(s);
    });
    auto started = std::chrono::steady_clock::now();
    // A missing sender ends the wait with none long before the 10 seconds are over; the time check
    // below tells this apart from a wait that ran out.
    EXPECT_EQ(receiver.receive_for(10s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    worker.join();
}

TEST(OneShot, MovedSenderStillDelivers)
{
    auto [sender, receiver] = one_shot<std::string>();
    // The sender is moved twice, and both emptied senders are still alive when the last one sends.
    // The link to the receiver has to travel with each move.
    auto moved = std::move(sender);
    OneShotSender<std::string> target = std::move(moved);
    target.send("v");
    EXPECT_EQ(receiver.receive_for(1s), "v");
}

TEST(OneShot, AwaitWorkerResultFlattensTheAnswer)
{
    {
        // The channel carries an optional here, so the wait yields an optional inside an optional.
        // The four blocks show that only a real value comes through.
        auto [sender, receiver] = one_shot<std::optional<int>>();
        sender.send(3);
        EXPECT_EQ(await_worker_result(receiver, 1s), 3);
    }
    {
        auto [sender, receiver] = one_shot<std::optional<int>>();
        // An answer did arrive, but it says none, and the caller sees the same as for no answer.
        sender.send(std::nullopt);
        EXPECT_EQ(await_worker_result(receiver, 1s), std::nullopt);
    }
    {
        auto [sender, receiver] = one_shot<std::optional<int>>();
        { auto gone = std::move(sender); }
        // The sender was dropped just above, so the long limit is not used up.
        EXPECT_EQ(await_worker_result(receiver, 10s), std::nullopt);
    }
    {
        // The sender lives to the end of the block without sending, so this wait runs its full 10
        // ms and then gives none.
        auto [sender, receiver] = one_shot<std::optional<int>>();
        EXPECT_EQ(await_worker_result(receiver, 10ms), std::nullopt);
    }
}
