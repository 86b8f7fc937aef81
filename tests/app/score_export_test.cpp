// Share cards leaving the application: which payloads pass as a card, the
// file name a save suggests, the save's temporary file beside its target,
// and the command in a test run (cache folder and fake log) and in a real
// one (the desktop's clipboard and chooser, here the headless stand-ins).

#include "src/bridge/score_export.h"

#include "src/bridge/helpers.h"
#include "src/popdown/window_events.h"
#include "src/platform/guard.h"
#include "tests/support/app/test_app.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace vorna;
using nlohmann::json;
using vorna::testing::TempTree;
using vorna::testing::TestApp;

namespace {

// Appends the highest byte first, the order PNG uses: 1600 is 0x640 and becomes 00 00 06 40.
void put_u32(std::string& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A PNG-shaped file of exactly size bytes: signature, IHDR with the sizes,
// filler, and the IEND chunk unless whole is false.
std::string png_of(std::uint32_t width, std::uint32_t height, std::size_t size = 200, bool whole = true)
{
    // The signature and the header chunk take 33 bytes and the end takes 12, so size must be at
    // least 45; a smaller one would cut into the header or wrap around in the subtraction below.
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    put_u32(bytes, 13);
    bytes += "IHDR";
    put_u32(bytes, width);
    put_u32(bytes, height);
    bytes += std::string("\x08\x06\x00\x00\x00", 5);
    // The same number stands where the header's checksum belongs, whatever the sizes are. These
    // cards pass only because the decoder doesn't verify that checksum.
    put_u32(bytes, 0x12345678);
    // The chunk starts with zero bytes, so its length has to be given; taken as a C string it
    // would be empty.
    std::string const iend("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
    // Fills up to where the end begins. For 200 bytes that is 188, and the last 12 follow.
    bytes.resize(size - iend.size(), 'x');
    // An incomplete file keeps the same length, so only its ending differs.
    bytes += whole ? iend : std::string(iend.size(), 'y');
    return bytes;
}

// Encodes with the standard alphabet. The padding can be left off, as the decoder has to take both
// forms.
std::string base64(std::string const& bytes, bool padded = true)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter: a plain char may be signed, and a byte such as 0x89 would then spread
        // ones over the higher bits.
        std::uint32_t const n = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(kAlphabet[(n >> shift) & 63]);
    }
    // One or two bytes may be left over. One gives two characters and "==", two give three
    // characters and "=". A file of 301 bytes leaves one, and a file of 200 leaves two.
    std::size_t const rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        if (rest == 2)
            out.push_back(kAlphabet[(n >> 6) & 63]);
        if (padded)
            out.append(3 - rest, '=');
    }
    return out;
}

