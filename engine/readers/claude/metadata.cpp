#include "engine/readers/claude/metadata.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/json_pick.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/session_record.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/foundations/truthiness.h"
#include "engine/readers/claude/records.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vorna::scanner {

namespace {

constexpr std::uint64_t kMetadataWindow = 65536;
constexpr std::size_t kCwdCharacters = 4096;
constexpr std::size_t kEntrypointLimit = 32;
constexpr std::size_t kTitleLimit = 60;
constexpr std::size_t kAccountPartLimit = 256;
constexpr std::uint64_t kTailWaitWindow = 16384;
constexpr int kTailWaitWindows = 8; // 131,072 bytes
constexpr std::size_t kRawValueBytes = 4096;
constexpr std::size_t kDesktopIndexFiles = 8192;
constexpr std::size_t kDesktopHeadBytes = 1024;
constexpr std::size_t kCliIdBytes = 256;

// --- reading ---

std::vector<std::string_view> split_lines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(bytes.substr(start));
            return lines;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
}

// --- record fields ---

std::string const* non_empty_string(nlohmann::json const& record, std::string_view key)
{
    auto const& value = member(record, key);
    if (!value.is_string() || value.get_ref<std::string const&>().empty())
        return nullptr;
    return &value.get_ref<std::string const&>();
}

bool has_type(nlohmann::json const& record, std::string_view type)
{
    auto const& value = member(record, "type");
    return value.is_string() && value.get_ref<std::string const&>() == type;
}

// --- transcript metadata ---

// The members the head and tail readers below look at; the rest of each
// record (its message above all) is only scanned.
constexpr std::array kMetadataMembers = {
    JsonKeep {"type"},
    JsonKeep {"cwd"},
    JsonKeep {"relocatedCwd"},
    JsonKeep {"entrypoint"},
    JsonKeep {"customTitle"},
    JsonKeep {"aiTitle"},
    JsonKeep {"agentName"},
    JsonKeep {"ownerAccountUuid"},
    JsonKeep {"ownerOrganizationUuid"},
};
constexpr JsonShape kMetadataShape {kMetadataMembers};

void take_record_cwd(nlohmann::json const& record, TranscriptMetadata& meta)
{
    if (meta.cwd)
        return;
    auto const* cwd = non_empty_string(record, "cwd");
    if (!cwd && has_type(record, "relocated"))
        cwd = non_empty_string(record, "relocatedCwd");
    if (cwd)
        meta.cwd = std::string(text::first_scalars(*cwd, kCwdCharacters));
}

void take_record_entrypoint(nlohmann::json const& record, TranscriptMetadata& meta)
{
    if (meta.entrypoint)
        return;
    if (auto const* entrypoint = non_empty_string(record, "entrypoint"))
        meta.entrypoint = clean_title(*entrypoint, kEntrypointLimit);
}

// A title the person gave replaces any other; the first one Claude Code
// made up (or the agent's name) only stands in until then.
void take_record_title(nlohmann::json const& record, TranscriptMetadata& meta)
{
    if (has_type(record, "custom-title")) {
        if (auto const* title = non_empty_string(record, "customTitle"))
            meta.title = clean_title(*title, kTitleLimit);
        return;
    }
    if (meta.title)
        return;
    std::string const* title = nullptr;
    if (has_type(record, "ai-title"))
        title = non_empty_string(record, "aiTitle");
    else if (has_type(record, "agent-name"))
        title = non_empty_string(record, "agentName");
    if (title)
        meta.title = clean_title(*title, kTitleLimit);
}

void take_head_record(nlohmann::json const& record, TranscriptMetadata& meta)
{
    take_record_cwd(record, meta);
    take_record_entrypoint(record, meta);
    take_record_title(record, meta);
    if (has_type(record, "bridge-session") && !meta.account) {
        if (auto const* owner = non_empty_string(record, "ownerAccountUuid")) {
            auto const& organization = member(record, "ownerOrganizationUuid");
            auto org_text = organization.is_string() ? std::string_view(organization.get_ref<std::string const&>())
                                                     : std::string_view("?");
            meta.account = clean_title(*owner, kAccountPartLimit) + "/" + clean_title(org_text, kAccountPartLimit);
        }
    }
}

void take_raw_entrypoint(std::string_view line, TranscriptMetadata& meta)
{
    if (meta.entrypoint)
        return;
    if (auto entrypoint = claude::find_raw_string_field(line, "entrypoint"))
        meta.entrypoint = clean_title(*entrypoint, kEntrypointLimit);
}

