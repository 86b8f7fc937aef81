#include "src/diagnostics/diagnostics.h"

#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "src/config/buildinfo.h"
#include "src/state/app_state.h"
#include "src/pinchdiag/pinchdiag.h"
#include "src/pinchdiag/report_file.h"

#include <filesystem>

namespace vorna::lib {

namespace {

constexpr std::size_t kPageCountsLimit = 2000;

nlohmann::json read_back(std::optional<std::string> const& path)
{
    if (!path)
        return nullptr;
    auto const text = scanner::read_text_file(*path, scanner::kLargeFileCap);
    if (!text)
        return nullptr;
    return scanner::parse_json_value_lenient(*text).value_or(nullptr);
}

} // namespace

nlohmann::json pinch_report_about(bool test_run)
{
    return {
        {"what", "Dador Vorna: what was seen of a trackpad pinch at each layer. Counts, phases, class names and "
                 "window traits only."},
        {"version", std::string(buildinfo::kAppVersion)},
        {"build", "try-3 (pinch, fourth attempt: page handles WebKit gesture events; monitor looks only; no global "
                  "monitor)"},
        {"test_run", test_run},
        {"how_to_read", "counts: <layer>.<kind>.<addressed to>. layer monitor = the app-level local monitor (before "
                        "any view); webview = the web view's own magnifyWithEvent:. page = what the page counted "
                        "(page = WebKit gesture events; zoomed = the time scale really changed)."},
    };
}

void start_pinch_diagnostics(std::string const& data_folder, bool test_run)
{
    pinchdiag::start_pinch_report(scanner::join_path(data_folder, kPinchReportName), pinch_report_about(test_run));
}

void take_page_pinch_counts(nlohmann::json const& page)
{
    if (!page.is_object())
        return;
    if (page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > kPageCountsLimit)
        return;
    pinchdiag::set_fact("page", page);
}

ReportPlace report_place(std::optional<std::string> const& path, std::string const& data_folder)
{
    ReportPlace place;
    if (!path)
        return place;
    std::filesystem::path const file(*path);
    place.in_data_folder = file.has_parent_path() && file.parent_path() == std::filesystem::path(data_folder);
    if (file.has_filename())
        place.file_name = scanner::text::lossy_utf8(file.filename().string());
    return place;
}

nlohmann::json flushed_pinch_report(AppState const& state)
{
    pinchdiag::set_fact("flushed_for_test", true);
    pinchdiag::write_pinch_report();
    auto const path = pinchdiag::report_path();
    auto const place = report_place(path, state.data_dir);
    nlohmann::json answer = nlohmann::json::object();
    answer["diag"] = pinchdiag::snapshot();
    answer["file_in_data_dir"] = place.in_data_folder;
    answer["file_name"] = place.file_name ? nlohmann::json(*place.file_name) : nlohmann::json(nullptr);
    answer["on_disk"] = read_back(path);
    return answer;
}

} // namespace vorna::lib
