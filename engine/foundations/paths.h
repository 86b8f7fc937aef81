#pragma once

// Text rules for the paths of the agents' stores. Paths are UTF-8 texts with
// "/" as the only separator; nothing here touches the disk.

#include <string>
#include <string_view>

namespace vorna::scanner {

// Joins two paths: an absolute right side wins, an empty left gives right.
std::string join_path(std::string_view left, std::string_view right);

// True for texts under the system's temporary folders (a plain prefix test).
bool is_temp_path(std::string_view text);

// Simple case folding: default lowercase mappings plus a few folds, so that
// two spellings of one path compare equal.
std::string casefold(std::string_view text);

// The default lowercase mappings alone, without casefold's extra folds.
std::string unicode_lower(std::string_view text);

// The text after the last "/", or the whole text.
std::string_view file_name_of(std::string_view path);

namespace paths {

// POSIX lexical normalisation; never empty.
std::string normpath(std::string_view text);

// POSIX parent part; possibly empty.
std::string dirname(std::string_view text);

// Expands a leading "~" (the current user only) against home.
std::string expand_user(std::string_view text, std::string_view home);

} // namespace paths
} // namespace vorna::scanner
