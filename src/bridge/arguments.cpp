/*
 * Turns the JSON text of a command's arguments into a value with notes on repeated members and
 * over-deep nesting, and reads typed arguments out of such a value with worded refusals.
 * parse_noting_repeats feeds the library's parse events to NotingBuilder, which builds the value
 * and the notes side by side. Arguments takes the list of repeats next to the value, and
 * repeated_member searches it by JSON pointer. The typed readers look their key up with find and
 * word failures through missing, mismatch or refusal. Optional readers settle absence and null
 * first, then check the value themselves or hand over to a stricter reader.
 */
#include "src/bridge/arguments.h"

#include "engine/foundations/jsonl.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <compare>
#include <cstdint>
#include <limits>

namespace vorna::bridge {

namespace {

// The value as JSON text; bytes that are not UTF-8 (a caller's string, never
// a parsed one) print as U+FFFD instead of failing.
std::string shown(nlohmann::json const& value)
{
    // The indent of -1 keeps the text on one line, and the false leaves characters outside ASCII
    // unescaped.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string json_kind_text(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return "string " + shown(value);
    case nlohmann::json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
    // The parser stores 3 as unsigned and -3 as signed; both are named an integer, while 3.0 is a
    // floating point value.
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array:
        return "a sequence";
    case nlohmann::json::value_t::object:
        return "a map";
    // Null lands here, and so would a binary or discarded value, which have no wording of their
    // own.
    default:
        return "null";
    }
}

// The limits show in three cases: 9223372036854775808, one past the signed maximum, is an invalid
// value; 1.0 is an invalid type although it is whole; and a number too large even for 64 unsigned
// bits was parsed as floating point, so it is refused as a type too.
Result<std::int64_t> json_int64(nlohmann::json const& value)
{
    // This test has to come first, because is_number_integer is true for unsigned numbers as well,
    // and reading a large one as signed would wrap it to a negative number.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(fmt::format("invalid value: {}, expected i64", json_kind_text(value)));
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::unexpected(fmt::format("invalid type: {}, expected i64", json_kind_text(value)));
}

namespace {

// "~" and "/" in a member's name, as a JSON pointer writes them.
std::string pointer_token(std::string_view name)
{
    // Working one character at a time keeps the "~" of an escape from being escaped again: "a/b~c"
    // becomes "a~1b~0c".
    std::string token;
    for (char c : name) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

// One step of a path into a value: an element's index or a member's name.
struct Step {
    // Tells whether index or name counts. path_of leaves the other at its default, which keeps the
    // memberwise equality below in agreement with the ordering.
    bool element = false;
    std::size_t index = 0;
    std::string name;

    // Elements in their order, members in name order (byte order, as the
    // library's objects keep them); an element before a member where a
    // repeat has changed what lies at a place.
    friend std::strong_ordering operator<=>(Step const& a, Step const& b)
    {
        if (a.element != b.element)
            return a.element ? std::strong_ordering::less : std::strong_ordering::greater;
        if (a.element)
            return a.index <=> b.index;
        // compare gives an int of which only the sign matters; setting it against 0 turns it into
        // an ordering.
        return a.name.compare(b.name) <=> 0;
    }
    bool operator==(Step const&) const = default;
};
using Path = std::vector<Step>;

// Builds the value from the parser's events and notes repeats on the way. A
// member's name is looked up once, as it is put in its object: an object
// that already holds it has been given it before (the later value replaces
// the earlier, as the library's own reading does). The places of objects
// are worked out only for a repeat, from the path of open values. An array
// or object nested past the engine's depth limit is read past without being
// built (null takes its place), so no value deeper than the limit ever
// exists: the library copies, prints and compares values by recursion.
//
// The web view hands a page's objects over with their members in an order
// of its own, so nothing noted may depend on the text's order of members:
// repeats are put in the order of their paths (members in name order, a
// name's repeats among themselves as given), and of the places nested too
// deep the first in that order is kept.
class NotingBuilder {
public:
    using json = nlohmann::json;

    // The result is filled in place through a reference, so parsed must outlive the builder.
    explicit NotingBuilder(ParsedJson& parsed) : m_parsed(parsed) {}

    // Each event answers true to let the parser go on. Inside a part nested too deep the scalar
    // events do nothing else, so nothing is placed and no index moves.
    bool null() { return skipping() || put(json(nullptr)); }
    bool boolean(bool value) { return skipping() || put(json(value)); }
    bool number_integer(json::number_integer_t value) { return skipping() || put(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return skipping() || put(json(value)); }
    bool number_float(json::number_float_t value, json::string_t const&) { return skipping() || put(json(value)); }
    bool string(json::string_t& value) { return skipping() || put(json(std::move(value))); }
    // JSON text never yields binary values.
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) { return start(false); }
    bool start_array(std::size_t) { return start(true); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(json::string_t& name)
    {
        // Names inside a skipped part are not looked up, so repeats in there go unnoted.
        if (skipping())
            return true;
        auto& open = m_open.back();
        // An earlier value stays until place overwrites it when the next value arrives. For
        // {"a":1,"a":2} the second key finds "a" present, a repeat is noted with object "" and
        // name "a", and then 2 replaces 1.
        auto [at, made] = open.value->get_ref<json::object_t&>().try_emplace(std::move(name));
        // Points at the key inside the map, whose nodes do not move. It has to be set before the
        // paths below are worked out, since path_of reads the innermost name through it.
        open.name = &at->first;
        if (!made) {
            // The pointer stops at the object, while the path goes one step further to the member,
            // so that repeats within one object sort by name. In {"s":[{"b":1,"b":2}]} the pointer
            // is "/s/0" and the path is s, 0, b.
            m_parsed.repeated.push_back({pointer_of(m_open.size() - 1), at->first});
            m_repeat_paths.push_back(path_of(m_open.size()));
        }
        m_member = &at->second;
        return true;
    }

    // False ends the reading, and parse_noting_repeats then drops what was built so far.
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) { return false; }

    // The repeats in the order of their paths, once the text is read.
    void order_repeats()
    {
        // The entries here and in m_repeat_paths belong together by position. Sorting a list of
        // positions leaves both untouched while they are compared. The paths keep their old order
        // afterwards, so this may run only once.
        auto& repeated = m_parsed.repeated;
        std::vector<std::size_t> order(repeated.size());
        for (std::size_t n = 0; n < order.size(); ++n)
            order[n] = n;
        // The sort must be stable: a name given three times leaves two notes with equal paths,
        // which have to stay in text order.
        std::ranges::stable_sort(order, {}, [&](std::size_t n) -> Path const& { return m_repeat_paths[n]; });
        std::vector<RepeatedMember> ordered;
        ordered.reserve(repeated.size());
        for (auto n : order)
            ordered.push_back(std::move(repeated[n]));
        repeated = std::move(ordered);
    }

private:
    // An open array or object: where it lies in the value, and where in it
    // the reading is (the element's index, or the member's name).
    struct Open {
        // Stays valid while the value is open: the array around it gains its next element only
        // after this one has ended, so its storage cannot move in between.
        json* value = nullptr;
        bool array = false;
        std::size_t index = 0;
        // Null until the object's first key is read.
        std::string const* name = nullptr;
    };

    bool skipping() const { return m_skip_nesting > 0; }

    // Puts a value where the reading is; a scalar's element is then done.
    json* place(json&& value)
    {
        // With nothing open, this is the text's outermost value.
        if (m_open.empty()) {
            m_parsed.value = std::move(value);
            return &m_parsed.value;
        }
        auto& open = m_open.back();
        if (open.array) {
            auto& elements = open.value->get_ref<json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        // The address goes back to start, which keeps it as the place to fill if the value is an
        // array or object.
        return m_member;
    }

    bool put(json&& value)
    {
        place(std::move(value));
        // Counting comes after placing, so that the index names the element being read until it is
        // complete.
        element_done();
        return true;
    }

    void element_done()
    {
        // An object needs no count, as its next key event moves the place on.
        if (!m_open.empty() && m_open.back().array)
            ++m_open.back().index;
    }

    bool start(bool array)
    {
        // Counts the levels inside the skipped part, so that end can tell the bracket closing the
        // part from those within it.
        if (skipping()) {
            ++m_skip_nesting;
            return true;
        }
        // As many levels as the limit allows are already open, so this value would lie one level
        // beyond. With a limit of 128, the 129th nested array becomes null.
        if (m_open.size() == scanner::kJsonDepthLimit) {
            // The note must be taken before put, which moves an enclosing array's index on: a too
            // deep element 2 would otherwise be noted as element 3.
            note_too_deep();
            m_skip_nesting = 1;
            return put(json(nullptr));
        }
        // A fresh empty container also replaces the earlier value of a repeated member, so members
        // of the two are never mixed or taken for repeats of each other.
        auto* value = place(array ? json(json::value_t::array) : json(json::value_t::object));
        m_open.push_back({.value = value, .array = array, .index = 0, .name = nullptr});
        return true;
    }

    bool end()
    {
        // The bracket that brings the count to 0 closes the skipped part itself. No element is
        // counted for it, since put did that when null took its place.
        if (skipping()) {
            --m_skip_nesting;
            return true;
        }
        // The pop comes first, so that the count goes to the array around the closed value and not
        // to the closed one.
        m_open.pop_back();
        element_done();
        return true;
    }

    void note_too_deep()
    {
        // All open levels are used, because the innermost index or name already points at the
        // value about to be skipped.
        auto path = path_of(m_open.size());
        // On equal paths, as when a repeated name is too deep both times, the earlier note stays.
        if (m_parsed.too_deep && m_too_deep_path <= path)
            return;
        m_parsed.too_deep = pointer_of(m_open.size());
        m_too_deep_path = std::move(path);
    }

    // The path the first levels open values lead to.
    Path path_of(std::size_t levels) const
    {
        // Each open object within the levels asked for must have had a key read, as its name is
        // dereferenced. Both callers meet this: key sets the name first, and a value in an object
        // follows its key.
        Path path;
        path.reserve(levels);
        for (std::size_t n = 0; n < levels; ++n) {
            auto const& open = m_open[n];
            path.push_back(open.array ? Step {.element = true, .index = open.index, .name = {}}
                                      : Step {.element = false, .index = 0, .name = *open.name});
        }
        return path;
    }

    // The JSON pointer of the value the first levels open values lead to.
    std::string pointer_of(std::size_t levels) const
    {
        std::string pointer;
        for (std::size_t n = 0; n < levels; ++n) {
            auto const& open = m_open[n];
            // Only names need escaping: a member "a/b" holding an array gives "/a~1b/0" for its
            // first element.
            pointer += "/" + (open.array ? std::to_string(open.index) : pointer_token(*open.name));
        }
        return pointer;
    }

    ParsedJson& m_parsed;
    std::vector<Path> m_repeat_paths; // one for each repeat noted
    // Means something only once m_parsed.too_deep is set, and changes together with it.
    Path m_too_deep_path;
    std::vector<Open> m_open;
    // Where the next value of the innermost object goes. Keys of a nested object overwrite it,
    // which does no harm, because the outer object reads a new key before its next value.
    json* m_member = nullptr;
    // Levels open inside a part nested too deep, the part itself included; 0 while values are
    // being built.
    std::size_t m_skip_nesting = 0;
};

} // namespace

ParsedJson parse_noting_repeats(std::string_view text)
{
    ParsedJson parsed;
    NotingBuilder builder(parsed);
    // Strict reading also fails on anything but white space after the value, and comments count as
    // errors.
    bool const read = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
        nlohmann::json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    // Notes taken before a failure describe a value that is given up, so they go with it. Empty
    // text ends here too.
    if (!read) {
        parsed.value = nlohmann::json(nlohmann::json::value_t::discarded);
        parsed.repeated.clear();
        parsed.too_deep.reset();
    } else {
        builder.order_repeats();
    }
    return parsed;
}

std::string too_deep_text()
{
    return fmt::format("nested more than {} levels deep", scanner::kJsonDepthLimit);
}

std::string pointer_key(std::string_view pointer)
{
    if (!pointer.starts_with('/'))
        return {};
    // Without a second slash, find gives npos, and the count is still large enough for substr to
    // run to the end. "/sessions/0" and "/sessions" both give "sessions".
    auto const token = pointer.substr(1, pointer.find('/', 1) - 1);
    std::string key;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Undoes pointer_token: "~0" becomes "~" and "~1" becomes "/". A "~" at the very end has
        // nothing to pair with and is kept.
        if (token[i] == '~' && i + 1 < token.size()) {
            key += token[++i] == '0' ? '~' : '/';
        } else {
            key += token[i];
        }
    }
    return key;
}

std::string duplicate_field_text(std::string_view name)
{
    return fmt::format("duplicate field `{}`", name);
}

std::string element_pointer(std::string_view key, std::size_t index)
{
    // Spelled just as pointer_of spells it, so that the result can be looked up with
    // repeated_member: key "sessions" and index 3 give "/sessions/3".
    return "/" + pointer_token(key) + "/" + std::to_string(index);
}

std::optional<std::string> Arguments::repeated_member(std::string_view pointer) const
{
    // Arguments that did not come from a parsed text have no list, and so report no repeats.
    if (!m_repeated)
        return std::nullopt;
    // The first match is the lowest name only because order_repeats has sorted the list. The
    // pointers are compared as text, so the caller's must be escaped the same way.
    auto found = std::ranges::find(*m_repeated, pointer, &RepeatedMember::object);
    if (found == m_repeated->end())
        return std::nullopt;
    return found->name;
}

nlohmann::json const* Arguments::find(std::string_view key) const
{
    // Arguments that are not an object hold no keys, so a required one is then reported missing. A
    // key holding null gives a pointer to that null, which callers tell apart from absence.
    if (!m_args.is_object())
        return nullptr;
    auto found = m_args.find(key);
    return found == m_args.end() ? nullptr : &*found;
}

std::string Arguments::refusal(std::string_view key, std::string_view reason) const
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason);
}

