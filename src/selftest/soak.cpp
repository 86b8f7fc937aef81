/*
 * Ties the memory soak to the web views. The options string decides twice: at set-up, whether the
 * page extension gets loaded, and in the page, whether it asks for collections later. A collection
 * request hops to the main thread, finds its window by label there and hands the callback on to
 * it.
 */
#include "src/selftest/soak.h"

#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "src/state/app_handle.h"

namespace vorna::lib {

std::optional<std::string> soak_options(config::RunMode mode, config::EnvironmentLookup const& environment)
{
    if (mode != config::RunMode::Test)
        return std::nullopt;
    return config::environment_value(environment, "AGENT_VORNA_SOAK");
}

bool soak_asks_collection(std::string_view options)
{
    // The options read as comma-separated items; a later "gc" overrides an
    // earlier one, and a bare "gc" asks for nothing.
    bool asks = false;
    std::size_t start = 0;
    // The bound includes the size so that an empty last item is read too. For "gc=1" the item ends
    // at 4, start becomes 5, and 5 <= 4 ends the loop.
    while (start <= options.size()) {
        auto end = options.find(',', start);
        if (end == std::string_view::npos)
            end = options.size();
        auto const item = options.substr(start, end - start);
        auto const equals = item.find('=');
        // Without an "=", substr(0, npos) is the whole item, so a later bare "gc" matches the key
        // and sets asks back to false.
        if (scanner::text::trim(item.substr(0, equals)) == "gc")
            asks = equals != std::string_view::npos && scanner::text::trim(item.substr(equals + 1)) == "1";
        start = end + 1;
    }
    return asks;
}

std::string page_extension_folder(std::string const& program_path)
{
    return scanner::join_path(scanner::paths::dirname(program_path), std::string(kPageExtensionFolder));
}

std::optional<std::string> load_page_extension_for_soak(platform::Windows& windows,
    std::optional<std::string> const& options, std::optional<std::string> const& program_path)
{
    if (!options || !soak_asks_collection(*options))
        return std::nullopt;
    if (!program_path)
        return "soak: the program's own folder is not known, so no page extension is loaded; soak_gc answers false";
    auto const folder = page_extension_folder(*program_path);
    // A failed load does not stop the run; the returned line carries the reason for the log.
    if (auto loaded = windows.load_page_extension(folder); !loaded)
        return "soak: " + loaded.error() + "; soak_gc answers false";
    return "soak: the page extension is loaded from " + folder;
}

void soak_collect_garbage(AppHandle const& app, std::optional<std::string> const& window_label,
    std::function<void(bool)> done)
{
    if (!window_label) {
        app.platform.app().post([done = std::move(done)] { done(false); });
        return;
    }
    // The label is copied and looked up only when the posted task runs, as the window may have
    // closed by then. app is held by reference and must outlive the task.
    app.platform.app().post([&app, label = *window_label, done = std::move(done)]() mutable {
        auto* window = app.platform.windows().find(label);
        if (!window) {
            done(false);
            return;
        }
        window->collect_garbage(std::move(done));
    });
}

} // namespace vorna::lib
