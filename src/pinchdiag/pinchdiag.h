#pragma once

// What became of pinches, of the pop-down's shows and of its activation,
// kept for one run: named counters and named facts (the latest value of
// something), written as one report file at most every 250 ms after a
// change. Other code only counts and sets; until the store is started,
// once per process, every call here does nothing.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vorna::pinchdiag {

enum class ReportThread : bool { No, Yes };

// Starts the store for the report at path with the "about" fact, writes the
// file at once and, with ReportThread::Yes, starts the writer that runs for
// the rest of the process. A second start changes nothing.
void start_pinch_report(std::string const& path, nlohmann::json about, ReportThread thread = ReportThread::Yes);
// A store that writes no file, for the suites.
void start_store();
bool store_started();

void count_event(std::string const& name);
void set_fact(std::string const& name, nlohmann::json value);

// 0 for a counter never counted, or before the store exists.
std::uint64_t event_count(std::string const& name);
// The facts, with "counts" holding the counters and "updated_ms" the time
// of the copy; null before the store exists.
nlohmann::json snapshot();

// The report's path; none before the store exists or when it writes no file.
std::optional<std::string> report_path();

// Writes the report when something changed since the last write; false
// when nothing was written.
bool write_pinch_report();

// Empties the store again, for the suites.
void reset_for_tests();

} // namespace vorna::pinchdiag
