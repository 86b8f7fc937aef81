// The quiet install's own road: the minisign check over the downloaded
// bytes, unpacking into a fresh folder, and the swap with the installed
// folder. Every refusal leaves the installed folder as it was and nothing
// beside it.

#include "src/updates/minisign.h"
#include "src/updates/swap.h"
#include "src/updates/unpack.h"
#include "src/updates/updater.h"
#include "tests/support/app/update_fixtures.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace vorna::updates {
namespace {

using testing::ArchiveEntry;
using testing::EntryKind;
using testing::TestSigner;
using testing::UpdateRig;

// Gives the names in the folder that holds the given one, its own name included. Hidden names are
// listed too, so a work folder left behind, whose name begins with a dot, shows up when the sets
// from before and after are compared.
std::set<std::string> names_beside(std::string const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(MinisignTest, AcceptsOnlyTheseBytesSignedByThisKeyWithTheSignedComment)
{
    // Two signers with keys of their own; the second stands for a key the program does not know.
    TestSigner signer;
    TestSigner stranger;
    std::string const bytes = "the release archive";
    auto const good = signer.sign(bytes, "timestamp:1 file:dador-vorna.tar.gz");
    ASSERT_TRUE(verify_minisign(bytes, good, signer.public_key())) << verify_minisign(bytes, good, signer.public_key()).error();

    // Flipping the lowest bit of the byte at index 3 turns the space into an exclamation mark:
    // "the!release archive". The length stays the same, so only the signature can tell the two
    // apart.
    auto tampered = bytes;
    tampered[3] ^= 1;
    auto edited_comment = good;
    // The edit comes after signing and keeps the length. In minisign a second signature covers the
    // trusted comment, so the archive's own signature still holds and the refusal must come from
    // that second one.
    edited_comment.replace(edited_comment.find("file:"), 5, "fyle:");

    struct Case {
        char const* name;
        std::string bytes;
        std::string signature;
        std::string key;
        std::string error;
    };
    // Each case changes one thing from the accepted call above, and the errors are compared whole,
    // so the checks cannot stand in for one another. An unknown key is told apart from changed
    // bytes, and an empty signature or key is an error with words of its own.
    Case const cases[] = {
        {"a changed byte", tampered, good, signer.public_key(), "the archive's signature does not match"},
        {"another key", bytes, good, stranger.public_key(), "the archive is signed by another key"},
        {"an edited trusted comment", bytes, edited_comment, signer.public_key(),
            "the signature's trusted comment does not match"},
        {"no signature", bytes, "", signer.public_key(), "the signature is not a minisign signature"},
        {"no key", bytes, good, "", "the update key is not a minisign public key"},
    };
    for (auto const& c : cases) {
        auto checked = verify_minisign(c.bytes, c.signature, c.key);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), c.error) << c.name;
    }
}

