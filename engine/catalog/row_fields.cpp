#include "engine/catalog/row_fields.h"

#include "engine/foundations/cache.h"
#include "engine/foundations/text.h"


#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorna::scanner::catalog {

namespace {

constexpr std::array<std::string_view, kRowFieldCount> kFieldNames = {"started_ts", "surface", "account", "parent",
    "subagents", "local_id", "wait_kind", "entry", "purged", "folder_gone", "source", "codex_store"};
static_assert(static_cast<std::size_t>(RowField::CodexStore) + 1 == kRowFieldCount);

// Most names are none of the fields; the length and a letter tell at once
// which one a name could be.
std::optional<RowField> candidate_field(std::string_view name)
{
    switch (name.size()) {
    case 5:
        return RowField::Entry;
    case 6:
        if (name[0] == 's')
            return RowField::Source;
        return name[1] == 'a' ? RowField::Parent : RowField::Purged;
    case 7:
        return name[0] == 's' ? RowField::Surface : RowField::Account;
    case 8:
        return RowField::LocalId;
    case 9:
        return name[0] == 's' ? RowField::Subagents : RowField::WaitKind;
    case 10:
        return RowField::StartedTs;
    case 11:
        return name[0] == 'f' ? RowField::FolderGone : RowField::CodexStore;
    default:
        return std::nullopt;
    }
}

// A strict one-pass reader (see read_row_fields). Each step takes the
// position after what it read, or nullptr where it cannot vouch; positions
// stay in registers, which member variables would not.

// Far deeper than any row; deeper texts go to SQLite, whose own limit differs by version.
constexpr int kDepthLimit = 64;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char const* skip_space(char const* at, char const* end)
{
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
        ++at;
    return at;
}

#if !defined(__SSE2__)
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t zero_bytes(std::uint64_t word)
{
    return (word - kOnes) & ~word & kHighs;
}

// The bytes among eight that are a quote, a backslash or a control
// character, as their high bits. Bytes after such a one may be marked too,
// so only the lowest mark is sure.
std::uint64_t string_stops(char const* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = std::byteswap(word);
    return zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'))
        | ((word - kOnes * 0x20) & ~word & kHighs);
}
#endif

// The first quote, backslash or control character from here on, or the end.
// Strings are most of a row text, so they are looked at many bytes at once.
char const* plain_string_end(char const* at, char const* end)
{
#if defined(__SSE2__)
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    __m128i const control = _mm_set1_epi8(static_cast<char>(0xE0));
    __m128i const zero = _mm_setzero_si128();
    while (end - at >= 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
        __m128i const stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmpeq_epi8(_mm_and_si128(bytes, control), zero));
        auto const mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0)
            return at + std::countr_zero(mask);
        at += 16;
    }
#else
    while (end - at >= 8) {
        auto const stops = string_stops(at);
        if (stops != 0)
            return at + std::countr_zero(stops) / 8;
        at += 8;
    }
#endif
    for (; at != end; ++at) {
        auto const c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
    }
    return at;
}

// A string from just after its opening quote to just after its closing one.
char const* read_string(char const* at, char const* end, RowFieldValue* into)
{
    char const* const start = at;
    bool escaped = false;
    bool unicode_escape = false;
    for (;;) {
        at = plain_string_end(at, end);
        if (at == end)
            return nullptr;
        if (*at == '"')
            break;
        // A control character, or a text that ends in a backslash.
        if (*at != '\\' || end - at < 2)
            return nullptr;
        escaped = true;
        char const e = at[1];
        if (e == 'u') {
            if (end - at < 6 || !is_hex(at[2]) || !is_hex(at[3]) || !is_hex(at[4]) || !is_hex(at[5]))
                return nullptr;
            unicode_escape = true;
            at += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            at += 2;
        } else {
            return nullptr;
        }
    }
    if (into) {
        into->type = RowFieldValue::Type::String;
        into->raw = std::string_view(start, static_cast<std::size_t>(at - start));
        into->escaped = escaped;
        into->unicode_escape = unicode_escape;
    }
    return at + 1;
}

char const* read_digits(char const* at, char const* end)
{
    if (at == end || !is_digit(*at))
        return nullptr;
    while (at != end && is_digit(*at))
        ++at;
    return at;
}

char const* read_number(char const* at, char const* end, RowFieldValue* into)
{
    char const* const start = at;
    if (*at == '-')
        ++at;
    if (at == end || !is_digit(*at))
        return nullptr;
    if (*at == '0')
        ++at;
    else
        at = read_digits(at, end);
    bool integral = true;
    if (at != end && *at == '.') {
        at = read_digits(at + 1, end);
        if (!at)
            return nullptr;
        integral = false;
    }
    if (at != end && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end && (*at == '+' || *at == '-'))
            ++at;
        at = read_digits(at, end);
        if (!at)
            return nullptr;
        integral = false;
    }
    if (into) {
        into->type = RowFieldValue::Type::Number;
        into->raw = std::string_view(start, static_cast<std::size_t>(at - start));
        into->integral = integral;
    }
    return at;
}

