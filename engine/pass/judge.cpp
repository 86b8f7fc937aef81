#include "engine/pass/judge.h"

#include "engine/foundations/session_record.h"
#include "engine/foundations/timefmt.h"
#include "engine/foundations/truthiness.h"

#include <algorithm>
#include <array>
#include <string>

namespace vorna::scanner::pass {

namespace {

constexpr std::array<std::string_view, 7> kAskingKinds = {"ask", "plan", "blocked", "question", "needs you",
    "permission", "needs action"};

bool is_asking_kind(std::string_view kind)
{
    return std::ranges::find(kAskingKinds, kind) != kAskingKinds.end();
}

// What the previous scan said, as far as the new flag needs it.
struct PreviousScan {
    bool present = false;
    double new_cutoff = 1.0; // activity after this is new
    nlohmann::json const* sessions = nullptr;
};

PreviousScan previous_scan_of(std::optional<nlohmann::json> const& state)
{
    PreviousScan previous;
    if (!state || !is_truthy(*state))
        return previous;
    previous.present = true;
    if (auto const& scanned_at = member(*state, "scanned_at"); scanned_at.is_number())
        previous.new_cutoff = scanned_at.get<double>() + 1.0;
    if (auto const& sessions = member(*state, "sessions"); sessions.is_object())
        previous.sessions = &sessions;
    return previous;
}

// Unchanged only when the previous scan recorded the key with this very status.
bool status_changed(PreviousScan const& previous, std::string const& key, std::string_view status)
{
    if (previous.sessions == nullptr)
        return true;
    auto found = previous.sessions->find(key);
    if (found == previous.sessions->end() || !found->is_object() || found->empty())
        return true;
    auto const& recorded = member(*found, "status");
    return !recorded.is_string() || recorded.get_ref<std::string const&>() != status;
}

bool is_new_session(PreviousScan const& previous, SessionRecord const& record)
{
    if (!previous.present)
        return false;
    if (record.updated > previous.new_cutoff)
        return true;
    // A session that still needs the person stays news while its state is.
    if (record.status == "running" || record.status == "waiting")
        return status_changed(previous, record.key, record.status);
    return false;
}

} // namespace

ScanCutoffs scan_cutoffs(double now, double window_hours, double stale_days)
{
    return {
        .now = now,
        .window = now - window_hours * 3600.0,
        .stale = now - stale_days * 86400.0,
        .languishing_floor = now - kLanguishingSeconds,
    };
}

std::optional<WaitItem> pick_wait_reason(std::string_view origin, std::vector<WaitItem> const& items)
{
    if (origin != "scheduled")
        return best_wait_item(items);
    std::vector<WaitItem> kept;
    for (auto const& item : items) {
        if (!is_asking_kind(item.kind))
            kept.push_back(item);
    }
    return best_wait_item(kept);
}

std::string_view settled_status(double last_activity, double window_cutoff)
{
    return last_activity >= window_cutoff ? "moved" : "quiet";
}

StatusVerdict judge_status(SessionRecord const& record, double window_cutoff)
{
    if (record.archived)
        return {settled_status(record.updated, window_cutoff), std::nullopt};
    if (record.running)
        return {"running", std::nullopt};
    if (auto reason = pick_wait_reason(record.origin, record.wait_items)) {
        std::string_view const status = reason->kind == "offer" ? "suggested" : "waiting";
        return {status, std::move(reason)};
    }
    return {settled_status(record.updated, window_cutoff), std::nullopt};
}

std::uint64_t judge_sessions(std::vector<ScanProject> const& projects, std::vector<SessionRecord>& records,
    ScanCutoffs const& cutoffs, std::optional<nlohmann::json> const& previous_state)
{
    auto const previous = previous_scan_of(previous_state);
    std::uint64_t new_in_window = 0;
    for (auto const& project : projects) {
        for (auto index : project.sessions) {
            if (index >= records.size())
                continue;
            auto& record = records[index];
            record.key = record.tool + ":" + record.id;
            record.reason.reset();
            auto verdict = judge_status(record, cutoffs.window);
            record.status = std::string(verdict.status);
            record.reason = std::move(verdict.reason);
            record.time_bucket = std::string(recency_bucket(record.updated, cutoffs.now));
            record.is_new = is_new_session(previous, record);
            if (record.is_new && record.updated >= cutoffs.window)
                ++new_in_window;
        }
    }
    return new_in_window;
}

} // namespace vorna::scanner::pass
