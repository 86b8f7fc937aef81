#include "src/updates/minisign.h"
#include "src/updates/updater.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::updates {

namespace {

constexpr std::size_t kLineCut = 160;

std::string system_error(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A fresh, empty folder beside the installed one, on the same filesystem
// so that the swap is a rename.
Result<std::string> fresh_folder_beside(std::string const& installed)
{
    auto const parent = std::filesystem::path(installed).parent_path();
    auto pattern = (parent / ("." + std::filesystem::path(installed).filename().string() + "-update-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail(system_error("cannot make a folder beside " + installed));
    if (::chmod(pattern.c_str(), 0755) != 0) {
        auto const failure = system_error("cannot make a folder beside " + installed);
        (void)::rmdir(pattern.c_str());
        return fail(failure);
    }
    return pattern;
}

Result<void> check_program_in(std::string const& folder)
{
    auto const program = folder + "/" + std::string(kProgramName);
    struct stat seen {};
    if (::lstat(program.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || (seen.st_mode & S_IXUSR) == 0)
        return fail("the update holds no program " + std::string(kProgramName));
    return {};
}

void remove_folder(std::string const& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

Result<void> unpack_and_swap(UpdateWorld const& world, std::string const& archive)
{
    auto const& installed = world.installed_folder;
    auto const fresh = VORNA_TRY(fresh_folder_beside(installed));
    auto unpacked = unpack_archive(archive, fresh, world.unpack);
    if (unpacked)
        unpacked = check_program_in(fresh);
    if (!unpacked) {
        remove_folder(fresh);
        return fail(unpacked.error());
    }
    auto old = swap_in_folder(installed, fresh, world.exchange);
    if (!old) {
        remove_folder(fresh);
        return fail(old.error());
    }
    // The old program is kept until the new one is seen in its place.
    if (auto placed = check_program_in(installed); !placed) {
        auto back = swap_in_folder(installed, *old, world.exchange);
        remove_folder(back ? *old : fresh);
        return fail(placed.error());
    }
    remove_folder(*old);
    return {};
}

} // namespace

Result<void> install_release(UpdateWorld const& world, UpdateRecord const& record, std::stop_token stop)
{
    if (world.installed_folder.empty())
        return fail("the installed folder is not known");
    if (std::filesystem::path(world.installed_folder).filename() != kInstalledFolderName)
        return fail("the program does not run from an installed folder named " + std::string(kInstalledFolderName)
            + ": " + world.installed_folder);
    if (!accepts_download_url(record.download_url, world.feed.host))
        return fail("the archive's address is not the update server's");
    if (!world.fetcher)
        return fail("no HTTPS client in this build");
    auto const archive = VORNA_TRY(world.fetcher->fetch({.url = record.download_url,
        .accept = "application/octet-stream",
        .max_bytes = kArchiveCap,
        .timeout = record.download_timeout.value_or(kDownloadTimeout),
        .stop = stop}));
    // Checked over exactly the bytes downloaded, before any of them is unpacked.
    VORNA_TRY(verify_minisign(archive, record.signature, world.feed.public_key));
    return unpack_and_swap(world, archive);
}

Result<std::string> install_update_quietly(UpdateWorld const& world, UpdateState& state, std::string const& version,
    bool automatic)
{
    std::optional<UpdateRecord> record;
    auto refusal = state.with([&](UpdateFields& fields) -> std::optional<std::string> {
        auto const switches = world.switches();
        if (fields.busy)
            return "An update operation is in progress. Try again shortly.";
        if (switches.outside_applications)
            return std::string(kInstallItFirst);
        if (automatic && !(switches.auto_check && switches.auto_install))
            return "Automatic updates are off.";
        if (!fields.pending)
            return "Check for updates first.";
        if (fields.pending->version != version)
            return "The available version changed. Check for Updates again.";
        if (fields.installed)
            return "Restart Dador Vorna to finish the installed update.";
        fields.busy = true;
        record = fields.pending;
        record->download_timeout = kDownloadTimeout;
        return std::nullopt;
    });
    if (refusal)
        return fail(*refusal);

    auto installed = install_release(world, *record, state.ending.get_token());

    return state.with([&](UpdateFields& fields) -> Result<std::string> {
        fields.busy = false;
        if (!installed) {
            world.say("quiet update install failed: " + first_characters(installed.error(), kLineCut));
            return fail("Could not install the update");
        }
        fields.installed = record->version;
        fields.pending.reset();
        return record->version;
    });
}

} // namespace vorna::updates
