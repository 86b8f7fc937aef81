#pragma once

// The update feed: where its manifest lives, which archive addresses the
// program accepts from it, and what it reads of the manifest.

#include "engine/foundations/result.h"

#include <string>
#include <string_view>

namespace vorna::updates {

inline constexpr std::string_view kManifestPath = "/agent-vorna/latest.json";
inline constexpr std::string_view kReleasesPath = "/agent-vorna/releases/";
inline constexpr std::string_view kArchiveSuffix = ".tar.gz";

// What the build fixes about the feed: the server's host name, the minisign
// public key that signs the releases, and this build's target name.
struct UpdateFeed {
    std::string host;
    std::string public_key;
    std::string target;
};

// The feed of this build: host and key as the build was configured, the
// target "linux-<machine>".
UpdateFeed built_in_feed();

// "linux-" and the machine name the kernel reports (linux-x86_64).
std::string linux_target();

// https://<host>/agent-vorna/latest.json, or why the host makes no address.
[[nodiscard]] Result<std::string> manifest_url(std::string_view host);

// An archive address the program downloads: https on the feed's own host
// and default port, no user, query or fragment, a plain path under
// /agent-vorna/releases/ that ends in ".tar.gz".
bool accepts_download_url(std::string_view url, std::string_view host);

struct ManifestRelease {
    std::string version;
    std::string download_url;
    std::string signature;
};

// The release a manifest describes: its version ("version", or "name"),
// and the address and signature of this target's archive ("platforms"
// first, the top-level members otherwise).
[[nodiscard]] Result<ManifestRelease> read_manifest(std::string_view text, std::string_view target);

} // namespace vorna::updates
