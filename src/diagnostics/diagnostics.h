#pragma once

// The diagnostics reports the application keeps in its data folder for one
// run, and the page's commands that feed and read them. Each report holds
// counts, phases, booleans, times, class names and window traits only:
// nothing of the sessions the program shows.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vorna::lib {

struct AppState;

inline constexpr char kPinchReportName[] = "pinch-diagnostics.json";

// What the pinch report says of itself.
nlohmann::json pinch_report_about(bool test_run);

// Starts the pinch report in the data folder, once per process.
void start_pinch_diagnostics(std::string const& data_folder, bool test_run);

// The page's own pinch counters: an object of at most 2000 bytes of compact
// JSON becomes the fact "page"; anything else is dropped.
void take_page_pinch_counts(nlohmann::json const& page);

// Where a report file lies, as the self-tests read it back: whether its
// folder is the data folder, and its file name.
struct ReportPlace {
    bool in_data_folder = false;
    std::optional<std::string> file_name;
};
ReportPlace report_place(std::optional<std::string> const& path, std::string const& data_folder);

// Writes the pinch report now and answers the store, the file as read back
// and where it lies, for the self-tests.
nlohmann::json flushed_pinch_report(AppState const& state);

} // namespace vorna::lib
