#include "src/open/plans.h"

#include "src/open/links.h"

namespace vorna::open {

namespace {

struct Resumption {
    std::string program;
    std::string id;
};

Result<Resumption> resumption_of(Route const& route)
{
    if (route.tool == "codex") {
        if (!is_session_uuid(route.id))
            return std::unexpected(std::string("No resumable session id."));
        return Resumption {"codex resume", route.id};
    }
    if (route.cli_id && is_session_uuid(*route.cli_id))
        return Resumption {"claude --resume", *route.cli_id};
    if (is_session_uuid(route.id))
        return Resumption {"claude --resume", route.id};
    return std::unexpected(std::string("No resumable session id."));
}

} // namespace

Result<ResumeCommand> terminal_resume_command(Route const& route)
{
    if (route.archived)
        return std::unexpected(std::string("This session is archived."));
    if (route.live)
        return std::unexpected(std::string("Running in a terminal: switch to it there."));
    if (route.tool != "codex" && route.tool != "claude")
        return std::unexpected(std::string("Only Claude Code and Codex sessions resume in a terminal."));
    auto resumption = VORNA_TRY(resumption_of(route));
    for (auto const* folder : {&route.cwd, &route.root}) {
        if (*folder && is_plain_absolute_path(**folder))
            return ResumeCommand {**folder, resumption.program + " " + resumption.id, resumption.program, resumption.id};
    }
    return std::unexpected(std::string("This session didn't record its folder."));
}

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

std::string cd_and_run(std::string_view folder, std::string_view command)
{
    return "cd " + shell_quote(folder) + " && " + std::string(command);
}

std::string script_line(ResumeCommand const& resume)
{
    return "cd " + shell_quote(resume.folder) + " && exec " + resume.program + " " + shell_quote(resume.session_id);
}

} // namespace vorna::open
