#pragma once

// File-system failures in a few words ("permission denied", "no storage
// space"), for the notes and log lines that say why a state file could not
// be kept. One table serves every such text.

#include <optional>
#include <string_view>

namespace vorna::store {

// The words for a system error number; "uncategorized error" for one the
// table does not know.
std::string_view error_kind_words(int error_number);

// The error number at the end of a message of the form "... (os error N)".
std::optional<int> os_error_number(std::string_view message);

// The words for the failure a message names by its "(os error N)"; "other
// error" for a failure that carries no error number (a byte limit, a refused
// link).
std::string_view failure_kind(std::string_view message);

} // namespace vorna::store
