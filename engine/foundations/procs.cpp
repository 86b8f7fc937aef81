#include "engine/foundations/procs.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/text.h"
#include "engine/foundations/timefmt.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <spawn.h>
#include <unordered_map>
#include <unordered_set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorna::scanner {

namespace {

// ---------------------------------------------------------------------------
// Text helpers

// Byte length of the white-space character at position i, or 0 when the
// character there is not white space (bytes that are not UTF-8 never are).
std::size_t space_at(std::string_view text, std::size_t i)
{
    auto const scalar = text::decode(text, i);
    return scalar.valid && text::is_unicode_space(scalar.code_point) ? scalar.length : 0;
}

// Splits at the first white-space character: (before, after it). None when
// the text holds no white space.
std::optional<std::pair<std::string_view, std::string_view>> split_at_space(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (auto n = space_at(text, i))
            return std::pair { text.substr(0, i), text.substr(i + n) };
    }
    return std::nullopt;
}

std::vector<std::string_view> split_at_space_runs(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        auto n = space_at(text, i);
        if (n == 0) {
            if (start == std::string_view::npos)
                start = i;
            ++i;
            continue;
        }
        if (start != std::string_view::npos)
            pieces.push_back(text.substr(start, i - start));
        start = std::string_view::npos;
        i += n;
    }
    if (start != std::string_view::npos)
        pieces.push_back(text.substr(start));
    return pieces;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An unsigned decimal with an optional leading "+"; overflow gives none.
