/*
 * Boils the last scan document down to session and project counts per tool, plus a state for the
 * page to show. found_counts parses the text and hands it to counts_of, which prefers ready-made
 * catalog_counts and otherwise counts the project list. Without usable counts the answer rests on
 * the error and in-flight facts. Wrong types in the counted fields read as zero or are skipped.
 */
#include "src/welcome/found.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vorna::welcome {

namespace {

using nlohmann::json;

// Every agent the scans read: the guide names each with its own counts.
constexpr std::array<std::string_view, 4> kTools = {"claude", "codex", "antigravity", "opencode"};

struct Count {
    std::uint64_t sessions = 0;
    std::uint64_t projects = 0;
};

// A missing key, a fraction, a string or a negative number all read as 0. Unsigned values are
// taken first, so those above the signed 64-bit range survive.
std::uint64_t count_at(json const& holder, std::string_view key)
{
    if (!holder.is_object())
        return 0;
    auto found = holder.find(key);
    if (found == holder.end() || !found->is_number_integer())
        return 0;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    auto const value = found->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// A tool missing from counts keeps its zeros, so the result has an entry for each of kTools in
// that order.
std::array<Count, kTools.size()> from_catalog_counts(json const& counts)
{
    std::array<Count, kTools.size()> out;
    for (std::size_t i = 0; i < kTools.size(); ++i) {
        auto tool = counts.is_object() ? counts.find(kTools[i]) : counts.end();
        if (counts.is_object() && tool != counts.end())
            out[i] = {count_at(*tool, "sessions"), count_at(*tool, "projects")};
    }
    return out;
}

std::optional<std::size_t> tool_index(json const& session)
{
    auto tool = session.find("tool");
    if (tool == session.end() || !tool->is_string())
        return std::nullopt;
    for (std::size_t i = 0; i < kTools.size(); ++i) {
        if (tool->get_ref<std::string const&>() == kTools[i])
            return i;
    }
    return std::nullopt;
}

// Tallies sessions project by project, since a project counts for a tool only if it holds one of
// its sessions. A project with two claude sessions, one codex session and one archived codex
// session adds 2 sessions and 1 project to claude, 1 and 1 to codex.
std::array<Count, kTools.size()> from_projects(json const& projects)
{
    std::array<Count, kTools.size()> out;
    for (auto const& project : projects) {
        if (!project.is_object())
            continue;
        auto sessions = project.find("sessions");
        if (sessions == project.end() || !sessions->is_array())
            continue;
        std::array<std::uint64_t, kTools.size()> in_project {};
        for (auto const& session : *sessions) {
            if (!session.is_object())
                continue;
            // Only a true boolean archives a session; a missing or differently typed value leaves
            // it counted.
            auto archived = session.find("archived");
            if (archived != session.end() && archived->is_boolean() && archived->get<bool>())
                continue;
            if (auto index = tool_index(session))
                ++in_project[*index];
        }
        for (std::size_t i = 0; i < kTools.size(); ++i) {
            out[i].sessions += in_project[i];
            if (in_project[i] > 0)
                ++out[i].projects;
        }
    }
    return out;
}

// catalog_counts wins whenever the key is present, even over a filled project list; if it is not
// an object, the counts are all zero.
std::optional<std::array<Count, kTools.size()>> counts_of(json const& document)
{
    if (!document.is_object())
        return std::nullopt;
    if (auto counts = document.find("catalog_counts"); counts != document.end())
        return from_catalog_counts(*counts);
    if (auto projects = document.find("projects"); projects != document.end() && projects->is_array())
        return from_projects(*projects);
    return std::nullopt;
}

} // namespace

json found_counts(ScanFacts const& facts)
{
    if (facts.standin)
        return {{"state", "standin"}};
    if (facts.document) {
        // Parsing with exceptions off yields a discarded value for bad text, which then falls
        // through to the states below.
        auto const document = json::parse(*facts.document, nullptr, false);
        if (!document.is_discarded()) {
            if (auto counts = counts_of(document)) {
                json answer = {{"state", "found"}};
                for (std::size_t i = 0; i < kTools.size(); ++i)
                    answer[kTools[i]] = {{"sessions", (*counts)[i].sessions}, {"projects", (*counts)[i].projects}};
                auto activity = document.find("activity");
                // True while a scan still runs and the document has no activity object yet. Counts
                // can thus be shown before the history is complete.
                answer["history"] = facts.in_flight && (activity == document.end() || !activity->is_object());
                auto products = document.find("products");
                answer["products"] = products == document.end() ? json(nullptr) : *products;
                return answer;
            }
        }
    }
    // A document with counts has already answered, even beside an error. An error is reported as
    // failed only once no scan is in flight.
    if (!facts.error || facts.in_flight)
        return {{"state", "reading"}};
    return {{"state", "failed"}};
}

} // namespace vorna::welcome
