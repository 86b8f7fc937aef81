/*
 * Gives each agent product one status word by looking at its folders and databases through a read
 * guard. source_status builds one Looker, finds the extra stores with that looker's guard, and
 * passes both to a status function per product. Those functions turn the places of one store into
 * a word, and combined folds the words of several stores into one. Scan warnings are matched by
 * their opening words, so the list has to come from a scan that has already run, and rewording a
 * warning there changes the result here.
 */
#include "engine/service/scan/products.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/stores.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace vorna::scan {

namespace {

using scanner::PathKind;
using scanner::ReadGuard;

// One place of a store, looked at through the guard.
struct Place {
    // When this is set the kind stays Missing, so a check of the kind alone would take a refused
    // place for an absent one.
    bool refused = false;
    PathKind kind = PathKind::Missing;
    std::string resolved;

    bool is_folder() const { return kind == PathKind::Folder; }
    bool is_file() const { return kind == PathKind::File; }
    // A folder whose entries cannot be read; the entries are never looked at.
    bool unlistable_folder() const { return is_folder() && !scanner::list_dir_entries(resolved); }
};

// Holds one guard and one home path for all the lookups of a status, so the home's places and the
// extra stores are judged alike.
class Looker {
public:
    explicit Looker(std::string const& home) : m_guard(scanner::fsx::new_read_guard(home)), m_base(home)
    {
        // at() puts in its own slash, so trailing ones go: "/Users/a//" becomes "/Users/a", and
        // "/" becomes empty, which still gives "/.codex" for ".codex".
        while (m_base.ends_with('/'))
            m_base.pop_back();
    }

    // A place under the home.
    Place at(std::string_view relative) const { return at_path(m_base + "/" + std::string(relative)); }

    Place at_path(std::string const& path) const
    {
        // The kind is asked for only once the guard has resolved the path without refusing it.
        auto resolution = scanner::guard_resolve(*m_guard, path);
        if (resolution.refused)
            return {.refused = true, .kind = PathKind::Missing, .resolved = {}};
        return {.refused = false, .kind = scanner::guard_kind(*m_guard, path), .resolved = resolution.resolved};
    }

