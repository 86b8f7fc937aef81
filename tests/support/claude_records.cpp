/*
 * Builds JSON transcript records in layers and writes a small finished session to disk.
 * turn_record fills the fields every record shares, prompt_record and assistant_record add the
 * message, and reply_record and question_record are assistant records with fixed content.
 * FinishedClaudeProject joins a prompt and a reply into one .jsonl file, one record a line.
 */
#include "tests/support/claude_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vorna::testing {

using nlohmann::json;

std::string utc_stamp(double t)
{
    // The fraction is cut off: 1.9 gives "1970-01-01T00:00:01.000Z".
    auto seconds = static_cast<std::time_t>(t);
    std::tm fields {};
    gmtime_r(&seconds, &fields);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &fields);
    return buffer;
}

json turn_record(std::string const& type, std::string const& session, std::string const& cwd, double t)
{
    // Shared by all calls in the process, so records get different uuids: the first begins
    // "5b1c0001", the next "5b1c0002".
    static int counter = 0;
    return {{"parentUuid", nullptr}, {"isSidechain", false}, {"userType", "external"}, {"cwd", cwd},
        {"sessionId", session}, {"version", "2.1.358"}, {"gitBranch", "main"}, {"entrypoint", "cli"},
        {"type", type}, {"uuid", fmt::format("5b1c{:04}-6c1a-4f4e-9a51-1b2c3d4e5f60", ++counter)},
        {"timestamp", utc_stamp(t)}};
}

json prompt_record(std::string const& session, std::string const& cwd, double t, std::string const& text)
{
    auto record = turn_record("user", session, cwd, t);
    record["message"] = {{"role", "user"}, {"content", text}};
    return record;
}

json assistant_record(std::string const& session, std::string const& cwd, double t, json content, json stop_reason)
{
    auto record = turn_record("assistant", session, cwd, t);
    record["message"] = {{"id", "msg_01b22e"}, {"type", "message"}, {"role", "assistant"},
        {"model", "claude-opus-5-6"}, {"content", std::move(content)}, {"stop_reason", std::move(stop_reason)}};
    record["requestId"] = "req_011CY";
    return record;
}

json reply_record(std::string const& session, std::string const& cwd, double t, std::string const& text)
{
    // json::array is spelled out because nlohmann/json turns a brace list of string-first pairs
    // into an object, which is what the inner braces rely on.
    return assistant_record(session, cwd, t, json::array({{{"type", "text"}, {"text", text}}}), "end_turn");
}

json question_record(std::string const& session, std::string const& cwd, double t)
{
    json input = {{"questions", json::array({{{"question", "Which database?"}, {"header", "Storage"},
                                    {"options", json::array({{{"label", "SQLite"}}, {{"label", "Postgres"}}})}}})}};
    return assistant_record(session, cwd, t,
        json::array({{{"type", "tool_use"}, {"id", "toolu_01ask"}, {"name", "AskUserQuestion"}, {"input", input}}}),
        "tool_use");
}

FinishedClaudeProject::FinishedClaudeProject(std::string const& home, std::string const& session, double t,
    std::string const& prompt)
    : m_folder("/var/tmp/vorna-project-XXXXXX")
{
    // mkdtemp puts the real name into m_folder in place. On failure the name is cleared, so the
    // destructor removes nothing and made() stays false.
    if (!::mkdtemp(m_folder.data())) {
        m_folder.clear();
        return;
    }
    auto const project = m_folder + "/demo-app";
    auto encoded = project;
    // "/var/tmp/vorna-project-a1B2c3/demo-app" becomes "-var-tmp-vorna-project-a1B2c3-demo-app",
    // the session folder's name in the store.
    std::ranges::replace(encoded, '/', '-');
    auto const store = home + "/.claude/projects/" + encoded;
    std::error_code error;
    std::filesystem::create_directories(project, error);
    std::filesystem::create_directories(store, error);
    std::ofstream out(store + "/" + session + ".jsonl");
    out << prompt_record(session, project, t, prompt).dump() << "\n" << reply_record(session, project, t + 20).dump() << "\n";
    // Errors from creating the store surface here: without the folder the stream never opened and
    // flush fails, leaving m_project empty.
    if (out.flush())
        m_project = project;
}

FinishedClaudeProject::~FinishedClaudeProject()
{
    std::error_code error;
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, error);
}

} // namespace vorna::testing