// The minisign tool's own signature, prehashed, and its legacy one.
TEST(MinisignTest, AgreesWithTheMinisignTool)
{
    // The check against the real tool needs it on the PATH; without it the test is skipped, not
    // failed.
    if (std::system("command -v minisign >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "minisign is not installed";
    testing::TempTree tree;
    auto const file = tree.write("release.tar.gz", "bytes of a release");
    auto const run = [&](std::string const& command) {
        return std::system(("cd '" + tree.root() + "' && " + command + " >/dev/null 2>&1").c_str());
    };
    // With -W the key has no password, so the tool does not wait for one to be typed.
    ASSERT_EQ(run("minisign -G -W -p k.pub -s k.key"), 0);
    // The trusted comment is set by hand so that it can be compared word for word below; left out,
    // the tool would write one of its own.
    ASSERT_EQ(run("minisign -S -s k.key -m release.tar.gz -x new.minisig -t 'file:release.tar.gz'"), 0);
    // -l asks for the older form, which signs the file's bytes themselves and not their hash.
    ASSERT_EQ(run("minisign -S -l -s k.key -m release.tar.gz -x legacy.minisig"), 0);
    auto const key = testing::read_all(tree.path("k.pub"));
    auto const bytes = testing::read_all(file);

    auto checked = verify_minisign(bytes, testing::read_all(tree.path("new.minisig")), key);
    EXPECT_TRUE(checked) << checked.error();
    EXPECT_EQ(trusted_comment_of(testing::read_all(tree.path("new.minisig"))).value(), "file:release.tar.gz");
    // One byte more at the end is enough to break the match.
    EXPECT_FALSE(verify_minisign(bytes + "x", testing::read_all(tree.path("new.minisig")), key));
    // This signature is genuine and made with the right key, and is refused for its form alone.
    EXPECT_EQ(verify_minisign(bytes, testing::read_all(tree.path("legacy.minisig")), key).error(),
        "the signature is not a prehashed minisign signature");
}

TEST(UnpackTest, RefusesEveryEntryThatWouldLeaveTheFolder)
{
    // A harmless first entry in each archive below, so a refusal is due to what comes with it.
    auto const program = ArchiveEntry {.path = "agent-vorna", .content = "p", .mode = 0755};
    struct Case {
        char const* name;
        std::vector<ArchiveEntry> entries;
        std::string error;
    };
    // For the link kinds, content holds the target. "share/../../escaped" goes into share, back to
    // the folder and then one step above it. "share/../x" would end inside the folder, but a
    // target that climbs at all is refused. The link d to share is of the kind the next test
    // accepts; what is refused is the later entry written through it.
    Case const cases[] = {
        {"an absolute path", {program, {.path = "/tmp/vorna-escaped", .content = "x"}},
            "the archive names an absolute path: /tmp/vorna-escaped"},
        {"a climb", {program, {.path = "share/../../escaped", .content = "x"}},
            "the archive climbs out of its folder: share/../../escaped"},
        {"a link out", {program, {.path = "out", .kind = EntryKind::Link, .content = "../.."}},
            "the archive holds a link that leaves its folder: out"},
        {"an absolute link", {program, {.path = "etc", .kind = EntryKind::Link, .content = "/etc"}},
            "the archive holds a link that leaves its folder: etc"},
        {"a link up and down", {program, {.path = "l", .kind = EntryKind::Link, .content = "share/../x"}},
            "the archive holds a link that leaves its folder: l"},
        {"a write through a link",
            {program, {.path = "d", .kind = EntryKind::Link, .content = "share"}, {.path = "d/x", .content = "x"}},
            "the archive writes through a link or a file: d/x"},
        {"a hard link", {program, {.path = "h", .kind = EntryKind::HardLink, .content = "agent-vorna"}},
            "the archive holds a hard link: h"},
        {"a FIFO", {program, {.path = "pipe", .kind = EntryKind::Fifo}},
            "the archive holds a device, FIFO or socket: pipe"},
        {"a device", {program, {.path = "null", .kind = EntryKind::CharDevice}},
            "the archive holds a device, FIFO or socket: null"},
        {"a name twice", {program, program}, "the archive names agent-vorna twice"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so a file that escaped in one case could not be taken for
        // another's. The folder lies directly in the tree, and a climb of one step would therefore
        // land at the tree's own "escaped".
        testing::TempTree tree;
        auto const folder = tree.mkdir("fresh");
        auto unpacked = unpack_archive(testing::make_tar_gz(c.entries), folder);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), c.error);
        // The refusal alone is not enough: the two places the hostile paths point to are looked at
        // as well, to show nothing was written before the error came.
        EXPECT_FALSE(std::filesystem::exists("/tmp/vorna-escaped"));
        EXPECT_FALSE(std::filesystem::exists(tree.path("escaped")));
    }
}

TEST(UnpackTest, KeepsFilesFoldersInsideLinksAndTheProgramsModes)
{
    testing::TempTree tree;
    auto const folder = tree.mkdir("fresh");
    // The first path begins with "./", which must not end up in the name. The modes are wider than
    // allowed on purpose: 04777 loses the set-user-id bit and the write bits for group and others
    // and becomes 0755, and 0666 becomes 0644 in the same way.
    auto archive = testing::make_tar_gz({
        {.path = "./agent-vorna", .content = "program", .mode = 04777},
        {.path = "share/", .kind = EntryKind::Folder},
        {.path = "share/facts.json", .content = "{}", .mode = 0666},
        {.path = "current", .kind = EntryKind::Link, .content = "share/facts.json"},
    });
    ASSERT_TRUE(unpack_archive(archive, folder));
    // In this listing a folder ends in a slash and has empty content, and a link shows its target
    // after an arrow. Comparing the whole map also shows that nothing extra was unpacked.
    EXPECT_EQ(testing::folder_contents(folder), (std::map<std::string, std::string> {
        {"agent-vorna", "program"}, {"current", "-> share/facts.json"}, {"share/", ""}, {"share/facts.json", "{}"}}));
    // No set-user-id bit, and no file anyone else may change.
    EXPECT_EQ(std::filesystem::status(folder + "/agent-vorna").permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(std::filesystem::status(folder + "/share/facts.json").permissions(), std::filesystem::perms(0644));
    // Bytes that are no archive give an error and not an empty folder taken for a success.
    EXPECT_FALSE(unpack_archive("not an archive at all", tree.mkdir("other")));
}

// Holds a rig for each test: an installed folder, a signer, and a fetcher that serves what was
// offered to it and remembers what it was asked for.
class ReleaseInstallTest : public ::testing::Test {
protected:
    UpdateRig rig;
    // Offers the archive through the rig's fetcher and gives the record that points to it. The
    // version is fixed at 1.1.0, newer than the running 1.0.0, and matches what release_archive
    // writes by default, so the version checks pass and a test meets only the refusal it is about.
    UpdateRecord record_for(std::string const& archive, std::string const& signature)
    {
        auto const url = rig.offer("1.1.0", archive, signature);
        return {.version = "1.1.0", .download_url = url, .signature = signature, .download_timeout = std::nullopt};
    }
};

TEST_F(ReleaseInstallTest, ASignedReleaseTakesTheInstalledFoldersPlace)
{
    auto const archive = testing::release_archive("new program");
    // Taken before the install, as it is the measure for what may lie beside the folder
    // afterwards.
    auto const before_beside = names_beside(rig.installed_folder());
    auto installed = install_release(rig.world(), record_for(archive, rig.signer.sign(archive)));
    ASSERT_TRUE(installed) << installed.error().reason;
    // The whole content is compared, so a file of the old release that stayed behind would fail
    // the test just as a missing new one would.
    EXPECT_EQ(testing::folder_contents(rig.installed_folder()),
        (std::map<std::string, std::string> {{"agent-vorna", "new program"},
            {"product.json", testing::product_facts("1.1.0")}, {"share/", ""}, {"share/facts.json", "{}"},
            {"vorna", "#!/bin/sh\necho vorna\n"}}));
    EXPECT_EQ(names_beside(rig.installed_folder()), before_beside) << "the old folder is gone";
}

TEST_F(ReleaseInstallTest, WithoutTheExchangeTwoRenamesDoTheSame)
{
    // Two errors by which a kernel or file system says that it cannot exchange two names in one
    // step. Only these lead to the two renames; a different error ends the install, as the later
    // tests show.
    for (int refusal : {EINVAL, ENOTSUP}) {
        // The install changes the installed folder, so the second error needs a rig of its own.
        UpdateRig fresh_rig;
        // Stands in for the system call and keeps its manner: errno set, -1 returned.
        fresh_rig.exchange = [refusal](char const*, char const*) {
            errno = refusal;
            return -1;
        };
        auto const archive = testing::release_archive("new program");
        auto const url = fresh_rig.offer("1.1.0", archive);
        auto installed = install_release(fresh_rig.world(), {"1.1.0", url, fresh_rig.signer.sign(archive), {}});
        ASSERT_TRUE(installed) << installed.error().reason;
        EXPECT_EQ(testing::read_all(fresh_rig.installed_folder() + "/agent-vorna"), "new program");
        // With two renames the old folder has to be moved to another name for a while. Only the
        // installed name may remain, so neither that folder nor the work folder was left.
        EXPECT_EQ(names_beside(fresh_rig.installed_folder()), std::set<std::string> {"dador-vorna"});
    }
}

TEST_F(ReleaseInstallTest, EveryRefusalLeavesTheInstalledFolderUntouched)
{
    auto const good = testing::release_archive("new program");
    // The good entry comes first, so unpacking has already begun when the climb is met, and what
    // was written by then has to be cleared away.
    auto const hostile = testing::make_tar_gz({{.path = "agent-vorna", .content = "p", .mode = 0755},
        {.path = "../escaped", .content = "x"}});
    // Both archives are sound and will be rightly signed; what they lack is a file agent-vorna
    // that can be run. One has only another name, the other has the file with mode 0644 and thus
    // no execute bit. They give the same error.
    auto const no_program = testing::make_tar_gz({{.path = "vorna", .content = "p", .mode = 0755}});
    auto const not_run = testing::make_tar_gz({{.path = "agent-vorna", .content = "p", .mode = 0644}});
    // The comment is changed after signing, one letter for another.
    auto edited = rig.signer.sign(good, "file:a");
    edited.replace(edited.find("file:a"), 6, "file:b");

    // write and exchange replace the system calls for one case; left empty they change nothing.
    struct Case {
        char const* name;
        std::string archive;
        std::string signature;
        WriteCall write = {};
        ExchangeCall exchange = {};
        std::string error;
    };
    // Fails as write does on a full disk, from the first byte on.
    auto const full_disk = [](int, void const*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    // EXDEV is not one of the errors that lead to the two renames, so it has to come back as the
    // reason.
    auto const cross_device = [](char const*, char const*) {
        errno = EXDEV;
        return -1;
    };
    // The cases follow the road of an install: signature, entries, program, writing, swap. From
    // the hostile entry on the signatures are right, so the refusal comes from a later step.
    Case const cases[] = {
        {"a bad signature", good, rig.signer.sign("other"), {}, {}, "the archive's signature does not match"},
        {"a wrong trusted comment", good, edited, {}, {}, "the signature's trusted comment does not match"},
        {"a hostile entry", hostile, rig.signer.sign(hostile), {}, {},
            "the archive climbs out of its folder: ../escaped"},
        {"no program", no_program, rig.signer.sign(no_program), {}, {}, "the update holds no program agent-vorna"},
        {"a program that cannot run", not_run, rig.signer.sign(not_run), {}, {},
            "the update holds no program agent-vorna"},
        {"a full disk", good, rig.signer.sign(good), full_disk, {},
            "cannot write agent-vorna: No space left on device"},
        {"a swap the kernel refuses", good, rig.signer.sign(good), {}, cross_device,
            "cannot put the update in place of " + rig.installed_folder() + ": Invalid cross-device link"},
    };
    // Read once for the whole loop: each case has to hand the folder on unchanged to the next.
    auto const before = testing::folder_contents(rig.installed_folder());
    auto const before_beside = names_beside(rig.installed_folder());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are set for each case, the empty ones too, so that the full disk of one case does
        // not stay in place for the next.
        rig.unpack.write = c.write;
        rig.exchange = c.exchange;
        auto installed = install_release(rig.world(), record_for(c.archive, c.signature));
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().reason, c.error);
        EXPECT_EQ(testing::folder_contents(rig.installed_folder()), before);
        EXPECT_EQ(names_beside(rig.installed_folder()), before_beside);
        EXPECT_FALSE(std::filesystem::exists(rig.root + "/lib/escaped"));
    }
}

// A release cut short before it was signed: the signature holds, and the
// unpacker meets the end of the bytes (the gzip trailer cut, or half the
// stream gone) where libarchive gives no reason of its own, whether that is
// at the first read of a small archive or past the first entries of a large
// one.
TEST_F(ReleaseInstallTest, ASignedArchiveCutShortIsRefusedAsDamaged)
{
    // Bytes that gzip can hardly shrink, so the archive stays large after packing and its end lies
    // well past the first read. The fixed seed makes the same bytes on each run.
    std::string noise(300000, '\0');
    std::uint32_t seed = 7;
    for (auto& c : noise) {
        // Unsigned arithmetic wraps at 32 bits by the language's rules. The top byte is taken
        // because the low bits of such a generator repeat quickly. From seed 7 the first step
        // gives 3429651764, whose top byte is 204.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    // Past its file, only headers: the stream's end is met reading one.
    std::vector<ArchiveEntry> ending_in_folders {{.path = "agent-vorna", .content = noise, .mode = 0755}};
    // A folder has a header of 512 bytes in a tar and no content, so these 300 entries put about
    // 150 KB of headers after the file.
    for (int i = 0; i < 300; ++i)
        ending_in_folders.push_back({.path = "share/" + std::to_string(i) + "/", .kind = EntryKind::Folder});
    struct Case {
        char const* name;
        std::string whole;
    };
    Case const archives[] = {
        {"a small archive", testing::release_archive("new program")},
        {"a large archive", testing::release_archive(noise)},
        {"a large archive ending in folders", testing::make_tar_gz(ending_in_folders)},
    };
    auto const before = testing::folder_contents(rig.installed_folder());
    auto const before_beside = names_beside(rig.installed_folder());
    for (auto const& [name, whole] : archives) {
        // The gzip trailer is 8 bytes long: cutting 1 leaves it incomplete, cutting 8 removes it
        // whole with the packed data still complete, and half the size takes data away as well.
        for (std::size_t const cut : {std::size_t {1}, std::size_t {8}, whole.size() / 2}) {
            SCOPED_TRACE(std::string(name) + " cut by " + std::to_string(cut));
            auto const archive = whole.substr(0, whole.size() - cut);
            // Signed after the cut, so the signature check passes and the damage is left for the
            // unpacker to find.
            auto installed = install_release(rig.world(), record_for(archive, rig.signer.sign(archive)));
            ASSERT_FALSE(installed);
            // Only the start of the reason is fixed, because the rest depends on where the end was
            // met. An empty reason from the library would fail here.
            EXPECT_TRUE(installed.error().reason.starts_with("the archive ")) << installed.error().reason;
            EXPECT_EQ(testing::folder_contents(rig.installed_folder()), before);
            EXPECT_EQ(names_beside(rig.installed_folder()), before_beside);
        }
    }
}

TEST_F(ReleaseInstallTest, TheArchiveIsWrittenToTheUpdatesOwnFolderAndRefusedPastItsCap)
{
    auto const archive = testing::release_archive("new program");
    auto const before = testing::folder_contents(rig.installed_folder());
    auto const before_beside = names_beside(rig.installed_folder());
    // One byte below the archive's size, the closest cap that still has to refuse it.
    rig.archive_cap = archive.size() - 1;
    auto refused = install_release(rig.world(), record_for(archive, rig.signer.sign(archive)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "the answer of " + rig.fetcher->asked().back() + " is larger than "
            + std::to_string(archive.size() - 1) + " bytes");
    EXPECT_EQ(testing::folder_contents(rig.installed_folder()), before);
    EXPECT_EQ(names_beside(rig.installed_folder()), before_beside);

    // A cap of exactly the archive's size lets it through: the cap is the largest size allowed,
    // not the first one refused.
    rig.archive_cap = archive.size();
    auto installed = install_release(rig.world(), record_for(archive, rig.signer.sign(archive)));
    ASSERT_TRUE(installed) << installed.error().reason;
    auto const written = rig.fetcher->written_to();
    // Two paths, one from the refused download and one from the accepted one, since the refused
    // one had been given a file too.
    ASSERT_EQ(written.size(), 2u) << "the archive never goes through memory whole";
    for (auto const& path : written) {
        auto const file = std::filesystem::path(path);
        EXPECT_EQ(file.filename(), "release.tar.gz");
        // The work folder is hidden and lies in the same parent as the installed folder. Being
        // beside it matters for the swap, since a rename cannot cross from one file system to
        // another.
        EXPECT_TRUE(file.parent_path().filename().string().starts_with(".dador-vorna-update-")) << path;
        EXPECT_EQ(file.parent_path().parent_path(), std::filesystem::path(rig.installed_folder()).parent_path());
    }
    // After the refusal and after the success alike the work folder is gone.
    EXPECT_EQ(names_beside(rig.installed_folder()), before_beside);
}

// A signed archive of another release offered under a version it is not,
// or one no newer than the running program, is refused before the swap.
TEST_F(ReleaseInstallTest, OnlyTheOfferedVersionNewerThanTheRunningOneIsInstalled)
{
    auto const program = ArchiveEntry {.path = "agent-vorna", .content = "p", .mode = 0755};
    // Wraps a text as the product.json entry, which is where an archive says which version it
    // holds.
    auto const facts = [](std::string const& text) {
        return ArchiveEntry {.path = "product.json", .content = text};
    };
    // offered is the version the record claims, and entries is what the archive really holds.
    // reason is the technical cause, and sentence is the same refusal worded for a person.
    struct Case {
        char const* name;
        std::string offered;
        std::vector<ArchiveEntry> entries;
        std::string reason;
        std::string sentence;
    };
    // The running program is 1.0.0. The version held must equal the offered one, so 5.0.1 offered
    // as 5.0.0 is refused although it is newer. Where the two agree, as with 1.0.0 or 0.9.0, the
    // second rule decides: it must be newer than the running one. Facts reached through a link
    // count as absent, even though the link itself stays inside the folder. A version named twice
    // counts as none, as readers of JSON differ on which of the two they take.
    Case const cases[] = {
        {"an older release", "5.0.0", {program, facts(testing::product_facts("4.0.0"))},
            "the update holds version 4.0.0, not the offered 5.0.0",
            "The update offered as 5.0.0 holds version 4.0.0, so it was not installed."},
        {"a newer release", "5.0.0", {program, facts(testing::product_facts("5.0.1"))},
            "the update holds version 5.0.1, not the offered 5.0.0",
            "The update offered as 5.0.0 holds version 5.0.1, so it was not installed."},
        {"the running release", "1.0.0", {program, facts(testing::product_facts("1.0.0"))},
            "the update's version 1.0.0 is not newer than the running 1.0.0",
            "The update offered as 1.0.0 is not newer than the running 1.0.0, so it was not installed."},
        {"an older release offered as it is", "0.9.0", {program, facts(testing::product_facts("0.9.0"))},
            "the update's version 0.9.0 is not newer than the running 1.0.0",
            "The update offered as 0.9.0 is not newer than the running 1.0.0, so it was not installed."},
        {"no product facts", "5.0.0", {program}, "the update holds no product.json",
            "The update offered as 5.0.0 does not say which version it holds, so it was not installed."},
        {"facts through a link", "5.0.0",
            {program, {.path = "share/product.json", .content = testing::product_facts("5.0.0")},
                {.path = "product.json", .kind = EntryKind::Link, .content = "share/product.json"}},
            "the update holds no product.json",
            "The update offered as 5.0.0 does not say which version it holds, so it was not installed."},
        {"no version in them", "5.0.0", {program, facts(R"({"identifier":"dev.dadorvorna.vorna"})")},
            "the update's product.json names no version",
            "The update offered as 5.0.0 does not say which version it holds, so it was not installed."},
        {"a version that is none", "5.0.0", {program, facts(R"({"version":"5.0.0; rm -rf"})")},
            "the update's version is not a version",
            "The update offered as 5.0.0 does not say which version it holds, so it was not installed."},
        {"a version twice", "5.0.0", {program, facts(R"({"version":"4.0.0","version":"5.0.0"})")},
            "the update's product.json names no version",
            "The update offered as 5.0.0 does not say which version it holds, so it was not installed."},
    };
    auto const before = testing::folder_contents(rig.installed_folder());
    auto const before_beside = names_beside(rig.installed_folder());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const archive = testing::make_tar_gz(c.entries);
        auto const url = rig.offer(c.offered, archive);
        // The archive is rightly signed in each case, so a good signature alone does not let a
        // release in under a wrong version.
        auto installed = install_release(rig.world(), {c.offered, url, rig.signer.sign(archive), {}});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().reason, c.reason);
        EXPECT_EQ(installed.error().sentence, c.sentence);
        EXPECT_EQ(testing::folder_contents(rig.installed_folder()), before);
        EXPECT_EQ(names_beside(rig.installed_folder()), before_beside);
    }

    // The release it says it is, newer than the running one, goes in.
    auto const archive = testing::release_archive("release 5", "5.0.0");
    // The same rig, after the refusals above, still takes a good release: none of them left
    // anything that blocks a later install.
    auto const url = rig.offer("5.0.0", archive);
    auto installed = install_release(rig.world(), {"5.0.0", url, rig.signer.sign(archive), {}});
    ASSERT_TRUE(installed) << installed.error().reason;
    EXPECT_EQ(testing::read_all(rig.installed_folder() + "/product.json"), testing::product_facts("5.0.0"));
}

TEST_F(ReleaseInstallTest, AnAddressOffTheFeedIsNeverFetched)
{
    auto const archive = testing::release_archive("new");
    // Version and signature are good and only the host differs from the feed's, so the address
    // alone is the reason for the refusal.
    UpdateRecord const elsewhere {"1.1.0", "https://elsewhere.test/agent-vorna/releases/a.tar.gz",
        rig.signer.sign(archive), {}};
    EXPECT_EQ(install_release(rig.world(), elsewhere).error().reason, "the archive's address is not the update server's");
    // Nothing was asked for, so the address is checked before the first request and not after the
    // download.
    EXPECT_TRUE(rig.fetcher->asked().empty());
}

TEST_F(ReleaseInstallTest, OnlyAnInstalledFolderIsEverReplaced)
{
    // A program copied into a folder of other programs: that folder is never swapped.
    auto const bin = rig.root + "/bin";
    // The folder does hold an agent-vorna, so finding the program there is not enough: the
    // folder's own name has to be dador-vorna as well. A swap here would take other-tool away with
    // the old folder.
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/agent-vorna") << "copied program";
    std::ofstream(bin + "/other-tool") << "someone else's";
    auto const archive = testing::release_archive("new program");
    auto world = rig.world();
    // Only the world's idea of where the program runs is changed; the record and the signature
    // stay good.
    world.installed_folder = bin;
    auto installed = install_release(world, record_for(archive, rig.signer.sign(archive)));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().reason, "the program does not run from an installed folder named dador-vorna: " + bin);
    EXPECT_EQ(testing::folder_contents(bin),
        (std::map<std::string, std::string> {{"agent-vorna", "copied program"}, {"other-tool", "someone else's"}}));
    EXPECT_TRUE(rig.fetcher->asked().empty()) << "the archive is not even fetched";
}

