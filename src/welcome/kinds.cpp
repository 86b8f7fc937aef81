/*
 * Builds what a welcome-family window needs before its page loads: label, title, size and the
 * script that sets window.__WELCOME. note_objects turns release notes into cards, welcome_object
 * joins them with the application's facts, and welcome_init_script writes the result as one script
 * statement. The functions keep no state; what they return depends on their arguments alone.
 */
#include "src/welcome/kinds.h"

#include <algorithm>

namespace vorna::welcome {

namespace {

using nlohmann::json;

// U+2028 and U+2029 end a line in older script engines; written escaped they
// can never end the statement early.
std::string escape_line_separators(std::string text)
{
    for (std::string_view const separator : {"\u2028", "\u2029"}) {
        std::string const escaped = separator == "\u2028" ? "\\u2028" : "\\u2029";
        // The search resumes behind the six characters just written. In JSON text the separators
        // can stand only inside strings, where the escape reads back as the same character.
        for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, at + escaped.size()))
            text.replace(at, separator.size(), escaped);
    }
    return text;
}

} // namespace

// About leaves the switch by break, so the last return also covers a value outside the enum.
KindFacts kind_facts(WelcomeKind kind)
{
    switch (kind) {
    case WelcomeKind::Welcome:
        return {kWelcomeLabel, "Welcome to Dador Vorna", 660, 682};
    case WelcomeKind::WhatsNew:
        return {kWhatsNewLabel, "What\u2019s New in Dador Vorna", 620, 682};
    case WelcomeKind::About:
        break;
    }
    return {kAboutLabel, "About Dador Vorna", 380, 400};
}

// The range check must come before the cast. 3, which is kLaunchMessageKind, gives none, so a
// caller has to handle it beforehand.
std::optional<WelcomeKind> kind_from_number(std::uint32_t number)
{
    if (number > 2)
        return std::nullopt;
    return static_cast<WelcomeKind>(number);
}

// For the guide, 0 becomes 1 and 9 becomes 5.
std::uint32_t clamped_page(WelcomeKind kind, std::uint32_t page)
{
    if (kind != WelcomeKind::Welcome)
        return 1;
    return std::clamp<std::uint32_t>(page, 1, kGuidePages);
}

std::string_view note_badge(notes::DottedVersion const& version, launch::LaunchMessage const& message)
{
    if (message.kind != launch::LaunchMessage::Kind::WhatsNew)
        return "INSTALLED";
    bool const announced = std::ranges::any_of(message.versions,
        [&](notes::DottedVersion const& named) { return notes::same_version(named, version); });
    return announced ? "NEW" : "INSTALLED";
}

// Cards keep the order of the notes. Each block becomes an object with one key, "li" or "p", so
// the page can tell list items from paragraphs; a note without a headline carries null.
json note_objects(std::vector<notes::ReleaseNote> const& notes, launch::LaunchMessage const& message)
{
    json cards = json::array();
    for (auto const& note : notes) {
        json blocks = json::array();
        for (auto const& block : note.blocks)
            blocks.push_back({{block.kind == notes::NoteBlock::Kind::ListItem ? "li" : "p", block.text}});
        cards.push_back({
            {"version", notes::version_text(note.version)},
            {"badge", note_badge(note.version, message)},
            {"headline", note.headline ? json(*note.headline) : json(nullptr)},
            {"blocks", std::move(blocks)},
        });
    }
    return cards;
}

// Clamps the page itself, so callers may pass any number. Absent optional facts are written as
// null rather than left out, which keeps the set of keys the same for all kinds.
json welcome_object(WelcomeKind kind, std::uint32_t page, WelcomeFacts const& facts, json notes)
{
    return {
        {"view", kind_facts(kind).label},
        {"page", clamped_page(kind, page)},
        {"quiet", facts.quiet},
        {"shortcut", facts.shortcut},
        {"version", facts.version},
        {"version_label", facts.version_label},
        {"daily", facts.daily},
        {"move", facts.move},
        {"vorna_at", facts.vorna_at ? json(*facts.vorna_at) : json(nullptr)},
        {"item_hidden", facts.item_hidden},
        {"autostart", facts.autostart},
        {"login_offered", facts.login_offered},
        {"autoinstall", facts.autoinstall},
        {"settings", facts.settings},
        {"size_steps", kSizeSteps},
        {"standin", facts.standin},
        {"scene", facts.scene ? json(*facts.scene) : json(nullptr)},
        {"notes", kind == WelcomeKind::WhatsNew ? std::move(notes) : json(nullptr)},
    };
}

// Invalid UTF-8 in the object is replaced in the dump instead of throwing, so a damaged note text
// cannot keep the window from getting its object.
std::string welcome_init_script(json const& object)
{
    // JSON text escapes quotes and control characters; "<" is escaped too
    // so that no "</script>" can ever appear in it.
    auto text = escape_line_separators(object.dump(-1, ' ', false, json::error_handler_t::replace));
    // The replacement holds no "<", so searching again from the same place moves on. JSON has "<"
    // only inside strings, where the escape decodes to the same character.
    for (auto at = text.find('<'); at != std::string::npos; at = text.find('<', at))
        text.replace(at, 1, "\\u003c");
    return "window.__WELCOME = " + text + ";";
}

std::optional<std::string> scene_argument(bool standin, std::vector<std::string> const& arguments)
{
    if (!standin)
        return std::nullopt;
    for (auto const& argument : arguments) {
        // The 8 below is the length of "--scene=". An argument with nothing after it gives an
        // empty string, not none.
        if (argument.starts_with("--scene="))
            return argument.substr(8);
    }
    return std::nullopt;
}

} // namespace vorna::welcome
