/*
 * Checks what happens when the steps of an open plan are carried out, without opening anything on
 * the machine. One test has the fake opener log each step and compares the log text. The others
 * drive the system opener against a desktop that records its calls and gives preset answers, so
 * both the calls and the resulting message can be compared. Resume and hand-off steps also write a
 * script to a folder in a temporary tree, and its text, mode and replacement are checked. One test
 * runs a generated command line in a real shell, and the last covers the search for the agy
 * program.
 */
#include "src/open/links.h"
#include "src/open/openers.h"
#include "src/open/scripts.h"

#include "engine/foundations/text.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace vorna;
using namespace vorna::open;
using vorna::testing::TempTree;

namespace {

// The first eight characters, 0b4f3c1e, also name the resume script.
constexpr char kId[] = "0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a text
// mismatch.
std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A desktop that notes what it was asked and answers as told.
struct RecordingDesktop final : platform::SessionDesktop {
    std::vector<std::string> calls;
    // Three answers are possible: true for taken, false for declined, and an error that carries a
    // message. The tests expect different text for the last two.
    Result<bool> link_answer = true;
    std::optional<platform::SchemeApp> scheme_app;
    Result<bool> app_answer = true;
    bool activation = false;
    Result<bool> terminal_answer = true;

    Result<bool> open_link(std::string const& url) override
    {
        // The call is noted before the answer is given, so declined and failed calls are recorded
        // too.
        calls.push_back("link " + url);
        return link_answer;
    }
    std::optional<platform::SchemeApp> app_for_url_scheme(std::string const& scheme) override
    {
        calls.push_back("scheme " + scheme);
        return scheme_app;
    }
    Result<bool> open_app(std::optional<std::string> const& path, std::string const& bundle_id) override
    {
        // "-" stands for an absent path in the recorded text.
        calls.push_back("app " + path.value_or("-") + " " + bundle_id);
        return app_answer;
    }
    bool activate_app(std::string const& bundle_id) override
    {
        calls.push_back("activate " + bundle_id);
        return activation;
    }
    Result<bool> run_in_terminal(std::string const& script) override
    {
        calls.push_back("terminal " + script);
        return terminal_answer;
    }
    // The remaining overrides record nothing, so a step that reached them would leave no trace in
    // the calls.
    std::optional<std::string> app_path_for_bundle_id(std::string const&) override { return std::nullopt; }
    std::optional<std::string> app_icon_png(std::string const&) override { return std::nullopt; }
    Result<void> reveal(std::string const&) override { return {}; }
    Result<void> open_folder_with(std::string const&, std::string const&) override { return {}; }
    Result<void> open_link_with(std::string const&, std::string const&) override { return {}; }
};

// Member order matters, since members are initialised in the order they are declared: tree must
// exist before scripts asks it for a path, and opener comes last because it uses the members above
// it. The two lambdas hold a pointer to this object, so a copy's opener would still read and count
// in the original.
struct SystemRun {
    TempTree tree;
    RecordingDesktop desktop;
    bool real = true;
    int refusals = 0;
    std::string scripts = tree.path("cache/scripts");
    // The first function is asked when a step is performed, so a test can set real after
    // construction. The program path holds a space and an apostrophe to put the quoting to work.
    SystemSessionOpener opener {desktop, {[this] { return real; }, [this] { ++refusals; }}, scripts, "/opt/agy it's"};

    // Turns a result into text that tables can compare: "done" for success, otherwise the error
    // message.
    std::string outcome(OpenStep const& step)
    {
        auto done = opener.perform(step);
        return done ? "done" : done.error();
    }
};

} // namespace

