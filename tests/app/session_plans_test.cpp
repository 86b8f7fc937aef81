/*
 * Checks the decisions made before anything is opened: which steps a session leads to, or which
 * message explains that there are none. The first test covers reopening a session where it ran,
 * and the second covers handing it to another product or account. Both reduce a plan to one line
 * of text so that long tables stay readable, then compare some plans in full, because the short
 * text leaves out links, folders and ids. The last test fixes the prompt wording, the link
 * builders and the small helpers that the plans rely on. Folders that must exist are made in a
 * temporary tree.
 */
#include "src/open/links.h"
#include "src/open/plans.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::open;
using vorna::testing::TempTree;

namespace {

constexpr char kId[] = "0b4f3c1e-9a2d-4e5f-8a7b-1c2d3e4f5a6b";

// Gives the error text, or the label followed by the kinds of step. A plan labelled Codex with a
// link step and a front step reads "Codex url+front".
std::string outcome(Result<OpenPlan> const& plan)
{
    if (!plan)
        return plan.error();
    return plan->label + " " + open_plan_summary(*plan);
}

} // namespace

TEST(OpenPlans, HowEachKindOfSessionOpensHere)
{
    TempTree tree;
    auto const folder = tree.mkdir("project");
    // Only named, never created, so it serves as a well-formed path to a missing folder.
    auto const gone = tree.path("gone");
    std::string const codex_link = std::string("codex://threads/") + kId;
    std::string const claude_link = std::string("claude://code/continue?session=local_") + kId;

    Route const claude_app {.tool = "claude", .surface = "desktop", .open_url = claude_link};
    // The surface is "cli", yet the plan opens the app: for Codex the trusted link decides.
    Route const codex_thread {.tool = "codex", .surface = "cli", .open_url = codex_link, .id = kId};
    // Claude Code resumes by cli_id, while the Antigravity route below resumes by id. Designated
    // initialisers must follow the order in which the fields are declared, so a new one cannot go
    // just anywhere.
    Route const claude_cli {.tool = "claude", .surface = "cli", .cwd = folder, .cli_id = kId};
    Route const agy_cli {.tool = "antigravity", .surface = "cli", .id = kId, .cwd = folder};

    // The route is taken by value, so each row changes a copy and the base routes stay as they
    // are.
    auto with = [](Route route, auto change) {
        change(route);
        return route;
    };
    struct Case {
        Route route;
        // Says whether the folder must exist on disk. Its form is checked either way.
        bool check_folder;
        std::string answer;
        char const* why;
    };
    // Most rows change one field of a route that works, which shows which rule wins. Archived
    // beats a trusted link, and a live session is sent back to its terminal. With the folder
    // unchecked, a missing one is accepted, but "-rf" and "relative/x" are still refused because
    // they are not absolute. An unknown tool such as "gemini" gets the Claude Code wording, as
    // that is the fallback name.
    std::vector<Case> const cases = {
        {claude_app, true, "Claude Code url+front", "trusted Claude link"},
        {codex_thread, true, "Codex url+front", "trusted Codex link"},
        {with(claude_app, [](Route& r) { r.archived = true; }), true, "This session is archived.", "archived wins"},
        {with(claude_app, [](Route& r) { r.open_url = "claude://code/continue?session=x"; }), true,
            "No way to open this Claude Code session from here.", "untrusted link"},
        {with(codex_thread, [](Route& r) { r.open_url.reset(); }), true,
            "No way to open this Codex session from here.", "Codex without a link"},
        {Route {.tool = "opencode", .surface = "cli", .id = kId}, true,
            "No way to open this OpenCode session from here.", "OpenCode"},
        {Route {.tool = "gemini", .surface = "cli"}, true, "No way to open this Claude Code session from here.",
            "unknown tool"},
        {Route {.tool = "antigravity", .surface = "desktop"}, true, "Antigravity front", "Antigravity app"},
        {agy_cli, true, "Terminal terminal+front", "Antigravity command line"},
        {with(agy_cli, [](Route& r) { r.live = "open"; }), true, "Running in a terminal: switch to it there.",
            "live agy"},
        {with(agy_cli, [](Route& r) { r.id = "thread-1"; }), true, "No resumable session id.", "agy id shape"},
        {with(agy_cli, [&](Route& r) { r.cwd = gone; }), true, "The session's folder is gone.", "agy folder gone"},
        {with(agy_cli, [&](Route& r) { r.cwd = gone; }), false, "Terminal terminal+front", "agy, folder unchecked"},
        {with(agy_cli, [](Route& r) { r.cwd = "-rf"; }), false, "The session's folder is gone.", "agy relative cwd"},
        {claude_cli, true, "Terminal terminal+front", "Claude Code command line"},
        {with(claude_cli, [](Route& r) { r.live = "busy"; }), true, "Running in a terminal: switch to it there.",
            "live Claude"},
        {with(claude_cli, [](Route& r) { r.cli_id = "abc"; }), true, "No resumable session id.", "cli id shape"},
        {with(claude_cli, [](Route& r) { r.cli_id.reset(); }), true, "No resumable session id.", "no cli id"},
        {with(claude_cli, [](Route& r) { r.cwd.reset(); }), false, "The session's folder is gone.", "no cwd"},
        {with(claude_cli, [&](Route& r) { r.cwd = gone; }), true, "The session's folder is gone.", "cwd gone"},
        {with(claude_cli, [](Route& r) { r.cwd = "relative/x"; }), false, "The session's folder is gone.",
            "relative cwd"},
    };
    for (auto const& [route, check_folder, answer, why] : cases)
        EXPECT_EQ(outcome(open_plan(route, check_folder)), answer) << why;

    // The short text cannot show which link or app a step holds, so these plans are compared step
    // by step. The link comes before the front step.
    EXPECT_EQ(*open_plan(claude_app, true), (OpenPlan {{UrlStep {claude_link}, FrontStep {FrontApp::Claude}}, "Claude Code"}));
    EXPECT_EQ(*open_plan(codex_thread, true), (OpenPlan {{UrlStep {codex_link}, FrontStep {FrontApp::Codex}}, "Codex"}));
    EXPECT_EQ(*open_plan(claude_cli, true),
        (OpenPlan {{ClaudeResumeStep {folder, kId}, FrontStep {FrontApp::Terminal}}, "Terminal"}));
    // For Antigravity an empty folder means none, and the session resumes without one. Claude Code
    // differs: a route with no folder is refused in the table above.
    auto const agy_no_folder = with(agy_cli, [](Route& r) { r.cwd = ""; });
    EXPECT_EQ(*open_plan(agy_no_folder, true),
        (OpenPlan {{AgyResumeStep {std::nullopt, kId}, FrontStep {FrontApp::Terminal}}, "Terminal"}));
    // There is no link step here, so the plan only brings the app forward and does not select a
    // session.
    EXPECT_EQ(*open_plan(Route {.tool = "antigravity", .surface = "desktop"}, true),
        (OpenPlan {{FrontStep {FrontApp::Antigravity}}, "Antigravity"}));
}

