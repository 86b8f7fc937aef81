/*
 * Runs one command of the terminal program and hands back its status, output and error text as a
 * CliRun, printing nothing itself. run_cli picks the command; run_list and run_read then read the
 * options, find the data files, query the catalog and shape the result. The helpers that read
 * options and find files return either their value or a finished CliRun, which the command passes
 * on as it is. Text from the person or the history is made harmless to the terminal before it
 * enters the result.
 */
#include "src/cli/cli.h"

#include "engine/catalog/catalog_home.h"
#include "engine/catalog/database.h"
#include "engine/catalog/paging.h"
#include "engine/catalog/row_views.h"
#include "engine/catalog/views.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/text.h"
#include "engine/service/api/commands.h"
#include "engine/service/api/history.h"
#include "engine/service/store/hidden.h"
#include "engine/service/transcript/conversation.h"
#include "engine/service/transcript/messages.h"
#include "src/config/buildinfo.h"
#include "src/config/folders.h"
#include "src/config/product_words.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <optional>
#include <sys/stat.h>

namespace vorna::cli {

namespace {

namespace catalog = scanner::catalog;

// The three marks an older copy is recognised by sit in this one text, so
// that they stay in the executable's bytes whatever the compiler keeps.
constexpr std::string_view kHelp =
    "usage: vorna <command> [options]\n"
    "\n"
    "Dador Vorna's command line: finds and reads the session history that\n"
    "Dador Vorna keeps of your coding agents' work on this computer. It only\n"
    "reads, and works while Dador Vorna runs.\n"
    "\n"
    "commands:\n"
    "  list [--search WORDS] [--limit N] [--json]\n"
    "      the sessions of the history, newest first (at most N, 50 unless\n"
    "      given); WORDS narrow them to those whose title or project name\n"
    "      holds the words, in any case\n"
    "  read SESSION [--json]\n"
    "      the newest part of one session's conversation; SESSION is the key\n"
    "      that list shows at the end of its line (claude:..., codex:...)\n"
    "\n"
    "options:\n"
    "  --json     print the answer as JSON, as Dador Vorna's page reads it\n"
    "  --help     this text\n"
    "  --version  the version of this command (vorna-cli/<version>)\n";

constexpr std::string_view kVersionMark = "vorna-cli/";
constexpr std::string_view kHelpHint = "run vorna --help for the commands";

// --- words for the terminal ---

// A title or a message may hold any text, and control characters would
// steer the terminal; a field on one line keeps no line breaks either.
std::string line_text(std::string_view text)
{
    return scanner::text::safe_to_show(text, scanner::text::Lines::Joined);
}

std::string lines_text(std::string_view text)
{
    return scanner::text::safe_to_show(text, scanner::text::Lines::Kept);
}

// JSON holds DEL and C1 as they are, and a terminal would take them as
// commands; written as escapes they read back as the same text. C0 is
// already escaped inside strings, and outside them JSON holds only plain
// ASCII and white space, which stays.
std::string json_for_terminal(std::string_view json_text)
{
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t at = 0; at < json_text.size();) {
        auto const scalar = scanner::text::decode(json_text, at);
        if (scalar.valid && scalar.code_point >= 0x7F && scanner::text::is_control(scalar.code_point))
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(scalar.code_point));
        else
            out.append(json_text.substr(at, scalar.length));
        at += scalar.length;
    }
    return out;
}

// A message may carry the person's arguments, a folder's name or an error
// text from a file, so it goes to the terminal as text only.
CliRun failed(int status, std::string_view message)
{
    return {status, {}, "vorna: " + scanner::text::safe_to_show(message, scanner::text::Lines::Kept) + "\n"};
}

// For mistakes in the command line itself, as against a history that cannot be read, which gets
// kFailed. The hint stands on its own line because failed keeps line breaks.
CliRun bad_usage(std::string const& message)
{
    return failed(kBadUsage, message + "\n" + std::string(kHelpHint));
}

// --- the command line ---

