#pragma once

// The accounts of one scan: one entry per tool and account over the scan's
// session records, with the user's label, a default label from the Claude
// Code account files, whether the Claude desktop app is signed in with it,
// and whether the hide lists hide it. Nothing here fails the scan.

#include "engine/foundations/guard.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::size_t kSiblingAccountFilesLimit = 24;
inline constexpr std::uint64_t kHomeListingCap = 8192;
inline constexpr std::uint64_t kAccountFileSizeLimit = std::uint64_t {32} << 20;

// The account a ".claude.json" file names.
struct ClaudeIdentity {
    std::string account_uuid;
    std::string organization_uuid;
    std::optional<std::string> email;
    std::optional<std::string> organization_name;
    bool operator==(ClaudeIdentity const&) const = default;
};

// The entries in the order of their first session, and the desktop app's
// account. records are the pass's records after their parent links are set.
ScanAccounts scan_accounts(std::vector<SessionRecord> const& records, AgentStore const& home, ReadGuard& guard,
    ScanFilters const& filters);

// The desktop app's last signed-in account from its "config.json": a
// lower-case UUID, one trailing line feed allowed and dropped.
std::optional<std::string> desktop_account(AgentStore const& home, ReadGuard& guard);

// The distinct identities of "<home>/.claude.json" and of the ".claude.json"
// in the first 24 ".claude-*" folders of the home, in that order.
std::vector<ClaudeIdentity> claude_identities(std::string const& home, ReadGuard& guard);

// The identity of one ".claude.json" text. Only the four members of
// "oauthAccount" that name the account are ever built: the file holds
// credentials too, and nothing else of it leaves this reader.
std::optional<ClaudeIdentity> claude_identity_of(std::string_view bytes);

} // namespace vorna::scanner::pass
