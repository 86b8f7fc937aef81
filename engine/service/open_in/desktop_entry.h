#pragma once

// A desktop entry (a ".desktop" file) read as the plain key file it is: the
// keys of its [Desktop Entry] group, and the name it gives its app, which is
// the name a person knows the app by on this desktop.

#include <optional>
#include <string>
#include <string_view>

namespace vorna::open_in_prefs {

// The value of key in the [Desktop Entry] group, trimmed; none when the
// group has no such key. Keys match exactly, so "Name" is not "Name[fr]".
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

// The entry file's Name=, cleaned as any app name is; none when the file is
// not a readable regular file of at most 1 MiB or names nothing.
std::optional<std::string> desktop_entry_name(std::string const& path);

} // namespace vorna::open_in_prefs
