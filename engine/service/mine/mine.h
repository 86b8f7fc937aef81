#pragma once

// Make it mine: the user's own layer over the projects a scan shows (pins,
// display names, colours, icons, groups made by hand, registry groups
// switched off, the icons picked lately). None of it touches a project's
// folder; it only changes how the pop-down draws and orders projects.
//
// The layer is one document kept in mine.json in the data folder. The file
// is read leniently: what the rules below do not accept is dropped or cut,
// and the load state (list_file.h) remembers that the file was read in part
// so that its original is kept aside before the first save over it. Unknown
// members survive at the top, in project records and in groups, so that
// what a later version adds survives a save by this one.

#include "engine/foundations/list_file.h"
#include "engine/foundations/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::mine {

// The five colour words, in the order the view lists them.
inline constexpr std::array<std::string_view, 5> kColourWords = {"blue", "sky", "indigo", "violet", "slate"};

// What the reader keeps at most.
inline constexpr std::size_t kProjectsLookedAt = 5000;
inline constexpr std::size_t kGroupCap = 200;
inline constexpr std::size_t kGroupMemberCap = 500;
inline constexpr std::size_t kPinCap = 500;
inline constexpr std::size_t kRegistryOffCap = 200;
inline constexpr std::size_t kRecentIconCap = 24;
inline constexpr std::size_t kProjectKeyMaxBytes = 1024;
inline constexpr std::size_t kGroupIdMaxChars = 40;
inline constexpr std::size_t kSymbolMaxBytes = 32;
inline constexpr std::size_t kProjectNameChars = 80;
inline constexpr std::size_t kGroupNameChars = 60;
inline constexpr std::uint16_t kHueLimit = 360;

inline constexpr std::string_view kIconSetMarker = "lucide";
inline constexpr std::string_view kGroupPinPrefix = "g:";
inline constexpr std::string_view kDefaultGroupName = "Group";

// A symbol of the icon set, or an emoji from files written before the set.
struct MineIcon {
    enum class Kind { Symbol, Emoji };
    Kind kind = Kind::Symbol;
    std::string text;
    bool operator==(MineIcon const&) const = default;
};

struct MineProject {
    std::optional<std::string> name;
    std::optional<std::string> colour;
    std::optional<std::uint16_t> hue;
    std::optional<MineIcon> icon;
    bool nogroup = false;
    nlohmann::json extras; // null or an object: the members this version does not know
    bool operator==(MineProject const&) const = default;
};

struct MineGroup {
    std::string id;
    std::string name;
    std::vector<std::string> members;
    std::optional<std::string> colour;
    std::optional<std::uint16_t> hue;
    std::optional<MineIcon> icon;
    nlohmann::json extras; // null or an object: the members this version does not know
    bool operator==(MineGroup const&) const = default;
};

struct MineDocument {
    std::vector<std::string> pins; // project keys and "g:<group id>"
    std::vector<MineGroup> groups;
    std::vector<std::string> registry_off;
    std::vector<MineIcon> recent_icons; // newest first
    std::optional<std::string> icons;   // the icon-set marker
    std::map<std::string, MineProject> projects;
    nlohmann::json extras; // null or an object: the members this version does not know
    bool operator==(MineDocument const&) const = default;
};

// --- the reader's rules ---

