#pragma once

// The projects of the scan document, each with its sessions, in the form the
// page reads them. Only the published members are written: what the page
// never sees (a project's note and gone flag; a session's reason text,
// resume command, activity series, entry, app and purge word) is left out
// from the start rather than written and cut again, and a parent is written
// by its id alone.
//
// The projects are the bulk of the document, so they are written both as a
// value and straight as compact text from one list of members, rather than
// walking the value again to make the text.

#include "engine/pass/types.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scan {

// The members a published project and session may carry.
inline constexpr std::array<std::string_view, 12> kProjectMembers = {"root", "name", "counts", "last_activity",
    "time_bucket", "tools", "dravenor", "protected", "protected_reason", "sections", "activity", "sessions"};
inline constexpr std::array<std::string_view, 26> kSessionMembers = {"key", "tool", "id", "local_id",
    "cli_session_id", "account", "account_label", "project", "project_root", "started_in", "cwd", "title", "status",
    "reason_kind", "last_activity", "time_bucket", "archived", "live", "surface", "kind", "spawned_from", "new",
    "open_url", "started_at", "subagents", "prompts"};

// The reason kinds the page knows how to word; any other is published as null.
inline constexpr std::array<std::string_view, 16> kPublishedReasonKinds = {"ask", "plan", "error", "unread",
    "review", "blocked", "aborted", "cut off", "stopped", "question", "needs you", "suggested", "cut short",
    "permission", "interrupted", "needs action"};

bool is_published_reason_kind(std::string_view kind);

nlohmann::json session_value(scanner::pass::SessionView const& session);
nlohmann::json project_value(scanner::pass::ProjectView const& project);

// The document's "projects" array, in the scan pass's order.
nlohmann::json projects_value(std::vector<scanner::pass::ProjectView> const& projects);

// The same array as compact text: exactly compact_json(projects_value(projects)).
void append_projects_text(std::string& out, std::vector<scanner::pass::ProjectView> const& projects);

} // namespace vorna::scan
