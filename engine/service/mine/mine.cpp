/*
 * Keeps the user's mine document (projects, groups, pins, registry_off, icons) in memory and in
 * one JSON file, and produces the text and views made from it. JSON from disk or from the page
 * passes through from_json, which drops or shortens what does not fit, so one bad entry does not
 * cost the rest. A MineStore is loaded on first use under its lock, and forget_loaded makes the
 * next use read the file again. replace_document takes a new document, brings the saved texts up
 * to date and writes the file when the load state allows it. Two writers must agree member for
 * member: to_json builds a JSON value, while DocWriter writes the same document straight to text.
 */
#include "engine/service/mine/mine.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::mine {

using nlohmann::json;
namespace text = scanner::text;

namespace {

// Takes a decoded code point, not a byte: 0x85 as a code point is a control, while the same byte
// inside a longer UTF-8 sequence is not.
bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Decodes the whole text, one entry per scalar. Bytes that do not decode become the replacement
// character, so callers see a place for them: is_single_emoji refuses it, and tidy_name writes it
// out as valid UTF-8.
std::vector<char32_t> code_points(std::string_view bytes)
{
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < bytes.size();) {
        auto scalar = text::decode(bytes, at);
        out.push_back(scalar.valid ? scalar.code_point : text::kReplacement);
        at += scalar.length;
    }
    return out;
}

bool is_ascii_digit(char32_t c)
{
    return c >= '0' && c <= '9';
}

bool is_regional_indicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// The wide ranges also take in the regional indicators and the skin tones, so is_single_emoji has
// to deal with both before it counts a base.
bool is_emoji_base(char32_t c)
{
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x1F000, 0x1FAFF}, {0x2190, 0x21FF}, {0x2300, 0x23FF}, {0x2460, 0x24FF},
        {0x25A0, 0x27BF}, {0x2900, 0x297F}, {0x2B00, 0x2BFF},
    };
    static constexpr char32_t kSingles[] = {0x00A9, 0x00AE, 0x203C, 0x2049, 0x2122, 0x2139, 0x3030, 0x303D, 0x3297,
        0x3299};
    for (auto range : kRanges)
        if (c >= range.first && c <= range.last)
            return true;
    return std::ranges::find(kSingles, c) != std::end(kSingles);
}

// Code points that may stand beside a base without counting as an emoji of their own. Only 0x200D
// also joins the base after it to the one before.
bool is_emoji_joiner(char32_t c)
{
    return c == 0x200D || c == 0xFE0F || (c >= 0xE0020 && c <= 0xE007F);
}

