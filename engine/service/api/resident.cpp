/*
 * Derives from one parsed scan document the lookups that serve until the next good scan. Each
 * reader walks the document by itself and checks a value's type before reading it, so a missing or
 * mistyped part gives an empty result or a skipped entry instead of an exception.
 * update_resident_indexes runs the readers and spreads their results over the tally, the engine's
 * flag and the LastScan it is given.
 */
#include "engine/service/api/resident.h"

#include "engine/foundations/jsonl.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace vorna::api {

using nlohmann::json;

namespace {

// Missing, null and mistyped members all read as none; a caller that must tell them apart uses
// optional_text.
std::optional<std::string> text_member(json const& object, char const* name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Only the JSON value true counts: the text "true" and the number 1 read as false. The type is
// tested first because get<bool> throws on other types.
bool true_member(json const& object, char const* name)
{
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}


ResidentSession resident_entry(json const& project, json const& session)
{
    // The root comes from the enclosing project, the rest from the session. A missing tool,
    // surface or id becomes an empty text, while the other texts stay none.
    return ResidentSession {
        .tool = text_member(session, "tool").value_or(""),
        .surface = text_member(session, "surface").value_or(""),
        .open_url = text_member(session, "open_url"),
        .live = text_member(session, "live"),
        .cwd = text_member(session, "cwd"),
        .cli_session_id = text_member(session, "cli_session_id"),
        .archived = true_member(session, "archived"),
        .account = text_member(session, "account"),
        .id = text_member(session, "id").value_or(""),
        .root = text_member(project, "root"),
    };
}

// A text, null, or absent; anything else makes the account unreadable.
bool optional_text(json const& object, char const* name, std::optional<std::string>& out)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    // Reached only for a text; for an absent or null member out keeps the value the caller gave
    // it.
    out = it->get<std::string>();
    return true;
}

std::optional<Account> read_account(json const& object)
{
    if (!object.is_object())
        return std::nullopt;
    auto id = text_member(object, "id");
    auto tool = text_member(object, "tool");
    // The id and the tool are required, while the label and the last activity may be missing. An
    // account with a label of 5 is unreadable, one with a null label is not.
    if (!id || !tool)
        return std::nullopt;
    Account account {.id = *id, .tool = *tool, .label = {}, .last_activity = {}};
    if (!optional_text(object, "label", account.label) || !optional_text(object, "last_activity", account.last_activity))
        return std::nullopt;
    return account;
}

} // namespace

std::vector<std::string> running_session_keys(json const& document)
{
    std::vector<std::string> keys;
    for_each_session(document, [&](json const&, json const& session) {
        auto key = text_member(session, "key");
        if (key && text_member(session, "status") == "running" && !true_member(session, "archived"))
            keys.push_back(std::move(*key));
    });
    // Sorting has to come first, since unique drops only equal neighbours: b, a, b becomes a, b, b
    // and then a, b.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

bool dates_pending_of(json const& document)
{
    if (!document.is_object())
        return false;
    auto metadata = document.find("metadata");
    if (metadata == document.end() || !metadata->is_object())
        return false;
    auto pending = scanner::json_non_negative_member(*metadata, "dates_pending");
    // A count of 0 and a count that cannot be read both mean that nothing is pending.
    return pending && *pending > 0;
}

std::unordered_map<std::string, ResidentSession> resident_index(json const& document)
{
    std::unordered_map<std::string, ResidentSession> index;
    for_each_session(document, [&](json const& project, json const& session) {
        // A session without a text key is left out, as no lookup could name it. insert_or_assign
        // lets a later entry replace an earlier one, where insert would keep the first.
        if (auto key = text_member(session, "key"))
            index.insert_or_assign(std::move(*key), resident_entry(project, session));
    });
    return index;
}

std::vector<Account> accounts_of(json const& document)
{
    if (!document.is_object())
        return {};
    auto accounts = document.find("accounts");
    if (accounts == document.end() || !accounts->is_array())
        return {};
    std::vector<Account> list;
    for (auto const& object : *accounts) {
        auto account = read_account(object);
        // One unreadable account drops the whole list, those already read included, so a list that
        // is not empty is a complete one.
        if (!account)
            return {};
        list.push_back(std::move(*account));
    }
    return list;
}

std::unordered_set<std::string> project_roots(json const& document)
{
    std::unordered_set<std::string> roots;
    if (!document.is_object())
        return roots;
    auto projects = document.find("projects");
    if (projects == document.end() || !projects->is_array())
        return roots;
    for (auto const& project : *projects) {
        // Unlike an account, an unreadable project costs only its own entry, and the other roots
        // are kept.
        if (!project.is_object())
            continue;
        if (auto root = text_member(project, "root"))
            roots.insert(std::move(*root));
    }
    return roots;
}

std::optional<std::string> volume_text(json const& document)
{
    if (!document.is_object())
        return std::nullopt;
    auto found = document.find("activity");
    if (found == document.end() || !found->is_object())
        return std::nullopt;
    auto const& activity = *found;
    // A figure that is missing or unreadable shows as 0, so the line keeps its shape.
    auto count = [&](char const* name) { return scanner::json_non_negative_member(activity, name).value_or(0); };
    return fmt::format("{} files ({} unchanged, {} appended, {} read whole), {} MB read, {} ms, cache {}{}",
        count("files"), count("unchanged"), count("appended"), count("read"), count("bytes_read") / 1'000'000,
        count("ms"), text_member(activity, "cache").value_or("?"), true_member(activity, "saved") ? ", saved" : "");
}

std::optional<std::string> update_resident_indexes(json const& document, Engine& engine, LastScan& last)
{
    // Collected before the tally's lock is taken, so that the lock covers only the move of a
    // finished list.
    auto running = running_session_keys(document);
    if (engine.tally) {
        // The lock alone: replacing the list must not read tally.json here.
        std::lock_guard lock(engine.tally->mutex);
        engine.tally->running_keys = std::move(running);
    }
    engine.dates_pending.store(dates_pending_of(document));
    last.sessions = resident_index(document);
    last.accounts = accounts_of(document);
    last.roots = project_roots(document);
    return volume_text(document);
}

} // namespace vorna::api
