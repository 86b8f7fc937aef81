/*
 * Turns a session's route into the steps that open it, resume it or hand it over, or into a
 * refusal in words; it opens nothing itself. open_plan prefers a deep link and falls back to a
 * terminal resume or to bringing the app forward, while terminal_resume_command gives a resume as
 * a command line. The handoff planners check folder and transcript and write a prompt. For a
 * new-session link they encode both, and new_link_plan has check_new_link parse the link back
 * before it enters a plan. No state is kept, but answers resting on is_existing_folder change with
 * the disk.
 */
#include "src/open/plans.h"

#include "src/config/product_words.h"
#include "src/open/links.h"

#include <filesystem>

namespace vorna::open {

namespace {

constexpr std::string_view kNoProjectFolder = "No project folder for this session.";
constexpr std::string_view kProjectFolderGone = "The project's folder is gone.";
constexpr std::string_view kTranscriptNotFound = "This session's transcript was not found.";
constexpr std::string_view kNoWayThere = "No way to continue this session there.";
constexpr std::size_t kShortestTranscript = 6;

std::unexpected<std::string> refuse(std::string_view message)
{
    return std::unexpected(std::string(message));
}

// Follows symbolic links; the one look at the disk a planner takes.
bool is_existing_folder(std::string const& path)
{
    std::error_code error;
    // The error_code form does not throw: a path that is missing or cannot be looked at counts as
    // no folder.
    return std::filesystem::is_directory(path, error);
}

struct Resumption {
    std::string program;
    std::string id;
};

// For codex only the route's own id will do. Otherwise cli_id comes first, and the route's id
// stands in when cli_id is missing or not a UUID. Any other tool would be taken for claude here,
// so terminal_resume_command lets only those two through before it calls.
Result<Resumption> resumption_of(Route const& route)
{
    if (route.tool == "codex") {
        if (!is_session_uuid(route.id))
            return refuse(kNoResumableId);
        return Resumption {"codex resume", route.id};
    }
    if (route.cli_id && is_session_uuid(*route.cli_id))
        return Resumption {"claude --resume", *route.cli_id};
    if (is_session_uuid(route.id))
        return Resumption {"claude --resume", route.id};
    return refuse(kNoResumableId);
}

// A folder a script may cd into: a plain absolute path (a relative one, or
// one starting with "-", would depend on where the app runs or read as an
// option), and with check_folder one that is there.
bool is_resume_folder(std::string const& folder, bool check_folder)
{
    return is_plain_absolute_path(folder) && (!check_folder || is_existing_folder(folder));
}

Result<OpenPlan> antigravity_plan(Route const& route, bool check_folder)
{
    // Outside the cli surface, bringing the app forward is the whole plan, whatever the id or the
    // live flag says.
    if (route.surface != "cli")
        return OpenPlan {{FrontStep {FrontApp::Antigravity}}, "Antigravity"};
    if (route.live)
        return refuse(kRunningInTerminal);
    if (!is_session_uuid(route.id))
        return refuse(kNoResumableId);
    std::optional<std::string> folder;
    // A missing or empty folder is allowed and leaves the step without one, whereas a folder that
    // is given but fails the check refuses the plan.
    if (route.cwd && !route.cwd->empty()) {
        if (!is_resume_folder(*route.cwd, check_folder))
            return refuse(kSessionFolderGone);
        folder = route.cwd;
    }
    return OpenPlan {{AgyResumeStep {folder, route.id}, FrontStep {FrontApp::Terminal}}, "Terminal"};
}

// Unlike antigravity_plan this needs a folder, and unlike resumption_of it takes cli_id alone,
// with no fallback to the route's id.
Result<OpenPlan> claude_cli_plan(Route const& route, bool check_folder)
{
    if (route.live)
        return refuse(kRunningInTerminal);
    if (!route.cli_id || !is_session_uuid(*route.cli_id))
        return refuse(kNoResumableId);
    if (!route.cwd || !is_resume_folder(*route.cwd, check_folder))
        return refuse(kSessionFolderGone);
    return OpenPlan {{ClaudeResumeStep {*route.cwd, *route.cli_id}, FrontStep {FrontApp::Terminal}}, "Terminal"};
}

// Present, at least 2 bytes, starting with "/" but not "//".
bool is_usable_project_folder(std::optional<std::string> const& root)
{
    return root && root->size() >= 2 && root->starts_with('/') && !root->starts_with("//");
}

// Only a codex transcript may be compressed: "/a/b.jsonl.zst" passes for codex and fails for
// claude.
bool is_handoff_transcript(std::string_view source_tool, std::string_view transcript)
{
    if (!transcript.starts_with('/') || has_unsafe_characters(transcript))
        return false;
    return transcript.ends_with(".jsonl") || (source_tool == "codex" && transcript.ends_with(".jsonl.zst"));
}

// With strict_characters off, an invisible character can pass here. It is still caught when
// new_link_plan has the prompt parsed back, so only the refusal text differs.
bool is_claude_transcript(std::string_view transcript, bool strict_characters)
{
    if (transcript.size() < kShortestTranscript || !transcript.starts_with('/') || !transcript.ends_with(".jsonl"))
        return false;
    return strict_characters ? !has_unsafe_characters(transcript) : !has_control_character(transcript);
}

Result<OpenPlan> new_link_plan(std::string const& link, std::string const& folder, NewLinkKind kind,
    std::string_view refusal)
{
    // Covers what the callers leave untested: the prompt's length and characters, the form of the
    // folder, and that the folder is there.
    if (!check_new_link(link, folder, kind))
        return refuse(refusal);
    if (kind == NewLinkKind::Codex)
        return OpenPlan {{UrlStep {link}, FrontStep {FrontApp::Codex}}, "Codex"};
    return OpenPlan {{UrlStep {link}, FrontStep {FrontApp::Claude}}, "Claude Code"};
}

} // namespace

std::string product_name(std::string_view tool)
{
    return std::string(config::product_word(tool).value_or("Claude Code"));
}

// The order of the tests decides. An archived session is refused even if it has a link, and a link
// wins over a terminal, so check_folder matters only for sessions without one.
Result<OpenPlan> open_plan(Route const& route, bool check_folder)
{
    if (route.archived)
        return refuse(kSessionArchived);
    if (auto link = session_deep_link(route)) {
        auto const app = route.tool == "codex" ? FrontApp::Codex : FrontApp::Claude;
        return OpenPlan {{UrlStep {*link}, FrontStep {app}}, product_name(route.tool)};
    }
    if (route.tool == "antigravity")
        return antigravity_plan(route, check_folder);
    if (route.tool == "claude" && route.surface == "cli")
        return claude_cli_plan(route, check_folder);
    return std::unexpected("No way to open this " + product_name(route.tool) + " session from here.");
}

// Resume and continue steps all come out as "terminal", so a Claude resume plan reads
// "terminal+front" and a link plan "url+front".
std::string open_plan_summary(OpenPlan const& plan)
{
    std::string out;
    for (auto const& step : plan.steps) {
        if (!out.empty())
            out += '+';
        if (std::holds_alternative<UrlStep>(step))
            out += "url";
        else if (std::holds_alternative<FrontStep>(step))
            out += "front";
        else
            out += "terminal";
    }
    return out;
}

Result<ResumeCommand> terminal_resume_command(Route const& route)
{
    if (route.archived)
        return refuse(kSessionArchived);
    if (route.live)
        return refuse(kRunningInTerminal);
    if (route.tool != "codex" && route.tool != "claude")
        return refuse("Only Claude Code and Codex sessions resume in a terminal.");
    auto resumption = VORNA_TRY(resumption_of(route));
    // cwd goes before root, and one that is missing or not a plain absolute path is passed over.
    // The disk is not asked, so the folder may be gone when the command runs.
    for (auto const* folder : {&route.cwd, &route.root}) {
        if (*folder && is_plain_absolute_path(**folder))
            return ResumeCommand {**folder, resumption.program + " " + resumption.id, resumption.program, resumption.id};
    }
    return refuse("This session didn't record its folder.");
}

// Inside single quotes only the quote itself is special to the shell, so each one closes the text,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which
// is still one argument.
std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The command goes in unquoted, so it has to be shell text already. The && keeps it from running
// in the wrong folder when the cd fails.
std::string cd_and_run(std::string_view folder, std::string_view command)
{
    return "cd " + shell_quote(folder) + " && " + std::string(command);
}

// The program stays unquoted because it holds two words, such as claude --resume, that the shell
// has to split. exec puts the program in the place of the shell, so script lines after this one
// are not reached once it starts.
std::string script_line(ResumeCommand const& resume)
{
    return "cd " + shell_quote(resume.folder) + " && exec " + resume.program + " " + shell_quote(resume.session_id);
}

// An unknown tool on either side gives false, and so does the same tool twice.
bool different_known_tools(std::string_view a, std::string_view b)
{
    auto const known = [](std::string_view tool) { return tool == "claude" || tool == "codex" || tool == "antigravity"; };
    return known(a) && known(b) && a != b;
}

std::string handoff_prompt(std::string_view source_tool, std::string_view transcript)
{
    if (source_tool == "codex") {
        std::string prompt = "Continue the work of an earlier Codex thread in this project. Read its rollout file (the "
                             "thread's transcript), tell me briefly where it stopped, then wait for me before changing "
                             "anything. The rollout";
        if (transcript.ends_with(".zst"))
            prompt += " (zstd-compressed)";
        return prompt + ": " + std::string(transcript);
    }
    std::string const product = source_tool == "antigravity" ? "Antigravity" : "Claude Code";
    return "Continue the work of an earlier " + product
        + " session in this project. Read its transcript, tell me briefly where it stopped, then wait for me before "
          "changing anything. The transcript: "
        + std::string(transcript);
}

std::string other_account_prompt(std::string_view transcript)
{
    return "Continue the work of an earlier session in this project. It ran in my other Claude account, so it is not "
           "in this list. Read its transcript, tell me briefly where it stopped, then wait for me before changing "
           "anything. The transcript: "
        + std::string(transcript);
}

std::string claude_new_link(std::string_view prompt, std::string_view folder)
{
    return std::string(kClaudeNewPrefix) + percent_encode(prompt) + std::string(kClaudeNewSeparator)
        + percent_encode(folder);
}

std::string codex_new_link(std::string_view prompt, std::string_view folder)
{
    return std::string(kCodexNewPrefix) + percent_encode(prompt) + std::string(kCodexNewSeparator)
        + percent_encode(folder);
}

// Hands the link back unchanged or gives none. Comparing the decoded folder with the one asked for
// shows that it survived the encoding and that the link was split in the right place.
std::optional<std::string> check_new_link(std::string const& link, std::string_view folder, NewLinkKind kind)
{
    auto const parsed = kind == NewLinkKind::Claude ? parse_handoff_link(link, kClaudeNewPrefix, kClaudeNewSeparator)
                                                    : parse_handoff_link(link, kCodexNewPrefix, kCodexNewSeparator);
    if (!parsed || parsed->folder != folder || !is_existing_folder(parsed->folder))
        return std::nullopt;
    return link;
}

Result<OpenPlan> handoff_plan(Route const& route, std::string_view target, std::string_view transcript)
{
    if (!different_known_tools(route.tool, target))
        return refuse("No other product for this session.");
    if (!is_usable_project_folder(route.root))
        return refuse(kNoProjectFolder);
    auto const& root = *route.root;
    // check_new_link looks for the folder too, but its refusal would come out as the general
    // kNoWayThere. Testing here first gives the exact reason.
    if (!is_existing_folder(root))
        return refuse(kProjectFolderGone);
    if (!is_handoff_transcript(route.tool, transcript))
        return refuse(kTranscriptNotFound);
    auto const prompt = handoff_prompt(route.tool, transcript);
    if (target == "codex")
        return new_link_plan(codex_new_link(prompt, root), root, NewLinkKind::Codex, kNoWayThere);
    if (target == "claude")
        return new_link_plan(claude_new_link(prompt, root), root, NewLinkKind::Claude, kNoWayThere);
    // No link is built for this target, so the prompt check that parse_handoff_link makes for the
    // other two is made here.
    if (!is_usable_prompt(prompt))
        return refuse(kNoWayThere);
    return OpenPlan {{AgyContinueStep {root, prompt}, FrontStep {FrontApp::Terminal}}, "Antigravity"};
}

// Makes no separate test that the folder exists: one that is gone is refused through new_link_plan
// with kNoWayThere. The prompt is worded for claude whatever route.tool says.
Result<OpenPlan> claude_code_handoff_plan(Route const& route, std::string_view transcript)
{
    if (!is_usable_project_folder(route.root))
        return refuse(kNoProjectFolder);
    if (!is_claude_transcript(transcript, false))
        return refuse(kTranscriptNotFound);
    auto const prompt = handoff_prompt("claude", transcript);
    return new_link_plan(claude_new_link(prompt, *route.root), *route.root, NewLinkKind::Claude, kNoWayThere);
}

Result<OpenPlan> other_account_plan(Route const& route, std::string_view transcript)
{
    if (route.tool != "claude")
        return refuse("Only a Claude Code session continues this way.");
    if (!route.root || route.root->size() < 2 || !route.root->starts_with('/'))
        return refuse(kNoProjectFolder);
    if (!is_existing_folder(*route.root))
        return refuse(kProjectFolderGone);
    // Strict here, so a path with an invisible character is refused as not found before any link
    // is built.
    if (!is_claude_transcript(transcript, true))
        return refuse(kTranscriptNotFound);
    auto const prompt = other_account_prompt(transcript);
    return new_link_plan(claude_new_link(prompt, *route.root), *route.root, NewLinkKind::Claude,
        "No way to continue this session from here.");
}

} // namespace vorna::open
