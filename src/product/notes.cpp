/*
 * Builds the list of release notes from an index of headlines and a set of pages. Each page's name
 * gives its version and its text is cut into lines and then blocks; drafts, badly named pages and
 * versions above the given limit are left out. The headline is matched by version, not by
 * spelling, and the result is sorted newest first. Bad input yields an empty or shorter result
 * instead of an error, so callers need no failure path.
 */
#include "src/product/notes.h"

#include "engine/foundations/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace vorna::notes {

namespace {

using scanner::text::trim;

// Takes every lower-case v from both ends, not just one: "vv1.2v" becomes "1.2". A capital V stays
// and makes the parse fail later.
std::string_view strip_vs(std::string_view text)
{
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == 'v')
        text.remove_suffix(1);
    return text;
}

// One leading plus is allowed, so "+5" is 5 but "++5" is refused. The digit test turns away signs
// and blanks, and a number too large for 64 bits gives none instead of wrapping.
std::optional<std::uint64_t> parse_component(std::string_view part)
{
    if (!part.empty() && part.front() == '+')
        part.remove_prefix(1);
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::nullopt;
    return value;
}

// The lines are views into text, which must outlive them. "a\r\nb\n" gives "a", "b" and an empty
// last line; an empty text gives one empty line.
std::vector<std::string_view> page_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

bool is_draft(std::vector<std::string_view> const& lines)
{
    // One such line anywhere holds back the whole page, and the match is on the start of the line:
    // "DRAFT: later" counts, "A DRAFT" does not.
    return std::ranges::any_of(lines, [](std::string_view line) {
        auto const trimmed = trim(line);
        return trimmed.size() >= 5 && trimmed.starts_with("DRAFT");
    });
}

void flush_paragraph(std::vector<std::string_view>& collected, std::vector<NoteBlock>& blocks)
{
    // Lets callers flush at every break: blank lines in a row add no empty paragraphs.
    if (collected.empty())
        return;
    std::string text;
    for (auto line : collected) {
        if (!text.empty())
            text += ' ';
        text += line;
    }
    blocks.push_back({NoteBlock::Kind::Paragraph, std::move(text)});
    collected.clear();
}

// Markers are looked for in the trimmed line, so an indented "  - x" starts a new item and does
// not continue the last one. A "# " line ends the paragraph and is itself dropped. Plain lines
// gather until a break and become one paragraph joined by spaces.
std::vector<NoteBlock> page_blocks(std::vector<std::string_view> const& lines)
{
    std::vector<NoteBlock> blocks;
    std::vector<std::string_view> collected;
    for (auto raw : lines) {
        auto const trimmed = trim(raw);
        if (trimmed.starts_with("# ")) {
            flush_paragraph(collected, blocks);
        } else if (trimmed.starts_with("- ") || trimmed.starts_with("* ")) {
            flush_paragraph(collected, blocks);
            blocks.push_back({NoteBlock::Kind::ListItem, std::string(trimmed.substr(2))});
        } else if (trimmed.empty()) {
            flush_paragraph(collected, blocks);
        } else if (raw.size() >= 2 && raw.starts_with("  ") && !blocks.empty()
            && blocks.back().kind == NoteBlock::Kind::ListItem) {
            // An indented line goes on with the item above it.
            blocks.back().text += ' ';
            // The items "- one" and "  two" end up as the single text "one two".
            blocks.back().text += trimmed;
        } else {
            collected.push_back(trimmed);
        }
    }
    flush_paragraph(collected, blocks);
    return blocks;
}

} // namespace

int compare_versions(DottedVersion const& a, DottedVersion const& b)
{
    auto const length = std::max(a.components.size(), b.components.size());
    for (std::size_t i = 0; i < length; ++i) {
        auto const x = i < a.components.size() ? a.components[i] : 0;
        auto const y = i < b.components.size() ? b.components[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool same_version(DottedVersion const& a, DottedVersion const& b)
{
    return compare_versions(a, b) == 0;
}

bool newer_than(DottedVersion const& a, DottedVersion const& b)
{
    return compare_versions(a, b) > 0;
}

std::optional<DottedVersion> parse_version(std::string_view text)
{
    auto const core = strip_vs(trim(text));
    DottedVersion version;
    std::size_t start = 0;
    while (true) {
        auto const dot = core.find('.', start);
        auto const part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        auto component = parse_component(part);
        // One bad part refuses the whole text. An empty part is bad, so "", "1." and "1..2" all
        // give none.
        if (!component)
            return std::nullopt;
        version.components.push_back(*component);
        if (dot == std::string_view::npos)
            return version;
        start = dot + 1;
    }
}

std::string version_text(DottedVersion const& version)
{
    std::string text;
    for (auto component : version.components) {
        if (!text.empty())
            text += '.';
        text += std::to_string(component);
    }
    return text;
}

DottedVersion own_version(std::string_view text)
{
    auto core = strip_vs(trim(text));
    // Cuts at the first character that is neither digit nor dot, so "1.4.2-beta" is read as 1.4.2.
    // If what is left does not parse, as with "beta", the version is 0.
    auto const end = core.find_first_not_of("0123456789.");
    core = core.substr(0, end);
    return parse_version(core).value_or(DottedVersion {{0}});
}

std::vector<Headline> parse_headlines(std::string_view index)
{
    // Parsing without exceptions: broken text comes back as a discarded value.
    auto parsed = nlohmann::json::parse(index, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return {};
    std::vector<Headline> headlines;
    for (auto const& [key, value] : parsed.items()) {
        // A value that is not a string voids the whole index, whereas a key that is not a version
        // is merely skipped below.
        if (!value.is_string())
            return {};
        if (auto version = parse_version(key))
            headlines.push_back({*version, value.get<std::string>()});
    }
    return headlines;
}

std::optional<ReleaseNote> note_from_page(NotePage const& page, DottedVersion const& up_to,
    std::vector<Headline> const& headlines)
{
    auto const name = page.name;
    if (name.size() <= 3 || !name.ends_with(".md") || !name.starts_with("v"))
        return std::nullopt;
    // Only the ".md" is cut off, as parse_version strips the v itself: "v1.2.md" gives 1.2. A
    // version equal to up_to is kept.
    auto version = parse_version(name.substr(0, name.size() - 3));
    if (!version || newer_than(*version, up_to))
        return std::nullopt;
    auto const lines = page_lines(page.text);
    if (is_draft(lines))
        return std::nullopt;
    ReleaseNote note {*version, page_blocks(lines), std::nullopt};
    // The first match wins, and the key "1.2" also serves the page "v1.2.0.md". Without a match
    // the note has no headline.
    auto headline = std::ranges::find_if(headlines, [&](Headline const& h) { return same_version(h.version, *version); });
    if (headline != headlines.end())
        note.headline = headline->text;
    return note;
}

std::vector<ReleaseNote> release_notes_from(std::string_view index, std::span<NotePage const> pages,
    DottedVersion const& up_to)
{
    auto const headlines = parse_headlines(index);
    std::vector<ReleaseNote> notes;
    for (auto const& page : pages) {
        if (auto note = note_from_page(page, up_to, headlines))
            notes.push_back(std::move(*note));
    }
    // Stable, so pages of equal version, such as 1.2 and 1.2.0, keep the order they were given in.
    std::ranges::stable_sort(notes, [](ReleaseNote const& a, ReleaseNote const& b) {
        return newer_than(a.version, b.version);
    });
    return notes;
}

std::vector<ReleaseNote> load_release_notes(DottedVersion const& up_to)
{
    return release_notes_from(built_in_index(), built_in_pages(), up_to);
}

} // namespace vorna::notes