// Reads without any translation of the bytes. A missing file gives an empty string.
std::string read_whole(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShareCard, OnlyAWholePngAtACardSizeAndWithinTheLimitPasses)
{
    auto const mib16 = static_cast<std::size_t>(score::kCardByteLimit);
    // Each case carries the exact message, because a wrong image, damaged text and an oversized
    // text are reported differently.
    struct Case {
        char const* name;
        std::string text;
        std::string error; // empty: passes
    };
    auto const fortnight = png_of(1600, 900, 301); // 301 bytes: the text ends in "=" padding
    // The text's length is judged first: at the limit it is decoded and found to be no PNG, one
    // character more is too large. 201 bytes encode to 268 characters without padding, so the
    // extra "A" makes 269, a length base64 can't have. The 32-byte head is one short of the 33
    // needed for the sizes. A lone "====" counts as empty. A missing end is reported with the
    // image's sizes, even though those are a card's.
    std::vector<Case> const cases = {
        {"a Fortnight card with its padding", base64(fortnight), ""},
        {"the same card without it", base64(fortnight, false), ""},
        {"a Day card", base64(png_of(1080, 1080)), ""},
        {"a Year card of exactly 16 MiB", base64(png_of(3200, 1800, mib16)), ""},
        {"a Year card one byte over", base64(png_of(3200, 1800, mib16 + 1)), "not the card: a 3200 \u00d7 1800 image"},
        {"a card turned on its side", base64(png_of(900, 1600)), "not the card: a 900 \u00d7 1600 image"},
        {"one row too many", base64(png_of(1600, 901)), "not the card: a 1600 \u00d7 901 image"},
        {"no IEND at its end", base64(png_of(1080, 1080, 200, false)), "not the card: a 1080 \u00d7 1080 image"},
        {"a line break", base64(fortnight).insert(76, "\n"), "the image did not arrive whole"},
        {"a length of 1 modulo 4", base64(png_of(1080, 1080, 201)) + "A", "the image did not arrive whole"},
        {"a URL-safe character", "iVBO-w0K", "the image did not arrive whole"},
        {"empty", "", "not the card: not a PNG"},
        {"only padding", "====", "not the card: not a PNG"},
        {"text, not a PNG", base64(std::string(64, 'a')), "not the card: not a PNG"},
        {"a PNG head too short", base64(png_of(1080, 1080).substr(0, 32)), "not the card: not a PNG"},
        {"the longest text allowed", std::string(score::kCardTextLimit, 'A'), "not the card: not a PNG"},
        {"one character more", std::string(score::kCardTextLimit + 1, 'A'), "the image is too large"},
        {"too long before its padding", std::string(score::kCardTextLimit + 1, 'A') + "==", "the image is too large"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = score::decode_share_card(c.text);
        // error() is read only after the ASSERT has made sure there is one, and the card only in
        // the other branch.
        if (c.error.empty()) {
            ASSERT_TRUE(card) << card.error();
        } else {
            ASSERT_FALSE(card);
            EXPECT_EQ(card.error(), c.error);
        }
    }
    // Passing is not enough: the bytes must come back exactly as they were, here from text without
    // padding.
    auto const card = score::decode_share_card(base64(fortnight, false));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->png, fortnight);
    EXPECT_EQ(card->width, 1600u);
    EXPECT_EQ(card->height, 900u);
}

