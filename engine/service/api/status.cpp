/*
 * Builds the scan status, its JSON text, the hash of a scan document and the engine's part of the
 * boot payload. A document is hashed either by walking its value through HashingWriter or by
 * feeding the text spans of its members, and both routes frame each member with the same bytes so
 * that their results can be compared. build_scan_status combines a LastScan with engine settings
 * and the registry's groups, and scan_status_json turns that status into text. boot_engine_state
 * gathers status, hidden marks and products in one struct.
 */
#include "engine/service/api/status.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/text.h"
#include "engine/service/api/api.h"
#include "engine/service/scan/json_text.h"
#include "engine/service/scan/products.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

namespace vorna::api {

using nlohmann::json;

namespace {

// Writes the compact text of a value into the hasher through a small buffer,
// so that no second copy of the document text is built. Scalars are written
// by the document's own writer, so the bytes are those of the document text.
class HashingWriter {
public:
    explicit HashingWriter(SipHasher& hasher) : m_hasher(hasher) { m_buffer.reserve(kFlushAt + 256); }
    HashingWriter(HashingWriter const&) = delete;
    HashingWriter& operator=(HashingWriter const&) = delete;
    // The last partial buffer reaches the hasher only here, so the writer must be destroyed before
    // the hasher is finished. feed_compact guarantees this by keeping the writer local.
    ~HashingWriter() { m_hasher.update(m_buffer); }

