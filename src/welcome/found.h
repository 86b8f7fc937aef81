#pragma once

// What the guide's "What it found" page shows: how many sessions and
// projects the last scan found for each of three agent products, and which
// products this computer has, never a project's or a session's name. Taken
// from the last scan document; nothing is scanned or read for it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vorna::welcome {

struct ScanFacts {
    bool standin = false;
    std::optional<std::string> document; // the last scan document's text
    std::optional<std::string> error;    // the last scan's failure
    bool in_flight = false;
};

// {"state": "standin" | "reading" | "failed"}, or {"state": "found",
// claude, codex, antigravity: {sessions, projects}, history, products}.
nlohmann::json found_counts(ScanFacts const& facts);

} // namespace vorna::welcome
