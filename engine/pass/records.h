#pragma once

// From the readers' records to the scan's resident sessions: which sessions
// a reader saw in this scan, what their stored catalog rows add to them, one
// record per session, and stored sessions no reader returned, up to about
// 512 in all.

#include "engine/catalog/database.h"
#include "engine/catalog/row.h"
#include "engine/foundations/result.h"
#include "engine/foundations/session_record.h"
#include "engine/pass/types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::pass {

inline constexpr std::size_t kResidentSessions = 512;
inline constexpr std::size_t kTopUpPerRoot = 64;
// How far past the scan time a reader's time may lie and still count.
inline constexpr double kFutureSlackSeconds = 60.0;

// "claude", "codex" and "opencode" stand for themselves; every other tool
// text is an Antigravity session.
std::string_view identity_tool_word(std::string_view tool);
SessionIdentity session_identity(std::string_view tool, std::string_view id, std::string_view account);

// The identities of the records as the readers returned them.
SeenThisPass seen_this_pass(std::vector<SessionRecord> const& records);

// Drops times from the future and fills in what each record's stored row
// knows (times when the accounts agree, the desktop facts of a session the
// desktop app owns, gaps, a real title, a Claude account). A record without
// a row keeps its own facts.
void complete_from_catalog(std::vector<SessionRecord>& records, catalog::MetadataCatalog& catalog, double now);

// One record per tool and id, at the first one's place: a desktop record
// wins over a command-line one, else the later one; times, and for Claude
// the wait items and flags, are merged from both.
std::vector<SessionRecord> fold_duplicate_records(std::vector<SessionRecord> records);

// Appends stored sessions that are not in the list yet, newest first, until
// 512 are resident, at most 64 of one project root (open ones before
// archived ones). A damaged stored row is passed over and logged once; a
// failing query fails with SQLite's text.
[[nodiscard]] Result<void> top_up_from_catalog(std::vector<SessionRecord>& records,
    catalog::MetadataCatalog& catalog, catalog::CatalogLog const& log);

struct ResidentSessions {
    std::vector<SessionRecord> records;
    // Shared with the pass that kept it, which made the same.
    std::shared_ptr<SeenThisPass const> seen;
};

// The four steps in their order, on the reader loop's records. The last
// answer is kept: a pass whose readers gave the same records, over a catalog
// of the same content generation, at a time that puts no other reader time
// in the future, is given it again.
[[nodiscard]] Result<ResidentSessions> resident_sessions(catalog::MetadataCatalog& catalog,
    std::vector<SessionRecord> records, double now, catalog::CatalogLog const& log);

} // namespace vorna::scanner::pass
