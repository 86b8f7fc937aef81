/*
 * Turns the saved Open-in choices and the apps found on this machine into the list the page shows.
 * from_json and to_json carry the choices between the file and OpenInPrefs; builtin_apps asks a
 * probe which table rows are installed, and apps_in_order merges those with the added apps for
 * both view_json and find_app. Functions that take an OpenInStore work on one shared state:
 * load_if_needed and view_json expect the caller to hold store.lock, and the others take it
 * themselves. load_if_needed has to run before prefs is used.
 */
#include "engine/service/open_in/open_in_prefs.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "engine/service/open_in/desktop_entry.h"

#include <algorithm>
#include <array>
#include <set>
#include <sys/stat.h>

namespace vorna::open_in_prefs {

using nlohmann::json;
namespace text = scanner::text;

namespace {

// An array needs at least one element, so this one has a filler; the row that uses it takes a span
// of length 0 and the filler is not read.
constexpr std::string_view kNoEntries[] = {""};
// Order is preference: desktop_entry_probe tries the names from first to last, so where both
// Nautilus and Dolphin are installed, Nautilus is the one offered.
constexpr std::string_view kFileManagers[] = {"org.gnome.Nautilus.desktop", "org.kde.dolphin.desktop",
    "thunar.desktop", "nemo.desktop", "caja.desktop", "pcmanfm.desktop"};
constexpr std::string_view kClaudeEntries[] = {"claude-desktop.desktop", "claude.desktop"};
constexpr std::string_view kCodexEntries[] = {"codex.desktop", "com.openai.codex.desktop"};
constexpr std::string_view kAntigravityEntries[] = {"antigravity.desktop", "google-antigravity.desktop"};
constexpr std::string_view kCodeEntries[] = {"code.desktop", "com.visualstudio.code.desktop", "code-oss.desktop"};
constexpr std::string_view kCursorEntries[] = {"cursor.desktop", "co.anysphere.cursor.desktop"};
constexpr std::string_view kZedEntries[] = {"dev.zed.Zed.desktop", "zed.desktop"};
constexpr std::string_view kTerminalEntries[] = {"org.gnome.Terminal.desktop", "org.gnome.Console.desktop",
    "org.kde.konsole.desktop", "xfce4-terminal.desktop", "debian-xterm.desktop"};

// The file manager and the terminal are whichever this desktop has: their
// labels are the plain words for what they are, and the entry found names
// them (see builtin_apps).
constexpr std::array<BuiltinApp, 10> kBuiltins = {{
    {"finder", "file manager", "com.apple.finder", "Opens the folder", OpenHow::Folder, kFileManagers},
    {"claude-code", "Claude Code", "com.anthropic.claudefordesktop", "New Code session in the folder",
        OpenHow::ClaudeCode, kClaudeEntries},
    {"claude-cowork", "Claude Cowork", "com.anthropic.claudefordesktop", "New Cowork task with the folder",
        OpenHow::ClaudeCowork, kClaudeEntries},
    {"codex", "Codex", "com.openai.codex", "New Codex thread in the folder", OpenHow::Codex, kCodexEntries},
    {"antigravity-ide", "Antigravity IDE", "com.google.antigravity-ide", "Opens the folder", OpenHow::Folder,
        kAntigravityEntries},
    {"vscode", "Visual Studio Code", "com.microsoft.VSCode", "Opens the folder", OpenHow::Folder, kCodeEntries},
    {"cursor", "Cursor", "com.todesktop.230313mzl4w4u92", "Opens the folder", OpenHow::Folder, kCursorEntries},
    {"zed", "Zed", "dev.zed.Zed", "Opens the folder", OpenHow::Folder, kZedEntries},
    {"terminal", "terminal", "com.apple.Terminal", "A new window in the folder", OpenHow::Folder, kTerminalEntries},
    // A second terminal app that has no build here. Its row stays so that a
    // file naming it is read and written back as it was; with no entry it
    // is never offered, and where its name would be said it is the terminal.
    {"iterm", "terminal", "com.googlecode.iterm2", "A new window in the folder", OpenHow::Folder,
        std::span(kNoEntries, 0)},
}};

constexpr std::string_view kClaudeBundle = "com.anthropic.claudefordesktop";

bool is_location(std::string_view path)
{
    return (path.size() >= 4 && path.ends_with(".app")) || (path.size() >= 9 && path.ends_with(".desktop"));
}

// Reads leniently: a missing or non-array member gives an empty list, and a bad element is dropped
// without losing the rest. The first of any duplicates keeps its place, so ["zed", "cursor",
// "zed"] becomes zed, cursor.
std::vector<std::string> id_list(json const& file, std::string_view name)
{
    std::vector<std::string> ids;
    auto list = file.find(name);
    if (list == file.end() || !list->is_array())
        return ids;
    std::set<std::string, std::less<>> seen;
    for (auto const& element : *list) {
        if (!element.is_string())
            continue;
        auto const& id = element.get_ref<std::string const&>();
        if (is_app_id(id) && seen.insert(id).second)
            ids.push_back(id);
    }
    return ids;
}

// A missing or non-string member comes back empty, which is_bundle_id and is_app_path both refuse,
// so added_apps then drops the whole entry.
std::string text_or_empty(json const& object, std::string_view name)
{
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<AddedApp> added_apps(json const& file)
{
    std::vector<AddedApp> apps;
    auto list = file.find("added");
    if (list == file.end() || !list->is_array())
        return apps;
    for (auto const& element : *list) {
        if (!element.is_object())
            continue;
        auto bundle = text_or_empty(element, "bundle");
        auto path = text_or_empty(element, "path");
        auto name_member = element.find("name");
        auto name = name_member != element.end() && name_member->is_string()
            ? clean_app_name(name_member->get_ref<std::string const&>())
            : std::nullopt;
        // A built-in app is refused here because its table row already offers it; a second entry
        // would list the same app twice.
        if (!name || !is_bundle_id(bundle) || !is_app_path(path) || is_builtin_bundle(bundle))
            continue;
        // Ids are made from the bundle, so keeping only the first entry for a bundle also keeps
        // the ids unique.
        if (std::ranges::any_of(apps, [&](AddedApp const& app) { return app.bundle == bundle; }))
            continue;
        // Entries past the cap do not enter the prefs, so a later save writes the file without
        // them.
        if (apps.size() >= kAddedAppCap)
            continue;
        AddedApp app;
        // The id is rebuilt from the bundle, whatever "id" the file gives. This must come before
        // bundle is moved into app below.
        app.id = "app:" + bundle;
        app.name = std::move(*name);
        app.path = std::move(path);
        app.bundle = std::move(bundle);
        // Anything but a boolean leaves AddedApp's own default in place.
        if (auto folders = element.find("folders"); folders != element.end() && folders->is_boolean())
            app.folders = folders->get<bool>();
        // Members this code does not know are kept so that to_json can write them back.
        for (auto const& [key, value] : element.items()) {
            if (key != "id" && key != "name" && key != "path" && key != "bundle" && key != "folders")
                app.extra[key] = value;
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

// stat follows symbolic links, so a link to a regular file counts. Any failure, such as a missing
// file or a folder that cannot be searched, reads as not there.
bool is_regular_file(std::string const& path)
{
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// An added app is handed the folder even when its folders flag is false; the flag changes only the
// note. apps_in_order sets shown afterwards.
OpenInApp offered_added(AddedApp const& app)
{
    OpenInApp offered;
    offered.id = app.id;
    offered.name = app.name;
    offered.bundle = app.bundle;
    offered.path = app.path;
    offered.note = app.folders ? "Added by you: opens the folder" : "Added by you: may not open folders";
    offered.added = true;
    offered.how = OpenHow::Folder;
    return offered;
}

} // namespace

// These words are the "how" values in the page's view. Folder leaves the switch for the final
// return, so every path returns a value.
std::string_view how_text(OpenHow how)
{
    switch (how) {
    case OpenHow::ClaudeCode:
        return "claude-code";
    case OpenHow::ClaudeCowork:
        return "claude-cowork";
    case OpenHow::Codex:
        return "codex";
    case OpenHow::Folder:
        break;
    }
    return "folder";
}

std::span<BuiltinApp const> builtin_table()
{
    return kBuiltins;
}

bool is_app_id(std::string_view id)
{
    return !id.empty() && id.size() <= 300 && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':'
            || c == '_' || c == '-';
    });
}

// Narrower than is_app_id, with no ':' or '_'. At 255 bytes at most, "app:" plus a bundle is at
// most 259, within the 300 is_app_id allows, so an added app's id can be saved in the order,
// hidden and default members.
bool is_bundle_id(std::string_view bundle)
{
    return !bundle.empty() && bundle.size() <= 255 && std::ranges::all_of(bundle, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

// Compares exactly, letter case included, and counts rows that have no desktop entries too.
bool is_builtin_bundle(std::string_view bundle)
{
    return std::ranges::any_of(kBuiltins, [&](BuiltinApp const& app) { return app.bundle == bundle; });
}

bool has_control_chars(std::string_view bytes)
{
    return text::has_control(bytes);
}

// Checks the text alone; added_app_present asks whether the app is there. Only a whole ".."
// component is refused: "/opt/../x.desktop" fails, "/opt/a..b.desktop" passes.
bool is_app_path(std::string_view path)
{
    if (!path.starts_with('/') || !is_location(path) || path.size() > kAppPathMaxBytes || has_control_chars(path))
        return false;
    // For "/a/b.app" the components are "", "a" and "b.app". The last has no slash after it, so
    // end becomes 8, the size, and start becomes 9, which ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Each run of spaces becomes one space, control characters vanish, and bytes that do not decode
// become kReplacement. The limit counts code points, not bytes, so a character is not cut in half.
std::optional<std::string> clean_app_name(std::string_view raw)
{
    std::string joined;
    bool gap = false;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < raw.size() && kept < kAppNameChars;) {
        auto scalar = text::decode(raw, at);
        at += scalar.length;
        char32_t c = scalar.valid ? scalar.code_point : text::kReplacement;
        // Space is tested before control: a character that is both then separates two words
        // instead of vanishing and joining them.
        if (text::is_unicode_space(c)) {
            gap = true;
            continue;
        }
        if (text::is_control(c))
            continue;
        // The space is written only when another character follows, so spaces at either end of the
        // raw name add nothing. It counts toward the limit like any other character.
        if (gap && !joined.empty()) {
            joined += ' ';
            if (++kept == kAppNameChars)
                break;
        }
        gap = false;
        text::append_utf8(joined, c);
        ++kept;
    }
    // With nothing left there is no name: added_apps drops the entry, and offered_name falls back
    // to the row's label.
    if (joined.empty())
        return std::nullopt;
    return joined;
}

namespace {

// An app that is given the folder is called what its desktop entry calls
// it: the file manager, terminal or editor that opens is the one named. An
// app reached through its link keeps the row's label, which names what the
// link starts (two rows share the Claude app's entry).
std::string offered_name(BuiltinApp const& row, std::string const& path)
{
    std::optional<std::string> named;
    if (row.how == OpenHow::Folder && path.ends_with(".desktop"))
        named = desktop_entry_name(path);
    return named.value_or(std::string(row.label));
}

} // namespace

// Keeps the table's order, which apps_in_order later uses for apps the person has not ordered.
// Both Claude rows ask for the same bundle, so they are found or missed together.
std::vector<OpenInApp> builtin_apps(AppProbe const& probe)
{
    std::vector<OpenInApp> found;
    for (auto const& row : kBuiltins) {
        if (row.desktop_entries.empty())
            continue;
        auto path = probe(row.bundle);
        if (!path || !is_location(*path))
            continue;
        OpenInApp app;
        app.id = std::string(row.id);
        // Has to read path before it is moved into app.path below.
        app.name = offered_name(row, *path);
        app.bundle = std::string(row.bundle);
        app.path = std::move(*path);
        app.note = std::string(row.note);
        app.how = row.how;
        found.push_back(std::move(app));
    }
    return found;
}

// Makes up a path from the label without looking at the disk: "com.openai.codex" gives
// "/Applications/Codex.app". A bundle outside the table gives none.
std::optional<std::string> standin_app_path(std::string_view bundle)
{
    // Two rows share this bundle, so the loop would stop at the first and answer
    // "/Applications/Claude Code.app".
    if (bundle == kClaudeBundle)
        return "/Applications/Claude.app";
    for (auto const& row : kBuiltins) {
        if (row.bundle == bundle)
            return "/Applications/" + std::string(row.label) + ".app";
    }
    return std::nullopt;
}

// The personal folder comes first, so a person's own entry is found before a shared one of the
// same name. Values that are not absolute paths are passed over: a relative XDG_DATA_HOME falls
// back to .local/share under home.
std::vector<std::string> application_folders(EnvLookup const& env, std::string const& home)
{
    std::vector<std::string> folders;
    auto personal = env("XDG_DATA_HOME");
    folders.push_back(scanner::join_path(personal && personal->starts_with('/') ? *personal
                                                                                 : scanner::join_path(home, ".local/share"),
        "applications"));
    auto shared = env("XDG_DATA_DIRS").value_or("");
    if (shared.empty())
        shared = "/usr/local/share:/usr/share";
    // Empty pieces fail the '/' test, so "/a::/b" yields just the folders under /a and /b.
    for (std::size_t start = 0; start <= shared.size();) {
        auto end = shared.find(':', start);
        if (end == std::string::npos)
            end = shared.size();
        auto folder = shared.substr(start, end - start);
        if (folder.starts_with('/'))
            folders.push_back(scanner::join_path(folder, "applications"));
        start = end + 1;
    }
    return folders;
}

// The returned probe owns its folders, so it can outlive the caller's list. It looks at the disk
// on each call and so notices apps installed since the last one.
AppProbe desktop_entry_probe(std::vector<std::string> folders)
{
    return [folders = std::move(folders)](std::string_view bundle) -> std::optional<std::string> {
        for (auto const& row : kBuiltins) {
            if (row.bundle != bundle)
                continue;
            // Names outrank folders: code.desktop in the last folder is chosen over
            // code-oss.desktop in the first.
            for (auto entry : row.desktop_entries) {
                for (auto const& folder : folders) {
                    auto path = scanner::join_path(folder, entry);
                    if (is_regular_file(path))
                        return path;
                }
            }
        }
        return std::nullopt;
    };
}

// Wrongly shaped members fall back to empty instead of failing the load. The page's value in
// set_choices goes through here too, so it meets the same checks as the file.
OpenInPrefs from_json(json const& value)
{
    OpenInPrefs prefs;
    if (!value.is_object())
        return prefs;
    prefs.added = added_apps(value);
    // Only the id's form is checked. A default whose app is not installed now is kept, and
    // view_json decides whether it can be used.
    if (auto found = value.find("default"); found != value.end() && found->is_string() && is_app_id(found->get_ref<std::string const&>()))
        prefs.default_app = found->get<std::string>();
    prefs.order = id_list(value, "order");
    prefs.hidden = id_list(value, "hidden");
    for (auto const& [key, member] : value.items()) {
        if (key != "version" && key != "order" && key != "hidden" && key != "default" && key != "added")
            prefs.extra[key] = member;
    }
    return prefs;
}

json to_json(OpenInPrefs const& prefs)
{
    // Unknown members go in first, so the known ones set below win if a name is in both.
    json out = prefs.extra.is_object() ? prefs.extra : json::object();
    out["version"] = 1;
    out["order"] = prefs.order;
    out["hidden"] = prefs.hidden;
    if (prefs.default_app)
        out["default"] = *prefs.default_app;
    json added = json::array();
    for (auto const& app : prefs.added) {
        json entry = app.extra.is_object() ? app.extra : json::object();
        entry["id"] = app.id;
        entry["name"] = app.name;
        entry["path"] = app.path;
        entry["bundle"] = app.bundle;
        if (!app.folders)
            entry["folders"] = false;
        added.push_back(std::move(entry));
    }
    out["added"] = std::move(added);
    return out;
}

// The replace handler matters because is_app_path does not check for valid UTF-8; with the default
// handler, dump throws on such bytes.
std::string file_text(OpenInPrefs const& prefs)
{
    return to_json(prefs).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

OpenInLoad load_open_in_file(std::string const& path)
{
    auto read = store::read_list_object(path);
    if (!read.object)
        return {OpenInPrefs {}, read.state};
    OpenInLoad load;
    load.prefs = from_json(*read.object);
    // The judge gets the object as read and the same prefs written out again, so anything
    // from_json dropped shows as a difference between the two.
    load.state = store::judge_list_file(*read.object, to_json(load.prefs));
    return load;
}

// A value in the result tells change_and_save to mark the store as set aside, which changes the
// note the page gets.
Result<std::optional<std::string>> save_open_in_prefs(std::string const& path, OpenInPrefs const& prefs,
    store::FileLoadState state, double now_seconds)
{
    // The newer refusal is the callers'; here a newer state only means the
    // file is not damaged.
    auto as_saved = state == store::FileLoadState::Newer ? store::FileLoadState::Whole : state;
    return store::save_list_file(path, file_text(prefs), as_saved, now_seconds);
}

// A ".desktop" entry is itself a file, but an ".app" is a folder, so the Info.plist inside it is
// looked for instead.
bool added_app_present(std::string const& path)
{
    if (path.ends_with(".desktop"))
        return is_regular_file(path);
    return is_regular_file(scanner::join_path(path, "Contents/Info.plist"));
}

std::vector<OpenInApp> apps_in_order(OpenInPrefs const& prefs, std::optional<std::vector<OpenInApp>> const& list,
    bool standin)
{
    std::vector<OpenInApp> apps = list.value_or(std::vector<OpenInApp> {});
    for (auto const& app : prefs.added) {
        if (standin || added_app_present(app.path))
            apps.push_back(offered_added(app));
    }
    // An id missing from the order gets the order's size, which puts it after all the listed ones,
    // and the stable sort keeps such apps as they came. With order zed, codex, the apps codex,
    // cursor, zed get places 1, 2, 0 and end as zed, codex, cursor.
    auto place = [&](OpenInApp const& app) {
        auto found = std::ranges::find(prefs.order, app.id);
        return static_cast<std::size_t>(found - prefs.order.begin());
    };
    std::ranges::stable_sort(apps, {}, place);
    for (auto& app : apps)
        app.shown = std::ranges::find(prefs.hidden, app.id) == prefs.hidden.end();
    return apps;
}

// The caller holds store.lock. The file is read once and then not again until forget_loaded; an
// empty path means there is no file and the defaults are used.
void load_if_needed(OpenInStore& store)
{
    if (store.loaded)
        return;
    auto load = store.path.empty() ? OpenInLoad {} : load_open_in_file(store.path);
    store.prefs = std::move(load.prefs);
    store.state = load.state;
    store.loaded = true;
    store.set_aside = false;
}

json view_json(OpenInStore const& store)
{
    auto apps = apps_in_order(store.prefs, store.app_list, store.standin);
    json listed = json::array();
    std::optional<std::string> first_shown;
    bool saved_default_shown = false;
    for (auto const& app : apps) {
        listed.push_back(json {{"id", app.id}, {"name", text::lossy_utf8(app.name)}, {"how", how_text(app.how)},
            {"note", app.note}, {"added", app.added}, {"shown", app.shown}});
        if (app.shown && !first_shown)
            first_shown = app.id;
        if (app.shown && store.prefs.default_app == app.id)
            saved_default_shown = true;
    }
    json default_app = nullptr;
    // A saved default counts only while its app is present and shown; otherwise the first shown
    // app stands in, or null if there is none. The saved value itself is untouched, so it applies
    // again once its app is back.
    if (saved_default_shown)
        default_app = *store.prefs.default_app;
    else if (first_shown)
        default_app = *first_shown;
    std::string_view note;
    // Asked first because change_and_save sets the state to Whole after saving; by then only
    // set_aside still tells that a file was put aside.
    if (store.set_aside)
        note = kNoteKeptAside;
    else if (store::is_damaged(store.state))
        note = kNoteDamaged;
    else if (store.state == store::FileLoadState::Newer)
        note = kNoteNewer;
    return json {{"apps", std::move(listed)}, {"default", std::move(default_app)},
        {"save", store.state != store::FileLoadState::Newer}, {"note", note}, {"standin", store.standin}};
}

// Tells a list not stored yet from one stored empty: the second counts as having a list.
bool has_app_list(OpenInStore& store)
{
    std::lock_guard lock(store.lock);
    return store.app_list.has_value();
}

// Both fields change under one lock, so a reader cannot pair the new list with the old standin
// flag.
void store_app_list(OpenInStore& store, std::vector<OpenInApp> list, bool standin)
{
    std::lock_guard lock(store.lock);
    store.app_list = std::move(list);
    store.standin = standin;
}

json view(OpenInStore& store)
{
    std::lock_guard lock(store.lock);
    load_if_needed(store);
    return view_json(store);
}

// Hidden apps are found too, with shown false. The answer is the caller's own copy and stays valid
// after the lock is released.
std::optional<OpenInApp> find_app(OpenInStore& store, std::string_view id)
{
    std::lock_guard lock(store.lock);
    load_if_needed(store);
    for (auto& app : apps_in_order(store.prefs, store.app_list, store.standin)) {
        if (app.id == id)
            return std::move(app);
    }
    return std::nullopt;
}

// Only the flag is cleared; the old prefs stay until the next load_if_needed replaces them, and
// the app list is kept.
void forget_loaded(OpenInStore& store)
{
    std::lock_guard lock(store.lock);
    store.loaded = false;
}

} // namespace vorna::open_in_prefs
