// Every text a person reads speaks of a Linux desktop: the string literals of
// the engine's and the application's sources (their answers, windows, tray
// and log lines, and the vorna command's words), the texts the program
// carries, and the page's own files say nothing of another desktop (a Mac,
// its file browser, its dock and menu bar, its key names and bundles). Ids,
// stored keys and file formats that keep such a word are listed below, each
// with the reason it stays; a listed text that no file holds any more is
// refused too, so the list never outlives its reasons.

#include "engine/foundations/text.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One text as a person could meet it: a string literal of a source, or a
// stretch of a page's markup or of a carried text file.
struct Text {
    std::string text;
    int line = 0;
};

bool is_identifier_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Walks one source text, keeping its line count as it goes.
class Cursor {
public:
    explicit Cursor(std::string_view source)
        : m_source(source)
    {
    }

    bool done() const { return m_at >= m_source.size(); }
    char peek(std::size_t ahead = 0) const
    {
        return m_at + ahead < m_source.size() ? m_source[m_at + ahead] : '\0';
    }
    bool looking_at(std::string_view word) const { return m_source.substr(m_at).starts_with(word); }
    char take()
    {
        char const c = m_source[m_at++];
        if (c == '\n')
            ++m_line;
        return c;
    }
    void skip(std::size_t count)
    {
        while (count-- > 0 && !done())
            take();
    }
    void skip_past(std::string_view end)
    {
        while (!done() && !looking_at(end))
            take();
        skip(end.size());
    }
    std::size_t at() const { return m_at; }
    int line() const { return m_line; }
    std::string_view before(std::size_t count) const
    {
        auto const from = m_at >= count ? m_at - count : 0;
        return m_source.substr(from, m_at - from);
    }
    std::string_view between(std::size_t from, std::size_t to) const { return m_source.substr(from, to - from); }

private:
    std::string_view m_source;
    std::size_t m_at = 0;
    int m_line = 1;
};

// An escape after its backslash, as C++ and JavaScript read it: the
// characters a person would see, so that "\nMac" still shows its word.
void take_escape(Cursor& cursor, std::string& out)
{
    auto hex_digits = [&cursor](std::size_t most) {
        char32_t value = 0;
        for (std::size_t i = 0; i < most && std::isxdigit(static_cast<unsigned char>(cursor.peek())); ++i) {
            char const digit = static_cast<char>(std::tolower(static_cast<unsigned char>(cursor.take())));
            value = value * 16 + static_cast<char32_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
        }
        return value;
    };
    char const c = cursor.take();
    switch (c) {
    case 'n':
    case 't':
    case 'r':
    case 'v':
    case 'f':
    case '0':
    case '\n':
        out += ' ';
        break;
    case 'x': {
        // C++'s "\xe2\x8c\x98" are bytes already; JavaScript's "\xa0" a code.
        out += static_cast<char>(hex_digits(2));
        break;
    }
    case 'u':
        if (cursor.peek() == '{') {
            cursor.take();
            vorna::scanner::text::append_utf8(out, hex_digits(6));
            cursor.take();
        } else {
            vorna::scanner::text::append_utf8(out, hex_digits(4));
        }
        break;
    case 'U':
        vorna::scanner::text::append_utf8(out, hex_digits(8));
        break;
    default:
        out += c;
    }
}

// A quoted literal after its opening quote, up to its closing one.
std::string take_quoted(Cursor& cursor, char quote)
{
    std::string text;
    while (!cursor.done()) {
        char const c = cursor.take();
        if (c == quote || (c == '\n' && quote != '`'))
            break;
        if (c == '\\' && !cursor.done())
            take_escape(cursor, text);
        else
            text += c;
    }
    return text;
}

// Whether the characters before a quote make it a raw string: R, u8R, uR,
// UR or LR, standing alone rather than ending a longer name.
bool is_raw_string_prefix(std::string_view before)
{
    for (std::string_view const prefix : {"u8R", "uR", "UR", "LR", "R"}) {
        if (!before.ends_with(prefix))
            continue;
        auto const rest = before.substr(0, before.size() - prefix.size());
        return rest.empty() || !is_identifier_char(rest.back());
    }
    return false;
}

