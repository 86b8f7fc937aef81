/*
 * Checks how release notes are made from pages of text and an index of headlines. Versions are
 * parsed first, since they decide which pages count, which headline belongs to a page and how the
 * notes are sorted. A page then becomes a note of paragraphs and list items, or no note at all if
 * its name, version or draft mark rules it out.
 */
#include "src/product/notes.h"

#include <gtest/gtest.h>

#include <array>

namespace vorna::notes {
namespace {

using Kind = NoteBlock::Kind;

// value() throws on text that does not parse, so only well-formed versions belong here.
DottedVersion v(std::string_view text)
{
    return parse_version(text).value();
}

TEST(ReleaseNotes, ParsesVersionsByTheirRules)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> parsed;
    };
    // Spaces and repeated v's are cut from the ends, and one plus sign may stand before the
    // digits. The parts must then be numbers, so 1..2 and 1. fail on an empty part.
    // 18446744073709551615 is 2^64 - 1, the most an unsigned 64-bit part holds; one more is
    // refused and does not wrap.
    auto const cases = std::to_array<Case>({
        {"1.0.0", "1.0.0"},
        {"  v2.1 ", "2.1"},
        {"vv1.0", "1.0"},
        {"1.0v", "1.0"},
        {"+1.2", "1.2"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", std::nullopt},
        {"1.0.0-beta.1", std::nullopt},
        {"1..2", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"1.a", std::nullopt},
        {"++1", std::nullopt},
        {"1.", std::nullopt},
    });
    for (auto const& c : cases) {
        auto parsed = parse_version(c.text);
        // Fatal, since going on after a mismatch could read an empty c.parsed.
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(version_text(*parsed), *c.parsed) << c.text;
        }
    }
}

TEST(ReleaseNotes, OrdersComponentsAsNumbersWithMissingOnesZero)
{
    EXPECT_TRUE(same_version(v("1.0"), v("1.0.0")));
    EXPECT_TRUE(newer_than(v("1.0.1"), v("1.0")));
    // As text 1.10 would sort before 1.9; as numbers 10 beats 9.
    EXPECT_TRUE(newer_than(v("1.10"), v("1.9")));
    EXPECT_FALSE(newer_than(v("1.0"), v("1.0.0")));
    EXPECT_EQ(version_text(v("1.0")), "1.0");
}

TEST(ReleaseNotes, ReadsTheProgramsOwnVersionByItsNumericCore)
{
    // parse_version refuses such a suffix; own_version cuts it off, and gives 0 for text with no
    // number in it.
    EXPECT_EQ(version_text(own_version("1.2.0-beta.1")), "1.2.0");
    EXPECT_EQ(version_text(own_version("1.2.0+42")), "1.2.0");
    EXPECT_EQ(version_text(own_version("1.0.0")), "1.0.0");
    EXPECT_EQ(version_text(own_version("beta")), "0");
}

TEST(ReleaseNotes, TheBuiltInDataGivesOneNoteOfSixBlocks)
{
    auto const notes = load_release_notes(v("1.0.0"));
    ASSERT_EQ(notes.size(), 1u);
    auto const& note = notes[0];
    EXPECT_EQ(version_text(note.version), "1.0.0");
    EXPECT_EQ(note.headline, "Dador Vorna is here");
    ASSERT_EQ(note.blocks.size(), 6u);
    EXPECT_EQ(note.blocks[0].kind, Kind::Paragraph);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(note.blocks[i].kind, Kind::ListItem);
        // The bold marks stay in the block's text; loading does not strip them.
        EXPECT_TRUE(note.blocks[i].text.starts_with("**")) << note.blocks[i].text;
    }
    EXPECT_EQ(built_in_index().size(), 37u);
    EXPECT_TRUE(load_release_notes(v("0.9")).empty());
}

