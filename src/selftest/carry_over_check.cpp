/*
 * Builds a throwaway pair of data folders below a test root, runs store::carry_over_state into the
 * target twice and turns what the disk then holds into one JSON report. debug_carry_over takes the
 * test root from the run's config, and carry_over_check does the work through the small file
 * helpers. The order matters: the older folder is written first, the first carry-over meets no
 * target config, and the second meets a newer one written in between. The report measures and does
 * not judge: a carry-over that copied nothing still gives a report, not an error.
 */
#include "src/selftest/carry_over_check.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/store.h"
#include "src/config/config.h"
#include "src/config/folders.h"
#include "src/launch/launch.h"
#include "src/state/app_state.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace vorna::lib {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kReadCap = 64 * 1024;

void remove_quietly(std::string const& folder)
{
    std::error_code ignored;
    // remove_all counts a folder that is not there as nothing removed, not as a failure, and this
    // overload keeps file system errors from being thrown.
    fs::remove_all(folder, ignored);
}

Result<void> make_folder(std::string const& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    // The returned bool is no use here: create_directories also gives false when the folder
    // already existed.
    if (error)
        return std::unexpected(error.message());
    return {};
}

std::optional<std::string> read_text(std::string const& path)
{
    return scanner::read_file_capped(path, kReadCap);
}

bool exists(std::string const& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

json names_json(std::vector<std::string> const& names)
{
    json list = json::array();
    for (auto const& name : names)
        list.push_back(name);
    return list;
}

// The loader alone, with no variable in the way: the file decides.
config::Config config_read_from(std::string const& folder)
{
    auto inputs = config::process_config_inputs();
    // Just the lookup is swapped for one that finds no variable; the other inputs stay those of
    // the process.
    inputs.environment = [](std::string_view) { return std::optional<std::string> {}; };
    return config::load_config(folder, inputs);
}

bool inside_temporary_folders(std::string const& base, config::EnvironmentLookup const& environment)
{
    if (path_inside(base, config::temporary_folder(environment)))
        return true;
    auto const test_folder = config::environment_value(environment, "AGENT_VORNA_TEST_DIR");
    return test_folder && path_inside(base, *test_folder);
}

} // namespace

bool path_inside(std::string const& path, std::string const& folder)
{
    // Works on the text alone: "/tmp/a/../b" becomes "/tmp/b", but a symbolic link is not
    // followed.
    auto const whole = fs::path(path).lexically_normal();
    auto const start = fs::path(folder).lexically_normal();
    auto at = whole.begin();
    for (auto const& part : start) {
        // "/var/tmp/" ends in an empty component, which stands for nothing.
        if (part.empty())
            continue;
        if (at == whole.end() || *at != part)
            return false;
        ++at;
    }
    // The folder itself counts as inside. An empty folder text would pass the loop without a
    // single comparison, so it is turned down here.
    return !start.empty();
}

Result<json> carry_over_check(std::string const& test_root, config::EnvironmentLookup const& environment)
{
    auto const base = (fs::path(test_root) / "carry-over").string();
    auto const older = (fs::path(base) / store::kAppIdentifier).string();
    auto const target = (fs::path(base) / config::kAppIdentifier).string();
    auto const older_config = (fs::path(older) / "config.json").string();
    auto const older_hidden = (fs::path(older) / "hidden.json").string();
    auto const target_config = (fs::path(target) / "config.json").string();

    // What an earlier call left, finished or not, goes first.
    remove_quietly(base);
    VORNA_TRY(make_folder(older));
    VORNA_TRY(store::write_file_atomic(older_config, kOlderConfigText));
    VORNA_TRY(store::write_file_atomic(older_hidden, kOlderHiddenText));

    auto const traces = [&] { return launch::data_file_traces({target}, older); };
    auto const before = traces();
    auto const first = store::carry_over_state(target);
    auto const after = traces().size();
    auto const carried = config_read_from(target);

    // `carried` had to be read before this write: it must show the size and menubar of the copied
    // older file, not those of the newer text.
    VORNA_TRY(store::write_file_atomic(target_config, kNewerConfigText));
    auto const second = store::carry_over_state(target);

    auto const kept = read_text(target_config);
    auto const old_config = read_text(older_config);
    // The config is compared byte for byte, the hidden file just for being there.
    bool const old_untouched = old_config && *old_config == kOlderConfigText && exists(older_hidden);

    json report;
    report["first"] = names_json(first);
    report["in_temp"] = inside_temporary_folders(base, environment);
    // "0.9" stands in the newer text and not in the older one, so finding it shows that the second
    // carry-over did not overwrite the target.
    report["kept_newer"] = kept && kept->find("0.9") != std::string::npos;
    report["menubar_read"] = carried.menubar;
    report["old_untouched"] = old_untouched;
    report["second"] = names_json(second);
    report["size_read"] = std::isfinite(carried.size) ? json(carried.size) : json(nullptr);
    report["traces_after_the_copy"] = after;
    report["traces_before_the_copy"] = names_json(before);
    remove_quietly(base);
    return report;
}

Result<json> debug_carry_over(AppHandle const& app)
{
    auto const& config = app.states.app()->run_config;
    if (!config.test_root)
        return std::unexpected(std::string(kNoTestFolder));
    return carry_over_check(*config.test_root, scanner::process_env);
}

} // namespace vorna::lib