// The string literals of a C++ source, adjacent ones joined as the compiler
// joins them; comments and character literals are left out.
std::vector<Text> cpp_literals(std::string_view source)
{
    std::vector<Text> texts;
    Cursor cursor(source);
    std::size_t last_end = std::string::npos;
    auto keep = [&](std::string text, int line, std::size_t start) {
        auto const gap = last_end == std::string::npos ? std::string_view("x") : cursor.between(last_end, start);
        bool const adjacent = std::ranges::all_of(gap, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        if (adjacent && !texts.empty())
            texts.back().text += text;
        else
            texts.push_back({std::move(text), line});
        last_end = cursor.at();
    };
    while (!cursor.done()) {
        if (cursor.looking_at("//")) {
            cursor.skip_past("\n");
        } else if (cursor.looking_at("/*")) {
            cursor.skip(2);
            cursor.skip_past("*/");
        } else if (cursor.peek() == '"') {
            std::size_t const start = cursor.at();
            int const line = cursor.line();
            bool const raw = is_raw_string_prefix(cursor.before(4));
            cursor.take();
            if (raw) {
                std::string delimiter;
                while (!cursor.done() && cursor.peek() != '(')
                    delimiter += cursor.take();
                cursor.take();
                std::string const end = ")" + delimiter + "\"";
                std::string text;
                while (!cursor.done() && !cursor.looking_at(end))
                    text += cursor.take();
                cursor.skip(end.size());
                keep(std::move(text), line, start);
            } else {
                keep(take_quoted(cursor, '"'), line, start);
            }
        } else if (cursor.peek() == '\'') {
            // A digit separator (1'000) follows a digit; a character literal does not.
            bool const separator = !cursor.before(1).empty() && std::isxdigit(static_cast<unsigned char>(cursor.before(1)[0]));
            cursor.take();
            if (!separator)
                (void)take_quoted(cursor, '\'');
        } else {
            cursor.take();
        }
    }
    return texts;
}

// Whether a slash at this point of a script starts a regular expression (a
// pattern, not a text) rather than a division, judged by what came before.
bool starts_pattern(std::string_view code_before)
{
    std::size_t end = code_before.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(code_before[end - 1])))
        --end;
    if (end == 0)
        return true;
    char const last = code_before[end - 1];
    if (!is_identifier_char(last))
        return last != ')' && last != ']';
    std::size_t start = end;
    while (start > 0 && is_identifier_char(code_before[start - 1]))
        --start;
    static std::set<std::string_view> const keywords {"return", "typeof", "case", "do", "else", "in", "of", "new",
        "delete", "void", "throw", "instanceof", "yield", "await"};
    return keywords.contains(code_before.substr(start, end - start));
}

void take_pattern(Cursor& cursor)
{
    bool in_class = false;
    while (!cursor.done()) {
        char const c = cursor.take();
        if (c == '\\') {
            cursor.take();
        } else if (c == '[') {
            in_class = true;
        } else if (c == ']') {
            in_class = false;
        } else if ((c == '/' && !in_class) || c == '\n') {
            break;
        }
    }
    while (is_identifier_char(cursor.peek()))
        cursor.take();
}

void script_literals(Cursor& cursor, std::string_view source, std::vector<Text>& texts, bool inside_placeholder);

// A template literal after its backquote: its text with each placeholder
// standing as a space, the placeholders' own literals kept beside it.
void take_template(Cursor& cursor, std::string_view source, std::vector<Text>& texts)
{
    Text own {.text = {}, .line = cursor.line()};
    std::size_t const slot = texts.size();
    texts.push_back({});
    while (!cursor.done()) {
        char const c = cursor.take();
        if (c == '`')
            break;
        if (c == '\\' && !cursor.done()) {
            take_escape(cursor, own.text);
        } else if (c == '$' && cursor.peek() == '{') {
            cursor.take();
            script_literals(cursor, source, texts, true);
            own.text += ' ';
        } else {
            own.text += c;
        }
    }
    texts[slot] = std::move(own);
}

// The literals of a script, up to its end, or, inside a placeholder, up to
// the brace that closes it.
void script_literals(Cursor& cursor, std::string_view source, std::vector<Text>& texts, bool inside_placeholder)
{
    int depth = 0;
    std::string code; // what came before, strings and comments left out
    while (!cursor.done()) {
        char const c = cursor.peek();
        if (cursor.looking_at("//")) {
            cursor.skip_past("\n");
            code += '\n';
        } else if (cursor.looking_at("/*")) {
            cursor.skip(2);
            cursor.skip_past("*/");
            code += ' ';
        } else if (c == '/' && starts_pattern(code)) {
            cursor.take();
            take_pattern(cursor);
            code += "/re/";
        } else if (c == '"' || c == '\'') {
            int const line = cursor.line();
            cursor.take();
            texts.push_back({take_quoted(cursor, c), line});
            code += "\"\"";
        } else if (c == '`') {
            cursor.take();
            take_template(cursor, source, texts);
            code += "``";
        } else {
            cursor.take();
            if (c == '{')
                ++depth;
            if (c == '}' && depth-- == 0 && inside_placeholder)
                return;
            code += c;
        }
    }
}

