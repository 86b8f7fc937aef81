#pragma once

// The page's catalog data commands: history pages, the light index, rows by
// key and the project scaffolds. They share one frame: the task decodes and
// checks its arguments, claims its single-flight flag where it has one, and
// hands the reading to the runtime's blocking pool, which answers the page
// when it ends; the task thread never waits for the catalog. A reading that
// ends without an answer (it threw, or its work was dropped unrun) answers
// the command's reader-stopped text, and the flag is clear again in every
// outcome.

#include "engine/foundations/result.h"
#include "src/bridge/arguments.h"
#include "src/bridge/call.h"
#include "src/bridge/runtime.h"
#include "src/state/app_state.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorna::bridge {

struct CatalogReading {
    std::string_view command;
    std::atomic<bool>* in_flight = nullptr; // none: readings may run side by side
    std::string_view loading_text = {};     // the answer while another reading runs
    std::string_view stopped_text = {};
    std::function<Result<std::string>()> read = {}; // the answer's JSON text
};

// The frame's second half: the flag, then the reading on the blocking pool.
// respond may be called from any thread.
void run_catalog_reading(bridge::Runtime& runtime, CatalogReading reading, bridge::Responder respond);

// Called on the blocking pool with the command's name before each reading,
// so that a suite can hold one; empty calls nothing.
using CatalogReadingGate = std::function<void(std::string_view command)>;
void set_catalog_reading_gate_for_tests(CatalogReadingGate gate);

// The command tasks, on a task thread of the runtime.
void history_page_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, bridge::Responder respond);
void catalog_index_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, bridge::Responder respond);
void catalog_rows_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, bridge::Responder respond);
void active_project_scaffolds_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Responder respond);

} // namespace vorna::bridge
