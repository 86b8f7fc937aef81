// The installed program: the build's install into a fixture home's ~/.local
// gives one folder with both programs and the product facts, the program's
// link, the desktop entry and the icon; and from that folder the
// command-line link is made to the installed vorna, which then runs. An
// install into any other prefix is an install as well.

#include "src/cli_link/cli_link.h"

#include "src/config/buildinfo.h"
#include "src/config/folders.h"
#include "src/setup/setup.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

using namespace vorna;
using vorna::testing::read_all;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace fs = std::filesystem;

TEST(InstallLayout, OneFolderWithBothProgramsAndTheFactsAndALinkToIt)
{
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    auto const home = tree.path("home");
    auto const prefix = home + "/.local";
    auto const command = "cmake --install '" + std::string(VORNA_BUILD_DIR) + "' --prefix '" + prefix
        + "' --strip >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    auto const folder = prefix + "/lib/dador-vorna";
    for (auto const* program : {"agent-vorna", "vorna"}) {
        auto const status = fs::status(folder + "/" + program);
        EXPECT_TRUE(fs::is_regular_file(status)) << program;
        EXPECT_NE(status.permissions() & fs::perms::owner_exec, fs::perms::none) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(folder + "/web-extensions/libvorna-page-extension.so"));
    auto const facts = nlohmann::json::parse(read_all(folder + "/product.json"));
    EXPECT_EQ(facts["identifier"], config::kAppIdentifier);
    EXPECT_EQ(facts["version"], buildinfo::kAppVersion);

    EXPECT_TRUE(fs::is_symlink(prefix + "/bin/agent-vorna"));
    EXPECT_EQ(fs::canonical(prefix + "/bin/agent-vorna"), fs::canonical(folder + "/agent-vorna"));
    auto const entry = read_all(prefix + "/share/applications/dev.dadorvorna.vorna.desktop");
    EXPECT_NE(entry.find("\nExec=" + prefix + "/bin/agent-vorna\n"), std::string::npos) << entry;
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/icons/hicolor/scalable/apps/dev.dadorvorna.vorna.svg"));

    // The installed command is recognisable as ours by an older copy's marks.
    EXPECT_TRUE(cli_link::looks_like_vorna_command(read_all(folder + "/vorna")));

    // The program in that folder links the command line, and the link runs.
    cli_link::LinkInputs inputs;
    inputs.executable = folder + "/agent-vorna";
    inputs.home = home;
    inputs.note_path = tree.path("data/cli-link.json");
    EXPECT_EQ(cli_link::outcome_text(cli_link::decide_cli_link(inputs)), "made, pointing at this app's vorna");
    EXPECT_EQ(fs::read_symlink(prefix + "/bin/vorna"), folder + "/vorna");
    auto child = vorna::testing::ChildProcess::start({prefix + "/bin/vorna", "--version"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->read_line(std::chrono::seconds(10)), "vorna-cli/" + std::string(buildinfo::kAppVersion) + " (Dador Vorna "
            + buildinfo::version_label(buildinfo::kAppVersion) + ")");
    EXPECT_EQ(child->wait(), 0);

    // Installing again over it changes nothing of the shape.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(fs::is_symlink(prefix + "/bin/agent-vorna"));
    EXPECT_EQ(cli_link::outcome_text(cli_link::decide_cli_link(inputs)), "already points at this app");
}

TEST(InstallLayout, AnyPrefixIsAnInstallThatLinksOrSaysWhereTheCommandIs)
{
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    auto const home = tree.mkdir("home");
    // A prefix of the person's choosing, neither ~/.local nor under /usr or /opt.
    auto const prefix = tree.path("srv/x");
    auto const command = "cmake --install '" + std::string(VORNA_BUILD_DIR) + "' --prefix '" + prefix
        + "' --strip >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto const folder = prefix + "/lib/dador-vorna";
    auto const program = folder + "/agent-vorna";

    EXPECT_TRUE(cli_link::is_installed_copy(program));
    EXPECT_FALSE(cli_link::is_outside_applications(program, home));
    EXPECT_FALSE(lib::is_outside_applications(program, home)) << "the guide's install line is not shown";
    EXPECT_EQ(cli_link::unlinked_command(program, home), folder + "/vorna") << "before the link is made";

    cli_link::LinkInputs inputs;
    inputs.executable = program;
    inputs.home = home;
    inputs.note_path = tree.path("data/cli-link.json");
    EXPECT_EQ(cli_link::outcome_text(cli_link::decide_cli_link(inputs)), "made, pointing at this app's vorna");
    EXPECT_EQ(fs::read_symlink(home + "/.local/bin/vorna"), folder + "/vorna");
    EXPECT_EQ(cli_link::unlinked_command(program, home), std::nullopt);

    // Once the person removed the link it is not made again, and the guide
    // has the command's own path to name.
    fs::remove(home + "/.local/bin/vorna");
    EXPECT_EQ(cli_link::outcome_text(cli_link::decide_cli_link(inputs)),
        "not made again (it was in place once and has been removed)");
    EXPECT_EQ(cli_link::unlinked_command(program, home), folder + "/vorna");
}
