#pragma once

// Small operations several commands share: the copy to the clipboard (or,
// in a run with a private test folder, to the fake log), the fake log
// itself, the nearest folder that still exists above a path, the UUID shape
// test, the cleaning of a page's diagnostic values, and the look-ups of the
// Make-it-mine files.

#include "engine/foundations/result.h"
#include "src/state/app_state.h"
#include "src/platform/desktop.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::bridge {

inline constexpr std::string_view kFakeLogName = "fake-sender.log";
inline constexpr std::string_view kNotInATestRun = "not in a test run";

// The configured fake log, else "fake-sender.log" in the cache folder.
std::string fake_sender_log_path(lib::AppState const& state);
// The fake log's path when the run has a private test folder, else none.
std::optional<std::string> fake_log_for_copies(lib::AppState const& state);

// Appends the object as one compact line (keys in byte order), creating the
// file with mode 0666 less the umask. Fails with the system's error text.
[[nodiscard]] Result<void> append_fake_log(std::string const& path, nlohmann::json const& object);

// The fake log's lines that parse as JSON, in file order; a missing or
// unreadable file, or one that is not UTF-8, reads as empty.
nlohmann::json read_fake_log(std::string const& path);

// With a log path the text goes to the log as {"clipboard": text}; without,
// a Real run copies it to the desktop's clipboard, and any other run is
// refused by the test-run guard with "not in a test run".
[[nodiscard]] Result<void> copy_to_clipboard(platform::Clipboard& clipboard, std::string const& text,
    std::optional<std::string> const& fake_log);

// Up to 64 parents up from the path (never the path itself): the first that
// is an existing folder.
std::optional<std::string> nearest_existing_folder(std::string const& path);

// The text itself when it has the 8-4-4-4-12 shape of hexadecimal digits.
std::optional<std::string> is_uuid_text(std::optional<std::string> const& text);

// Texts of at most 48 bytes of letters, digits and " -_.:%" stay, others
// become null; arrays keep their first 150 items; at every depth.
nlohmann::json sanitize_diag_value(nlohmann::json const& value);

// The next name from the listing that starts with "mine" or ".mine"; none
// at its end. Entries whose reading fails are skipped.
using FolderListing = std::function<std::optional<Result<std::string>>()>;
std::optional<std::string> next_mine_file_name(FolderListing const& next_entry);

// The text of the first "mine.unreadable-*" file among the names (empty when
// it cannot be read), or none.
std::optional<std::string> read_unreadable_mine_copy(std::vector<std::string> const& names, std::string const& folder);

} // namespace vorna::bridge