TEST(SwapTest, AnExchangeThatFailsOtherwiseLeavesBothFolders)
{
    testing::TempTree tree;
    auto const installed = tree.write("app/agent-vorna", "old");
    auto const fresh = tree.write("fresh/agent-vorna", "new");
    (void)installed;
    (void)fresh;
    // EBUSY is not one of the errors that say the exchange is not supported, so the two renames
    // are not tried and the error comes back with both folders in their places.
    auto swapped = swap_in_folder(tree.path("app"), tree.path("fresh"), [](char const*, char const*) {
        errno = EBUSY;
        return -1;
    });
    ASSERT_FALSE(swapped);
    EXPECT_EQ(testing::read_all(tree.path("app/agent-vorna")), "old");
    EXPECT_EQ(testing::read_all(tree.path("fresh/agent-vorna")), "new");

    // Without a third argument the real exchange is used, on the same two folders the failed
    // attempt left alone.
    auto real = swap_in_folder(tree.path("app"), tree.path("fresh"));
    ASSERT_TRUE(real) << real.error();
    EXPECT_EQ(testing::read_all(tree.path("app/agent-vorna")), "new");
    // The result of a swap is the path where the old folder now lies. It is still whole there, so
    // removing it is left to the caller.
    EXPECT_EQ(testing::read_all(*real + "/agent-vorna"), "old");
}

} // namespace
} // namespace vorna::updates
