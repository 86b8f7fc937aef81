#include "engine/service/api/scaffolds.h"

#include "engine/catalog/summaries.h"
#include "engine/catalog/views.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/timefmt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vorna::api {

namespace catalog = scanner::catalog;

namespace {

// The projects' JSON text, kept for the catalog state the reader's snapshot
// saw, what its view lets through, the marks and the zone its times are told
// in: the page asks again after every scan and hidden-list change, and most
// of those leave the counts as they were.
catalog::GenerationMemo<std::string>& kept_projects()
{
    static catalog::GenerationMemo<std::string> kept;
    return kept;
}

// What the projects' text depends on beside the catalog's state: the rows the
// available view lets through and the marks, which over the same rows hide
// the same sessions and projects. None when it cannot be told, which keeps
// nothing.
std::optional<std::string> projects_key(catalog::MetadataCatalog& reader, std::string const& path,
    catalog::HiddenFilterLists const& lists)
{
    auto identity = catalog::listing_identity(reader, false);
    if (!identity)
        return std::nullopt;
    auto key = path + '\n' + scanner::timefmt::zone_setting() + '\n' + *identity;
    for (auto const& chunk : catalog::hidden_session_chunks(lists.sessions))
        key += "\ns" + chunk;
    for (auto const& chunk : catalog::hidden_project_chunks(lists.projects))
        key += "\np" + chunk;
    return key;
}

// The filter is built only when the kept text cannot serve.
Result<std::string> projects_text(std::string const& path, catalog::HiddenFilterLists const& lists)
{
    auto reader = VORNA_TRY(catalog::open_catalog_reader(path));
    // A file that holds a catalog has been written, so its counter is past 0, which keeps nothing.
    auto const stamp = sqlite_read_stamp(reader.conn).value_or(0);
    auto const key = stamp != 0 ? projects_key(reader, path, lists) : std::nullopt;
    return kept_projects().find_or_read(stamp, key, [&]() -> Result<std::string> {
        VORNA_TRY(catalog::add_hidden_filter(reader, lists));
        return catalog::project_summaries_text(reader);
    });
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
    auto projects = VORNA_TRY(projects_text(catalog_path(engine), lists));
    // The members in name order, as the whole object's dump writes them.
    return "{\"projects\":" + projects + ",\"revision\":" + std::to_string(revision)
        + ",\"seq\":" + std::to_string(seq) + "}";
}

} // namespace vorna::api
