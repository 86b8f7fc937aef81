#pragma once

// The store status: for each agent product, whether this machine has its
// data folder and whether the engine could read it. The page names and warns
// only about products that are not "absent", and words its empty states
// after the "unread" ones.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vorna::scan {

inline constexpr std::string_view kStorePresent = "present";
inline constexpr std::string_view kStoreAbsent = "absent";
inline constexpr std::string_view kStoreUnread = "unread";

// {"claude", "codex", "antigravity"[, "opencode"]}, each "present", "absent"
// or "unread"; "opencode" only when its database is there or refused. Looks
// only at kinds through a read guard of its own (so the user's agent folders
// count as allowed, as in a scan) and lists a folder only to learn that it
// can be listed. A skip warning of the scan makes its product "unread".
// Besides the home's own folders it looks at the stores a scan of home reads
// elsewhere (CODEX_HOME, GEMINI_CLI_HOME, XDG_DATA_HOME, added and found
// homes): a product is "present" when one of its stores is and none is
// "unread". Never fails.
nlohmann::json source_status(std::string const& home, std::vector<std::string> const& warnings);

} // namespace vorna::scan
