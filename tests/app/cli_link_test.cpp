// The command-line link over a fixture home with a copy installed under
// ~/.local/lib/dador-vorna: the rules that leave it alone, making it, and
// what it does with each thing it may find at ~/.local/bin/vorna, with the
// file calls that fail put in where a run as root could not make them fail.

#include "src/cli_link/cli_link.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

using namespace vorna;
using namespace vorna::cli_link;
using vorna::testing::read_all;
using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

// The clock is fixed so that the note's text and the names of files kept aside, which both carry
// the time, can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000;
// Compared byte for byte, closing newline included.
constexpr char const* kNote = R"({"linked_once":true,"at":1700000000})"
                              "\n";
constexpr char const* kIdentifierFacts = R"({"identifier":"dev.dadorvorna.vorna","version":"0.9.0"})";

// An older copy's bytes: an executable's magic and the three marks.
std::string command_bytes(std::string_view magic, bool with_marks = true)
{
    // The marks come after 64 zero bytes, so a search that treats the content as a C string and
    // stops at the first zero would not find them.
    std::string bytes(magic);
    bytes += std::string(64, '\0');
    if (with_marks)
        bytes += "usage: vorna <command> [options]\nDador Vorna's command line\nvorna-cli/0.9.0\n";
    return bytes;
}

// The literal is split because a hex escape takes in every hex digit that follows it: written in
// one piece, the E would become part of the escape.
std::string const kElf = "\x7f"
                         "ELF";
std::string const kMachO = "\xcf\xfa\xed\xfe";

// An installed copy with its program, an executable command and its product facts. The bin folder,
// the link and the note are only paths here and do not exist yet, so a case starts as a first
// launch would unless it puts something there.
struct Home {
    Home()
    {
        tree.write("home/.local/lib/dador-vorna/agent-vorna", "program");
        command = tree.write("home/.local/lib/dador-vorna/vorna", command_bytes(kElf));
        ::chmod(command.c_str(), 0755);
        tree.write("home/.local/lib/dador-vorna/product.json", kIdentifierFacts);
        home = tree.path("home");
        bin = home + "/.local/bin";
        link = bin + "/vorna";
        note = tree.path("data/cli-link.json");
    }

    // Whatever is not set here keeps its default, so a case states only what it changes.
    LinkInputs inputs() const
    {
        LinkInputs in;
        in.executable = home + "/.local/lib/dador-vorna/agent-vorna";
        in.home = home;
        in.note_path = note;
        in.wall_seconds = [] { return kNow; };
        return in;
    }

    // The inputs are built afresh on each call and the change is applied last. A failure put in
    // for one call is gone in the next, and a second plain call plays the part of the next launch.
    std::string decide(std::function<void(LinkInputs&)> const& change = {}) const
    {
        auto in = inputs();
        if (change)
            change(in);
        return outcome_text(decide_cli_link(std::move(in)));
    }

    // Gives the link's own text without following it, so a relative target stays relative and a
    // dangling link can still be read.
    std::string target_of(std::string const& path) const
    {
        std::error_code error;
        auto target = std::filesystem::read_symlink(path, error);
        return error ? std::string("(no link)") : target.string();
    }

    std::vector<std::string> names_in_bin() const
    {
        // The list includes names that start with a dot, so a temporary link left behind shows up.
        // It is sorted because a directory is read in no fixed order.
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(bin))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    // Declared before the tree so that TMPDIR is set when the tree is made and is put back only
    // after the tree has been removed.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};
    TempTree tree;
    std::string home, bin, link, note, command;
};

std::string const kMade = "made, pointing at this app's vorna";
std::string const kAlready = "already points at this app";
std::string const kRepointed = "pointed at this app (it led into another copy of Dador Vorna)";
std::string const kForeign = "left alone (it is a link to something that is not Dador Vorna)";
std::string const kUnrecognized = "left alone (it is a file that is not recognizably vorna)";
std::string const kNotAFolder = "left alone (~/.local or ~/.local/bin is there but is not a folder)";
std::string const kChanged = "not changed: what was there changed meanwhile";

std::string kept_text(std::string const& name)
{
    return "an older vorna file was there; it is kept as ~/.local/bin/" + name + " and the link took its place";
}

} // namespace

