/*
 * Chooses the folders for the web views' storage and moves storage left in the toolkit's folders
 * into them. The move must come before anything creates the new folders, because a destination
 * that exists stops it.
 */
#include "src/setup/web_storage.h"

#include "engine/foundations/paths.h"
#include "src/config/folders.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace vorna::lib {

namespace {

namespace fs = std::filesystem;

// The name the toolkit gave the folders: the program's file name.
constexpr char kToolkitFolderName[] = "agent-vorna";

std::optional<std::string> xdg_home(config::EnvironmentLookup const& environment, std::string_view variable,
    std::string_view fallback)
{
    // A relative or empty value counts as unset: with "cache" in the variable and a home of
    // /home/a, the answer is /home/a/.cache.
    if (auto value = config::environment_value(environment, variable); value && value->starts_with('/'))
        return *value;
    auto home = config::home_folder(environment);
    if (!home)
        return std::nullopt;
    return scanner::join_path(*home, std::string(fallback));
}

std::optional<std::string> moved_line(std::optional<std::string> const& base, std::string const& ours)
{
    if (!base)
        return std::nullopt;
    auto const old = scanner::join_path(*base, kToolkitFolderName);
    std::error_code error;
    // Links are not followed: an old folder that is a link is left alone, and even a dangling link
    // at the new place counts as taken.
    if (!fs::is_directory(fs::symlink_status(old, error)) || fs::exists(fs::symlink_status(ours, error)))
        return std::nullopt;
    // A failure here needs no check of its own, since the rename then fails too and sets the error
    // anew.
    fs::create_directories(fs::path(ours).parent_path(), error);
    fs::rename(old, ours, error);
    if (error)
        return "web views: " + old + " stays where it is (" + error.message() + "); they keep their storage in "
            + ours + " from now on";
    return "web views: moved their storage from " + old + " to " + ours;
}

} // namespace

platform::WebStorageFolders web_storage_folders(std::string const& cache_folder, std::string const& data_folder)
{
    // With one shared folder, both would otherwise be the same "webkit" folder.
    if (cache_folder == data_folder) {
        auto const both = scanner::join_path(cache_folder, "webkit");
        return {scanner::join_path(both, "cache"), scanner::join_path(both, "data")};
    }
    return {scanner::join_path(cache_folder, "webkit"), scanner::join_path(data_folder, "webkit")};
}

std::vector<std::string> carry_over_web_storage(config::EnvironmentLookup const& environment,
    platform::WebStorageFolders const& ours)
{
    std::vector<std::string> lines;
    if (auto line = moved_line(xdg_home(environment, "XDG_CACHE_HOME", ".cache"), ours.cache))
        lines.push_back(*line);
    if (auto line = moved_line(xdg_home(environment, "XDG_DATA_HOME", ".local/share"), ours.data))
        lines.push_back(*line);
    return lines;
}

} // namespace vorna::lib