bool is_skin_tone(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

// A member of the wrong type reads the same as a missing one, so callers need no error path for
// it.
std::optional<std::string> text_member(json const& object, std::string_view name)
{
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Shared by projects and groups, which carry the same three members.
template <class Record>
void read_looks(json const& object, Record& record)
{
    if (auto colour = object.find("colour"); colour != object.end())
        record.colour = colour_from_json(*colour);
    // A colour that reads well wins and the hue is then not looked at. An unknown colour word
    // leaves the colour unset, so a valid hue beside it still counts.
    if (!record.colour)
        if (auto hue = object.find("hue"); hue != object.end())
            record.hue = hue_from_json(*hue);
    if (auto icon = object.find("icon"); icon != object.end())
        record.icon = icon_from_json(*icon);
}

template <class Record>
void write_looks(json& out, Record const& record)
{
    if (record.colour)
        out["colour"] = *record.colour;
    if (record.hue)
        out["hue"] = *record.hue;
    if (record.icon)
        out["icon"] = icon_json(*record.icon);
}

// An empty record says nothing and is not written. A new member of MineProject has to be tested
// here too, or a record holding only that member is dropped on reading and skipped on writing.
bool project_is_empty(MineProject const& project)
{
    return !project.name && !project.colour && !project.hue && !project.icon && !project.nogroup
        && project.extras.empty();
}

// Gives none for a record in which nothing readable is left, for example one with only "nogroup":
// false, so such keys do not fill the document.
std::optional<MineProject> read_project(json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    MineProject project;
    if (auto name = value.find("name"); name != value.end() && name->is_string())
        project.name = tidy_name(name->get_ref<std::string const&>(), kProjectNameChars);
    read_looks(value, project);
    if (auto nogroup = value.find("nogroup"); nogroup != value.end() && nogroup->is_boolean())
        project.nogroup = nogroup->get<bool>();
    // Names listed here are the ones read above. A name read but not listed would be kept twice,
    // as a field and as an extra.
    project.extras = extras_of(value, {"name", "colour", "hue", "icon", "nogroup"});
    if (project_is_empty(project))
        return std::nullopt;
    return project;
}

void read_projects(json const& file, MineDocument& document)
{
    auto projects = file.find("projects");
    if (projects == file.end() || !projects->is_object())
        return;
    // Counts usable keys, whether or not their record is then kept, so the limit bounds the work
    // done and not just the result. Keys that is_project_key refuses are not counted.
    std::size_t looked_at = 0;
    for (auto const& [key, value] : projects->items()) {
        if (!is_project_key(key))
            continue;
        if (looked_at++ == kProjectsLookedAt)
            break;
        // The JSON object gives its keys in byte order, the same order as the map, so each new key
        // belongs at the end and the hint spares a search.
        if (auto project = read_project(value))
            document.projects.emplace_hint(document.projects.end(), key, std::move(*project));
    }
}

// Keeps groups in file order, with unique ids and with each project in one group at most. Runs
// after read_projects, since its last step changes the projects read there.
void read_groups(json const& file, MineDocument& document)
{
    auto groups = file.find("groups");
    if (groups == file.end() || !groups->is_array())
        return;
    // The ids of the groups kept so far. An id enters only when its group is kept, so a group
    // dropped for having no members leaves its id free for a later one.
    std::set<std::string, std::less<>> ids;
    // The projects already claimed by a group. The first group to name a project has it: with
    // members [a, b] and then [b, c], the second group keeps only c.
    std::set<std::string, std::less<>> grouped;
    for (auto const& element : *groups) {
        if (!element.is_object())
            continue;
        auto raw_id = text_member(element, "id");
        auto id = raw_id ? kept_group_id(*raw_id) : std::nullopt;
        // The id is compared after shortening, so two long ids that agree in the part kept count
        // as the same, and the later group is dropped.
        if (!id || ids.contains(*id) || document.groups.size() >= kGroupCap)
            continue;
        MineGroup group;
        group.id = std::move(*id);
        if (auto members = element.find("members"); members != element.end() && members->is_array()) {
            for (auto const& member : *members) {
                // Members past the cap are passed over before they are claimed, so a later group
                // can still take them.
                if (!member.is_string() || group.members.size() >= kGroupMemberCap)
                    continue;
                auto const& key = member.get_ref<std::string const&>();
                if (is_project_key(key) && grouped.insert(key).second)
                    group.members.push_back(key);
            }
        }
        // Empty here means no usable member was listed or earlier groups hold them all. The group
        // is dropped, as a group must have at least one member.
        if (group.members.empty())
            continue;
        auto name = text_member(element, "name");
        // A group has a name in any case: a missing one, and one that tidying leaves empty, both
        // become the default.
        group.name = name ? tidy_name(*name, kGroupNameChars).value_or(std::string(kDefaultGroupName))
                          : std::string(kDefaultGroupName);
        read_looks(element, group);
        group.extras = extras_of(element, {"id", "name", "colour", "hue", "icon", "members"});
        ids.insert(group.id);
        document.groups.push_back(std::move(group));
    }
    release_grouped_projects(document);
}

// The texts of an array member that keep (kept gives the form kept, none
// to drop), each once, up to the cap.
template <class Keep>
std::vector<std::string> read_texts(json const& file, std::string_view name, std::size_t cap, Keep kept_form)
{
    // Duplicates are judged on the kept form, so two texts that shorten to the same value give one
    // entry, at the place of the first. Entries that are dropped do not count towards the cap.
    std::vector<std::string> out;
    auto list = file.find(name);
    if (list == file.end() || !list->is_array())
        return out;
    std::set<std::string, std::less<>> seen;
    for (auto const& element : *list) {
        if (out.size() >= cap)
            break;
        if (!element.is_string())
            continue;
        auto value = kept_form(element.get_ref<std::string const&>());
        if (value && seen.insert(*value).second)
            out.push_back(std::move(*value));
    }
    return out;
}

// Keeps the file's order and the first of equal icons. A plain search does for the duplicate
// check, because the list is held to a small cap.
void read_recent_icons(json const& file, MineDocument& document)
{
    auto list = file.find("recent_icons");
    if (list == file.end() || !list->is_array())
        return;
    for (auto const& element : *list) {
        if (document.recent_icons.size() >= kRecentIconCap)
            break;
        auto icon = icon_from_json(element);
        if (icon && std::ranges::find(document.recent_icons, *icon) == document.recent_icons.end())
            document.recent_icons.push_back(std::move(*icon));
    }
}

// The folder part of a path, usable for opening: "/a/mine.json" gives "/a", "/mine.json" gives
// "/", and a bare "mine.json" gives ".".
std::string folder_of(std::string const& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The largest size_t as the cap means no cap in practice.
std::optional<std::string> read_whole(std::string const& path)
{
    return scanner::read_file_capped(path, static_cast<std::size_t>(-1));
}

// Reads errno at the moment of the call, so it has to come before any other system call that could
// overwrite it.
std::string errno_text()
{
    return store::os_error_text(errno);
}

// The first save after the icons moved keeps the old file's bytes once.
Result<void> keep_before_icons(MineStore const& store)
{
    // With no file at the path there are no old bytes to keep, and the save may go on.
    struct stat facts {};
    if (::stat(store.path.c_str(), &facts) != 0)
        return {};
    auto copy_path = scanner::join_path(folder_of(store.path), kBeforeIconsName);
    // O_EXCL creates the copy or fails in one step, so a copy from an earlier run is not
    // overwritten with newer bytes. That case, EEXIST, counts as done.
    int out = ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        if (errno == EEXIST)
            return {};
        return fail(std::string(kBeforeIconsFailed) + errno_text());
    }
    auto bytes = read_whole(store.path);
    Result<void> done = bytes ? store::write_all(out, *bytes) : fail(errno_text());
    // The copy is forced to disk before success is reported, because the caller goes on to write
    // over the original.
    if (done && ::fsync(out) != 0)
        done = fail(errno_text());
    ::close(out);
    if (!done) {
        // A half copy would stand for the old file at the next migration.
        ::unlink(copy_path.c_str());
        return fail(std::string(kBeforeIconsFailed) + done.error());
    }
    return {};
}

// True for the one save that turns a document without the icon marker into one with it, and only
// if the old document holds an icon that could be lost. After that save the stored document
// carries the marker, so the answer stays false. A newer file is not written, so it needs no copy.
bool icons_move_now(MineStore const& store, MineDocument const& incoming)
{
    return store.state != store::FileLoadState::Newer && !store.document.icons && incoming.icons
        && holds_any_icon(store.document);
}

// The caller holds the store's lock. Everything that describes the file is reset together: the
// document, its state, the kept-aside note and the saved texts, which would otherwise still show
// the text from before the reload.
void ensure_loaded(MineStore& store)
{
    if (store.loaded)
        return;
    store.loaded = true;
    store.kept_aside = false;
    // A store without a path starts from an empty document and stays in memory.
    auto load = store.path.empty() ? MineLoad {} : load_mine_file(store.path);
    store.document = std::move(load.document);
    store.saved_texts = {};
    store.state = load.state;
}

// Gives an empty list when the folder cannot be opened. The names are sorted because readdir
// promises no order, and files_report should list them the same way each time.
std::vector<std::string> mine_names(std::string const& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.starts_with("mine") || name.starts_with(".mine"))
            names.emplace_back(name);
    }
    ::closedir(dir);
    std::ranges::sort(names);
    return names;
}


// Writes the document's JSON straight from the records, as to_json and a
// dump would, without building the value first: the keys of every object in
// byte order, two-space indentation when pretty.
class DocWriter {
public:
    using Member = std::pair<std::string_view, std::function<void()>>;

