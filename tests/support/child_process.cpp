/*
 * Spawns a program with its standard input and output on two pipes and drives it from the test's
 * side. read_line gathers raw bytes in m_buffer and hands out whole lines; wait_for_line and
 * lines_until loop over it, so a line one of them takes is gone for the next reader. wait closes
 * the input first and keeps the status in m_status once the child is reaped, so later calls repeat
 * the answer without another waitpid. The destructor relies on that to know whether a child is
 * left to kill.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vorna::testing {

Result<ChildProcess> ChildProcess::start(std::vector<std::string> const& arguments,
    std::vector<std::string> const& environment)
{
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held a write end
    // of its own input, close_input would never bring it to end of file.
    if (::pipe2(to_child, O_CLOEXEC) != 0)
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so just descriptors 0 and 1 survive the exec.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

    std::vector<char*> argv;
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries(environment);
    for (char** entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    // Pointers are taken once entries is complete: a growing vector moves its strings, and short
    // ones keep their text inside the object.
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(failed) below.
    int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The child's pipe ends are closed here whether or not the spawn worked. With from_child[1]
    // still open in this process, reads would never see the child's output end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (failed != 0) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return std::unexpected("cannot start " + arguments[0] + ": " + std::strerror(failed));
    }
    // A child that ends early must not end the suite with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    return ChildProcess(pid, to_child[1], from_child[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid)
    , m_input(other.m_input)
    , m_output(other.m_output)
    , m_buffer(std::move(other.m_buffer))
    , m_status(other.m_status)
{
    // The source gives up the child and both descriptors, so its destructor neither waits nor
    // closes.
    other.m_pid = -1;
    other.m_input = -1;
    other.m_output = -1;
}

ChildProcess::~ChildProcess()
{
    // wait also gives -1 for a child that a signal ended, but then m_status is set and the pid is
    // already reaped, so it must not be signalled again.
    if (m_pid > 0 && wait() == -1 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        ::close(m_output);
}

bool ChildProcess::write_line(std::string const& line)
{
    std::string text = line + "\n";
    return m_input >= 0 && ::write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::wait_for_line(std::string const& wanted, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto line = read_line(std::chrono::milliseconds(50)); line && line->find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

std::optional<std::vector<std::string>> ChildProcess::lines_until(std::string const& wanted,
    std::chrono::milliseconds limit)
{
    std::vector<std::string> lines;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = read_line(std::chrono::milliseconds(50));
        if (!line)
            continue;
        lines.push_back(*line);
        if (line->find(wanted) != std::string::npos)
            return lines;
    }
    return std::nullopt;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // One read can bring several lines. From "a\nb\nc" the first call gives "a" and leaves
        // "b\nc"; "c" stays until its line feed arrives.
        if (auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready {m_output, POLLIN, 0};
        // Clamped at zero because poll takes a negative timeout as no limit.
        if (m_output < 0 || ::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0)
            return std::nullopt;
        char chunk[4096];
        auto count = ::read(m_output, chunk, sizeof chunk);
        if (count <= 0)
            return std::nullopt;
        m_buffer.append(chunk, static_cast<std::size_t>(count));
    }
}

void ChildProcess::close_input()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

int ChildProcess::wait(std::chrono::milliseconds limit)
{
    close_input();
    if (m_status)
        return *m_status;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Exit code 3 is kept as 3; an end by signal is kept as -1.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return *m_status;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

} // namespace vorna::testing
