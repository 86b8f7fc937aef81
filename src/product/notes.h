#pragma once

// The release notes the program carries: an index of one-line headlines by
// version and one short page per release in a small subset of Markdown,
// built in at build time. Also the dotted version both the notes and the
// launch record are ordered by.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::notes {

// Components compared from the left as unsigned numbers, a missing one
// counting as 0: 1.0 equals 1.0.0, 1.10 is newer than 1.9.
struct DottedVersion {
    std::vector<std::uint64_t> components;
};

int compare_versions(DottedVersion const& a, DottedVersion const& b);
bool same_version(DottedVersion const& a, DottedVersion const& b);
bool newer_than(DottedVersion const& a, DottedVersion const& b);

// White space and then every "v" taken off both ends, then decimal parts
// (a single leading "+" allowed) split at ".". "1.0.0-beta.1", "1..2", ""
// and "v" are no versions; nor is a part of 2^64 or more.
std::optional<DottedVersion> parse_version(std::string_view text);
// The components in decimal joined by ".", nothing padded.
std::string version_text(DottedVersion const& version);

// The program's own version: its numeric core, so that a pre-release or
// build suffix ("1.2.0-beta.1", "1.2.0+42") neither makes it unreadable nor
// orders it. A text without a numeric core is version 0.
DottedVersion own_version(std::string_view text);

struct NoteBlock {
    enum class Kind { Paragraph, ListItem };
    Kind kind = Kind::Paragraph;
    std::string text; // inline marks (**bold**) kept as written
    bool operator==(NoteBlock const&) const = default;
};

struct ReleaseNote {
    DottedVersion version;
    std::vector<NoteBlock> blocks;
    std::optional<std::string> headline;
};

struct NotePage {
    std::string_view name; // "v1.0.0.md"
    std::string_view text;
};

struct Headline {
    DottedVersion version;
    std::string text;
};

// The index's headlines; none when it is not one JSON object of texts
// followed by nothing but white space. Keys that are no version are dropped.
std::vector<Headline> parse_headlines(std::string_view index);

// The note a page gives, if its name is "v<version>.md", the version is not
// newer than up_to and no line starts with "DRAFT".
std::optional<ReleaseNote> note_from_page(NotePage const& page, DottedVersion const& up_to,
    std::vector<Headline> const& headlines);

// The notes of the given index and pages up to the version, newest first;
// equal versions keep the pages' order.
std::vector<ReleaseNote> release_notes_from(std::string_view index, std::span<NotePage const> pages,
    DottedVersion const& up_to);

// The built-in notes up to the version (every caller gives its own).
std::vector<ReleaseNote> load_release_notes(DottedVersion const& up_to);

// The built-in data, as the build packed it.
std::string_view built_in_index();
std::span<NotePage const> built_in_pages();

} // namespace vorna::notes
