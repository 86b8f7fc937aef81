// The stored page in the real web view: set up as a test run sets it up, it
// loads from the program's own scheme, boots through the bridge object and
// fetches the scan document as bytes, with nothing on its error list.

#include "tests/support/claude_records.h"
#include "tests/support/gtk_app_run.h"
#include "tests/support/run_until.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace vorna;
using vorna::testing::TempTree;

TEST(GtkPage, TheStoredPageBootsAndFetchesTheScanDocument)
{
    TempTree tree;
    vorna::testing::FinishedClaudeProject const project(tree.path("home"), "6ff29ce2-bd72-4c68-9f63-119ebd38b1f5",
        static_cast<double>(std::time(nullptr)) - 300, "Add a health check");
    ASSERT_TRUE(project.made());

    vorna::testing::GtkAppRun run;
    auto started = run.start({{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.path("home")}});
    ASSERT_TRUE(started) << started.error();
    auto& platform = run.platform();
    auto has = [&](std::string const& text) { return run.line_after(text).has_value(); };

    EXPECT_TRUE(vorna::testing::run_until(platform.app(), [&] { return has("page: page ready"); }, std::chrono::seconds(20)))
        << "the page never booted";
    EXPECT_TRUE(has("page booted"));

    // The page asks for the document as it would after a scan, and says what
    // it got through the bridge's own timing line.
    auto* main = run.main_window();
    ASSERT_NE(main, nullptr);
    std::string const probe =
        "invoke('scan_json').then((b) => { const t = new TextDecoder().decode(b);"
        " const doc = JSON.parse(t.slice(t.indexOf('\\n') + 1));"
        " return invoke('timing', {label: 'scan ' + (b instanceof Uint8Array) + ' ' + doc.projects.length"
        " + ' errors ' + window.__errs.length}); })"
        ".catch((e) => invoke('timing', {label: 'scan failed ' + e}))";
    bool fetched = false;
    for (int attempt = 0; attempt < 50 && !fetched; ++attempt) {
        main->evaluate_script(probe);
        fetched = vorna::testing::run_until(platform.app(), [&] { return has("page: scan true 1 errors 0"); },
            std::chrono::milliseconds(400));
    }
    EXPECT_TRUE(fetched) << ::testing::PrintToString(run.lines());
}
