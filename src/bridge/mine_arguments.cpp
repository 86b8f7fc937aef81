/*
 * Takes mine_set's "doc" out of the argument text and reads it straight into a document, while the
 * rest is parsed as ordinary JSON with null in its place. Walker finds where the value lies,
 * read_through_last reads it with a memo shared by all calls, and read_arguments_text chooses this
 * path by the command's name. If any step finds nothing usable, the whole text goes to the
 * ordinary parser instead, so this path by itself refuses nothing.
 */
#include "src/bridge/mine_arguments.h"

#include "engine/foundations/jsonl.h"

#include <mutex>

namespace vorna::bridge {

namespace {

bool is_json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks one object's text member by member without reading the values: a
// string is passed by its quotes and escapes, an array or object by its
// brackets. It checks no more than it needs to find the members; the reader
// of each value checks the rest.
class Walker {
public:
    explicit Walker(std::string_view text) : m_text(text) {}

    // The last member of that name wins, and the walk goes on to the end: text after the closing
    // brace, or a break in a later member, gives none even when a match was found. In
    // {"a":1,"doc":{}} the span of doc is at 13 with size 2. Names are compared as written, quotes
    // set aside, so a key spelled with escapes does not match.
    std::optional<TextSpan> last_member(std::string_view name)
    {
        std::optional<TextSpan> found;
        space();
        if (!take('{'))
            return std::nullopt;
        space();
        if (take('}'))
            return finished() ? found : std::nullopt;
        while (true) {
            space();
            auto key = string();
            if (!key)
                return std::nullopt;
            space();
            if (!take(':'))
                return std::nullopt;
            space();
            auto const at = m_at;
            if (!value())
                return std::nullopt;
            if (key->size() == name.size() + 2 && key->substr(1, name.size()) == name)
                found = TextSpan {at, m_at - at};
            space();
            if (take(','))
                continue;
            if (take('}'))
                return finished() ? found : std::nullopt;
            return std::nullopt;
        }
    }

private:
    bool finished()
    {
        space();
        return m_at == m_text.size();
    }

    void space()
    {
        while (m_at < m_text.size() && is_json_space(m_text[m_at]))
            ++m_at;
    }

    bool take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    // A string's text with its quotes.
    std::optional<std::string_view> string()
    {
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return std::nullopt;
        auto const start = m_at++;
        while (m_at < m_text.size()) {
            char const c = m_text[m_at++];
            if (c == '"')
                return m_text.substr(start, m_at - start);
            // Skipping the escaped character keeps \" from ending the string. A backslash at the
            // very end moves past the text, which the loop's bound catches, and the string counts
            // as unclosed.
            if (c == '\\')
                ++m_at;
        }
        return std::nullopt;
    }

    bool value()
    {
        if (m_at >= m_text.size())
            return false;
        char const first = m_text[m_at];
        if (first == '"')
            return string().has_value();
        // A number or word runs up to a space, comma or closing bracket and is not checked; it may
        // even be empty.
        if (first != '{' && first != '[') {
            while (m_at < m_text.size() && !is_json_space(m_text[m_at]) && m_text[m_at] != ','
                && m_text[m_at] != '}' && m_text[m_at] != ']')
                ++m_at;
            return true;
        }
        std::size_t open = 0;
        while (m_at < m_text.size()) {
            char const c = m_text[m_at];
            // Strings are passed whole, so brackets inside them do not change the depth.
            if (c == '"') {
                if (!string())
                    return false;
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[')
                ++open;
            else if ((c == '}' || c == ']') && --open == 0)
                return true;
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// The document the last mine_set brought, whoever read it: the next one
// mostly differs from it in one record, and is read through it.
struct LastDocument {
    std::mutex lock;
    mine::MineTextMemo memo;
};

std::optional<mine::MineDocument> read_through_last(std::string_view text, std::size_t nesting_allowed)
{
    // One memo serves the whole process. The lock is held for the full read because from_text
    // works with the memo, so simultaneous calls take turns.
    static LastDocument last;
    std::lock_guard hold(last.lock);
    return mine::from_text(text, nesting_allowed, last.memo);
}

} // namespace

std::optional<TextSpan> member_value_span(std::string_view object_text, std::string_view name)
{
    return Walker(object_text).last_member(name);
}

std::optional<MineArgumentsRead> read_mine_arguments(std::string_view text, std::size_t level)
{
    // Without this check the unsigned subtraction below would wrap round to a huge allowance.
    if (level >= scanner::kJsonDepthLimit)
        return std::nullopt;
    auto span = member_value_span(text, "doc");
    if (!span)
        return std::nullopt;
    auto document = read_through_last(text.substr(span->at, span->size), scanner::kJsonDepthLimit - level);
    if (!document)
        return std::nullopt;
    std::string rest;
    // The 4 is the length of "null". {"doc":{"x":1},"n":2} becomes {"doc":null,"n":2}; all other
    // bytes stay, so an earlier repeated member is still there for the parser to note.
    rest.reserve(text.size() - span->size + 4);
    rest.append(text.substr(0, span->at)).append("null").append(text.substr(span->at + span->size));
    return MineArgumentsRead {std::make_shared<mine::MineDocument>(std::move(*document)), std::move(rest)};
}

ArgumentsRead read_arguments_text(std::string_view command, std::string_view text)
{
    if (command == "mine_set") {
        // The level is 1 because the document sits inside the arguments object, which uses up one
        // level of nesting.
        if (auto read = read_mine_arguments(text, 1))
            return {parse_noting_repeats(read->rest), std::move(read->document)};
    }
    return {parse_noting_repeats(text), nullptr};
}

} // namespace vorna::bridge
