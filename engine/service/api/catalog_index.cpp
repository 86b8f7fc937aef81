#include "engine/service/api/catalog_index.h"

#include "engine/catalog/database.h"
#include "engine/catalog/light_index.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row_views.h"
#include "engine/foundations/sqlite.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vorna::api {

namespace catalog = scanner::catalog;
using nlohmann::json;

Result<std::string> catalog_index(Engine& engine, std::optional<std::string> const& since)
{
    if (since && since->size() > kIndexRevisionMaxBytes)
        return fail(std::string(kIndexRevisionTooLong));
    auto reader = VORNA_TRY(catalog::open_catalog_reader(catalog_path(engine)));
    std::optional<std::string_view> token;
    if (since)
        token = *since;
    return catalog::catalog_light_index(reader, token);
}

bool row_request_in_budget(std::span<std::string const> keys)
{
    return keys.size() <= kRowRequestKeys
        && std::ranges::all_of(keys, [](std::string const& key) { return key.size() <= catalog::kLookupKeyBudget; });
}

Result<std::string> catalog_rows(Engine& engine, std::span<std::string const> keys)
{
    auto reader = VORNA_TRY(catalog::open_catalog_reader(catalog_path(engine)));
    std::string rows = "[]";
    if (!keys.empty()) {
        auto const wanted = json(std::vector<std::string>(keys.begin(), keys.end()));
        auto found = sqlite_query_rows(reader.conn,
            "SELECT row FROM temp.available_catalog WHERE key IN (SELECT value FROM json_each(?1))",
            {wanted.dump(-1, ' ', false, json::error_handler_t::replace)});
        if (!found)
            return fail(found.error().message);
        rows = VORNA_TRY(catalog::row_views(*found));
    }
    return "{\"rows\":" + rows + "}";
}

} // namespace vorna::api