TEST(CliLink, RulesThatLeaveTheLinkPathUntouched)
{
    // What a case needs on disk goes into arrange, and what it needs in the inputs goes into
    // change; either may be empty.
    struct Case {
        char const* what;
        std::function<void(Home&)> arrange;
        std::function<void(LinkInputs&, Home const&)> change;
        std::string text;
    };
    std::vector<Case> const cases = {
        {"a test run", {}, [](LinkInputs& in, Home const&) { in.mode = config::RunMode::Test; },
            "not touched (a test run never links)"},
        {"a debug build", {}, [](LinkInputs& in, Home const&) { in.debug_build = true; }, "not touched (a debug build never links)"},
        {"no executable path", {}, [](LinkInputs& in, Home const&) { in.executable.reset(); },
            "not touched (not running from inside an app)"},
        {"no home, switch off: the home comes first", {},
            [](LinkInputs& in, Home const&) {
                in.home.reset();
                in.enabled = false;
            },
            "not touched (no home folder)"},
        {"home not valid UTF-8", {}, [](LinkInputs& in, Home const&) { in.home = "/home/\xff"; }, "not touched (no home folder)"},
        {"the switch off", {}, [](LinkInputs& in, Home const&) { in.enabled = false; },
            "not touched (command_line_link is off in config.json)"},
        {"a build tree", {}, [](LinkInputs& in, Home const&) { in.executable = "/work/build/agent-vorna"; },
            "not touched (not running from inside an app)"},
        {"a relative path", {}, [](LinkInputs& in, Home const&) { in.executable = "lib/dador-vorna/agent-vorna"; },
            "not touched (not running from inside an app)"},
        {"installed outside the install places", {},
            [](LinkInputs& in, Home const&) { in.executable = "/var/tmp/x/lib/dador-vorna/agent-vorna"; },
            "not touched (the app is not installed: its folder holds no product.json)"},
        {"a copy under another name",
            [](Home& home) { home.tree.write("home/.local/lib/dador-vorna-2/agent-vorna", "program"); },
            [](LinkInputs& in, Home const& home) { in.executable = home.home + "/.local/lib/dador-vorna-2/agent-vorna"; },
            "not touched (only a copy installed as dador-vorna links)"},
        {"the command is not executable", [](Home& home) { ::chmod(home.command.c_str(), 0644); }, {},
            "not touched (this app carries no vorna command)"},
        {"the command is a link",
            [](Home& home) {
                // The target is a good executable with the marks, so the refusal can only come
                // from the command being a link and not a regular file.
                auto const real = home.tree.write("elsewhere/vorna", command_bytes(kElf));
                ::chmod(real.c_str(), 0755);
                std::filesystem::remove(home.command);
                std::filesystem::create_symlink(real, home.command);
            },
            {}, "not touched (this app carries no vorna command)"},
        {"the command is on a read-only volume", {},
            [](LinkInputs& in, Home const&) { in.calls.access_write = [](std::string const&) { return EROFS; }; },
            "not touched (the app is on a read-only volume)"},
        {"~/.local/bin in a protected place", {},
            [](LinkInputs& in, Home const&) { in.guard_probe = [](std::string const&) { return GuardVerdict::Protected; }; },
            "not touched (~/.local/bin leads into a protected place)"},
    };
    for (auto const& c : cases) {
        // A new home for each case, since the check below is that nothing was created in it.
        Home home;
        if (c.arrange)
            c.arrange(home);
        EXPECT_EQ(home.decide([&](LinkInputs& in) {
            if (c.change)
                c.change(in, home);
        }),
            c.text)
            << c.what;
        // The bin folder is missing in a fresh home, so its absence afterwards shows that the
        // rules are decided before anything is made. No note may be written either, or a later
        // launch would take the link for one that was removed.
        EXPECT_FALSE(std::filesystem::exists(home.bin)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(home.note)) << c.what;
    }
}