char const* read_literal(char const* at, char const* end, std::string_view word)
{
    if (static_cast<std::size_t>(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0)
        return nullptr;
    return at + word.size();
}

// Whether a name of the field's length is the field's name; short, so
// compared here rather than by a call.
bool same_name(std::string_view name, std::string_view field)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != field[i])
            return false;
    }
    return true;
}

RowFieldValue* wanted(std::string_view name, RowFieldValues& values)
{
    auto const field = candidate_field(name);
    if (!field)
        return nullptr;
    auto const index = static_cast<std::size_t>(*field);
    return same_name(name, kFieldNames[index]) ? &values[index] : nullptr;
}

char const* read_value(char const* at, char const* end, int depth, RowFieldValue* into);

// An object from its opening brace; top holds the fields of the row text's
// own members, none for a nested object.
char const* read_object(char const* at, char const* end, int depth, RowFieldValues* top)
{
    at = skip_space(at + 1, end);
    if (at != end && *at == '}')
        return at + 1;
    for (;;) {
        if (at == end || *at != '"')
            return nullptr;
        RowFieldValue name;
        at = read_string(at + 1, end, &name);
        if (!at)
            return nullptr;
        RowFieldValue* into = nullptr;
        if (top) {
            // SQLite versions differ on whether an escaped name matches a path.
            if (name.escaped)
                return nullptr;
            into = wanted(name.raw, *top);
            if (into && into->type != RowFieldValue::Type::Missing)
                return nullptr;
        }
        at = skip_space(at, end);
        if (at == end || *at != ':')
            return nullptr;
        at = read_value(skip_space(at + 1, end), end, depth, into);
        if (!at)
            return nullptr;
        at = skip_space(at, end);
        if (at == end)
            return nullptr;
        if (*at == '}')
            return at + 1;
        if (*at != ',')
            return nullptr;
        at = skip_space(at + 1, end);
    }
}

char const* read_array(char const* at, char const* end, int depth)
{
    at = skip_space(at + 1, end);
    if (at != end && *at == ']')
        return at + 1;
    for (;;) {
        at = read_value(at, end, depth, nullptr);
        if (!at)
            return nullptr;
        at = skip_space(at, end);
        if (at == end)
            return nullptr;
        if (*at == ']')
            return at + 1;
        if (*at != ',')
            return nullptr;
        at = skip_space(at + 1, end);
    }
}

char const* read_value(char const* at, char const* end, int depth, RowFieldValue* into)
{
    if (at == end)
        return nullptr;
    char const* const start = at;
    RowFieldValue::Type type = RowFieldValue::Type::Nested;
    switch (*at) {
    case '"':
        return read_string(at + 1, end, into);
    case '{':
        at = depth < kDepthLimit ? read_object(at, end, depth + 1, nullptr) : nullptr;
        break;
    case '[':
        at = depth < kDepthLimit ? read_array(at, end, depth + 1) : nullptr;
        break;
    case 't':
        at = read_literal(at, end, "true");
        type = RowFieldValue::Type::True;
        break;
    case 'f':
        at = read_literal(at, end, "false");
        type = RowFieldValue::Type::False;
        break;
    case 'n':
        at = read_literal(at, end, "null");
        type = RowFieldValue::Type::Null;
        break;
    default:
        return read_number(at, end, into);
    }
    if (at && into) {
        into->type = type;
        into->raw = std::string_view(start, static_cast<std::size_t>(at - start));
    }
    return at;
}

// What was read from one text; the values look into the entry's own copy.
struct ReadRow {
    std::string text;
    RowFieldValues values;
    bool read = false;
};

// Row texts open with their key, so their length, beginning and end tell
// them apart at a fraction of hashing them whole; equal ones are compared
// in full.
struct RowTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const
    {
        constexpr std::size_t kHead = 160;
        constexpr std::size_t kTail = 48;
        if (text.size() <= kHead + kTail)
            return std::hash<std::string_view> {}(text);
        auto const head = std::hash<std::string_view> {}(text.substr(0, kHead));
        auto const tail = std::hash<std::string_view> {}(text.substr(text.size() - kTail));
        return head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ text.size();
    }
};

