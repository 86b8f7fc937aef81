#pragma once

// The members of a row text that the catalog's queries read with
// json_extract, read here in one pass that builds nothing, in about half the
// time SQLite's own parse of the text takes. The reading vouches only for
// texts and values that SQLite's JSON functions read the same way; everything
// else is left to SQLite, which then also gives its own errors.

#include "engine/foundations/result.h"
#include "engine/foundations/sqlite.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::scanner::catalog {

// The top-level members read, in the order of the watched paths.
enum class RowField : std::uint8_t {
    StartedTs,
    Surface,
    Account,
    Parent,
    Subagents,
    LocalId,
    WaitKind,
    Entry,
    Purged,
    FolderGone,
    Source,
    CodexStore,
};
inline constexpr std::size_t kRowFieldCount = 12;

// The member's name in the row text ("started_ts", "codex_store", ...).
std::string_view row_field_name(RowField field);
std::optional<RowField> row_field_named(std::string_view name);

// One member as it stands in the text.
struct RowFieldValue {
    enum class Type : std::uint8_t { Missing, Null, True, False, Number, String, Nested };
    Type type = Type::Missing;
    // A number's literal, a string's bytes between its quotes, or the whole
    // text of an object or array.
    std::string_view raw = {};
    bool escaped = false;        // a string with backslash escapes
    bool unicode_escape = false; // one of them a \u escape
    bool integral = false;       // a number without fraction or exponent
};

using RowFieldValues = std::array<RowFieldValue, kRowFieldCount>;

inline RowFieldValue const& field_of(RowFieldValues const& values, RowField field)
{
    return values[static_cast<std::size_t>(field)];
}

// Reads the members of text. False when it cannot vouch for the text: it
// takes RFC 8259 JSON with an object at the top, member names without
// escapes, nesting up to 64 deep, and no read member given twice.
bool read_row_fields(std::string_view text, RowFieldValues& values);

// The members of text as read_row_fields reads them, or none where it cannot
// vouch. The texts read are kept (up to a few MiB, for every thread), so
// that the view's condition in every query of a scan and a caller's own
// reading of the same row parse it once. The answer lasts until the next
// call on this thread.
RowFieldValues const* cached_row_fields(std::string_view text);

// The members of text as cached_row_fields keeps them when it holds that
// text, else read into values without keeping the text:
// for a pass over rows of which the view's condition may have read some.
RowFieldValues const* row_fields_of(std::string_view text, RowFieldValues& values);

// A string member's text as json_extract gives it, its simple escapes undone
// in scratch when it has any; none for a \u escape, whose reading differs
// between SQLite versions at its edges.
std::optional<std::string_view> row_field_text(RowFieldValue const& value, std::string& scratch);

// --- in SQL ---

// What the expression below gives for a text that is not JSON: json_extract's
// error, or NULL where one damaged row must not fail every query.
enum class InvalidRowText : bool { Fails, ReadsAsNull };

// An expression equal to json_extract(<column>,'$.<member>'), errors
// included unless told otherwise, that reads the member with the functions
// below wherever they vouch for it and with json_extract elsewhere.
std::string row_field_sql(std::string_view column, RowField field, InvalidRowText invalid = InvalidRowText::Fails);

// Registers the functions row_field_sql uses on the connection, once. They
// keep no state of the connection, so staying registered does no harm.
[[nodiscard]] Result<void> ensure_row_field_functions(SqliteConn& conn);

} // namespace vorna::scanner::catalog
