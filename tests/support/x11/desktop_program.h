#pragma once

// The program itself on the suites' desktop, its output and errors on one
// pipe: started with its own environment and arguments, its log read line
// by line, ended by SIGTERM. Header only: the suites that use it link the
// test support already.

#include "tests/support/child_process.h"

#include <csignal>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorna::testing {

class DesktopProgram {
public:
    DesktopProgram(std::string const& program, std::vector<std::string> const& arguments,
        std::vector<std::string> const& environment)
        : m_child(start(program, arguments, environment))
    {
        using namespace std::chrono_literals;
        if (m_child)
            m_pid = std::stoi(m_child->read_line(5s).value_or("0"));
    }
    ~DesktopProgram() { (void)end(); }
    DesktopProgram(DesktopProgram const&) = delete;
    DesktopProgram& operator=(DesktopProgram const&) = delete;

    int pid() const { return m_pid; }

    // Reads the log until a line holds wanted (lines read before count).
    bool saw(std::string const& wanted, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (count(wanted) > 0)
            return true;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (m_child && std::chrono::steady_clock::now() < deadline) {
            auto line = m_child->read_line(std::chrono::milliseconds(100));
            if (!line)
                continue;
            m_lines.push_back(*line);
            if (line->find(wanted) != std::string::npos)
                return true;
        }
        return false;
    }

    // The lines read so far that hold text.
    int count(std::string const& text) const
    {
        int found = 0;
        for (auto const& line : m_lines)
            found += line.find(text) != std::string::npos ? 1 : 0;
        return found;
    }

    std::string log() const
    {
        std::string all;
        for (auto const& line : m_lines)
            all += line + "\n";
        return all;
    }

    // SIGTERM, then the exit status (-1 when it did not end in time); the
    // rest of the log is read first.
    int end()
    {
        using namespace std::chrono_literals;
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        m_pid = 0;
        while (auto line = m_child->read_line(5s))
            m_lines.push_back(*line);
        return m_child->wait(10s);
    }

private:
    static std::optional<ChildProcess> start(std::string const& program, std::vector<std::string> const& arguments,
        std::vector<std::string> const& environment)
    {
        std::vector<std::string> command = {"/bin/sh", "-c", "echo $$; exec \"$@\" 2>&1", "sh", program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto child = ChildProcess::start(command, environment);
        if (!child)
            return std::nullopt;
        return std::move(*child);
    }

    std::optional<ChildProcess> m_child;
    int m_pid = 0;
    std::vector<std::string> m_lines;
};

} // namespace vorna::testing