std::string Arguments::missing(std::string_view key) const
{
    // The key and command come twice in the full text: "invalid args `path` for command `open`:
    // command open missing required key path".
    return refusal(key, fmt::format("command {} missing required key {}", m_command, key));
}

std::string Arguments::mismatch(std::string_view key, nlohmann::json const& found, std::string_view expected) const
{
    return refusal(key, fmt::format("invalid type: {}, expected {}", json_kind_text(found), expected));
}

Result<std::string> Arguments::text(std::string_view key) const
{
    auto const* found = find(key);
    // Absence and null are both refused, but in different words: null counts as a value of the
    // wrong type.
    if (!found || found->is_null())
        return std::unexpected(found ? mismatch(key, *found, "a string") : missing(key));
    if (!found->is_string())
        return std::unexpected(mismatch(key, *found, "a string"));
    return found->get<std::string>();
}

Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<std::string> {};
    if (!found->is_string())
        return std::unexpected(mismatch(key, *found, "a string"));
    return std::optional(found->get<std::string>());
}

Result<bool> Arguments::flag(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    // Nothing is converted: 1, "true" and null are all refused as the wrong type.
    if (!found->is_boolean())
        return std::unexpected(mismatch(key, *found, "a boolean"));
    return found->get<bool>();
}

Result<std::optional<bool>> Arguments::optional_flag(std::string_view key) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<bool> {};
    if (!found->is_boolean())
        return std::unexpected(mismatch(key, *found, "a boolean"));
    return std::optional(found->get<bool>());
}