void take_head_line(std::string_view line, TranscriptMetadata& meta)
{
    auto record = parse_json_picked(line, kMetadataShape);
    if (!record) {
        if (!meta.cwd)
            meta.cwd = claude::find_raw_string_field(line, "cwd");
        take_raw_entrypoint(line, meta);
        return;
    }
    if (record->is_object())
        take_head_record(*record, meta);
}

// A record cut off at the end of the head window.
void take_partial_line(std::string_view line, TranscriptMetadata& meta)
{
    if (!meta.cwd) {
        meta.cwd = claude::find_raw_string_field(line, "cwd");
        if (!meta.cwd)
            meta.cwd = claude::find_raw_string_field(line, "relocatedCwd");
    }
    take_raw_entrypoint(line, meta);
}

bool read_metadata_head(std::string const& path, TranscriptMetadata& meta)
{
    auto bytes = read_file_capped(path, kMetadataWindow);
    if (!bytes)
        return false;
    auto lines = split_lines(*bytes);
    std::optional<std::string_view> partial;
    if (bytes->size() == kMetadataWindow && bytes->back() != '\n') {
        partial = lines.back();
        lines.pop_back();
    }
    for (auto line : lines)
        take_head_line(line, meta);
    if (partial)
        take_partial_line(*partial, meta);
    return true;
}

// The tail only fills a missing cwd or entrypoint, the record nearest the end first.
void fill_from_metadata_tail(std::string const& path, TranscriptMetadata& meta)
{
    auto stamp = file_stamp(path);
    if (!stamp || stamp->size <= 0)
        return;
    auto file = open_for_reading(path);
    if (!file)
        return;
    auto const& fd = *file;
    auto size = static_cast<std::uint64_t>(stamp->size);
    auto start = size > kMetadataWindow ? size - kMetadataWindow : 0;
    auto bytes = read_string_at(fd.get(), start, static_cast<std::size_t>(size - start));
    if (!bytes)
        return;
    auto lines = split_lines(*bytes);
    std::size_t first = start > 0 ? 1 : 0;
    for (auto i = lines.size(); i > first && !(meta.cwd && meta.entrypoint); --i) {
        auto record = parse_json_picked(lines[i - 1], kMetadataShape);
        if (!record || !record->is_object())
            continue;
        if (!meta.cwd) {
            if (auto const* cwd = non_empty_string(*record, "cwd"))
                meta.cwd = std::string(text::first_scalars(*cwd, kCwdCharacters));
        }
        take_record_entrypoint(*record, meta);
    }
}

// --- tail wait ---

struct TailWaitState {
    double time = 0;
    bool asks_taken = false;
    std::vector<std::string> asks;
    bool wrap_up_decided = false;
    std::optional<std::string> wrap_up_kind;

    bool settled() const { return time > 0 && asks_taken && wrap_up_decided; }
};

void take_tail_record(nlohmann::json const& record, std::string_view session_id, TailWaitState& state)
{
    state.time = std::max(state.time, classify_claude_record(record, session_id));
    if (!is_main_turn_record(record))
        return;
    // Only the last main-turn record of the file says what is being asked.
    if (!state.asks_taken) {
        state.asks_taken = true;
        for (auto const& ask : collect_ask_tool_uses(record))
            state.asks.emplace_back(ask.kind);
    }
    if (state.wrap_up_decided)
        return;
    if (is_user_prompt_record(record)) {
        state.wrap_up_decided = true;
        return;
    }
    auto call = read_wrap_up_call(record);
    if (call.kind == WrapUpCall::Kind::NoCall)
        return;
    state.wrap_up_decided = true;
    if (call.kind == WrapUpCall::Kind::Wait)
        state.wrap_up_kind = call.wait_kind;
}

// Takes the window's lines from the last; gives its first line, which may be
// cut, unless the window begins the file.
std::string take_tail_window(std::string_view window, bool begins_file, std::string_view session_id,
    TailWaitState& state)
{
    auto lines = split_lines(window);
    std::size_t first = begins_file ? 0 : 1;
    for (auto i = lines.size(); i > first; --i) {
        if (auto record = parse_json_value_lenient(lines[i - 1]))
            take_tail_record(*record, session_id, state);
    }
    return begins_file ? std::string() : std::string(lines.front());
}

} // namespace