struct RowTextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// The texts read, on any thread. A scan asks for the same rows' members in
// query after query, and queries on other connections ask for them too, so
// they are kept, up to a bound on the bytes held. Queries on several threads
// at once look rows up all the time, so the rows are spread over shards of
// their own lock. Each thread holds on to the entry it was last given, which
// a clearing by another thread must not take from under it.
class ReadRows {
public:
    // The kept reading of text, kept now if it is not yet.
    RowFieldValues const* read(std::string_view text)
    {
        if (auto const* row = kept(text))
            return row->read ? &row->values : nullptr;
        auto row = std::make_shared<ReadRow>();
        row->text.assign(text);
        row->read = read_row_fields(row->text, row->values);
        m_shards[shard_of(text)].keep(row);
        auto& held = last_given();
        held = std::move(row);
        return held->read ? &held->values : nullptr;
    }

    // The kept reading of text, held by this thread from now on; none when
    // it is not kept.
    ReadRow const* kept(std::string_view text)
    {
        auto& held = last_given();
        if (held && held->text == text)
            return held.get();
        if (auto found = m_shards[shard_of(text)].find(text)) {
            held = std::move(found);
            return held.get();
        }
        return nullptr;
    }

private:
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kHeldBytesPerShard = (std::size_t {4} << 20) / kShards;

    // Keys look into their entries' texts.
    class Shard {
    public:
        std::shared_ptr<ReadRow const> find(std::string_view text)
        {
            std::lock_guard lock(m_lock);
            auto found = m_rows.find(text);
            return found == m_rows.end() ? nullptr : found->second;
        }

        void clear()
        {
            std::lock_guard lock(m_lock);
            m_rows.clear();
            m_bytes = 0;
        }

        void keep(std::shared_ptr<ReadRow const> const& row)
        {
            std::lock_guard lock(m_lock);
            if (m_bytes + row->text.size() > kHeldBytesPerShard) {
                m_rows.clear();
                m_bytes = 0;
            }
            if (m_rows.try_emplace(std::string_view(row->text), row).second)
                m_bytes += row->text.size();
        }

    private:
        std::mutex m_lock;
        std::unordered_map<std::string_view, std::shared_ptr<ReadRow const>, RowTextHash, RowTextEqual> m_rows;
        std::size_t m_bytes = 0;
    };

    // By the text's length and the last bytes of its key, which lie within
    // the first hundred bytes; the maps inside hash the text properly.
    static std::size_t shard_of(std::string_view text)
    {
        auto const at = std::min<std::size_t>(text.size(), 64);
        std::size_t mix = text.size();
        for (std::size_t i = at >= 8 ? at - 8 : 0; i < at; ++i)
            mix = mix * 31 + static_cast<unsigned char>(text[i]);
        return mix % kShards;
    }

    static std::shared_ptr<ReadRow const>& last_given()
    {
        thread_local std::shared_ptr<ReadRow const> held;
        return held;
    }

    // Other threads' last entries stay theirs: each is a true reading of its text.
    void clear()
    {
        for (auto& shard : m_shards)
            shard.clear();
        last_given().reset();
    }

    std::array<Shard, kShards> m_shards;
    cache::ResetHook m_reset_hook {[this] { clear(); }};
};

ReadRows& read_rows()
{
    static ReadRows rows;
    return rows;
}

// --- the functions in SQL ---

constexpr std::string_view kKnownFunction = "vorna_row_field_known";
constexpr std::string_view kValueFunction = "vorna_row_field";

// Eighteen digits always fit a 64-bit integer; longer ones SQLite may read as reals.
bool fits_integer(std::string_view literal)
{
    return literal.size() - (literal.front() == '-' ? 1 : 0) <= 18;
}

// Whether the value function gives exactly what json_extract gives for it.
bool vouched(RowFieldValue const& value)
{
    switch (value.type) {
    case RowFieldValue::Type::Missing:
    case RowFieldValue::Type::Null:
    case RowFieldValue::Type::True:
    case RowFieldValue::Type::False:
        return true;
    case RowFieldValue::Type::Number:
        return value.integral && fits_integer(value.raw);
    case RowFieldValue::Type::String:
        return !value.unicode_escape;
    case RowFieldValue::Type::Nested:
        break;
    }
    return false;
}

// The member the two arguments name, when the functions vouch for it.
RowFieldValue const* vouched_argument(SqliteFunctionCall const& call)
{
    if (call.kind(0) != SqliteValue::Kind::Text || call.kind(1) != SqliteValue::Kind::Text)
        return nullptr;
    auto const field = row_field_named(call.text(1).value_or(std::string_view()));
    auto const bytes = call.text(0);
    if (!field || !bytes)
        return nullptr;
    auto const* values = cached_row_fields(*bytes);
    if (!values)
        return nullptr;
    auto const& value = field_of(*values, *field);
    return vouched(value) ? &value : nullptr;
}

