/*
 * These tests pin path text handling and case folding to exact expected strings, mostly as tables
 * of literals that a loop runs through one function and reports with the failing input. The path
 * tests compare text with text and set up no files. Folding is tested twice over: raw byte rows
 * check the UTF-8 handling, while code point rows pass through a small encoder on both the input
 * and the expected side. Two further tests look at the folding table itself, its Unicode version
 * and the ordering of its runs, so a damaged table shows up even where no sample character touches
 * it.
 */
#include "engine/foundations/paths.h"

#include "engine/foundations/casefold_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace vorna::scanner;

namespace {

// Both views point at string literals, which outlive the test. A view built from a literal ends at
// its first NUL, so input with an embedded NUL cannot be a row here and has to be built as a
// std::string with a length.
struct Case1 {
    std::string_view in;
    std::string_view out;
};

// For functions of two arguments; both are printed on failure, because either one may be empty.
struct Case2 {
    std::string_view left;
    std::string_view right;
    std::string_view out;
};

// The UTF-8 text of a list of code points.
std::string utf8(std::vector<char32_t> const& cps)
{
    // Code points are encoded as given, with no check for surrogates or for values above U+10FFFF,
    // so a row must hold valid ones. The result is the plain concatenation, which lets one row
    // expect several code points from one.
    std::string out;
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Two bytes carry 5 and 6 bits. U+0130 gives 0xC0 | 4 and 0x80 | 0x30, that is C4 B0.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits. U+1E9E gives E1 BA 9E, the same bytes that the
            // Casefold table spells out by hand.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            // Four bytes carry 3, 6, 6 and 6 bits. U+10400 gives F0 90 90 80.
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace

TEST(JoinPath, Cases)
{
    // An absolute right side replaces the left one, and an empty right side leaves a trailing
    // slash on a non-empty left side. A slash is added only where the left side lacks one, and
    // nothing is normalized: "a//" and "./b" keep their form.
    Case2 const cases[] = {
        {"", "", ""},
        {"/a", "", "/a/"},
        {"/a/", "b", "/a/b"},
        {"/a", "b", "/a/b"},
        {"a", "/b", "/b"},
        {"", "b", "b"},
        {"", "/b", "/b"},
        {"/", "b", "/b"},
        {"a//", "b/", "a//b/"},
        {"/a", "./b", "/a/./b"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(join_path(c.left, c.right), c.out) << "left '" << c.left << "' right '" << c.right << "'";
}

TEST(Normpath, Cases)
{
    // Exactly two leading slashes stay two, while three or more become one. A ".." directly under
    // the root vanishes, but at the start of a relative path it stays because there is nothing to
    // cancel. A result with no parts left is "." rather than empty. In "a/b/../../c" the two ".."
    // cancel b and then a, leaving "c". Names such as "..." and "..a" are ordinary parts.
    Case1 const cases[] = {
        {"", "."},
        {"/", "/"},
        {"//", "//"},
        {"///", "/"},
        {"//a//b/", "//a/b"},
        {"//a", "//a"},
        {"///a", "/a"},
        {"////a/b", "/a/b"},
        {"/../a", "/a"},
        {"/..", "/"},
        {"//..", "//"},
        {"a/../..", ".."},
        {"../a/..", ".."},
        {"../..", "../.."},
        {"../../a/../b", "../../b"},
        {"./", "."},
        {".", "."},
        {"..", ".."},
        {"a/./b/.", "a/b"},
        {"a/..", "."},
        {"a/b/../../c", "c"},
        {"/a/b/../c/./d/", "/a/c/d"},
        {"/a/../../b", "/b"},
        {"a/", "a"},
        {"a//b", "a/b"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {"..a/b..", "..a/b.."},
        {"/Users/u/Library/../.claude", "/Users/u/.claude"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(paths::normpath(c.in), c.out) << "input '" << c.in << "'";
}

TEST(Dirname, Cases)
{
    // The text after the last slash is cut, then the slashes at the end of the remainder, unless
    // the remainder is nothing but slashes. So "/a//b" first leaves "/a//" and then "/a", while
    // "///" stays whole. A trailing slash counts as an empty last part: "a/b/" gives "a/b".
    Case1 const cases[] = {
        {"/", "/"},
        {"//", "//"},
        {"///", "///"},
        {"/a", "/"},
        {"//a", "//"},
        {"a", ""},
        {"", ""},
        {"a/b/", "a/b"},
        {"/a//b", "/a"},
        {"a/b", "a"},
        {"/a/b/c", "/a/b"},
        {"a//", "a"},
        {"/a/", "/a"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(paths::dirname(c.in), c.out) << "input '" << c.in << "'";
}

TEST(ExpandUser, Cases)
{
    struct Case {
        std::string_view text;
        std::string_view home;
        std::string_view out;
    };
    // Slashes at the end of the home are dropped before the rest is appended, so "/Users/u//" with
    // "~/a/b/" gives "/Users/u/a/b/". The rest is kept as written, double slash included. An empty
    // home or one of slashes alone still gives "/" for "~", never an empty text. The tilde counts
    // only at the start and only when it stands alone or before a slash, so "~bob" stays.
    Case const cases[] = {
        {"~", "/Users/u/", "/Users/u"},
        {"~", "/Users/u", "/Users/u"},
        {"~", "/", "/"},
        {"~", "", "/"},
        {"~", "///", "/"},
        {"~/", "", "/"},
        {"~/", "/", "/"},
        {"~/a", "/Users/u/", "/Users/u/a"},
        {"~/a", "/Users/u", "/Users/u/a"},
        {"~/a/b/", "/Users/u//", "/Users/u/a/b/"},
        {"~//a", "/Users/u", "/Users/u//a"},
        {"~bob/x", "/Users/u", "~bob/x"},
        {"~bob", "/Users/u", "~bob"},
        {"a~", "/Users/u", "a~"},
        {"/a/~", "/Users/u", "/a/~"},
        {"", "/Users/u", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(paths::expand_user(c.text, c.home), c.out) << "text '" << c.text << "' home '" << c.home << "'";
}

TEST(IsTempPath, Cases)
{
    struct Case {
        std::string_view text;
        bool temp;
    };
    // These are tests of leading text, not of path parts. "/tmp/" needs its closing slash, which
    // is why "/tmp" and "/tmpx" fail, but the "/private/tmp" and "/var/folders" prefixes have
    // none, so "/private/tmpdir/x" counts too. Case matters, and the path is not normalized first:
    // "/a/../tmp/" is no match.
    Case const cases[] = {
        {"/tmp", false},
        {"/tmp/", true},
        {"/tmp/x/y", true},
        {"/tmpx", false},
        {"/private/tmp", true},
        {"/private/tmpdir/x", true},
        {"/private/tmp/x", true},
        {"/private/tm", false},
        {"/var/folders", true},
        {"/var/foldersx", true},
        {"/var/folders/ab/T/x", true},
        {"/var/folder", false},
        {"/private/var/folders", true},
        {"/private/var/folders/x", true},
        {"/private/var/folder", false},
        {"/Tmp/x", false},
        {"/TMP/", false},
        {"/Var/Folders/x", false},
        {"tmp/", false},
        {"//tmp/", false},
        {"/a/../tmp/", false},
        {"", false},
        {"/", false},
        {"/Users/u/tmp/", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_temp_path(c.text), c.temp) << "text '" << c.text << "'";
}

TEST(Casefold, Cases)
{
    // Literals are split after some escapes because a hex escape takes every hex digit that
    // follows: unsplit, the C of "COLE" would join \x89. The ΣΑΣ row also shows that a sigma at
    // the end of a word gets no form of its own.
    Case1 const cases[] = {
        {"", ""},
        {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},                 // ÉCOLE -> école
        {"Stra\xC3\x9F" "e", "strasse"},                          // Straße
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"}, // ΣΑΣ -> σασ
        {"\xCF\x82", "\xCF\x83"},                                 // final sigma -> sigma
        {"\xEF\xAC\x81" "le", "file"},                            // ﬁle
        {"\xEF\xAC\x83", "ffi"},                                  // ﬃ
        {"\xE1\xBA\x9E", "ss"},                                   // ẞ capital sharp s
        {"\xC2\xB5", "\xCE\xBC"},                                 // micro sign -> mu
        {"\xC5\xBF", "s"},                                        // long s
        {"\xE1\xBE\xBE", "\xCE\xB9"},                             // prosgegrammeni -> iota
        {"\xCD\x85", "\xCE\xB9"},                                 // ypogegrammeni -> iota
        {"\xC3\xA9" "cole", "\xC3\xA9" "cole"},                   // already lower
        {"\xE2\x82\xAC/\xE6\x97\xA5\xE6\x9C\xAC", "\xE2\x82\xAC/\xE6\x97\xA5\xE6\x9C\xAC"}, // no case
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                 // emoji stays
        {"/Users/U/\xD0\x9F\xD1\x80\xD0\xB8\xD0\x92\xD0\x95\xD0\xA2", "/users/u/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}, // ПриВЕТ
    };
    for (auto const& c : cases)
        EXPECT_EQ(casefold(c.in), c.out) << "input '" << c.in << "'";
}

TEST(Casefold, TableEntriesByCodePoint)
{
    // Lists on both sides, since one code point can fold to several and one row can test a few
    // related characters together.
    struct Case {
        std::vector<char32_t> in;
        std::vector<char32_t> out;
    };
    // A row with several inputs folds each by itself and joins the results: the four inputs from
    // U+1E96 give eight code points, a base letter and a mark for each. Rows whose two sides are
    // equal matter as much as the others, as they fix which characters stay untouched.
    Case const cases[] = {
        {{0x0130}, {0x0069, 0x0307}},             // capital I with dot above: two code points
        {{0x0049}, {0x0069}},                     // plain I: no Turkish rule
        {{0x0131}, {0x0131}},                     // dotless i has no lowercase mapping
        {{0x1F88}, {0x1F80}},                     // lowercase, not the fold U+1F00 U+03B9
        {{0x1F80}, {0x1F80}},
        {{0x1FBC}, {0x1FB3}},
        {{0x0149}, {0x02BC, 0x006E}},
        {{0x01F0}, {0x006A, 0x030C}},
        {{0x03D0, 0x03D1, 0x03D5, 0x03D6}, {0x03B2, 0x03B8, 0x03C6, 0x03C0}},
        {{0x03F0, 0x03F1, 0x03F5}, {0x03BA, 0x03C1, 0x03B5}},
        {{0x1E96, 0x1E97, 0x1E98, 0x1E99}, {0x0068, 0x0331, 0x0074, 0x0308, 0x0077, 0x030A, 0x0079, 0x030A}},
        {{0x1E9A, 0x1E9B}, {0x0061, 0x02BE, 0x1E61}},
        {{0xFB00, 0xFB02, 0xFB04, 0xFB05, 0xFB06}, {0x66, 0x66, 0x66, 0x6C, 0x66, 0x66, 0x6C, 0x73, 0x74, 0x73, 0x74}},
        {{0xFB13}, {0xFB13}},                     // Armenian ligature: no fold applied
        {{0x0587}, {0x0587}},
        {{0x0390}, {0x0390}},
        {{0xAB70}, {0xAB70}},                     // Cherokee small letter stays
        {{0x13A0}, {0xAB70}},                     // Cherokee capital letter lowercases
        {{0x1C80}, {0x1C80}},                     // rounded ve: its fold is not applied
        {{0x0100, 0x0101, 0x012E}, {0x0101, 0x0101, 0x012F}}, // alternating pairs
        {{0x0178}, {0x00FF}},
        {{0x01C4, 0x01C5, 0x01C6}, {0x01C6, 0x01C6, 0x01C6}}, // DŽ, Dž, dž
        {{0x2126}, {0x03C9}},                     // ohm sign
        {{0x212A}, {0x006B}},                     // Kelvin sign
        {{0x212B}, {0x00E5}},                     // angstrom sign
        {{0x10400}, {0x10428}},                   // Deseret
        {{0x1E900}, {0x1E922}},                   // Adlam
        {{0xFF21}, {0xFF41}},                     // fullwidth A
        {{0x10FFFF}, {0x10FFFF}},
    };
    // The message reads the first input code point, so a row must not have an empty input. The
    // cast is needed because a char32_t cannot be written to a narrow stream in C++20.
    for (auto const& c : cases)
        EXPECT_EQ(casefold(utf8(c.in)), utf8(c.out)) << "first code point U+" << std::hex << static_cast<unsigned>(c.in[0]);
}

TEST(Casefold, DataIsUnicode16)
{
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(casefold_table::unicode_version, "16.0.0");
    // Garay capital letters (new in Unicode 16.0) lowercase to the small ones.
    EXPECT_EQ(casefold(utf8({0x10D50})), utf8({0x10D70}));
    // The same distance as the pair before it: 0x10D65 + 0x20 = 0x10D85.
    EXPECT_EQ(casefold(utf8({0x10D65})), utf8({0x10D85}));
    // The small letter maps to itself, so folding twice changes nothing here.
    EXPECT_EQ(casefold(utf8({0x10D70})), utf8({0x10D70}));
    // Latin capital letters added in 16.0.
    EXPECT_EQ(casefold(utf8({0xA7CB})), utf8({0x0264}));
    // Capital and small letter lie in different blocks, so no common offset can give this answer.
    EXPECT_EQ(casefold(utf8({0xA7DC})), utf8({0x019B}));
    // Cyrillic capital TJE, added in 16.0.
    EXPECT_EQ(casefold(utf8({0x1C89})), utf8({0x1C8A}));
}

TEST(Casefold, TableRunsAreSortedAndDisjoint)
{
    auto const runs = casefold_table::lower_runs();
    // An empty table would pass the loop below without a single check, so the test stops here.
    ASSERT_FALSE(runs.empty());
    std::size_t mapped = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Stride 1 covers neighbouring capitals, stride 2 the blocks where capital and small
        // letters alternate.
        EXPECT_TRUE(runs[i].stride == 1 || runs[i].stride == 2) << i;
        EXPECT_LE(runs[i].first, runs[i].last) << i;
        // The last code point must be reachable from the first in whole strides, otherwise the
        // count below would be wrong.
        EXPECT_EQ((runs[i].last - runs[i].first) % runs[i].stride, 0u) << i;
        if (i > 0) {
            // Strictly less, so runs neither touch the same code point nor interleave, and a
            // search by code point finds at most one run.
            EXPECT_LT(runs[i - 1].last, runs[i].first) << i;
        }
        // Both ends are included. A run from 0x100 to 0x12E with stride 2 would count 0x2E / 2 + 1
        // = 24 code points.
        mapped += (runs[i].last - runs[i].first) / runs[i].stride + 1;
    }
    EXPECT_EQ(mapped, 1460u); // UnicodeData 16.0's simple lowercase mappings
    auto const specials = casefold_table::lower_specials();
    ASSERT_EQ(specials.size(), 1u);
    EXPECT_EQ(specials[0].code_point, U'\u0130');
}

TEST(Casefold, AsciiKeepsItsLength)
{
    // Starts at 1; the NUL byte has its own check at the end.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii.push_back(static_cast<char>(c));
    auto const folded = casefold(ascii);
    // A length difference stops the test here, before the loop indexes both strings together.
    ASSERT_EQ(folded.size(), ascii.size());
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        char const c = ascii[i];
        // Worked out by arithmetic rather than tolower, so the expectation does not depend on the
        // locale.
        char const expected = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        EXPECT_EQ(folded[i], expected) << "byte " << static_cast<int>(c);
    }
    EXPECT_EQ(casefold("/Users/Me/Projects/My-App_2"), "/users/me/projects/my-app_2");
    // The length is given because a string made from the bare literal would end after "A".
    EXPECT_EQ(casefold(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Casefold, InvalidUtf8PassesThrough)
{
    // Bytes that do not form valid UTF-8 are copied as they are, and folding goes on right after
    // them, so the É after a broken sequence still folds. Overlong forms must not be decoded: C1
    // 81 would read as 'A' and come out as "a", and E0 80 AF would read as '/'. F4 90 80 80 would
    // be 0x110000, one past the last code point.
    Case1 const cases[] = {
        {"\xFF", "\xFF"},
        {"A\xFF" "B", "a\xFF" "b"},
        {"\x80\xBF", "\x80\xBF"},                         // lone continuation bytes
        {"\xC3", "\xC3"},                                 // truncated at the end
        {"\xC3" "A", "\xC3" "a"},                         // lead byte without continuation
        {"\xC0\x81", "\xC0\x81"},                         // overlong
        {"\xC1\x81", "\xC1\x81"},
        {"\xE0\x80\xAF", "\xE0\x80\xAF"},                 // overlong three-byte
        {"\xED\xA0\x80", "\xED\xA0\x80"},                 // surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},         // above U+10FFFF
        {"\xF5\x80\x80\x80", "\xF5\x80\x80\x80"},
        {"\xF0\x90\x80", "\xF0\x90\x80"},                 // truncated four-byte
        {"\xE2\x82" "\xC3\x89", "\xE2\x82" "\xC3\xA9"},   // broken sequence, then É
        {"\xC3\x89\xFF\xC3\x89", "\xC3\xA9\xFF\xC3\xA9"}, // É, junk, É
        {"\xF0\x90\x90\x80\xF0\x90", "\xF0\x90\x90\xA8\xF0\x90"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(casefold(c.in), c.out) << "input '" << c.in << "'";
}
