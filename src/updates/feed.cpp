/*
 * Describes the update feed and judges what comes from it. built_in_feed supplies the host, key
 * and target fixed at build or read from the system; manifest_url makes the address to ask,
 * read_manifest picks the release for the target out of the answer, and accepts_download_url
 * decides whether the release's archive address belongs to the same host. The address is checked
 * as plain text, so any form that a URL parser might read differently is refused and not
 * normalised.
 */
#include "src/updates/feed.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/utsname.h>

#ifndef VORNA_UPDATE_HOST
#define VORNA_UPDATE_HOST "updates.dadorvorna.app"
#endif
#ifndef VORNA_UPDATE_PUBKEY
#define VORNA_UPDATE_PUBKEY ""
#endif

namespace vorna::updates {

namespace {

// Folds ASCII letters alone and ignores the locale, so host comparisons come out the same on any
// system.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

bool is_host_name(std::string_view host)
{
    // Colons, brackets and slashes are not in the permitted set, so a host carrying a port, an
    // IPv6 literal or a path is refused.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
        return false;
    return std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

// Characters a URL parser would read otherwise than as they stand: a
// backslash counts as a slash, white space and controls are dropped, "%"
// hides dot segments.
bool has_unplain_character(std::string_view url)
{
    return std::ranges::any_of(url, [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F || c == '\\' || c == '%';
    });
}

bool has_dot_segment(std::string_view path)
{
    std::size_t start = 0;
    // The bound includes path.size() so that the part after a final slash is looked at too.
    // "/a/.." splits into an empty segment, "a" and "..", and the last one is the match.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto const segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// No port, an empty one or 443 written any way: the parser drops them all.
bool is_default_port(std::string_view port)
{
    if (port.empty())
        return true;
    if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Leading zeros are skipped: "0443" leaves "443" and passes, "8443" does not, and "000" has no
    // other digit and is refused.
    auto const first = port.find_first_not_of('0');
    return first != std::string_view::npos && port.substr(first) == "443";
}

std::string text_member(nlohmann::json const& object, char const* name)
{
    // A missing member and one of another type both give an empty string, which read_manifest
    // treats as not set.
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

std::string linux_target()
{
    utsname names {};
    // Without an answer from the system the target still has a value, so the feed can be built;
    // the manifest's top-level fields can still serve it.
    if (::uname(&names) != 0)
        return "linux-unknown";
    return "linux-" + std::string(names.machine);
}

UpdateFeed built_in_feed()
{
    auto key = std::string(VORNA_UPDATE_PUBKEY);
    // The key is kept as it was written, with its line ending.
    while (!key.empty() && (key.back() == '\n' || key.back() == ' '))
        key.pop_back();
    return {.host = VORNA_UPDATE_HOST, .public_key = std::move(key), .target = linux_target()};
}

Result<std::string> manifest_url(std::string_view host)
{
    // Validated before it is joined into the address, so the host cannot bring in a path, a port
    // or user information.
    if (!is_host_name(host))
        return fail("the update feed address is not a URL");
    return "https://" + lowered(host) + std::string(kManifestPath);
}

bool accepts_download_url(std::string_view url, std::string_view host)
{
    constexpr std::string_view scheme = "https://";
    // The scheme matches in any letter case; the length is tested first so that a short text is
    // refused at once.
    if (url.size() < scheme.size() || lowered(url.substr(0, scheme.size())) != scheme)
        return false;
    // An "@" could make the visible host mere user information, and "?" or "#" could put the
    // expected ending outside the path.
    if (has_unplain_character(url) || url.find_first_of("?#@") != std::string_view::npos)
        return false;
    auto const rest = url.substr(scheme.size());
    auto const slash = rest.find('/');
    if (slash == std::string_view::npos)
        return false;
    auto authority = rest.substr(0, slash);
    auto const path = rest.substr(slash);
    // Cut at the first colon, so "host:443:1" leaves "443:1" as the port, which is not all digits
    // and is refused.
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        if (!is_default_port(authority.substr(colon + 1)))
            return false;
        authority = authority.substr(0, colon);
    }
    // Host names compare without regard to case and must match whole; a subdomain of the feed's
    // host does not pass.
    if (!is_host_name(authority) || lowered(authority) != lowered(host))
        return false;
    // The length test demands at least one character between prefix and suffix, and keeps the two
    // from overlapping. The path is compared with its letter case as it stands.
    return path.starts_with(kReleasesPath) && path.ends_with(kArchiveSuffix)
        && path.size() > kReleasesPath.size() + kArchiveSuffix.size() && !has_dot_segment(path);
}

Result<ManifestRelease> read_manifest(std::string_view text, std::string_view target)
{
    // Parsing with exceptions off yields a discarded value for malformed text, so bad input
    // becomes an ordinary failure.
    auto manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return fail("the update manifest is not a JSON object");
    ManifestRelease release;
    release.version = text_member(manifest, "version");
    // An empty or non-text version falls back to "name" just as a missing one does.
    if (release.version.empty())
        release.version = text_member(manifest, "name");
    if (release.version.empty())
        return fail("the `version` field was not set on the updater response");
    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && platforms->is_object()) {
        // The entry for the target is preferred, but each field falls back to the top level by
        // itself: an entry with a url and no signature takes the manifest's own signature.
        auto entry = platforms->find(std::string(target));
        if (entry != platforms->end() && entry->is_object()) {
            release.download_url = text_member(*entry, "url");
            release.signature = text_member(*entry, "signature");
        }
    }
    if (release.download_url.empty())
        release.download_url = text_member(manifest, "url");
    if (release.signature.empty())
        release.signature = text_member(manifest, "signature");
    if (release.download_url.empty())
        return fail("the `url` field was not set on the updater response");
    // The signature is required here, so a release without one never reaches the caller.
    if (release.signature.empty())
        return fail("the `signature` field was not set on the updater response");
    return release;
}

} // namespace vorna::updates
