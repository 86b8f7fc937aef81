#pragma once

// What became of pinches, of the pop-down's shows and of its activation,
// kept for one run: named counters and named facts (the latest value of
// something). Other code only counts and sets; nothing is kept before the
// store is started, once, at set-up.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace vorna::pinchdiag {

void start_store();
bool store_started();

void count_event(std::string const& name);
void set_fact(std::string const& name, nlohmann::json value);

// 0 for a counter never counted, or before the store exists.
std::uint64_t event_count(std::string const& name);
// The facts, with "counts" holding the counters; null before the store exists.
nlohmann::json snapshot();

// Empties the store again, for the suites.
void reset_for_tests();

} // namespace vorna::pinchdiag
