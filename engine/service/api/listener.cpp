/*
 * Turns the engine's updates into page events and its log text into lines on standard error.
 * page_event picks the event by the alternative the update holds and writes its payload, for a
 * hidden list through hidden_state_json, which builds the object piece by piece in the caller's
 * string. announce and engine_log call the listener directly, on the caller's thread. No function
 * here takes an engine lock.
 */
#include "engine/service/api/listener.h"

#include "engine/service/scan/json_text.h"

#include <fmt/format.h>

#include <cstdio>

namespace vorna::api {

using nlohmann::json;

namespace {

// The event payload grows from a small buffer; status events stay small
// because the document text never rides along.
constexpr std::size_t kPayloadStart = 128;

void append_text(std::string& out, std::string_view text)
{
    // Quotes and escapes come from the JSON writer, so callers hand over raw text and add no
    // quotes of their own.
    scan::append_compact_json(out, json(std::string(text)));
}

// Appends `"name":value,` for a time that is set; unset times are left out.
void append_time_if_set(std::string& out, std::string_view name, std::int64_t value)
{
    // The comma is part of the output, as in "seen_at":5, so another member must follow each call.
    if (value != 0)
        out += fmt::format("\"{}\":{},", name, value);
}

void append_session_mark(std::string& out, store::HiddenSession const& mark)
{
    out += '{';
    if (!mark.key.empty()) {
        out += "\"key\":";
        append_text(out, mark.key);
        out += ',';
    }
    // An account that is set but empty is still written, as "", while an empty key is left out.
    if (mark.account) {
        out += "\"account\":";
        append_text(out, *mark.account);
        out += ',';
    }
    append_time_if_set(out, "seen_at", mark.seen_at);
    append_time_if_set(out, "missing_since", mark.missing_since);
    append_time_if_set(out, "unchecked_since", mark.unchecked_since);
    // These members are written whatever the mark holds, so the object cannot end on the comma of
    // an optional one.
    out += fmt::format("\"at\":{},\"last\":{},\"title\":", mark.at, mark.last);
    append_text(out, mark.title);
    out += ",\"project\":";
    append_text(out, mark.project);
    out += '}';
}

void append_project_mark(std::string& out, store::HiddenProject const& mark)
{
    out += '{';
    append_time_if_set(out, "seen_at", mark.seen_at);
    append_time_if_set(out, "missing_since", mark.missing_since);
    append_time_if_set(out, "unchecked_since", mark.unchecked_since);
    out += fmt::format("\"at\":{},\"last\":{},\"name\":", mark.at, mark.last);
    append_text(out, mark.name);
    out += '}';
}

template <class Marks, class AppendMark>
void append_marks(std::string& out, Marks const& marks, AppendMark append_mark)
{
    out += '{';
    bool first = true;
    // std::map keeps the marks in byte order of their keys.
    for (auto const& [key, mark] : marks) {
        // The comma goes before each mark but the first, and an empty map gives {}.
        if (!first)
            out += ',';
        first = false;
        append_text(out, key);
        out += ':';
        append_mark(key, mark);
    }
    out += '}';
}

} // namespace

void announce(Engine& engine, ScanUpdate update)
{
    if (engine.listener)
        engine.listener->on_update(update);
}

void engine_log(Engine& engine, std::string const& line)
{
    if (engine.listener)
        engine.listener->log(line);
}

void hidden_state_json(store::HiddenState const& hidden, std::string& out)
{
    // Doubled braces are fmt's escape for one brace: revision 3 begins {"revision":3,"sessions":
    out += fmt::format("{{\"revision\":{},\"sessions\":", hidden.revision);
    append_marks(out, hidden.sessions,
        [&](std::string const&, store::HiddenSession const& mark) { append_session_mark(out, mark); });
    out += ",\"projects\":";
    append_marks(out, hidden.projects,
        [&](std::string const&, store::HiddenProject const& mark) { append_project_mark(out, mark); });
    out += '}';
}

PageEvent page_event(ScanUpdate const& update)
{
    PageEvent event;
    event.payload.reserve(kPayloadStart);
    if (auto const* scanning = std::get_if<ScanningUpdate>(&update.kind)) {
        // The name is a view of a constant that lives as long as the program, so the event may
        // outlive the update.
        event.name = kScanningEvent;
        event.payload = scanning->scanning ? "true" : "false";
    } else if (auto const* scan = std::get_if<ScanStatusUpdate>(&update.kind)) {
        event.name = kScanEvent;
        scan_status_json(scan->status, event.payload, DocumentText::Drop);
    } else if (auto const* hidden = std::get_if<HiddenUpdate>(&update.kind)) {
        event.name = kHiddenStateEvent;
        hidden_state_json(hidden->hidden, event.payload);
    }
    return event;
}

std::string diagnostic_line(std::optional<std::chrono::steady_clock::time_point> launch,
    std::chrono::steady_clock::time_point now, std::string_view text)
{
    std::int64_t ms = 0;
    // Launch at 1,000 ms and now at 1,250 ms gives +250ms; part of a millisecond is cut off.
    if (launch && now > *launch)
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *launch).count();
    return fmt::format("[vorna +{}ms] {}\n", ms, text);
}

void StderrScanListener::log(std::string const& line)
{
    auto text = diagnostic_line(m_launch, std::chrono::steady_clock::now(), line);
    // One call per line, under the stream's own lock, so that lines from
    // several threads do not interleave.
    flockfile(stderr);
    // The thread that holds the stream's lock may take it again, so fwrite and fflush do not block
    // on it here.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    funlockfile(stderr);
}

} // namespace vorna::api
