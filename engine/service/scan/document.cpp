/*
 * Turns scanned projects and sessions into JSON, either as an nlohmann value or as compact text
 * appended to a string. Templated member functions list the names and the rules for null or
 * left-out members once, and a form object passed to them decides which of the two outputs is
 * built. A project writes its sessions through the same function that serves a lone session, so a
 * session has one shape in both places. The forms only append, so the sequence of calls in the
 * member functions is the sequence in the text.
 */
#include "engine/service/scan/document.h"

#include "engine/service/scan/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

namespace vorna::scan {

namespace {

using nlohmann::json;
using scanner::pass::ProjectView;
using scanner::pass::SessionView;
using scanner::pass::SlotTriple;

// The two forms a member list is written into. Both are fed the members of
// an object in ascending byte order of their names, which the text needs and
// which lets the value append every member at its end.

class TextForm {
public:
    // One TextForm stands for one open object. It keeps a reference to the caller's string, which
    // must outlive it, and nested forms append to that same string.
    explicit TextForm(std::string& out) : m_out(out) {}

    void text(std::string_view name, std::string_view value)
    {
        key(name);
        append_json_text(m_out, value);
    }
    // An absent value still writes its name with null, so readers find the member either way.
    // Members that may be missing altogether are guarded by the caller instead.
    void text_or_null(std::string_view name, std::optional<std::string> const& value)
    {
        if (value)
            text(name, *value);
        else
            null(name);
    }
    void null(std::string_view name)
    {
        key(name);
        m_out += "null";
    }
    void flag(std::string_view name, bool value)
    {
        key(name);
        m_out += value ? "true" : "false";
    }
    void count(std::string_view name, std::uint64_t value)
    {
        key(name);
        append_integer(m_out, value);
    }
    void any(std::string_view name, json const& value)
    {
        key(name);
        append_compact_json(m_out, value);
    }
    void texts(std::string_view name, std::vector<std::string> const& values)
    {
        key(name);
        m_out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_out += ',';
            append_json_text(m_out, values[i]);
        }
        m_out += ']';
    }
    // Each triple becomes an inner array of three integers, so {1,2,3} and {4,5,6} give
    // [[1,2,3],[4,5,6]]; an empty list gives [].
    void triples(std::string_view name, std::vector<SlotTriple> const& values)
    {
        key(name);
        m_out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                m_out += ',';
            m_out += '[';
            for (std::size_t k = 0; k < 3; ++k) {
                if (k > 0)
                    m_out += ',';
                append_integer(m_out, values[i][k]);
            }
            m_out += ']';
        }
        m_out += ']';
    }
    template <class Members>
    void object(std::string_view name, Members members)
    {
        // The name must be written by this form before the nested object starts, because both
        // write to the end of one string.
        key(name);
        write_object(m_out, members);
    }
    template <class Item, class Members>
    void objects(std::string_view name, std::vector<Item> const& items, Members members)
    {
        key(name);
        write_objects(m_out, items, members);
    }

    template <class Members>
    static void write_object(std::string& out, Members members)
    {
        out += '{';
        // A fresh form starts with its own first-member flag, so the inner object opens without a
        // comma and the outer form's comma state is left alone.
        TextForm inner(out);
        members(inner);
        out += '}';
    }
    template <class Item, class Members>
    static void write_objects(std::string& out, std::vector<Item> const& items, Members members)
    {
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ',';
            // The wrapper binds the current item, so a two-argument member function fits the
            // one-argument shape write_object calls. It runs before the loop moves on, which keeps
            // the captured references valid.
            write_object(out, [&](TextForm& form) { members(form, items[i]); });
        }
        out += ']';
    }

private:
    // Member names here are fixed words that need no escaping.
    void key(std::string_view name)
    {
        // The comma goes before every member but the first, so a skipped optional member leaves no
        // stray comma: two members give "a":1,"b":2 whichever others were left out between them.
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += '"';
        m_out.append(name);
        m_out += "\":";
    }

    template <class Integer>
    static void append_integer(std::string& out, Integer value)
    {
        // The longest 64-bit integer takes 20 characters, sign included, so 24 are enough and the
        // to_chars error code needs no check. No terminator is written, hence the append up to the
        // end pointer.
        std::array<char, 24> buffer {};
        auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
        out.append(buffer.data(), end);
    }

    std::string& m_out;
    bool m_first = true;
};

