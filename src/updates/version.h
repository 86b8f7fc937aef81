#pragma once

// Release versions as the update feed writes them: MAJOR.MINOR.PATCH with
// an optional pre-release and build metadata. Build metadata never orders
// two versions: a rebuild of the same release is not an update.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::updates {

struct ReleaseVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers; empty for a release
    std::string build;                    // kept for display only
};

// A version of exactly three numbers, an optional "-pre.release" and an
// optional "+build"; a leading "v" is allowed. None for anything else.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// Semantic-version precedence without build metadata.
std::strong_ordering compare_versions(ReleaseVersion const& a, ReleaseVersion const& b);

// The running program's own version read by its numeric core: the text up
// to the first "-" or "+", so "1.2.0-beta.3" counts as 1.2.0 here. Missing
// numbers count as 0; none when the core is not numbers.
std::optional<ReleaseVersion> own_version_core(std::string_view text);

} // namespace vorna::updates