    // The depth is that of the place the text will be put into, so a part written alone gets the
    // indentation it has inside the whole document.
    DocWriter(std::string& out, bool pretty, int depth = 0) : m_out(out), m_pretty(pretty), m_depth(depth) {}

    // Where each record's value is written, in the records' order.
    void note_records(std::vector<TextSpan>* spans) { m_record_spans = spans; }

    // Sorting gives the byte order in which the JSON library keeps object keys. Member names are
    // views, so the record or the JSON value they point into must outlive the call.
    void object(std::vector<Member> members)
    {
        std::ranges::sort(members, {}, &Member::first);
        object_in_order(std::move(members));
    }

    template <class Items, class Each>
    void array(Items const& items, Each each)
    {
        // An empty array stays on one line even when pretty, as the library's dump writes it.
        if (items.empty()) {
            m_out += "[]";
            return;
        }
        m_out += '[';
        ++m_depth;
        bool first = true;
        for (auto const& item : items) {
            if (!first)
                m_out += ',';
            first = false;
            newline();
            each(item);
        }
        --m_depth;
        newline();
        m_out += ']';
    }

    void string(std::string_view value) { text::append_json_string(m_out, value); }
    void texts(std::vector<std::string> const& values)
    {
        array(values, [this](std::string const& value) { string(value); });
    }
    // Writes the text unquoted and unescaped, so it is meant for numbers and true only.
    void literal(std::string_view value) { m_out += value; }

    // For values whose shape is not known here: the library dumps them, with bytes that are not
    // UTF-8 replaced.
    void value(json const& any)
    {
        auto dumped = any.dump(m_pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
        if (!m_pretty || dumped.find('\n') == std::string::npos) {
            m_out += dumped;
            return;
        }
        // The dump is indented as if it stood at the left edge, so each line break gets the
        // current depth added: at depth 2, a line dumped with 2 spaces ends up with 6. Line breaks
        // within strings are escaped in the dump, so a raw one is always layout.
        std::string const indent = "\n" + std::string(2 * m_depth, ' ');
        for (char c : dumped) {
            if (c == '\n')
                m_out += indent;
            else
                m_out += c;
        }
    }

    // A record's extras with its known members set over them.
    void with_extras(json const& extras, std::vector<Member> known)
    {
        // Equal names are not merged: both would be written. This relies on extras_of having left
        // the known names out. Extras that are null, as in a record without any, add nothing.
        if (extras.is_object()) {
            for (auto const& [name, any] : extras.items())
                known.emplace_back(name, [this, &any] { value(any); });
        }
        object(std::move(known));
    }

    // An icon has a single member, "s" for a symbol or "e" for an emoji, the same two names
    // icon_from_json reads.
    void icon(MineIcon const& mark)
    {
        open_object();
        member(mark.kind == MineIcon::Kind::Symbol ? "s" : "e");
        string(mark.text);
        close_object();
    }

    template <class Record>
    void looks(std::vector<Member>& members, Record const& record)
    {
        if (record.colour)
            members.emplace_back("colour", [this, &record] { string(*record.colour); });
        if (record.hue)
            members.emplace_back("hue", [this, &record] { literal(std::to_string(*record.hue)); });
        if (record.icon)
            members.emplace_back("icon", [this, &record] { icon(*record.icon); });
    }

    void project(MineProject const& record)
    {
        // The quick path needs at least one member, since open_object and close_object cannot
        // write "{}". An empty record therefore takes the general path.
        if (record.extras.empty() && !project_is_empty(record)) {
            plain_project(record);
            return;
        }
        std::vector<Member> members;
        if (record.name)
            members.emplace_back("name", [this, &record] { string(*record.name); });
        looks(members, record);
        // Written only when true, so a missing member and false are the same thing in the file.
        if (record.nogroup)
            members.emplace_back("nogroup", [this] { literal("true"); });
        with_extras(record.extras, std::move(members));
    }

    void group(MineGroup const& record)
    {
        std::vector<Member> members;
        members.emplace_back("id", [this, &record] { string(record.id); });
        members.emplace_back("name", [this, &record] { string(record.name); });
        looks(members, record);
        members.emplace_back("members", [this, &record] { texts(record.members); });
        with_extras(record.extras, std::move(members));
    }

    // Empty records are skipped, so there may be fewer noted spans than projects in the map.
    // rewrite_changed_record compares the two counts for this reason.
    void projects(std::map<std::string, MineProject> const& all)
    {
        std::vector<Member> members;
        members.reserve(all.size());
        for (auto const& [key, record] : all) {
            if (!project_is_empty(record))
                members.emplace_back(key, [this, &record] {
                    // The span runs from the record's opening brace to just past its closing one.
                    // The key before it and the comma after it stay outside, so the value can be
                    // replaced alone.
                    auto const at = m_out.size();
                    project(record);
                    if (m_record_spans)
                        m_record_spans->push_back({at, m_out.size()});
                });
        }
        // Already in key order, as the map keeps them.
        object_in_order(std::move(members));
    }

    // The members may be listed in any order, as with_extras sorts them. Recent icons and the icon
    // marker are left out when unset, as in to_json.
    void document(MineDocument const& doc)
    {
        std::vector<Member> members;
        members.emplace_back("version", [this] { literal("1"); });
        members.emplace_back("pins", [this, &doc] { texts(doc.pins); });
        members.emplace_back("projects", [this, &doc] { projects(doc.projects); });
        members.emplace_back("groups", [this, &doc] { array(doc.groups, [this](MineGroup const& g) { group(g); }); });
        members.emplace_back("registry_off", [this, &doc] { texts(doc.registry_off); });
        if (!doc.recent_icons.empty())
            members.emplace_back("recent_icons",
                [this, &doc] { array(doc.recent_icons, [this](MineIcon const& mark) { icon(mark); }); });
        if (doc.icons)
            members.emplace_back("icons", [this, &doc] { string(*doc.icons); });
        with_extras(doc.extras, std::move(members));
    }

private:
    // A record with nothing but known members, written in their sorted
    // order as they come: most records are such, and there are thousands.
    void plain_project(MineProject const& record)
    {
        // The order below is the byte order colour, hue, icon, name, nogroup. A new member must go
        // in at its sorted place, or this text no longer matches the general path.
        open_object();
        if (record.colour) {
            member("colour");
            string(*record.colour);
        }
        if (record.hue) {
            member("hue");
            literal(std::to_string(*record.hue));
        }
        if (record.icon) {
            member("icon");
            icon(*record.icon);
        }
        if (record.name) {
            member("name");
            string(*record.name);
        }
        if (record.nogroup) {
            member("nogroup");
            literal("true");
        }
        close_object();
    }

    // An object of at least one member, written member by member.
    void open_object()
    {
        m_out += '{';
        ++m_depth;
        // One flag serves nested objects as well, so opening an inner object overwrites the state
        // of the outer one. close_object puts it right.
        m_first = true;
    }

    void member(std::string_view name)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        newline();
        text::append_json_string(m_out, name);
        m_out += m_pretty ? ": " : ":";
    }