TEST(SessionOpeners, TheFakeOpenerWritesOneLinePerStepAndNoPromptOrFolder)
{
    TempTree tree;
    auto const log = tree.path("fake-sender.log");
    FakeSessionOpener opener(log);
    std::string const new_link = claude_new_link("secret prompt", "/secret/folder");
    // One step of each kind, with "secret" placed in the prompts and folders that must stay out of
    // the log.
    std::vector<OpenStep> const steps = {
        UrlStep {std::string("codex://threads/") + kId},
        UrlStep {new_link},
        ClaudeResumeStep {"/p/it's", kId},
        AgyResumeStep {std::nullopt, kId},
        AgyContinueStep {"/secret/folder", "secret prompt"},
        FrontStep {FrontApp::Terminal},
        FrontStep {FrontApp::Antigravity},
    };
    for (auto const& step : steps)
        ASSERT_TRUE(opener.perform(step));
    auto const text = read_file(log);
    // The log is compared as text, so key order and line ends count. A link to an existing thread
    // is logged whole. A new-session link is cut after "prompt=" and described by its length and
    // hash, and the agy hand-off likewise: "secret prompt" gives 13 bytes. Resume steps do log
    // their folder, as null when there is none.
    EXPECT_EQ(text,
        R"({"opener":"url","url":"codex://threads/)" + std::string(kId) + "\"}\n"
        + R"({"bytes":)" + std::to_string(new_link.size()) + R"(,"fnv64":")" + scanner::text::fnv1a64_hex(new_link)
        + R"(","form":"continue","opener":"url","url":"claude://code/new?prompt="})" + "\n"
        + R"({"opener":"terminal","cwd":"/p/it's","id":")" + kId + "\"}\n"
        + R"({"opener":"agyresume","cwd":null,"id":")" + kId + "\"}\n"
        + R"({"bytes":13,"fnv64":")" + scanner::text::fnv1a64_hex("secret prompt")
        + R"(","form":"continue","opener":"agy_continue"})" + "\n"
        + R"({"opener":"front","app":"terminal"})" + "\n"
        + R"({"opener":"front","app":"antigravity"})" + "\n");
    EXPECT_EQ(text.find("secret"), std::string::npos);

    // The parent folder does not exist, so the log cannot be written. The step must then fail with
    // a message and not pass silently.
    FakeSessionOpener broken(tree.path("missing/fake-sender.log"));
    auto failed = broken.perform(FrontStep {FrontApp::Claude});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

TEST(SessionOpeners, OutsideARealRunTheSystemOpenerRefusesEveryStep)
{
    SystemRun run;
    run.real = false;
    for (OpenStep step : {OpenStep {UrlStep {std::string("codex://threads/") + kId}},
             OpenStep {FrontStep {FrontApp::Codex}}, OpenStep {ClaudeResumeStep {"/p", kId}}})
        EXPECT_EQ(run.outcome(step), "not in a test run");
    // Each refused step calls the second function once. The two checks after it show that the
    // refusal comes before any desktop call and before the script folder is made.
    EXPECT_EQ(run.refusals, 3);
    EXPECT_TRUE(run.desktop.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(run.scripts));
}

TEST(SessionOpeners, OnlyLinksOfTheFormsThisAppBuildsAreOpened)
{
    TempTree folders;
    std::string const continue_link = std::string("claude://code/continue?session=local_") + kId;
    struct Case {
        std::string link;
        bool taken;
    };
    // The link is checked again at this point, whatever planned it. Upper-case hex in the UUID is
    // fine, but one more digit, a further path part or a lower-case "%2f" is not.
    std::vector<Case> const cases = {
        {continue_link, true},
        {"claude://code/continue?session=local_0B4F3C1E-9A2D-4E5F-8A7B-1C2D3E4F5A6B", true},
        {std::string("codex://threads/") + kId, true},
        {claude_new_link("Hi", "/srv/p"), true},
        {codex_new_link("Hi", "/srv/p"), true},
        {continue_link + "0", false},
        {"codex://threads/" + std::string(kId) + "/x", false},
        {"claude://code/new?prompt=Hi&folder=%2fsrv", false},
        {"https://example.com/", false},
        {"", false},
    };
    for (auto const& [link, taken] : cases) {
        // A new run for each case keeps the recorded calls of one link out of the next comparison.
        SystemRun run;
        EXPECT_EQ(run.outcome(UrlStep {link}), taken ? "done" : "The link was not taken.") << link;
        // A refused link must not reach the desktop at all. The message alone would not show this,
        // as it is the same when the desktop declines.
        EXPECT_EQ(run.desktop.calls, taken ? std::vector<std::string> {"link " + link} : std::vector<std::string> {})
            << link;
    }

    SystemRun refused;
    refused.desktop.link_answer = false;
    EXPECT_EQ(refused.outcome(UrlStep {continue_link}), "The link was not taken.");
    SystemRun broken;
    broken.desktop.link_answer = std::unexpected(std::string("no handler program"));
    EXPECT_EQ(broken.outcome(UrlStep {continue_link}), "open failed: no handler program");
}