std::optional<std::uint32_t> read_u32(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (!all_digits(text))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Plain decimal digits; overflow gives none.
std::optional<std::uint64_t> read_u64(std::string_view text)
{
    if (!all_digits(text))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A signed decimal with an optional leading "+" or "-"; overflow gives none.
template <class Int>
std::optional<Int> read_signed(std::string_view text)
{
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!all_digits(text))
        return std::nullopt;
    // Read the digits with the sign attached so that the minimum value reads.
    std::string digits = negative ? "-" : "";
    digits.append(text);
    Int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// ---------------------------------------------------------------------------
// Calendar

bool is_leap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t month_length(std::int64_t year, std::uint32_t month)
{
    static constexpr std::array<std::uint32_t, 12> lengths { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap(year) ? 29 : lengths[month - 1];
}

double utc_seconds(LstartFields const& f)
{
    return static_cast<double>(
        timefmt::days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second);
}

// The fields as local time, the system deciding whether summer time applies.
std::optional<double> local_seconds(LstartFields const& f)
{
    timefmt::init_time_zone();
    std::tm tm {};
    tm.tm_sec = static_cast<int>(f.second);
    tm.tm_min = static_cast<int>(f.minute);
    tm.tm_hour = static_cast<int>(f.hour);
    tm.tm_mday = static_cast<int>(f.day);
    tm.tm_mon = static_cast<int>(f.month) - 1;
    tm.tm_year = static_cast<int>(f.year - 1900);
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<double>(t);
}

// ---------------------------------------------------------------------------
// Child processes

struct Child {
    pid_t pid = -1;
    UniqueFd out; // read end of the child's standard output
};

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Starts the program with stdin and stderr on /dev/null and stdout on a pipe.
std::optional<Child> spawn_reading_stdout(ToolPath const& program, std::vector<std::string> const& args)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd read_end(ends[0]);
    // Keep the write end above the standard descriptors, so that the dup2
    // below always makes a fresh descriptor without the close-on-exec flag.
    UniqueFd write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
    ::close(ends[1]);
    if (!write_end.valid())
        return std::nullopt;

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Descriptors that other parts of the program opened without
    // close-on-exec must not reach the tool (a pipe held there never ends).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    bool by_path = !program.absolute.empty() && stat_path(program.absolute).has_value();
    std::string const& name = by_path ? program.absolute : program.bare;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int error = by_path ? posix_spawn(&pid, name.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                        : posix_spawnp(&pid, name.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0)
        return std::nullopt;
    return Child { pid, std::move(read_end) };
}

void reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

// The child's whole output; bytes read before a read error are kept.
std::string read_to_end(int fd)
{
    return scanner::read_to_end(fd, "output", static_cast<std::size_t>(-1), OnReadError::EndRead)
        .value_or(std::string());
}

// Reads at most `cap` bytes of a small file; none when it cannot be opened.
std::optional<std::string> read_small_file(std::string const& path, std::size_t cap)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    return scanner::read_to_end(file->get(), path, cap, OnReadError::EndRead).value_or(std::string());
}

// The target of a link relative to an open folder (dir_fd may be AT_FDCWD).
std::optional<std::string> read_link_at(int dir_fd, char const* name)
{
    std::string target(1024, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir_fd, name, target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= 65536)
            return std::nullopt;
        target.resize(target.size() * 2);
    }
}

// ---------------------------------------------------------------------------
// The lsof form of the process scan

// Pid texts that read as positive integers, in the plain decimal form.
std::vector<std::string> safe_pid_texts(std::vector<std::string> const& pid_texts)
{
    std::vector<std::string> safe;
    for (auto const& text : pid_texts) {
        auto pid = read_signed<std::int64_t>(text);
        if (pid && *pid > 0)
            safe.push_back(std::to_string(*pid));
    }
    return safe;
}

std::string join(std::vector<std::string> const& pieces, std::string_view separator)
{
    std::string joined;
    for (auto const& piece : pieces) {
        if (!joined.empty())
            joined.append(separator);
        joined.append(piece);
    }
    return joined;
}

OpenPaths lsof_open_paths(ToolPath const& lsof, std::vector<std::string> const& pid_texts,
    std::chrono::milliseconds limit)
{
    // ps prints plain positive pids; a text that is not one names no process
    // whose files could be listed, as in the descriptor form.
    auto pids = safe_pid_texts(pid_texts);
    if (pids.empty())
        return std::set<std::string> {};
    auto child = spawn_reading_stdout(lsof, { "-b", "-w", "-n", "-P", "-Fn", "-p", join(pids, ",") });
    if (!child)
        return std::nullopt;
    pid_t pid = child->pid;

    // The reader ends by itself once lsof's output closes. When it could not
    // start, the wait ends at once and lsof is killed and reaped below, so
    // that it never outlives the call.
    auto bytes = await_worker_result(
        start_detached_worker([out = std::move(child->out)]() mutable { return read_to_end(out.get()); }), limit);
    if (!bytes) {
        ::kill(pid, SIGKILL);
        reap(pid);
        return std::nullopt;
    }
    reap(pid);
    if (!text::is_valid_utf8(*bytes))
        return std::nullopt;
    return lsof_paths(*bytes);
}

// The pid entries of a /proc folder, smallest pid first, as ps lists them.
std::optional<std::vector<std::string>> proc_pid_names(std::string const& proc_root)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(proc_root.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (all_digits(name))
            names.emplace_back(name);
    }
    std::ranges::sort(names, [](std::string const& a, std::string const& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

// What a process's stat file tells of it: its task name (field 2, which a
// new program sets) and its start in ticks since boot.
struct StatFacts {
    std::string task_name;
    std::uint64_t start_ticks = 0;
    bool operator==(StatFacts const&) const = default;
};

std::optional<StatFacts> stat_facts(std::string const& proc_root, std::string_view pid)
{
    auto text = read_small_file(proc_root + "/" + std::string(pid) + "/stat", 4096);
    if (!text)
        return std::nullopt;
    auto open = text->find('(');
    auto close = text->rfind(')');
    auto ticks = stat_start_ticks(*text);
    if (open == std::string::npos || close == std::string::npos || close < open || !ticks)
        return std::nullopt;
    return StatFacts {text->substr(open + 1, close - open - 1), *ticks};
}

// The command lines of the processes, kept per pid while the process is the
// same one: a pid that is reused starts at another tick, and a process that
// runs a new program takes that program's task name. A process whose stat
// does not read is read afresh every time. Only the pids of the last listing
// of a root are kept, so the memory never outgrows the process table.
class CommandLines {
public:
    std::optional<std::string> line(std::string const& proc_root, std::string const& pid)
    {
        auto facts = stat_facts(proc_root, pid);
        if (!facts)
            return proc_command_line(proc_root, pid);
        auto const key = proc_root + "/" + pid;
        {
            std::lock_guard held(m_lock);
            if (auto found = m_lines.find(key); found != m_lines.end() && found->second.facts == *facts) {
                m_seen.insert(key);
                return found->second.line;
            }
        }
        auto line = proc_command_line(proc_root, pid);
        std::lock_guard held(m_lock);
        m_lines.insert_or_assign(key, Known {std::move(*facts), line});
        m_seen.insert(key);
        return line;
    }

    // Drops the pids of the root that the listing just walked did not meet;
    // a walk that stopped early keeps the pids it did not reach.
    void forget_unseen(std::string const& proc_root, bool walked_all)
    {
        std::lock_guard held(m_lock);
        if (walked_all) {
            auto const prefix = proc_root + "/";
            std::erase_if(m_lines, [&](auto const& entry) {
                return entry.first.starts_with(prefix) && entry.first.find('/', prefix.size()) == std::string::npos
                    && !m_seen.contains(entry.first);
            });
        }
        m_seen.clear();
    }

private:
    struct Known {
        StatFacts facts;
        std::optional<std::string> line;
    };
    void clear()
    {
        std::lock_guard held(m_lock);
        m_lines.clear();
        m_seen.clear();
    }

    std::mutex m_lock;
    std::unordered_map<std::string, Known> m_lines;
    std::unordered_set<std::string> m_seen;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

CommandLines& command_lines()
{
    static CommandLines lines;
    return lines;
}

// Lines of the Antigravity question built from /proc, one per process.
class ProcListing {
public:
    static std::optional<ProcListing> open(std::string const& proc_root)
    {
        auto names = proc_pid_names(proc_root);
        if (!names)
            return std::nullopt;
        return ProcListing(proc_root, std::move(*names));
    }

    std::optional<std::string> next()
    {
        while (m_next < m_names.size()) {
            auto line = command_lines().line(m_root, m_names[m_next++]);
            if (line && text::is_valid_utf8(*line))
                return line;
        }
        return std::nullopt;
    }

    bool walked_all() const { return m_next == m_names.size(); }

private:
    ProcListing(std::string root, std::vector<std::string> names) : m_root(std::move(root)), m_names(std::move(names)) {}
    std::string m_root;
    std::vector<std::string> m_names;
    std::size_t m_next = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Process evidence

std::map<std::int64_t, double> const* ProcessEvidence::start_times() const
{
    if (auto const* fixed = std::get_if<Fixed>(&form))
        return &fixed->start_times;
    if (auto const* fixed = std::get_if<FixedWithApps>(&form))
        return &fixed->start_times;
    return nullptr;
}

std::optional<std::set<std::string>> ProcessEvidence::open_paths() const
{
    if (auto const* fixed = std::get_if<Fixed>(&form))
        return fixed->open_paths;
    if (auto const* fixed = std::get_if<FixedWithApps>(&form))
        return fixed->open_paths;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// System tools

std::optional<std::string> run_tool(ToolPath const& program, std::vector<std::string> const& args)
{
    auto child = spawn_reading_stdout(program, args);
    if (!child)
        return std::nullopt;
    std::string output = read_to_end(child->out.get());
    reap(child->pid);
    if (!text::is_valid_utf8(output))
        return std::nullopt;
    return output;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Process checks

bool pid_alive(ProcessEvidence const& evidence, std::int64_t pid)
{
    if (auto const* table = evidence.start_times())
        return table->contains(pid);
    if (pid < 1 || pid > INT32_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::map<std::int64_t, double> process_start_times(
    ProcessEvidence const& evidence, std::vector<std::int64_t> const& pids, ToolPaths const& tools)
{
    if (auto const* table = evidence.start_times()) {
        std::map<std::int64_t, double> known;
        for (auto pid : pids) {
            if (auto it = table->find(pid); it != table->end())
                known[pid] = it->second;
        }
        return known;
    }
    if (pids.empty())
        return {};
    // What ps prints as lstart, without starting it: the boot time plus the
    // start in ticks, in whole seconds.
    auto const boot = boot_seconds(tools.proc_root);
    auto const ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks_per_second <= 0)
        return {};
    auto const per_second = static_cast<std::uint64_t>(ticks_per_second);
    std::map<std::int64_t, double> starts;
    for (auto const& [pid, ticks] : process_start_ticks(evidence, pids, tools))
        starts[pid] = static_cast<double>(*boot + static_cast<std::int64_t>(ticks / per_second));
    return starts;
}

std::optional<std::int64_t> boot_seconds(std::string const& proc_root)
{
    auto const text = read_small_file(proc_root + "/stat", 1 << 20);
    if (!text)
        return std::nullopt;
    for (auto line : split_lines(*text)) {
        constexpr std::string_view kBootLine = "btime ";
        if (!line.starts_with(kBootLine))
            continue;
        auto const seconds = read_u64(text::trim(line.substr(kBootLine.size())));
        if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2))
            return std::nullopt;
        return static_cast<std::int64_t>(*seconds);
    }
    return std::nullopt;
}

std::map<std::int64_t, std::uint64_t> process_start_ticks(
    ProcessEvidence const& evidence, std::vector<std::int64_t> const& pids, ToolPaths const& tools)
{
    if (evidence.is_fixed())
        return {};
    std::map<std::int64_t, std::uint64_t> known;
    for (auto pid : pids) {
        if (pid < 1 || pid > INT32_MAX)
            continue;
        auto stat = read_small_file(tools.proc_root + "/" + std::to_string(pid) + "/stat", 4096);
        if (auto ticks = stat ? stat_start_ticks(*stat) : std::nullopt)
            known[pid] = *ticks;
    }
    return known;
}

std::optional<std::uint64_t> stat_start_ticks(std::string_view stat_text)
{
    auto close = stat_text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    // After the name come field 3 (the state) and onwards; field 22 is the 20th.
    constexpr std::size_t kStartField = 22 - 3;
    auto fields = split_at_space_runs(stat_text.substr(close + 1));
    if (fields.size() <= kStartField)
        return std::nullopt;
    return read_u64(fields[kStartField]);
}

std::map<std::int64_t, double> parse_start_time_lines(std::string_view text)
{
    std::map<std::int64_t, double> starts;
    for (auto raw : split_lines(text)) {
        auto line = text::trim_start(raw);
        if (line.empty())
            continue;
        auto parts = split_at_space(line);
        auto pid = read_signed<std::int64_t>(parts ? parts->first : line);
        if (!pid)
            continue;
        auto fields = parse_lstart(parts ? text::trim(parts->second) : std::string_view {});
        if (!fields)
            continue;
        if (auto seconds = local_seconds(*fields))
            starts[*pid] = *seconds;
    }
    return starts;
}

std::optional<LstartFields> parse_lstart(std::string_view text)
{
    static constexpr std::array<std::string_view, 7> weekdays { "mon", "tue", "wed", "thu", "fri", "sat", "sun" };
    static constexpr std::array<std::string_view, 12> months { "jan", "feb", "mar", "apr", "may", "jun", "jul",
        "aug", "sep", "oct", "nov", "dec" };

    auto pieces = split_at_space_runs(text);
    if (pieces.size() != 5)
        return std::nullopt;
    if (std::find(weekdays.begin(), weekdays.end(), ascii_lower(pieces[0])) == weekdays.end())
        return std::nullopt;
    auto month = std::find(months.begin(), months.end(), ascii_lower(pieces[1]));
    if (month == months.end())
        return std::nullopt;
    auto day = read_u32(pieces[2]);
    if (!day || *day < 1 || *day > 31)
        return std::nullopt;

    std::array<std::uint32_t, 3> clock {};
    std::string_view rest = pieces[3];
    for (std::size_t i = 0; i < clock.size(); ++i) {
        auto colon = rest.find(':');
        bool last = i + 1 == clock.size();
        if (last != (colon == std::string_view::npos))
            return std::nullopt;
        auto value = read_u32(rest.substr(0, colon));
        if (!value)
            return std::nullopt;
        clock[i] = *value;
        rest = last ? std::string_view {} : rest.substr(colon + 1);
    }
    if (clock[0] > 23 || clock[1] > 59 || clock[2] > 61)
        return std::nullopt;

    if (pieces[4].size() != 4)
        return std::nullopt;
    auto year = read_signed<std::int64_t>(pieces[4]);
    if (!year)
        return std::nullopt;

    LstartFields fields {
        .year = *year,
        .month = static_cast<std::uint32_t>(month - months.begin() + 1),
        .day = *day,
        .hour = clock[0],
        .minute = clock[1],
        .second = clock[2],
    };
    if (fields.day > month_length(fields.year, fields.month))
        return std::nullopt;
    return fields;
}

bool start_time_agrees(nlohmann::json const* proc_start, double start, std::optional<std::uint64_t> start_ticks)
{
    if (!proc_start || !proc_start->is_string())
        return true;
    auto const& text = proc_start->get_ref<std::string const&>();
    if (text.empty())
        return true;
    if (all_digits(text)) {
        // A pid file left by a killed session names a pid that may since
        // belong to another process; only the start in ticks tells them apart.
        if (!start_ticks)
            return true;
        auto written = read_u64(text);
        return written && (*written > *start_ticks ? *written - *start_ticks : *start_ticks - *written) <= 1;
    }
    auto fields = parse_lstart(text);
    if (!fields)
        return true;
    // The text may have been written as UTC or as local time; a live
    // session outside UTC must still match, so either reading counts.
    if (std::fabs(utc_seconds(*fields) - start) <= 3.0)
        return true;
    auto local = local_seconds(*fields);
    return local && std::fabs(*local - start) <= 3.0;
}

std::optional<std::int64_t> json_integer(nlohmann::json const& value)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        d = std::trunc(d);
        if (d >= 9223372036854775808.0)
            return max;
        if (d < -9223372036854775808.0)
            return min;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        std::string digits;
        for (char c : text::trim(value.get_ref<std::string const&>())) {
            if (c != '_')
                digits.push_back(c);
        }
        return read_signed<std::int64_t>(digits);
    }
    return std::nullopt;
}

AntigravityRunning antigravity_app_running(ProcessEvidence const& evidence, ToolPaths const& tools)
{
    if (std::holds_alternative<ProcessEvidence::Fixed>(evidence.form))
        return { true, true };
    if (auto const* fixed = std::get_if<ProcessEvidence::FixedWithApps>(&evidence.form))
        return { fixed->antigravity_app, fixed->antigravity_cli };
    auto listing = ProcListing::open(tools.proc_root);
    if (!listing)
        return {};
    auto running = antigravity_in_listing([&] { return listing->next(); });
    command_lines().forget_unseen(tools.proc_root, listing->walked_all());
    return running;
}

AntigravityRunning antigravity_in_listing(LineSource const& next_line)
{
    AntigravityRunning running;
    while (!(running.app && running.cli)) {
        auto raw = next_line();
        if (!raw)
            break;
        auto line = text::trim(*raw);
        if (line.empty())
            continue;
        auto slash = line.rfind('/');
        auto name = slash == std::string_view::npos ? line : line.substr(slash + 1);
        if (line.find("Antigravity.app/") != std::string_view::npos || name == "Antigravity"
            || (name == "language_server" && line.find("Antigravity") != std::string_view::npos))
            running.app = true;
        if (name == "agy")
            running.cli = true;
    }
    return running;
}

std::optional<std::string> proc_command_line(std::string const& proc_root, std::string_view pid)
{
    std::string folder = proc_root + "/" + std::string(pid) + "/";
    if (auto exe = read_link_at(AT_FDCWD, (folder + "exe").c_str()); exe && !exe->empty())
        return exe;
    if (auto cmdline = read_small_file(folder + "cmdline", 65536)) {
        std::string first = cmdline->substr(0, cmdline->find('\0'));
        if (!first.empty())
            return first;
    }
    if (auto comm = read_small_file(folder + "comm", 4096)) {
        if (comm->ends_with('\n'))
            comm->pop_back();
        if (!comm->empty())
            return comm;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Agent process scan

void scan_agent_processes(bool use_lsof, OneShotSender<OpenPaths> sender, ToolPaths const& tools,
    std::chrono::milliseconds lsof_limit)
{
    // A failure that escapes (only allocation can) drops the sender, which
    // tells the receiver that no answer will come.
    try {
        auto listed = codex_pids_in_proc(tools.proc_root);
        if (!listed) {
            sender.send(std::nullopt);
            return;
        }
        auto pids = std::move(*listed);
        if (pids.empty()) {
            sender.send(std::set<std::string> {});
            return;
        }
        if (!use_lsof) {
            sender.send(descriptor_paths(tools.proc_root, pids));
            return;
        }
        sender.send(lsof_open_paths(tools.lsof, pids, lsof_limit));
    } catch (...) {
    }
}

std::vector<std::string> codex_pids_in_listing(std::string_view text)
{
    std::vector<std::string> pids;
    for (auto raw : split_lines(text)) {
        auto parts = split_at_space(text::trim(raw));
        if (!parts)
            continue;
        auto command = text::trim_start(parts->second);
        auto slash = command.rfind('/');
        auto name = slash == std::string_view::npos ? command : command.substr(slash + 1);
        if (name == "codex")
            pids.emplace_back(parts->first);
    }
    return pids;
}

std::optional<std::vector<std::string>> codex_pids_in_proc(std::string const& proc_root)
{
    auto names = proc_pid_names(proc_root);
    if (!names)
        return std::nullopt;
    std::vector<std::string> pids;
    for (auto& name : *names) {
        auto facts = stat_facts(proc_root, name);
        if (facts && facts->task_name == "codex")
            pids.push_back(std::move(name));
    }
    return pids;
}

std::set<std::string> descriptor_paths(std::string const& proc_root, std::vector<std::string> const& pid_texts)
{
    std::set<std::string> paths;
    for (auto const& text : pid_texts) {
        auto pid = read_signed<std::int32_t>(text);
        if (!pid)
            continue;
        std::string folder = proc_root + "/" + std::to_string(*pid) + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir)
            continue;
        while (dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            auto target = read_link_at(::dirfd(dir.get()), entry->d_name);
            // Sockets, pipes and anonymous inodes read as "socket:[…]" and
            // the like; memory files as "/memfd:…". Only file-system nodes count.
            if (!target || !target->starts_with('/') || target->starts_with("/memfd:") || !text::is_valid_utf8(*target))
                continue;
            paths.insert(std::move(*target));
        }
    }
    return paths;
}

std::set<std::string> lsof_paths(std::string_view text)
{
    std::set<std::string> paths;
    for (auto line : split_lines(text)) {
        if (line.starts_with('n'))
            paths.emplace(line.substr(1));
    }
    return paths;
}

} // namespace vorna::scanner
