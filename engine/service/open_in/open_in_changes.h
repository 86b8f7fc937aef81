#pragma once

// The changes the page makes to the Open-in choices: the order, shown and
// hidden apps and the default as the page sends them, an added app taken
// out again, and an app the person chose added (or shown again). Each one
// holds the store's lock from the load to the view, saves at once unless a
// newer version wrote the file, and answers the page's view.

#include "engine/foundations/result.h"
#include "engine/service/open_in/open_in_prefs.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorna::open_in_prefs {

inline constexpr std::string_view kOnlyAddedRemoved = "Only an app you added can be removed.";
inline constexpr std::string_view kTooManyAdded = "That is as many apps as can be added.";

// An app described by its own files: its identifier, its name, whether it
// opens folders.
struct AppInfo {
    std::string bundle;
    std::string name;
    bool folders = false;
    bool operator==(AppInfo const&) const = default;
};

// Order, hidden and default come from the page's value; the added apps and
// unknown members stay as they are.
[[nodiscard]] Result<nlohmann::json> set_choices(OpenInStore& store, nlohmann::json const& page_prefs,
    std::int64_t now_ms);

[[nodiscard]] Result<nlohmann::json> remove_added_app(OpenInStore& store, std::string const& id, std::int64_t now_ms);

struct Added {
    nlohmann::json view;
    std::string id;
};

// "<Label> is already in the list." for a built-in app's identifier.
[[nodiscard]] Result<Added> add_chosen_app(OpenInStore& store, AppInfo const& info, std::string const& path,
    std::int64_t now_ms);

} // namespace vorna::open_in_prefs