std::vector<Text> js_literals(std::string_view source)
{
    std::vector<Text> texts;
    Cursor cursor(source);
    script_literals(cursor, source, texts, false);
    return texts;
}

// A style sheet's strings (what `content:` shows); names of classes and
// properties are not read by anyone.
std::vector<Text> css_literals(std::string_view source)
{
    std::vector<Text> texts;
    Cursor cursor(source);
    while (!cursor.done()) {
        if (cursor.looking_at("/*")) {
            cursor.skip(2);
            cursor.skip_past("*/");
        } else if (cursor.peek() == '"' || cursor.peek() == '\'') {
            int const line = cursor.line();
            char const quote = cursor.take();
            texts.push_back({take_quoted(cursor, quote), line});
        } else {
            cursor.take();
        }
    }
    return texts;
}

// A page's markup, line by line (words, titles and labels alike), its
// comments left out and its scripts and styles read as such.
std::vector<Text> html_texts(std::string_view source)
{
    std::vector<Text> texts;
    Cursor cursor(source);
    Text line {.text = {}, .line = 1};
    auto end_line = [&] {
        if (!line.text.empty())
            texts.push_back(line);
        line = {.text = {}, .line = cursor.line()};
    };
    auto embedded = [&](std::string_view close, auto read) {
        std::size_t const from = cursor.at();
        int const first_line = cursor.line();
        cursor.skip_past(close);
        for (auto text : read(cursor.between(from, cursor.at()))) {
            text.line += first_line - 1;
            texts.push_back(std::move(text));
        }
        line.line = cursor.line();
    };
    while (!cursor.done()) {
        if (cursor.looking_at("<!--")) {
            cursor.skip_past("-->");
        } else if (cursor.looking_at("<script")) {
            cursor.skip_past(">");
            embedded("</script>", js_literals);
        } else if (cursor.looking_at("<style")) {
            cursor.skip_past(">");
            embedded("</style>", css_literals);
        } else if (cursor.peek() == '\n') {
            cursor.take();
            end_line();
        } else {
            line.text += cursor.take();
        }
    }
    end_line();
    return texts;
}

// A carried text file (release notes, the desktop entry), line by line.
std::vector<Text> plain_lines(std::string_view source)
{
    std::vector<Text> texts;
    int number = 0;
    std::size_t from = 0;
    while (from <= source.size()) {
        auto const end = std::min(source.find('\n', from), source.size());
        texts.push_back({std::string(source.substr(from, end - from)), ++number});
        from = end + 1;
    }
    return texts;
}

struct RefusedWord {
    std::string_view name;
    std::regex pattern;
};

std::vector<RefusedWord> const& refused_words()
{
    using std::regex;
    auto constexpr icase = regex::ECMAScript | regex::icase;
    static std::vector<RefusedWord> const words {
        {"Mac", regex(R"(\b(Mac|Macs|MacBook|macOS|Mac OS|OS X)\b)")},
        // Also where two of the page's texts meet ("Open in FinderShift+Ctrl+O").
        {"Finder", regex(R"(\bFinder)", icase)},
        {"Dock", regex(R"(\bDock\b)")}, // "docked" is the pop-down's own word
        {"menu bar", regex(R"(\bmenu[- ]?bar\b)", icase)},
        {"a Mac key's sign", regex("\u2318|\u2325")}, // the command and option keys' signs
        {"Option key", regex(R"(\bOption\b|\boption key)")},
        {"Cmd key", regex(R"(\bCmd\b)")},
        {"iTerm", regex(R"(\biTerm)", icase)},
        {"Applications folder", regex(R"(\bApplications folder\b)", icase)},
        {"Applications folder", regex(R"(/Applications\b)")}, // not /usr/share/applications
        {"System Settings", regex(R"(\bSystem (Settings|Preferences)\b)", icase)},
        {"Spotlight or Launchpad", regex(R"(\b(Spotlight|Launchpad)\b)")},
        {"an app bundle", regex(R"(\w\.app\b)")},
        {"the Mac's own toolkit", regex(R"(\b(AppKit|Cocoa|NSWindow|NSView)\b)")},
    };
    return words;
}