    std::shared_ptr<ReadGuard> const& guard() const { return m_guard; }

private:
    std::shared_ptr<ReadGuard> m_guard;
    std::string m_base;
};

// An empty list matches no prefix, so without warnings the places alone decide.
bool some_warning_begins(std::vector<std::string> const& warnings, std::string_view prefix)
{
    return std::any_of(warnings.begin(), warnings.end(),
        [&](std::string const& warning) { return warning.starts_with(prefix); });
}

// A product kept in several stores: one that could not be read makes it
// "unread", else one that is there makes it "present".
std::string_view combined(std::string_view first, std::string_view second)
{
    if (first == kStoreUnread || second == kStoreUnread)
        return kStoreUnread;
    if (first == kStorePresent || second == kStorePresent)
        return kStorePresent;
    return kStoreAbsent;
}

std::optional<std::string_view> combined(std::optional<std::string_view> first, std::optional<std::string_view> second)
{
    // With one side empty the other stands as it is, and two empty sides stay empty, so "no store
    // found" survives the folding.
    if (!first || !second)
        return first ? first : second;
    return combined(*first, *second);
}

// The stores that CODEX_HOME, GEMINI_CLI_HOME or XDG_DATA_HOME name, or
// that the user added or the search found, as a scan of home reads them.
std::vector<scanner::AgentStore> extra_stores(std::string const& home, Looker const& looker)
{
    // Apart from the home these are the default settings, and the search runs with the looker's
    // own guard.
    auto settings = scanner::default_scan_settings();
    settings.home = home;
    return scanner::agent_stores(settings, looker.guard()).extra_stores;
}

// A store carries a path for each product; kNoStorePath marks the ones to pass over.
bool reads(std::string const& store_path)
{
    return store_path != scanner::kNoStorePath;
}

// Takes neither warnings nor extra stores: two places under the home decide. One refused place is
// enough for "unread", even when the other is in order.
std::string_view claude_status(Looker const& looker)
{
    auto home_folder = looker.at(".claude");
    auto desktop = looker.at("Library/Application Support/Claude/claude-code-sessions");
    if (home_folder.refused || desktop.refused)
        return kStoreUnread;
    if (!home_folder.is_folder() && !desktop.is_folder())
        return kStoreAbsent;
    // unlistable_folder is false for a place that is no folder, so a .claude folder without
    // projects in it still counts as present.
    if (looker.at(".claude/projects").unlistable_folder() || desktop.unlistable_folder())
        return kStoreUnread;
    return kStorePresent;
}

// One Codex folder: its state database and its sessions folder.
struct CodexPlaces {
    Place folder;
    Place database;
    Place sessions;
};

std::string_view codex_status(CodexPlaces const& places, std::vector<std::string> const& warnings)
{
    // The refusal is tested before the kind, because a refused folder has kind Missing and would
    // otherwise come out as "absent".
    if (places.folder.refused)
        return kStoreUnread;
    if (!places.folder.is_folder())
        return kStoreAbsent;
    // The warning does not say which store it is about, so it turns each Codex folder that exists
    // to "unread"; a missing one has already returned "absent".
    bool const skipped = some_warning_begins(warnings, "Codex skipped");
    // Sessions kept without the state database cannot be read as threads.
    bool const unreadable = places.database.is_file() ? skipped : skipped || places.sessions.is_folder();
    if (unreadable)
        return kStoreUnread;
    return places.folder.unlistable_folder() ? kStoreUnread : kStorePresent;
}

std::string_view codex_status(Looker const& looker, std::vector<scanner::AgentStore> const& extras,
    std::vector<std::string> const& warnings)
{
    // The home's own folder gives the first word, and each extra store can then raise "absent" to
    // "present" or turn either to "unread".
    auto status = codex_status({looker.at(".codex"), looker.at(".codex/state_5.sqlite"), looker.at(".codex/sessions")},
        warnings);
    for (auto const& store : extras) {
        if (!reads(store.codex_state_db))
            continue;
        // The store names its database; the folder is derived from the store, and the sessions
        // folder is looked for inside that folder.
        auto folder = scanner::codex_store_folder(store);
        CodexPlaces places {looker.at_path(folder), looker.at_path(store.codex_state_db),
            looker.at_path(scanner::join_path(folder, "sessions"))};
        status = combined(status, codex_status(places, warnings));
    }
    return status;
}

std::string_view antigravity_status(Place const& app, Place const& cli, std::vector<std::string> const& warnings)
{
    // The app and the command-line folder count as one store: either one makes it exist, and
    // trouble with either one makes it "unread".
    if (app.refused || cli.refused)
        return kStoreUnread;
    if (!app.is_folder() && !cli.is_folder())
        return kStoreAbsent;
    if (some_warning_begins(warnings, "Antigravity skipped"))
        return kStoreUnread;
    if (app.unlistable_folder() || cli.unlistable_folder())
        return kStoreUnread;
    return kStorePresent;
}

std::string_view antigravity_status(Looker const& looker, std::vector<scanner::AgentStore> const& extras,
    std::vector<std::string> const& warnings)
{
    auto status = antigravity_status(looker.at(".gemini/antigravity"), looker.at(".gemini/antigravity-cli"), warnings);
    for (auto const& store : extras) {
        if (reads(store.antigravity_dir))
            status = combined(status,
                antigravity_status(looker.at_path(store.antigravity_dir), looker.at_path(store.antigravity_cli_dir),
                    warnings));
    }
    return status;
}

// Empty means that no database file is there, which leaves the product out of the status instead
// of calling it "absent". A refused database still gets a word.
std::optional<std::string_view> opencode_status(Place const& database, std::vector<std::string> const& warnings)
{
    if (database.refused)
        return kStoreUnread;
    if (!database.is_file())
        return std::nullopt;
    // Both warnings count, so a database that was read without its metadata is "unread" too.
    if (some_warning_begins(warnings, "OpenCode skipped") || some_warning_begins(warnings, "OpenCode metadata unavailable"))
        return kStoreUnread;
    return kStorePresent;
}

std::optional<std::string_view> opencode_status(Looker const& looker, std::vector<scanner::AgentStore> const& extras,
    std::vector<std::string> const& warnings)
{
    // This may be empty; combined then takes the first extra store that gives a word.
    auto status = opencode_status(looker.at(".local/share/opencode/opencode.db"), warnings);
    for (auto const& store : extras) {
        if (reads(store.opencode_db))
            status = combined(status, opencode_status(looker.at_path(store.opencode_db), warnings));
    }
    return status;
}

} // namespace

nlohmann::json source_status(std::string const& home, std::vector<std::string> const& warnings)
{
    Looker const looker(home);
    auto const extras = extra_stores(home, looker);
    nlohmann::json status = {
        {"claude", claude_status(looker)},
        {"codex", codex_status(looker, extras, warnings)},
        {"antigravity", antigravity_status(looker, extras, warnings)},
    };
    // Tests whether there is a word at all, not which one; "unread" adds the member as well.
    if (auto opencode = opencode_status(looker, extras, warnings))
        status["opencode"] = *opencode;
    return status;
}

} // namespace vorna::scan
