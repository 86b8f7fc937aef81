#include "src/cli_link/cli_link.h"
#include "src/updates/minisign.h"
#include "src/updates/updater.h"
#include "src/updates/version.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::updates {

namespace {

constexpr std::size_t kLineCut = 160;
constexpr std::size_t kVersionCut = 40;
constexpr std::string_view kArchiveName = "release.tar.gz";

std::string system_error(std::string_view what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void remove_folder(std::string const& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The update's own folder, beside the installed one and so on the same
// filesystem, so that the swap is a rename: it holds the download and the
// unpacked release, and goes with all it holds when the install ends,
// unless it is left holding the only copy of the old program.
class WorkFolder {
public:
    WorkFolder() = default;
    WorkFolder(WorkFolder const&) = delete;
    WorkFolder& operator=(WorkFolder const&) = delete;
    ~WorkFolder()
    {
        if (!m_path.empty() && !m_kept)
            remove_folder(m_path);
    }

    Result<void> make_beside(std::string const& installed)
    {
        auto const parent = std::filesystem::path(installed).parent_path();
        auto pattern
            = (parent / ("." + std::filesystem::path(installed).filename().string() + "-update-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return fail(system_error("cannot make a folder beside " + installed));
        m_path = std::move(pattern);
        return {};
    }

    std::string const& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

// The folder that takes the installed one's place: readable by all, as an
// installed program is, whatever the umask.
Result<std::string> fresh_folder_in(WorkFolder const& work)
{
    auto const fresh = work.path() + "/" + std::string(kInstalledFolderName);
    if (::mkdir(fresh.c_str(), 0755) != 0 || ::chmod(fresh.c_str(), 0755) != 0)
        return fail(system_error("cannot make a folder in " + work.path()));
    return fresh;
}

// The archive written to a file of the work folder as it arrives, so that
// no answer is ever held whole in memory; the file stays open for the
// signature check and the unpacking.
Result<scanner::UniqueFd> download_archive(UpdateWorld const& world, UpdateRecord const& record,
    WorkFolder const& work, std::stop_token stop)
{
    auto const path = work.path() + "/" + std::string(kArchiveName);
    scanner::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return fail(system_error("cannot make the download file " + path));
    FetchRequest const request {.url = record.download_url,
        .accept = "application/octet-stream",
        .max_bytes = world.archive_cap,
        .timeout = record.download_timeout.value_or(kDownloadTimeout),
        .stop = stop};
    if (auto fetched = world.fetcher->fetch_to_file(request, file.get()); !fetched)
        return fail(std::move(fetched.error().message));
    return file;
}

Result<void> check_program_in(std::string const& folder)
{
    auto const program = folder + "/" + std::string(kProgramName);
    struct stat seen {};
    if (::lstat(program.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || (seen.st_mode & S_IXUSR) == 0)
        return fail("the update holds no program " + std::string(kProgramName));
    return {};
}

// The version an unpacked release names in its product facts, read from a
// plain file of its own (never through a link) under the facts' cap.
Result<std::string> product_version_in(std::string const& folder)
{
    auto const name = std::string(cli_link::kProductFactsName);
    scanner::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    scanner::UniqueFd file(root.valid() ? ::openat(root.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    struct stat seen {};
    if (!file.valid() || ::fstat(file.get(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return fail("the update holds no " + name);
    auto const cap = static_cast<std::size_t>(cli_link::kProductFactsCap);
    auto const text = VORNA_TRY(scanner::read_to_end(file.get(), name, cap + 1));
    auto const facts = text.size() <= cap ? scanner::parse_json_strict(text) : std::nullopt;
    if (!facts || !facts->is_object() || !facts->contains("version") || !(*facts)["version"].is_string())
        return fail("the update's " + name + " names no version");
    return (*facts)["version"].get<std::string>();
}

InstallFailure refused(std::string reason)
{
    return {.reason = std::move(reason)};
}

// The release unpacked must be the one the manifest offered, and newer than
// the running one: a signed archive of another release, offered under a
// version it is not, is refused before anything is swapped.
std::optional<InstallFailure> version_refusal(std::string const& fresh, std::string const& offered_text,
    std::string const& running_text)
{
    auto const offered = first_characters(offered_text, kVersionCut);
    auto const not_installed = "The update offered as " + offered;
    auto const named = product_version_in(fresh);
    auto const held = named ? parse_release_version(*named) : std::nullopt;
    if (!held)
        return InstallFailure {named ? "the update's version is not a version" : named.error(),
            not_installed + " does not say which version it holds, so it was not installed."};
    auto const held_text = first_characters(*named, kVersionCut);
    auto const wanted = parse_release_version(offered_text);
    if (!wanted || compare_versions(*held, *wanted) != std::strong_ordering::equal)
        return InstallFailure {"the update holds version " + held_text + ", not the offered " + offered,
            not_installed + " holds version " + held_text + ", so it was not installed."};
    auto const running = own_version_core(running_text).value_or(ReleaseVersion {});
    if (compare_versions(*held, running) != std::strong_ordering::greater) {
        auto const own = first_characters(running_text, kVersionCut);
        return InstallFailure {"the update's version " + held_text + " is not newer than the running " + own,
            not_installed + " is not newer than the running " + own + ", so it was not installed."};
    }
    return std::nullopt;
}

// Puts the fresh folder in the installed one's place; the old program is
// kept until the new one is seen there.
Result<void> swap_in(UpdateWorld const& world, std::string const& fresh, WorkFolder& work)
{
    auto const& installed = world.installed_folder;
    auto const old = VORNA_TRY(swap_in_folder(installed, fresh, world.exchange));
    if (auto placed = check_program_in(installed); !placed) {
        if (!swap_in_folder(installed, old, world.exchange))
            work.keep(); // the old program lies in it now
        return fail(placed.error());
    }
    return {};
}

Result<void> check_installable(UpdateWorld const& world, UpdateRecord const& record)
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
    return {};
}

// The release downloaded, checked and unpacked in the work folder: the
// fresh folder it lies in.
Result<std::string> unpack_release(UpdateWorld const& world, UpdateRecord const& record, WorkFolder& work,
    std::stop_token stop)
{
    VORNA_TRY(check_installable(world, record));
    VORNA_TRY(work.make_beside(world.installed_folder));
    auto const fresh = VORNA_TRY(fresh_folder_in(work));
    auto const archive = VORNA_TRY(download_archive(world, record, work, stop));
    // Checked over exactly the bytes downloaded, before any of them is unpacked.
    VORNA_TRY(verify_minisign_file(archive.get(), record.signature, world.feed.public_key));
    VORNA_TRY(unpack_archive_file(archive.get(), fresh, world.unpack));
    VORNA_TRY(check_program_in(fresh));
    return fresh;
}

} // namespace

Installed install_release(UpdateWorld const& world, UpdateRecord const& record, std::stop_token stop)
{
    WorkFolder work;
    auto const fresh = unpack_release(world, record, work, stop);
    if (!fresh)
        return std::unexpected(refused(fresh.error()));
    if (auto refusal = version_refusal(*fresh, record.version, world.current_version))
        return std::unexpected(std::move(*refusal));
    if (auto swapped = swap_in(world, *fresh, work); !swapped)
        return std::unexpected(refused(swapped.error()));
    return {};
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
            world.say("quiet update install failed: " + first_characters(installed.error().reason, kLineCut));
            return fail(installed.error().sentence);
        }
        fields.installed = record->version;
        fields.pending.reset();
        return record->version;
    });
}

} // namespace vorna::updates
