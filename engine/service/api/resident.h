#pragma once

// What the rest of the program reads between scans, derived from each good
// scan document: the resident session index the session lookups use, the
// accounts, the project roots, the running sessions the tally needs, whether
// catalog dates are still being repaired, and the volume text of the scan's
// log line. Rebuilt from nothing after every good scan.

#include "engine/service/api/api.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna::api {

// Keys of the sessions whose status is exactly "running" and that are not
// archived, sorted by bytes, without duplicates.
std::vector<std::string> running_session_keys(nlohmann::json const& document);

// The metadata's dates_pending is a whole number above 0.
bool dates_pending_of(nlohmann::json const& document);

// By session key; a later project listing the same key wins.
std::unordered_map<std::string, ResidentSession> resident_index(nlohmann::json const& document);

// Empty unless every account object can be read.
std::vector<Account> accounts_of(nlohmann::json const& document);

std::unordered_set<std::string> project_roots(nlohmann::json const& document);

// The activity figures for the log line; none without an activity object.
std::optional<std::string> volume_text(nlohmann::json const& document);

// Fills the indexes of last, the tally's running list and dates_pending from
// a good document. The caller holds the scan state's lock, which gave last;
// the tally's lock is taken inside it. Gives the volume text.
std::optional<std::string> update_resident_indexes(nlohmann::json const& document, Engine& engine, LastScan& last);

// Calls visit(project, session) for every session object of every project
// object, in document order.
template <class Visit>
void for_each_session(nlohmann::json const& document, Visit visit)
{
    if (!document.is_object())
        return;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array())
        return;
    for (auto const& project : *projects) {
        if (!project.is_object())
            continue;
        auto sessions = project.find("sessions");
        if (sessions == project.end() || !sessions->is_array())
            continue;
        for (auto const& session : *sessions) {
            if (session.is_object())
                visit(project, session);
        }
    }
}

} // namespace vorna::api
