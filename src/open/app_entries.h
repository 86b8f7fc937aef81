#pragma once

// An app the person chose, described by its desktop entry: its identifier
// (the entry's id, as reverse-domain ids name entries), its name, and
// whether it says it opens folders.

#include "engine/service/open_in/open_in_changes.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::open {

// The entry's text: [Desktop Entry] of Type Application; the id is the file
// name without ".desktop"; the name is Name= (cleaned), else the id;
// folders when MimeType= lists inode/directory. None when it is not an
// app's entry or its id is not a valid identifier.
std::optional<open_in_prefs::AppInfo> app_info_of_entry(std::string_view file_name, std::string_view text);

// An absolute ".desktop" path without control characters.
bool is_chosen_entry_path(std::string_view path);

} // namespace vorna::open
