#include "engine/service/api/scaffolds.h"

#include "engine/catalog/summaries.h"
#include "engine/catalog/views.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>

namespace vorna::api {

namespace catalog = scanner::catalog;
using nlohmann::json;

Result<std::string> active_project_scaffolds(Engine& engine)
{
    auto const seq = engine.last_scan.with([](LastScan const& last) { return last.seq; });
    std::uint64_t revision = 0;
    auto lists = engine.hidden.with([&](store::HiddenState const& hidden) {
        revision = hidden.revision;
        return catalog::hidden_filter_lists(hidden.sessions, hidden.projects);
    });
    auto reader = VORNA_TRY(catalog::apply_hidden_filter(catalog_path(engine), std::move(lists)));
    auto projects = VORNA_TRY(catalog::project_summaries(reader));
    json answer = {{"projects", std::move(projects)}, {"revision", revision}, {"seq", seq}};
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace vorna::api