void known_function(SqliteFunctionCall& call)
{
    call.answer_integer(vouched_argument(call) ? 1 : 0);
}

void value_function(SqliteFunctionCall& call)
{
    auto const* value = vouched_argument(call);
    if (!value) {
        // row_field_sql asks only after the known function said yes.
        call.answer_error("row field not read");
        return;
    }
    switch (value->type) {
    case RowFieldValue::Type::True:
        call.answer_integer(1);
        return;
    case RowFieldValue::Type::False:
        call.answer_integer(0);
        return;
    case RowFieldValue::Type::Number: {
        std::int64_t number = 0;
        std::from_chars(value->raw.data(), value->raw.data() + value->raw.size(), number);
        call.answer_integer(number);
        return;
    }
    case RowFieldValue::Type::String: {
        thread_local std::string scratch;
        if (auto const text = row_field_text(*value, scratch))
            call.answer_text(*text);
        return;
    }
    case RowFieldValue::Type::Missing:
    case RowFieldValue::Type::Null:
    case RowFieldValue::Type::Nested:
        break;
    }
}

[[nodiscard]] bool has_functions(SqliteConn& conn)
{
    auto probe = sqlite_query_rows(conn,
        "SELECT " + std::string(kKnownFunction) + "('{\"surface\":\"x\"}','surface')," + std::string(kValueFunction)
            + "('{\"surface\":\"x\"}','surface')");
    return probe && probe->size() == 1 && probe->front().size() == 2 && probe->front()[0].as_integer() == 1
        && probe->front()[1].as_text() && *probe->front()[1].as_text() == "x";
}

} // namespace

std::string_view row_field_name(RowField field)
{
    return kFieldNames[static_cast<std::size_t>(field)];
}

std::optional<RowField> row_field_named(std::string_view name)
{
    auto const field = candidate_field(name);
    if (!field || name != kFieldNames[static_cast<std::size_t>(*field)])
        return std::nullopt;
    return field;
}

bool read_row_fields(std::string_view text, RowFieldValues& values)
{
    values = {};
    char const* const end = text.data() + text.size();
    char const* at = skip_space(text.data(), end);
    if (at == end || *at != '{')
        return false;
    at = read_object(at, end, 1, &values);
    return at && skip_space(at, end) == end;
}

RowFieldValues const* cached_row_fields(std::string_view text)
{
    return read_rows().read(text);
}

RowFieldValues const* row_fields_of(std::string_view text, RowFieldValues& values)
{
    if (auto const* row = read_rows().kept(text))
        return row->read ? &row->values : nullptr;
    return read_row_fields(text, values) ? &values : nullptr;
}

std::optional<std::string_view> row_field_text(RowFieldValue const& value, std::string& scratch)
{
    if (!value.escaped)
        return value.raw;
    if (value.unicode_escape)
        return std::nullopt;
    scratch.clear();
    for (std::size_t i = 0; i < value.raw.size(); ++i) {
        char c = value.raw[i];
        if (c == '\\') {
            switch (value.raw[++i]) {
            case 'b':
                c = '\b';
                break;
            case 'f':
                c = '\f';
                break;
            case 'n':
                c = '\n';
                break;
            case 'r':
                c = '\r';
                break;
            case 't':
                c = '\t';
                break;
            default: // '"', '\\' and '/' stand for themselves
                c = value.raw[i];
                break;
            }
        }
        scratch += c;
    }
    return std::string_view(scratch);
}

std::string row_field_sql(std::string_view column, RowField field, InvalidRowText invalid)
{
    auto const name = std::string(row_field_name(field));
    auto const arguments = "(" + std::string(column) + ",'" + name + "')";
    // Only the texts the functions cannot vouch for pay for the validity test.
    auto const text = invalid == InvalidRowText::Fails
        ? std::string(column)
        : "CASE WHEN json_valid(" + std::string(column) + ") THEN " + std::string(column) + " END";
    return "CASE WHEN " + std::string(kKnownFunction) + arguments + " THEN " + std::string(kValueFunction) + arguments
        + " ELSE json_extract(" + text + ",'$." + name + "') END";
}

Result<void> ensure_row_field_functions(SqliteConn& conn)
{
    if (has_functions(conn))
        return {};
    using Function = void (*)(SqliteFunctionCall&);
    for (auto [name, function] :
        {std::pair<std::string_view, Function> {kKnownFunction, &known_function}, {kValueFunction, &value_function}})
        VORNA_TRY(sqlite_create_function(conn, name, 2, {.deterministic = true, .direct_only = true}, function));
    return {};
}

} // namespace vorna::scanner::catalog