TEST(CliLink, ACopyInstalledUnderAnyPrefixLinks)
{
    // The folder lies outside the usual install places, so only product.json beside the program
    // can make it count as installed. A folder of that name does not do.
    struct Case {
        char const* what;
        std::function<void(TempTree&, std::string const& folder)> facts;
        std::string text;
    };
    std::vector<Case> const cases = {
        {"the product facts beside it",
            [](TempTree& tree, std::string const& folder) { tree.write(folder + "/product.json", kIdentifierFacts); },
            kMade},
        {"no product facts", [](TempTree&, std::string const&) {},
            "not touched (the app is not installed: its folder holds no product.json)"},
        {"product.json a folder", [](TempTree& tree, std::string const& folder) { tree.mkdir(folder + "/product.json"); },
            "not touched (the app is not installed: its folder holds no product.json)"},
    };
    for (auto const& c : cases) {
        Home home;
        auto const folder = std::string("srv/x/lib/dador-vorna");
        home.tree.write(folder + "/agent-vorna", "program");
        ::chmod(home.tree.write(folder + "/vorna", command_bytes(kElf)).c_str(), 0755);
        c.facts(home.tree, folder);
        auto const program = home.tree.path(folder + "/agent-vorna");
        EXPECT_EQ(home.decide([&](LinkInputs& in) { in.executable = program; }), c.text) << c.what;
        // The decision and the two questions about the program's place must agree, so all three
        // are held to the one expected text.
        bool const installed = c.text == kMade;
        EXPECT_EQ(is_installed_copy(program), installed) << c.what;
        EXPECT_EQ(!is_outside_applications(program, home.home), installed) << c.what;
        // The link leads to the command beside the program that runs, not to the copy the home
        // also has under ~/.local/lib.
        EXPECT_EQ(home.target_of(home.link), installed ? home.tree.path(folder + "/vorna") : "(no link)") << c.what;
    }
}

TEST(CliLink, TheCommandNotLinkedIsNamedForTheGuide)
{
    Home h;
    auto const program = h.home + "/.local/lib/dador-vorna/agent-vorna";
    // The command's path is given while the link is missing or leads elsewhere, and nothing once
    // it leads to the command.
    EXPECT_EQ(unlinked_command(program, h.home), h.command) << "no link yet";
    std::filesystem::create_directories(h.bin);
    std::filesystem::create_symlink("/usr/bin/true", h.link);
    EXPECT_EQ(unlinked_command(program, h.home), h.command) << "a link to something else";
    std::filesystem::remove(h.link);
    // A relative target is resolved from the link's own folder: from ~/.local/bin,
    // "../lib/dador-vorna/vorna" comes to the installed command.
    std::filesystem::create_symlink("../lib/dador-vorna/vorna", h.link);
    EXPECT_EQ(unlinked_command(program, h.home), std::nullopt) << "the link leads to it";
    EXPECT_EQ(unlinked_command("/work/build/agent-vorna", h.home), std::nullopt) << "a build tree";
    ::chmod(h.command.c_str(), 0644);
    // The link is taken away as well, so the empty answer below can only come from the command no
    // longer being executable.
    std::filesystem::remove(h.link);
    EXPECT_EQ(unlinked_command(program, h.home), std::nullopt) << "no command to run";
}

TEST(CliLink, MakesTheLinkOnceAndNeverAgainAfterItIsRemoved)
{
    Home h;
    EXPECT_EQ(h.decide(), kMade);
    EXPECT_EQ(h.target_of(h.link), h.command);
    // The note is what tells a first launch from a later one. With the note there and the link
    // gone, the removal is taken as wanted.
    EXPECT_EQ(read_all(h.note), kNote);
    EXPECT_EQ(h.decide(), kAlready);

    std::filesystem::remove(h.link);
    EXPECT_EQ(h.decide(), "not made again (it was in place once and has been removed)");
    // Removing the folder as well changes nothing: the note still decides, and the folder is not
    // made again.
    std::filesystem::remove_all(h.bin);
    EXPECT_EQ(h.decide(), "not made again (it was in place once and has been removed)");
    EXPECT_FALSE(std::filesystem::exists(h.bin));

    // Without the note nothing is remembered, so the link is made as on a first launch.
    std::filesystem::remove(h.note);
    EXPECT_EQ(h.decide(), kMade);
}

