#pragma once

// The event loop's run events: at exit the tally of activity days is saved
// at once, even when the regular save would still wait; when the program is
// launched again while it runs, the pop-down is shown.

#include "src/state/app_handle.h"

namespace vorna::lib {

// Saves a changed tally now and logs its line (or its failure).
void on_exit(AppState& state);

// A second launch handed its request to this one. Test runs do nothing.
void on_reopen(AppHandle& app);

} // namespace vorna::lib
