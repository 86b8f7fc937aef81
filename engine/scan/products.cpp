/*
 * Tells for several tools whether their session store under the home folder is present, absent or
 * unread. The answers come from a look at the file system through one shared read guard and, for
 * some tools, from warnings that earlier reads left behind. The checks run in a fixed order, a
 * refused path before a missing one and both before a failed read, because a refused place also
 * looks missing. The warnings must therefore be collected before source_status is called.
 */
#include "engine/scan/products.h"

#include "engine/scanner/fsx.h"

#include <algorithm>
#include <memory>

namespace vorna::scan {

namespace {

using scanner::PathKind;
using scanner::ReadGuard;

// One place under the home, looked at through the guard.
struct Place {
    // Test this before kind: a refused place keeps kind Missing and would otherwise pass for an
    // absent store.
    bool refused = false;
    PathKind kind = PathKind::Missing;
    std::string resolved;

    bool is_folder() const { return kind == PathKind::Folder; }
    bool is_file() const { return kind == PathKind::File; }
    // A folder whose entries cannot be read; the entries are never looked at.
    bool unlistable_folder() const { return is_folder() && !scanner::list_dir_entries(resolved); }
};

class Looker {
public:
    explicit Looker(std::string const& home) : m_guard(scanner::fsx::new_read_guard(home)), m_base(home)
    {
        // at() adds its own slash, so /home/a// becomes /home/a here, and a bare / becomes empty.
        while (m_base.ends_with('/'))
            m_base.pop_back();
    }

    Place at(std::string_view relative) const
    {
        auto path = m_base + "/" + std::string(relative);
        auto resolution = scanner::guard_resolve(*m_guard, path);
        if (resolution.refused)
            return {.refused = true, .kind = PathKind::Missing, .resolved = {}};
        return {.refused = false, .kind = scanner::guard_kind(*m_guard, path), .resolved = resolution.resolved};
    }

private:
    std::shared_ptr<ReadGuard> m_guard;
    std::string m_base;
};

bool some_warning_begins(std::vector<std::string> const& warnings, std::string_view prefix)
{
    return std::any_of(warnings.begin(), warnings.end(),
        [&](std::string const& warning) { return warning.starts_with(prefix); });
}

std::string_view claude_status(Looker const& looker)
{
    auto home_folder = looker.at(".claude");
    auto desktop = looker.at("Library/Application Support/Claude/claude-code-sessions");
    if (home_folder.refused || desktop.refused)
        return kStoreUnread;
    if (!home_folder.is_folder() && !desktop.is_folder())
        return kStoreAbsent;
    // A missing projects folder does not count as unread, since unlistable_folder is false for
    // whatever is not a folder.
    if (looker.at(".claude/projects").unlistable_folder() || desktop.unlistable_folder())
        return kStoreUnread;
    return kStorePresent;
}

std::string_view codex_status(Looker const& looker, std::vector<std::string> const& warnings)
{
    auto folder = looker.at(".codex");
    if (folder.refused)
        return kStoreUnread;
    if (!folder.is_folder())
        return kStoreAbsent;
    // Matched by the start of the warning's text, so rewording the warning where it is made
    // changes the status here.
    bool const skipped = some_warning_begins(warnings, "Codex skipped");
    // Sessions kept without the state database cannot be read as threads.
    bool const unreadable = looker.at(".codex/state_5.sqlite").is_file()
        ? skipped
        : skipped || looker.at(".codex/sessions").is_folder();
    if (unreadable)
        return kStoreUnread;
    // With neither a state database nor a sessions folder, and no warning, a listable folder still
    // counts as present.
    return folder.unlistable_folder() ? kStoreUnread : kStorePresent;
}

std::string_view antigravity_status(Looker const& looker, std::vector<std::string> const& warnings)
{
    auto app = looker.at(".gemini/antigravity");
    auto cli = looker.at(".gemini/antigravity-cli");
    if (app.refused || cli.refused)
        return kStoreUnread;
    // One of the two folders is enough to go on; the missing one then passes the listing check
    // below.
    if (!app.is_folder() && !cli.is_folder())
        return kStoreAbsent;
    if (some_warning_begins(warnings, "Antigravity skipped"))
        return kStoreUnread;
    if (app.unlistable_folder() || cli.unlistable_folder())
        return kStoreUnread;
    return kStorePresent;
}

// Unlike the other tools, a missing database gives no status at all instead of absent.
std::optional<std::string_view> opencode_status(Looker const& looker, std::vector<std::string> const& warnings)
{
    auto database = looker.at(".local/share/opencode/opencode.db");
    if (database.refused)
        return kStoreUnread;
    if (!database.is_file())
        return std::nullopt;
    // The first text comes from the live session read and the second from the page read, so a
    // failure of either one marks the store unread.
    if (some_warning_begins(warnings, "OpenCode skipped") || some_warning_begins(warnings, "OpenCode metadata unavailable"))
        return kStoreUnread;
    return kStorePresent;
}

} // namespace

nlohmann::json source_status(std::string const& home, std::vector<std::string> const& warnings)
{
    Looker const looker(home);
    nlohmann::json status = {
        {"claude", claude_status(looker)},
        {"codex", codex_status(looker, warnings)},
        {"antigravity", antigravity_status(looker, warnings)},
    };
    // Without a status the key is left out, not set to null.
    if (auto opencode = opencode_status(looker, warnings))
        status["opencode"] = *opencode;
    return status;
}

} // namespace vorna::scan
