/*
 * Settles which project root each scanned session belongs to, and decides which sessions and
 * projects are shown. settle_project_roots drives the first part: it reads the known roots from
 * the catalog, gives every record a root, removes temporary-folder sessions and then ties
 * sub-sessions to their parents. A Claude session without a usable working folder is placed by the
 * name of the folder holding its transcript, which is matched against encoded catalog roots. The
 * remaining functions apply the hide lists and detect the Dravenor convention, reading the disk
 * through the ReadGuard they are given.
 */
#include "engine/pass/project_roots.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/truthiness.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vorna::scanner::pass {

namespace {

// Temporary paths in the form folder_encoding gives them, where "/tmp/demo" becomes "-tmp-demo".
// The closing "-" asks for something below the temporary folder, so the bare name "-tmp" does not
// match.
constexpr std::array<std::string_view, 4> kTempFolderNames = {"-private-tmp-", "-private-var-folders-", "-tmp-",
    "-var-folders-"};

constexpr std::array<std::string_view, 2> kDravenorMarkers = {"<!-- dravenor-starter:2 -->",
    "<!-- dravenor-pattern:start -->"};

// Takes an unsigned char so that bytes from 0x80 up fall outside all three ranges, which leaves
// folder_encoding to treat them as parts of longer characters.
bool is_ascii_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The Claude folder name of a root: ASCII letters and digits stay, every
// other character (one per code point) becomes "-".
std::string folder_encoding(std::string_view root)
{
    std::string out;
    out.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
        auto c = static_cast<unsigned char>(root[i]);
        if (is_ascii_alnum(c)) {
            out += static_cast<char>(c);
            continue;
        }
        // The "-" is written before the skip below, so "/a/é" gives "-a--": one "-" for each slash
        // and one for the two bytes of "é".
        out += '-';
        // One "-" per character: skip the continuation bytes its lead byte
        // announces, never more, so broken text still counts byte by byte.
        std::size_t continuation = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        while (continuation > 0 && i + 1 < root.size()
            && (static_cast<unsigned char>(root[i + 1]) & 0xC0) == 0x80) {
            ++i;
            --continuation;
        }
    }
    return out;
}

bool contains(std::vector<std::string> const& list, std::string const& text)
{
    return std::ranges::find(list, text) != list.end();
}

// The search covers only what the capped read returns. Anything but a plain file at that path, or
// a failed read, counts as unmarked.
bool agents_file_marks_dravenor(ReadGuard& guard, std::string const& root)
{
    auto path = join_path(root, "AGENTS.md");
    if (guard_kind(guard, path) != PathKind::File)
        return false;
    auto head = guarded_read_capped(guard, path, kAgentsFileCap);
    if (!head)
        return false;
    // The markers are ASCII, and a lossy UTF-8 decoding never changes an ASCII
    // byte, so the raw bytes answer the same as the decoded text.
    return std::ranges::any_of(kDravenorMarkers,
        [&](std::string_view marker) { return head->find(marker) != std::string::npos; });
}

// Both files must be there; a project with only one of them does not count as set up.
bool has_worker_files(ReadGuard& guard, std::string const& root)
{
    return guard_kind(guard, join_path(root, ".dravenor/WORKER.md")) == PathKind::File
        && guard_kind(guard, join_path(root, ".dravenor/startup_check.py")) == PathKind::File;
}

// A folder that cannot be listed counts as holding no requests. With sub-folders "a", "b" and
// ".old" and a file "note.txt" the result is 2.
std::uint64_t count_request_folders(ReadGuard& guard, std::string const& folder)
{
    auto names = guard_read_dir(guard, folder);
    if (!names)
        return 0;
    std::uint64_t count = 0;
    for (auto const& name : *names) {
        if (!name.empty() && name.front() == '.')
            continue;
        if (guard_kind(guard, join_path(folder, name)) == PathKind::Folder)
            ++count;
    }
    return count;
}

} // namespace

std::vector<std::string> catalog_roots(catalog::MetadataCatalog& catalog)
{
    // The query reads the whole table; its answer is kept while the
    // catalog's content generation stays.
    static catalog::GenerationMemo<std::vector<std::string>> kept;
    // Read before the query, so a catalog change in between leaves the answer filed under the
    // older generation, not the newer one.
    auto const generation = catalog::content_generation(catalog);
    if (auto roots = kept.find(generation, {}))
        return std::move(*roots);
    auto rows = sqlite_query_rows(catalog.conn,
        "SELECT DISTINCT root FROM catalog WHERE root<>'?' AND root LIKE '/%' LIMIT "
            + std::to_string(kCatalogRootsLimit));
    std::vector<std::string> roots;
    // A failed query returns without being kept, so the next call asks the database again. A query
    // that succeeds with no rows is kept like any other answer.
    if (!rows)
        return roots;
    for (auto const& row : *rows) {
        if (!row.empty()) {
            if (auto const* text = row[0].as_text())
                roots.push_back(*text);
        }
    }
    kept.keep(generation, {}, roots);
    return roots;
}

