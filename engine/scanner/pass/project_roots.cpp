/*
 * Ties sessions to projects by their paths and recognises those that ran in a temporary folder.
 * For a Claude transcript the hint is the project folder's name, which claude_project_folder cuts
 * out of the path; is_temp_session tests it against prefixes, and root_from_claude_folder compares
 * it with the encoded form of each root it is given. The encoding cannot be undone, so roots are
 * encoded for the comparison and the name is never decoded.
 */
#include "engine/scanner/pass/project_roots.h"

#include "engine/scanner/paths.h"
#include "engine/scanner/sqlite.h"

#include <array>

namespace vorna::scanner::pass {

namespace {

// The closing dash keeps the match to whole path parts: "-tmp-x" matches, "-tmpfiles" does not.
constexpr std::array<std::string_view, 4> kTempFolderNames = {"-private-tmp-", "-private-var-folders-", "-tmp-",
    "-var-folders-"};

bool is_ascii_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The Claude folder name of a root: ASCII letters and digits stay, every
// other character (one per code point) becomes "-".
std::string folder_encoding(std::string_view root)
{
    // Different roots can share one result: "/srv/my_app" and "/srv/my-app" both give
    // "-srv-my-app".
    std::string out;
    out.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
        auto c = static_cast<unsigned char>(root[i]);
        if (is_ascii_alnum(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += '-';
        // A lead byte takes its continuation bytes along, so a two-byte letter gives one dash. A
        // stray continuation byte gives a dash of its own.
        if (c >= 0xC0) {
            while (i + 1 < root.size() && (static_cast<unsigned char>(root[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> catalog_roots(catalog::MetadataCatalog& catalog)
{
    auto rows = sqlite_query_rows(catalog.conn,
        "SELECT DISTINCT root FROM catalog WHERE root<>'?' AND root LIKE '/%' LIMIT "
            + std::to_string(kCatalogRootsLimit));
    std::vector<std::string> roots;
    if (!rows)
        return roots;
    for (auto const& row : *rows) {
        if (!row.empty()) {
            if (auto const* text = row[0].as_text())
                roots.push_back(*text);
        }
    }
    return roots;
}

std::optional<std::string> claude_project_folder(std::optional<std::string> const& path,
    std::string_view projects_folder)
{
    if (!path)
        return std::nullopt;
    std::string_view text = *path;
    // The slash test keeps a sibling such as "/h/projects-old" out of "/h/projects". It also means
    // projects_folder must come without a trailing slash.
    if (!text.starts_with(projects_folder) || text.size() <= projects_folder.size()
        || text[projects_folder.size()] != '/')
        return std::nullopt;
    auto rest = text.substr(projects_folder.size() + 1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto file = rest.substr(slash + 1);
    // Only files directly in the project folder count; "<name>/sub/x.jsonl" gives none.
    if (file.find('/') != std::string_view::npos || file.size() < 6 || !file.ends_with(".jsonl"))
        return std::nullopt;
    return std::string(rest.substr(0, slash));
}

bool is_temp_session(SessionRecord const& record, std::string_view projects_folder)
{
    // A known working folder decides alone, whatever the project folder is called.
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
        // The dash test lets "/a/b" match "-a-b-c" but not "-a-bc".
        bool candidate = *name == encoded
            || (name->starts_with(encoded) && name->size() > encoded.size() && (*name)[encoded.size()] == '-');
        // Of roots of equal length the earlier in the list stays.
        if (candidate && (!best || root.size() > best->size()))
            best = root;
    }
    return best;
}

} // namespace vorna::scanner::pass