    void close_object()
    {
        --m_depth;
        newline();
        m_out += '}';
        // The object around this one has just had a member written, so its next member needs a
        // comma. Without this line, what follows an icon inside a record would depend on the inner
        // object.
        m_first = false;
    }

    // An object whose members are already sorted: the sort is skipped.
    void object_in_order(std::vector<Member> members)
    {
        // Handled apart so that an empty object is "{}" with no line break inside, also when
        // pretty.
        if (members.empty()) {
            m_out += "{}";
            return;
        }
        m_out += '{';
        ++m_depth;
        bool first = true;
        for (auto const& [name, write] : members) {
            if (!first)
                m_out += ',';
            first = false;
            newline();
            text::append_json_string(m_out, name);
            m_out += m_pretty ? ": " : ":";
            write();
        }
        --m_depth;
        newline();
        m_out += '}';
    }

    // In compact form this does nothing, so the callers need no branch of their own.
    void newline()
    {
        if (!m_pretty)
            return;
        m_out += '\n';
        m_out.append(2 * static_cast<std::size_t>(m_depth), ' ');
    }

    std::string& m_out;
    bool m_pretty;
    int m_depth = 0;
    bool m_first = true; // of open_object's members, none written yet
    std::vector<TextSpan>* m_record_spans = nullptr;
};

// The nesting at which a record's value is written: the document's object
// and the object of "projects".
constexpr int kRecordDepth = 2;

// The text exactly as it stands inside the whole document, without its key, so it can take the
// place of a noted span.
std::string record_text(MineProject const& record, bool pretty)
{
    std::string out;
    DocWriter(out, pretty, kRecordDepth).project(record);
    return out;
}

// The one record in which two documents differ, by its place among the
// records; none when they differ in none; false when they differ in
// anything else.
bool only_record_changed(MineDocument const& before, MineDocument const& after, std::optional<std::size_t>& changed)
{
    // Cheap proof that the rest of the text still holds. Equal sizes also let the loop below walk
    // both maps in step and test only one of them for the end.
    if (before.pins != after.pins || before.groups != after.groups || before.registry_off != after.registry_off
        || before.recent_icons != after.recent_icons || before.icons != after.icons || before.extras != after.extras
        || before.projects.size() != after.projects.size())
        return false;
    changed.reset();
    std::size_t place = 0;
    for (auto a = before.projects.begin(), b = after.projects.begin(); a != before.projects.end(); ++a, ++b, ++place) {
        // A different key means a project came or went, even though the counts agree. The keys
        // stand outside the spans, so such a change cannot be patched.
        if (a->first != b->first)
            return false;
        if (a->second == b->second)
            continue;
        // A second changed record: the caller then writes everything anew.
        if (changed)
            return false;
        changed = place;
    }
    return true;
}

// Moves only this span's own end. The spans behind it are the caller's to shift.
void replace_span(std::string& text, TextSpan& span, std::string const& with)
{
    text.replace(span.at, span.end - span.at, with);
    span.end = span.at + with.size();
}

// The distance is signed because a record can shrink. The sum is made in signed arithmetic and
// only then turned back into an offset.
void shift_span(TextSpan& span, std::ptrdiff_t by)
{
    span.at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.at) + by);
    span.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(span.end) + by);
}
} // namespace

// A project in a group must not also carry the mark that keeps it out of groups. Clearing the mark
// can leave a record with nothing in it, which is then erased. Members without a record of their
// own are normal and are passed over.
void release_grouped_projects(MineDocument& document)
{
    for (auto const& group : document.groups) {
        for (auto const& member : group.members) {
            auto found = document.projects.find(member);
            if (found == document.projects.end())
                continue;
            found->second.nogroup = false;
            if (project_is_empty(found->second))
                document.projects.erase(found);
        }
    }
}

// Keys are judged by bytes and need not be valid UTF-8. Control characters are refused in both
// forms: bytes below 0x20 and 0x7F directly, and U+0080 to U+009F after decoding, so the bytes C2
// 85 are refused. Bytes that do not decode are let through.
bool is_project_key(std::string_view key)
{
    if (key.empty() || key.size() > kProjectKeyMaxBytes)
        return false;
    for (std::size_t at = 0; at < key.size();) {
        auto const byte = static_cast<unsigned char>(key[at]);
        if (byte < 0x80) {
            if (byte <= 0x1F || byte == 0x7F)
                return false;
            ++at;
            continue;
        }
        auto scalar = text::decode(key, at);
        if (scalar.valid && is_control(scalar.code_point))
            return false;
        at += scalar.length;
    }
    return true;
}

