#pragma once

// How a session is opened, resumed or handed over from here: each planner
// reads the session's route and answers an ordered plan or the sentence
// that says why not. Planners open nothing; at most they ask whether a
// folder exists. And the command lines that carry a session on outside the
// application.

#include "engine/foundations/result.h"
#include "src/open/route.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorna::open {

enum class FrontApp { Claude, Codex, Antigravity, Terminal };

struct UrlStep {
    std::string url;
    bool operator==(UrlStep const&) const = default;
};

// Resumes a Claude Code session with the claude program in its folder.
struct ClaudeResumeStep {
    std::string cwd;
    std::string id;
    bool operator==(ClaudeResumeStep const&) const = default;
};

// Resumes an Antigravity session with the agy program, in its folder when
// it recorded one.
struct AgyResumeStep {
    std::optional<std::string> cwd;
    std::string id;
    bool operator==(AgyResumeStep const&) const = default;
};

// Starts a new agy session on the prompt in the folder.
struct AgyContinueStep {
    std::string folder;
    std::string prompt;
    bool operator==(AgyContinueStep const&) const = default;
};

struct FrontStep {
    FrontApp app;
    bool operator==(FrontStep const&) const = default;
};

using OpenStep = std::variant<UrlStep, ClaudeResumeStep, AgyResumeStep, AgyContinueStep, FrontStep>;

struct OpenPlan {
    std::vector<OpenStep> steps; // ends with exactly one FrontStep
    std::string label;           // the product or app the session goes to
    bool operator==(OpenPlan const&) const = default;
};

// Refusals the commands also give on their own.
inline constexpr std::string_view kSessionArchived = "This session is archived.";
inline constexpr std::string_view kRunningInTerminal = "Running in a terminal: switch to it there.";
inline constexpr std::string_view kNoResumableId = "No resumable session id.";
inline constexpr std::string_view kSessionFolderGone = "The session's folder is gone.";

// "Codex", "OpenCode", "Antigravity", and "Claude Code" for every other word.
std::string product_name(std::string_view tool);

// The way this session opens here. With check_folder a resume in a folder
// that is no longer there is refused.
[[nodiscard]] Result<OpenPlan> open_plan(Route const& route, bool check_folder);

// "url+front", "terminal+front", "front".
std::string open_plan_summary(OpenPlan const& plan);

struct ResumeCommand {
    std::string folder;
    std::string command;    // "codex resume <id>"
    std::string program;    // "codex resume"
    std::string session_id; // "<id>"
    bool operator==(ResumeCommand const&) const = default;
};

// "claude --resume <id>" or "codex resume <id>" with the folder to run it
// in; refused for archived or live sessions, ids of the wrong shape, other
// products and sessions without a recorded folder. The folder is not looked
// for on disk.
[[nodiscard]] Result<ResumeCommand> terminal_resume_command(Route const& route);

// The text single-quoted for the shell, a quote inside written as '\''.
std::string shell_quote(std::string_view text);

// "cd <quoted folder> && <command>".
std::string cd_and_run(std::string_view folder, std::string_view command);

// The line a terminal script runs: in the quoted folder, exec the program
// with the quoted session id.
std::string script_line(ResumeCommand const& resume);

// Both words among "claude", "codex" and "antigravity", and different.
bool different_known_tools(std::string_view a, std::string_view b);

std::string handoff_prompt(std::string_view source_tool, std::string_view transcript);
std::string other_account_prompt(std::string_view transcript);

std::string claude_new_link(std::string_view prompt, std::string_view folder);
std::string codex_new_link(std::string_view prompt, std::string_view folder);

enum class NewLinkKind { Claude, Codex };

// The link unchanged when it splits and decodes strictly, names exactly the
// folder asked for, and that folder exists; else none.
std::optional<std::string> check_new_link(std::string const& link, std::string_view folder, NewLinkKind kind);

// Hands the session to a new session of another product (target "claude",
// "codex" or "antigravity") in its project folder, with a prompt that
// points at the transcript.
[[nodiscard]] Result<OpenPlan> handoff_plan(Route const& route, std::string_view target, std::string_view transcript);

// Hands any session to a new Claude Code session.
[[nodiscard]] Result<OpenPlan> claude_code_handoff_plan(Route const& route, std::string_view transcript);

// Continues a Claude Code session in the Claude account the app is signed
// in to, when the session ran in the other one.
[[nodiscard]] Result<OpenPlan> other_account_plan(Route const& route, std::string_view transcript);

} // namespace vorna::open
