#pragma once

// The application's version and the build number a build may add, which
// marks the run as a beta in the version label.

#include <optional>
#include <string>
#include <string_view>

namespace vorna::buildinfo {

inline constexpr std::string_view kProductName = "Dador Vorna";
inline constexpr std::string_view kAppVersion = "1.0.0";
inline constexpr std::size_t kBuildNumberMaxLength = 24;

// A build number of 1 to 24 digits and full stops, trimmed; none otherwise.
std::optional<std::string> checked_build_number(std::string_view text);

// The build number the build was given (none by default), worked out once.
std::optional<std::string> const& bundle_version();

// "<version> (beta <build>)" with a build number, else the version.
std::string version_label(std::string_view version, std::optional<std::string> const& build);
std::string version_label(std::string_view version);

// The support address the build was given, for the help panel.
std::string_view support_email();

// "Dador Vorna <version label>", the text copy_version puts on the clipboard.
std::string copied_version_text();

} // namespace vorna::buildinfo