bool is_group_id(std::string_view id)
{
    if (id.empty() || id.size() > kGroupIdMaxChars)
        return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Reads more gently than is_group_id: a text of allowed characters that is too long is cut, not
// refused, while one bad character or an empty text gives none. The allowed characters are ASCII,
// so the cut cannot split one.
std::optional<std::string> kept_group_id(std::string_view text)
{
    bool const allowed = !text.empty()
        && std::ranges::all_of(text, [](char c) { return is_group_id(std::string_view(&c, 1)); });
    if (!allowed)
        return std::nullopt;
    return std::string(text.substr(0, std::min(text.size(), kGroupIdMaxChars)));
}

bool is_group_pin(std::string_view pin)
{
    return pin.starts_with(kGroupPinPrefix) && is_group_id(pin.substr(kGroupPinPrefix.size()));
}

bool ok_symbol(std::string_view id)
{
    if (id.empty() || id.size() > kSymbolMaxBytes || id[0] < 'a' || id[0] > 'z')
        return false;
    return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Range ends are included, and a single code point is written as a range with equal ends.
// icon_from_texts refuses an emoji if any of its code points is found here.
bool reads_as_status(char32_t c)
{
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x1F534, 0x1F535}, {0x1F7E0, 0x1F7EB}, {0x1F518, 0x1F518}, {0x1F532, 0x1F533}, {0x1F536, 0x1F539},
        {0x1F6A8, 0x1F6A8}, {0x1F6AB, 0x1F6AB}, {0x1F6D1, 0x1F6D1}, {0x1F4A0, 0x1F4A0}, {0x1F311, 0x1F318},
        {0x2705, 0x2705}, {0x2714, 0x2714}, {0x2716, 0x2716}, {0x274C, 0x274C}, {0x274E, 0x274E},
        {0x2753, 0x2757}, {0x2B1B, 0x2B1C}, {0x2B24, 0x2B24}, {0x2B55, 0x2B55}, {0x203C, 0x203C},
        {0x2049, 0x2049}, {0x231B, 0x231B}, {0x23F3, 0x23F3}, {0x23FA, 0x23FA}, {0x25AA, 0x25AB},
        {0x25C6, 0x25C9}, {0x25CB, 0x25CB}, {0x25CE, 0x25D5}, {0x25FB, 0x25FE}, {0x2666, 0x2666},
        {0x26A0, 0x26A0}, {0x26AA, 0x26AB}, {0x26D4, 0x26D4},
    };
    return std::ranges::any_of(kRanges, [c](Range range) { return c >= range.first && c <= range.last; });
}

// Decides whether the text is seen as one emoji, in three forms: a keycap, a pair of regional
// indicators, or one base with its joiners and modifiers. The first code point picks the form.
bool is_single_emoji(std::string_view bytes)
{
    auto points = code_points(bytes);
    if (points.empty())
        return false;
    char32_t first = points.front();
    // Digits, # and * are plain text by themselves and pass only when 0x20E3 closes them, with or
    // without 0xFE0F between.
    if (first == '#' || first == '*' || is_ascii_digit(first)) {
        if (points.size() == 2)
            return points[1] == 0x20E3;
        return points.size() == 3 && points[1] == 0xFE0F && points[2] == 0x20E3;
    }
    // Must come before the count below: regional indicators lie within the base ranges, so a lone
    // one would otherwise count as a whole emoji.
    if (is_regional_indicator(first))
        return points.size() == 2 && is_regional_indicator(points[1]);
    std::size_t counted = 0;
    char32_t previous = 0;
    for (auto c : points) {
        if (is_emoji_base(c)) {
            // A base right after 0x200D belongs to the emoji before it, and a skin tone only
            // modifies one. So 1F468 200D 1F469 counts 1 and passes, 1F468 1F469 counts 2 and
            // fails, and a skin tone alone counts 0 and fails.
            if (!is_skin_tone(c) && previous != 0x200D)
                ++counted;
        } else if (!is_emoji_joiner(c)) {
            return false;
        }
        previous = c;
    }
    return counted == 1;
}

namespace {

// A name that tidying leaves as it is: printable ASCII, single spaces
// inside, none at the ends, within the limit.
bool already_tidy(std::string_view raw, std::size_t limit)
{
    // A quick answer for the usual name. The limit counts scalars, but comparing bytes is exact
    // here, since any byte outside ASCII is refused below.
    if (raw.empty() || raw.size() > limit || raw.front() == ' ' || raw.back() == ' ')
        return false;
    char previous = 0;
    for (char c : raw) {
        if (c < 0x20 || c > 0x7E || (c == ' ' && previous == ' '))
            return false;
        previous = c;
    }
    return true;
}

} // namespace

// Turns each run of spaces and control characters into one space, drops them at both ends and
// holds the name to the limit. Gives none when nothing is left. The quick path must give the same
// answer as the full one.
std::optional<std::string> tidy_name(std::string_view raw, std::size_t limit)
{
    if (already_tidy(raw, limit))
        return std::string(raw);
    std::string spaced;
    bool in_space = false;
    for (auto c : code_points(raw)) {
        if (is_control(c) || text::is_unicode_space(c)) {
            in_space = true;
            continue;
        }
        // The space is added only once a further character arrives, so none appears at the start
        // or at the end.
        if (in_space && !spaced.empty())
            spaced += ' ';
        in_space = false;
        text::append_utf8(spaced, c);
    }
    // Trimmed again because the cut can fall right after a space: "ab cd" with a limit of 3
    // becomes "ab " and then "ab".
    auto kept = std::string(text::trim(text::first_decoded_scalars(spaced, limit)));
    if (kept.empty())
        return std::nullopt;
    return kept;
}

std::optional<std::string> colour_from_json(json const& value)
{
    if (!value.is_string())
        return std::nullopt;
    auto const& word = value.get_ref<std::string const&>();
    if (std::ranges::find(kColourWords, word) == kColourWords.end())
        return std::nullopt;
    return word;
}

// Takes whole numbers from 0 up to but not including the limit. The range is checked before the
// narrowing cast, so a large number is refused and does not wrap into a valid hue.
std::optional<std::uint16_t> hue_from_json(json const& value)
{
    auto hue = scanner::json_non_negative_integer(value);
    if (!hue || *hue >= kHueLimit)
        return std::nullopt;
    return static_cast<std::uint16_t>(*hue);
}

std::optional<MineIcon> icon_from_json(json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    return icon_from_texts(text_member(value, "s"), text_member(value, "e"));
}