// 1 to 1024 bytes, no control character (U+0000-U+001F, U+007F-U+009F).
bool is_project_key(std::string_view text);
// 1 to 40 ASCII letters, digits, "-" or "_".
bool is_group_id(std::string_view text);
// A group id as kept: a text of those characters cut to its first 40, so a
// registry group with a longer id can still be switched off, pinned or
// taken over (the page cuts registry ids the same way); none for any
// other text.
std::optional<std::string> kept_group_id(std::string_view text);
// A group pin "g:<id>", 3 to 42 bytes.
bool is_group_pin(std::string_view text);
// 1 to 32 bytes: a lower-case ASCII letter, then lower-case letters, digits or "-".
bool ok_symbol(std::string_view text);
// A mark that could be mistaken for a session's status bead.
bool reads_as_status(char32_t code_point);
// One emoji: a keycap, a flag, or one counted base with its joiners.
bool is_single_emoji(std::string_view text);
// Control characters become spaces, white space runs become one space, the
// ends are trimmed, and the first limit characters are kept; none when empty.
std::optional<std::string> tidy_name(std::string_view text, std::size_t limit);
std::optional<std::string> colour_from_json(nlohmann::json const& value);
std::optional<MineIcon> icon_from_json(nlohmann::json const& value);
// An icon object's rule over its "s" and "e" (each given when it is a text).
std::optional<MineIcon> icon_from_texts(std::optional<std::string> symbol, std::optional<std::string> const& emoji);
// A project in a user's group is no longer kept out of its group; a record
// left with nothing of its own goes.
void release_grouped_projects(MineDocument& document);
std::optional<std::uint16_t> hue_from_json(nlohmann::json const& value);
// The object's members other than the known ones, values copied; null when
// there are none, so the many records without any allocate nothing.
nlohmann::json extras_of(nlohmann::json const& object, std::initializer_list<std::string_view> known);

// The lenient reading; a value that is not an object is the empty document.
MineDocument from_json(nlohmann::json const& value);
// The same reading straight from one JSON value's text, building values only
// for unknown members; the document may nest nesting_allowed levels (its own
// object is the first). None when the text is not one JSON value the
// library would read, or nests deeper: the caller then reads it the
// library's way, and refuses it as it always did.
std::optional<MineDocument> from_text(std::string_view text, std::size_t nesting_allowed);

// Where one member of "projects" lies in the text it was read from: its
// value from just after the colon to its last byte; and whether its key is
// one of those looked at (a project key within the first 5000).
struct RecordPlace {
    std::string key;
    std::size_t value_at = 0;
    std::size_t value_end = 0;
    bool looked_at = false;
};

// The last text from_text read through it, with the document it gave and
// its records' places. The page sends the whole document after each
// change, mostly a change of one record: a text that differs from the last
// only inside one record's value is read by reading that value again.
// places is empty when the text cannot be read that way (no object of
// projects given once, or a key given twice).
struct MineTextMemo {
    std::string text;
    std::size_t nesting_allowed = 0;
    MineDocument document;
    std::vector<RecordPlace> places;
};

// from_text's answer, always the same, read through the memo and kept in it.
std::optional<MineDocument> from_text(std::string_view text, std::size_t nesting_allowed, MineTextMemo& memo);
// The object mine.json holds (sorted keys; known members set over the extras).
nlohmann::json to_json(MineDocument const& document);
nlohmann::json icon_json(MineIcon const& icon);
// to_json's value as text, written straight from the document: sorted keys,
// two-space indentation when pretty, compact otherwise.
std::string document_text(MineDocument const& document, bool pretty);
// What mine.json holds as text: two-space indentation and one final newline.
std::string file_text(MineDocument const& document);

bool holds_any_icon(MineDocument const& document);

struct MineLoad {
    MineDocument document;
    store::FileLoadState state = store::FileLoadState::Absent;
};
// Never fails: every failure is a state, with the empty document.
MineLoad load_mine_file(std::string const& path);

// Where one record's value lies in a text of the document.
struct TextSpan {
    std::size_t at = 0;
    std::size_t end = 0;
};
struct RecordSpans {
    TextSpan file;
    TextSpan compact;
};

// The document's file text (as file_text writes it) and its compact text
// (as document_text writes it), with where each record's value lies in
// both, in the records' order.
struct DocumentTexts {
    std::string file;
    std::string compact;
    std::vector<RecordSpans> records;
};
DocumentTexts document_texts(MineDocument const& document);