TEST(CliLink, AFailedFreshLinkTakesBackTheNoteAndTheFolder)
{
    struct Case {
        char const* what;
        std::function<void(FileCalls&)> fail;
        std::string text;
    };
    // Each case replaces one file call by one that returns an error number, and the text names
    // that error's kind. The three failures hit the folder, the link and the note in turn, so
    // whatever was already done has to be undone each time.
    std::vector<Case> const cases = {
        {"the folder cannot be made", [](FileCalls& calls) { calls.mkdir = [](std::string const&) { return EACCES; }; },
            "not made: the link could not be put in ~/.local/bin (PermissionDenied)"},
        {"the link cannot be made",
            [](FileCalls& calls) { calls.symlink = [](std::string const&, std::string const&) { return EROFS; }; },
            "not made: the link could not be put in ~/.local/bin (ReadOnlyFilesystem)"},
        {"the note cannot be written",
            [](FileCalls& calls) { calls.write_file = [](std::string const&, std::string_view) { return ENOSPC; }; },
            "not made: the app's own note of the link could not be written (StorageFull)"},
    };
    for (auto const& c : cases) {
        Home home;
        EXPECT_EQ(home.decide([&](LinkInputs& in) { c.fail(in.calls); }), c.text) << c.what;
        EXPECT_FALSE(std::filesystem::exists(home.note)) << c.what;
        // The bin folder was not there before, so it must not be there after a failure, whereas
        // ~/.local already held the installed copy and has to stay.
        EXPECT_FALSE(std::filesystem::exists(home.bin)) << c.what;
        EXPECT_TRUE(std::filesystem::is_directory(home.home + "/.local")) << c.what;
        // Nothing was remembered, so the next launch makes it.
        EXPECT_EQ(home.decide(), kMade) << c.what;
    }
}

TEST(CliLink, WhatStandsAtTheLinkPath)
{
    // The last member says whether the link leads to this copy at the end. It selects which of the
    // two sets of checks in the loop applies.
    struct Case {
        char const* what;
        std::function<void(Home&)> arrange;
        std::string text;
        bool ours_afterwards;
    };
    // This helper and the two below return an arrangement that runs later, in the loop, so their
    // arguments are captured by value.
    auto link_to = [](std::string target) {
        return [target](Home& home) {
            std::filesystem::create_directories(home.bin);
            std::filesystem::create_symlink(target, home.link);
        };
    };
    // Puts another copy at the folder and links to its command. A null for the facts leaves
    // product.json out.
    auto copy_at = [](std::string folder, char const* facts) {
        return [folder, facts](Home& home) {
            auto command = home.tree.write(folder + "/vorna", command_bytes(kElf));
            if (facts)
                home.tree.write(folder + "/product.json", facts);
            std::filesystem::create_directories(home.bin);
            std::filesystem::create_symlink(command, home.link);
        };
    };
    auto file_at = [](std::string bytes) {
        return [bytes](Home& home) { home.tree.write("home/.local/bin/vorna", bytes); };
    };
    // While the target's folder exists, its product facts decide and its name does not: "Tools"
    // with the right identifier is taken over, "dador-vorna" without facts is left alone. Spaces
    // around the identifier do not matter. Once the folder is gone only the path is left to judge
    // by, so "dador-vorna.old/vorna" passes and "Tools/vorna" does not. For a file, the marks
    // alone are not enough, as the script shows.
    std::vector<Case> const cases = {
        {"an absolute link to this copy", [link_to](Home& home) { link_to(home.command)(home); }, kAlready, true},
        {"a relative link to this copy", link_to("../lib/dador-vorna/vorna"), kAlready, true},
        {"repeated separators and dots", [link_to](Home& home) { link_to(home.home + "//.local/./lib//dador-vorna/vorna")(home); },
            kAlready, true},
        {"a link into another copy, whatever its name", copy_at("apps/Tools", kIdentifierFacts), kRepointed, true},
        {"a link into a copy of the older identifier", copy_at("apps/old", R"({"identifier":" dev.dadorvorna.app "})"),
            kRepointed, true},
        {"a link into a stranger's folder", copy_at("apps/tools", R"({"identifier":"org.example.tools"})"), kForeign,
            false},
        {"a link into a folder without product facts", copy_at("apps/dador-vorna", nullptr), kForeign, false},
        {"a dangling link into a deleted copy", link_to("/var/tmp/gone-copy-x/dador-vorna.old/vorna"), kRepointed,
            true},
        {"a dangling link into a deleted stranger", link_to("/var/tmp/gone-copy-x/Tools/vorna"), kForeign, false},
        {"a dangling link to something else", link_to("/var/tmp/gone-copy-x/bin/other"), kForeign, false},
        {"a script carrying the marks", file_at("#!/bin/sh\n# usage: vorna <command> [options]\n"
                                                "# Dador Vorna's command line vorna-cli/0.9\n"),
            kUnrecognized, false},
        {"a text file", file_at("vorna notes\n"), kUnrecognized, false},
        {"an executable without the marks", file_at(command_bytes(kElf, false)), kUnrecognized, false},
        {"a folder", [](Home& home) { std::filesystem::create_directories(home.link); },
            "left alone (it is neither a file nor a link)", false},
        {"~/.local/bin is a file", [](Home& home) { home.tree.write("home/.local/bin", "x"); }, kNotAFolder, false},
        {"~/.local/bin is a dangling link",
            [](Home& home) { std::filesystem::create_symlink("/var/tmp/gone-copy-x", home.bin); }, kNotAFolder, false},
    };
    for (auto const& c : cases) {
        Home home;
        c.arrange(home);
        // For a link its text is kept, not the content behind it, so a link that was rewritten to
        // reach the same file would still be noticed.
        auto const before = std::filesystem::is_symlink(home.link) ? home.target_of(home.link) : read_all(home.link);
        EXPECT_EQ(home.decide(), c.text) << c.what;
        if (c.ours_afterwards) {
            // A link that already leads here keeps its text, so a relative one stays relative. A
            // repointed one gets the command's absolute path.
            EXPECT_EQ(home.target_of(home.link), c.text == kAlready ? before : home.command) << c.what;
            EXPECT_EQ(read_all(home.note), kNote) << c.what;
            // Only the link itself may remain, so a temporary name left over from the swap fails
            // the case.
            EXPECT_EQ(home.names_in_bin(), std::vector<std::string> {"vorna"}) << c.what;
        } else {
            auto const after = std::filesystem::is_symlink(home.link) ? home.target_of(home.link) : read_all(home.link);
            EXPECT_EQ(after, before) << c.what;
            // A thing left alone is not noted, so the note keeps meaning that the link was in
            // place once.
            EXPECT_FALSE(std::filesystem::exists(home.note)) << c.what;
        }
    }
}

