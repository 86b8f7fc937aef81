#pragma once

// Which opener carries a session's plan out in this run: the fake one of
// test runs (with a private test folder, or when the configuration asks
// for it), which writes each step to the fake log; else the system one,
// which opens through the desktop and writes its scripts into the cache
// folder.

#include "src/state/app_handle.h"
#include "src/open/openers.h"

#include <memory>
#include <string>

namespace vorna::bridge {

inline constexpr std::string_view kFakeOpenerNote = ", fake opener: nothing was really opened";

bool uses_fake_opener(config::Config const& config);

std::unique_ptr<open::SessionOpener> opener_in_use(lib::AppHandle& app);

// The Antigravity program the scripts run: the configured one, else agy as
// found on PATH or in the usual places, else the bare name.
std::string agy_program(config::Config const& config);

} // namespace vorna::bridge
