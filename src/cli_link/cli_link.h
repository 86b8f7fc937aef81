#pragma once

// The command-line link: at each launch of an installed copy, a one-off
// thread makes ~/.local/bin/vorna a symbolic link to the installed folder's
// vorna command, so that the person and the agents can run vorna from a
// terminal. It links only from a proper install (PREFIX/lib/dador-vorna
// holding the product facts, whatever the prefix), never overwrites what it
// does not recognise, swaps atomically after checking that what stood there
// is still what was judged, and remembers in a note file that it linked
// once, so that a link the person removed is not put back. The step ends
// with exactly one diagnostic line and shows nothing.

#include "engine/foundations/guard.h"
#include "src/config/run_flags.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli_link {

// The installed folder's name, the command inside it and its product facts.
inline constexpr std::string_view kInstalledFolderName = "dador-vorna";
inline constexpr std::string_view kInstalledFolderParent = "lib";
inline constexpr std::string_view kCommandName = "vorna";
inline constexpr std::string_view kProductFactsName = "product.json";
inline constexpr std::string_view kNoteFileName = "cli-link.json";

inline constexpr std::string_view kKeptAsidePrefix = "vorna.before-agent-vorna-link.";
inline constexpr std::string_view kTemporaryPrefix = ".vorna.agent-vorna-link.";
inline constexpr std::size_t kKeptAsideMinLength = 30;
inline constexpr std::size_t kTemporaryMinLength = 24;
inline constexpr int kNameTries = 10;
inline constexpr std::uint64_t kCommandFileCap = 64ull << 20;
inline constexpr std::uint64_t kProductFactsCap = 1ull << 20;

// The three marks an older standalone copy of the command carries.
inline constexpr std::string_view kUsageMark = "usage: vorna <command> [options]";
inline constexpr std::string_view kNameMark = "Dador Vorna's command line";
inline constexpr std::string_view kVersionMark = "vorna-cli/";

// Why the step left the link path alone before looking at it, in table order.
enum class NotTouched : std::uint8_t {
    ConfigOff = 0,
    TestRun,
    DebugBuild,
    NotInsideApp,
    WrongName,
    OutsideApplications,
    NoCommand,
    ReadOnlyVolume,
    NoHome,
    ProtectedPlace,
};

enum class LeftAlone : std::uint8_t { ForeignLink = 0, UnrecognizedFile, OtherKind, NotAFolder };

struct LinkOutcome {
    enum class Kind : std::uint8_t {
        NotTouched,
        AlreadyPoints,
        Made,
        Repointed,
        KeptAside,
        NotMadeAgain,
        LeftAlone,
        Failed,
    };
    Kind kind = Kind::Failed;
    NotTouched not_touched = NotTouched::ConfigOff;
    LeftAlone left_alone = LeftAlone::ForeignLink;
    std::string detail; // the kept-aside name, or the failure's message

    static LinkOutcome untouched(NotTouched reason) { return {Kind::NotTouched, reason, {}, {}}; }
    static LinkOutcome left(LeftAlone reason) { return {Kind::LeftAlone, {}, reason, {}}; }
    static LinkOutcome of(Kind kind) { return {kind, {}, {}, {}}; }
    static LinkOutcome kept_aside(std::string name) { return {Kind::KeptAside, {}, {}, std::move(name)}; }
    static LinkOutcome failed(std::string message) { return {Kind::Failed, {}, {}, std::move(message)}; }
    bool operator==(LinkOutcome const&) const = default;
};

// The outcome's fixed text, and the diagnostic line's text after the time.
std::string outcome_text(LinkOutcome const& outcome);
std::string outcome_line(LinkOutcome const& outcome);

// The category name of a system error, as the failure texts end in it.
std::string_view failure_kind(int error_number);

// The file calls that change something, each answering 0 or the system's
// error number; suites put failing ones in their place.
struct FileCalls {
    std::function<int(std::string const& target, std::string const& path)> symlink;
    std::function<int(std::string const& a, std::string const& b)> exchange; // renameat2 with RENAME_EXCHANGE
    std::function<int(std::string const& from, std::string const& to)> rename;
    std::function<int(std::string const& existing, std::string const& path)> link;
    std::function<int(std::string const& path)> mkdir; // mode 0777 less the umask
    std::function<int(std::string const& path)> unlink;
    std::function<int(std::string const& path)> rmdir;
    std::function<int(std::string const& path, std::string_view bytes)> write_file; // create or truncate
    std::function<int(std::string const& path)> access_write;                       // access(W_OK)

