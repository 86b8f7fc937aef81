#include "src/bridge/turns_command.h"

#include "engine/catalog/database.h"
#include "engine/catalog/paging.h"
#include "engine/service/api/commands.h"
#include "engine/service/api/hidden.h"
#include "engine/service/transcript/conversation.h"
#include "engine/service/transcript/messages.h"
#include "src/bridge/catalog_commands.h"
#include "src/state/launch_clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna::bridge {

namespace {

constexpr std::string_view kCommand = "session_turns";

struct TurnsRequest {
    std::string key;
    std::optional<transcript::PageCursor> cursor;
};

// Everything the pooled read carries from the task's gates.
struct PreparedRead {
    // Shared ownership keeps the application state alive until the pooled read is over, even if
    // the caller has let go of its own pointer by then.
    std::shared_ptr<lib::AppState> state;
    std::string key;
    api::ResidentSession route;
    std::string session_id;
    std::optional<transcript::PageCursor> cursor;
    std::uint64_t generation = 0;
};

// A cursor's members given twice would be read as the last one given; the
// page never sends that, so it is refused like any other bad cursor.
std::optional<std::string> repeated_cursor_member(std::vector<RepeatedMember> const& repeated)
{
    // "/cursor" is a repeat in the cursor object itself and "/cursor/..." one in an object nested
    // in it. The slash in the second test keeps out a sibling such as "/cursors".
    for (auto const& member : repeated) {
        std::string_view const object = member.object;
        if (object == "/cursor" || object.starts_with("/cursor/"))
            return member.name;
    }
    return std::nullopt;
}

// A cursor that is left out or null leaves the optional empty and ends the parsing early. The
// repeat check stands before the decoding, because a decoded value no longer shows that a member
// came twice.
Result<TurnsRequest> turns_request(Arguments const& args, std::vector<RepeatedMember> const& repeated)
{
    TurnsRequest request;
    request.key = VORNA_TRY(args.text("key"));
    auto cursor = VORNA_TRY(args.optional_value("cursor"));
    if (!cursor || cursor->is_null())
        return request;
    if (auto twice = repeated_cursor_member(repeated))
        return std::unexpected(args.refusal("cursor", duplicate_field_text(*twice)));
    auto decoded = transcript::cursor_from_json(*cursor);
    if (!decoded)
        return std::unexpected(args.refusal("cursor", decoded.error()));
    request.cursor = std::move(*decoded);
    return request;
}

// The focus generation while the page's reader shows this key; none when it
// shows another session or nothing.
std::optional<std::uint64_t> focused_generation(lib::AppState& state, std::string const& key)
{
    // Loaded inside the callback, so the number is taken in the same step in which the key was
    // compared with the window's focused session.
    std::optional<std::uint64_t> generation;
    state.window.change([&](lib::WindowBlock& block) {
        if (block.focused_session == key)
            generation = state.focus_generation.load();
    });
    return generation;
}

// The catalog's source of the session as a hint; the connection closes here.
std::optional<std::string> catalog_hint(api::Engine& engine, std::string const& key)
{
    // No catalog, no row and a row without a source all end as no hint; the conversation is then
    // read without one instead of failing.
    auto reader = scanner::catalog::open_catalog_reader(api::catalog_path(engine));
    if (!reader)
        return std::nullopt;
    auto row = scanner::catalog::catalog_row_by_key(*reader, key);
    if (!row || !row->source)
        return std::nullopt;
    return transcript::transcript_hint(*row->source);
}

// On the blocking pool: the read and what follows it.
Result<std::string> read_turns(PreparedRead const& read)
{
    auto& state = *read.state;
    auto still_wanted = [&state, generation = read.generation] {
        return state.focus_generation.load() == generation;
    };
    // Asked before the catalog is opened, since the focus may have moved while this read waited
    // for a pool thread.
    if (!still_wanted())
        return std::unexpected(std::string(transcript::kSelectionChanged));
    auto& engine = *state.engine;
    auto page = transcript::read_conversation({
        .home = engine.scan_options.home,
        .tool = read.route.tool,
        .session_id = read.session_id,
        .cursor = read.cursor,
        .hint = catalog_hint(engine, read.key),
        .still_wanted = still_wanted,
    });
    // Tested before the page's own error: a read given up because the focus moved is then answered
    // as a changed selection, and is not logged as unavailable.
    if (!still_wanted())
        return std::unexpected(std::string(transcript::kSelectionChanged));
    if (!page) {
        lib::log_line("turns (" + read.route.tool + "): unavailable");
        return std::unexpected(std::move(page).error());
    }
    // Reached only with a page that was read and is still wanted, so a dropped or failed read
    // leaves the hidden marks alone.
    api::save_hidden_after_read(engine, {read.key, read.route.account, read.route.root}, page->last_activity_ms);
    lib::log_line(transcript::turns_log_line(read.route.tool, *page));
    return transcript::turn_page_text(*page);
}

} // namespace

void session_turns_task(std::shared_ptr<lib::AppState> const& state, bridge::Runtime& runtime,
    bridge::Arguments const& args, std::vector<RepeatedMember> const& repeated, bridge::Responder respond)
{
    // Borrows respond by reference, so it may be used only until respond is moved away in the last
    // statement.
    auto refuse = [&respond](std::string text) { respond(std::unexpected(std::move(text))); };
    auto request = turns_request(args, repeated);
    if (!request)
        return refuse(request.error());
    if (state->run_config.standin)
        return refuse(std::string(transcript::kStandin));
    auto generation = focused_generation(*state, request->key);
    if (!generation)
        return refuse(std::string(transcript::kOpenFirst));
    auto route = api::resume_command_for(*state->engine, request->key);
    if (!route)
        return refuse(route.error());
    auto session_id = transcript::conversation_session_id(route->tool, request->key, route->cli_session_id);
    if (!session_id)
        return refuse(std::string(transcript::kNoSessionId));
    // The gates above still read request->key and route, so their contents may be moved out only
    // here, after the last refusal.
    PreparedRead prepared {state, std::move(request->key), std::move(*route), std::move(*session_id),
        std::move(request->cursor), *generation};
    run_catalog_reading(runtime,
        {
            .command = kCommand,
            .in_flight = &state->turns_busy,
            .loading_text = transcript::kStillLoading,
            .stopped_text = transcript::kReaderStopped,
            .read = [prepared = std::move(prepared)] { return read_turns(prepared); },
        },
        std::move(respond));
}

} // namespace vorna::bridge
