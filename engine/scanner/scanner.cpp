/*
 * Works out where a scan reads and supplies the small rules its readers share. scan_context turns
 * engine options into settings, and agent_stores turns settings into the home's store, adding a
 * copied and re-pointed store for each further home that is marked readable and that the read
 * guard does not refuse. These stores share one guard and one scan time. The other functions keep
 * no state between calls: they shorten titles, rank wait items by one table, read JSON leniently
 * and choose the thread count for run_scan_pool.
 */
#include "engine/scanner/scanner.h"

#include "engine/scanner/paths.h"
#include "engine/scanner/text.h"

#include <array>
#include <chrono>
#include <fmt/format.h>
#include <unistd.h>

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
    // The caller must pass at < text.size(). Either branch moves at forward, which is what lets
    // the loop in clean_title end.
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

// With limit 3, "a  b c" is collected as "a b" and then one more blank, which makes 4 characters
// and proves the text too long. It is cut to 2 characters, "a ", loses the blank and becomes "a…",
// so a cut title can be shorter than the limit.
std::string clean_title(std::string_view text, std::size_t limit)
{
    // Collect the joined text only up to limit + 1 characters: that is enough
    // to tell whether it must be cut, so a long text costs no more.
    std::u32string joined;
    bool blank_pending = false;
    for (std::size_t at = 0; at < text.size() && joined.size() <= limit;) {
        char32_t const c = next_scalar(text, at);
        if (is_title_space(c)) {
            // A blank is only noted here and written once a further visible character follows.
            // That joins runs into one blank, and leaves out white space at the start (joined is
            // still empty) and at the end (nothing follows).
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
    // Must come before the resize below, where limit - 1 would wrap around for 0.
    if (limit == 0)
        return {};
    // Leaves room for the ellipsis; a limit of 1 keeps no text and gives "…" alone.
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

// One row of the table below. The views point at string literals, so a row's text may be handed
// out without a copy.
struct WaitKindInfo {
    std::string_view kind;
    int rank;
    std::string_view default_text;
};

// Urgency is decided by the rank field, not by the position of a row. An empty default text means
// the kind has no standard wording.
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

// Higher than the ranks in the table, so an unknown kind never displaces a known one.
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

// Returns a copy, or nothing for an empty list. The strict comparison below keeps the earlier item
// on a tie: "review" (11), "ask" (3), "ask" (3) gives the first "ask", and a list of only unknown
// kinds gives its first item.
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

// An unknown kind and a known kind without a standard text both give the empty text, so the result
// does not tell them apart.
std::string_view default_wait_text(std::string_view kind)
{
    auto const* info = wait_kind_info(kind);
    return info ? info->default_text : std::string_view();
}

// Only the kind of each pair is used, not its value. Items already in the list stay in front, then
// come those of first, then those of second; best_wait_item settles ties by this order.
void desktop_wait_items(std::vector<WaitItem>& items,
    std::vector<std::pair<std::string, nlohmann::json>> const& first,
    std::vector<std::pair<std::string, nlohmann::json>> const& second)
{
    for (auto const* list : {&first, &second}) {
        for (auto const& [kind, value] : *list)
            items.push_back({kind, std::string(default_wait_text(kind))});
    }
}

// Strings are judged by length alone, so "0" and "false" are true. Arrays and objects count as
// true once they hold one element, even a null.
bool is_truthy(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return false;
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return static_cast<double>(value.get<std::int64_t>()) != 0.0;
    case nlohmann::json::value_t::number_unsigned:
        return static_cast<double>(value.get<std::uint64_t>()) != 0.0;
    case nlohmann::json::value_t::number_float:
        return value.get<double>() != 0.0; // NaN compares unequal, so it is true
    case nlohmann::json::value_t::string:
        return !value.get_ref<std::string const&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
        return !value.empty();
    case nlohmann::json::value_t::discarded:
        return false;
    }
    return false;
}

// Returns a reference to one of its arguments, so both must outlive the use of the result. When
// neither is true the second is returned as it is, which may be null, 0 or "".
nlohmann::json const& truthy_or(nlohmann::json const& first, nlohmann::json const& second)
{
    return is_truthy(first) ? first : second;
}

// The result is a view into path and is valid only as long as that text. "a/b.txt" gives "b.txt",
// while "a/b/" gives the empty text.
std::string_view file_name_of(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The reference points into value or to one lasting null, so it must not outlive value. Because
// null is not an object, lookups can be nested: a missing outer member makes the inner lookup null
// as well.
nlohmann::json const& member(nlohmann::json const& value, std::string_view key)
{
    static nlohmann::json const null_value;
    if (!value.is_object())
        return null_value;
    auto found = value.find(key);
    return found == value.end() ? null_value : *found;
}

} // namespace vorna::scanner

// ---------------------------------------------------------------------------
// The session stores of a scan

namespace vorna::scanner {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// The 64-bit FNV-1a hash; the multiplication is meant to wrap. Bytes are taken as unsigned, so
// those from 0x80 up do not get sign-extended into the high bits. Store ids are built from it, so
// changing it changes every id.
std::uint64_t fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = kFnvOffsetBasis;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

// Keeps the fraction of a second; a clock set before the epoch reads as 0.
double wall_clock_seconds()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return nanoseconds < 0 ? 0.0 : static_cast<double>(nanoseconds) / 1e9;
}

// The scan time is fixed once here, and extra stores copy it, so one scan judges ages in all its
// stores against the same moment.
AgentStore home_store(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard)
{
    auto const& home = settings.home;
    AgentStore store;
    store.home = home;
    store.scan_time = settings.now ? *settings.now : wall_clock_seconds();
    store.evidence = settings.evidence;
    store.workers = settings.workers;
    store.claude_desktop_dir = join_path(home, "Library/Application Support/Claude");
    store.claude_projects = join_path(home, ".claude/projects");
    store.claude_sessions_dir = join_path(home, ".claude/sessions");
    store.codex_state_db = join_path(home, ".codex/state_5.sqlite");
    store.codex_worktrees = join_path(home, ".codex/worktrees");
    store.antigravity_dir = join_path(home, ".gemini/antigravity");
    store.antigravity_cli_dir = join_path(home, ".gemini/antigravity-cli");
    store.gemini_config_dir = join_path(home, ".gemini/config");
    store.antigravity_worktrees = join_path(home, ".gemini/antigravity/worktrees");
    store.opencode_db = join_path(home, ".local/share/opencode/opencode.db");
    store.read_guard = std::move(guard);
    return store;
}

// A copy of the home's store that reads only the agent home's own tool.
AgentStore extra_store(AgentStore const& base, AgentHome const& home)
{
    AgentStore store = base;
    // The base may already hold extra stores added for earlier homes; without this they would be
    // nested in the copy.
    store.extra_stores.clear();
    store.store_id = extra_store_id(home.tool, home.path);
    std::string const placeholder(kNoStorePath);
    // Every tool path is blanked first and only the home's own are set again below. A path left
    // out of this list would still point into the main home and be read twice.
    for (auto* path : {&store.claude_desktop_dir, &store.claude_projects, &store.claude_sessions_dir,
             &store.codex_state_db, &store.codex_worktrees, &store.antigravity_dir, &store.antigravity_cli_dir,
             &store.gemini_config_dir, &store.antigravity_worktrees, &store.opencode_db})
        *path = placeholder;
    auto const& root = home.path;
    if (home.tool == "claude") {
        store.claude_projects = join_path(root, "projects");
        store.claude_sessions_dir = join_path(root, "sessions");
    } else if (home.tool == "codex") {
        store.codex_state_db = join_path(root, "state_5.sqlite");
        store.codex_worktrees = join_path(root, "worktrees");
    } else if (home.tool == "gemini") {
        store.antigravity_dir = join_path(root, "antigravity");
        store.antigravity_cli_dir = join_path(root, "antigravity-cli");
        store.gemini_config_dir = join_path(root, "config");
        store.antigravity_worktrees = join_path(root, "antigravity/worktrees");
    } else {
        // Reached for every tool other than the three above, not just for one name.
        store.opencode_db = join_path(root, "opencode.db");
    }
    return store;
}

} // namespace

// The path is normalized and case-folded before hashing, so "/a/./B" and "/a/b" give one id. The
// mask keeps 48 bits, exactly 12 hexadecimal digits, and short values are padded: 0xabc with tool
// "codex" gives "#codex-000000000abc".
std::string extra_store_id(std::string_view tool, std::string_view path)
{
    auto low48 = fnv1a64(casefold(paths::normpath(path))) & 0xFFFF'FFFF'FFFFULL;
    return fmt::format("#{}-{:012x}", tool, low48);
}

std::string codex_store_folder(AgentStore const& store)
{
    return paths::dirname(store.codex_state_db);
}

ScanSettings default_scan_settings()
{
    ScanSettings settings;
    settings.home = home_dir();
    return settings;
}

// Takes over the time, home and evidence; every other setting, such as the 48-hour window, keeps
// its default.
ScanSettings scan_context(api::EngineOptions const& options)
{
    auto settings = default_scan_settings();
    settings.now = options.time_override;
    settings.home = options.home;
    settings.evidence = options.evidence;
    return settings;
}

AgentStore agent_stores(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard)
{
    auto store = home_store(settings, guard);
    // A given list is used as it stands, so an empty one means no extra stores; discovery runs
    // only when no list was given.
    auto homes = settings.homes ? *settings.homes : homes::discover_agent_homes(settings.home);
    for (auto const& home : homes) {
        if (home.access != "read" || home.origin == "default")
            continue;
        // An added folder may lie in a protected place; naming it is the
        // user's permission to read it.
        if (home.origin == "added")
            guard::allow_root(*guard, home.path);
        // Has to follow allow_root, so that the permission for an added folder already counts when
        // the guard is asked. A refused home is left out without an error.
        if (guard_resolve(*guard, home.path).refused)
            continue;
        store.extra_stores.push_back(extra_store(store, home));
    }
    return store;
}

// ---------------------------------------------------------------------------
// The parallel scan pool

namespace pool {

// The cap applies only to a chosen count: setting 12 stays 12, while setting 0 gives 8 on 16
// processors, 2 on 2 processors, and 4 when processors is 0 or negative.
std::size_t worker_count(std::size_t setting, long processors)
{
    if (setting != 0)
        return setting;
    auto chosen = processors > 0 ? static_cast<std::size_t>(processors) : kWorkersWhenUnknown;
    return std::min(chosen, kMaxChosenWorkers);
}

// Never more threads than items: 8 workers and 3 items give 3. With one worker or fewer than two
// items the result is 0, and run_scan_pool then works on the calling thread.
std::size_t thread_count(std::size_t workers, std::size_t items)
{
    if (workers < 2 || items < 2)
        return 0;
    return std::min(workers, items);
}

// sysconf gives -1 when it cannot tell; worker_count treats that as unknown.
long processors_online()
{
    return ::sysconf(_SC_NPROCESSORS_ONLN);
}

} // namespace pool

} // namespace vorna::scanner
