#include "engine/catalog/light_index.h"

#include "engine/catalog/markers.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row_fields.h"
#include "engine/foundations/text.h"
#include "engine/foundations/truthiness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorna::scanner::catalog {

namespace {

using json = nlohmann::json;

// --- values ---

// A value as the row query gives it, looked at in place.
using Cell = ScanValue;
using Kind = SqliteValue::Kind;

Cell integer_cell(std::int64_t value)
{
    return {Kind::Integer, value, 0, {}};
}

Cell real_cell(double value)
{
    return {Kind::Float, 0, value, {}};
}

Cell text_cell(std::string_view value)
{
    return {Kind::Text, 0, 0, value};
}

Cell cell_of(SqliteValue const& value)
{
    switch (value.kind()) {
    case Kind::Integer:
        return integer_cell(*value.as_integer());
    case Kind::Float:
        return real_cell(*value.as_float());
    case Kind::Text:
        return text_cell(*value.as_text());
    case Kind::Blob:
        return {Kind::Blob, 0, 0, *value.as_blob()};
    case Kind::Null:
        break;
    }
    return {};
}

// A non-zero number, or a non-empty text or blob.
bool truthy(Cell const& cell)
{
    switch (cell.kind) {
    case Kind::Integer:
        return cell.integer != 0;
    case Kind::Float:
        return cell.real != 0.0;
    case Kind::Text:
    case Kind::Blob:
        return !cell.bytes.empty();
    case Kind::Null:
        break;
    }
    return false;
}

// Whole seconds, rounded half away from zero; negative and NaN give 0, and
// values past the range give the largest one.
std::int64_t whole_seconds_of(double real)
{
    if (std::isnan(real) || real <= 0.0)
        return 0;
    double const rounded = std::round(real);
    if (rounded >= 9'223'372'036'854'775'808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

std::int64_t whole_seconds(Cell const& cell)
{
    if (cell.kind == Kind::Integer)
        return cell.integer < 0 ? 0 : cell.integer;
    return cell.kind == Kind::Float ? whole_seconds_of(cell.real) : 0;
}

// Truncated to an unsigned whole number; negative and NaN give 0.
std::uint64_t count_of(double real)
{
    if (std::isnan(real) || real <= 0.0)
        return 0;
    if (real >= 18'446'744'073'709'551'616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(real);
}

std::uint64_t count(Cell const& cell)
{
    if (cell.kind == Kind::Integer)
        return cell.integer < 0 ? 0 : static_cast<std::uint64_t>(cell.integer);
    return cell.kind == Kind::Float ? count_of(cell.real) : 0;
}

// The row query fails on a text column that is not UTF-8.
bool readable(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return text::is_valid_utf8(text);
    }
    return true;
}

// --- one session ---

// The values a light row is made of, as the row query gives them: the
// table's columns and the members of the row text.
struct LightCells {
    Cell key, root, updated, started, status, archived, surface, account, parent, subagents, local_id, wait_kind,
        entry, purged, folder_gone;
};

// The row query's fifteen columns, in that order.
constexpr std::string_view kRowColumns =
    "SELECT key, root, updated, coalesce(json_extract(row,'$.started_ts'),0), status, archived,\n"
    "                json_extract(row,'$.surface'), json_extract(row,'$.account'), json_extract(row,'$.parent'),\n"
    "                coalesce(json_extract(row,'$.subagents'),0), json_extract(row,'$.local_id'), "
    "json_extract(row,'$.wait_kind'),\n"
    "                json_extract(row,'$.entry'), json_extract(row,'$.purged'), json_extract(row,'$.folder_gone')\n"
    "                FROM ";

LightCells cells_of(SqliteRow const& row)
{
    auto at = [&](std::size_t i) { return i < row.size() ? cell_of(row[i]) : Cell {}; };
    return {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(11), at(12), at(13),
        at(14)};
}

enum Flag : std::int64_t {
    kFlagArchived = 1,
    kFlagDesktop = 2,
    kFlagCodex = 4,
    kFlagAutomated = 8,
    kFlagPurged = 16,
    kFlagFolderGone = 32,
    kFlagClaudeCleanup = 64,
};

constexpr std::string_view kAskingKinds[] = {
    "ask", "plan", "blocked", "question", "needs you", "permission", "needs action"};

struct KeyParts {
    std::string_view tool;
    std::string_view id;
};

KeyParts split_key(std::string_view key)
{
    auto colon = key.find(':');
    if (colon == std::string_view::npos)
        return {"claude", key};
    return {key.substr(0, colon), key.substr(colon + 1)};
}

std::string_view surface_word(std::string_view tool, std::string_view surface, Cell const& entry)
{
    if (tool == "claude") {
        if (surface == "desktop" || (entry.is_text() && entry.bytes == "claude-desktop"))
            return "desktop";
        if (entry.is_text() && entry.bytes.starts_with("sdk"))
            return "automated";
        return "terminal";
    }
    return surface == "cli" ? "terminal" : "desktop";
}

bool is_asking_kind(std::string_view kind)
{
    return std::ranges::find(kAskingKinds, kind) != std::end(kAskingKinds);
}

constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();

// One session as the index lists it. The texts are views into the values
// it was made from.
struct LightSession {
    std::string_view key; // empty for a key that is not text
    std::string_view root;
    std::string_view account;
    std::string_view wait_kind; // for state 4 only
    std::string_view parent;    // empty: none
    std::string_view local_id;  // empty: none
    std::int64_t t = 0;
    std::int64_t s = 0;
    std::uint64_t subagents = 0;
    std::int64_t state = 0;
    std::int64_t flags = 0;
    // The root's and account's numbers in the scan's pools, when known.
    std::uint32_t root_id = kNoId;
    std::uint32_t account_id = kNoId;
};

std::int64_t state_code(LightCells const& cells, std::string_view tool, std::string_view& kind)
{
    if (!cells.status.is_text())
        return 0;
    auto const status = cells.status.bytes;
    if (status == "suggested")
        return 2;
    if (status == "moved")
        return 3;
    if (status != "waiting")
        return 0;
    kind = cells.wait_kind.text_or(tool == "codex" ? "unread" : "needs you");
    return is_asking_kind(kind) ? 1 : 4;
}

std::int64_t flags_of(LightCells const& cells, std::string_view tool)
{
    std::int64_t bits = 0;
    if (truthy(cells.archived))
        bits |= kFlagArchived;
    auto word = surface_word(tool, cells.surface.text_or("cli"), cells.entry);
    if (word == "desktop")
        bits |= kFlagDesktop;
    if (tool == "codex")
        bits |= kFlagCodex;
    if (word == "automated")
        bits |= kFlagAutomated;
    if (cells.purged.is_text()) {
        bits |= kFlagPurged;
        if (cells.purged.bytes == "claude-cleanup")
            bits |= kFlagClaudeCleanup;
    }
    if (truthy(cells.folder_gone))
        bits |= kFlagFolderGone;
    return bits;
}

LightSession session_of(LightCells const& cells)
{
    LightSession session;
    session.key = cells.key.text_or("");
    auto const tool = split_key(session.key).tool;
    session.root = cells.root.text_or("");
    session.t = whole_seconds(cells.updated);
    session.s = whole_seconds(cells.started);
    session.state = state_code(cells, tool, session.wait_kind);
    session.flags = flags_of(cells, tool);
    session.account = cells.account.text_or("unknown");
    session.parent = cells.parent.text_or("");
    session.subagents = count(cells.subagents);
    session.local_id = cells.local_id.text_or("");
    return session;
}

// --- the index text ---

// A text as nlohmann's dump writes it. Well-formed UTF-8 passes unchanged,
// so only other text needs the library and its replacement characters.
void append_json_text(std::string& out, std::string_view text)
{
    if (!readable(text)) {
        out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    text::append_json_string(out, text);
}

template <class Number>
void append_number(std::string& out, Number value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The elements of one JSON array, written as they come.
class ArrayText {
public:
    template <class Number>
    void add_number(Number value)
    {
        separate();
        append_number(m_text, value);
    }

    void add_text(std::string_view value)
    {
        separate();
        append_json_text(m_text, value);
    }

    void add_pair(std::size_t i, std::string_view value)
    {
        separate();
        m_text += '[';
        append_number(m_text, i);
        m_text += ',';
        append_json_text(m_text, value);
        m_text += ']';
    }

    void add_pair(std::size_t i, std::uint64_t value)
    {
        separate();
        m_text += '[';
        append_number(m_text, i);
        m_text += ',';
        append_number(m_text, value);
        m_text += ']';
    }

    void write(std::string& out) const
    {
        out += '[';
        out += m_text;
        out += ']';
    }

    void reserve(std::size_t bytes) { m_text.reserve(bytes); }
    std::size_t size() const { return m_text.size() + 2; }

private:
    void separate()
    {
        if (m_any)
            m_text += ',';
        m_any = true;
    }

    std::string m_text;
    bool m_any = false;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};

// Texts kept once each and numbered in order of first sight; a text seen
// again right away costs no lookup.
class TextPool {
public:
    std::uint32_t id_of(std::string_view text)
    {
        if (m_last != kNoId && m_texts[m_last] == text)
            return m_last;
        auto found = m_ids.find(text);
        if (found == m_ids.end()) {
            found = m_ids.emplace(std::string(text), static_cast<std::uint32_t>(m_texts.size())).first;
            // Hash table nodes stay put, and with them this view.
            m_texts.push_back(found->first);
        }
        m_last = found->second;
        return m_last;
    }

    std::string_view text(std::uint32_t id) const { return m_texts[id]; }
    std::size_t size() const { return m_texts.size(); }

private:
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> m_ids;
    std::vector<std::string_view> m_texts;
    std::uint32_t m_last = kNoId;
};

// Distinct texts in order of first appearance, referred to by position. A
// text may come with its number in a pool, which then stands for the text.
class TextTable {
public:
    std::size_t position_of(std::string_view text, std::uint32_t pool_id = kNoId)
    {
        if (pool_id != kNoId && pool_id < m_by_pool_id.size() && m_by_pool_id[pool_id] != kNoId)
            return m_by_pool_id[pool_id];
        auto const before = m_pool.size();
        auto const position = m_pool.id_of(text);
        if (m_pool.size() != before)
            m_texts.add_text(text);
        if (pool_id != kNoId) {
            if (pool_id >= m_by_pool_id.size())
                m_by_pool_id.resize(pool_id + 1, kNoId);
            m_by_pool_id[pool_id] = position;
        }
        return position;
    }

    ArrayText const& texts() const { return m_texts; }

private:
    TextPool m_pool;
    ArrayText m_texts;
    std::vector<std::uint32_t> m_by_pool_id;
};

// The light index text, built a session at a time in index order.
class LightIndexText {
public:
    // Room for this many sessions whose keys take this many bytes.
    void reserve(std::size_t sessions, std::size_t key_bytes)
    {
        m_ids.reserve(key_bytes + 3 * sessions);
        for (auto* seconds : {&m_t, &m_s})
            seconds->reserve(11 * sessions);
        for (auto* small : {&m_a, &m_f, &m_p, &m_st, &m_tl})
            small->reserve(4 * sessions);
    }

    void add(LightSession const& session)
    {
        std::size_t const i = m_count++;
        auto key = split_key(session.key);
        m_ids.add_text(key.id);
        m_tl.add_number(m_tools.position_of(key.tool));
        m_p.add_number(m_roots.position_of(session.root, session.root_id));
        m_t.add_number(session.t);
        m_s.add_number(session.s);
        m_st.add_number(session.state);
        if (session.state == 4)
            m_rk.add_pair(i, session.wait_kind);
        m_f.add_number(session.flags);
        m_a.add_number(m_accounts.position_of(session.account, session.account_id));
        if (!session.parent.empty())
            m_par.add_pair(i, session.parent);
        if (session.subagents > 0)
            m_sub.add_pair(i, session.subagents);
        if (!session.local_id.empty())
            m_lid.add_pair(i, session.local_id);
    }

    // The object with its members in order of their names; base and gone
    // only in the since form.
    std::string finish(std::string const& revision, std::optional<std::string_view> base,
        ArrayText const* gone) const
    {
        std::string out;
        std::size_t room = 256 + revision.size() + (base ? base->size() : 0) + (gone ? gone->size() : 0);
        for (auto const* array : {&m_a, &m_f, &m_ids, &m_lid, &m_p, &m_par, &m_rk, &m_s, &m_st, &m_sub, &m_t, &m_tl,
                 &m_tools.texts(), &m_roots.texts(), &m_accounts.texts()})
            room += array->size() + 16;
        out.reserve(room);
        auto member = [&](std::string_view name, ArrayText const& array) {
            out += out.empty() ? "{\"" : ",\"";
            out += name;
            out += "\":";
            array.write(out);
        };
        auto text_member = [&](std::string_view name, std::string const& text) {
            out += ",\"";
            out += name;
            out += "\":";
            out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
        };
        member("a", m_a);
        member("accounts", m_accounts.texts());
        if (base)
            text_member("base", std::string(*base));
        member("f", m_f);
        if (gone)
            member("gone", *gone);
        member("ids", m_ids);
        member("lid", m_lid);
        member("p", m_p);
        member("par", m_par);
        text_member("rev", revision);
        member("rk", m_rk);
        member("roots", m_roots.texts());
        member("s", m_s);
        member("st", m_st);
        member("sub", m_sub);
        member("t", m_t);
        member("tl", m_tl);
        member("tools", m_tools.texts());
        out += '}';
        return out;
    }

private:
    std::size_t m_count = 0;
    ArrayText m_a, m_f, m_ids, m_lid, m_p, m_par, m_rk, m_s, m_st, m_sub, m_t, m_tl;
    TextTable m_tools, m_roots, m_accounts;
};

std::string_view listing_view(MetadataCatalog const& reader)
{
    return reader.hidden_view ? "temp.active_catalog" : "temp.available_catalog";
}

// --- numbers as SQLite reads them ---

// Whether a JSON number literal stands for exactly this double. SQLite's own
// conversion is exact for those (15 significant digits and a power of ten it
// holds exactly), whichever of its versions reads it.
bool is_exact_decimal(std::string_view literal, double value)
{
    std::size_t at = 0;
    if (at < literal.size() && literal[at] == '-')
        ++at;
    std::uint64_t significand = 0;
    int digits = 0;
    int exponent = 0;
    auto take = [&](char c) {
        int const digit = c - '0';
        if (significand == 0 && digit == 0)
            return true;
        if (++digits > 15)
            return false;
        significand = significand * 10 + static_cast<std::uint64_t>(digit);
        return true;
    };
    for (; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
        if (!take(literal[at]))
            return false;
    }
    if (at < literal.size() && literal[at] == '.') {
        for (++at; at < literal.size() && literal[at] >= '0' && literal[at] <= '9'; ++at) {
            if (!take(literal[at]))
                return false;
            --exponent;
        }
    }
    if (at < literal.size() && (literal[at] == 'e' || literal[at] == 'E')) {
        ++at;
        bool negative = false;
        if (at < literal.size() && (literal[at] == '+' || literal[at] == '-'))
            negative = literal[at++] == '-';
        int written = 0;
        for (; at < literal.size(); ++at) {
            written = written * 10 + (literal[at] - '0');
            if (written > 400)
                return false;
        }
        exponent += negative ? -written : written;
    }
    if (significand == 0)
        return value == 0.0;
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    constexpr std::uint64_t kExactLimit = std::uint64_t {1} << 53;
    double const magnitude = std::fabs(value);
    if (exponent >= 0) {
        if (exponent > 22)
            return false;
        std::uint64_t whole = significand;
        for (int i = 0; i < exponent; ++i) {
            if (whole > kExactLimit / 10)
                return false;
            whole *= 10;
        }
        return static_cast<double>(whole) == magnitude;
    }
    if (exponent < -22)
        return false;
    double scale = 1;
    for (int i = 0; i < -exponent; ++i)
        scale *= 10;
    return std::fma(magnitude, scale, -static_cast<double>(significand)) == 0.0;
}

std::optional<double> real_literal(std::string_view literal)
{
    double value = 0;
    auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (error != std::errc() || end != literal.data() + literal.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A real literal's value when what the row query makes of it is sure to be
// what it makes of this value. SQLite's conversion may miss the correctly
// rounded value by a unit in the last place, so the answer must be the same
// a few units either side (use never falls as its argument grows), or the
// literal must be exact.
template <class Use>
std::optional<double> settled_real(std::string_view literal, Use const& use)
{
    auto value = real_literal(literal);
    if (!value || is_exact_decimal(literal, *value))
        return value;
    double low = *value;
    double high = *value;
    for (int step = 0; step < 4; ++step) {
        low = std::nextafter(low, -std::numeric_limits<double>::infinity());
        high = std::nextafter(high, std::numeric_limits<double>::infinity());
    }
    if (use(low) != use(high))
        return std::nullopt;
    return value;
}

// A real read only for whether it is zero.
std::optional<double> settled_truth(std::string_view literal)
{
    auto value = real_literal(literal);
    if (!value || is_exact_decimal(literal, *value) || std::fabs(*value) >= 1e-290)
        return value;
    return std::nullopt;
}

// --- the members as cells ---

// Turns the reader's members into the cells the row query would have given,
// or refuses when only SQLite can tell.
class MemberCells {
public:
    bool fill(RowFieldValues const& values, LightCells& cells)
    {
        return text_member(values, RowField::Surface, false, cells.surface)
            && text_member(values, RowField::Account, true, cells.account)
            && text_member(values, RowField::Parent, true, cells.parent)
            && text_member(values, RowField::LocalId, true, cells.local_id)
            && text_member(values, RowField::WaitKind, true, cells.wait_kind)
            && text_member(values, RowField::Entry, false, cells.entry)
            && text_member(values, RowField::Purged, false, cells.purged)
            && number_member(values, RowField::StartedTs, cells.started)
            && number_member(values, RowField::Subagents, cells.subagents)
            && number_member(values, RowField::FolderGone, cells.folder_gone);
    }

private:
    // A member read as text or as nothing. An object or array comes back as
    // SQLite's rendering of it, which matters only where the text is kept.
    bool text_member(RowFieldValues const& values, RowField which, bool kept, Cell& cell)
    {
        auto const& member = field_of(values, which);
        switch (member.type) {
        case RowFieldValue::Type::Missing:
        case RowFieldValue::Type::Null:
            cell = {};
            return true;
        case RowFieldValue::Type::True:
        case RowFieldValue::Type::False:
        case RowFieldValue::Type::Number:
            // Not text, and only that is looked at.
            cell = integer_cell(0);
            return true;
        case RowFieldValue::Type::Nested:
            if (kept)
                return false;
            cell = text_cell(member.raw);
            return readable(member.raw);
        case RowFieldValue::Type::String:
            break;
        }
        auto text = unescaped(member, which);
        if (!text)
            return false;
        cell = text_cell(*text);
        return readable(*text);
    }

    bool number_member(RowFieldValues const& values, RowField which, Cell& cell)
    {
        auto const& member = field_of(values, which);
        switch (member.type) {
        case RowFieldValue::Type::Missing:
        case RowFieldValue::Type::Null:
            cell = {};
            return true;
        case RowFieldValue::Type::True:
            cell = integer_cell(1);
            return true;
        case RowFieldValue::Type::False:
            cell = integer_cell(0);
            return true;
        case RowFieldValue::Type::Nested:
            cell = text_cell(member.raw);
            return readable(member.raw);
        case RowFieldValue::Type::String: {
            auto text = unescaped(member, which);
            if (!text)
                return false;
            cell = text_cell(*text);
            return readable(*text);
        }
        case RowFieldValue::Type::Number:
            break;
        }
        auto const literal = member.raw;
        if (member.integral) {
            // Eighteen digits always fit; longer ones SQLite may read as reals.
            if (literal.size() - (literal.front() == '-' ? 1 : 0) > 18)
                return false;
            std::int64_t value = 0;
            std::from_chars(literal.data(), literal.data() + literal.size(), value);
            cell = integer_cell(value);
            return true;
        }
        std::optional<double> value;
        if (which == RowField::StartedTs)
            value = settled_real(literal, whole_seconds_of);
        else if (which == RowField::Subagents)
            value = settled_real(literal, count_of);
        else
            value = settled_truth(literal);
        if (!value)
            return false;
        cell = real_cell(*value);
        return true;
    }

    std::optional<std::string_view> unescaped(RowFieldValue const& member, RowField which)
    {
        return row_field_text(member, m_scratch[static_cast<std::size_t>(which)]);
    }

    std::array<std::string, kRowFieldCount> m_scratch;
};

// --- the sessions of one answer ---

// Where a text lives in the scan's arena.
struct Span {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
};

// A scanned session kept until all are read and put in key order. Roots and
// accounts repeat and are pooled; the other texts live in the scan's arena.
struct ScannedSession {
    Span key;
    Span wait_kind, parent, local_id;
    std::uint32_t root = 0;
    std::uint32_t account = 0;
    std::int64_t t = 0;
    std::int64_t s = 0;
    std::uint64_t subagents = 0;
    std::int8_t state = 0;
    std::int8_t flags = 0;
    bool key_is_blob = false;
    // The row query itself must read this one: its row text, or one of its
    // values, is beyond what is read here.
    bool by_query = false;
};

// Rows whose members only SQLite can read are fetched one by one; past this
// many the paged row query is cheaper.
constexpr std::size_t kQueriedRowsLimit = 256;

class SessionScan {
public:
    std::vector<ScannedSession> sessions;
    std::size_t queried = 0;
    bool nul_in_key = false;

    // Room for this many sessions, which saves growing a large scan step by step.
    void reserve(std::size_t count)
    {
        sessions.reserve(count);
        m_arena.reserve(64 * count);
    }

    void add(ScanRow row)
    {
        Cell const key = row[0];
        // "key > ''": a non-empty text or any blob.
        if (!(key.kind == Kind::Blob || (key.is_text() && !key.bytes.empty())))
            return;
        ScannedSession& scanned = sessions.emplace_back();
        scanned.key = put(key.bytes);
        m_key_bytes += key.bytes.size();
        scanned.key_is_blob = key.kind == Kind::Blob;
        nul_in_key = nul_in_key || (!scanned.key_is_blob && key.bytes.find('\0') != std::string_view::npos);

        LightCells cells;
        cells.key = key;
        cells.root = row[1];
        cells.updated = row[2];
        cells.status = row[3];
        cells.archived = row[4];
        Cell const text = row[5];
        RowFieldValues const* values
            = text.is_text() && readable_columns(cells) ? row_fields_of(text.bytes, m_values) : nullptr;
        bool const read = values && m_cells.fill(*values, cells);
        if (!read) {
            scanned.by_query = true;
            ++queried;
            return;
        }
        auto const session = session_of(cells);
        scanned.root = m_roots.id_of(session.root);
        scanned.account = m_accounts.id_of(session.account);
        scanned.wait_kind = put(session.wait_kind);
        scanned.parent = put(session.parent);
        scanned.local_id = put(session.local_id);
        scanned.t = session.t;
        scanned.s = session.s;
        scanned.subagents = session.subagents;
        scanned.state = static_cast<std::int8_t>(session.state);
        scanned.flags = static_cast<std::int8_t>(session.flags);
    }

    std::string_view bytes_of(Span span) const { return std::string_view(m_arena).substr(span.at, span.size); }

    LightSession session(ScannedSession const& scanned) const
    {
        LightSession out;
        out.key = scanned.key_is_blob ? std::string_view() : bytes_of(scanned.key);
        out.root = m_roots.text(scanned.root);
        out.root_id = scanned.root;
        out.account = m_accounts.text(scanned.account);
        out.account_id = scanned.account;
        out.wait_kind = bytes_of(scanned.wait_kind);
        out.parent = bytes_of(scanned.parent);
        out.local_id = bytes_of(scanned.local_id);
        out.t = scanned.t;
        out.s = scanned.s;
        out.subagents = scanned.subagents;
        out.state = scanned.state;
        out.flags = scanned.flags;
        return out;
    }

    // The sessions' positions with text keys in byte order, then blob keys
    // in byte order, as SQLite orders them. The first 24 bytes, compared as
    // numbers, settle most comparisons without touching the keys.
    std::vector<std::uint32_t> key_order() const
    {
        struct Sorted {
            std::array<std::uint64_t, 3> words;
            std::uint32_t at;
            bool blob;
        };
        auto word = [](std::string_view bytes, std::size_t from) {
            std::uint64_t value = 0;
            for (std::size_t i = from; i < from + 8; ++i)
                value = value << 8 | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U);
            return value;
        };
        std::vector<Sorted> sorted;
        sorted.reserve(sessions.size());
        for (std::uint32_t i = 0; i < sessions.size(); ++i) {
            auto const key = bytes_of(sessions[i].key);
            sorted.push_back({{word(key, 0), word(key, 8), word(key, 16)}, i, sessions[i].key_is_blob});
        }
        std::ranges::sort(sorted, [&](Sorted const& a, Sorted const& b) {
            if (a.blob != b.blob)
                return b.blob;
            for (std::size_t w = 0; w < a.words.size(); ++w) {
                if (a.words[w] != b.words[w])
                    return a.words[w] < b.words[w];
            }
            return bytes_of(sessions[a.at].key) < bytes_of(sessions[b.at].key);
        });
        std::vector<std::uint32_t> order;
        order.reserve(sorted.size());
        for (auto const& entry : sorted)
            order.push_back(entry.at);
        return order;
    }

    std::size_t key_bytes() const { return m_key_bytes; }

private:
    Span put(std::string_view bytes)
    {
        Span span {static_cast<std::uint32_t>(m_arena.size()), static_cast<std::uint32_t>(bytes.size())};
        m_arena.append(bytes);
        return span;
    }

    static bool readable_columns(LightCells const& cells)
    {
        for (Cell const* cell : {&cells.key, &cells.root, &cells.updated, &cells.status, &cells.archived}) {
            if (cell->is_text() && !readable(cell->bytes))
                return false;
        }
        return true;
    }

    std::string m_arena;
    std::size_t m_key_bytes = 0;
    TextPool m_roots;
    TextPool m_accounts;
    RowFieldValues m_values;
    MemberCells m_cells;
};

// Every session of the view (or, with since, only the journalled ones) in
// one pass over the table, whatever its order.
[[nodiscard]] Result<void> scan_sessions(MetadataCatalog& reader, std::optional<IndexSince> const& since,
    SessionScan& scan)
{
    std::string sql = "SELECT key, root, updated, status, archived, row FROM ";
    sql += listing_view(reader);
    SqliteParams params;
    if (since) {
        sql += " WHERE key IN (SELECT key FROM index_changes WHERE seq>?1)";
        params.emplace_back(since->position);
    } else if (auto rows = sqlite_query_rows(reader.conn, "SELECT count(*) FROM main.catalog");
               rows && !rows->empty() && !rows->front().empty()) {
        auto const count = rows->front().front().as_integer().value_or(0);
        scan.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, count)));
    }
    return sqlite_for_each_row(reader.conn, sql, params, [&](ScanRow row) {
        scan.add(row);
        return true;
    });
}

// The row query for one key, as the paged reading would have read it.
[[nodiscard]] Result<SqliteRows> query_row(MetadataCatalog& reader, std::string_view key, bool is_blob)
{
    std::string sql(kRowColumns);
    sql += listing_view(reader);
    sql += " WHERE key=?1";
    SqliteParam param = is_blob ? SqliteParam(SqliteBlob {std::string(key)}) : SqliteParam(std::string(key));
    return sqlite_query_rows(reader.conn, sql, {param});
}

// The sessions of one pass in index order: what the paged reading would have
// read, 4,096 keys a page, where a full page whose last key is not text ends
// it. None when only the paged reading itself can answer: a key it could not
// have sent back as its cursor, or too many rows it must read.
[[nodiscard]] std::optional<Result<void>> add_scanned(MetadataCatalog& reader, SessionScan& scan,
    LightIndexText& index)
{
    if (scan.nul_in_key || scan.queried > kQueriedRowsLimit)
        return std::nullopt;
    auto const order = scan.key_order();
    auto const texts = static_cast<std::size_t>(
        std::ranges::count_if(scan.sessions, [](ScannedSession const& scanned) { return !scanned.key_is_blob; }));
    auto const read = std::min(scan.sessions.size(), (texts / kLightIndexQueryRows + 1) * kLightIndexQueryRows);
    index.reserve(read, scan.key_bytes());
    for (std::size_t i = 0; i < read; ++i) {
        auto const& scanned = scan.sessions[order[i]];
        if (!scanned.by_query) {
            index.add(scan.session(scanned));
            continue;
        }
        auto rows = query_row(reader, scan.bytes_of(scanned.key), scanned.key_is_blob);
        if (!rows)
            return Result<void>(fail(std::move(rows).error()));
        if (rows->size() != 1)
            return std::nullopt;
        index.add(session_of(cells_of(rows->front())));
    }
    return Result<void> {};
}

// The paged row query itself: ascending keys, a keyset page at a time, with
// SQLite reading every member. The single pass must agree with it.
[[nodiscard]] Result<void> read_pages(MetadataCatalog& reader, std::optional<IndexSince> const& since,
    LightIndexText& index)
{
    std::string sql(kRowColumns);
    sql += listing_view(reader);
    sql += " WHERE key > ?1";
    if (since)
        sql += " AND key IN (SELECT key FROM index_changes WHERE seq>?2)";
    sql += " ORDER BY key LIMIT " + std::to_string(kLightIndexQueryRows);

    std::string cursor;
    for (;;) {
        SqliteParams params {cursor};
        if (since)
            params.emplace_back(since->position);
        auto rows = VORNA_TRY(sqlite_query_rows(reader.conn, sql, params));
        for (auto const& row : rows)
            index.add(session_of(cells_of(row)));
        if (rows.size() < kLightIndexQueryRows)
            return {};
        auto const* last = rows.back().empty() ? nullptr : rows.back().front().as_text();
        if (!last)
            return {};
        cursor = *last;
    }
}

[[nodiscard]] Result<LightIndexText> read_index(MetadataCatalog& reader, std::optional<IndexSince> const& since)
{
    // One pass over the table with the members read here beats paging in
    // key order, with SQLite parsing each row text once per member. Anything
    // unusual goes back to the paged reading, which is the answer by
    // definition.
    {
        SessionScan scan;
        if (scan_sessions(reader, since, scan)) {
            LightIndexText index;
            if (auto added = add_scanned(reader, scan, index)) {
                VORNA_TRY(std::move(*added));
                return index;
            }
        }
    }
    LightIndexText index;
    VORNA_TRY(read_pages(reader, since, index));
    return index;
}

// Journalled keys after the position that are no longer in the view.
[[nodiscard]] Result<ArrayText> gone_keys(MetadataCatalog& reader, std::int64_t position)
{
    std::string sql = "SELECT key FROM index_changes x WHERE seq>?1 AND NOT EXISTS(SELECT 1 FROM ";
    sql += listing_view(reader);
    sql += " c WHERE c.key=x.key) ORDER BY key";
    auto rows = VORNA_TRY(sqlite_query_rows(reader.conn, sql, {position}));
    ArrayText keys;
    for (auto const& row : rows) {
        if (auto const* key = row.empty() ? nullptr : row.front().as_text())
            keys.add_text(*key);
    }
    return keys;
}

std::optional<std::int64_t> decimal_integer(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // from_chars takes a "-" but not a "+".
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view hash_part(std::string_view token)
{
    auto colon = token.find(':');
    return colon == std::string_view::npos ? std::string_view() : token.substr(colon + 1);
}

std::optional<std::int64_t> journal_changes_after(MetadataCatalog& reader, std::int64_t position)
{
    auto rows = sqlite_query_rows(reader.conn, "SELECT count(*) FROM index_changes WHERE seq>?1", {position});
    if (!rows || rows->empty() || rows->front().empty())
        return std::nullopt;
    return rows->front().front().as_integer();
}

} // namespace

std::optional<std::int64_t> revision_position(std::string_view token)
{
    auto colon = token.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return decimal_integer(token.substr(0, colon));
}

std::optional<IndexSince> choose_index_since(MetadataCatalog& reader, std::optional<std::string_view> token)
{
    if (!token)
        return std::nullopt;
    auto const current = catalog_revision(reader);
    auto const position = revision_position(*token);
    auto const current_position = revision_position(current);
    if (!position || !current_position)
        return std::nullopt;
    // Another hash is another catalog file or other source scopes.
    if (hash_part(*token) != hash_part(current) || *position > *current_position)
        return std::nullopt;
    // Below the floor the journal may have lost entries.
    auto floor_text = get_marker(reader, "index_floor");
    auto floor = floor_text ? decimal_integer(*floor_text) : std::nullopt;
    if (!floor || *position < *floor)
        return std::nullopt;
    auto changes = journal_changes_after(reader, *position);
    if (!changes || *changes > kLightIndexSinceLimit)
        return std::nullopt;
    return IndexSince {std::string(*token), *position};
}

Result<std::string> catalog_page_since(MetadataCatalog& reader, std::optional<IndexSince> const& since)
{
    auto index = VORNA_TRY(read_index(reader, since));
    auto const revision = catalog_revision(reader);
    if (!since)
        return index.finish(revision, std::nullopt, nullptr);
    auto gone = VORNA_TRY(gone_keys(reader, since->position));
    return index.finish(revision, since->token, &gone);
}

Result<std::string> catalog_light_index(MetadataCatalog& reader, std::optional<std::string_view> token)
{
    return catalog_page_since(reader, choose_index_since(reader, token));
}

} // namespace vorna::scanner::catalog