TEST(SessionOpeners, BringingAnAppForward)
{
    struct Case {
        FrontApp app;
        std::optional<platform::SchemeApp> found;
        Result<bool> opened;
        bool activated;
        std::vector<std::string> calls;
        std::string outcome;
    };
    // Opening and activating are both tried each time, and either one succeeding is enough: the
    // Codex row fails to open but activates, and is "done". The app found for the scheme supplies
    // path and id. If its id is empty, or no app is found, a built-in id is used. The terminal row
    // has no scheme lookup, and its open error does not stop the activation.
    std::vector<Case> const cases = {
        {FrontApp::Claude, platform::SchemeApp {"/usr/share/applications/claude.desktop", "claude-desktop"}, true, false,
            {"scheme claude", "app /usr/share/applications/claude.desktop claude-desktop", "activate claude-desktop"},
            "done"},
        {FrontApp::Codex, platform::SchemeApp {"/apps/codex", ""}, false, true,
            {"scheme codex", "app /apps/codex com.openai.codex", "activate com.openai.codex"}, "done"},
        {FrontApp::Antigravity, std::nullopt, false, false,
            {"scheme antigravity", "app - com.google.antigravity", "activate com.google.antigravity"},
            "could not bring the app to the front"},
        {FrontApp::Terminal, std::nullopt, std::unexpected(std::string("gone")), false,
            {"app - com.apple.Terminal", "activate com.apple.Terminal"}, "could not bring the app to the front"},
    };
    for (auto const& [app, found, opened, activated, calls, outcome] : cases) {
        SystemRun run;
        run.desktop.scheme_app = found;
        run.desktop.app_answer = opened;
        run.desktop.activation = activated;
        EXPECT_EQ(run.outcome(FrontStep {app}), outcome) << front_app_word(app);
        EXPECT_EQ(run.desktop.calls, calls) << front_app_word(app);
    }
}