// A symbol, when present, decides alone: a bad one gives no icon, even with a valid emoji beside
// it.
std::optional<MineIcon> icon_from_texts(std::optional<std::string> symbol, std::optional<std::string> const& emoji)
{
    if (symbol) {
        if (!ok_symbol(*symbol))
            return std::nullopt;
        return MineIcon {MineIcon::Kind::Symbol, std::move(*symbol)};
    }
    if (!emoji)
        return std::nullopt;
    auto trimmed = text::trim(*emoji);
    // The size tests come first and bound the work on long input: at most 64 bytes and 12 scalars
    // after trimming. A joined sequence can need several scalars for one emoji, so a limit of one
    // would be too tight.
    if (trimmed.empty() || trimmed.size() >= 65 || text::count_scalars(trimmed) > 12 || !is_single_emoji(trimmed))
        return std::nullopt;
    if (std::ranges::any_of(code_points(trimmed), reads_as_status))
        return std::nullopt;
    return MineIcon {MineIcon::Kind::Emoji, std::string(trimmed)};
}

// Collects the members this code does not know, so that they survive being read and written back.
// Without any, the result stays null, which counts as empty; writers check is_object before using
// it. The argument must be an object.
json extras_of(json const& object, std::initializer_list<std::string_view> known)
{
    json extras;
    for (auto const& [name, value] : object.items()) {
        if (std::ranges::find(known, std::string_view(name)) == known.end())
            extras[name] = value;
    }
    return extras;
}

// Does not fail: a value that is not an object gives an empty document, and unusable parts are
// left out one by one.
MineDocument from_json(json const& value)
{
    MineDocument document;
    if (!value.is_object())
        return document;
    // This list has to name each member handled below. A marker other than the known one is
    // therefore dropped, and does not return as an extra.
    document.extras = extras_of(value, {"version", "pins", "projects", "groups", "registry_off", "recent_icons", "icons"});
    if (auto marker = text_member(value, "icons"); marker && *marker == kIconSetMarker)
        document.icons = std::string(kIconSetMarker);
    // Projects come first, since read_groups ends by clearing nogroup on the projects its groups
    // hold.
    read_projects(value, document);
    read_groups(value, document);
    document.pins = read_texts(value, "pins", kPinCap, [](std::string_view pin) -> std::optional<std::string> {
        if (!pin.starts_with(kGroupPinPrefix))
            return is_project_key(pin) ? std::optional<std::string>(pin) : std::nullopt;
        // The id in a group pin is shortened by the same rule as the group's own id, so a pin on a
        // group with an overlong id still names that group after reading.
        auto id = kept_group_id(pin.substr(kGroupPinPrefix.size()));
        return id ? std::optional<std::string>(std::string(kGroupPinPrefix) + *id) : std::nullopt;
    });
    document.registry_off = read_texts(value, "registry_off", kRegistryOffCap, kept_group_id);
    read_recent_icons(value, document);
    return document;
}

json icon_json(MineIcon const& icon)
{
    return json {{icon.kind == MineIcon::Kind::Symbol ? "s" : "e", icon.text}};
}

// Starts from the extras and sets the known members over them, so a known member wins. A change to
// what is written here has to be made in DocWriter as well, or the view's document and the file's
// text differ.
json to_json(MineDocument const& document)
{
    json out = document.extras.is_object() ? document.extras : json::object();
    out["version"] = 1;
    out["pins"] = document.pins;
    json projects = json::object();
    for (auto const& [key, project] : document.projects) {
        json record = project.extras.is_object() ? project.extras : json::object();
        if (project.name)
            record["name"] = *project.name;
        write_looks(record, project);
        if (project.nogroup)
            record["nogroup"] = true;
        // Tested after the extras are in, so a record with only unknown members is still written.
        if (!record.empty())
            projects[key] = std::move(record);
    }
    out["projects"] = std::move(projects);
    json groups = json::array();
    for (auto const& group : document.groups) {
        json record = group.extras.is_object() ? group.extras : json::object();
        record["id"] = group.id;
        record["name"] = group.name;
        write_looks(record, group);
        record["members"] = group.members;
        groups.push_back(std::move(record));
    }
    out["groups"] = std::move(groups);
    out["registry_off"] = document.registry_off;
    if (!document.recent_icons.empty()) {
        json icons = json::array();
        for (auto const& icon : document.recent_icons)
            icons.push_back(icon_json(icon));
        out["recent_icons"] = std::move(icons);
    }
    if (document.icons)
        out["icons"] = *document.icons;
    return out;
}

std::string document_text(MineDocument const& document, bool pretty)
{
    std::string out;
    DocWriter(out, pretty).document(document);
    return out;
}

std::string file_text(MineDocument const& document)
{
    return document_text(document, true) + "\n";
}

// Writes the document once, pretty, and gets the compact text by taking the layout out, while
// following where each record lands in both. The records are in map order, which
// rewrite_changed_record counts on.
DocumentTexts document_texts(MineDocument const& document)
{
    DocumentTexts texts;
    std::vector<TextSpan> file_spans;
    DocWriter writer(texts.file, true);
    writer.note_records(&file_spans);
    writer.document(document);
    texts.file += '\n';
    // Start and end of each span in turn. Records are written one after another, so the list
    // rises, as without_layout requires.
    std::vector<std::size_t> places;
    places.reserve(2 * file_spans.size());
    for (auto const& span : file_spans) {
        places.push_back(span.at);
        places.push_back(span.end);
    }
    texts.compact = without_layout(texts.file, places);
    texts.records.reserve(file_spans.size());
    // Span n has its start at place 2n and its end at 2n + 1, now as offsets into the compact
    // text.
    for (std::size_t n = 0; n < file_spans.size(); ++n)
        texts.records.push_back({file_spans[n], {places[2 * n], places[2 * n + 1]}});
    return texts;
}

