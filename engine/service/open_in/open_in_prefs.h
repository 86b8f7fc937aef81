#pragma once

// The Open-in choices: the short list of apps a project's folder can be
// opened in (the built-in apps this machine has, and apps the person added
// by hand), the order the person gave them, the ones hidden and
// the default. Kept in open-in.json beside mine.json, read leniently, and
// saved by the rules every list file follows (list_file.h).
//
// Apps keep the identifiers the file has always used (bundle identifiers
// such as "com.microsoft.VSCode"), so a file moves between machines
// unchanged. On this system an app's location is its desktop entry (a
// ".desktop" file); the built-in table names the entries each app is known
// by, for the probe that finds them. An ".app" location from a file written
// elsewhere is still read and kept.

#include "engine/foundations/list_file.h"
#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::open_in_prefs {

// How an app takes a folder.
enum class OpenHow { Folder, ClaudeCode, ClaudeCowork, Codex };
std::string_view how_text(OpenHow how);

struct BuiltinApp {
    std::string_view id;
    // What the app is called where its desktop entry gives no name: the
    // plain word for a file manager or a terminal, an editor's own name.
    std::string_view label;
    std::string_view bundle;
    std::string_view note;
    OpenHow how;
    // The desktop entries the app installs under, most likely first; none
    // for a row kept only because files name it.
    std::span<std::string_view const> desktop_entries;
};

// The ten rows, in their natural order.
std::span<BuiltinApp const> builtin_table();

inline constexpr std::size_t kAddedAppCap = 30;
inline constexpr std::size_t kAppNameChars = 60;
inline constexpr std::size_t kAppPathMaxBytes = 1024;

struct AddedApp {
    std::string id; // "app:" + bundle
    std::string name;
    std::string path;
    std::string bundle;
    nlohmann::json extra = nlohmann::json::object();
    bool folders = true; // the app says it opens folders
    bool operator==(AddedApp const&) const = default;
};

struct OpenInPrefs {
    std::vector<std::string> order;
    std::vector<std::string> hidden;
    std::optional<std::string> default_app;
    std::vector<AddedApp> added;
    nlohmann::json extra = nlohmann::json::object();
    bool operator==(OpenInPrefs const&) const = default;
};

struct OpenInApp {
    std::string id;
    std::string name;
    std::string bundle;
    std::string path;
    std::string note;
    bool added = false;
    OpenHow how = OpenHow::Folder;
    bool shown = true; // set in the ordered list
    bool operator==(OpenInApp const&) const = default;
};

// 1 to 300 bytes of ASCII letters, digits, ".", ":", "_" and "-".
bool is_app_id(std::string_view text);
// 1 to 255 bytes of ASCII letters, digits, "." and "-".
bool is_bundle_id(std::string_view text);
bool is_builtin_bundle(std::string_view bundle);
// An absolute place of an app: ends in ".desktop" (a desktop entry) or
// ".app", no control character, at most 1024 bytes, no ".." piece.
bool is_app_path(std::string_view path);
// A character below 32 or from 127 to 159.
bool has_control_chars(std::string_view text);
// White space runs joined by one space, control characters dropped, the
// first 60 characters kept; none when nothing is left.
std::optional<std::string> clean_app_name(std::string_view text);

// The probe's answer for a bundle identifier: where the app is, or none.
using AppProbe = std::function<std::optional<std::string>(std::string_view bundle)>;
// The built-in apps the probe found, in table order, rows without desktop
// entries left out. An app given the folder itself is named by the Name= of
// the desktop entry found, else by its label.
std::vector<OpenInApp> builtin_apps(AppProbe const& probe);
// Test runs' probe: "/Applications/<label>.app" for the nine built-in bundle
// identifiers ("Claude" for the shared Claude one), none for any other.
std::optional<std::string> standin_app_path(std::string_view bundle);

// The folders desktop entries are installed in, most personal first:
// $XDG_DATA_HOME (else ~/.local/share) and each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), each with "applications".
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::vector<std::string> application_folders(EnvLookup const& env, std::string const& home);
// The probe of this system: a built-in bundle identifier is found at the
// first of its rows' desktop entries that is a regular file in one of the
// folders; any other identifier is not found.
AppProbe desktop_entry_probe(std::vector<std::string> folders);

OpenInPrefs from_json(nlohmann::json const& value);
nlohmann::json to_json(OpenInPrefs const& prefs);
std::string file_text(OpenInPrefs const& prefs);

struct OpenInLoad {
    OpenInPrefs prefs;
    store::FileLoadState state = store::FileLoadState::Absent;
};
OpenInLoad load_open_in_file(std::string const& path);

// Saves as the load state allows, keeping a damaged file aside first. Gives
// the kept copy's path, if any. Never called for a newer file.
[[nodiscard]] Result<std::optional<std::string>> save_open_in_prefs(std::string const& path,
    OpenInPrefs const& prefs, store::FileLoadState state, double now_seconds);

// Whether an added app is still where it was: a desktop entry that is a
// regular file, or an ".app" folder whose Contents/Info.plist is one.
bool added_app_present(std::string const& path);

// The offered apps: the found built-in ones, then the added ones (outside a
// test run only those still present), sorted stably by their place in the
// order; shown is false for the hidden ones.
std::vector<OpenInApp> apps_in_order(OpenInPrefs const& prefs, std::optional<std::vector<OpenInApp>> const& list,
    bool standin);

inline constexpr std::string_view kNoteKeptAside =
    "The old Open in file could not be read in full. It was kept beside the new one, untouched.";
inline constexpr std::string_view kNoteDamaged =
    "Your Open in choices could not be read in full. The file is left as it is until you change something here; "
    "then it is kept aside, untouched.";
inline constexpr std::string_view kNoteNewer =
    "Your Open in choices were saved by a newer version of Dador Vorna. Changes made here are not saved.";

// The store, one per run. Its lock guards every member below it; the
// commands hold it while they load, change and save.
struct OpenInStore {
    std::string path; // open-in.json; empty keeps the choices in memory only
    std::mutex lock;
    OpenInPrefs prefs;
    std::optional<std::vector<OpenInApp>> app_list; // the last probe's
    bool loaded = false;
    bool set_aside = false; // a save since the last load kept the old file aside
    bool standin = false;   // the list came from the test runs' probe
    store::FileLoadState state = store::FileLoadState::Absent;
};

// With the lock held: reads the file when not loaded since the last forget.
void load_if_needed(OpenInStore& store);
// With the lock held: the page's view (apps, default, save, note, standin).
nlohmann::json view_json(OpenInStore const& store);

bool has_app_list(OpenInStore& store);
void store_app_list(OpenInStore& store, std::vector<OpenInApp> list, bool standin);
nlohmann::json view(OpenInStore& store);
std::optional<OpenInApp> find_app(OpenInStore& store, std::string_view id);
void forget_loaded(OpenInStore& store);

} // namespace vorna::open_in_prefs