TranscriptMetadata claude_transcript_metadata(std::string const& path, std::uint64_t size, std::uint64_t& budget)
{
    TranscriptMetadata meta;
    auto head_charge = std::min(size, kMetadataWindow);
    if (size == 0 || budget < head_charge)
        return meta;
    budget -= head_charge;
    if (!read_metadata_head(path, meta))
        return meta;
    if (size <= kMetadataWindow || (meta.cwd && meta.entrypoint))
        return meta;
    auto tail_charge = std::min(size - kMetadataWindow, kMetadataWindow);
    if (budget < tail_charge)
        return meta;
    budget -= tail_charge;
    fill_from_metadata_tail(path, meta);
    return meta;
}

TailWait claude_tail_wait(std::string const& path, std::string_view session_id)
{
    auto stamp = file_stamp(path);
    if (!stamp || stamp->size <= 0)
        return {};
    auto file = open_for_reading(path);
    if (!file)
        return {};
    auto const& fd = *file;
    TailWaitState state;
    auto end = static_cast<std::uint64_t>(stamp->size);
    std::string carry;
    for (int window = 0; window < kTailWaitWindows; ++window) {
        auto start = end > kTailWaitWindow ? end - kTailWaitWindow : 0;
        auto bytes = read_string_at(fd.get(), start, static_cast<std::size_t>(end - start));
        if (!bytes)
            break;
        bytes->append(carry);
        carry = take_tail_window(*bytes, start == 0, session_id, state);
        if (start == 0 || state.settled())
            break;
        end = start;
    }
    TailWait result;
    result.time = state.time;
    if (state.wrap_up_kind)
        result.kinds.push_back(*state.wrap_up_kind);
    result.kinds.insert(result.kinds.end(), state.asks.begin(), state.asks.end());
    return result;
}

// --- desktop index ---

namespace {

using DesktopIndex = std::shared_ptr<DesktopFilesByCliId const>;

using DesktopIndexes = cache::Cache<std::string, DesktopIndex, cache::ForTheRun, cache::NeverFull>;

// By desktop folder; built once a run.
DesktopIndexes& desktop_indexes()
{
    static DesktopIndexes indexes;
    return indexes;
}

DesktopIndex empty_desktop_index()
{
    static auto const empty = std::make_shared<DesktopFilesByCliId const>();
    return empty;
}

DesktopIndex build_desktop_index(ReadGuard& guard, std::string const& desktop_dir)
{
    auto files = list_files_at_depth(guard, join_path(desktop_dir, "claude-code-sessions"), 2, "local_", ".json");
    auto index = std::make_shared<DesktopFilesByCliId>();
    auto count = std::min(files.size(), kDesktopIndexFiles);
    for (std::size_t i = 0; i < count; ++i) {
        auto head = read_file_capped(files[i], kDesktopHeadBytes);
        if (!head)
            continue;
        auto cli_id = claude::find_raw_string_field(*head, "cliSessionId");
        if (!cli_id || cli_id->size() > kCliIdBytes)
            continue;
        (*index)[*cli_id] = files[i];
    }
    return index;
}

} // namespace

std::shared_ptr<DesktopFilesByCliId const> desktop_files_by_cli_id(AgentStore const& store)
{
    // An extra store has no desktop folder; asking for it must not touch the guard.
    if (store.claude_desktop_dir == kNoStorePath || !store.read_guard)
        return empty_desktop_index();
    // Held through the build: a second caller takes the index the first built.
    return *desktop_indexes().read_through_held(store.claude_desktop_dir, {}, [&] {
        return std::optional(build_desktop_index(*store.read_guard, store.claude_desktop_dir));
    });
}

void clear_desktop_files_by_cli_id_for_tests()
{
    desktop_indexes().clear();
}

// --- raw field search ---

namespace claude {

namespace {

// The offset of the closing quote of the value opened at open_quote, within
// the bytes a value of at most kRawValueBytes can take.
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t open_quote)
{
    auto limit = std::min(text.size(), open_quote + 1 + kRawValueBytes + 1);
    for (auto i = open_quote + 1; i < limit; ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> find_raw_string_field(std::string_view text, std::string_view key)
{
    std::string needle;
    needle.reserve(key.size() + 4);
    needle.append("\"").append(key).append("\":\"");
    auto at = text.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto open_quote = at + needle.size() - 1;
    auto close_quote = closing_quote(text, open_quote);
    if (!close_quote)
        return std::nullopt;
    try {
        auto value = nlohmann::json::parse(text.substr(open_quote, *close_quote - open_quote + 1), nullptr, false);
        if (!value.is_string() || value.get_ref<std::string const&>().empty())
            return std::nullopt;
        return value.get<std::string>();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace claude
} // namespace vorna::scanner