TEST(OpenPlans, HandoffsToAnotherProductOrAccount)
{
    TempTree tree;
    auto const root = tree.mkdir("project");
    // Neither transcript is written to disk, and the plans still succeed. "Not found" in the table
    // is therefore the answer to a path of the wrong form, not to a missing file.
    auto const claude_transcript = tree.path("t/session.jsonl");
    auto const rollout = tree.path("t/rollout.jsonl.zst");
    Route const claude {.tool = "claude", .surface = "cli", .root = root};
    Route const codex {.tool = "codex", .surface = "cli", .root = root};
    Route const opencode {.tool = "opencode", .surface = "cli", .root = root};
    // Gives a copy of the route with another project folder, or with none.
    auto rooted = [](Route route, std::optional<std::string> folder) {
        route.root = std::move(folder);
        return route;
    };
    std::string const zwsp = tree.path("t/a\xe2\x80\x8b.jsonl");
    // The path is well formed but 4007 characters long, which is over the 4000 allowed for a
    // prompt before any wording is added. It gets past the path checks and fails only on length.
    std::string const long_path = "/" + std::string(4000, 'x') + ".jsonl";

    struct Case {
        // Picks the function under test. The target is used by "handoff" alone, so the other rows
        // leave it empty.
        std::string planner;
        Route route;
        std::string target;
        std::string transcript;
        std::string answer;
        char const* why;
    };
    // The three planners refuse the same input at different points, and the message shows where.
    // For a missing root, "handoff" and "other_account" name the folder, while "claude_code" finds
    // out only when the finished link is checked. A zero-width space is likewise a transcript
    // error for the first two and a link error for "claude_code". A root with two leading slashes
    // passes the folder test of "other_account" alone. A .jsonl.zst file is accepted only by
    // "handoff" and only from Codex.
    std::vector<Case> const cases = {
        {"handoff", claude, "codex", claude_transcript, "Codex url+front", "Claude to Codex"},
        {"handoff", codex, "claude", rollout, "Claude Code url+front", "compressed rollout to Claude"},
        {"handoff", claude, "antigravity", claude_transcript, "Antigravity terminal+front", "to Antigravity"},
        {"handoff", claude, "claude", claude_transcript, "No other product for this session.", "same product"},
        {"handoff", opencode, "codex", claude_transcript, "No other product for this session.", "OpenCode"},
        {"handoff", rooted(claude, std::nullopt), "codex", claude_transcript, "No project folder for this session.",
            "no root"},
        {"handoff", rooted(claude, "//srv/p"), "codex", claude_transcript, "No project folder for this session.",
            "double slash root"},
        {"handoff", rooted(claude, tree.path("gone")), "codex", claude_transcript, "The project's folder is gone.",
            "root gone"},
        {"handoff", claude, "codex", rollout, "This session's transcript was not found.", "zst only from Codex"},
        {"handoff", claude, "codex", "relative.jsonl", "This session's transcript was not found.", "relative"},
        {"handoff", claude, "codex", zwsp, "This session's transcript was not found.", "zero-width space"},
        {"handoff", claude, "codex", long_path, "No way to continue this session there.", "prompt too long"},
        {"handoff", claude, "antigravity", long_path, "No way to continue this session there.", "agy too long"},
        {"claude_code", codex, "", claude_transcript, "Claude Code url+front", "any product to Claude Code"},
        {"claude_code", rooted(codex, "//srv/p"), "", claude_transcript, "No project folder for this session.",
            "double slash root"},
        {"claude_code", codex, "", "/a.jsonl.zst", "This session's transcript was not found.", "not jsonl"},
        {"claude_code", codex, "", "/\t.jsonl", "This session's transcript was not found.", "control character"},
        {"claude_code", codex, "", zwsp, "No way to continue this session there.", "zero-width space at the link"},
        {"claude_code", rooted(codex, tree.path("gone")), "", claude_transcript,
            "No way to continue this session there.", "root gone at the link"},
        {"other_account", claude, "", claude_transcript, "Claude Code url+front", "other account"},
        {"other_account", codex, "", claude_transcript, "Only a Claude Code session continues this way.", "Codex"},
        {"other_account", rooted(claude, "/"), "", claude_transcript, "No project folder for this session.", "root /"},
        {"other_account", rooted(claude, tree.path("gone")), "", claude_transcript, "The project's folder is gone.",
            "root gone"},
        {"other_account", rooted(claude, "/" + root), "", claude_transcript,
            "No way to continue this session from here.", "double slash passes the folder test, not the link's"},
        {"other_account", claude, "", zwsp, "This session's transcript was not found.", "zero-width space"},
        {"other_account", claude, "", long_path, "No way to continue this session from here.", "prompt too long"},
    };
    for (auto const& [planner, route, target, transcript, answer, why] : cases) {
        // Any word other than the first two falls through to the other-account planner, so a
        // misspelt planner in a new row would test the wrong function.
        auto plan = planner == "handoff"   ? handoff_plan(route, target, transcript)
            : planner == "claude_code"     ? claude_code_handoff_plan(route, transcript)
                                           : other_account_plan(route, transcript);
        EXPECT_EQ(outcome(plan), answer) << planner << ": " << why;
    }

    auto const to_codex = *handoff_plan(claude, "codex", claude_transcript);
    EXPECT_EQ(to_codex.steps.back(), OpenStep {FrontStep {FrontApp::Codex}});
    // std::get throws if the first step is not a link, so a changed order of steps fails here as
    // well. The prompt names the product the session comes from, not the one it goes to.
    EXPECT_EQ(std::get<UrlStep>(to_codex.steps.front()).url,
        codex_new_link(handoff_prompt("claude", claude_transcript), root));
    auto const to_agy = *handoff_plan(codex, "antigravity", rollout);
    // Antigravity takes the folder and the unencoded prompt as a terminal step, with no link
    // involved.
    EXPECT_EQ(to_agy.steps.front(), OpenStep {(AgyContinueStep {root, handoff_prompt("codex", rollout)})});
    auto const other = *other_account_plan(claude, claude_transcript);
    // The tool stays the same here, so this prompt speaks of another account and not of another
    // product.
    EXPECT_EQ(std::get<UrlStep>(other.steps.front()).url,
        claude_new_link(other_account_prompt(claude_transcript), root));
}

