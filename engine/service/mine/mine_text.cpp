// The document read straight from its JSON text by the same lenient rules
// as from_json, without a value tree of the whole: the page sends every
// change as the whole document, thousands of records, and building the tree
// only to copy it into records cost more than the rest of a save.
//
// Where the text repeats a member, the last one counts (as the library's own
// reading keeps it). Only unknown members are built as values, to be kept.

#include "engine/service/mine/mine.h"

#include "engine/foundations/json_pull.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace vorna::mine {

using nlohmann::json;

namespace {

// A number's text as the library reads it: a whole number with neither a
// fraction nor an exponent that fits its integer types, else a floating one.
json number_value(std::string_view number)
{
    // Most are hues: a few digits, read without starting the library's parser.
    if (!number.empty() && number.size() < 19 && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t value = 0;
        for (char c : number)
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        return json(value);
    }
    return json::parse(number);
}

// An icon object's "s" and "e", each when its last value is a text.
struct IconTexts {
    std::optional<std::string> s;
    std::optional<std::string> e;
};

// The looks a project record and a group share, from their last values.
struct Looks {
    std::optional<std::string> colour; // the last "colour" when it is a text
    json hue;                          // the last "hue" when it is a number, else null
    bool has_colour = false;
    bool has_hue = false;
    std::optional<MineIcon> icon;
};

struct ProjectRead {
    std::string key;
    std::optional<MineProject> record;
    std::size_t order = 0; // its place among the members in the text
};

// The nesting at which a record's value lies: the document's object and
// the object of "projects".
constexpr std::size_t kRecordNesting = 2;

class Reader {
public:
    Reader(std::string_view text, std::size_t nesting_allowed, std::vector<RecordPlace>* places = nullptr)
        : m_in(text), m_nesting_allowed(nesting_allowed), m_places(places)
    {
    }

    std::optional<MineDocument> document()
    {
        MineDocument document;
        if (m_in.peek() != '{') {
            if (!skip() || !m_in.at_end())
                return std::nullopt;
            return document;
        }
        if (!read_top(document) || !m_in.at_end())
            return std::nullopt;
        return document;
    }

    // The whole text as one record's value, read at a record's nesting.
    bool record_value(std::optional<MineProject>& out)
    {
        m_nesting = kRecordNesting;
        return project(out) && m_in.at_end();
    }

private:
    // Nesting below the document's own object, checked against what the
    // whole call's text still allows.
    bool enter()
    {
        return ++m_nesting <= m_nesting_allowed;
    }
    void leave() { --m_nesting; }

    bool skip()
    {
        json ignored;
        return value(ignored);
    }