// Texts that keep a refused word on purpose, each in the one file that
// holds it: nobody reads them as words.
struct Exception {
    std::string_view file;
    std::string_view text;
    std::string_view reason;
};

constexpr std::string_view kStoredAppId = "a stored Open-in app id, kept in the choices file and by the page";
constexpr std::string_view kBundleId = "a bundle id of the built-in app table, matched in files written before";
constexpr std::string_view kOwnDomain = "the product's own domain";
constexpr std::string_view kTrayKey = "the settings key of the tray's look, kept in stored settings";
constexpr std::string_view kStoredModifier
    = "a modifier's name in a stored shortcut; the label a person sees says Super or Alt";
constexpr std::string_view kProbePlace
    = "a fixed place of a product's app, checked for and never shown; stand-in data and test runs only";
constexpr std::string_view kTerminalAnswer
    = "the terminal app's name the page and the fake log know; the page shows \"a terminal\"";

constexpr std::string_view kAppPrefs = "engine/service/open_in/open_in_prefs.cpp";
constexpr std::string_view kProducts = "src/open/products.cpp";

Exception const kExceptions[] = {
    {kAppPrefs, "finder", kStoredAppId},
    {kAppPrefs, "iterm", kStoredAppId},
    {"ui/selftest-openin.js", "finder", kStoredAppId},
    {"src/platform/gtk/gio_session_desktop.cpp", "finder", kStoredAppId},
    {"ui/vorna.js.d/76-open-cta.js", "iterm", kStoredAppId},
    {"src/bridge/inline_commands.cpp", "iterm", kStoredAppId},
    {kAppPrefs, "com.apple.finder", kBundleId},
    {kAppPrefs, "com.googlecode.iterm2", kBundleId},
    {"src/open/products.h", "com.googlecode.iterm2", kBundleId},
    {kAppPrefs, "/Applications/Claude.app", kProbePlace},
    {kAppPrefs, "/Applications/", kProbePlace},
    {kProducts, "/Applications/Claude.app", kProbePlace},
    {kProducts, "/System/Applications/Utilities/Terminal.app", kProbePlace},
    {kProducts, "/Applications/Codex.app", kProbePlace},
    {kProducts, "/Applications/Antigravity.app", kProbePlace},
    {kProducts, "/Applications/Antigravity IDE.app", kProbePlace},
    {kProducts, "/Applications/Cursor.app", kProbePlace},
    {"src/bridge/inline_commands.cpp", "iTerm", kTerminalAnswer},
    {"engine/foundations/procs.cpp", "Antigravity.app/", "matched in a process's command line, never shown"},
    {"src/config/buildinfo.cpp", "help@dadorvorna.app", kOwnDomain},
    {"src/updates/feed.cpp", "updates.dadorvorna.app", kOwnDomain},
    {"engine/foundations/store.h", "dev.dadorvorna.app", kOwnDomain},
    {"src/config/config.cpp", "menubar", kTrayKey},
    {"src/state/settings.cpp", "menubar", kTrayKey},
    {"ui/m4.js.d/10-settings.js", "menubar", kTrayKey},
    {"src/selftest/carry_over_check.h", R"({"size":1.25,"size_base":13,"menubar":"icon"})", kTrayKey},
    {"src/config/config.h", "Ctrl+Alt+Cmd+V", kStoredModifier},
    {"src/platform/gtk/gtk_tray.cpp", "Cmd", kStoredModifier},
    {"src/platform/gtk/gtk_tray.cpp", "Option", kStoredModifier},
    {"ui/m4.js.d/10-settings.js", "Cmd", kStoredModifier},
    {"ui/welcome.js", "\u2303\u2325\u21e7\u2318",
        "the key signs a shortcut's label may hold, split into keys; the program's labels are words"},
    {"src/platform/gtk/gtk_tray.cpp", "/MenuBar", "the object path of the tray item's menu on the session bus"},
};

struct Source {
    fs::path file;
    std::vector<Text> (*read)(std::string_view);
};