struct Options {
    // The arguments that are no options, in the order given; each command decides how many it
    // accepts.
    std::vector<std::string> words;
    // Unset means the option was not given, which is not the same as given with an empty text.
    std::optional<std::string> search;
    std::optional<std::string> limit;
    bool json = false;
};

// Splits the arguments of one command into its words and its options;
// "--name=value" and "--name value" are the same.
std::variant<Options, CliRun> read_options(std::string_view command, std::vector<std::string> const& arguments,
    bool takes_search)
{
    Options options;
    // Starts at 1 because the first argument is the command's own name.
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        std::string_view const argument = arguments[at];
        // Only a double dash with something after it makes an option; "-5" and a lone "--" count
        // as words.
        if (!argument.starts_with("--") || argument == "--") {
            options.words.emplace_back(argument);
            continue;
        }
        // The first equals sign parts name and value, so "--search=a=b" searches for "a=b".
        // Without one, find gives npos and the name is the whole argument.
        auto const equals = argument.find('=');
        auto const name = argument.substr(0, equals);
        // May step at forward over the argument it takes, so it is called once per option and only
        // after the name is known to want a value. The next argument is taken whatever it looks
        // like: "--search --json" searches for "--json".
        auto value = [&]() -> std::optional<std::string> {
            if (equals != std::string_view::npos)
                return std::string(argument.substr(equals + 1));
            if (at + 1 < arguments.size())
                return arguments[++at];
            return std::nullopt;
        };
        // The flag takes no value, so "--json=yes" falls through to the unknown-option refusal.
        if (name == "--json" && equals == std::string_view::npos) {
            options.json = true;
        } else if (takes_search && (name == "--search" || name == "--limit")) {
            // "--search=" gives an empty text and passes; a value is missing only when the option
            // ends the line without an equals sign. An option given twice keeps its last value.
            auto given = value();
            if (!given)
                return bad_usage(fmt::format("{} {} needs a value", command, line_text(name)));
            (name == "--search" ? options.search : options.limit) = std::move(*given);
        } else {
            return bad_usage(fmt::format("{}: unknown option {}", command, line_text(name)));
        }
    }
    return options;
}

std::optional<std::size_t> list_limit(std::string_view text)
{
    std::size_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "20x" stops at the x and is refused. An empty text, a
    // sign, a leading space and a number too large for size_t come back as errors from from_chars,
    // and "0" is turned away by the range test.
    if (error != std::errc {} || end != text.data() + text.size() || value == 0 || value > kMaxListLimit)
        return std::nullopt;
    return value;
}

// --- the data folder ---

struct DataFiles {
    std::string data_folder;
    std::string catalog;
    std::string hidden;
    std::string home;
};