// The texts of a document that differs from the one they were written from
// in one record's value at most (the same keys, lists and groups), with
// only that record written again; false, the texts untouched, when the
// documents differ otherwise.
bool rewrite_changed_record(DocumentTexts& texts, MineDocument const& before, MineDocument const& after);

// The engine's store of the document, one per run.
struct MineStore {
    std::string path; // mine.json; empty keeps the layer in memory only
    std::mutex lock;  // held across a load and across a whole save
    bool loaded = false;
    MineDocument document;
    store::FileLoadState state = store::FileLoadState::Absent;
    bool kept_aside = false; // the last save kept a damaged file aside
    // The texts last saved, file and compact, while they are the document's:
    // a view need not write thousands of records again, and a save that
    // changes one record writes that record alone. Empty when they must be
    // written afresh.
    DocumentTexts saved_texts;
};

inline constexpr std::string_view kNoteKeptAside =
    "The old file could not be read in full. It was kept beside the new one, untouched.";
inline constexpr std::string_view kNoteReadInPart =
    "Part of your saved pins, names and groups could not be read. The file is left as it is until you change "
    "something here; then it is kept aside, untouched.";
inline constexpr std::string_view kNoteUnreadable =
    "Your saved pins, names and groups could not be read. The file is left as it is until you change something "
    "here; then it is kept aside, untouched.";
inline constexpr std::string_view kNoteNewer =
    "Your pins, names and groups were saved by a newer version of Dador Vorna. Changes made here are not saved.";

std::string_view view_note(store::FileLoadState state, bool kept_aside);

// The view the page receives from boot, mine_get and mine_set: colors, doc,
// file, groups, note, on, saved, version.
nlohmann::json view_json(std::string const& path, MineDocument const& document, store::FileLoadState state,
    bool kept_aside);

// view_json as compact text, written without building the value.
std::string view_text(std::string const& path, MineDocument const& document, store::FileLoadState state,
    bool kept_aside);

// A JSON text without the spaces and line breaks between its tokens: the
// compact text of a pretty one (strings stay as they are).
std::string without_layout(std::string_view pretty);
// The same, with places in the pretty text (in ascending order) moved to
// where they fall in the compact one.
std::string without_layout(std::string_view pretty, std::vector<std::size_t>& places);

// The view, loading the file first when the store is not loaded; as a value
// and as its compact text.
nlohmann::json snapshot(MineStore& store);
std::string snapshot_text(MineStore& store);

// The next snapshot or save reads the file again.
void forget_loaded(MineStore& store);

inline constexpr std::string_view kBeforeIconsName = "mine.before-icons.json";
inline constexpr std::string_view kBeforeIconsFailed = "could not keep the file before its icons moved: ";

// Replaces the stored document with the page's and saves it as the load
// state allows (a newer file is never written). The page's unknown
// top-level members give way to the file's own. Before the icons first move
// to the icon set a byte copy of the old file is kept once, beside it. The
// counts of the view after the change are for the caller's log line.
struct MineSaved {
    std::size_t pins = 0;
    std::size_t projects = 0;
    std::size_t groups = 0;
};
[[nodiscard]] Result<MineSaved> replace_document(MineStore& store, nlohmann::json const& page_document,
    double now_seconds);
// The same for a document already read by the reading rules.
[[nodiscard]] Result<MineSaved> replace_document(MineStore& store, MineDocument incoming, double now_seconds);

// --- the test runs' hook ---

// Writes the text as the whole of mine.json, directly (to plant damaged
// files), making the folder; then forgets the loaded document.
[[nodiscard]] Result<void> write_raw_file(MineStore& store, std::string_view text);
// Removes mine.json, its set-aside copies and its temporary files, leaving
// the copy kept before the icons moved; then forgets the loaded document.
[[nodiscard]] Result<void> remove_files(MineStore& store);
// What the folder holds of the layer: exists, file, text, names, asides, temps.
nlohmann::json files_report(MineStore const& store);

} // namespace vorna::mine
