/*
 * Checks the build number set at compile time and builds the version texts from it. The
 * one-argument label takes the number from bundle_version, and the copied text goes through that
 * label, so both show the same build.
 */
#include "src/config/buildinfo.h"

#include "engine/foundations/text.h"

#include <algorithm>

#ifndef VORNA_BUILD_NUMBER
#define VORNA_BUILD_NUMBER ""
#endif
#ifndef VORNA_SUPPORT_EMAIL
#define VORNA_SUPPORT_EMAIL "help@dadorvorna.app"
#endif

namespace vorna::buildinfo {

std::optional<std::string> checked_build_number(std::string_view text)
{
    // Length is measured after trimming, so outer spaces do not count towards the limit.
    auto trimmed = scanner::text::trim(text);
    if (trimmed.empty() || trimmed.size() > kBuildNumberMaxLength)
        return std::nullopt;
    bool const digits_and_stops = std::ranges::all_of(trimmed, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (!digits_and_stops)
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> const& bundle_version()
{
    // Kept in a static, so the returned reference stays valid until the program ends.
    static std::optional<std::string> const kept = checked_build_number(VORNA_BUILD_NUMBER);
    return kept;
}

std::string version_label(std::string_view version, std::optional<std::string> const& build)
{
    if (!build)
        return std::string(version);
    // Version "1.0.0" with build "57" gives "1.0.0 (beta 57)".
    return std::string(version) + " (beta " + *build + ")";
}

std::string_view support_email()
{
    return VORNA_SUPPORT_EMAIL;
}

std::string version_label(std::string_view version)
{
    return version_label(version, bundle_version());
}

std::string copied_version_text()
{
    return std::string(kProductName) + " " + version_label(kAppVersion);
}

} // namespace vorna::buildinfo