    void write(json const& value)
    {
        if (value.is_object()) {
            m_buffer += '{';
            bool first = true;
            for (auto const& [name, member] : value.get_ref<json::object_t const&>()) {
                if (!first)
                    m_buffer += ',';
                first = false;
                // Overwriting the string inside one json value lets names go through the same
                // escaping as any other string, without building a new json value per member.
                m_name.get_ref<std::string&>() = name;
                scan::append_compact_json(m_buffer, m_name);
                m_buffer += ':';
                write(member);
            }
            m_buffer += '}';
        } else if (value.is_array()) {
            m_buffer += '[';
            bool first = true;
            for (auto const& item : value.get_ref<json::array_t const&>()) {
                if (!first)
                    m_buffer += ',';
                first = false;
                write(item);
            }
            m_buffer += ']';
        } else {
            scan::append_compact_json(m_buffer, value);
        }
        // Checked after every value, nested ones included, so a large object drains as it is
        // walked. A single long string can still push the buffer past kFlushAt before it is
        // flushed.
        if (m_buffer.size() >= kFlushAt) {
            m_hasher.update(m_buffer);
            m_buffer.clear();
        }
    }

private:
    static constexpr std::size_t kFlushAt = 4'096;
    SipHasher& m_hasher;
    std::string m_buffer;
    json m_name = std::string(); // reused for every member name
};

void feed_compact(SipHasher& hasher, json const& value)
{
    HashingWriter writer(hasher);
    writer.write(value);
}

void append_optional_text(std::string& out, std::optional<std::string> const& text)
{
    if (text)
        scan::append_compact_json(out, json(*text));
    else
        out += "null";
}

void append_optional_number(std::string& out, std::optional<std::uint64_t> const& number)
{
    if (number)
        out += fmt::format("{}", *number);
    else
        out += "null";
}

std::optional<std::string> read_whole_file(std::string const& path)
{
    // The largest possible cap amounts to no cap.
    return scanner::read_file_capped(path, std::numeric_limits<std::size_t>::max());
}

} // namespace

// --- the document hash ---

bool is_volatile_member(std::string_view name)
{
    return std::find(kVolatile.begin(), kVolatile.end(), name) != kVolatile.end();
}

DocumentHash document_hash(json const& document)
{
    SipHasher hasher;
    DocumentHash result {.hash = {}, .fresh = json::object()};
    if (document.is_object()) {
        // The value keeps its members in byte order of their names.
        for (auto const& [name, value] : document.items()) {
            // A volatile member adds "~", its name and a zero byte, but not its value. A new
            // generated_at therefore leaves the hash alone, while the member appearing or
            // vanishing changes it.
            if (is_volatile_member(name)) {
                hasher.update_byte('~');
                hasher.update(name);
                hasher.update_byte(0);
                result.fresh[name] = value;
                continue;
            }
            // The zero bytes keep name and value apart: {"a":1} feeds "a", 0, "1", 0. Compact JSON
            // escapes control characters, so a value's text holds no raw zero byte that could pass
            // for the end.
            hasher.update(name);
            hasher.update_byte(0);
            feed_compact(hasher, value);
            hasher.update_byte(0);
        }
    } else {
        // A document that is not an object has no members to set apart, so its whole text is
        // hashed and fresh stays an empty object.
        feed_compact(hasher, document);
    }
    // Padding to 16 digits keeps leading zeros, so a small digest has the same width as any other.
    result.hash = fmt::format("{:016x}", hasher.finish());
    return result;
}

DocumentHash document_hash(scan::ScanDocumentText const& document)
{
    // Differing counts mean that the spans and the value do not describe the same members, so the
    // value alone decides. The hash depends on order: both overloads agree only while members
    // lists the names in the byte order in which the value is walked.
    if (!document.value.is_object() || document.members.size() != document.value.size())
        return document_hash(document.value);
    // The spans hold each member's text as the document wrote it, so the
    // hashed bytes are the same as those of the walk over the value.
    SipHasher hasher;
    DocumentHash result {.hash = {}, .fresh = json::object()};
    std::string_view text = document.text;
    for (auto const& member : document.members) {
        if (is_volatile_member(member.name)) {
            hasher.update_byte('~');
            hasher.update(member.name);
            hasher.update_byte(0);
            result.fresh[member.name] = document.value.at(member.name);
            continue;
        }
        hasher.update(member.name);
        hasher.update_byte(0);
        hasher.update(text.substr(member.offset, member.length));
        hasher.update_byte(0);
    }
    result.hash = fmt::format("{:016x}", hasher.finish());
    return result;
}

// --- the status ---

std::uint64_t stale_after_ms(std::uint64_t interval_secs)
{
    // Two intervals in milliseconds plus one minute: 300 seconds give 660,000 ms, so one late or
    // missed scan does not make the document stale.
    return interval_secs * 2'000 + 60'000;
}

json registry_groups(std::optional<std::string> const& registry_path)
{
    // Every failure on the way (no path, unreadable file, bad UTF-8, not an object, no groups
    // array) ends in the same empty array, so a status can be built whatever state the registry is
    // in.
    if (!registry_path)
        return json::array();
    auto text = read_whole_file(*registry_path);
    if (!text || !scanner::text::is_valid_utf8(*text))
        return json::array();
    auto registry = scanner::parse_json_value_lenient(*text);
    if (!registry || !registry->is_object())
        return json::array();
    auto groups = registry->find("groups");
    if (groups == registry->end() || !groups->is_array())
        return json::array();
    return *groups;
}

ScanStatus build_scan_status(Engine const& engine, LastScan const& last)
{
    // ok needs both no error and a good_ms. A LastScan with neither an error nor a good scan gives
    // ok false with a null error, so readers must not take a null error for success. The interval
    // is loaded at each build, so a changed setting moves stale_after_ms with the next status.
    return ScanStatus {
        .seq = last.seq,
        .ok = !last.error && last.good_ms.has_value(),
        .error = last.error,
        .attempted_ms = last.attempted_ms,
        .duration_ms = last.duration_ms,
        .good_ms = last.good_ms,
        .hash = last.hash,
        .fresh = last.fresh,
        .json = last.json,
        .stale_after_ms = stale_after_ms(engine.interval_secs.load()),
        .standin = engine.standin,
        .groups = registry_groups(engine.scan_options.registry_path),
    };
}

void scan_status_json(ScanStatus const& status, std::string& out, DocumentText document)
{
    // Text is appended to whatever out already holds. The doubled braces are fmt's escape for a
    // literal one.
    out += fmt::format("{{\"seq\":{},\"ok\":{},\"error\":", status.seq, status.ok);
    append_optional_text(out, status.error);
    out += fmt::format(",\"attempted_ms\":{},\"duration_ms\":{},\"good_ms\":", status.attempted_ms, status.duration_ms);
    append_optional_number(out, status.good_ms);
    out += ",\"hash\":";
    append_optional_text(out, status.hash);
    out += ",\"fresh\":";
    scan::append_compact_json(out, status.fresh ? *status.fresh : json(nullptr));
    out += ",\"json\":";
    if (document == DocumentText::Keep)
        append_optional_text(out, status.json);
    else
        out += "null";
    out += fmt::format(",\"stale_after_ms\":{},\"standin\":{},\"groups\":", status.stale_after_ms, status.standin);
    scan::append_compact_json(out, status.groups);
    out += '}';
}

// --- the boot payload's engine share ---

EngineBootState boot_engine_state(Engine& engine)
{
    EngineBootState state;
    if (engine.standin)
        state.products = nullptr;
    else
        state.products = scan::source_status(scanner::text::lossy_utf8(engine.scan_options.home), {});
    state.hidden = hidden_snapshot(engine);
    state.scan = current_scan_status(engine);
    // Hidden marks, status and flag are read one after another with no lock taken here across
    // them, so they need not describe exactly the same instant.
    state.scanning = engine.scan_flight.in_flight();
    return state;
}

} // namespace vorna::api
