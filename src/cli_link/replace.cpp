// Replacing what stands at ~/.local/bin/vorna: judging an existing link or
// file, the atomic swap with its still-the-same check, the sweep of what an
// interrupted swap left behind, and the recognition of copies of the program
// and of older standalone copies of the command.

#include "src/cli_link/cli_link.h"

#include "engine/foundations/jsonl.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "src/config/folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::cli_link {

namespace {

// The executable formats an older copy of the command may have: ELF, and
// 64-bit Mach-O in either byte order or a universal binary, in file order.
constexpr std::array<std::array<unsigned char, 4>, 5> kExecutableMagics = {{
    {0x7F, 'E', 'L', 'F'},
    {0xCF, 0xFA, 0xED, 0xFE},
    {0xFE, 0xED, 0xFA, 0xCF},
    {0xCA, 0xFE, 0xBA, 0xBE},
    {0xCA, 0xFE, 0xBA, 0xBF},
}};

// Shared by the two places that notice a change, so both report it in the same words.
constexpr std::string_view kChangedMeanwhile = "not changed: what was there changed meanwhile";

bool has_executable_magic(std::string_view bytes)
{
    // Keeps the comparison below from reading past the end of a shorter input.
    if (bytes.size() < 4)
        return false;
    return std::ranges::any_of(kExecutableMagics, [&](auto const& magic) {
        // Plain char may be signed, in which case the byte 0xCF reads as -49 and would not equal
        // 207. The cast brings both sides into the same range.
        return std::equal(magic.begin(), magic.end(), bytes.begin(),
            [](unsigned char m, char b) { return m == static_cast<unsigned char>(b); });
    });
}

// The link's own text, not resolved and possibly relative; none when the path is not a link or
// cannot be read.
std::optional<std::string> read_link_text(std::string const& path)
{
    std::string target(PATH_MAX, '\0');
    auto const length = ::readlink(path.c_str(), target.data(), target.size());
    // readlink cuts a long target short without an error. A result that fills the whole buffer may
    // have been cut, so it is refused rather than used.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
        return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Resolves every link on the way and needs the whole path to exist; a dangling link gives none.
std::optional<std::string> real_path(std::string const& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string out(resolved);
    // realpath allocates the text when given a null buffer, and the caller has to free it.
    std::free(resolved);
    return out;
}

// Device and inode together tell whether two names mean the same file, as inode numbers repeat
// between file systems. Links, folders and other kinds have no id here, so they cannot match a
// judged file.
std::optional<FileId> id_of(struct stat const& status)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return FileId {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Reads a whole open file, retrying interrupted reads.
bool read_rest(int fd, std::string& out)
{
    char buffer[65536];
    for (;;) {
        auto const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // On failure the bytes read so far stay in out, so callers must look at the result before
        // using the text.
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Closes its descriptor on every return path. Keep it a local that is not copied, since two copies
// would close the same number twice.
struct OpenFile {
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The folder's names, or none when it cannot be listed.
std::optional<std::vector<std::string>> folder_names(std::string const& folder)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return std::nullopt;
    std::vector<std::string> names;
    while (auto const* entry = ::readdir(listing)) {
        std::string_view const name = entry->d_name;
        // The name is copied into the list because the entry's memory may be reused by the next
        // readdir.
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

std::string_view last_component(std::string_view path)
{
    auto const slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A copy named like the installed folder, or like one an update kept beside
// it ("dador-vorna.<something>", "dador-vorna-<something>").
bool name_says_copy(std::string_view folder_name)
{
    if (!scanner::text::is_valid_utf8(folder_name) || !folder_name.starts_with(kInstalledFolderName))
        return false;
    auto const rest = folder_name.substr(kInstalledFolderName.size());
    // After the installed name comes either nothing, a dot or a hyphen: "dador-vorna.old" and
    // "dador-vorna-2" match, "dador-vorna2" does not.
    return rest.empty() || rest.starts_with('.') || rest.starts_with('-');
}

// The identifier in a folder's product facts, or none.
std::optional<std::string> product_identifier(std::string const& folder)
{
    OpenFile file {::open((folder + "/" + std::string(kProductFactsName)).c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    // Asked of the open descriptor and not of the path, so the kind and size belong to the very
    // file that is read next.
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > kProductFactsCap)
        return std::nullopt;
    std::string text;
    // The size is checked again on what was read, because the file may have grown since fstat.
    if (!read_rest(file.fd, text) || text.size() > kProductFactsCap)
        return std::nullopt;
    auto const facts = scanner::parse_json_value_lenient(text);
    if (!facts || !facts->is_object())
        return std::nullopt;
    auto const found = facts->find("identifier");
    if (found == facts->end() || !found->is_string())
        return std::nullopt;
    auto const identifier = found->get<std::string>();
    // Whitespace around the value is dropped, so it does not spoil the exact comparison in
    // is_app_copy_command.
    return std::string(scanner::text::trim(identifier));
}

std::string temporary_name(LinkContext const& context, int number)
{
    // Process 1234 gets .vorna.agent-vorna-link.1234.0 first and .1 next. The sweep finds
    // leftovers by this prefix, whichever process made them.
    return fmt::format("{}{}.{}", kTemporaryPrefix, context.pid, number);
}

} // namespace

std::optional<FileId> regular_file_id(std::string const& path)
{
    struct stat status {};
    // lstat is used so that a symbolic link gives none instead of the id of the file it leads to.
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return id_of(status);
}

std::vector<KeptAside> list_kept_aside(std::string const& link_folder)
{
    std::vector<KeptAside> kept;
    // A folder that cannot be listed counts as holding no kept-aside files.
    for (auto const& name : folder_names(link_folder).value_or(std::vector<std::string> {})) {
        if (name.size() < kKeptAsideMinLength || !name.starts_with(kKeptAsidePrefix)
            || !scanner::text::is_valid_utf8(name))
            continue;
        if (auto id = regular_file_id(link_folder + "/" + name))
            kept.push_back({name, *id});
    }
    // readdir promises no order. Sorting makes the choice the same on each run when a file has
    // more than one kept-aside name.
    std::ranges::sort(kept, {}, &KeptAside::name);
    return kept;
}

// Tidies a path as text, without asking the disk, so it also works for paths that do not exist.
// "/a/./b//../c/" becomes "/a/c". Because links are not looked at, "x/.." vanishes even where x is
// a link.
std::string normalize_lexically(std::string_view path)
{
    std::vector<std::string_view> parts;
    bool const rooted = path.starts_with('/');
    std::size_t at = 0;
    while (at <= path.size()) {
        auto const slash = path.find('/', at);
        auto const part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (part == "..") {
            // With nothing left to remove, a ".." is dropped: "/../a" gives "/a", and "../a" gives
            // "a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

// Repeated or trailing slashes and "." parts make no difference: "/opt//x/" equals "/opt/x".
bool same_components(std::string_view a, std::string_view b)
{
    return normalize_lexically(a) == normalize_lexically(b);
}

std::string resolve_link_target(std::string const& link_folder, std::string const& target_text)
{
    if (!target_text.empty() && target_text.starts_with('/'))
        return normalize_lexically(target_text);
    // A relative target counts from the folder the link really lies in. If ~/.local/bin is itself
    // a link to /data/tools/bin, then "../lib/dador-vorna/vorna" means
    // /data/tools/lib/dador-vorna/vorna. When the folder cannot be resolved, its path is used as
    // given.
    auto const base = real_path(link_folder).value_or(link_folder);
    return normalize_lexically(base + "/" + target_text);
}

bool looks_like_vorna_command(std::string_view bytes)
{
    // The format and all three marks are required together, so a script or text file that merely
    // quotes the help does not pass for the command.
    return has_executable_magic(bytes) && bytes.size() >= 32 && bytes.find(kUsageMark) != std::string_view::npos
        && bytes.find(kNameMark) != std::string_view::npos && bytes.find(kVersionMark) != std::string_view::npos;
}

// Whether a path is the command inside some copy of the program, moved or deleted copies included.
// An existing folder must prove it by its product facts; the folder's name decides when the guard
// does not allow a look or the folder is gone.
bool is_app_copy_command(LinkContext& context, std::string const& path)
{
    auto const tail = "/" + std::string(kCommandName);
    // The length check refuses "/vorna" itself, which would leave an empty folder to look into.
    if (!scanner::text::is_valid_utf8(path) || !path.ends_with(tail) || path.size() <= tail.size())
        return false;
    auto const folder = path.substr(0, path.size() - tail.size());
    bool const name_says = name_says_copy(last_component(folder));
    if (link_guard_verdict(context, folder) != GuardVerdict::Fine)
        return name_says;
    struct stat status {};
    // ENOENT is what a link into a removed copy gives, so the name may speak for it. Other errors
    // leave open what is there, and the link is then treated as foreign.
    if (::stat(folder.c_str(), &status) != 0)
        return errno == ENOENT ? name_says : false;
    if (!S_ISDIR(status.st_mode))
        return false;
    auto const identifier = product_identifier(folder);
    // The folder's name plays no part at this point: a renamed copy is still recognised, and a
    // folder named dador-vorna with other facts is not.
    return identifier && (*identifier == config::kAppIdentifier || *identifier == store::kAppIdentifier);
}

LinkOutcome judge_existing_link(LinkContext& context, std::string const& link_folder, std::string const& link_path,
    std::string const& command_path)
{
    auto const target = read_link_text(link_path);
    if (!target)
        return LinkOutcome::failed("not changed: the link could not be read");
    auto const resolved = resolve_link_target(link_folder, *target);
    // Compared as text first, which needs no access to the command's path.
    if (same_components(resolved, command_path))
        return LinkOutcome::of(LinkOutcome::Kind::AlreadyPoints);
    // Covers an install path that itself runs through a link: the link's text may name the real
    // place while command_path names the detour.
    if (auto const command_real = real_path(command_path); command_real && *command_real == resolved)
        return LinkOutcome::of(LinkOutcome::Kind::AlreadyPoints);
    if (!is_app_copy_command(context, resolved))
        return LinkOutcome::left(LeftAlone::ForeignLink);
    // Keeps its own copy of the text read above. The check is handed whichever path holds the old
    // link: the temporary name after an exchange, or the link path before a plain rename.
    auto const still_the_same = [recorded = *target](std::string const& path) {
        auto now = read_link_text(path);
        return now && same_components(*now, recorded);
    };
    if (auto failure = swap_in_link(context, link_folder, link_path, command_path, still_the_same))
        return LinkOutcome::failed(std::move(*failure));
    return LinkOutcome::of(LinkOutcome::Kind::Repointed);
}

// Replaces an older standalone command without losing it. The file gets a second name through a
// hard link first, and then the symbolic link takes its place, so its content has a name at every
// moment. Files not recognised as the command are left alone.
LinkOutcome judge_existing_file(LinkContext& context, std::string const& link_folder, std::string const& link_path,
    std::string const& command_path)
{
    auto const unrecognized = LinkOutcome::left(LeftAlone::UnrecognizedFile);
    // A symbolic link that took the file's place since the caller's look makes this open fail, so
    // what it leads to is not judged in its stead.
    OpenFile file {::open(link_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        return unrecognized;
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > kCommandFileCap)
        return unrecognized;
    std::string bytes;
    if (!read_rest(file.fd, bytes) || bytes.size() > kCommandFileCap || !looks_like_vorna_command(bytes))
        return unrecognized;
    // The value is present because the descriptor was found to be a regular file above.
    auto const id = *id_of(status);

    std::optional<std::string> kept_name;
    bool made_name = false;
    for (auto const& kept : list_kept_aside(link_folder)) {
        // An earlier run may have stopped after giving the second name. That name is used again,
        // and made_name stays false so that a failure here does not remove it.
        if (kept.id == id) {
            kept_name = kept.name;
            break;
        }
    }
    if (!kept_name) {
        auto const stem = std::string(kKeptAsidePrefix) + std::to_string(context.now_seconds);
        for (int number = 0; number < kNameTries && !kept_name; ++number) {
            // With 1700000000 seconds the names end in .1700000000, then .1700000000-1 and so on
            // up to -9, ten tries in all. Just a taken name leads to the next try; other errors
            // would come back for each name.
            auto name = number == 0 ? stem : stem + "-" + std::to_string(number);
            int const error = context.calls.link(link_path, link_folder + "/" + name);
            if (error == 0) {
                kept_name = std::move(name);
                made_name = true;
            } else if (error != EEXIST) {
                return LinkOutcome::failed(fmt::format(
                    "not changed: the older vorna file could not be given a second name, so it stays ({})",
                    failure_kind(error)));
            }
        }
        if (!kept_name)
            return LinkOutcome::failed("not changed: the older vorna file could not be given a second name, so it stays");
    }

    auto const kept_path = link_folder + "/" + *kept_name;
    std::optional<std::string> failure;
    // The hard link was made by path, after the bytes were judged through the descriptor. If the
    // path was given to another file in between, the ids differ and the swap is not begun.
    if (regular_file_id(kept_path) != id) {
        failure = std::string(kChangedMeanwhile);
    } else {
        auto const still_the_same = [id](std::string const& path) { return regular_file_id(path) == id; };
        failure = swap_in_link(context, link_folder, link_path, command_path, still_the_same);
    }
    if (!failure)
        return LinkOutcome::kept_aside(*kept_name);
    // A second name made here goes again only while the link path still
    // names the same file: otherwise it may be the older file's only name.
    if (made_name) {
        auto const at_link = regular_file_id(link_path);
        // Both names lead to one file here, so removing the second loses nothing. If the new link
        // stayed in place after a failed swap back, the link path has no file id and the kept name
        // remains.
        if (at_link && at_link == regular_file_id(kept_path))
            (void)context.calls.unlink(kept_path);
    }
    return LinkOutcome::failed(std::move(*failure));
}

// Makes the new link under a temporary name in the same folder, then exchanges it with what stands
// at the link path and checks what came out. Being in one folder keeps both names on one file
// system, which renaming and exchanging require.
std::optional<std::string> swap_in_link(LinkContext& context, std::string const& link_folder,
    std::string const& link_path, std::string const& command_path, StillTheSame const& still_the_same)
{
    std::optional<std::string> temporary;
    for (int number = 0; number < kNameTries && !temporary; ++number) {
        auto path = link_folder + "/" + temporary_name(context, number);
        int const error = context.calls.symlink(command_path, path);
        // A taken name, such as a leftover of an earlier process with the same number, moves on to
        // the next one. The loop ends once a link has been made.
        if (error == 0)
            temporary = std::move(path);
        else if (error != EEXIST)
            return fmt::format("not changed: the new link could not be made in ~/.local/bin ({})", failure_kind(error));
    }
    if (!temporary)
        return "not changed: no temporary name was free in ~/.local/bin";

    if (context.use_exchange) {
        int const error = context.calls.exchange(*temporary, link_path);
        // A file system that cannot exchange says EINVAL (or that the call
        // is not there): the plain rename below does the same job.
        bool const unsupported = error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
        if (error == 0) {
            // After the exchange the temporary name holds what was displaced. Checking it now, and
            // not before, also catches a change made in the last moment before the swap.
            if (still_the_same(*temporary)) {
                (void)context.calls.unlink(*temporary);
                return std::nullopt;
            }
            // Something else was displaced, so it is put back. If that fails, the temporary name
            // may be its only one; it is therefore not deleted, and the message says where it is.
            if (int const back = context.calls.exchange(*temporary, link_path); back != 0) {
                return fmt::format("the link is in place, but what was there changed meanwhile and could not be put "
                                   "back ({}): it is now ~/.local/bin/{}",
                    failure_kind(back), last_component(*temporary));
            }
            auto const target = read_link_text(*temporary);
            // Confirms that the swap back returned this run's own link. If something else was put
            // at the link path in between, it now has the temporary name and must stay.
            if (target && same_components(*target, command_path))
                (void)context.calls.unlink(*temporary);
            return std::string(kChangedMeanwhile);
        }
        // A real refusal, for example for lack of permission, ends here, whereas an exchange that
        // is not supported goes on to the rename with both names still as they were.
        if (!unsupported) {
            (void)context.calls.unlink(*temporary);
            return fmt::format("not changed: the link could not be put in place ({})", failure_kind(error));
        }
    }
    // rename discards what it replaces, so nothing could be examined afterwards; on this path the
    // check has to come before it.
    if (!still_the_same(link_path)) {
        (void)context.calls.unlink(*temporary);
        return std::string(kChangedMeanwhile);
    }
    // Replaces the old name in one step, so the link path is at no time empty. It also uses up the
    // temporary name, which leaves nothing to remove on success.
    if (int const error = context.calls.rename(*temporary, link_path); error != 0) {
        (void)context.calls.unlink(*temporary);
        return fmt::format("not changed: the link could not be put in place ({})", failure_kind(error));
    }
    return std::nullopt;
}

// Clears temporary names left by a run that ended between making its link and removing what it
// displaced. An entry goes when it is a link into a copy of the program or a file that also has a
// kept-aside name; everything else stays.
void sweep_link_leftovers(LinkContext& context, std::string const& link_folder, std::string const& command_path)
{
    auto const names = folder_names(link_folder);
    if (!names)
        return;
    std::vector<std::string> leftovers;
    for (auto const& name : *names) {
        if (name.size() >= kTemporaryMinLength && name.starts_with(kTemporaryPrefix)
            && scanner::text::is_valid_utf8(name))
            leftovers.push_back(name);
    }
    if (leftovers.empty())
        return;
    // Listed only once there is something to compare, which spares the usual launch a second pass
    // over the folder.
    auto const kept = list_kept_aside(link_folder);
    for (auto const& name : leftovers) {
        auto const path = link_folder + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        if (S_ISLNK(status.st_mode)) {
            auto const target = read_link_text(path);
            if (!target)
                continue;
            auto const resolved = resolve_link_target(link_folder, *target);
            // Either the new link from before a swap or an older link to another copy from after
            // it. A link to anything else was displaced from someone's own set-up and is kept.
            if (same_components(resolved, command_path) || is_app_copy_command(context, resolved))
                (void)context.calls.unlink(path);
        } else if (auto const id = id_of(status)) {
            // An older command file displaced by an exchange. It is removed just when a kept-aside
            // name leads to the same device and inode; without one, this may be the last name the
            // file has.
            if (std::ranges::any_of(kept, [&](KeptAside const& entry) { return entry.id == *id; }))
                (void)context.calls.unlink(path);
        }
    }
}

} // namespace vorna::cli_link
