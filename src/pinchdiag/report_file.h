#pragma once

// The diagnostics reports' one file form: a JSON object with two-space
// indentation, the keys of every object in byte order, no newline at the
// end. A report is rewritten whole through a temporary file beside it and
// a rename, so that a reader never meets half of one.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vorna::pinchdiag {

// The report's text; texts that are not UTF-8 are written with the
// replacement character.
std::string report_text(nlohmann::json const& report);

// "pinch-diagnostics.json" becomes "pinch-diagnostics.json.tmp": the
// extension replaced by "json.tmp", or added when there is none.
std::string temporary_path_for(std::string const& path);

// Writes the text to the temporary path, then renames it over the path;
// false when either step failed (the file keeps what it held).
bool replace_file(std::string const& path, std::string const& text);

// Creates the folder of the path and its missing parents; failures are left
// for the write to meet.
void make_parent_folder(std::string const& path);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ms();

} // namespace vorna::pinchdiag
