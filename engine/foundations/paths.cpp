#include "engine/foundations/paths.h"

#include "engine/foundations/casefold_table.h"
#include "engine/foundations/text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vorna::scanner {

namespace {

// ---------------------------------------------------------------------------
// casefold

// A replacement of one character by up to three code points.
struct Fold {
    char32_t code_point;
    std::uint8_t length;
    std::array<char32_t, 3> text;
};

// The entries of CaseFolding.txt (statuses C and F) that `casefold` applies in
// place of the lowercase mapping, sorted by code point.
constexpr std::array<Fold, 29> kFolds = {{
    {0x00B5, 1, {0x03BC}},                 // micro sign -> mu
    {0x00DF, 2, {0x0073, 0x0073}},         // sharp s -> ss
    {0x0149, 2, {0x02BC, 0x006E}},         // n preceded by apostrophe
    {0x017F, 1, {0x0073}},                 // long s -> s
    {0x01F0, 2, {0x006A, 0x030C}},         // j with caron
    {0x0345, 1, {0x03B9}},                 // combining ypogegrammeni -> iota
    {0x03C2, 1, {0x03C3}},                 // final sigma -> sigma
    {0x03D0, 1, {0x03B2}},                 // beta symbol
    {0x03D1, 1, {0x03B8}},                 // theta symbol
    {0x03D5, 1, {0x03C6}},                 // phi symbol
    {0x03D6, 1, {0x03C0}},                 // pi symbol
    {0x03F0, 1, {0x03BA}},                 // kappa symbol
    {0x03F1, 1, {0x03C1}},                 // rho symbol
    {0x03F5, 1, {0x03B5}},                 // lunate epsilon symbol
    {0x1E96, 2, {0x0068, 0x0331}},         // h with line below
    {0x1E97, 2, {0x0074, 0x0308}},         // t with diaeresis
    {0x1E98, 2, {0x0077, 0x030A}},         // w with ring above
    {0x1E99, 2, {0x0079, 0x030A}},         // y with ring above
    {0x1E9A, 2, {0x0061, 0x02BE}},         // a with right half ring
    {0x1E9B, 1, {0x1E61}},                 // long s with dot above
    {0x1E9E, 2, {0x0073, 0x0073}},         // capital sharp s -> ss
    {0x1FBE, 1, {0x03B9}},                 // Greek prosgegrammeni -> iota
    {0xFB00, 2, {0x0066, 0x0066}},         // ff
    {0xFB01, 2, {0x0066, 0x0069}},         // fi
    {0xFB02, 2, {0x0066, 0x006C}},         // fl
    {0xFB03, 3, {0x0066, 0x0066, 0x0069}}, // ffi
    {0xFB04, 3, {0x0066, 0x0066, 0x006C}}, // ffl
    {0xFB05, 2, {0x0073, 0x0074}},         // long s t
    {0xFB06, 2, {0x0073, 0x0074}},         // st
}};

static_assert(std::ranges::is_sorted(kFolds, {}, &Fold::code_point));

// Appends what one non-ASCII character becomes: its fold, else its default
// lowercase mapping, else the character itself.
void append_lower(std::string& out, char32_t cp)
{
    auto const specials = casefold_table::lower_specials();
    auto const special = std::ranges::lower_bound(specials, cp, {}, &casefold_table::LowerSpecial::code_point);
    if (special != specials.end() && special->code_point == cp) {
        for (std::size_t i = 0; i < special->length; ++i)
            text::append_utf8(out, special->text[i]);
        return;
    }

    // The last run that starts at or before cp.
    auto const runs = casefold_table::lower_runs();
    auto const after = std::ranges::upper_bound(runs, cp, {}, &casefold_table::LowerRun::first);
    if (after != runs.begin()) {
        auto const& run = *(after - 1);
        if (cp <= run.last && (cp - run.first) % run.stride == 0)
            cp = static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
    }
    text::append_utf8(out, cp);
}

void append_folded(std::string& out, char32_t cp)
{
    auto const fold = std::ranges::lower_bound(kFolds, cp, {}, &Fold::code_point);
    if (fold != kFolds.end() && fold->code_point == cp) {
        for (std::size_t i = 0; i < fold->length; ++i)
            text::append_utf8(out, fold->text[i]);
        return;
    }
    append_lower(out, cp);
}

// Maps the text character by character: ASCII letters lowered in place,
// bytes that are not UTF-8 passed through unchanged, every other character
// through append.
template <class Append>
std::string map_characters(std::string_view text, Append append)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto const c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            ++at;
            continue;
        }
        auto const scalar = text::decode(text, at);
        if (!scalar.valid) {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        append(out, scalar.code_point);
        at += scalar.length;
    }
    return out;
}

// ---------------------------------------------------------------------------
// is_temp_path

constexpr std::array<std::string_view, 4> kTempPrefixes = {
    "/tmp/",
    "/private/tmp",
    "/var/folders",
    "/private/var/folders",
};

} // namespace

std::string join_path(std::string_view left, std::string_view right)
{
    if (right.starts_with('/') || left.empty())
        return std::string(right);
    std::string out;
    out.reserve(left.size() + 1 + right.size());
    out.append(left);
    if (!left.ends_with('/'))
        out.push_back('/');
    out.append(right);
    return out;
}

bool is_temp_path(std::string_view text)
{
    return std::ranges::any_of(kTempPrefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

std::string casefold(std::string_view text)
{
    return map_characters(text, append_folded);
}

std::string unicode_lower(std::string_view text)
{
    return map_characters(text, append_lower);
}

std::string_view file_name_of(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace paths {

std::string normpath(std::string_view text)
{
    if (text.empty())
        return ".";

    std::size_t slashes = 0;
    if (text.starts_with('/'))
        slashes = text.starts_with("//") && !text.starts_with("///") ? 2 : 1;

    // The kept parts are built in place after the kept leading slashes.
    std::string out(slashes, '/');
    out.reserve(text.size());
    std::size_t const base = out.size();
    std::size_t parts = 0;

    auto last_is_dotdot = [&] {
        auto const size = out.size();
        return size - base >= 2 && out.compare(size - 2, 2, "..") == 0 && (size - base == 2 || out[size - 3] == '/');
    };

    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto const part = text.substr(start, end - start);
        start = end + 1;

        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if ((slashes == 0 && parts == 0) || (parts > 0 && last_is_dotdot())) {
                // Appended below like any other part.
            } else if (parts > 0) {
                auto const cut = out.rfind('/');
                out.resize(cut == std::string::npos || cut < base ? base : cut);
                --parts;
                continue;
            } else {
                continue; // ".." at the root is dropped
            }
        }
        if (parts > 0)
            out.push_back('/');
        out.append(part);
        ++parts;
    }

    if (out.empty())
        return ".";
    return out;
}

std::string dirname(std::string_view text)
{
    auto const slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    auto head = text.substr(0, slash + 1);
    if (head.find_first_not_of('/') == std::string_view::npos)
        return std::string(head);
    while (head.ends_with('/'))
        head.remove_suffix(1);
    return std::string(head);
}

std::string expand_user(std::string_view text, std::string_view home)
{
    if (!text.starts_with('~'))
        return std::string(text);
    auto const rest = text.substr(1);
    if (!rest.empty() && !rest.starts_with('/'))
        return std::string(text); // ~user: only the current user is expanded

    while (home.ends_with('/'))
        home.remove_suffix(1);
    if (home.empty() && rest.empty())
        return "/";
    std::string out;
    out.reserve(home.size() + rest.size());
    out.append(home);
    out.append(rest);
    return out;
}

} // namespace paths
} // namespace vorna::scanner
