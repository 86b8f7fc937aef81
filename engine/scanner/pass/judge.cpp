/*
 * Chooses the wait item a session shows, and words a settled session by whether its last activity
 * reaches the window.
 */
#include "engine/scanner/pass/judge.h"

#include <algorithm>
#include <array>

namespace vorna::scanner::pass {

namespace {

// Matched whole and by exact case.
constexpr std::array<std::string_view, 7> kAskingKinds = {"ask", "plan", "blocked", "question", "needs you",
    "permission", "needs action"};

bool is_asking_kind(std::string_view kind)
{
    return std::ranges::find(kAskingKinds, kind) != kAskingKinds.end();
}

} // namespace

std::optional<WaitItem> pick_wait_reason(std::string_view origin, std::vector<WaitItem> const& items)
{
    if (origin != "scheduled")
        return best_wait_item(items);
    // Asking items go before the ranking, so an urgent one cannot hide an item of another kind.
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

} // namespace vorna::scanner::pass