Result<double> Arguments::number(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    // Whole numbers pass as well and become doubles, so those beyond 2^53 may lose their last
    // digits.
    if (!found->is_number())
        return std::unexpected(mismatch(key, *found, "f64"));
    return found->get<double>();
}

Result<std::optional<double>> Arguments::optional_number(std::string_view key) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<double> {};
    if (!found->is_number())
        return std::unexpected(mismatch(key, *found, "f64"));
    return std::optional(found->get<double>());
}

Result<std::optional<std::int32_t>> Arguments::optional_i32(std::string_view key) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<std::int32_t> {};
    // int32 looks the key up again and brings the type and range checks with it.
    return std::optional(VORNA_TRY(int32(key)));
}

Result<std::int64_t> Arguments::integer(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    auto number = json_int64(*found);
    // json_int64 gives only the bare reason; the key and command are added here.
    if (!number)
        return std::unexpected(refusal(key, number.error()));
    return *number;
}

Result<std::optional<std::int64_t>> Arguments::optional_integer(std::string_view key) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<std::int64_t> {};
    return std::optional(VORNA_TRY(integer(key)));
}

Result<std::optional<std::vector<std::string>>> Arguments::optional_texts(std::string_view key) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<std::vector<std::string>> {};
    // An empty array comes back as a present, empty list, which differs from an absent one.
    return std::optional(VORNA_TRY(texts(key)));
}

