/*
 * Turns version text into a ReleaseVersion and puts two of them in order. Feed text goes through
 * the strict parse_release_version, which takes off the build, then the pre-release, then reads
 * three numbers; the program's own text goes through the looser own_version_core, which keeps
 * numbers only. Both give none on malformed text. compare_versions relies on the strict parser
 * having refused numeric identifiers with leading zeros.
 */
#include "src/updates/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vorna::updates {

namespace {

// Digits are checked before converting, so signs and spaces are refused. A number past 64 bits
// also gives none, such as 18446744073709551616. "0" passes either way, "01" only when leading
// zeros are allowed.
std::optional<std::uint64_t> number_of(std::string_view text, bool leading_zero_allowed)
{
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    if (!leading_zero_allowed && text.size() > 1 && text.front() == '0')
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part, which
// callers must reject. The parts are views into text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

bool is_identifier(std::string_view part)
{
    return !part.empty() && std::ranges::all_of(part, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// True for an empty part too, so the parser tests is_identifier first.
bool is_numeric(std::string_view part)
{
    return std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers are compared as text, so even one too long for 64 bits has its place: "9" is before "10"
// by length, "10" before "11" by character. A number comes before an identifier with a letter or
// hyphen.
std::strong_ordering compare_identifiers(std::string const& a, std::string const& b)
{
    bool const a_number = is_numeric(a);
    bool const b_number = is_numeric(b);
    if (a_number && b_number) {
        if (a.size() != b.size())
            return a.size() <=> b.size(); // no leading zeros, so longer is larger
        return a <=> b;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

} // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    ReleaseVersion version;
    // The build goes first because it may hold hyphens: in "1.0.0+a-b" the hyphen must not start a
    // pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto const build = text.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (!is_identifier(part))
                return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The first hyphen splits and later ones stay: "1.0.0-rc-1.2" gives "rc-1" and "2". A trailing
    // "-" leaves an empty part, so none.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(part) || (is_numeric(part) && part.size() > 1 && part.front() == '0'))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto const numbers = split(text, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    auto major = number_of(numbers[0], false);
    auto minor = number_of(numbers[1], false);
    auto patch = number_of(numbers[2], false);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_versions(ReleaseVersion const& a, ReleaseVersion const& b)
{
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A pre-release comes before its release.
    if (a.pre_release.empty() || b.pre_release.empty())
        return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
            : a.pre_release.empty()                          ? std::strong_ordering::greater
                                                             : std::strong_ordering::less;
    // The first difference decides, so beta.2 is before beta.11; when one list begins the other,
    // the longer is later, so rc is before rc.1.
    auto const common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]); order != 0)
            return order;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

// pre_release stays empty, so compare_versions takes the result for a full release: own text
// "1.2.0-beta.3" equals a feed's 1.2.0 and is later than its 1.2.0-rc.1. Leading zeros pass here,
// so "1.02" reads as 1.2.0.
std::optional<ReleaseVersion> own_version_core(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("-+"));
    auto const numbers = split(text, '.');
    if (numbers.empty() || numbers.size() > 3)
        return std::nullopt;
    std::uint64_t parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto value = number_of(numbers[i], true);
        if (!value)
            return std::nullopt;
        parts[i] = *value;
    }
    ReleaseVersion version;
    version.major = parts[0];
    version.minor = parts[1];
    version.patch = parts[2];
    return version;
}

} // namespace vorna::updates
