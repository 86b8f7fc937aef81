#pragma once

// Which catalog rows a listing may show. Every connection gets a temporary
// view, available_catalog, that admits the rows inside the current source
// scopes (the stores, surfaces and accounts present now) and outside the
// user's hide lists; rows outside stay in the catalog. On top of it a listing
// reader may get active_catalog, which also leaves out what the user's hidden
// marks still cover.
//
// Values from outside never enter SQL text: the view reads them from a
// temporary table of its connection, and the purge's clauses take them as
// bound JSON texts.

#include "engine/catalog/database.h"
#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"
#include "engine/foundations/store.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::scanner::catalog {

inline constexpr std::string_view kSourceScopeInvalid = "metadata source scope invalid";

// The sources present in the last scan; marker "source_scopes".
struct SourceScopes {
    std::optional<std::string> codex;        // identity of the Codex store present now
    std::optional<std::string> legacy_codex; // taken for Codex rows without a store identity
    bool desktop = false;                    // Claude desktop app sessions
    bool cli = false;                        // Claude command-line transcripts
    bool live = false;                       // Claude live-session files ("*.json" sources)
    std::vector<std::string> accounts;       // Claude accounts: excluded, or with allowlisted the only ones
    bool allowlisted = false;
    bool ag_app = true; // Antigravity app sessions (surface "desktop")
    bool ag_cli = true; // Antigravity command-line sessions (surface "cli")
    // Identities of the other Codex stores present now: the folder CODEX_HOME
    // names, added and found Codex homes. Their rows are admitted as those of
    // codex are. Written only when there are any; the array form has none.
    std::vector<std::string> extra_codex;

    bool operator==(SourceScopes const&) const = default;
};

// The object form or the older array form of 7 to 9 elements, with only JSON
// white space around it; anything else is kSourceScopeInvalid. The object
// form may also hold extra_codex.
[[nodiscard]] Result<SourceScopes> parse_source_scopes(std::string_view text);
// The compact object form, members in declaration order, extra_codex only
// when it is not empty. Fails with
// kSourceScopeInvalid only for text that is not UTF-8.
[[nodiscard]] Result<std::string> encode_source_scopes(SourceScopes const& scopes);
// The stored scopes; none without the marker; kSourceScopeInvalid for a
// stored value that does not read, or SQLite's text.
[[nodiscard]] Result<std::optional<SourceScopes>> read_source_scopes(MetadataCatalog& catalog);

// The user's hide lists; marker "filters", [[tools],[accounts],[roots],[names]].
struct FilterLists {
    std::vector<std::string> tools; // lower case
    std::vector<std::string> accounts;
    std::vector<std::string> roots; // absolute folder paths
    std::vector<std::string> names; // lower case project names

    bool empty() const { return tools.empty() && accounts.empty() && roots.empty() && names.empty(); }
    bool operator==(FilterLists const&) const = default;
};

// Entries past these are dropped; the scan refuses longer lists before it
// stores them.
inline constexpr std::size_t kFilterToolCap = 16;
inline constexpr std::size_t kFilterAccountCap = 256;
inline constexpr std::size_t kFilterRootCap = 512;
inline constexpr std::size_t kFilterNameCap = 256;

// A JSON array of exactly four arrays of strings, white space around allowed;
// none for anything else.
std::optional<FilterLists> parse_filter_lists(std::string_view text);
// The compact JSON text; none when a text is not UTF-8.
std::optional<std::string> encode_filter_lists(FilterLists const& lists);

// A condition over the columns of a catalog row (key, root, row) that is true
// for the rows the lists hide. Its values are bound: params fill ?1 to ?5, so
// the condition must come before any other parameter of its statement.
struct FilterClauses {
    std::string sql;
    SqliteParams params;
};

// None when every list is empty.
std::optional<FilterClauses> filter_clauses(FilterLists const& lists);

// (Re)creates temp.available_catalog from the scopes (none admits every
// source) and the stored marker "filters" (absent or unreadable: no filter).
[[nodiscard]] Result<void> build_available_view(MetadataCatalog& catalog, std::optional<SourceScopes> const& scopes);

// The part of a Codex store identifier after its first ":" when it holds at
// least two; otherwise the whole text.
std::string codex_store_identity(std::string_view store);

// --- hidden marks ---

using HiddenSessionMark = store::HiddenSession;
using HiddenProjectMark = store::HiddenProject;

// The time from which activity makes a mark stop holding: the earlier of the
// two when both are positive, the positive one when only one is, else at.
std::int64_t hidden_mark_time(std::int64_t at, std::int64_t last);

struct HiddenSessionFilter {
    std::string key;
    std::optional<std::string> account; // Claude sessions only
    std::int64_t time = 0;
    bool operator==(HiddenSessionFilter const&) const = default;
};

struct HiddenProjectFilter {
    std::string root;
    std::int64_t time = 0;
    bool operator==(HiddenProjectFilter const&) const = default;
};

struct HiddenFilterLists {
    std::vector<HiddenSessionFilter> sessions;
    std::vector<HiddenProjectFilter> projects;
};

// Marks per session key and per project root, in map order. Pure.
HiddenFilterLists hidden_filter_lists(std::map<std::string, HiddenSessionMark> const& sessions,
    std::map<std::string, HiddenProjectMark> const& projects);

// Marks go to SQLite in statements of at most this many.
inline constexpr std::size_t kHiddenChunk = 256;

// The compact JSON chunk texts: [[key,account|null,time],…] and [[root,time],…].
std::vector<std::string> hidden_session_chunks(std::vector<HiddenSessionFilter> const& sessions);
std::vector<std::string> hidden_project_chunks(std::vector<HiddenProjectFilter> const& projects);

// What a listing of this connection reads, as one text: the definition and
// the values of its available view and, when active, the hidden marks'
// tables, in the catalog of this epoch. Two snapshots of one catalog state
// (sqlite_read_stamp) with the same text list the same rows. None when it
// cannot be read.
std::optional<std::string> listing_identity(MetadataCatalog& catalog, bool active);

// A catalog reader whose listings leave out what the marks still cover:
// with marks, hidden_view is set and temp.active_catalog exists.
[[nodiscard]] Result<MetadataCatalog> apply_hidden_filter(std::string const& path,
    std::optional<HiddenFilterLists> const& lists);
// The same filter on a reader already open; nothing without marks.
[[nodiscard]] Result<void> add_hidden_filter(MetadataCatalog& reader, std::optional<HiddenFilterLists> const& lists);

} // namespace vorna::scanner::catalog