TEST(OpenPlans, PromptsAndNewSessionLinks)
{
    // The wording is compared in full because it is what the receiving program is told to do.
    // Codex sessions are called threads and their transcripts rollouts, and the note on
    // compression appears only for a path ending in .zst.
    EXPECT_EQ(handoff_prompt("codex", "/r.jsonl.zst"),
        "Continue the work of an earlier Codex thread in this project. Read its rollout file (the thread's "
        "transcript), tell me briefly where it stopped, then wait for me before changing anything. The rollout "
        "(zstd-compressed): /r.jsonl.zst");
    EXPECT_TRUE(handoff_prompt("codex", "/r.jsonl").ends_with("The rollout: /r.jsonl"));
    EXPECT_EQ(handoff_prompt("antigravity", "/t.jsonl"),
        "Continue the work of an earlier Antigravity session in this project. Read its transcript, tell me briefly "
        "where it stopped, then wait for me before changing anything. The transcript: /t.jsonl");
    // The prompt calls an OpenCode session a Claude Code one, although product_name knows the name
    // OpenCode. handoff_plan refuses OpenCode before this wording could be used.
    EXPECT_TRUE(handoff_prompt("opencode", "/t.jsonl").starts_with("Continue the work of an earlier Claude Code session"));
    EXPECT_EQ(other_account_prompt("/t.jsonl"),
        "Continue the work of an earlier session in this project. It ran in my other Claude account, so it is not in "
        "this list. Read its transcript, tell me briefly where it stopped, then wait for me before changing anything. "
        "The transcript: /t.jsonl");

    // Both parts are encoded, slashes included, so the separator is the only raw "&" in the link.
    // The Codex form names its folder "path" where Claude has "folder".
    EXPECT_EQ(claude_new_link("Hi there", "/p q"), "claude://code/new?prompt=Hi%20there&folder=%2Fp%20q");
    EXPECT_EQ(codex_new_link("Hi", "/p"), "codex://threads/new?prompt=Hi&path=%2Fp");

    TempTree tree;
    // The "&" in the name would end the folder value early if it were left unescaped.
    auto const folder = tree.mkdir("it's & here");
    auto const link = claude_new_link("Hi", folder);
    // The link is returned unchanged if it has the form asked for, holds exactly this folder, and
    // the folder exists.
    EXPECT_EQ(check_new_link(link, folder, NewLinkKind::Claude), link);
    EXPECT_EQ(check_new_link(link, folder, NewLinkKind::Codex), std::nullopt) << "the other form";
    // A trailing slash leads to the same place on disk, but the decoded folder is compared as text
    // and no longer matches.
    EXPECT_EQ(check_new_link(link, folder + "/", NewLinkKind::Claude), std::nullopt) << "another folder";
    // Link and folder agree here, so the missing folder alone causes the refusal.
    EXPECT_EQ(check_new_link(claude_new_link("Hi", tree.path("gone")), tree.path("gone"), NewLinkKind::Claude),
        std::nullopt);

    EXPECT_EQ(product_name("codex"), "Codex");
    EXPECT_EQ(product_name("opencode"), "OpenCode");
    EXPECT_EQ(product_name("antigravity"), "Antigravity");
    EXPECT_EQ(product_name("claude"), "Claude Code");
    // An unknown tool gets the name Claude Code and no error, so a new product needs an entry of
    // its own.
    EXPECT_EQ(product_name("other"), "Claude Code");
    EXPECT_TRUE(different_known_tools("claude", "antigravity"));
    EXPECT_FALSE(different_known_tools("codex", "codex"));
    // Being different is not enough: OpenCode has a product name but does not count as a tool that
    // work can be handed from.
    EXPECT_FALSE(different_known_tools("opencode", "claude"));
}