TEST(CliLink, AnOlderCommandFileIsKeptUnderASecondName)
{
    for (auto const& magic : {kElf, kMachO}) {
        Home h;
        auto const old = h.tree.write("home/.local/bin/vorna", command_bytes(magic));
        // The identity is taken before the decision and looked for under the second name
        // afterwards. A match shows that the file itself was kept there and not a copy of its
        // content.
        auto const id = regular_file_id(old);
        EXPECT_EQ(h.decide(), kept_text("vorna.before-agent-vorna-link.1700000000"));
        EXPECT_EQ(h.target_of(h.link), h.command);
        EXPECT_EQ(regular_file_id(h.bin + "/vorna.before-agent-vorna-link.1700000000"), id);
        EXPECT_EQ(h.names_in_bin(), (std::vector<std::string> {"vorna", "vorna.before-agent-vorna-link.1700000000"}));
        EXPECT_EQ(read_all(h.note), kNote);
    }
}

TEST(CliLink, KeptAsideNames)
{
    // An interrupted run gave the file its second name already: reused.
    {
        Home h;
        auto const old = h.tree.write("home/.local/bin/vorna", command_bytes(kElf));
        // The second name carries an earlier time than the fixed clock. It already belongs to the
        // same file, so no further name with 1700000000 may appear beside it.
        std::filesystem::create_hard_link(old, h.bin + "/vorna.before-agent-vorna-link.1600000000");
        EXPECT_EQ(h.decide(), kept_text("vorna.before-agent-vorna-link.1600000000"));
        EXPECT_EQ(h.names_in_bin(), (std::vector<std::string> {"vorna", "vorna.before-agent-vorna-link.1600000000"}));
    }
    // Taken names go on to -1 ... -9; with all ten taken nothing changes.
    for (int taken : {3, 10}) {
        Home h;
        h.tree.write("home/.local/bin/vorna", command_bytes(kElf));
        // The first name has no suffix and the next ones end in -1, -2 and so on. With three
        // taken, the bare name, -1 and -2 are gone and -3 is the next free one; with ten taken, -9
        // is gone too.
        for (int n = 0; n < taken; ++n)
            h.tree.write("home/.local/bin/vorna.before-agent-vorna-link.1700000000"
                    + (n == 0 ? std::string() : "-" + std::to_string(n)),
                "someone's");
        auto const text = h.decide();
        if (taken == 3) {
            EXPECT_EQ(text, kept_text("vorna.before-agent-vorna-link.1700000000-3"));
        } else {
            EXPECT_EQ(text, "not changed: the older vorna file could not be given a second name, so it stays");
            // Without a second name the older file would be lost by the swap, so it must still
            // stand under its first name with its content whole.
            EXPECT_EQ(read_all(h.link), command_bytes(kElf));
        }
    }
    // Another failure to make the second name names its kind.
    {
        Home h;
        h.tree.write("home/.local/bin/vorna", command_bytes(kElf));
        EXPECT_EQ(h.decide([](LinkInputs& in) {
            // An error other than a taken name does not lead on to the next suffix; it ends the
            // attempt and is named in the text.
            in.calls.link = [](std::string const&, std::string const&) { return EMLINK; };
        }),
            "not changed: the older vorna file could not be given a second name, so it stays (TooManyLinks)");
        EXPECT_EQ(h.names_in_bin(), std::vector<std::string> {"vorna"});
    }
}

