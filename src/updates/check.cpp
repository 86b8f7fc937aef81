/*
 * Runs one update check from start to recorded result. check_for_update claims the check under the
 * state's lock, lets ask_feed do the slow network work with the lock free, then takes the lock
 * again to record the finding. The busy flag bridges the gap, so a second caller meanwhile gets
 * the busy status instead of starting another request. A newer release becomes the pending record
 * only after its download address has been accepted.
 */
#include "src/updates/minisign.h"
#include "src/updates/updater.h"
#include "src/updates/version.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace vorna::updates {

namespace {

constexpr std::size_t kLineCut = 160;
constexpr std::chrono::seconds kManifestTimeout {30};

struct NoNewer {};
using CheckFinding = std::variant<NoNewer, UpdateRecord>;

std::optional<std::string> pending_version(UpdateFields const& fields)
{
    return fields.pending ? std::optional(fields.pending->version) : std::nullopt;
}

// The check's own failures, told apart as the fetch tells apart its own.
std::unexpected<FetchFailure> not_understood(std::string message)
{
    return fetch_failed(FetchTrouble::AnswerNotUnderstood, std::move(message));
}

// Carries over the message of a failed plain Result under the trouble Other; it must be called
// with a failure, as it reads the error.
template <class T>
std::unexpected<FetchFailure> as_other(Result<T> const& failed)
{
    return fetch_failed(FetchTrouble::Other, failed.error());
}

// What the feed answers, asked with the lock free.
Fetched<CheckFinding> ask_feed(UpdateWorld const& world, std::stop_token stop)
{
    // The host and the public key are checked before any request goes out, so a badly configured
    // feed fails without network traffic.
    auto const url = manifest_url(world.feed.host);
    if (!url)
        return as_other(url);
    if (auto key = check_public_key(world.feed.public_key); !key)
        return as_other(key);
    if (!world.fetcher)
        return fetch_failed(FetchTrouble::Other, "no HTTPS client in this build");
    auto const text = world.fetcher->fetch({.url = *url,
        .accept = "application/json",
        .max_bytes = kManifestCap,
        .timeout = kManifestTimeout,
        .stop = stop});
    if (!text)
        return std::unexpected(text.error());
    auto release = read_manifest(*text, world.feed.target);
    if (!release)
        return not_understood(release.error());
    auto const offered = parse_release_version(release->version);
    if (!offered)
        return not_understood(
            "the update manifest's version is not a version: " + first_characters(release->version, 40));
    // A running version that cannot be read counts as a default ReleaseVersion, so the check goes
    // on instead of failing.
    auto const running = own_version_core(world.current_version).value_or(ReleaseVersion {});
    // An equal or older offer counts as nothing newer, so the feed cannot move the program back a
    // version.
    if (compare_versions(*offered, running) != std::strong_ordering::greater)
        return NoNewer {};
    return UpdateRecord {.version = std::move(release->version),
        .download_url = std::move(release->download_url),
        .signature = std::move(release->signature),
        .download_timeout = std::nullopt};
}

} // namespace

std::uint64_t system_wall_secs()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    auto const secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge number when
    // made unsigned; it becomes 0.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void say_on_stderr(std::string_view text)
{
    // Prefix, text and line ending are joined first so that the line goes out in a single write.
    auto const line = "[vorna] " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

UpdateStatus check_for_update(UpdateWorld const& world, UpdateState& state, bool test_run)
{
    auto const& current = world.current_version;
    // Returns before the state, the updates file or the network is touched.
    if (test_run)
        return status_off(current);

    std::optional<UpdateStatus> early;
    std::optional<std::string> updates_path;
    state.with([&](UpdateFields& fields) {
        // Installed is tested before busy, so once an update is installed no further check starts.
        if (fields.installed) {
            early = status_installed(current, *fields.installed);
            return;
        }
        if (fields.busy) {
            early = status_busy(current, pending_version(fields));
            return;
        }
        // Testing and setting the flag under one lock lets just one of two simultaneous callers go
        // on.
        fields.busy = true;
        // Stamped at the start, so a check that later fails still counts as the last one.
        state.last_check_secs.exchange(world.wall_secs());
        // The path is copied out so that the file can be written after the lock is released.
        updates_path = fields.updates_path;
    });
    if (early)
        return *early;
    if (updates_path)
        (void)write_updates_file(*updates_path, world.wall_secs()); // bookkeeping only

    // The stop token lets the state's ending cancel the fetch while it waits.
    auto finding = ask_feed(world, state.ending.get_token());

    return state.with([&](UpdateFields& fields) {
        fields.busy = false;
        // A failed check leaves the pending record alone: an update found earlier stays on offer
        // and its version goes into the error status.
        if (!finding) {
            world.say("update check failed: " + first_characters(finding.error().message, kLineCut));
            return status_error(current, pending_version(fields), finding.error().trouble);
        }
        // The feed's latest word replaces the earlier one, so a previously pending release is
        // forgotten.
        if (std::holds_alternative<NoNewer>(*finding)) {
            fields.pending.reset();
            return status_current(current);
        }
        auto& record = std::get<UpdateRecord>(*finding);
        if (!accepts_download_url(record.download_url, world.feed.host)) {
            // An archive anywhere but among the feed's own releases is
            // not an answer the program takes.
            fields.pending.reset();
            return status_error(current, std::nullopt, FetchTrouble::AnswerNotUnderstood);
        }
        // Built before the record is moved away, since it reads the version from it.
        auto status = status_available(current, record.version);
        fields.pending = std::move(record);
        return status;
    });
}

} // namespace vorna::updates
