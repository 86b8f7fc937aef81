#include "engine/service/api/scaffolds.h"

#include "engine/catalog/summaries.h"
#include "engine/catalog/views.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/timefmt.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace vorna::api {

namespace catalog = scanner::catalog;

namespace {

// The projects' JSON text, kept for the catalog state the reader's snapshot
// saw, what its views let through and the zone its times are told in: the
// page asks again after every scan and hidden-list change, and most of those
// leave the counts as they were.
catalog::GenerationMemo<std::string>& kept_projects()
{
    static catalog::GenerationMemo<std::string> kept;
    return kept;
}

// What the projects' text depends on beside the catalog's state; none when
// it cannot be told, which keeps nothing.
std::optional<std::string> projects_key(catalog::MetadataCatalog& reader, std::string const& path)
{
    auto identity = catalog::listing_identity(reader, reader.hidden_view);
    if (!identity)
        return std::nullopt;
    return path + '\n' + scanner::timefmt::zone_setting() + '\n' + *identity;
}

Result<std::string> projects_text(catalog::MetadataCatalog& reader, std::string const& path)
{
    // A file that holds a catalog has been written, so its counter is past 0, which keeps nothing.
    auto const stamp = sqlite_read_stamp(reader.conn).value_or(0);
    auto const key = stamp != 0 ? projects_key(reader, path) : std::nullopt;
    if (key) {
        if (auto kept = kept_projects().find(stamp, *key))
            return std::move(*kept);
    }
    auto text = VORNA_TRY(catalog::project_summaries_text(reader));
    if (key)
        kept_projects().keep(stamp, *key, text);
    return text;
}

} // namespace

Result<std::string> active_project_scaffolds(Engine& engine)
{
    auto const seq = engine.last_scan.with([](LastScan const& last) { return last.seq; });
    std::uint64_t revision = 0;
    auto lists = engine.hidden.with([&](store::HiddenState const& hidden) {
        revision = hidden.revision;
        return catalog::hidden_filter_lists(hidden.sessions, hidden.projects);
    });
    auto const path = catalog_path(engine);
    auto reader = VORNA_TRY(catalog::apply_hidden_filter(path, std::move(lists)));
    auto projects = VORNA_TRY(projects_text(reader, path));
    // The members in name order, as the whole object's dump writes them.
    return "{\"projects\":" + projects + ",\"revision\":" + std::to_string(revision)
        + ",\"seq\":" + std::to_string(seq) + "}";
}

} // namespace vorna::api