TEST(CliLink, TheSwap)
{
    // Leaves a link into another copy in place, so the decision has to replace something that
    // exists and goes through the swap, not through the making of a fresh link.
    auto another_copy = [](Home& home) {
        auto command = home.tree.write("apps/dador-vorna.old/vorna", command_bytes(kElf));
        home.tree.write("apps/dador-vorna.old/product.json", kIdentifierFacts);
        std::filesystem::create_directories(home.bin);
        std::filesystem::create_symlink(command, home.link);
    };
    // The true file calls, so that a case can interfere first and then let the real exchange take
    // place.
    auto real = FileCalls::system();

    // A file system that cannot exchange names takes the plain rename.
    for (int unsupported : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        Home h;
        another_copy(h);
        EXPECT_EQ(h.decide([&](LinkInputs& in) {
            // These three error numbers are read as "not supported here" and must not end the
            // attempt. The result is the same as with an exchange, and no temporary name stays
            // behind.
            in.calls.exchange = [unsupported](std::string const&, std::string const&) { return unsupported; };
        }),
            kRepointed);
        EXPECT_EQ(h.target_of(h.link), h.command);
        EXPECT_EQ(h.names_in_bin(), std::vector<std::string> {"vorna"});
    }

    // Any other failure of the exchange leaves everything as it was.
    {
        Home h;
        another_copy(h);
        auto const before = h.target_of(h.link);
        EXPECT_EQ(h.decide([](LinkInputs& in) {
            // This error does not say that exchanging is unsupported, so there is no plain rename
            // after it. The temporary link has been made by then and must be removed again.
            in.calls.exchange = [](std::string const&, std::string const&) { return EXDEV; };
        }),
            "not changed: the link could not be put in place (CrossesDevices)");
        EXPECT_EQ(h.target_of(h.link), before);
        EXPECT_EQ(h.names_in_bin(), std::vector<std::string> {"vorna"});
    }

    // Someone changes the link between the judging and the swap: the
    // exchange is undone and their link stays.
    for (bool use_exchange : {true, false}) {
        Home h;
        another_copy(h);
        auto const theirs = h.tree.path("theirs/vorna");
        // The flag is shared because the helper is copied into two callbacks, and all copies must
        // agree on whether the change has been made.
        auto raced = std::make_shared<bool>(false);
        auto race = [&h, theirs, raced](std::string const&) {
            // Gives back the old value while setting the new one, so only the first call changes
            // the link. The exchange is called a second time to undo the swap, and a change made
            // there would spoil what is being tested.
            if (std::exchange(*raced, true))
                return;
            std::filesystem::remove(h.link);
            std::filesystem::create_symlink(theirs, h.link);
        };
        auto const text = h.decide([&](LinkInputs& in) {
            in.use_exchange = use_exchange;
            in.calls.exchange = [&, race](std::string const& a, std::string const& b) {
                // The change comes right before the true exchange, after the link has been judged.
                // The swap then brings out their link instead of the expected one, which is how
                // the change is noticed.
                race(a);
                return real.exchange(a, b);
            };
            if (!use_exchange) {
                // Without the exchange the check comes before the rename: race at
                // the temporary link's making.
                in.calls.symlink = [&, race](std::string const& target, std::string const& path) {
                    // Their link is in place before the temporary one is made, so the check ahead
                    // of the rename sees it and the rename does not happen.
                    race(path);
                    return real.symlink(target, path);
                };
            }
        });
        EXPECT_EQ(text, kChanged) << use_exchange;
        EXPECT_EQ(h.target_of(h.link), theirs) << use_exchange;
        EXPECT_EQ(h.names_in_bin(), std::vector<std::string> {"vorna"}) << use_exchange;
    }

    // The exchange back fails too: the line says where their link is now.
    {
        Home h;
        another_copy(h);
        int exchanges = 0;
        auto const text = h.decide([&](LinkInputs& in) {
            in.calls.exchange = [&](std::string const& a, std::string const& b) {
                // The first exchange goes through after the link was changed; the second, which
                // should put their link back, fails. Their link then sits under the temporary name
                // and this app's link under the real one.
                if (++exchanges == 2)
                    return EBUSY;
                std::filesystem::remove(h.link);
                std::filesystem::create_symlink(h.tree.path("theirs/vorna"), h.link);
                return real.exchange(a, b);
            };
        });
        // The name is built from the process id and a number from 0 to 9. Nothing else is in the
        // folder, so the first number is used.
        auto const temporary = ".vorna.agent-vorna-link." + std::to_string(::getpid()) + ".0";
        EXPECT_EQ(text, "the link is in place, but what was there changed meanwhile and could not be put back "
                        "(ResourceBusy): it is now ~/.local/bin/"
                + temporary);
        EXPECT_EQ(h.target_of(h.bin + "/" + temporary), h.tree.path("theirs/vorna"));
        EXPECT_EQ(h.target_of(h.link), h.command);
    }

    // An older file that changes meanwhile keeps its only name.
    {
        Home h;
        h.tree.write("home/.local/bin/vorna", command_bytes(kElf));
        auto const text = h.decide([&](LinkInputs& in) {
            in.calls.exchange = [&](std::string const& a, std::string const& b) {
                // By the time of the exchange the older file has its second name, so this removes
                // only one of its two names and its content lives on under the other.
                std::filesystem::remove(h.link);
                h.tree.write("home/.local/bin/vorna", "someone's new file");
                return real.exchange(a, b);
            };
        });
        EXPECT_EQ(text, kChanged);
        EXPECT_EQ(read_all(h.link), "someone's new file");
        // The older file's second name stays: it is its only name now.
        EXPECT_EQ(read_all(h.bin + "/vorna.before-agent-vorna-link.1700000000"), command_bytes(kElf));
    }

    // All ten temporary names taken by someone else's files.
    {
        Home h;
        another_copy(h);
        // The numbers 0 to 9 are all used up, with this process's own id in the names. The attempt
        // has to end there and may not overwrite a file it did not make.
        for (int n = 0; n < 10; ++n)
            h.tree.write("home/.local/bin/.vorna.agent-vorna-link." + std::to_string(::getpid()) + "."
                    + std::to_string(n),
                "someone's");
        auto const before = h.target_of(h.link);
        EXPECT_EQ(h.decide(), "not changed: no temporary name was free in ~/.local/bin");
        EXPECT_EQ(h.target_of(h.link), before);
        // The ten files and the link itself: nothing was added and nothing removed.
        EXPECT_EQ(h.names_in_bin().size(), 11u);
    }

    // A read-only link folder.
    {
        Home h;
        another_copy(h);
        EXPECT_EQ(h.decide([](LinkInputs& in) {
            // Here the temporary link itself cannot be made, so the attempt ends before any
            // exchange.
            in.calls.symlink = [](std::string const&, std::string const&) { return EROFS; };
        }),
            "not changed: the new link could not be made in ~/.local/bin (ReadOnlyFilesystem)");
    }
}