TEST(SessionOpeners, ScriptsArePrivateQuoteEveryPathAndRunInTheTerminal)
{
    SystemRun run;
    // A shell that read this name unquoted would end the word at the apostrophe or semicolon and
    // run the part in $( ).
    auto const folder = run.tree.mkdir("a'b; rm -rf x $(y)");
    ASSERT_EQ(run.outcome(ClaudeResumeStep {folder, kId}), "done");
    auto const script = run.scripts + "/resume-0b4f3c1e.command";
    EXPECT_EQ(run.desktop.calls, std::vector<std::string> {"terminal " + script});
    // The script removes itself as its first act. It is still there to read because the recording
    // desktop never runs it. With "&&", claude is not started if the folder cannot be entered.
    EXPECT_EQ(read_file(script),
        script_shebang() + "\nrm -f -- \"$0\"\ncd " + shell_quote(folder) + " && exec claude --resume '" + kId + "'\n");
    struct stat info {};
    // lstat describes the link itself where stat would follow it, so a symbolic link cannot pass
    // for a regular file.
    ASSERT_EQ(::lstat(script.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask takes in the set-id and sticky bits, so the mode must be exactly owner-only.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A planted link in place of the script is replaced, never written through.
    auto const victim = run.tree.path("victim");
    run.tree.write("victim", "keep");
    std::filesystem::remove(script);
    std::filesystem::create_symlink(victim, script);
    ASSERT_EQ(run.outcome(ClaudeResumeStep {folder, kId}), "done");
    EXPECT_EQ(read_file(victim), "keep");
    ASSERT_EQ(::lstat(script.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // The same prompt names the same hand-off script; the second replaces the first.
    std::string const prompt = "Read it's $(transcript); then `wait`";
    ASSERT_EQ(run.outcome(AgyContinueStep {folder, prompt}), "done");
    ASSERT_EQ(run.outcome(AgyContinueStep {folder, prompt}), "done");
    // The name comes from the first eight hex digits of the prompt's hash, so a different prompt
    // normally gets a script of its own.
    auto const handoff = run.scripts + "/" + handoff_script_name(prompt);
    EXPECT_EQ(handoff_script_name(prompt), "handoff-" + scanner::text::fnv1a64_hex(prompt).substr(0, 8) + ".command");
    // Inside single quotes an apostrophe is written '\'' : close the quote, add an escaped
    // apostrophe, open it again.
    EXPECT_TRUE(read_file(handoff).ends_with(
        "cd " + shell_quote(folder) + " && exec '/opt/agy it'\\''s' -i " + shell_quote(prompt) + "\n"));

    SystemRun refused;
    refused.desktop.terminal_answer = false;
    // The script is written before the terminal is asked, so it remains after a refusal. With no
    // folder given there is no cd, and the last line begins with exec.
    EXPECT_EQ(refused.outcome(AgyResumeStep {std::nullopt, kId}), "The terminal did not open");
    EXPECT_TRUE(read_file(refused.scripts + "/resume-0b4f3c1e.command")
                    .ends_with("\nexec '/opt/agy it'\\''s' --resume '" + std::string(kId) + "'\n"));

    SystemRun blocked;
    // A regular file at the folder's path makes creating the folder fail, which has its own
    // message prefix.
    blocked.tree.write("cache/scripts", "a file where the folder goes");
    EXPECT_TRUE(blocked.outcome(ClaudeResumeStep {folder, kId}).starts_with("cache folder: "));
}

TEST(SessionOpeners, TheQuotedLineRunsInTheFolderWithTheWordsAsData)
{
    TempTree tree;
    auto const folder = tree.mkdir("a'b; rm -rf x $(y)");
    auto const bin = tree.mkdir("bin");
    tree.write("bin/claude", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$NOTE\"\n");
    ::chmod((bin + "/claude").c_str(), 0755);
    auto const line = step_script(ClaudeResumeStep {folder, kId}, "agy")->command_line;
    auto const note = tree.path("note");
    // The line is quoted a second time because it passes through two shells: the one that
    // std::system starts, and the sh that receives it as a single argument. The bin folder comes
    // first in PATH so that its claude is the one found.
    auto const command = "PATH=" + shell_quote(bin) + ":/usr/bin:/bin NOTE=" + shell_quote(note) + " sh -c "
        + shell_quote(line);
    int const status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    // The folder appears exactly as named, which shows that nothing in it was run or split.
    EXPECT_EQ(read_file(note), folder + "\n--resume\n" + kId + "\n");
}

TEST(SessionOpeners, FindingTheAgyProgram)
{
    TempTree tree;
    tree.write("one/agy", "");
    tree.write("home/.local/bin/agy", "");
    // A folder that has the program's name must not be taken for the program.
    tree.mkdir("two/agy");
    // The search meets two/agy, which is a folder, then the empty entry between the colons, and
    // then one/agy, which it returns.
    auto const path = tree.path("two") + "::" + tree.path("one");
    EXPECT_EQ(find_agent_binary(std::nullopt, path, tree.path("home")), tree.path("one/agy"));
    // With nothing usable on the path, .local/bin under the home folder is tried.
    EXPECT_EQ(find_agent_binary(std::nullopt, tree.path("two"), tree.path("home")), tree.path("home/.local/bin/agy"));
    EXPECT_EQ(find_agent_binary(tree.path("one/agy"), std::nullopt, std::nullopt), tree.path("one/agy"));
    // The path would lead to one/agy, but a configured location that does not exist is not
    // replaced by a search. The bare name is returned.
    EXPECT_EQ(agy_command(tree.path("missing"), path, tree.path("home")), "agy") << "a configured path is final";
}
