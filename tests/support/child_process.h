#pragma once

// A child process for the suites, with its standard input and output on
// pipes: to drive a helper line by line, or to run the suite's own
// executable as a second launch.

#include "engine/foundations/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorna::testing {

class ChildProcess {
public:
    // arguments[0] is the program's path; environment entries ("NAME=value")
    // are added to the suite's own.
    [[nodiscard]] static Result<ChildProcess> start(std::vector<std::string> const& arguments,
        std::vector<std::string> const& environment = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(ChildProcess const&) = delete;
    // Closes the child's input, then waits for it; kills it after 5 s.
    ~ChildProcess();

    bool write_line(std::string const& line);
    // The next line of output (without its line feed), waiting up to limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // The next line when one is complete already.
    std::optional<std::string> poll_line() { return read_line(std::chrono::milliseconds(0)); }
    // Reads lines until one holds the text; false when none did within limit.
    bool wait_for_line(std::string const& wanted, std::chrono::milliseconds limit);
    // The same, giving every line read up to that one; none when no line
    // held the text within limit.
    std::optional<std::vector<std::string>> lines_until(std::string const& wanted, std::chrono::milliseconds limit);
    void close_input();
    // The exit status, or -1 when it did not end normally within the limit.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    ChildProcess(int pid, int input, int output)
        : m_pid(pid)
        , m_input(input)
        , m_output(output)
    {
    }

    int m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

} // namespace vorna::testing