TEST(ShareCard, TheSuggestedNameGivesTheStemOnlyWhenItIsPlain)
{
    struct Case {
        std::string name;
        std::string stem;
    };
    // One ".png" is taken off and the rest must be plain, or the fixed stem is used. So
    // "a-b.png.png" leaves "a-b.png", whose dot rules it out. Capitals, spaces, slashes and an
    // empty rest fail too, and "card.PNG" keeps its ending and fails. Sixty characters are
    // allowed, 61 are not.
    std::vector<Case> const cases = {
        {"agent-vorna-fortnight-2026-12-28.png", "agent-vorna-fortnight-2026-12-28"},
        {"a-b", "a-b"},
        {"a-b.png.png", "agent-vorna"},
        {"Card.png", "agent-vorna"},
        {"", "agent-vorna"},
        {".png", "agent-vorna"},
        {"my card.png", "agent-vorna"},
        {"../up.png", "agent-vorna"},
        {std::string(60, 'a'), std::string(60, 'a')},
        {std::string(61, 'a'), "agent-vorna"},
        {"card.PNG", "agent-vorna"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(score::card_file_stem(c.name), c.stem) << c.name;
}

TEST(ShareCard, TheAnswerKeepsItsMembersInTheirOrder)
{
    // Compared as text, since parsing would hide a change of order. A sorted JSON object would put
    // bytes before state.
    EXPECT_EQ(score::share_outcome_text({"saved", 1234, 1600, 900, true}),
        R"({"state":"saved","bytes":1234,"width":1600,"height":900,"test":true})");
}

// A fresh folder and a target path for each test. The target itself doesn't exist until a test
// makes it.
class CardSave : public ::testing::Test {
public:
    std::vector<std::string> names_in_folder() const
    {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::ranges::sort(names);
        return names;
    }

    // The order of these three is needed: folder is made inside tree, and target is built from
    // folder.
    TempTree tree;
    std::string folder = tree.mkdir("pictures");
    std::string target = folder + "/card.png";
};

TEST_F(CardSave, WritesBesideTheTargetThenRenamesOverIt)
{
    // An existing file makes the save replace something, not just create it.
    tree.write("pictures/card.png", "an older card");
    ASSERT_TRUE(score::save_card_file(target, "new bytes"));
    EXPECT_EQ(read_whole(target), "new bytes");
    EXPECT_EQ(names_in_folder(), std::vector<std::string> {"card.png"}) << "no temporary file is left";
    // The mask can only be read by setting it, so it is set to 0 for a moment and put straight
    // back.
    mode_t const mask = ::umask(0);
    ::umask(mask);
    struct stat facts {};
    ASSERT_EQ(::stat(target.c_str(), &facts), 0);
    // With a mask of 022 this is 0644, with 077 it is 0600.
    EXPECT_EQ(facts.st_mode & 0777, 0644 & ~mask) << "made with 0644, less the mask";
}

TEST_F(CardSave, ALinkAtTheTargetsNameIsReplacedNotFollowed)
{
    // The file behind the link must keep its text. Writing through the target's name would
    // overwrite it, while a rename replaces the link itself.
    auto const victim = tree.write("victim.txt", "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
    ASSERT_TRUE(score::save_card_file(target, "second"));
    EXPECT_EQ(read_whole(target), "second");
    EXPECT_EQ(read_whole(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST_F(CardSave, FailuresSayWhyAndLeaveTheTargetAlone)
{
    // The folder's absence shows when the temporary file is to be made, as that file belongs
    // beside the target.
    auto missing = score::save_card_file(folder + "/gone/card.png", "bytes");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not save the image (No such file or directory (os error 2))");
    EXPECT_FALSE(std::filesystem::exists(folder + "/gone")) << "a folder that went away is not made again";

    // A folder in the target's place: the rename fails and the temporary file goes.
    tree.mkdir("pictures/taken.png/inside");
    auto blocked = score::save_card_file(folder + "/taken.png", "bytes");
    ASSERT_FALSE(blocked);
    // Only the start and the number are compared, leaving the system's wording open. Error 21 is
    // EISDIR on Linux.
    EXPECT_TRUE(blocked.error().starts_with("Could not save the image (")) << blocked.error();
    EXPECT_TRUE(blocked.error().ends_with(" (os error 21))")) << blocked.error();
    // The folder in the way is still there and nothing lies next to it, so the temporary file was
    // removed after the failed rename.
    EXPECT_EQ(names_in_folder(), std::vector<std::string> {"taken.png"});

    // These three never get as far as writing: a name without a slash has no folder, a path ending
    // in a slash has no file name, and a name that isn't valid UTF-8 counts as none.
    EXPECT_EQ(score::save_card_file("card.png", "bytes").error(), "no folder to save in");
    EXPECT_EQ(score::save_card_file(folder + "/", "bytes").error(), "no file name");
    EXPECT_EQ(score::save_card_file(folder + "/\xff.png", "bytes").error(), "no file name");
}

// A desk whose chooser notes whether the pop-down was told a chooser is up.
class WatchingDesk final : public platform::CardExport {
public:
    Result<void> copy_png(std::string const&) override { return {}; }
    std::optional<std::string> choose_png_target(platform::AskingWindow const&, std::string const&) override
    {
        // The flag has to be read during the call, as this is the only moment at which the chooser
        // is up. The empty answer stands for a dismissed chooser.
        chooser_was_open = lib::chooser_open();
        return std::nullopt;
    }
    bool chooser_was_open = false;
};

TEST(CardDesk, ThePopDownStaysOpenWhileTheSaveChooserHasTheFocus)
{
    // Clears what an earlier test may have left, so that a true seen by the desk comes from this
    // save.
    lib::set_chooser_open(false);
    WatchingDesk desk;
    auto const card = *score::decode_share_card(base64(png_of(1080, 1080)));
    // Passing Real makes the save go to the desk's chooser. A dismissed one is a normal result,
    // "cancelled", and not an error.
    auto const saved = score::save_or_copy_card(desk, score::ShareKind::Save, card, "", config::RunMode::Real, "main");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "cancelled");
    EXPECT_TRUE(desk.chooser_was_open);
}

TEST(CardDesk, OutsideARealRunTheClipboardIsRefusedByTheGuard)
{
    // The guard's counts are shared by the whole process, so they are reset before and after to
    // keep the count of 1 below exact.
    platform::reset_guard_for_tests();
    std::vector<std::string> lines;
    // The sink holds a reference to lines, so it must be taken out again before this test returns.
    platform::set_guard_line_sink_for_tests([&](std::string const& line) { lines.push_back(line); });
    platform::headless::Sightings seen;
    platform::headless::HeadlessCardExport desk(seen);
    auto const card = *score::decode_share_card(base64(png_of(1080, 1080)));
    config::publish_run_mode(config::RunMode::Test);
    auto refused = score::save_or_copy_card(desk, score::ShareKind::Copy, card, "", config::RunMode::Test, "main");
    // Unset right after the call and before the first ASSERT, so a failure there can't leave Test
    // published for later tests.
    config::reset_published_run_mode_for_tests();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not in a test run");
    // The refusal comes before the desk is touched, and it is both counted and logged once.
    EXPECT_TRUE(desk.copied().empty());
    EXPECT_EQ(platform::guard_refusal_count(platform::GuardAction::Clipboard), 1u);
    EXPECT_EQ(lines, (std::vector<std::string> {"guard: a Test run asked for clipboard and was refused"}));
    platform::set_guard_line_sink_for_tests({});
    platform::reset_guard_for_tests();
}

// Turns a refusal into an object with one "error" member, so success and failure compare the same
// way. An answer of another kind than JSON makes std::get throw, which fails the test.
json answer_json(Result<bridge::Answer> const& answer)
{
    if (!answer)
        return json {{"error", answer.error()}};
    return json::parse(std::get<bridge::JsonAnswer>(*answer).text);
}

// Looks only for the marker text, as the test that uses it expects no such line at all.
bool logged_share_line(TestApp const& app)
{
    for (auto const& line : app.lines())
        if (line.find("share card:") != std::string::npos)
            return true;
    return false;
}

// A started application in a test run, with its root and home inside the temporary tree. The start
// is in SetUp, where an ASSERT can stop the test before its body runs.
class TestRunExport : public ::testing::Test {
public:
    TempTree tree;
    TestApp app {{.environment = {{"AGENT_VORNA_TEST_DIR", tree.path("root")}, {"HOME", tree.mkdir("home")}}}};

    void SetUp() override
    {
        auto started = app.start();
        ASSERT_TRUE(started) << started.error();
    }

    std::string cache(std::string const& name) const { return app_state().cache_dir + "/" + name; }
    // state() can't be called on a const application, so the cast lets the const helpers reach it;
    // the result is handed out as const again.
    lib::AppState const& app_state() const { return const_cast<TestApp&>(app).state(); }
    // Reads the log as one JSON value per line, in the order written. A log that doesn't exist
    // gives an empty array.
    json fake_log() const
    {
        auto lines = json::array();
        std::istringstream text(read_whole(bridge::fake_sender_log_path(app_state())));
        for (std::string line; std::getline(text, line);)
            lines.push_back(json::parse(line));
        return lines;
    }
};

TEST_F(TestRunExport, SaveWritesTheCardIntoTheCacheFolderAndCopyOnlyNotesIt)
{
    auto const png = png_of(1600, 900, 4000);
    auto saved = app.invoke("score_export", {{"kind", "save"}, {"png", base64(png)}, {"name", "agent-vorna-month-2026-12-28.png"}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(std::get<bridge::JsonAnswer>(*saved).text,
        R"({"state":"saved","bytes":4000,"width":1600,"height":900,"test":true})");
    // The save leaves two files with the same bytes: one under a fixed name and one with the
    // suggested stem added.
    EXPECT_EQ(read_whole(cache("score-export.png")), png);
    EXPECT_EQ(read_whole(cache("score-export-agent-vorna-month-2026-12-28.png")), png);

    auto copied = app.invoke("score_export", {{"kind", "copy"}, {"png", base64(png_of(1080, 1080))}});
    EXPECT_EQ(answer_json(copied), json::parse(R"({"state":"copied","bytes":200,"width":1080,"height":1080,"test":true})"));
    EXPECT_EQ(fake_log(), json::parse(R"([{"bytes":4000,"height":900,"score_export":"save","width":1600},
        {"bytes":200,"height":1080,"score_export":"copy","width":1080}])"));
    // The comparison above ignores the order of members, so the raw text is checked as well.
    // Position 0 means that the file begins with this line.
    EXPECT_EQ(read_whole(bridge::fake_sender_log_path(app_state())).find(R"({"bytes":4000,"height":900,"score_export":"save","width":1600})"), 0u);
    // The copy was noted in the log only; the desktop's clipboard got nothing.
    EXPECT_TRUE(app.platform().headless_card_export().copied().empty());
    EXPECT_FALSE(logged_share_line(app));
}

TEST_F(TestRunExport, TheLargestYearCardCrossesTheBridge)
{
    auto const png = png_of(3200, 1800, static_cast<std::size_t>(score::kCardByteLimit));
    auto const text = base64(png);
    // 16777216 bytes make 5592406 groups of up to three, so 22369624 characters. The check makes
    // sure the message really is that large.
    ASSERT_GT(text.size(), 22'000'000u);
    // Through the page's own message form, parsed as the web view's bridge parses it.
    auto const message = json {{"kind", "invoke"}, {"cmd", "score_export"},
        {"args", {{"kind", "save"}, {"png", text}, {"name", "agent-vorna-year-2026-12-28.png"}}}}.dump();
    // Stays empty until the callback has run, which tells "no answer yet" from a refusal. The
    // callback writes to it by reference, so it must outlive the wait.
    std::optional<Result<platform::PageReply>> reply;
    app.bridge().on_message_for_tests("main", message, [&](Result<platform::PageReply> outcome) { reply = outcome; });
    // The answer may need posted work to run, so the loop drives the application's queue itself
    // and pauses only when that is empty, for a minute at most.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reply && std::chrono::steady_clock::now() < deadline)
        if (app.platform().headless_app().run_posted() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply) << reply->error();
    EXPECT_EQ(json::parse((*reply)->body), json::parse(R"({"state":"saved","bytes":16777216,"width":3200,"height":1800,"test":true})"));
    EXPECT_EQ(std::filesystem::file_size(cache("score-export-agent-vorna-year-2026-12-28.png")), score::kCardByteLimit);
}

TEST_F(TestRunExport, BadArgumentsAreRefusedBeforeAnythingIsWritten)
{
    auto const card = base64(png_of(1080, 1080));
    struct Case {
        json args;
        std::string error;
    };
    // A missing key is named in the message. The kind must match exactly, so "Copy" is as unknown
    // as "print". An empty image passes the argument check and is refused by the decoder.
    std::vector<Case> const cases = {
        {{{"png", card}}, "invalid args `kind` for command `score_export`: command score_export missing required key kind"},
        {{{"kind", "save"}}, "invalid args `png` for command `score_export`: command score_export missing required key png"},
        {{{"kind", "print"}, {"png", card}}, "unknown kind of share"},
        {{{"kind", "Copy"}, {"png", card}}, "unknown kind of share"},
        {{{"kind", "save"}, {"png", ""}}, "not the card: not a PNG"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(answer_json(app.invoke("score_export", c.args)), (json {{"error", c.error}})) << c.args.dump();
    // Neither the card nor a line in the fake log may exist after refusals alone.
    EXPECT_FALSE(std::filesystem::exists(cache("score-export.png")));
    EXPECT_FALSE(std::filesystem::exists(bridge::fake_sender_log_path(app_state())));
}

// The same command in real mode, where the headless desktop takes the place of the clipboard and
// the chooser. Home, configuration and cache all point into the tree, away from the folders of
// whoever runs the test.
class RealRunExport : public ::testing::Test {
public:
    TempTree tree;
    TestApp app {{.mode = config::RunMode::Real,
        .environment = {{"HOME", tree.mkdir("home")}, {"XDG_CONFIG_HOME", tree.path("config")},
            {"XDG_CACHE_HOME", tree.path("cache")}}}};
    std::string png = png_of(1600, 900, 1000);

    void SetUp() override
    {
        auto started = app.start();
        ASSERT_TRUE(started) << started.error();
    }
    platform::headless::HeadlessCardExport& desk() { return app.platform().headless_card_export(); }
    // Collects the log lines about share cards in their order, anew on each call, so a test can
    // count them between steps.
    std::vector<std::string> share_lines() const
    {
        std::vector<std::string> found;
        for (auto const& line : app.lines())
            if (line.find("share card:") != std::string::npos)
                found.push_back(line);
        return found;
    }
};

TEST_F(RealRunExport, CopyPutsThePngOnTheDesktopsClipboard)
{
    auto copied = app.invoke("score_export", {{"kind", "copy"}, {"png", base64(png)}});
    EXPECT_EQ(answer_json(copied), json::parse(R"({"state":"copied","bytes":1000,"width":1600,"height":900,"test":false})"));
    // The clipboard gets the decoded PNG bytes, not the base64 text that was sent.
    EXPECT_EQ(desk().copied(), (std::vector<std::string> {png}));
    ASSERT_EQ(share_lines().size(), 1u);
    // Only the end is compared, so whatever the log puts before the message doesn't matter.
    EXPECT_TRUE(share_lines()[0].ends_with("share card: copied (1000 bytes)")) << share_lines()[0];
}

TEST_F(RealRunExport, SaveWritesWhereThePersonChoseAndADismissedChooserCancels)
{
    // The chosen name differs from the suggested one, which shows that the person's choice decides
    // where the card goes.
    auto const chosen = tree.mkdir("pictures") + "/mine.png";
    desk().set_choice(chosen);
    auto saved = app.invoke("score_export", {{"kind", "save"}, {"png", base64(png)}, {"name", "agent-vorna-day-2026-12-28.png"}});
    EXPECT_EQ(answer_json(saved), json::parse(R"({"state":"saved","bytes":1000,"width":1600,"height":900,"test":false})"));
    EXPECT_EQ(read_whole(chosen), png);

    desk().set_choice(std::nullopt);
    auto cancelled = app.invoke("score_export", {{"kind", "save"}, {"png", base64(png)}, {"name", "Card.png"}});
    // Cancelling still answers with the card's size and is no error.
    EXPECT_EQ(answer_json(cancelled), json::parse(R"({"state":"cancelled","bytes":1000,"width":1600,"height":900,"test":false})"));
    // The suggestion is the checked stem with ".png" put back. "Card.png" has a capital, so the
    // fixed name is offered instead.
    EXPECT_EQ(desk().suggested(), (std::vector<std::string> {"agent-vorna-day-2026-12-28.png", "agent-vorna.png"}));
    EXPECT_EQ(desk().askers(), (std::vector<std::string> {"main", "main"})) << "the chooser belongs to the window that asked";
    ASSERT_EQ(share_lines().size(), 2u);
    EXPECT_TRUE(share_lines()[1].ends_with("share card: cancelled (1000 bytes)")) << share_lines()[1];

    // The chosen folder does not exist, so the save fails after the chooser has answered, and the
    // page gets the reason as an error.
    desk().set_choice(tree.path("pictures/gone/mine.png"));
    auto failed = app.invoke("score_export", {{"kind", "save"}, {"png", base64(png)}});
    EXPECT_EQ(answer_json(failed), (json {{"error", "Could not save the image (No such file or directory (os error 2))"}}));
}

} // namespace
