#pragma once

// The answer of every update check, its JSON form, and the check's
// bookkeeping file updates.json.

#include "engine/foundations/result.h"
#include "src/updates/fetch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::updates {

inline constexpr std::string_view kProduct = "Dador Vorna";

enum class UpdateWord { Off, Installed, Busy, Current, Available, Error };

std::string_view word_text(UpdateWord word);

struct UpdateStatus {
    UpdateWord state = UpdateWord::Current;
    std::string current;                  // the running version
    std::optional<std::string> available; // the version the outcome speaks of
    std::string message;                  // one sentence, shown as it is
    bool operator==(UpdateStatus const&) const = default;
};

// The six outcomes with their sentences; current is the running version.
UpdateStatus status_off(std::string current);
UpdateStatus status_installed(std::string current, std::string version);
UpdateStatus status_busy(std::string current, std::optional<std::string> pending);
UpdateStatus status_current(std::string current);
UpdateStatus status_available(std::string current, std::string version);
// A failed check says why, as far as it is known: no network, the server
// not reached, or its answer not understood; any other failure is the bare
// "Could not check for updates".
UpdateStatus status_error(std::string current, std::optional<std::string> pending, FetchTrouble why);

// "Dador Vorna <v> is installed. Restart to update."
std::string installed_sentence(std::string_view version);

// One compact object: state, current, available (or null), message, in that order.
std::string update_state_json(UpdateStatus const& status);

// The payload of vorna://update-installed: {"version":"<v>"}.
std::string installed_event_json(std::string_view version);

// The text of updates.json: three lines, no line feed at the end.
std::string updates_file_text(std::uint64_t checked_at_secs);

// Writes updates.json as every state file is (store::write_file_atomic),
// making the folders above it; whatever stood there stays when a step fails.
[[nodiscard]] Result<void> write_updates_file(std::string const& path, std::uint64_t checked_at_secs);

// The first count characters (not bytes) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

} // namespace vorna::updates