// Patches both texts in place when a single project record changed, which spares writing thousands
// of others. The texts must stand for the document before. True means they now stand for the one
// after; false means they are untouched and have to be built anew.
bool rewrite_changed_record(DocumentTexts& texts, MineDocument const& before, MineDocument const& after)
{
    std::optional<std::size_t> changed;
    // Equal counts mean no empty record was skipped, so a record's place in the map is also its
    // place among the spans.
    if (texts.file.empty() || texts.records.size() != before.projects.size()
        || !only_record_changed(before, after, changed))
        return false;
    if (!changed)
        return true;
    auto const& record = std::next(after.projects.begin(), static_cast<std::ptrdiff_t>(*changed))->second;
    auto& spans = texts.records[*changed];
    // The old lengths are taken first, because replace_span overwrites the span's end.
    auto const file_was = spans.file.end - spans.file.at;
    auto const compact_was = spans.compact.end - spans.compact.at;
    replace_span(texts.file, spans.file, record_text(record, true));
    replace_span(texts.compact, spans.compact, record_text(record, false));
    auto const file_by = static_cast<std::ptrdiff_t>(spans.file.end - spans.file.at) - static_cast<std::ptrdiff_t>(file_was);
    auto const compact_by
        = static_cast<std::ptrdiff_t>(spans.compact.end - spans.compact.at) - static_cast<std::ptrdiff_t>(compact_was);
    // Later records move by the growth of this one, separately for each text: if it goes from 20
    // to 26 bytes in the file and from 12 to 16 in the compact text, they move by 6 and by 4.
    // Earlier records keep their places.
    for (auto later = texts.records.begin() + static_cast<std::ptrdiff_t>(*changed) + 1; later != texts.records.end(); ++later) {
        shift_span(later->file, file_by);
        shift_span(later->compact, compact_by);
    }
    return true;
}

bool holds_any_icon(MineDocument const& document)
{
    if (!document.recent_icons.empty())
        return true;
    if (std::ranges::any_of(document.projects, [](auto const& entry) { return entry.second.icon.has_value(); }))
        return true;
    return std::ranges::any_of(document.groups, [](MineGroup const& group) { return group.icon.has_value(); });
}

// Without a readable object the document is empty and the reader's state is passed on, as it
// decides what a later save may do.
MineLoad load_mine_file(std::string const& path)
{
    auto read = store::read_list_object(path);
    if (!read.object)
        return {MineDocument {}, read.state};
    MineLoad load;
    load.document = from_json(*read.object);
    // The file's object is judged beside the document written back as JSON, where anything
    // from_json dropped or altered shows as a difference. A member missing from to_json would
    // therefore make an intact file differ too.
    load.state = store::judge_list_file(*read.object, to_json(load.document));
    return load;
}

// The kept-aside note goes first because the save that kept the original also set the state to
// Whole, which has no note of its own.
std::string_view view_note(store::FileLoadState state, bool kept_aside)
{
    if (kept_aside)
        return kNoteKeptAside;
    switch (state) {
    case store::FileLoadState::ReadInPart:
        return kNoteReadInPart;
    case store::FileLoadState::Unreadable:
        return kNoteUnreadable;
    case store::FileLoadState::Newer:
        return kNoteNewer;
    default:
        return "";
    }
}

// The view as a JSON value. view_text_of writes the same members by hand, so the two must be
// changed together.
json view_json(std::string const& path, MineDocument const& document, store::FileLoadState state, bool kept_aside)
{
    json colours = json::array();
    for (auto word : kColourWords)
        colours.push_back(word);
    return json {
        {"colors", std::move(colours)},
        {"doc", to_json(document)},
        {"file", text::lossy_utf8(path)},
        {"groups", true},
        {"note", view_note(state, kept_aside)},
        {"on", true},
        {"saved", state != store::FileLoadState::Newer},
        {"version", 1},
    };
}

namespace {

// The view's text around the document's own compact text.
std::string view_text_of(std::string const& path, std::string_view document, store::FileLoadState state,
    bool kept_aside)
{
    // The members follow in byte order, as a dump of view_json would give them. The colour words
    // are put between quotes without escaping, so they must not contain characters that JSON
    // escapes.
    std::string out = "{\"colors\":[";
    for (std::size_t n = 0; n < kColourWords.size(); ++n)
        out += (n ? ",\"" : "\"") + std::string(kColourWords[n]) + "\"";
    out.reserve(out.size() + document.size() + path.size() + 256);
    out += "],\"doc\":";
    out += document;
    out += ",\"file\":";
    text::append_json_string(out, path);
    out += ",\"groups\":true,\"note\":";
    text::append_json_string(out, view_note(state, kept_aside));
    out += ",\"on\":true,\"saved\":";
    out += state != store::FileLoadState::Newer ? "true" : "false";
    out += ",\"version\":1}";
    return out;
}

} // namespace

std::string view_text(std::string const& path, MineDocument const& document, store::FileLoadState state,
    bool kept_aside)
{
    return view_text_of(path, document_text(document, false), state, kept_aside);
}

std::string without_layout(std::string_view pretty)
{
    std::vector<std::size_t> none;
    return without_layout(pretty, none);
}