// With the projects folder "/h/projects", the path "/h/projects/-work-app/s1.jsonl" gives
// "-work-app". The projects folder must come without a closing slash, since the character right
// after it has to be "/".
std::optional<std::string> claude_project_folder(std::optional<std::string> const& path,
    std::string_view projects_folder)
{
    if (!path)
        return std::nullopt;
    std::string_view text = *path;
    // The size test comes before the index, and the "/" test keeps a sibling such as
    // "/h/projects-old" from passing as the projects folder.
    if (!text.starts_with(projects_folder) || text.size() <= projects_folder.size()
        || text[projects_folder.size()] != '/')
        return std::nullopt;
    auto rest = text.substr(projects_folder.size() + 1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto file = rest.substr(slash + 1);
    // A second slash means the file lies deeper than directly in the project folder, and such a
    // path gets no name.
    if (file.find('/') != std::string_view::npos || file.size() < 6 || !file.ends_with(".jsonl"))
        return std::nullopt;
    return std::string(rest.substr(0, slash));
}

bool is_temp_session(SessionRecord const& record, std::string_view projects_folder)
{
    // A known working folder decides alone; the transcript's folder name is consulted only when
    // there is none.
    if (record.cwd && !record.cwd->empty())
        return is_temp_path(*record.cwd);
    if (record.tool != "claude")
        return false;
    auto name = claude_project_folder(record.transcript, projects_folder);
    if (!name)
        return false;
    for (auto prefix : kTempFolderNames) {
        if (name->starts_with(prefix))
            return true;
    }
    return false;
}

// For the name "-work-app-api", the roots "/work" and "/work/app" both match and the longer
// "/work/app" wins. Of two matching roots with equal length the earlier in the list stays.
std::optional<std::string> root_from_claude_folder(std::optional<std::string> const& transcript,
    std::string_view projects_folder, std::vector<std::string> const& roots)
{
    auto name = claude_project_folder(transcript, projects_folder);
    if (!name || roots.empty())
        return std::nullopt;
    std::optional<std::string> best;
    for (auto const& root : roots) {
        if (!root.starts_with('/'))
            continue;
        auto encoded = folder_encoding(root);
        // The "-" after the encoded root marks a component border: "/work/ap" encodes to
        // "-work-ap", but in "-work-app" the next character is "p", so it is refused.
        bool candidate = *name == encoded
            || (name->starts_with(encoded) && name->size() > encoded.size() && (*name)[encoded.size()] == '-');
        if (candidate && (!best || root.size() > best->size()))
            best = root;
    }
    return best;
}

// The reference points into home_store, so it is usable only while that store lives unchanged.
std::string const& claude_projects_of(AgentStore const& home_store, std::optional<std::string> const& transcript)
{
    if (claude_project_folder(transcript, home_store.claude_projects))
        return home_store.claude_projects;
    for (auto const& store : home_store.extra_stores) {
        if (claude_project_folder(transcript, store.claude_projects))
            return store.claude_projects;
    }
    return home_store.claude_projects;
}

void assign_roots(std::vector<SessionRecord>& records, RootResolver& resolver, AgentStore const& home_store,
    std::vector<std::string> const& roots)
{
    static std::string const kNoFolder;
    for (auto& record : records) {
        auto root = project_root_for_cwd(resolver, record.cwd ? *record.cwd : kNoFolder);
        // "?" is the resolver's answer for a folder it finds no root for. If the transcript's
        // folder name gives nothing either, the record keeps "?".
        if (root == "?" && record.tool == "claude") {
            auto const& projects = claude_projects_of(home_store, record.transcript);
            if (auto found = root_from_claude_folder(record.transcript, projects, roots))
                root = std::move(*found);
        }
        // Copied here and moved on the next line; the other way round, record.root would receive a
        // moved-from text. The grouping root starts equal to the root and is set again by
        // link_parent_sessions.
        record.root = root;
        record.grouping_root = std::move(root);
    }
}

void drop_temp_sessions(std::vector<SessionRecord>& records, AgentStore const& home_store)
{
    std::erase_if(records, [&](SessionRecord const& record) {
        return is_temp_session(record, claude_projects_of(home_store, record.transcript));
    });
}

void link_parent_sessions(std::vector<SessionRecord>& records)
{
    auto const has_parent = [](SessionRecord const& record) {
        return record.spawned_from && record.spawned_from->id;
    };
    // Most sessions have none: only then are the others looked up. The keys
    // are the records' own tools and ids, which this step never changes.
    bool const any_parent = std::ranges::any_of(records, has_parent);
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> positions;
    if (any_parent)
        for (std::size_t i = 0; i < records.size(); ++i)
            positions[{records[i].tool, records[i].id}] = i; // a later duplicate wins

    // Finds the parent's position by tool and id together, as two tools may use the same id. A
    // parent that is not in the list gives none, and the walk then ends at the child.
    auto parent_of = [&](SessionRecord const& record) -> std::optional<std::size_t> {
        if (!has_parent(record))
            return std::nullopt;
        auto found = positions.find({record.spawned_from->tool, *record.spawned_from->id});
        if (found == positions.end())
            return std::nullopt;
        return found->second;
    };

    // The walk reads only titles and own roots, which this step never changes.
    for (std::size_t s = 0; s < records.size(); ++s) {
        auto& record = records[s];
        std::unordered_set<std::size_t> visited;
        std::size_t current = s;
        while (auto parent = parent_of(records[current])) {
            // Stops a cycle: with A and B naming each other, the walk from A goes to B, returns to
            // A and ends there, so A keeps its own root for grouping.
            if (!visited.insert(current).second)
                break;
            // Only the first step looks at the title, so a grandparent's title never replaces the
            // direct parent's.
            if (current == s && is_truthy(records[*parent].title))
                record.spawned_from_title = records[*parent].title;
            current = *parent;
        }
        record.grouping_root = records[current].root;
        // Rests on the parent field and not on the lookup, so a session whose parent is absent
        // from the list still counts as spawned.
        record.spawned = record.parent && !record.parent->empty();
    }
}

// The linking must come last. It copies the roots that assign_roots sets, and after the drop a
// child of a temporary session finds no parent and groups under its own root.
void settle_project_roots(std::vector<SessionRecord>& records, RootResolver& resolver,
    AgentStore const& home_store, catalog::MetadataCatalog& catalog)
{
    auto roots = catalog_roots(catalog);
    assign_roots(records, resolver, home_store, roots);
    drop_temp_sessions(records, home_store);
    link_parent_sessions(records);
}

std::set<std::string> hidden_account_set(ScanFilters const& filters)
{
    return {filters.hidden_account_entries.begin(), filters.hidden_account_entries.end()};
}

// A caller walks the visible sessions by passing the returned index plus one as the next position.
// A position at or past the end gives none.
std::optional<std::size_t> next_visible_session(std::vector<SessionRecord> const& records,
    std::set<std::string> const& hidden_accounts, std::vector<std::string> const& hidden_tools,
    std::size_t position)
{
    for (std::size_t i = position; i < records.size(); ++i) {
        auto const& record = records[i];
        // The label is a JSON value; one that is not a string is ignored, and the account and tool
        // alone then decide.
        auto const* label = record.account_label && record.account_label->is_string()
            ? record.account_label->get_ptr<std::string const*>()
            : nullptr;
        if (label && !label->empty() && hidden_accounts.contains(*label))
            continue;
        if (contains(hidden_tools, record.tool) || hidden_accounts.contains(record.account))
            continue;
        return i;
    }
    return std::nullopt;
}

bool project_passes_filters(std::set<std::string> const& hidden_roots, std::set<std::string> const& hidden_names,
    ScanProject const& project)
{
    if (hidden_roots.contains(project.root))
        return false;
    // Only the project's side is lower-cased here, so hidden_names must already hold lower-cased
    // names. hidden_roots is compared exactly as written.
    if (hidden_names.contains(unicode_lower(project.name.value_or(std::string()))))
        return false;
    return !hidden_names.contains(unicode_lower(file_name_of(project.root)));
}

DravenorFlags dravenor_flags(ReadGuard& guard, std::string const& root, bool is_protected)
{
    if (is_protected || !root.starts_with('/'))
        return {};
    // The worker files are looked up only when AGENTS.md carries no marker; either sign is enough.
    if (!agents_file_marks_dravenor(guard, root) && !has_worker_files(guard, root))
        return {};
    return {true, count_open_requests(guard, root)};
}

// Two folders in pending and one in working give 3. A missing folder adds 0, so a project without
// requests needs no special case.
std::uint64_t count_open_requests(ReadGuard& guard, std::string const& root)
{
    return count_request_folders(guard, join_path(root, ".dravenor/requests/pending"))
        + count_request_folders(guard, join_path(root, ".dravenor/requests/working"));
}

} // namespace vorna::scanner::pass
