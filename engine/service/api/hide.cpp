/*
 * Checks the targets of a hide gesture, turns them into marks inside update_hidden_marks, and logs
 * the command's line on success. Each gesture takes one stamp from a counter that moves forward
 * even when the clock does not, and unhide can use that stamp to undo exactly that gesture. After
 * marks are removed, unhide also corrects the tally, which has its own lock and is reached only
 * once the hidden list's lock is free.
 */
#include "engine/service/api/hide.h"

#include "engine/foundations/text.h"
#include "engine/service/api/hidden.h"
#include "engine/service/api/listener.h"
#include "engine/service/store/hidden.h"
#include "engine/service/tally/tally.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <variant>

namespace vorna::api {

namespace {

bool session_targets_in_budget(std::span<HideSessionTarget const> targets)
{
    // One bad target refuses the whole gesture, so a selection is never half hidden. A key of 512
    // bytes passes, one of 513 does not.
    return !targets.empty() && targets.size() <= kHideSessionTargets
        && std::ranges::all_of(targets, [](HideSessionTarget const& target) {
               return !target.key.empty() && target.key.size() <= kHideSessionKeyBytes
                   && (!target.account || target.account->size() <= kHideAccountBytes);
           });
}

bool root_in_budget(std::string const& root)
{
    return !root.empty() && root.size() <= kHideRootBytes;
}

std::string first_chars(std::string const& whole, std::size_t limit)
{
    return std::string(scanner::text::first_scalars(whole, limit));
}

store::HiddenProject project_mark(HideProjectTarget const& target, std::int64_t at)
{
    return {.at = at, .last = target.last, .name = first_chars(target.name, kHiddenNameChars)};
}

// Writes the command's line after a successful change.
Result<store::HiddenState> logged(Engine& engine, Result<store::HiddenState> outcome, std::string_view line)
{
    if (outcome)
        engine_log(engine, std::string(line));
    return outcome;
}

// The session key of a session mark key: the first text of a [key, account]
// pair, else the mark key itself.
std::string session_key_of(std::string const& mark_key)
{
    // Text that is not JSON gives a discarded value instead of an exception and falls through. The
    // mark key ["k1","default"] gives k1, while codex:42 gives itself.
    auto pair = nlohmann::json::parse(mark_key, nullptr, /*allow_exceptions=*/false);
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
        return pair[0].get<std::string>();
    return mark_key;
}

// Tells the tally that the items are no longer hidden: their entries in the
// days that still know their sessions lose the hidden flag of their kind.
void forget_hidden_in_tally(Engine& engine, bool sessions, std::vector<std::string> const& shown)
{
    if (shown.empty() || !engine.tally)
        return;
    auto tally = tally::load_tally(*engine.tally);
    auto const kind = sessions ? tally::DigestKind::Session : tally::DigestKind::Project;
    std::set<std::uint64_t> digests;
    // Digests are made with the tally's own key, since its entries hold digests and not the
    // session keys or roots.
    for (auto const& entry : shown)
        digests.insert(tally::session_digest(tally->key, kind, sessions ? session_key_of(entry) : entry));
    auto const flag = sessions ? tally::kHiddenSessionFlag : tally::kHiddenProjectFlag;
    bool changed = false;
    for (auto& [day, counted] : tally->days) {
        // Only open days keep entries per session; other days have nothing to correct and are
        // skipped.
        auto* open = std::get_if<tally::OpenDay>(&counted);
        if (!open)
            continue;
        for (auto& entry : open->entries) {
            if ((entry.flags & flag) && digests.contains(sessions ? entry.session : entry.project)) {
                // Clears this kind's flag alone, so a session shown again keeps the flag of its
                // hidden project. The cast is needed because the complement is computed as an int.
                entry.flags = static_cast<std::uint8_t>(entry.flags & ~flag);
                changed = true;
            }
        }
    }
    if (changed) {
        tally->dirty = true;
        tally->urgent = true;
    }
    auto saved = tally::save_tally(tally, static_cast<double>(engine_now_ms(engine)) / 1000.0);
    // Released before the log call, so the listener does not run under the tally's lock.
    tally.unlock();
    if (!saved)
        engine_log(engine, std::string(kTallyNotUpdated) + saved.error());
}

template <class Marks>
void prune_uncovered(Marks& marks, std::map<std::string, std::int64_t> const& times)
{
    for (auto const& [key, time] : times) {
        auto found = marks.find(key);
        // A time of 0 or less drops nothing, and activity must be later than the cut-off: with a
        // cut-off of 500, 500 keeps the mark and 501 drops it.
        if (found != marks.end() && time > 0 && time > store::hidden_cut_off(found->second.at, found->second.last))
            marks.erase(found);
    }
}

} // namespace

std::string hide_account(std::string_view key, std::optional<std::string> const& account)
{
    // An empty account counts as none. The result becomes part of the mark key, so a different
    // fallback here would make a different mark.
    if (account && !account->empty())
        return *account;
    for (std::string_view prefix : {"codex:", "opencode:", "antigravity:"}) {
        if (key.starts_with(prefix))
            return "default";
    }
    return "unknown";
}

std::int64_t take_hide_stamp(Engine& engine)
{
    // A negative clock becomes 0 first; cast directly it would turn into a huge stamp that later
    // ones could not fall below.
    auto const clock = static_cast<std::uint64_t>(std::max<std::int64_t>(engine_now_ms(engine), 0));
    auto previous = engine.last_hide_stamp.load();
    std::uint64_t stamp = 0;
    do {
        // Stays at the maximum instead of wrapping to 0. With a previous stamp of 1000, a clock of
        // 1000 or 400 gives 1001, and a clock of 1500 gives 1500.
        auto const after = previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
        stamp = std::max(clock, after);
    } while (!engine.last_hide_stamp.compare_exchange_weak(previous, stamp));
    return static_cast<std::int64_t>(std::min<std::uint64_t>(stamp, std::numeric_limits<std::int64_t>::max()));
}

Result<store::HiddenState> hide_session(Engine& engine, std::span<HideSessionTarget const> targets)
{
    if (!session_targets_in_budget(targets))
        return fail(std::string(kSessionListChanged));
    return logged(engine, update_hidden_marks(engine, [&](store::HiddenState& hidden) {
        // Taken inside the change, under the hidden list's lock, so stamps rise in the order the
        // gestures are applied.
        auto const at = take_hide_stamp(engine);
        for (auto const& target : targets) {
            auto account = hide_account(target.key, target.account);
            auto mark_key = store::hidden_mark_key(target.key, account);
            // Replaces an existing mark whole, so hiding again drops its old seen, missing and
            // unchecked times. Of two targets with the same key and account the later one stays.
            hidden.sessions[mark_key] = {
                .key = target.key,
                .account = std::move(account),
                .at = at,
                .last = target.last,
                .title = first_chars(target.title, kHiddenTitleChars),
                .project = first_chars(target.project, kHiddenNameChars),
            };
        }
    }), kSessionsHiddenLine);
}

Result<store::HiddenState> hide_project(Engine& engine, HideProjectTarget const& target)
{
    if (!root_in_budget(target.root))
        return fail(std::string(kProjectListChanged));
    return logged(engine, update_hidden_marks(engine, [&](store::HiddenState& hidden) {
        hidden.projects[target.root] = project_mark(target, take_hide_stamp(engine));
    }), kProjectHiddenLine);
}

Result<store::HiddenState> hide_projects(Engine& engine, std::span<HideProjectTarget const> targets)
{
    // The test for an empty list is needed because all_of is true for one.
    bool const in_budget = !targets.empty() && targets.size() <= kHideProjectTargets
        && std::ranges::all_of(targets, [](HideProjectTarget const& target) { return root_in_budget(target.root); });
    if (!in_budget)
        return fail(std::string(kProjectListChanged));
    return logged(engine, update_hidden_marks(engine, [&](store::HiddenState& hidden) {
        // Taken once before the loop; a stamp per project would let an undo by expected_at reach
        // only one of them.
        auto const at = take_hide_stamp(engine);
        for (auto const& target : targets)
            hidden.projects[target.root] = project_mark(target, at);
    }), kProjectsHiddenLine);
}

Result<store::HiddenState> unhide(Engine& engine, std::string_view kind, std::vector<std::string> const& entries,
    std::optional<std::int64_t> expected_at)
{
    bool const sessions = kind == "session";
    if ((!sessions && kind != "project") || entries.size() > kUnhideEntries)
        return fail(std::string(kHiddenSelectionChanged));
    auto remove = [&](auto& marks) {
        for (auto const& entry : entries) {
            auto found = marks.find(entry);
            // A mark hidden again since then has another stamp and stays: an undo for 1000 leaves
            // a mark at 1001 alone.
            if (found != marks.end() && (!expected_at || found->second.at == *expected_at))
                marks.erase(found);
        }
    };
    // A refused change returns here, before the tally is touched, so the tally does not show items
    // that are still hidden.
    auto hidden = VORNA_TRY(update_hidden_marks(engine, [&](store::HiddenState& copy) {
        if (sessions)
            remove(copy.sessions);
        else
            remove(copy.projects);
    }));
    if (!engine.standin) {
        std::vector<std::string> shown;
        for (auto const& entry : entries) {
            // Asks the list as it stands after the change: an entry kept because of expected_at is
            // left out, while one that had no mark at all still counts as shown.
            if (sessions ? !hidden.sessions.contains(entry) : !hidden.projects.contains(entry))
                shown.push_back(entry);
        }
        forget_hidden_in_tally(engine, sessions, shown);
    }
    return hidden;
}

Result<store::HiddenState> hidden_prune(Engine& engine, std::map<std::string, std::int64_t> const& sessions,
    std::map<std::string, std::int64_t> const& projects)
{
    // Elsewhere the step after each scan does this work, so the given times are ignored.
    if (!engine.standin)
        return hidden_snapshot(engine);
    return update_hidden_marks(engine, [&](store::HiddenState& hidden) {
        prune_uncovered(hidden.sessions, sessions);
        prune_uncovered(hidden.projects, projects);
    });
}

} // namespace vorna::api
