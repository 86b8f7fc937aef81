/*
 * Works out where a run keeps its configuration, data and cache, and clears away a test root at
 * the end. The environment arrives as a lookup parameter; the overloads without one pass the
 * process's own. A Test run calls make_test_root first, hands the result to test_run_folders and
 * gives the same root to remove_own_test_root last. private_folder accepts a name only after
 * is_private_folder has checked its owner and write bits.
 */
#include "src/config/folders.h"

#include "engine/foundations/homes.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorna::config {

namespace {

using scanner::join_path;

using config::environment_value;

// An XDG base folder must be absolute; a relative one is ignored.
std::string xdg_base(config::EnvironmentLookup const& environment, std::string_view variable, std::string const& home,
    std::string_view fallback)
{
    auto value = environment_value(environment, variable);
    // With home "/home/a" and fallback ".config", the value "conf" gives "/home/a/.config", while
    // "/srv/conf" is used as it is.
    if (value && value->starts_with('/'))
        return *value;
    return join_path(home, fallback);
}

std::optional<std::string> account_home()
{
    auto const* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir)
        return std::nullopt;
    // getpwuid hands out storage that a later call may overwrite, so the text is copied before it
    // is returned.
    return std::string(entry->pw_dir);
}

void make_folders(std::string const& path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

std::string fresh_private_folder(std::string const& near)
{
    std::string pattern = near + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, null-ended copy; the folder
    // it makes has mode 0700.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()))
        return std::string(buffer.data());
    return near; // nothing better can be had; the subfolders then fail quietly
}

} // namespace

std::string temporary_folder(config::EnvironmentLookup const& environment)
{
    auto value = environment_value(environment, "TMPDIR");
    if (value && value->starts_with('/'))
        return scanner::paths::normpath(*value);
    return "/tmp";
}

std::optional<std::string> home_folder(config::EnvironmentLookup const& environment)
{
    if (auto home = environment_value(environment, "HOME"))
        return home;
    return account_home();
}

bool is_private_folder(std::string const& path)
{
    struct stat facts {};
    // lstat judges a symbolic link itself instead of its target, so even a link to a folder of
    // ours is refused.
    if (::lstat(path.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode))
        return false;
    // Others may read but not write: 0755 passes, 0775 does not.
    return facts.st_uid == ::getuid() && (facts.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> private_folder(std::string const& path)
{
    // Creating comes before checking, so the check judges what is really there. EEXIST goes on to
    // it; another error, such as a missing parent, gives nothing.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!is_private_folder(path))
        return std::nullopt;
    return path;
}

std::string make_test_root(config::EnvironmentLookup const& environment)
{
    std::string root;
    if (auto chosen = environment_value(environment, "AGENT_VORNA_TEST_DIR")) {
        root = *chosen;
    } else {
        auto shared = join_path(temporary_folder(environment), "agent-vorna-test-" + std::to_string(::getpid()));
        root = private_folder(shared).value_or(fresh_private_folder(shared));
    }
    for (auto const* folder : {"config", "data", "cache"})
        make_folders(join_path(root, folder));
    return root;
}

std::string make_test_root()
{
    return make_test_root(scanner::process_env);
}

Result<std::string> running_program_path()
{
    std::string path(4096, '\0');
    auto length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0)
        return std::unexpected(std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
    // readlink adds no ending null, so the length it returns is the only mark of where the path
    // stops.
    path.resize(static_cast<std::size_t>(length));
    return path;
}

void remove_own_test_root(std::string const& root, config::EnvironmentLookup const& environment)
{
    if (environment_value(environment, "AGENT_VORNA_TEST_DIR"))
        return;
    auto const own_prefix = join_path(temporary_folder(environment), "agent-vorna-test-");
    // The prefix leaves out the process id, so "agent-vorna-test-412" matches with or without a
    // random ending. It is built afresh, so TMPDIR must still be what it was when the root was
    // made.
    if (!root.starts_with(own_prefix) || !is_private_folder(root))
        return;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void remove_own_test_root(std::string const& root)
{
    remove_own_test_root(root, scanner::process_env);
}

AppFolders test_run_folders(std::string const& root)
{
    return {join_path(root, "config"), join_path(root, "data"), join_path(root, "cache")};
}

AppFolders real_run_folders(config::EnvironmentLookup const& environment)
{
    auto home = home_folder(environment);
    if (!home) {
        auto shared = join_path(temporary_folder(environment), "agent-vorna");
        auto cache = private_folder(shared).value_or(fresh_private_folder(shared));
        // Data and cache share one folder here and config is empty, so a caller must test config
        // before building a path from it.
        return {std::nullopt, cache, cache};
    }
    auto const id = std::string(kAppIdentifier);
    auto settings = join_path(xdg_base(environment, "XDG_CONFIG_HOME", *home, ".config"), id);
    return {settings, settings, join_path(xdg_base(environment, "XDG_CACHE_HOME", *home, ".cache"), id)};
}

std::optional<std::string> xdg_config_home(config::EnvironmentLookup const& environment)
{
    auto value = environment_value(environment, "XDG_CONFIG_HOME");
    if (value && value->starts_with('/'))
        return *value;
    auto home = home_folder(environment);
    if (!home)
        return std::nullopt;
    return join_path(*home, ".config");
}

} // namespace vorna::config
