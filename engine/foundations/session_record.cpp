#include "engine/foundations/session_record.h"
#include "engine/foundations/text.h"

#include <array>

namespace vorna::scanner {

// ---------------------------------------------------------------------------
// Titles

namespace {

constexpr char32_t kEllipsis = U'\u2026';

// The white space of titles, as Python counts it for str.split(): the Unicode
// White_Space set plus the separators U+001C..U+001F. Other control characters
// are kept.
bool is_title_space(char32_t c)
{
    return (c >= 0x0009 && c <= 0x000D) || (c >= 0x001C && c <= 0x0020) || c == 0x0085 || c == 0x00A0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

// Decodes the scalar value at text[at] and moves at past it. A byte that does
// not start a valid sequence is consumed alone as U+FFFD, so each such byte
// counts as one character of the title.
char32_t next_scalar(std::string_view text, std::size_t& at)
{
    auto const scalar = text::decode(text, at);
    if (!scalar.valid) {
        ++at;
        return text::kReplacement;
    }
    at += scalar.length;
    return scalar.code_point;
}

std::string to_utf8(std::u32string_view scalars)
{
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        text::append_utf8(out, c);
    return out;
}

} // namespace

std::string clean_title(std::string_view text, std::size_t limit)
{
    // Collect the joined text only up to limit + 1 characters: that is enough
    // to tell whether it must be cut, so a long text costs no more.
    std::u32string joined;
    bool blank_pending = false;
    for (std::size_t at = 0; at < text.size() && joined.size() <= limit;) {
        char32_t const c = next_scalar(text, at);
        if (is_title_space(c)) {
            blank_pending = !joined.empty();
            continue;
        }
        if (blank_pending) {
            joined.push_back(U' ');
            blank_pending = false;
            if (joined.size() > limit)
                break;
        }
        joined.push_back(c);
    }
    if (joined.size() <= limit)
        return to_utf8(joined);
    if (limit == 0)
        return {};
    joined.resize(limit - 1);
    while (!joined.empty() && joined.back() == U' ')
        joined.pop_back();
    joined.push_back(kEllipsis);
    return to_utf8(joined);
}

} // namespace vorna::scanner

// ---------------------------------------------------------------------------
// Session records and wait items

namespace vorna::scanner {

namespace {

struct WaitKindInfo {
    std::string_view kind;
    int rank;
    std::string_view default_text;
};

constexpr std::array<WaitKindInfo, 16> kWaitKinds = {{
    {"error", 0, "host reported an error"},
    {"needs you", 1, "awaiting you"},
    {"needs action", 2, "action needed from you"},
    {"ask", 3, "the wrap-up asks you"},
    {"question", 4, "asked a question"},
    {"plan", 5, "plan awaiting approval"},
    {"permission", 6, ""},
    {"blocked", 7, "blocked"},
    {"aborted", 8, ""},
    {"cut off", 9, ""},
    {"unread", 10, ""},
    {"review", 11, "ready for review"},
    {"offer", 12, ""},
    {"cut short", 13, "last turn cut short"},
    {"stopped", 14, ""},
    {"interrupted", 15, ""},
}};

constexpr int kUnknownWaitRank = 99;

WaitKindInfo const* wait_kind_info(std::string_view kind)
{
    for (auto const& info : kWaitKinds) {
        if (info.kind == kind)
            return &info;
    }
    return nullptr;
}

} // namespace

SessionRecord new_session_record(std::string_view tool, std::string_view id)
{
    SessionRecord record;
    record.tool = tool;
    record.id = id;
    return record;
}

int wait_rank(std::string_view kind)
{
    auto const* info = wait_kind_info(kind);
    return info ? info->rank : kUnknownWaitRank;
}

std::optional<WaitItem> best_wait_item(std::vector<WaitItem> const& items)
{
    if (items.empty())
        return std::nullopt;
    auto const* best = &items.front();
    int best_rank = wait_rank(best->kind);
    for (auto const& item : items) {
        int rank = wait_rank(item.kind);
        if (rank < best_rank) {
            best = &item;
            best_rank = rank;
        }
    }
    return *best;
}

std::string_view default_wait_text(std::string_view kind)
{
    auto const* info = wait_kind_info(kind);
    return info ? info->default_text : std::string_view();
}

void desktop_wait_items(std::vector<WaitItem>& items,
    std::vector<std::pair<std::string, nlohmann::json>> const& first,
    std::vector<std::pair<std::string, nlohmann::json>> const& second)
{
    for (auto const* list : {&first, &second}) {
        for (auto const& [kind, value] : *list)
            items.push_back({kind, std::string(default_wait_text(kind))});
    }
}


} // namespace vorna::scanner