TEST(CliLink, TheSweepRemovesOnlyItsOwnLeftovers)
{
    Home h;
    h.tree.write("home/.local/bin/.keep", "");
    auto const old = h.tree.write("home/.local/bin/vorna.before-agent-vorna-link.1600000000", command_bytes(kElf));
    // Five leftovers as a process with the id 41 might have left them. The first three can be told
    // as the app's own: a second name of the kept file, a link to this copy and a dangling link
    // into a deleted copy. The plain file and the link to /etc/hosts only share the naming, so
    // they stay.
    std::filesystem::create_hard_link(old, h.bin + "/.vorna.agent-vorna-link.41.0");
    std::filesystem::create_symlink(h.command, h.bin + "/.vorna.agent-vorna-link.41.1");
    std::filesystem::create_symlink("/var/tmp/gone-copy-x/dador-vorna.old/vorna", h.bin + "/.vorna.agent-vorna-link.41.2");
    h.tree.write("home/.local/bin/.vorna.agent-vorna-link.41.3", "someone's");
    std::filesystem::create_symlink("/etc/hosts", h.bin + "/.vorna.agent-vorna-link.41.4");
    std::filesystem::create_symlink(h.command, h.link);

    // The link already leads here, so this run has nothing to change at the link path, and the
    // sweep must take place all the same.
    EXPECT_EQ(h.decide(), kAlready);
    // The kept file stays under its proper name, although the temporary name that was removed
    // belonged to the same file.
    EXPECT_EQ(h.names_in_bin(), (std::vector<std::string> {".keep", ".vorna.agent-vorna-link.41.3",
                                    ".vorna.agent-vorna-link.41.4", "vorna", "vorna.before-agent-vorna-link.1600000000"}));
}

