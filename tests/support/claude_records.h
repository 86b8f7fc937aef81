#pragma once

// Transcript records as Claude Code 2.1.358 writes them, for fixture homes.

#include <nlohmann/json.hpp>

#include <string>

namespace vorna::testing {

// "YYYY-MM-DDTHH:MM:SS.000Z" of whole seconds since the epoch.
std::string utc_stamp(double t);

nlohmann::json turn_record(std::string const& type, std::string const& session, std::string const& cwd, double t);
nlohmann::json prompt_record(std::string const& session, std::string const& cwd, double t, std::string const& text);
nlohmann::json assistant_record(std::string const& session, std::string const& cwd, double t,
    nlohmann::json content, nlohmann::json stop_reason);
// A finished turn's last reply.
nlohmann::json reply_record(std::string const& session, std::string const& cwd, double t,
    std::string const& text = "Done: the tests pass.");
// An AskUserQuestion call still waiting for its answer.
nlohmann::json question_record(std::string const& session, std::string const& cwd, double t);

// A project folder "demo-app" under a folder of its own in /var/tmp (a
// session in a temporary folder is machine-made and left out) with one
// finished session in the Claude Code store of home: the prompt at t and
// its reply 20 s later. Both go with the value.
class FinishedClaudeProject {
public:
    FinishedClaudeProject(std::string const& home, std::string const& session, double t, std::string const& prompt);
    ~FinishedClaudeProject();
    FinishedClaudeProject(FinishedClaudeProject const&) = delete;
    FinishedClaudeProject& operator=(FinishedClaudeProject const&) = delete;

    bool made() const { return !m_project.empty(); }
    std::string const& project() const { return m_project; }

private:
    std::string m_folder;
    std::string m_project;
};

} // namespace vorna::testing
