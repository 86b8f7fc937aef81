#include "src/open/scripts.h"

#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "src/config/config.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorna::open {

namespace {

struct KnownTerminal {
    std::string_view program;
    std::array<std::string_view, 1> before_script;
};

// The terminals a desktop commonly has, each with how it takes a program to
// run; the Debian alternative for the default terminal comes first.
constexpr std::array<KnownTerminal, 9> kKnownTerminals = {{
    {"x-terminal-emulator", {"-e"}},
    {"gnome-terminal", {"--"}},
    {"konsole", {"-e"}},
    {"xfce4-terminal", {"-x"}},
    {"mate-terminal", {"-x"}},
    {"tilix", {"-e"}},
    {"alacritty", {"-e"}},
    {"kitty", {""}},
    {"xterm", {"-e"}},
}};

constexpr std::array<std::string_view, 2> kZshPlaces = {"/bin/zsh", "/usr/bin/zsh"};

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_executable_file(std::string const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> on_path(std::string_view program, std::string_view path_variable)
{
    std::size_t start = 0;
    while (start <= path_variable.size()) {
        auto end = path_variable.find(':', start);
        if (end == std::string_view::npos)
            end = path_variable.size();
        auto folder = path_variable.substr(start, end - start);
        if (!folder.empty()) {
            auto candidate = std::string(folder) + "/" + std::string(program);
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

bool is_script_name(std::string_view name)
{
    for (std::string_view prefix : {"resume-", "handoff-"}) {
        if (!name.starts_with(prefix))
            continue;
        auto rest = name.substr(prefix.size());
        return rest.size() == 8 + 8 && rest.ends_with(".command")
            && std::all_of(rest.begin(), rest.begin() + 8, is_hex);
    }
    return false;
}

std::size_t sweep_old_scripts(std::string const& folder, std::chrono::seconds min_age)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return 0;
    auto const now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    for (auto const& entry : entries) {
        auto const name = entry.path().filename().string();
        if (!is_script_name(name))
            continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        auto const changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec)
            + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(info.st_mtim.tv_nsec));
        if (changed > now || now - changed < min_age)
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

std::string could_not_write_text(std::string const& path, std::string const& error)
{
    return "could not write " + path + ": " + error;
}

std::string script_shebang()
{
    for (auto place : kZshPlaces) {
        if (is_executable_file(std::string(place)))
            return "#!" + std::string(place) + " -l";
    }
    return "#!/bin/sh -l";
}

Result<void> write_script(std::string const& path, std::string const& command_line)
{
    auto const text = script_shebang() + "\nrm -f -- \"$0\"\n" + command_line + "\n";
    // A second resume of the same session replaces the first script. Removing
    // it and creating anew means a planted link or a file of someone else's
    // is never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(could_not_write_text(path, store::os_error_text(errno)));
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0)
        return std::unexpected(could_not_write_text(path, store::os_error_text(errno)));
    if (auto written = store::write_all(fd, text); !written) {
        ::close(fd);
        return std::unexpected(could_not_write_text(path, written.error()));
    }
    (void)::fchmod(fd, 0700); // the umask may have taken the owner's bits
    ::close(fd);
    return {};
}

std::string resume_script_name(std::string_view session_id)
{
    return "resume-" + std::string(session_id.substr(0, 8)) + ".command";
}

std::string handoff_script_name(std::string_view prompt)
{
    return "handoff-" + scanner::text::fnv1a64_hex(prompt).substr(0, 8) + ".command";
}

std::optional<StepScript> step_script(OpenStep const& step, std::string const& agy)
{
    if (auto const* claude = std::get_if<ClaudeResumeStep>(&step))
        return StepScript {resume_script_name(claude->id),
            "cd " + shell_quote(claude->cwd) + " && exec claude --resume " + shell_quote(claude->id)};
    if (auto const* resume = std::get_if<AgyResumeStep>(&step)) {
        auto line = "exec " + shell_quote(agy) + " --resume " + shell_quote(resume->id);
        if (resume->cwd)
            line = "cd " + shell_quote(*resume->cwd) + " && " + line;
        return StepScript {resume_script_name(resume->id), line};
    }
    if (auto const* handoff = std::get_if<AgyContinueStep>(&step))
        return StepScript {handoff_script_name(handoff->prompt),
            "cd " + shell_quote(handoff->folder) + " && exec " + shell_quote(agy) + " -i " + shell_quote(handoff->prompt)};
    return std::nullopt;
}

std::vector<std::string> path_folders(std::optional<std::string> const& path_variable)
{
    std::vector<std::string> folders;
    if (path_variable) {
        std::string_view rest = *path_variable;
        while (true) {
            auto const end = rest.find(':');
            folders.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    return folders;
}

std::optional<std::string> find_agent_binary(std::optional<std::string> const& configured,
    std::optional<std::string> const& path_variable, std::optional<std::string> const& home)
{
    auto const is_regular_file = [](std::string const& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    if (configured)
        return is_regular_file(*configured) ? configured : std::nullopt;
    auto folders = path_folders(path_variable);
    if (home)
        folders.push_back(*home + "/.local/bin");
    folders.emplace_back("/opt/homebrew/bin");
    folders.emplace_back("/usr/local/bin");
    for (auto const& folder : folders) {
        if (folder.empty())
            continue;
        auto const candidate = folder + (folder.ends_with('/') ? "agy" : "/agy");
        if (is_regular_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string agy_command(std::optional<std::string> const& configured, std::optional<std::string> const& path_variable,
    std::optional<std::string> const& home)
{
    return find_agent_binary(configured, path_variable, home).value_or("agy");
}

std::optional<Terminal> find_terminal(std::optional<std::string> const& path_variable)
{
    if (!path_variable)
        return std::nullopt;
    for (auto const& known : kKnownTerminals) {
        auto program = on_path(known.program, *path_variable);
        if (!program)
            continue;
        Terminal terminal {*program, {}};
        for (auto argument : known.before_script) {
            if (!argument.empty())
                terminal.before_script.emplace_back(argument);
        }
        return terminal;
    }
    return std::nullopt;
}

Result<void> start_terminal(Terminal const& terminal, std::string const& script)
{
    std::vector<std::string> arguments {terminal.program};
    arguments.insert(arguments.end(), terminal.before_script.begin(), terminal.before_script.end());
    arguments.push_back(script);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The terminal and all it runs get the person's environment, not what
    // this program set for its own helpers.
    auto environment = config::environment_for_programs();
    pid_t pid = 0;
    if (int const failed = ::posix_spawn(&pid, terminal.program.c_str(), nullptr, nullptr, argv.data(), environment.envp()))
        return std::unexpected(store::os_error_text(failed));
    // The terminal lives on its own; someone must still collect its status.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

} // namespace vorna::open
