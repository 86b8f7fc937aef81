#pragma once

// The diagnostics reports' one file form: a JSON object with two-space
// indentation, the keys of every object in byte order, no newline at the
// end. A report is rewritten whole as every state file is
// (store::write_file_atomic), so that a reader never meets half of one.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace vorna::pinchdiag {

// The report's text; texts that are not UTF-8 are written with the
// replacement character.
std::string report_text(nlohmann::json const& report);

// Replaces the file's content with the text; false when that failed (the
// file keeps what it held).
bool replace_file(std::string const& path, std::string const& text);

// Creates the folder of the path and its missing parents; failures are left
// for the write to meet.
void make_parent_folder(std::string const& path);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ms();

} // namespace vorna::pinchdiag
