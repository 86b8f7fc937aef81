#pragma once

// The discipline the user's small list files share (cleared marks, Make it
// mine, Open-in choices): a file is read once into one of five load states
// that decide what a later save may do. A damaged file is kept aside under a
// new name before the first save over it, and a file a newer version wrote
// is used but never written.

#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::store {

// How a list file was read, and so what its next save does.
enum class FileLoadState {
    Absent,     // no file (or no path): the save writes it
    Whole,      // written back it is exactly the file: the save writes it
    ReadInPart, // something was dropped or changed: kept aside, then written
    Unreadable, // not a JSON object: kept aside, then written
    Newer,      // "version" 2 or more: used, never written
};

std::string_view load_state_word(FileLoadState state);

bool is_damaged(FileLoadState state);

// The file's top-level object, or the state that stands for having none:
// absent when the file is not there, unreadable for any other read error,
// text that is not one JSON value, or a value that is not an object.
struct ListFileObject {
    std::optional<nlohmann::json> object;
    FileLoadState state = FileLoadState::Absent;
};
ListFileObject read_list_object(std::string const& path);

// Whether "version" is a whole number in integer form of 2 or more.
bool written_by_newer_version(nlohmann::json const& file);

// The state of a file that read as an object: newer by its version, else
// whole when what was kept, written back, is the file's value.
FileLoadState judge_list_file(nlohmann::json const& file, nlohmann::json const& written_back);

// Saves the text over the file as its state allows: a damaged file that is
// still there is first kept aside (set_aside_copy: a second name, so the live
// file stays in place until the new text replaces it in one rename). Gives
// the kept copy's path, if one was made. Fails with "could not set the old
// file aside: ..." or "could not save: ...", and for a newer file with
// kNewerNotWritten; nothing is written then.
inline constexpr std::string_view kNewerNotWritten = "the file was written by a newer version: not written";
[[nodiscard]] Result<std::optional<std::string>> save_list_file(std::string const& path, std::string_view text,
    FileLoadState state, double now_seconds);

} // namespace vorna::store