// Offers the same calls as TextForm but fills a JSON object's map. A method added to one form and
// used by a member function must exist in the other too, or that template fails to compile for it.
class ValueForm {
public:
    explicit ValueForm(json::object_t& object) : m_object(object) {}

    void text(std::string_view name, std::string_view value) { put(name, json(value)); }
    void text_or_null(std::string_view name, std::optional<std::string> const& value)
    {
        put(name, value ? json(*value) : json(nullptr));
    }
    void null(std::string_view name) { put(name, nullptr); }
    void flag(std::string_view name, bool value) { put(name, value); }
    void count(std::string_view name, std::uint64_t value) { put(name, value); }
    void any(std::string_view name, json const& value) { put(name, value); }
    void texts(std::string_view name, std::vector<std::string> const& values) { put(name, values); }
    void triples(std::string_view name, std::vector<SlotTriple> const& values)
    {
        json items = json::array();
        auto& array = items.get_ref<json::array_t&>();
        array.reserve(values.size());
        for (auto const& triple : values)
            array.push_back(json::array({triple[0], triple[1], triple[2]}));
        put(name, std::move(items));
    }
    template <class Members>
    void object(std::string_view name, Members members)
    {
        put(name, make_object(members));
    }
    template <class Item, class Members>
    void objects(std::string_view name, std::vector<Item> const& items, Members members)
    {
        put(name, make_objects(items, members));
    }

    template <class Members>
    static json make_object(Members members)
    {
        json value = json::object();
        // The form writes straight into the map held by value, so value must not be reassigned
        // while members runs.
        ValueForm inner(value.get_ref<json::object_t&>());
        members(inner);
        return value;
    }
    template <class Item, class Members>
    static json make_objects(std::vector<Item> const& items, Members members)
    {
        json list = json::array();
        auto& array = list.get_ref<json::array_t&>();
        array.reserve(items.size());
        for (auto const& item : items)
            array.push_back(make_object([&](ValueForm& form) { members(form, item); }));
        return list;
    }

private:
    void put(std::string_view name, json value)
    {
        // With names arriving in ascending order the end hint is right each time and insertion
        // needs no search. A name out of order would still be placed correctly here but not in the
        // text, and a repeated name would keep its first value here while the text held both.
        m_object.emplace_hint(m_object.end(), std::string(name), std::move(value));
    }

    json::object_t& m_object;
};

// --- the members, in byte order of their names ---

template <class Form>
void reason_kind_member(Form& form, std::optional<std::string> const& kind)
{
    // A kind outside the published list comes out as null, just like no kind at all, so an
    // unlisted kind doesn't reach the output.
    if (kind && is_published_reason_kind(*kind))
        form.text("reason_kind", *kind);
    else
        form.null("reason_kind");
}

// A parent is published by its id only: its title may be a private text
// the page has no use for.
template <class Form>
void spawned_from_member(Form& form, std::optional<scanner::pass::SpawnedFromView> const& parent)
{
    if (!parent) {
        form.null("spawned_from");
        return;
    }
    form.object("spawned_from", [&](auto& inner) { inner.text("id", parent->id); });
}

// The scan pass gives a known start as a text, or as null when its activity
// data ran and found none; otherwise the start is not known and left out.
template <class Form>
void started_at_member(Form& form, SessionView const& session)
{
    if (session.started_at)
        form.text("started_at", *session.started_at);
    else if (session.started_at_null)
        form.null("started_at");
}

// Add a new member at its place in byte order, not at the end: "project_root" comes before
// "prompts" because j sorts before m, and "started_in" before "status" because r sorts before t.
template <class Form>
void session_members(Form& form, SessionView const& session)
{
    form.text("account", session.account);
    // The explicit json null gives both arms a JSON type, so a missing label is written as null
    // rather than left out.
    form.any("account_label", session.account_label ? *session.account_label : json(nullptr));
    form.flag("archived", session.archived);
    form.text_or_null("cli_session_id", session.cli_session_id);
    form.text_or_null("cwd", session.cwd);
    form.text("id", session.id);
    form.text("key", session.key);
    form.text("kind", session.kind);
    form.text_or_null("last_activity", session.last_activity);
    form.text_or_null("live", session.live);
    form.text_or_null("local_id", session.local_id);
    form.flag("new", session.is_new);
    form.text_or_null("open_url", session.open_url);
    form.text("project", session.project);
    form.text("project_root", session.project_root);
    // Left out when not set, while a count of zero that is set is still written. The subagents
    // count below follows the same rule.
    if (session.prompts)
        form.count("prompts", *session.prompts);
    reason_kind_member(form, session.reason_kind);
    spawned_from_member(form, session.spawned_from);
    started_at_member(form, session);
    form.text_or_null("started_in", session.started_in);
    form.text("status", session.status);
    if (session.subagents)
        form.count("subagents", *session.subagents);
    form.text("surface", session.surface);
    form.text("time_bucket", session.time_bucket);
    form.any("title", session.title);
    form.text("tool", session.tool);
}