// stat follows symbolic links, so a link to a regular file counts. A folder does not, and any
// failure of the call is taken as no file.
bool is_file(std::string const& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The program's folders as the run would find them: a test run's under
// AGENT_VORNA_TEST_DIR, else the person's own. The catalog lives in the data
// folder, or in the cache folder until the program has moved it.
std::variant<DataFiles, CliRun> data_files(config::EnvironmentLookup const& environment)
{
    // Required even when a test root is set, because read_session passes this folder on to find
    // the conversation itself.
    auto home = config::home_folder(environment);
    if (!home)
        return failed(kFailed, "no home folder, so no history to read");
    std::optional<config::AppFolders> folders;
    if (auto test_root = config::environment_value(environment, "AGENT_VORNA_TEST_DIR"))
        folders = config::test_run_folders(*test_root);
    else
        folders = config::real_run_folders(environment);
    if (!folders->data)
        return failed(kFailed, "no data folder, so no history to read");
    DataFiles files {*folders->data, scanner::join_path(*folders->data, catalog_home::kCatalogFileName),
        scanner::join_path(*folders->data, "hidden.json"), *home};
    // The data folder's catalog wins when both exist; the cache folder is looked at only when the
    // first is absent. Only the catalog's path changes then: the hidden marks are still read from
    // the data folder.
    if (!is_file(files.catalog)) {
        auto in_cache = scanner::join_path(folders->cache, catalog_home::kCatalogFileName);
        if (!is_file(in_cache))
            return failed(kFailed, fmt::format("no history yet in {} (Dador Vorna makes it as it reads your sessions)",
                                       files.data_folder));
        files.catalog = std::move(in_cache);
    }
    return files;
}

// "YYYY-MM-DD HH:MM" in local time; "undated" for no time.
std::string local_minute(double seconds)
{
    // Written as a negation so that NaN, which compares false with everything, is caught along
    // with zero and negative times before the cast to a whole number.
    if (!(seconds > 0))
        return "undated";
    auto const whole = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (::localtime_r(&whole, &local) == nullptr)
        return "undated";
    char text[32];
    // With a four-digit year the text is 16 characters long, so the buffer has room to spare.
    auto const length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

// --- list ---

struct ListedRows {
    std::vector<catalog::Row> rows;
    std::uint64_t total = 0;
};

// A value that is no integer, or is negative, counts as 0, so the cast to unsigned cannot wrap.
std::uint64_t count_of(scanner::SqliteValue const& value)
{
    auto integer = value.as_integer();
    return integer && *integer > 0 ? static_cast<std::uint64_t>(*integer) : 0;
}

// The history as the pop-down's list reads it: the active sessions (what the
// person hid stays out), newest first, page after page until the limit.
Result<ListedRows> read_history(DataFiles const& files, std::optional<std::string> const& search, std::size_t limit)
{
    auto const hidden = store::load_hidden_marks(files.hidden).hidden;
    auto reader = VORNA_TRY(
        catalog::apply_hidden_filter(files.catalog, catalog::hidden_filter_lists(hidden.sessions, hidden.projects)));
    catalog::CatalogPageQuery query {.active = reader.hidden_view, .search = search};
    ListedRows listed;
    // Counted with the same reader and search as the pages below, before a cursor is set. The
    // total therefore covers every match, not only the rows up to the limit, and leaves out what
    // is hidden.
    listed.total = count_of(VORNA_TRY(catalog::catalog_match_count(reader, query, std::nullopt)));
    while (listed.rows.size() < limit) {
        // The last page asks only for what is still missing, so the rows never pass the limit.
        // With pages of 50, say, a limit of 120 would ask for 50, 50 and 20.
        query.page_size = std::min(api::kHistoryPageSessions, limit - listed.rows.size());
        auto page = VORNA_TRY(catalog::catalog_page(reader, query));
        if (page.empty())
            break;
        // Taken from the last row before the loop below moves the rows away; afterwards that row
        // would be emptied.
        query.cursor = catalog::metadata_cursor_text(page.back(), false);
        // A page shorter than asked for is the end of the history and saves one more query. When
        // the last page comes out exactly full, the next one is empty and ends the loop above.
        bool const last = page.size() < query.page_size;
        for (auto& row : page)
            listed.rows.push_back(std::move(row));
        if (last)
            break;
    }
    return listed;
}

// The brackets and commas are put together by hand around the rows that append_row_view writes.
// The total may be larger than the number of sessions listed, which tells the reader of the JSON
// that the limit cut the list.
std::string list_json(ListedRows const& listed)
{
    std::string out = "{\"sessions\":[";
    for (std::size_t at = 0; at < listed.rows.size(); ++at) {
        if (at > 0)
            out += ',';
        catalog::append_row_view(out, listed.rows[at]);
    }
    return out + "],\"total\":" + std::to_string(listed.total) + "}\n";
}

std::string list_lines(ListedRows const& listed)
{
    std::string out;
    for (auto const& row : listed.rows) {
        // The product's name is padded to 11 columns but never cut, and a tool without a product
        // word shows its raw name. The key comes last, where the help text tells people to look
        // for it.
        out += fmt::format("{}  {:<11}  {} \u2014 {}  {}\n", local_minute(row.updated),
            line_text(config::product_word(row.tool).value_or(row.tool)), line_text(row.project_name),
            line_text(row.title), line_text(row.key));
    }
    return out;
}

CliRun run_list(std::vector<std::string> const& arguments, config::EnvironmentLookup const& environment)
{
    auto read = read_options("list", arguments, true);
    if (auto* refused = std::get_if<CliRun>(&read))
        return *refused;
    auto const& options = std::get<Options>(read);
    if (!options.words.empty())
        return bad_usage(fmt::format("list takes no words ({}); search with --search WORDS", line_text(options.words.front())));
    std::size_t limit = kDefaultListLimit;
    if (options.limit) {
        auto given = list_limit(*options.limit);
        if (!given)
            return bad_usage(fmt::format("list --limit takes a whole number from 1 to {}, not {}", kMaxListLimit,
                line_text(*options.limit)));
        limit = *given;
    }
    std::optional<std::string> search;
    // An empty search text is the same as none, so the whole history is listed.
    if (options.search && !options.search->empty()) {
        // The budget counts bytes, not characters: a letter outside ASCII uses up two or more.
        if (options.search->size() > catalog::kSearchBudget || !scanner::text::is_valid_utf8(*options.search))
            return bad_usage(fmt::format("list --search takes at most {} bytes of text", catalog::kSearchBudget));
        search = options.search;
    }
    // Only now are files touched, so a mistake in the command line is reported as bad usage even
    // where there is no history yet.
    auto files = data_files(environment);
    if (auto* refused = std::get_if<CliRun>(&files))
        return *refused;
    auto listed = read_history(std::get<DataFiles>(files), search, limit);
    if (!listed)
        return failed(kFailed, "the history could not be read: " + listed.error());
    CliRun run;
    run.out = options.json ? json_for_terminal(list_json(*listed)) : list_lines(*listed);
    // These remarks go to the error text, so the output holds nothing but rows and can be piped
    // on. With --json there is no remark, as the total is in the answer. With 50 rows of 73 the
    // line reads "50 of 73 sessions shown".
    if (!options.json) {
        if (listed->rows.empty())
            run.err = search ? "vorna: no session matches\n" : "vorna: the history holds no sessions yet\n";
        else if (listed->rows.size() < listed->total)
            run.err = fmt::format("vorna: {} of {} sessions shown; --limit N shows more\n", listed->rows.size(),
                listed->total);
    }
    return run;
}

// --- read ---

// The agents a key names before its id, as vorna list shows the keys.
constexpr std::array<std::string_view, 4> kAgentPrefixes = {"claude:", "codex:", "opencode:", "antigravity:"};

// The catalog's row of a key as vorna list shows it, or of a bare id (one a
// person copied from an agent's own files) when it names exactly one session.
Result<catalog::Row> session_row(catalog::MetadataCatalog& reader, std::string const& key)
{
    if (auto row = catalog::catalog_row_by_key(reader, key))
        return *row;
    // A colon means an agent was already named, so the text was a full key and trying the prefixes
    // could not help.
    if (key.find(':') != std::string::npos)
        return fail(std::string(api::kSessionNotInMetadata));
    // A bare id "7f3a" is tried as "claude:7f3a", "codex:7f3a" and so on. The search does not stop
    // at the first hit, because a second one makes the id ambiguous and has to be refused.
    std::vector<catalog::Row> found;
    for (auto prefix : kAgentPrefixes) {
        if (auto row = catalog::catalog_row_by_key(reader, std::string(prefix) + key))
            found.push_back(std::move(*row));
    }
    if (found.size() == 1)
        return std::move(found.front());
    if (found.empty())
        return fail("no session has that id; vorna list shows the sessions and their keys");
    return fail("more than one agent has a session of that id; give its key as vorna list shows it");
}

// The newest page of the session's conversation, found as the page's reader
// finds it: the catalog's row gives the tool, the id and the file's place.
Result<transcript::TurnPage> read_session(DataFiles const& files, std::string const& key)
{
    // Length and encoding are checked before the catalog is opened, so no oversized or malformed
    // key reaches a query.
    if (key.size() > api::kSessionKeyMaxBytes || !scanner::text::is_valid_utf8(key))
        return fail(std::string(api::kInvalidSessionIdentity));
    auto reader = VORNA_TRY(catalog::open_catalog_reader(files.catalog));
    auto const row = VORNA_TRY(session_row(reader, key));
    auto session_id = transcript::conversation_session_id(row.tool, row.key, row.cli_id);
    if (!session_id)
        return fail(std::string(transcript::kNoSessionId));
    // No cursor is given, which asks for the newest page. Nor is there a still_wanted check, since
    // no focus can move away from a command in the terminal.
    return transcript::read_conversation({
        .home = files.home,
        .tool = row.tool,
        .session_id = *session_id,
        .hint = row.source ? transcript::transcript_hint(*row.source) : std::nullopt,
    });
}

// The transcript counts in milliseconds and local_minute in seconds: 90000 becomes 90.0. A time of
// 0 comes out as "undated".
std::string clock_minute(std::int64_t at_ms)
{
    return local_minute(static_cast<double>(at_ms) / 1000.0);
}

std::string conversation_lines(transcript::TurnPage const& page)
{
    std::string out;
    if (page.earlier)
        out += "(earlier turns are not shown)\n\n";
    for (auto const& item : page.items) {
        // A steps item is shown by its number alone, "1 step" or "3 steps", and the continue keeps
        // it from being printed as a message too.
        if (item.kind == transcript::TurnItem::Kind::Steps) {
            out += fmt::format("  \u00b7 {} step{}\n\n", item.n, item.n == 1 ? "" : "s");
            continue;
        }
        // Whatever is not marked "you" is shown as the agent.
        auto const who = item.who == "you" ? std::string_view("You") : std::string_view("Agent");
        out += fmt::format("{} \u00b7 {}{}\n{}\n\n", who, clock_minute(item.at_ms), item.cut ? " (cut short)" : "",
            lines_text(item.text));
    }
    // An open question comes after the turns, so it is the last thing on the screen. Its text may
    // run over several lines, while each option is held to one.
    if (page.ask) {
        out += "Asking: " + lines_text(page.ask->text) + "\n";
        for (auto const& option : page.ask->options)
            out += "  - " + line_text(option) + "\n";
    }
    return out;
}

CliRun run_read(std::vector<std::string> const& arguments, config::EnvironmentLookup const& environment)
{
    // With false for takes_search, --search and --limit are refused here as unknown options.
    auto read = read_options("read", arguments, false);
    if (auto* refused = std::get_if<CliRun>(&read))
        return *refused;
    auto const& options = std::get<Options>(read);
    if (options.words.size() != 1)
        return bad_usage(options.words.empty() ? "read needs a SESSION (a key that vorna list shows)"
                                               : "read takes one SESSION");
    auto files = data_files(environment);
    if (auto* refused = std::get_if<CliRun>(&files))
        return *refused;
    auto const& key = options.words.front();
    auto page = read_session(std::get<DataFiles>(files), key);
    if (!page)
        return failed(kFailed, fmt::format("{}: {}", line_text(key), page.error()));
    CliRun run;
    // The added line break stays as it is in json_for_terminal, which escapes nothing below 0x7F.
    run.out = options.json ? json_for_terminal(transcript::turn_page_text(*page) + "\n") : conversation_lines(*page);
    return run;
}

} // namespace

std::string_view help_text()
{
    return kHelp;
}

std::string version_text()
{
    return fmt::format("{}{} ({} {})", kVersionMark, buildinfo::kAppVersion, buildinfo::kProductName,
        buildinfo::version_label(buildinfo::kAppVersion));
}

CliRun run_cli(std::vector<std::string> const& arguments, config::EnvironmentLookup const& environment)
{
    // Called with nothing, the help is an error text with the bad-usage status; asked for by name,
    // the same text is the output and the status is kDone.
    if (arguments.empty())
        return {kBadUsage, {}, std::string(kHelp)};
    // The first argument alone picks the command, so whatever follows --help or --version is not
    // looked at.
    auto const& command = arguments.front();
    if (command == "--help" || command == "-h" || command == "help")
        return {kDone, std::string(kHelp), {}};
    if (command == "--version")
        return {kDone, version_text() + "\n", {}};
    if (command == "list")
        return run_list(arguments, environment);
    if (command == "read")
        return run_read(arguments, environment);
    return bad_usage(fmt::format("{} is not a command", line_text(command)));
}

} // namespace vorna::cli