// Removes spaces and line feeds outside strings and turns each offset in places into the matching
// offset of the result. The places must rise and lie outside strings: one inside a string is
// stepped over and would hold up those after it. For {, line feed, two spaces, "a": 1, line feed,
// } the value's span 9 to 10 becomes 5 to 6.
std::string without_layout(std::string_view pretty, std::vector<std::size_t>& places)
{
    // Written through a pointer: half a megabyte, byte by byte.
    std::string out(pretty.size(), '\0');
    char* to = out.data();
    char const* from = pretty.data();
    char const* const end = from + pretty.size();
    std::size_t next = 0;
    while (from < end) {
        // Done before the byte is looked at, so a place on a space or line feed maps to where the
        // next kept byte will go. A loop, as several places may be equal.
        for (; next < places.size() && places[next] == static_cast<std::size_t>(from - pretty.data()); ++next)
            places[next] = static_cast<std::size_t>(to - out.data());
        char const c = *from++;
        if (c == ' ' || c == '\n')
            continue;
        *to++ = c;
        if (c != '"')
            continue;
        // Inside a string every byte is kept, spaces included, up to the closing quote.
        while (from < end) {
            char const inside = *from++;
            *to++ = inside;
            // An escape is copied as a pair, so an escaped quote does not end the string.
            if (inside == '\\' && from < end)
                *to++ = *from++;
            else if (inside == '"')
                break;
        }
    }
    // Places at the very end of the text are not met in the loop, and map to the end of the
    // result.
    for (; next < places.size(); ++next)
        places[next] = static_cast<std::size_t>(to - out.data());
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

std::string snapshot_text(MineStore& store)
{
    std::lock_guard lock(store.lock);
    ensure_loaded(store);
    // After a save the compact text is already at hand and only the frame around it is built. It
    // is empty before the first save since loading, and for a store that is not written, and then
    // the document is written out here.
    if (!store.saved_texts.compact.empty())
        return view_text_of(store.path, store.saved_texts.compact, store.state, store.kept_aside);
    return view_text(store.path, store.document, store.state, store.kept_aside);
}

json snapshot(MineStore& store)
{
    std::lock_guard lock(store.lock);
    ensure_loaded(store);
    return view_json(store.path, store.document, store.state, store.kept_aside);
}

// Only the flag is cleared. The document and the rest are replaced by ensure_loaded at the next
// use.
void forget_loaded(MineStore& store)
{
    std::lock_guard lock(store.lock);
    store.loaded = false;
}

// The page's JSON gets the same reading as the file, so the same limits hold for both.
Result<MineSaved> replace_document(MineStore& store, json const& page_document, double now_seconds)
{
    return replace_document(store, from_json(page_document), now_seconds);
}

// Takes the document as it stands, without from_json's checks. The order matters: load, keep the
// old file if the icons move, bring the texts up to date, and only then replace the document and
// write.
Result<MineSaved> replace_document(MineStore& store, MineDocument incoming, double now_seconds)
{
    std::lock_guard lock(store.lock);
    ensure_loaded(store);
    // Top-level members unknown to this code come from the store, not from the caller, so a page
    // that leaves them out does not erase them.
    incoming.extras = store.document.extras;
    // Comes before any change to the store's document, so if the copy cannot be made, the old
    // document stays current and the file is not touched.
    if (!store.path.empty() && icons_move_now(store, incoming))
        VORNA_TRY(keep_before_icons(store));
    // Without a path, or with a file of a newer version, the document changes in memory only.
    bool const saving = !store.path.empty() && store.state != store::FileLoadState::Newer;
    // Needs the old document for comparison, so it must run before the move below. When nothing is
    // saved the texts are emptied, so that snapshot_text does not answer with an outdated one.
    if (!saving || !rewrite_changed_record(store.saved_texts, store.document, incoming))
        store.saved_texts = saving ? document_texts(incoming) : DocumentTexts {};
    store.document = std::move(incoming);
    if (saving) {
        auto const& text = store.saved_texts.file;
        // The save is told the load state. On failure that state stays as it was, so the next save
        // is made under the same terms, while memory already holds the new document.
        auto saved = store::save_list_file(store.path, text, store.state, now_seconds);
        if (!saved)
            return fail(std::move(saved).error());
        // A path came back, so the original was kept aside. The flag stays set until the file is
        // loaded again, so the note also shows after later saves.
        if (*saved)
            store.kept_aside = true;
        store.state = store::FileLoadState::Whole;
    }
    return MineSaved {store.document.pins.size(), store.document.projects.size(), store.document.groups.size()};
}

// Puts the bytes in the file as they are, with no check that they are a document. The next use of
// the store reads and judges them.
Result<void> write_raw_file(MineStore& store, std::string_view bytes)
{
    {
        std::lock_guard lock(store.lock);
        std::error_code made;
        std::filesystem::create_directories(folder_of(store.path), made);
        if (made)
            return fail(made.message());
        int fd = ::open(store.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail(errno_text());
        auto written = store::write_all(fd, bytes);
        ::close(fd);
        if (!written)
            return written;
    }
    // Called after the block above has released the lock, because forget_loaded takes the same
    // lock itself.
    forget_loaded(store);
    return {};
}

// Removes the file, the damaged originals kept aside and the temporary files, then lets the store
// start afresh. A folder that cannot be opened is reported as a failure.
Result<void> remove_files(MineStore& store)
{
    auto folder = folder_of(store.path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return fail(errno_text());
    // The names are collected before any is removed, so the folder does not change while it is
    // being read.
    std::vector<std::string> doomed;
    while (auto* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "mine.json" || name.starts_with("mine.unreadable-") || name.starts_with(".mine.json."))
            doomed.emplace_back(name);
    }
    ::closedir(dir);
    for (auto const& name : doomed)
        ::unlink(scanner::join_path(folder, name).c_str());
    forget_loaded(store);
    return {};
}

// Reports what is on disk, not what the store holds in memory, so it neither loads the store nor
// takes its lock.
json files_report(MineStore const& store)
{
    auto content = read_whole(store.path);
    // Stays null both for a missing file and for one that does not parse. "exists" and "text" tell
    // the two apart.
    json parsed = nullptr;
    if (content) {
        if (auto value = scanner::parse_json_value_lenient(*content))
            parsed = std::move(*value);
    }
    auto names = mine_names(folder_of(store.path));
    json asides = json::array();
    std::size_t temps = 0;
    for (auto const& name : names) {
        // The contents of the kept originals, in name order. One that cannot be read gives an
        // empty text, so the count still matches the files.
        if (name.starts_with("mine.unreadable-"))
            asides.push_back(text::lossy_utf8(read_whole(scanner::join_path(folder_of(store.path), name)).value_or("")));
        if (name.ends_with(".tmp"))
            ++temps;
    }
    json listed = json::array();
    for (auto const& name : names)
        listed.push_back(text::lossy_utf8(name));
    return json {
        {"exists", content.has_value()},
        {"file", std::move(parsed)},
        {"text", content ? json(text::lossy_utf8(*content)) : json(nullptr)},
        {"names", std::move(listed)},
        {"asides", std::move(asides)},
        {"temps", temps},
    };
}

} // namespace vorna::mine