Result<std::vector<std::string>> Arguments::texts(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    if (!found->is_array())
        return std::unexpected(mismatch(key, *found, "a sequence"));
    std::vector<std::string> out;
    out.reserve(found->size());
    for (auto const& item : *found) {
        // One wrong element refuses the whole argument. The refusal names the argument and the
        // element's kind, not its position.
        if (!item.is_string())
            return std::unexpected(mismatch(key, item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<nlohmann::json> Arguments::value(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    return *found;
}

Result<std::reference_wrapper<nlohmann::json const>> Arguments::value_in_place(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    return std::cref(*found);
}

Result<std::optional<nlohmann::json>> Arguments::optional_value(std::string_view key) const
{
    auto const* found = find(key);
    // Null counts as absent here, whereas value hands it out as a value.
    if (!found || found->is_null())
        return std::optional<nlohmann::json> {};
    return std::optional(*found);
}

Result<std::int32_t> Arguments::int32(std::string_view key) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    if (!found->is_number_integer())
        return std::unexpected(mismatch(key, *found, "i32"));
    // An unsigned number is compared as unsigned, because 18446744073709551615 read as signed
    // would become -1 and pass the check.
    bool const in_range = found->is_number_unsigned()
        ? found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
        : found->get<std::int64_t>() >= INT32_MIN && found->get<std::int64_t>() <= INT32_MAX;
    if (!in_range)
        return std::unexpected(refusal(key, fmt::format("invalid value: {}, expected i32", json_kind_text(*found))));
    return static_cast<std::int32_t>(found->get<std::int64_t>());
}

Result<std::vector<double>> Arguments::numbers_in(std::string_view key, nlohmann::json const& found,
    std::size_t count) const
{
    auto const expected = fmt::format("an array of length {}", count);
    if (!found.is_array())
        return std::unexpected(mismatch(key, found, expected));
    // The length is judged before the elements: [1,"x"] with a count of 3 is refused for its
    // length of 2, not for the text in it.
    if (found.size() != count)
        return std::unexpected(refusal(key, fmt::format("invalid length {}, expected {}", found.size(), expected)));
    std::vector<double> out;
    for (auto const& item : found) {
        if (!item.is_number())
            return std::unexpected(mismatch(key, item, "f64"));
        out.push_back(item.get<double>());
    }
    return out;
}

Result<std::vector<double>> Arguments::numbers(std::string_view key, std::size_t count) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    // Null is not sorted out here, so numbers_in refuses it as not being an array.
    return numbers_in(key, *found, count);
}

Result<std::optional<std::vector<double>>> Arguments::optional_numbers(std::string_view key, std::size_t count) const
{
    auto const* found = find(key);
    if (!found || found->is_null())
        return std::optional<std::vector<double>> {};
    return std::optional(VORNA_TRY(numbers_in(key, *found, count)));
}

Result<std::vector<double>> Arguments::number_record(std::string_view key, std::string_view record,
    std::vector<std::string_view> const& fields) const
{
    auto const* found = find(key);
    if (!found)
        return std::unexpected(missing(key));
    auto const expected = fmt::format("struct {}", record);
    std::vector<double> out;
    // Shared by both forms of the record, so that a value which is not a number is refused alike
    // in each.
    auto take = [&](nlohmann::json const& item) -> Result<void> {
        if (!item.is_number())
            return std::unexpected(mismatch(key, item, "f64"));
        out.push_back(item.get<double>());
        return {};
    };
    if (found->is_array()) {
        // An array has no names to match by, so its length must fit exactly, while an object may
        // hold further members.
        if (found->size() != fields.size())
            return std::unexpected(refusal(key, fmt::format("invalid length {}, expected {} with {} elements",
                found->size(), expected, fields.size())));
        for (auto const& item : *found)
            VORNA_TRY(take(item));
        return out;
    }
    if (!found->is_object())
        return std::unexpected(mismatch(key, *found, expected));
    // Going by fields and not by the object's members fixes the order: with fields x and y,
    // {"y":2,"x":1} and [1,2] both give 1, 2. The first field not found is the one named in the
    // refusal.
    for (auto field : fields) {
        auto member = found->find(field);
        if (member == found->end())
            return std::unexpected(refusal(key, fmt::format("missing field `{}`", field)));
        VORNA_TRY(take(*member));
    }
    return out;
}

} // namespace vorna::bridge