TEST(ReleaseNotes, PagesQualifyByNameVersionAndDraftMark)
{
    struct Case {
        std::string_view name;
        std::string_view text;
        bool gives_note;
    };
    // A name needs a v in front and .md behind, with a version between. The draft mark counts on a
    // later line and after spaces, but not in small letters.
    auto const cases = std::to_array<Case>({
        {"v1.1.md", "Text", true},     // 1.1 equals the 1.1.0 it is read up to
        {"v1.2.md", "Text", false},    // newer
        {"1.0.md", "Text", false},     // no leading v
        {"v1.0.txt", "Text", false},
        {"vv1.0.md", "Text", true},
        {"v.md", "Text", false},
        {"vbeta.md", "Text", false},
        {"v1.0.md", "Text\n   DRAFT: later\n", false},
        {"v1.0.md", "Text\ndraft of it\n", true},
        {"v1.0.md", "Text\nDRAF\n", true},     // shorter than five
        {"v1.0.md", "DRAFT\n", false},
    });
    for (auto const& c : cases) {
        auto note = note_from_page({c.name, c.text}, v("1.1.0"), {});
        EXPECT_EQ(note.has_value(), c.gives_note) << c.name << " " << c.text;
    }
}

TEST(ReleaseNotes, BuildsBlocksFromTheLines)
{
    struct Case {
        std::string_view text;
        std::vector<NoteBlock> blocks;
    };
    // An indented line goes on the last list item, even when a plain line came between, which is
    // why "one more" precedes "plain". With no item before it, it is plain text. A blank line ends
    // a paragraph, and a heading needs the space after #, so #tag stays.
    auto const cases = std::to_array<Case>({
        {"- one\n  more\n", {{Kind::ListItem, "one more"}}},
        {"- one\nplain\n", {{Kind::ListItem, "one"}, {Kind::Paragraph, "plain"}}},
        {"- one\nplain\n  more\n", {{Kind::ListItem, "one more"}, {Kind::Paragraph, "plain"}}},
        {"first\nsecond\n\nthird", {{Kind::Paragraph, "first second"}, {Kind::Paragraph, "third"}}},
        {"# Heading\n#tag\n", {{Kind::Paragraph, "#tag"}}},
        {"* star\r\n- dash\r\n", {{Kind::ListItem, "star"}, {Kind::ListItem, "dash"}}},
        {"  indented first\n", {{Kind::Paragraph, "indented first"}}},
    });
    for (auto const& c : cases) {
        auto note = note_from_page({"v1.0.md", c.text}, v("1.0"), {});
        ASSERT_TRUE(note) << c.text;
        EXPECT_EQ(note->blocks, c.blocks) << c.text;
    }
}

TEST(ReleaseNotes, SortsNewestFirstAndKeepsThePagesOrderForEqualVersions)
{
    // 1.0 and 1.0.0 are equal, so the sort must be stable to keep a before c.
    std::array<NotePage, 3> const pages = {{{"v1.0.md", "a"}, {"v1.1.md", "b"}, {"v1.0.0.md", "c"}}};
    auto const notes = release_notes_from(R"({"1.1": "Later", "1.0.0": "First"})", pages, v("2"));
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].blocks[0].text, "b");
    EXPECT_EQ(notes[0].headline, "Later");
    EXPECT_EQ(notes[1].blocks[0].text, "a");
    EXPECT_EQ(notes[1].headline, "First"); // 1.0 finds 1.0.0's headline
    EXPECT_EQ(notes[2].blocks[0].text, "c");
}

TEST(ReleaseNotes, AnIndexThatDoesNotParseGivesNoHeadlines)
{
    std::array<NotePage, 1> const pages = {{{"v1.0.md", "a"}}};
    // One bad spot voids the whole index, even a complete entry before it, as with the stray x.
    // The notes themselves still come. White space after the object is no error.
    for (std::string_view index : {R"({"1.0": "A"} x)", R"({"1.0": 1})", "[]", "{"}) {
        auto const notes = release_notes_from(index, pages, v("1.0"));
        ASSERT_EQ(notes.size(), 1u) << index;
        EXPECT_FALSE(notes[0].headline) << index;
    }
    auto const spaced = release_notes_from("{\"1.0\": \"A\"}\r\n\t ", pages, v("1.0"));
    EXPECT_EQ(spaced[0].headline, "A");
}

} // namespace
} // namespace vorna::notes