// The files whose texts a person can meet: the engine's and the
// application's sources and carried texts, and the page's files.
std::vector<Source> sources_read_by_people(fs::path const& root)
{
    std::vector<Source> sources;
    auto add_tree = [&](fs::path const& folder) {
        for (auto const& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            auto const& file = entry.path();
            auto const name = file.filename().string();
            auto const extension = file.extension().string();
            if (name.starts_with('.') || name == "CMakeLists.txt" || name == "README.md")
                continue;
            if (extension == ".cpp" || extension == ".h")
                sources.push_back({file, cpp_literals});
            else if (extension == ".js" || extension == ".mjs")
                sources.push_back({file, js_literals});
            else if (extension == ".css")
                sources.push_back({file, css_literals});
            else if (extension == ".html")
                sources.push_back({file, html_texts});
            else if (extension == ".md" || extension == ".json" || extension == ".in" || extension == ".txt")
                sources.push_back({file, plain_lines});
        }
    };
    for (auto const* folder : {"engine", "src", "ui"})
        add_tree(root / folder);
    std::ranges::sort(sources, {}, &Source::file);
    return sources;
}

} // namespace

TEST(LinuxWords, TheScannersReadTextsAndLeaveCodeAndCommentsOut)
{
    struct Case {
        std::string_view what;
        std::vector<Text> (*read)(std::string_view);
        std::string_view source;
        std::vector<std::string> texts;
    };
    Case const cases[] = {
        {"C++: comments, characters and separators", cpp_literals,
            "// \"a\"\n/* \"b\" */ char c = '\"'; int n = 1'000; auto s = \"c\";", {"c"}},
        {"C++: adjacent literals join, escapes read", cpp_literals, "f(\"one \"\n  \"two\\nthree\", \"\\u2318\");",
            {"one two three", "\u2318"}},
        {"C++: raw strings", cpp_literals, "auto s = R\"js(a \"quoted\" )\" b)js\"; auto t = u8\"x\";",
            {"a \"quoted\" )\" b", "x"}},
        {"script: comments and patterns", js_literals,
            "// 'a'\nconst r = /'[/]'/g; /* 'b' */ const d = x / 2 / 'c'; if (/\"/.test(s)) f('d');",
            {"c", "d"}},
        {"script: templates and their placeholders", js_literals, "t(`on ${n ? 'one' : `two`} here`, \"\\u{2325}\");",
            {"on   here", "one", "two", "\u2325"}},
        {"style: only strings", css_literals, "/* 'a' */ .dock::after { content: \"b\"; }", {"b"}},
        {"markup: words, labels and embedded scripts", html_texts,
            "<!-- Mac -->\n<p title=\"t\">w</p>\n<script>// x\nf('s');</script>\n<style>i{content:'c'}</style>",
            {"<p title=\"t\">w</p>", "s", "c"}},
    };
    for (auto const& c : cases) {
        std::vector<std::string> texts;
        for (auto const& text : c.read(c.source))
            texts.push_back(text.text);
        EXPECT_EQ(texts, c.texts) << c.what;
    }
    auto const lines = html_texts("<p>\none</p>\n<script>\n\nf('two');</script>");
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[1].line, 2);
    EXPECT_EQ(lines[2].line, 5) << "an embedded script's lines count from the page's";
}

TEST(LinuxWords, EveryTextAPersonReadsIsInLinuxWords)
{
    fs::path const root = VORNA_SOURCE_DIR;
    std::set<Exception const*> exceptions_used;
    std::vector<std::string> found;
    std::size_t files = 0;
    for (auto const& source : sources_read_by_people(root)) {
        ++files;
        auto const relative = source.file.lexically_relative(root).generic_string();
        for (auto const& text : source.read(vorna::testing::read_all(source.file.string()))) {
            for (auto const& word : refused_words()) {
                if (!std::regex_search(text.text, word.pattern))
                    continue;
                auto const exception = std::ranges::find_if(kExceptions,
                    [&](Exception const& kept) { return kept.file == relative && kept.text == text.text; });
                if (exception != std::end(kExceptions)) {
                    exceptions_used.insert(exception);
                    continue;
                }
                found.push_back(relative + ":" + std::to_string(text.line) + ": " + std::string(word.name) + " in \""
                    + text.text + "\"");
            }
        }
    }
    ASSERT_GT(files, 100U) << "the source tree was not found at " << root;
    std::string listing;
    for (auto const& line : found)
        listing += "\n  " + line;
    EXPECT_TRUE(found.empty()) << "texts a person reads in another desktop's words:" << listing;
    for (auto const& exception : kExceptions)
        EXPECT_TRUE(exceptions_used.contains(&exception))
            << exception.file << ": \"" << exception.text << "\" is kept as an exception (" << exception.reason
            << ") but no text there holds it any more: take it off the list";
}
