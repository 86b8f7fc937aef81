/*
 * Decides at launch whether ~/.local/bin/vorna should lead to this copy's command, and puts the
 * decision into one log line. The work runs on a detached thread: inputs are gathered, checks that
 * need no file come first, then the install, the guard, the note file and the folders are looked
 * at, and last what stands at the link path. Each stage can end the run with an outcome, which is
 * then turned into text. Changes to disk go through replaceable calls, apart from creating the
 * note's folder. The note is written before a fresh link, so a link that was removed later can be
 * told from one not yet made.
 */
#include "src/cli_link/cli_link.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/text.h"
#include "src/config/folders.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorna::cli_link {

namespace {

constexpr std::string_view kLinePrefix = "command line link ~/.local/bin/vorna: ";

// Indexed by the number of the NotTouched value, so the order here must follow that enum:
// WrongName is 4 and gives the fifth text. A new reason needs its text at the same position and a
// larger array size.
constexpr std::array<std::string_view, 10> kNotTouchedTexts = {
    "not touched (command_line_link is off in config.json)",
    "not touched (a test run never links)",
    "not touched (a debug build never links)",
    "not touched (not running from inside an app)",
    "not touched (only a copy installed as dador-vorna links)",
    "not touched (the app is not installed: its folder holds no product.json)",
    "not touched (this app carries no vorna command)",
    "not touched (the app is on a read-only volume)",
    "not touched (no home folder)",
    "not touched (~/.local/bin leads into a protected place)",
};

// Indexed by the LeftAlone value in the same way; NotAFolder is 3 and gives the last text.
constexpr std::array<std::string_view, 4> kLeftAloneTexts = {
    "left alone (it is a link to something that is not Dador Vorna)",
    "left alone (it is a file that is not recognizably vorna)",
    "left alone (it is neither a file nor a link)",
    "left alone (~/.local or ~/.local/bin is there but is not a folder)",
};

// Turns the 0 or -1 of a system call into 0 or its error number. The call must be the argument
// itself, so that nothing else runs in between and overwrites errno.
int error_of(int result)
{
    return result == 0 ? 0 : errno;
}

std::string parent_of(std::string const& path)
{
    auto const slash = path.find_last_of('/');
    // A bare name has no parent and gives an empty string, which callers take as "no folder".
    // "/vorna" gives "/", and "/a/b" gives "/a".
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string_view last_component(std::string_view path)
{
    auto const slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether path lies at or under folder, whole component by component.
bool begins_with_folder(std::string const& path, std::string const& folder)
{
    auto const a = normalize_lexically(path);
    auto const b = normalize_lexically(folder);
    if (b == "/")
        return a.starts_with('/');
    // The character after the prefix must be a slash, so /usr/bin/x lies under /usr while /usr2/x
    // does not. Reading it is within bounds because equal paths were already accepted, which
    // leaves a longer than b here.
    return a == b || (a.starts_with(b) && a[b.size()] == '/');
}

// One look at a path: the status fields mean something only while error is 0.
struct Look {
    int error = 0;
    struct stat status {};
    bool is_folder() const { return error == 0 && S_ISDIR(status.st_mode); }
};

Look look(std::string const& path, bool follow)
{
    Look seen;
    // With follow the answer is about what a link leads to, without it about the link itself. A
    // dangling link therefore gives ENOENT in the first case and succeeds in the second.
    seen.error = error_of(follow ? ::stat(path.c_str(), &seen.status) : ::lstat(path.c_str(), &seen.status));
    return seen;
}

std::int64_t wall_seconds_now()
{
    auto const seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as 0, which keeps a minus sign out of the note and out of the
    // kept-aside names built from this number.
    return seconds < 0 ? 0 : seconds;
}

// Which part of ~/.local/bin could not be followed, looked at without
// following links.
std::string unresolved_detail(std::string const& local, std::string const& bin)
{
    // The outer folder is asked first, since a problem there also explains why bin could not be
    // reached. The result ends up in brackets inside the failure message.
    auto const at_local = look(local, false);
    if (at_local.error != 0)
        return std::string(failure_kind(at_local.error));
    if (!S_ISDIR(at_local.status.st_mode))
        return "~/.local is a link that could not be followed";
    auto const at_bin = look(bin, false);
    if (at_bin.error != 0)
        return std::string(failure_kind(at_bin.error));
    if (S_ISDIR(at_bin.status.st_mode))
        return "it could not be followed";
    return "~/.local/bin is a link that could not be followed";
}

// The installed folder's shape: PREFIX/lib/<folder>/<program>.
struct InstalledShape {
    std::string folder;
    bool inside = false;
};

// Works on the text of the path alone, without touching the disk. /usr/lib/dador-vorna/app gives
// the folder /usr/lib/dador-vorna and inside true, because the folder above is named lib;
// /usr/bin/app gives /usr/bin and false. A relative path gives an empty shape.
InstalledShape installed_shape(std::string const& executable)
{
    if (!executable.starts_with('/'))
        return {};
    auto const folder = parent_of(executable);
    if (folder.empty() || folder == "/")
        return {};
    auto const above = parent_of(folder);
    return {folder, last_component(above) == kInstalledFolderParent && above != folder};
}

// Folders from the first missing one: .local, then .local/bin.
struct FolderCheck {
    // Parents come before children, as mkdir needs them; undoing goes through the list backwards.
    std::vector<std::string> to_make;
    std::optional<LinkOutcome> stop;
};

FolderCheck check_link_folders(std::string const& home)
{
    FolderCheck check;
    for (std::string_view name : {std::string_view(".local"), std::string_view(".local/bin")}) {
        auto const path = home + "/" + std::string(name);
        // Links are followed, so a ~/.local or ~/.local/bin that links to a real folder elsewhere
        // is accepted as it is.
        auto const seen = look(path, true);
        if (seen.error == 0) {
            if (!S_ISDIR(seen.status.st_mode)) {
                check.stop = LinkOutcome::left(LeftAlone::NotAFolder);
                return check;
            }
            continue;
        }
        if (seen.error == ENOTDIR) {
            check.stop = LinkOutcome::left(LeftAlone::NotAFolder);
            return check;
        }
        if (seen.error == ENOENT) {
            // Nothing was found when following, yet a name is there: it is a dangling link. mkdir
            // would fail on it with EEXIST, so it is left alone instead of being listed as
            // missing.
            if (look(path, false).error == 0) {
                check.stop = LinkOutcome::left(LeftAlone::NotAFolder);
                return check;
            }
            // When .local is missing, .local/bin is missing too, so both paths are collected, in
            // that order.
            check.to_make.push_back(path);
            continue;
        }
        check.stop = LinkOutcome::failed(
            fmt::format("not changed: ~/{} could not be looked at ({})", name, failure_kind(seen.error)));
        return check;
    }
    return check;
}

LinkOutcome decide_in_context(LinkContext& context, std::string const& command_path)
{
    auto const local = context.home + "/.local";
    auto const bin = local + "/bin";
    // The guard is asked before the note, the folders or the link are looked at, so a protected
    // place ends the step without a listing or a change there.
    switch (link_guard_verdict(context, bin)) {
    case GuardVerdict::Protected:
        return LinkOutcome::untouched(NotTouched::ProtectedPlace);
    case GuardVerdict::Unresolved:
        return LinkOutcome::failed(
            "not changed: ~/.local/bin could not be looked at (" + unresolved_detail(local, bin) + ")");
    case GuardVerdict::Fine:
        break;
    }
    // Any error counts as a missing note, not just ENOENT. The note's content is not read; that a
    // name exists at the path is what counts.
    bool const note_missing = look(context.note_path, false).error != 0;
    bool const note_exists = !note_missing;

    auto folders = check_link_folders(context.home);
    if (folders.stop)
        return *folders.stop;
    auto const link_path = bin + "/" + std::string(kCommandName);
    // A missing folder means there can be no link in it. With a note, the link was there once and
    // went together with its folder, so neither is put back.
    if (!folders.to_make.empty()) {
        if (note_exists)
            return LinkOutcome::of(LinkOutcome::Kind::NotMadeAgain);
        return make_fresh_link(context, folders.to_make, link_path, command_path);
    }

    // Leftovers go before the link is judged, and this happens even when the link itself then
    // turns out to be missing or foreign.
    sweep_link_leftovers(context, bin, command_path);
    LinkOutcome outcome;
    auto const at_link = look(link_path, false);
    // With only ENOENT is the name known to be free. Other errors say nothing about what stands
    // there, so they end in a failure below instead of a new link.
    if (at_link.error == ENOENT)
        return note_exists ? LinkOutcome::of(LinkOutcome::Kind::NotMadeAgain)
                           : make_fresh_link(context, {}, link_path, command_path);
    if (at_link.error != 0)
        return LinkOutcome::failed(
            fmt::format("not changed: it could not be looked at ({})", failure_kind(at_link.error)));
    if (S_ISLNK(at_link.status.st_mode))
        outcome = judge_existing_link(context, bin, link_path, command_path);
    else if (S_ISREG(at_link.status.st_mode))
        outcome = judge_existing_file(context, bin, link_path, command_path);
    else
        outcome = LinkOutcome::left(LeftAlone::OtherKind);

    using Kind = LinkOutcome::Kind;
    // In these outcomes a link to this app stands although no note records it, for example one
    // made by hand. Writing the note now means that removing this link later is respected as well.
    if (note_missing
        && (outcome.kind == Kind::AlreadyPoints || outcome.kind == Kind::Repointed || outcome.kind == Kind::KeptAside))
        (void)write_link_note(context); // a failure leaves the note missing, so the next launch writes it
    return outcome;
}

} // namespace

// The names are part of the diagnostic text. They refer to string literals, so the returned view
// stays valid; unlisted numbers share one name.
std::string_view failure_kind(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return "NotFound";
    case EPERM:
    case EACCES:
        return "PermissionDenied";
    case EEXIST:
        return "AlreadyExists";
    case ENOTDIR:
        return "NotADirectory";
    case EISDIR:
        return "IsADirectory";
    case ENOTEMPTY:
        return "DirectoryNotEmpty";
    case EROFS:
        return "ReadOnlyFilesystem";
    case ELOOP:
        return "FilesystemLoop";
    case ENAMETOOLONG:
        return "InvalidFilename";
    case EINVAL:
        return "InvalidInput";
    case EXDEV:
        return "CrossesDevices";
    case ENOSPC:
        return "StorageFull";
    case EDQUOT:
        return "QuotaExceeded";
    case EMLINK:
        return "TooManyLinks";
    case EFBIG:
        return "FileTooLarge";
    case EBUSY:
        return "ResourceBusy";
    case ETXTBSY:
        return "ExecutableFileBusy";
    case ESTALE:
        return "StaleNetworkFileHandle";
    case EINTR:
        return "Interrupted";
    case EAGAIN:
        return "WouldBlock";
    case ENOMEM:
        return "OutOfMemory";
    case ENOSYS:
    case EOPNOTSUPP:
        return "Unsupported";
    default:
        return "Uncategorized";
    }
}

std::string outcome_text(LinkOutcome const& outcome)
{
    using Kind = LinkOutcome::Kind;
    switch (outcome.kind) {
    case Kind::NotTouched:
        // The lookup is bounds-checked: a value beyond the table throws std::out_of_range instead
        // of reading past its end.
        return std::string(kNotTouchedTexts.at(static_cast<std::size_t>(outcome.not_touched)));
    case Kind::AlreadyPoints:
        return "already points at this app";
    case Kind::Made:
        return "made, pointing at this app's vorna";
    case Kind::Repointed:
        return "pointed at this app (it led into another copy of Dador Vorna)";
    case Kind::KeptAside:
        return "an older vorna file was there; it is kept as ~/.local/bin/" + outcome.detail
            + " and the link took its place";
    case Kind::NotMadeAgain:
        return "not made again (it was in place once and has been removed)";
    case Kind::LeftAlone:
        return std::string(kLeftAloneTexts.at(static_cast<std::size_t>(outcome.left_alone)));
    case Kind::Failed:
        // For a failure the detail is the whole message, while for KeptAside it is just the file
        // name placed into the sentence above.
        return outcome.detail;
    }
    return outcome.detail;
}

std::string outcome_line(LinkOutcome const& outcome)
{
    return std::string(kLinePrefix) + outcome_text(outcome);
}

FileCalls FileCalls::system()
{
    FileCalls calls;
    // symlink refuses a name that is taken, with EEXIST, which lets the callers try a name without
    // overwriting anything.
    calls.symlink = [](std::string const& target, std::string const& path) {
        return error_of(::symlink(target.c_str(), path.c_str()));
    };
    calls.exchange = [](std::string const& a, std::string const& b) {
        // Swaps the two names in one step, and both must exist. What stood at b can afterwards be
        // examined under a, which the check after the swap in swap_in_link relies on.
        return error_of(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
    };
    calls.rename = [](std::string const& from, std::string const& to) {
        return error_of(::rename(from.c_str(), to.c_str()));
    };
    // Gives an existing file a second name. Like symlink it fails with EEXIST on a taken name, so
    // an earlier kept-aside file is not replaced.
    calls.link = [](std::string const& existing, std::string const& path) {
        return error_of(::link(existing.c_str(), path.c_str()));
    };
    calls.mkdir = [](std::string const& path) { return error_of(::mkdir(path.c_str(), 0777)); };
    calls.unlink = [](std::string const& path) { return error_of(::unlink(path.c_str())); };
    calls.rmdir = [](std::string const& path) { return error_of(::rmdir(path.c_str())); };
    calls.write_file = [](std::string const& path, std::string_view bytes) {
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        std::size_t written = 0;
        // A write may take fewer bytes than asked, so it goes on from where the last one stopped;
        // one interrupted by a signal is repeated.
        while (written < bytes.size()) {
            auto const n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Saved before close, which may set errno itself and hide the real cause.
                int const error = errno;
                ::close(fd);
                return error;
            }
            written += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only at close, so its error counts as a failure
        // of the whole write.
        return ::close(fd) == 0 ? 0 : errno;
    };
    calls.access_write = [](std::string const& path) { return error_of(::access(path.c_str(), W_OK)); };
    return calls;
}

bool is_installed_copy(std::string const& executable)
{
    auto const shape = installed_shape(executable);
    if (!shape.inside)
        return false;
    // The facts file is looked at without following links and is not opened: a symbolic link named
    // product.json does not count, while the content plays no part here.
    auto const facts = look(shape.folder + "/" + std::string(kProductFactsName), false);
    return facts.error == 0 && S_ISREG(facts.status.st_mode);
}

bool is_outside_applications(std::string const& executable, std::optional<std::string> const& home)
{
    if (is_installed_copy(executable))
        return false;
    for (char const* prefix : {"/usr", "/opt"}) {
        if (begins_with_folder(executable, prefix))
            return false;
    }
    // An unset or relative home is skipped, since comparing an absolute program path with it would
    // mean nothing.
    if (home && home->starts_with('/') && begins_with_folder(executable, *home + "/.local"))
        return false;
    return true;
}

std::optional<std::string> unlinked_command(std::string const& executable, std::string const& home)
{
    if (!is_installed_copy(executable))
        return std::nullopt;
    auto const command = installed_shape(executable).folder + "/" + std::string(kCommandName);
    auto const seen = look(command, false);
    // One execute bit, whether for owner, group or others, is enough. As lstat is used, a command
    // that is itself a symbolic link is not offered.
    if (seen.error != 0 || !S_ISREG(seen.status.st_mode) || (seen.status.st_mode & 0111) == 0)
        return std::nullopt;
    std::error_code link_error;
    std::error_code command_error;
    // Both sides are resolved through all their links before they are compared, so a link by way
    // of another path to the same file counts as leading there. A missing or dangling link sets
    // link_error and so counts as not leading there.
    auto const linked = std::filesystem::canonical(home + "/.local/bin/" + std::string(kCommandName), link_error);
    auto const resolved = std::filesystem::canonical(command, command_error);
    bool const leads_there = !link_error && !command_error && linked == resolved;
    return leads_there ? std::nullopt : std::optional(command);
}

bool on_read_only_volume(LinkContext const& context, std::string const& path)
{
    // The system call stops at the first NUL and would judge a shorter, different path.
    if (path.find('\0') != std::string::npos)
        return true;
    // Other refusals do not count. A command owned by root under /usr typically gives EACCES to an
    // ordinary user, and such an install may still be linked to.
    return context.calls.access_write(path) == EROFS;
}

GuardVerdict link_guard_verdict(LinkContext& context, std::string const& path)
{
    if (!scanner::text::is_valid_utf8(path))
        return GuardVerdict::Unresolved;
    // A probe replaces the read guard completely, so no guard is built while one is set.
    if (context.guard_probe)
        return context.guard_probe(path);
    // Built once and kept in the context, because several checks of one run ask for verdicts.
    if (!context.guard)
        context.guard = scanner::fsx::new_read_guard(context.home);
    (void)scanner::guard_resolve(*context.guard, path);
    auto const reason = scanner::guard_stop_reason(*context.guard, path);
    if (!reason)
        return GuardVerdict::Fine;
    // Just the reason Place means protected. Every other reason is reported as unresolved, which
    // stops the step with a failure and not with "not touched".
    return *reason == scanner::StopReason::Place ? GuardVerdict::Protected : GuardVerdict::Unresolved;
}

std::optional<std::string> write_link_note(LinkContext const& context)
{
    auto const folder = parent_of(context.note_path);
    // A note path without a slash has no parent, so there is no folder to create.
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::string(failure_kind(error.value()));
    }
    // The doubled braces are fmt's way of writing single ones. With now_seconds 1700000000 the
    // line is {"linked_once":true,"at":1700000000}.
    auto const note = fmt::format("{{\"linked_once\":true,\"at\":{}}}\n", context.now_seconds);
    if (int const error = context.calls.write_file(context.note_path, note); error != 0)
        return std::string(failure_kind(error));
    return std::nullopt;
}

LinkOutcome make_fresh_link(LinkContext& context, std::vector<std::string> const& folders_to_make,
    std::string const& link_path, std::string const& command_path)
{
    // The note comes first, and without it no link is made. Otherwise a run that ended between the
    // two steps could leave a link with no record that it had been there.
    if (auto kind = write_link_note(context))
        return LinkOutcome::failed("not made: the app's own note of the link could not be written (" + *kind + ")");
    int error = 0;
    for (auto const& folder : folders_to_make) {
        // Stops at the first folder that fails; error then holds the cause, and the link is not
        // attempted.
        if ((error = context.calls.mkdir(folder)) != 0)
            break;
    }
    if (error == 0)
        error = context.calls.symlink(command_path, link_path);
    if (error == 0)
        return LinkOutcome::of(LinkOutcome::Kind::Made);
    // The next launch tries again: no note, and no folder this step made.
    (void)context.calls.unlink(context.note_path);
    // Goes backwards so that .local/bin is removed before .local, as rmdir refuses a folder that
    // is not empty. That refusal also keeps a folder in which something else has appeared
    // meanwhile.
    for (auto folder = folders_to_make.rbegin(); folder != folders_to_make.rend(); ++folder)
        (void)context.calls.rmdir(*folder);
    return LinkOutcome::failed(
        fmt::format("not made: the link could not be put in ~/.local/bin ({})", failure_kind(error)));
}

// Both callers' settings and the replaceable calls arrive by value and are moved into the context.
// The first rules read no file, so a test run or debug build ends before the disk is touched.
LinkOutcome decide_cli_link(LinkInputs inputs)
{
    if (inputs.mode != config::RunMode::Real)
        return LinkOutcome::untouched(NotTouched::TestRun);
    if (inputs.debug_build)
        return LinkOutcome::untouched(NotTouched::DebugBuild);
    if (!inputs.executable)
        return LinkOutcome::untouched(NotTouched::NotInsideApp);
    // Whether home is an absolute path to a real folder is checked later, after the rules about
    // the install. An unset home is reported even when linking is switched off.
    if (!inputs.home || inputs.home->empty() || !scanner::text::is_valid_utf8(*inputs.home))
        return LinkOutcome::untouched(NotTouched::NoHome);

    LinkContext context;
    context.executable = *inputs.executable;
    context.home = *inputs.home;
    context.note_path = inputs.note_path;
    context.now_seconds = inputs.wall_seconds ? inputs.wall_seconds() : wall_seconds_now();
    context.enabled = inputs.enabled;
    context.use_exchange = inputs.use_exchange;
    // Becomes part of the temporary link names, which keeps two running copies from choosing the
    // same one.
    context.pid = ::getpid();
    context.calls = std::move(inputs.calls);
    context.guard_probe = std::move(inputs.guard_probe);

    if (!context.enabled)
        return LinkOutcome::untouched(NotTouched::ConfigOff);
    auto const shape = installed_shape(context.executable);
    if (!shape.inside)
        return LinkOutcome::untouched(NotTouched::NotInsideApp);
    if (is_outside_applications(context.executable, context.home))
        return LinkOutcome::untouched(NotTouched::OutsideApplications);
    // The name must match exactly. A folder such as dador-vorna.old does not link itself, though a
    // link into it can be recognised as one of the program's and repointed.
    if (last_component(shape.folder) != kInstalledFolderName)
        return LinkOutcome::untouched(NotTouched::WrongName);
    auto const command_path = shape.folder + "/" + std::string(kCommandName);
    auto const command = look(command_path, false);
    if (command.error != 0 || !S_ISREG(command.status.st_mode) || (command.status.st_mode & 0111) == 0)
        return LinkOutcome::untouched(NotTouched::NoCommand);
    if (on_read_only_volume(context, command_path))
        return LinkOutcome::untouched(NotTouched::ReadOnlyVolume);
    // Links are followed here, so a home folder reached through a symbolic link is accepted.
    if (!context.home.starts_with('/') || !look(context.home, true).is_folder())
        return LinkOutcome::untouched(NotTouched::NoHome);
    return decide_in_context(context, command_path);
}

void start_cli_link_thread(LinkJob job)
{
    // A run that never links needs no look at any file: its line comes at
    // once, before set-up goes on (and before a suite's run can end).
    if (job.mode != config::RunMode::Real) {
        if (job.log)
            job.log(std::chrono::steady_clock::now(), outcome_line(LinkOutcome::untouched(NotTouched::TestRun)));
        return;
    }
    // The job moves into the thread because the caller's copy may be gone before the detached
    // thread uses it.
    std::thread([job = std::move(job)] {
        ::pthread_setname_np(::pthread_self(), "cli-link");
        // Taken before the work begins, so the log line carries the time of the start although it
        // is written at the end.
        auto const started = std::chrono::steady_clock::now();
        LinkInputs inputs;
        inputs.mode = job.mode;
#ifndef NDEBUG
        inputs.debug_build = true;
#endif
        if (auto program = config::running_program_path())
            inputs.executable = *program;
        // An unset HOME leaves the field empty, and the step then ends with "no home folder".
        if (char const* home = std::getenv("HOME"))
            inputs.home = std::string(home);
        inputs.note_path = job.note_path;
        inputs.enabled = job.enabled;
        auto const text = outcome_line(decide_cli_link(std::move(inputs)));
        if (job.log)
            job.log(started, text);
    }).detach();
}

} // namespace vorna::cli_link
