#include "engine/service/open_in/open_in_changes.h"

#include <algorithm>
#include <functional>

namespace vorna::open_in_prefs {

namespace {

// The one discipline of every change: load once, change a copy, put it in
// place, save unless the file is a newer version's, answer the view.
Result<nlohmann::json> change_and_save(OpenInStore& store, std::int64_t now_ms,
    std::function<Result<void>(OpenInPrefs&)> const& change)
{
    std::lock_guard lock(store.lock);
    load_if_needed(store);
    auto copy = store.prefs;
    VORNA_TRY(change(copy));
    store.prefs = std::move(copy);
    if (store.state != store::FileLoadState::Newer && !store.path.empty()) {
        auto saved = save_open_in_prefs(store.path, store.prefs, store.state, static_cast<double>(now_ms) / 1000.0);
        if (!saved)
            return std::unexpected(saved.error());
        store.state = store::FileLoadState::Whole;
        if (saved->has_value())
            store.set_aside = true;
    }
    return view_json(store);
}

// A label begins the sentence, and the plain words ("file manager") are
// written small.
std::string sentence_start(std::string_view label)
{
    std::string out(label);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

} // namespace

Result<nlohmann::json> set_choices(OpenInStore& store, nlohmann::json const& page_prefs, std::int64_t now_ms)
{
    auto const from_page = from_json(page_prefs);
    return change_and_save(store, now_ms, [&](OpenInPrefs& prefs) -> Result<void> {
        prefs.order = from_page.order;
        prefs.hidden = from_page.hidden;
        prefs.default_app = from_page.default_app;
        return {};
    });
}

Result<nlohmann::json> remove_added_app(OpenInStore& store, std::string const& id, std::int64_t now_ms)
{
    return change_and_save(store, now_ms, [&](OpenInPrefs& prefs) -> Result<void> {
        if (std::ranges::none_of(prefs.added, [&](AddedApp const& app) { return app.id == id; }))
            return std::unexpected(std::string(kOnlyAddedRemoved));
        std::erase_if(prefs.added, [&](AddedApp const& app) { return app.id == id; });
        std::erase(prefs.order, id);
        std::erase(prefs.hidden, id);
        if (prefs.default_app == id)
            prefs.default_app.reset();
        return {};
    });
}

Result<Added> add_chosen_app(OpenInStore& store, AppInfo const& info, std::string const& path, std::int64_t now_ms)
{
    // The two Claude rows share one identifier; the first one's label names it.
    for (auto const& row : builtin_table()) {
        if (row.bundle == info.bundle)
            return std::unexpected(sentence_start(row.label) + " is already in the list.");
    }
    auto const id = "app:" + info.bundle;
    auto view = VORNA_TRY(change_and_save(store, now_ms, [&](OpenInPrefs& prefs) -> Result<void> {
        auto known = std::ranges::find(prefs.added, info.bundle, &AddedApp::bundle);
        if (known != prefs.added.end()) {
            std::erase(prefs.hidden, known->id);
            known->path = path;
            known->folders = info.folders;
        } else {
            if (prefs.added.size() >= kAddedAppCap)
                return std::unexpected(std::string(kTooManyAdded));
            prefs.added.push_back({id, info.name, path, info.bundle, nlohmann::json::object(), info.folders});
        }
        // Held exactly as it reads back from the file.
        prefs = from_json(to_json(prefs));
        return {};
    }));
    return Added {std::move(view), id};
}

} // namespace vorna::open_in_prefs