    // Any value, as the library builds it.
    bool value(json& out)
    {
        switch (m_in.peek()) {
        case '{': {
            if (!enter() || !m_in.begin_object())
                return false;
            out = json::object();
            std::string key;
            while (m_in.next_member(key)) {
                auto& member = out[key];
                if (!value(member))
                    return false;
            }
            leave();
            return !m_in.failed();
        }
        case '[': {
            if (!enter() || !m_in.begin_array())
                return false;
            out = json::array();
            while (m_in.next_element()) {
                out.push_back(nullptr);
                if (!value(out.back()))
                    return false;
            }
            leave();
            return !m_in.failed();
        }
        case '"': {
            std::string text;
            if (!m_in.read_string(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't':
        case 'f': {
            bool flag = false;
            if (!m_in.read_bool(flag))
                return false;
            out = flag;
            return true;
        }
        case 'n':
            out = nullptr;
            return m_in.read_null();
        default: {
            std::string_view number;
            if (!m_in.read_number_text(number))
                return false;
            out = number_value(number);
            return true;
        }
        }
    }

    // A text value into out; any other value (checked) leaves out empty.
    bool text_or_none(std::optional<std::string>& out)
    {
        out.reset();
        if (m_in.peek() != '"')
            return skip();
        std::string text;
        if (!m_in.read_string(text))
            return false;
        out = std::move(text);
        return true;
    }

    // An object's members one by one: each(key) reads the member's value.
    template <class Each>
    bool members(Each&& each)
    {
        if (!enter() || !m_in.begin_object())
            return false;
        std::string key; // each may take it
        while (m_in.next_member(key)) {
            if (!each(key))
                return false;
        }
        leave();
        return !m_in.failed();
    }

    template <class Each>
    bool elements(Each&& each)
    {
        if (!enter() || !m_in.begin_array())
            return false;
        while (m_in.next_element()) {
            if (!each())
                return false;
        }
        leave();
        return !m_in.failed();
    }

    // An icon object's value as icon_from_json reads it; none for any
    // other value.
    bool icon(std::optional<MineIcon>& out)
    {
        out.reset();
        if (m_in.peek() != '{')
            return skip();
        IconTexts texts;
        bool const read = members([&](std::string_view key) {
            if (key == "s")
                return text_or_none(texts.s);
            if (key == "e")
                return text_or_none(texts.e);
            return skip();
        });
        if (!read)
            return false;
        out = icon_from_texts(texts.s, texts.e);
        return true;
    }

    // One of the looks' members; false from handled when the key is none of them.
    bool look(std::string_view key, Looks& looks, bool& handled)
    {
        handled = true;
        if (key == "colour") {
            looks.has_colour = true;
            return text_or_none(looks.colour);
        }
        if (key == "hue") {
            looks.has_hue = true;
            return value(looks.hue);
        }
        if (key == "icon")
            return icon(looks.icon);
        handled = false;
        return true;
    }

    template <class Record>
    static void apply_looks(Looks const& looks, Record& record)
    {
        if (looks.has_colour)
            record.colour = looks.colour && std::ranges::find(kColourWords, *looks.colour) != kColourWords.end()
                ? looks.colour
                : std::nullopt;
        if (!record.colour && looks.has_hue)
            record.hue = hue_from_json(looks.hue);
        record.icon = looks.icon;
    }

    // A project record as read_project reads it; none for a value that is
    // not an object or keeps nothing.
    bool project(std::optional<MineProject>& out)
    {
        out.reset();
        if (m_in.peek() != '{')
            return skip();
        MineProject record;
        Looks looks;
        std::optional<std::string> name;
        json extras;
        bool const read = members([&](std::string_view key) {
            if (key == "name")
                return text_or_none(name);
            if (key == "nogroup") {
                json flag;
                if (!value(flag))
                    return false;
                record.nogroup = flag.is_boolean() && flag.get<bool>();
                return true;
            }
            bool handled = false;
            if (!look(key, looks, handled))
                return false;
            if (handled)
                return true;
            if (extras.is_null())
                extras = json::object();
            return value(extras[key]);
        });
        if (!read)
            return false;
        record.name = name ? tidy_name(*name, kProjectNameChars) : std::nullopt;
        apply_looks(looks, record);
        record.extras = std::move(extras);
        if (!record.name && !record.colour && !record.hue && !record.icon && !record.nogroup
            && record.extras.empty())
            return true;
        out = std::move(record);
        return true;
    }

    // Every member of "projects" in the text's order; keep_projects puts
    // them in name order, the last of each name counting.
    bool projects(std::vector<ProjectRead>& out)
    {
        out.clear();
        return members([&](std::string& key) {
            if (m_places)
                m_places->push_back({key, m_in.at(), 0, false});
            out.push_back({std::move(key), std::nullopt, out.size()});
            if (!project(out.back().record))
                return false;
            if (m_places)
                m_places->back().value_end = m_in.at();
            return true;
        });
    }

    struct RawGroup {
        bool object = false;
        std::optional<std::string> id;
        std::optional<std::string> name;
        std::vector<std::optional<std::string>> members; // the last "members" when it is an array
        Looks looks;
        json extras;
    };

    bool group(RawGroup& out)
    {
        if (m_in.peek() != '{')
            return skip();
        out.object = true;
        return members([&](std::string_view key) {
            if (key == "id")
                return text_or_none(out.id);
            if (key == "name")
                return text_or_none(out.name);
            if (key == "members") {
                out.members.clear();
                if (m_in.peek() != '[')
                    return skip();
                return elements([&] {
                    out.members.emplace_back();
                    return text_or_none(out.members.back());
                });
            }
            bool handled = false;
            if (!look(key, out.looks, handled))
                return false;
            if (handled)
                return true;
            if (out.extras.is_null())
                out.extras = json::object();
            return value(out.extras[key]);
        });
    }

    bool texts(std::vector<std::optional<std::string>>& out)
    {
        out.clear();
        if (m_in.peek() != '[')
            return skip();
        return elements([&] {
            out.emplace_back();
            return text_or_none(out.back());
        });
    }

    bool read_top(MineDocument& document)
    {
        std::optional<std::string> marker;
        std::size_t projects_given = 0;
        std::vector<ProjectRead> projects_read;
        std::vector<RawGroup> groups_read;
        std::vector<std::optional<std::string>> pins_read, off_read;
        std::vector<std::optional<MineIcon>> recent_read;
        json extras;
        bool const read = members([&](std::string_view key) {
            if (key == "version")
                return skip();
            if (key == "icons")
                return text_or_none(marker);
            if (key == "projects") {
                projects_read.clear();
                ++projects_given;
                if (m_places)
                    m_places->clear();
                if (m_in.peek() != '{')
                    return skip();
                return projects(projects_read);
            }
            if (key == "groups") {
                groups_read.clear();
                if (m_in.peek() != '[')
                    return skip();
                return elements([&] {
                    groups_read.emplace_back();
                    return group(groups_read.back());
                });
            }
            if (key == "pins")
                return texts(pins_read);
            if (key == "registry_off")
                return texts(off_read);
            if (key == "recent_icons") {
                recent_read.clear();
                if (m_in.peek() != '[')
                    return skip();
                return elements([&] {
                    recent_read.emplace_back();
                    return icon(recent_read.back());
                });
            }
            if (extras.is_null())
                extras = json::object();
            return value(extras[key]);
        });
        if (!read)
            return false;
        if (m_places && projects_given != 1)
            m_places->clear();
        document.extras = std::move(extras);
        if (marker && *marker == kIconSetMarker)
            document.icons = std::string(kIconSetMarker);
        keep_projects(projects_read, document, m_places);
        keep_groups(groups_read, document);
        document.pins = kept_texts(pins_read, kPinCap, kept_pin);
        document.registry_off = kept_texts(off_read, kRegistryOffCap, kept_group_id);
        for (auto& icon : recent_read) {
            if (document.recent_icons.size() >= kRecentIconCap)
                break;
            if (icon && std::ranges::find(document.recent_icons, *icon) == document.recent_icons.end())
                document.recent_icons.push_back(std::move(*icon));
        }
        return true;
    }

    // In name order (a stable sort keeps the text's order among repeats,
    // and the last of each name counts), the first names that are project
    // keys looked at.
    // places, when given, learn which keys were looked at; a key given
    // twice empties them (its last member counts, wherever it lies).
    static void keep_projects(std::vector<ProjectRead>& read, MineDocument& document, std::vector<RecordPlace>* places)
    {
        auto const by_key = [](ProjectRead const& a, ProjectRead const& b) { return a.key < b.key; };
        if (!std::ranges::is_sorted(read, by_key))
            std::ranges::stable_sort(read, by_key);
        std::size_t looked_at = 0;
        for (std::size_t n = 0; n < read.size(); ++n) {
            if (n + 1 < read.size() && read[n + 1].key == read[n].key) {
                if (places)
                    places->clear();
                places = nullptr;
                continue;
            }
            auto& [key, record, order] = read[n];
            if (!is_project_key(key))
                continue;
            if (looked_at++ == kProjectsLookedAt)
                break;
            if (places)
                (*places)[order].looked_at = true;
            if (record)
                document.projects.emplace_hint(document.projects.end(), std::move(key), std::move(*record));
        }
    }

    static void keep_groups(std::vector<RawGroup>& read, MineDocument& document)
    {
        std::set<std::string, std::less<>> ids;
        std::set<std::string, std::less<>> grouped;
        for (auto& raw : read) {
            if (!raw.object)
                continue;
            auto id = raw.id ? kept_group_id(*raw.id) : std::nullopt;
            if (!id || ids.contains(*id) || document.groups.size() >= kGroupCap)
                continue;
            MineGroup group;
            group.id = std::move(*id);
            for (auto& member : raw.members) {
                if (!member || group.members.size() >= kGroupMemberCap)
                    continue;
                if (is_project_key(*member) && grouped.insert(*member).second)
                    group.members.push_back(std::move(*member));
            }
            if (group.members.empty())
                continue;
            group.name = raw.name ? tidy_name(*raw.name, kGroupNameChars).value_or(std::string(kDefaultGroupName))
                                  : std::string(kDefaultGroupName);
            apply_looks(raw.looks, group);
            group.extras = std::move(raw.extras);
            ids.insert(group.id);
            document.groups.push_back(std::move(group));
        }
        release_grouped_projects(document);
    }

    static std::optional<std::string> kept_pin(std::string_view pin)
    {
        if (!pin.starts_with(kGroupPinPrefix))
            return is_project_key(pin) ? std::optional<std::string>(pin) : std::nullopt;
        auto id = kept_group_id(pin.substr(kGroupPinPrefix.size()));
        return id ? std::optional<std::string>(std::string(kGroupPinPrefix) + *id) : std::nullopt;
    }

    template <class Keep>
    static std::vector<std::string> kept_texts(std::vector<std::optional<std::string>> const& read, std::size_t cap,
        Keep kept_form)
    {
        std::vector<std::string> out;
        std::set<std::string, std::less<>> seen;
        for (auto const& element : read) {
            if (out.size() >= cap)
                break;
            if (!element)
                continue;
            auto value = kept_form(*element);
            if (value && seen.insert(*value).second)
                out.push_back(std::move(*value));
        }
        return out;
    }

    scanner::JsonPull m_in;
    std::size_t m_nesting_allowed;
    std::vector<RecordPlace>* m_places;
    std::size_t m_nesting = 0;
};

// The length of the bytes two texts share at their starts, and at their
// ends without reaching into what they share at the start.
std::size_t shared_start(std::string_view a, std::string_view b)
{
    auto const most = std::min(a.size(), b.size());
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(most), b.begin()).first - a.begin());
}

std::size_t shared_end(std::string_view a, std::string_view b, std::size_t start)
{
    auto const most = std::min(a.size(), b.size()) - start;
    return static_cast<std::size_t>(std::mismatch(a.rbegin(), a.rbegin() + static_cast<std::ptrdiff_t>(most), b.rbegin()).first - a.rbegin());
}

bool in_users_group(MineDocument const& document, std::string_view key)
{
    return std::ranges::any_of(document.groups, [&](MineGroup const& group) {
        return std::ranges::find(group.members, key) != group.members.end();
    });
}

// The memo moved on to the text by reading again the one record whose
// value changed, when the texts differ only inside that value; false, with
// the memo as it was, otherwise (the caller reads the whole text).
bool reread_one_record(MineTextMemo& memo, std::string_view text)
{
    std::string_view const before = memo.text;
    auto const start = shared_start(before, text);
    auto const end_before = before.size() - shared_end(before, text, start);
    auto const place = std::ranges::find_if(memo.places,
        [&](RecordPlace const& p) { return p.value_at <= start && end_before <= p.value_end; });
    if (place == memo.places.end())
        return false;
    auto const grown = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(before.size());
    auto const value_end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(place->value_end) + grown);
    std::optional<MineProject> record;
    if (!Reader(text.substr(place->value_at, value_end - place->value_at), memo.nesting_allowed).record_value(record))
        return false;
    auto& document = memo.document;
    if (place->looked_at) {
        if (record && in_users_group(document, place->key)) {
            record->nogroup = false;
            if (!record->name && !record->colour && !record->hue && !record->icon && record->extras.empty())
                record.reset();
        }
        if (record)
            document.projects.insert_or_assign(place->key, std::move(*record));
        else
            document.projects.erase(place->key);
    }
    place->value_end = value_end;
    for (auto later = place + 1; later != memo.places.end(); ++later) {
        later->value_at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later->value_at) + grown);
        later->value_end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later->value_end) + grown);
    }
    memo.text.assign(text);
    return true;
}

} // namespace

std::optional<MineDocument> from_text(std::string_view text, std::size_t nesting_allowed)
{
    return Reader(text, nesting_allowed).document();
}

std::optional<MineDocument> from_text(std::string_view text, std::size_t nesting_allowed, MineTextMemo& memo)
{
    if (memo.nesting_allowed == nesting_allowed && !memo.places.empty()) {
        if (text == memo.text || reread_one_record(memo, text))
            return memo.document;
    }
    memo.places.clear();
    auto document = Reader(text, nesting_allowed, &memo.places).document();
    memo.text.assign(text);
    memo.nesting_allowed = nesting_allowed;
    memo.document = document ? *document : MineDocument {};
    if (!document)
        memo.places.clear();
    return document;
}

} // namespace vorna::mine