// The byte-order rule holds inside each nested object as well as for the project's own members.
template <class Form>
void project_members(Form& form, ProjectView const& project)
{
    if (project.activity)
        form.triples("activity", *project.activity);
    form.object("counts", [&](auto& counts) {
        counts.count("archived", project.counts.archived);
        counts.count("moved", project.counts.moved);
        counts.count("quiet", project.counts.quiet);
        counts.count("running", project.counts.running);
        counts.count("suggested", project.counts.suggested);
        counts.count("waiting", project.counts.waiting);
    });
    // Written for every project, with is_dravenor false where it doesn't apply, so readers needn't
    // test for the object.
    form.object("dravenor", [&](auto& dravenor) {
        dravenor.flag("is_dravenor", project.is_dravenor);
        dravenor.count("open_requests", project.open_requests);
    });
    form.text_or_null("last_activity", project.last_activity);
    form.text("name", project.name);
    form.flag("protected", project.is_protected);
    form.text_or_null("protected_reason", project.protected_reason);
    form.text("root", project.root);
    form.texts("sections", project.sections);
    form.objects("sessions", project.sessions, [](auto& session, SessionView const& view) {
        session_members(session, view);
    });
    form.text("time_bucket", project.time_bucket);
    form.object("tools", [&](auto& tools) {
        tools.count("antigravity", project.tools.antigravity);
        tools.count("claude", project.tools.claude);
        tools.count("codex", project.tools.codex);
        tools.text_or_null("last_used", project.last_used);
        // Unlike the other tool counts, which are written even at zero, this one appears only when
        // above zero.
        if (project.tools.opencode > 0)
            tools.count("opencode", project.tools.opencode);
        tools.count("spawned", project.tools.spawned);
    });
}

// Enough room for a typical home, so a large text grows in one step rather
// than through many copies.
std::size_t estimated_text_bytes(std::vector<ProjectView> const& projects)
{
    constexpr std::size_t kProjectBytes = 512;
    constexpr std::size_t kSessionBytes = 1024;
    constexpr std::size_t kTripleBytes = 16;
    // Starts at 2 for the outer brackets. One project with 3 sessions and 10 triples comes to 2 +
    // 512 + 3072 + 160 = 3746 bytes. A low estimate costs only a further growth of the string,
    // never lost text.
    std::size_t bytes = 2;
    for (auto const& project : projects) {
        bytes += kProjectBytes + project.sessions.size() * kSessionBytes;
        if (project.activity)
            bytes += project.activity->size() * kTripleBytes;
    }
    return bytes;
}

} // namespace

// Exact, case-sensitive comparison against the whole word.
bool is_published_reason_kind(std::string_view kind)
{
    return std::find(kPublishedReasonKinds.begin(), kPublishedReasonKinds.end(), kind) != kPublishedReasonKinds.end();
}

json session_value(SessionView const& session)
{
    return ValueForm::make_object([&](ValueForm& form) { session_members(form, session); });
}

json project_value(ProjectView const& project)
{
    return ValueForm::make_object([&](ValueForm& form) { project_members(form, project); });
}

json projects_value(std::vector<ProjectView> const& projects)
{
    return ValueForm::make_objects(projects, [](ValueForm& form, ProjectView const& view) {
        project_members(form, view);
    });
}

// Appends after whatever out already holds, which is why the reserve adds the current size. No
// projects gives [].
void append_projects_text(std::string& out, std::vector<ProjectView> const& projects)
{
    out.reserve(out.size() + estimated_text_bytes(projects));
    TextForm::write_objects(out, projects, [](TextForm& form, ProjectView const& view) {
        project_members(form, view);
    });
}

} // namespace vorna::scan