    static FileCalls system();
};

enum class GuardVerdict : std::uint8_t { Fine, Protected, Unresolved };

// What one run of the step knows; built once on its thread.
struct LinkContext {
    std::string executable;
    std::string home;
    std::string note_path;
    std::int64_t now_seconds = 0;
    bool enabled = true;
    bool use_exchange = true;
    pid_t pid = 0;
    FileCalls calls = FileCalls::system();
    // Protected-place verdicts; empty asks a read guard for home, built on
    // first use and kept for the rest of the step.
    std::function<GuardVerdict(std::string const& path)> guard_probe = {};
    std::shared_ptr<scanner::ReadGuard> guard = {};
};

// Whether the program runs from a copy as an install leaves it: its folder
// lies in a folder named lib (PREFIX/lib/<folder>, whatever the prefix) and
// holds the product facts as a regular file.
bool is_installed_copy(std::string const& executable);
// Whether the program runs from outside an install: not an installed copy,
// and not under the usual places a program is installed to (/usr with
// /usr/local, /opt and ~/.local, compared component by component).
bool is_outside_applications(std::string const& executable, std::optional<std::string> const& home);
// The installed copy's vorna command when ~/.local/bin/vorna does not lead
// to it (not made, removed, or pointing elsewhere), so that the guide can
// say where the command is; none for a copy that is not installed or
// carries no command, and once the link leads there.
std::optional<std::string> unlinked_command(std::string const& executable, std::string const& home);
// True only when the system refuses write access to the path with EROFS (or
// the path cannot be passed to it).
bool on_read_only_volume(LinkContext const& context, std::string const& path);
GuardVerdict link_guard_verdict(LinkContext& context, std::string const& path);

// What the step is given besides the file system.
struct LinkInputs {
    config::RunMode mode = config::RunMode::Real;
    bool debug_build = false;
    std::optional<std::string> executable; // none when it cannot be had
    std::optional<std::string> home;       // HOME as set
    std::string note_path;
    bool enabled = true;
    std::function<std::int64_t()> wall_seconds; // empty: the system clock
    FileCalls calls = FileCalls::system();
    std::function<GuardVerdict(std::string const& path)> guard_probe = {};
    bool use_exchange = true;
};

// The step's rules in order; the first that applies gives the outcome.
LinkOutcome decide_cli_link(LinkInputs inputs);

// The thread's job: what set-up hands it.
struct LinkJob {
    std::string note_path;
    bool enabled = true;
    config::RunMode mode = config::RunMode::Real;
    // Writes the one diagnostic line, stamped with when the step began.
    std::function<void(std::chrono::steady_clock::time_point began, std::string const& text)> log;
};

// Starts the "cli-link" thread, which runs the step, prints its one line and
// ends; nothing waits for it.
void start_cli_link_thread(LinkJob job);

// --- the making, judging and replacing, for the step and its suites ---

struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(FileId const&) const = default;
};
std::optional<FileId> regular_file_id(std::string const& path);

struct KeptAside {
    std::string name;
    FileId id;
};
std::vector<KeptAside> list_kept_aside(std::string const& link_folder);

std::string normalize_lexically(std::string_view path);
std::string resolve_link_target(std::string const& link_folder, std::string const& target_text);
bool same_components(std::string_view a, std::string_view b);

bool looks_like_vorna_command(std::string_view bytes);
bool is_app_copy_command(LinkContext& context, std::string const& path);

std::optional<std::string> write_link_note(LinkContext const& context); // the failure's kind
LinkOutcome make_fresh_link(LinkContext& context, std::vector<std::string> const& folders_to_make,
    std::string const& link_path, std::string const& command_path);

void sweep_link_leftovers(LinkContext& context, std::string const& link_folder, std::string const& command_path);
LinkOutcome judge_existing_link(LinkContext& context, std::string const& link_folder, std::string const& link_path,
    std::string const& command_path);
LinkOutcome judge_existing_file(LinkContext& context, std::string const& link_folder, std::string const& link_path,
    std::string const& command_path);

// Whether what a swap displaced is still what was judged.
using StillTheSame = std::function<bool(std::string const& path)>;
// Puts a new link to the command at the link path without ever leaving it
// empty; the failure's message otherwise.
std::optional<std::string> swap_in_link(LinkContext& context, std::string const& link_folder,
    std::string const& link_path, std::string const& command_path, StillTheSame const& still_the_same);

} // namespace vorna::cli_link
