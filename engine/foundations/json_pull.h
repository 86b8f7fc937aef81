#pragma once

// A small pull reader of JSON text for callers that fill their own records
// straight from the bytes (the activity cache, the agents' transcript lines)
// instead of building a value tree first. It reads standard JSON only: no
// comments, no trailing commas, strings of valid UTF-8 with paired
// surrogate escapes, nesting at most kJsonDepthLimit levels deep. The first
// error makes the reader failed for good; every read then answers false.

#include "engine/foundations/jsonl.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorna::scanner {

class JsonPull {
public:
    explicit JsonPull(std::string_view text) : m_text(text) {}

    bool failed() const { return m_failed; }
    // Where the reader stands in the text: just after the last thing read.
    std::size_t at() const { return m_at; }
    // Marks the reader failed; answers false for a caller's return.
    bool fail()
    {
        m_failed = true;
        return false;
    }

    // The next byte after white space, or 0 at the end of the text (and after a failure).
    char peek();
    // Only white space remains.
    bool at_end();

    // Each answers false and fails the reader when the next value is not of its kind.
    bool read_string(std::string& out, std::size_t keep = static_cast<std::size_t>(-1));
    bool read_u64(std::uint64_t& out);
    bool read_i64(std::int64_t& out);
    bool read_u32(std::uint32_t& out);
    bool read_bool(bool& out);
    bool read_null();
    // Any value, checked but not kept.
    bool skip_value();
    // A number in JSON's grammar, as its text.
    bool read_number_text(std::string_view& out);

    // Objects: begin_object, then next_member until it answers false; a false
    // with failed() unset is the closing brace. Arrays likewise.
    bool begin_object();
    bool next_member(std::string& key);
    bool begin_array();
    bool next_element();

private:
    bool enter();
    bool expect(char c);
    bool read_hex4(unsigned& out);

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_depth = 0;
    bool m_after_open = false; // nothing read yet in the container just opened
    bool m_failed = false;
};

// Reads a record whose members are named in names: an object (members in any
// order, unknown ones skipped, none given twice) or an array of the members
// by position. read_member(i) reads the value of names[i] at the reader.
// Fails when a member whose bit is set in required is missing.
template <class ReadMember>
bool read_json_record(JsonPull& in, std::span<std::string_view const> names, std::uint64_t required,
    ReadMember&& read_member)
{
    std::uint64_t seen = 0;
    if (in.peek() == '[') {
        in.begin_array();
        std::size_t index = 0;
        while (in.next_element()) {
            if (index >= names.size() || !read_member(index))
                return in.fail();
            seen |= std::uint64_t {1} << index;
            ++index;
        }
    } else {
        if (!in.begin_object())
            return false;
        std::string key;
        while (in.next_member(key)) {
            std::size_t index = 0;
            while (index < names.size() && names[index] != key)
                ++index;
            if (index == names.size()) {
                if (!in.skip_value())
                    return false;
                continue;
            }
            auto const bit = std::uint64_t {1} << index;
            if ((seen & bit) || !read_member(index))
                return in.fail();
            seen |= bit;
        }
    }
    if (in.failed() || (seen & required) != required)
        return in.fail();
    return true;
}

} // namespace vorna::scanner