TEST(CliLink, Recognition)
{
    struct Case {
        std::string bytes;
        bool recognized;
    };
    // Both parts are needed: one of the accepted first four bytes and all of the marks. The script
    // start is also four bytes long but is not among them, and the case without "vorna-cli/" shows
    // that two marks out of three are too few. Empty content is answered with false.
    std::vector<Case> const cases = {
        {command_bytes(kElf), true},
        {command_bytes(kMachO), true},
        {command_bytes("\xfe\xed\xfa\xcf"), true},
        {command_bytes("\xca\xfe\xba\xbe"), true},
        {command_bytes("\xca\xfe\xba\xbf"), true},
        {command_bytes("#!/b"), false},
        {command_bytes(kElf, false), false},
        {kElf + "usage: vorna <command> [options] Dador Vorna's command line", false},
        {"", false},
    };
    for (auto const& [bytes, recognized] : cases)
        EXPECT_EQ(looks_like_vorna_command(bytes), recognized) << bytes;
}

TEST(CliLink, InstallPlacesAndNames)
{
    struct Case {
        std::string path;
        bool outside;
    };
    // Places are matched by whole components after the path is tidied, so "/optional" is not
    // "/opt" and ".localx" is not ".local", while doubled slashes and single dots make no
    // difference.
    std::vector<Case> const cases = {
        {"/usr/lib/dador-vorna/agent-vorna", false},
        {"/usr/local/lib/dador-vorna/agent-vorna", false},
        {"/opt/lib/dador-vorna/agent-vorna", false},
        {"/home/u/.local/lib/dador-vorna/agent-vorna", false},
        {"/home/u//.local/./lib/dador-vorna/agent-vorna", false},
        {"/optional/lib/dador-vorna/agent-vorna", true},
        {"/usrx/lib/dador-vorna/agent-vorna", true},
        {"/home/u/.localx/lib/dador-vorna/agent-vorna", true},
        {"/home/u/build/agent-vorna", true},
    };
    for (auto const& [path, outside] : cases)
        EXPECT_EQ(is_outside_applications(path, "/home/u"), outside) << path;
    // Without a home folder there is no ~/.local to compare with, so the same path that counted as
    // installed above now lies outside.
    EXPECT_TRUE(is_outside_applications("/home/u/.local/lib/dador-vorna/agent-vorna", std::nullopt));

    // Several error numbers share a kind, such as EPERM and EACCES, and one without a kind of its
    // own falls to "Uncategorized" instead of going unnamed.
    for (auto const& [error, kind] : std::vector<std::pair<int, std::string>> {{ENOENT, "NotFound"},
             {EPERM, "PermissionDenied"}, {EACCES, "PermissionDenied"}, {EROFS, "ReadOnlyFilesystem"},
             {EOPNOTSUPP, "Unsupported"}, {ENOSYS, "Unsupported"}, {EINVAL, "InvalidInput"}, {EDOM, "Uncategorized"}})
        EXPECT_EQ(failure_kind(error), kind) << error;

    // Works on the text alone: the empty and "." parts go, ".." takes "c" away, and the closing
    // slash is dropped, which leaves a, b and d.
    EXPECT_EQ(normalize_lexically("/a//b/./c/../d/"), "/a/b/d");
    // There is nothing above the root, so a ".." there is simply dropped.
    EXPECT_EQ(normalize_lexically("/../a"), "/a");
    // An absolute target does not depend on where the link lies, so "/x/y" has no part in the
    // result, which is still tidied.
    EXPECT_EQ(resolve_link_target("/x/y", "/a/./b"), "/a/b");
}
