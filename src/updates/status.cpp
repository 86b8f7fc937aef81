/*
 * Turns the outcome of an update check into a status with its sentence, and that status into JSON
 * for the page. The status builders fill in the word, versions and message together, so the two
 * texts agree on the version they name. The rest writes the time of the last check to its file and
 * cuts UTF-8 text without splitting a character.
 */
#include "src/updates/status.h"

#include "engine/foundations/store.h"

#include <nlohmann/json.hpp>

namespace vorna::updates {

std::string_view word_text(UpdateWord word)
{
    switch (word) {
    case UpdateWord::Off:
        return "off";
    case UpdateWord::Installed:
        return "installed";
    case UpdateWord::Busy:
        return "busy";
    case UpdateWord::Current:
        return "current";
    case UpdateWord::Available:
        return "available";
    case UpdateWord::Error:
        return "error";
    }
    // Reached only by a value outside the enum. With no default case above, the compiler can warn
    // when a new word is left out.
    return "error";
}

std::string installed_sentence(std::string_view version)
{
    return "Dador Vorna " + std::string(version) + " is installed. Restart to update.";
}

UpdateStatus status_off(std::string current)
{
    return {UpdateWord::Off, std::move(current), std::nullopt, "Updates are not checked in a test run."};
}

UpdateStatus status_installed(std::string current, std::string version)
{
    auto message = installed_sentence(version);
    return {UpdateWord::Installed, std::move(current), std::move(version), std::move(message)};
}

UpdateStatus status_busy(std::string current, std::optional<std::string> pending)
{
    return {UpdateWord::Busy, std::move(current), std::move(pending), "An update operation is in progress."};
}

UpdateStatus status_current(std::string current)
{
    // Built before the return moves current away; the other builders that name a version keep the
    // same order.
    auto message = std::string(kProduct) + " " + current + " is up to date";
    return {UpdateWord::Current, std::move(current), std::nullopt, std::move(message)};
}

UpdateStatus status_available(std::string current, std::string version)
{
    auto message = std::string(kProduct) + " " + version + " is ready";
    return {UpdateWord::Available, std::move(current), std::move(version), std::move(message)};
}

namespace {

constexpr std::string_view kCouldNotCheck = "Could not check for updates";

std::string could_not_check(FetchTrouble why)
{
    auto const with = [](std::string_view reason) { return std::string(kCouldNotCheck) + ": " + std::string(reason); };
    switch (why) {
    case FetchTrouble::NoNetwork:
        return with("this computer is not connected to the network.");
    case FetchTrouble::ServerUnreachable:
        return with("the update server could not be reached.");
    case FetchTrouble::AnswerNotUnderstood:
        return with("the update server's answer was not understood.");
    case FetchTrouble::Other:
        // Other has no reason to add, so it ends in the bare sentence below.
        break;
    }
    return std::string(kCouldNotCheck);
}

} // namespace

UpdateStatus status_error(std::string current, std::optional<std::string> pending, FetchTrouble why)
{
    return {UpdateWord::Error, std::move(current), std::move(pending), could_not_check(why)};
}

std::string update_state_json(UpdateStatus const& status)
{
    // The ordered kind keeps the keys in the order they are set; the plain json type would sort
    // them by name.
    nlohmann::ordered_json out;
    out["state"] = word_text(status.state);
    out["current"] = status.current;
    // Without a version the key stays, with null as its value.
    out["available"] = status.available ? nlohmann::ordered_json(*status.available) : nlohmann::ordered_json(nullptr);
    out["message"] = status.message;
    // An indent of -1 gives one line. Invalid UTF-8 is replaced instead of making dump throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string installed_event_json(std::string_view version)
{
    nlohmann::json out;
    out["version"] = std::string(version);
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string updates_file_text(std::uint64_t checked_at_secs)
{
    return "{\n  \"last_checked_at\": " + std::to_string(checked_at_secs) + "\n}";
}

Result<void> write_updates_file(std::string const& path, std::uint64_t checked_at_secs)
{
    auto written = store::write_file_atomic(path, updates_file_text(checked_at_secs));
    if (!written)
        return fail("cannot write " + path + ": " + written.error());
    return {};
}

// For "héllo" and a count of 2 it takes one byte for h and two for é, so three bytes. A count
// beyond the end gives the whole text.
std::string first_characters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        // Bytes of the form 10xxxxxx continue the character before them, so they are taken along
        // without being counted.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return std::string(text.substr(0, at));
}

} // namespace vorna::updates
