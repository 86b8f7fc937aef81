// The scan status and its JSON form, the document hash with its fresh
// members, and the engine's share of the boot payload.

#include "engine/service/api/status.h"

#include "engine/catalog/markers.h"
#include "engine/service/api/api.h"
#include "engine/service/scan/json_text.h"
#include "tests/support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vorna::api {
namespace {

using nlohmann::json;
using vorna::testing::TempTree;

// The one document the hash tests start from. Each name in kVolatile has to be a member here,
// because a later test reads them all with at(), which throws on a missing key.
json sample_document()
{
    // The raw string leaves the backslashes to the JSON parser, so the title ends up holding a
    // real tab, real quotes and the control character U+0001, which the text writer has to escape
    // again.
    return json::parse(R"json({
        "schema_version": 2,
        "generated_at": "2026-12-26T05:03:20",
        "previous_scan_at": "2026-12-26T05:02:20",
        "new_since_last_scan": 0,
        "index_rev": "41",
        "metadata": {"complete": true, "dates_pending": 0},
        "activity": {"files": 3, "bytes_read": 1200, "ratio": 0.25},
        "warnings": ["Codex skipped: state_5.sqlite unreadable (busy)"],
        "projects": [{"name": "app", "root": "/home/ana/code/app", "weight": 1.0, "sessions": [
            {"key": "claude:4f1d", "title": "Tab \t and \"quotes\" / ü \u0001", "status": "quiet"}]}]
    })json");
}

TEST(DocumentHash, IgnoresOnlyTheValuesOfVolatileMembers)
{
    auto const base = sample_document();
    auto const hash = document_hash(base).hash;
    ASSERT_EQ(hash.size(), 16U);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);

    auto later = base;
    later["generated_at"] = "2026-12-26T05:04:20";
    later["previous_scan_at"] = "2026-12-26T05:03:20";
    later["new_since_last_scan"] = 2;
    later["index_rev"] = "42";
    // Replaced whole, not just edited: a volatile member may change its shape and lose keys
    // without moving the hash.
    later["metadata"] = {{"complete", false}};
    later["activity"]["files"] = 9;
    EXPECT_EQ(document_hash(later).hash, hash);

    auto more = base;
    more["projects"][0]["sessions"].push_back({{"key", "codex:019b"}});
    EXPECT_NE(document_hash(more).hash, hash);

    // The name of a volatile member still feeds the hash, so a document without the member differs
    // from one where only its value changed.
    auto without_metadata = base;
    without_metadata.erase("metadata");
    EXPECT_NE(document_hash(without_metadata).hash, hash);
}

TEST(DocumentHash, FeedsNamesAndTheDocumentsOwnCompactText)
{
    auto const document = sample_document();
    // The stream spelled out: volatile members by name, the others by name
    // and the document writer's text, in byte order of the names.
    std::string stream;
    // items() walks a json object in byte order of its names, because the library keeps the
    // members in a sorted map. The expected stream relies on that order.
    for (auto const& [name, value] : document.items()) {
        if (is_volatile_member(name)) {
            // The terminator is built as a one-character string because appending the literal "\0"
            // would add nothing. The index_rev member gives "~index_rev" and a zero byte, with no
            // trace of its value "41".
            stream += "~" + name + std::string(1, '\0');
        } else {
            stream += name + std::string(1, '\0') + scan::compact_json(value) + std::string(1, '\0');
        }
    }
    EXPECT_EQ(document_hash(document).hash, fmt::format("{:016x}", scanner::catalog::sip_hash_1_3(stream)));

    // A value that is no object has no names to walk: its whole compact text is hashed without a
    // terminator, and fresh is an empty object, not null.
    json const not_an_object = json::array({1, 2.5, "x"});
    auto const answer = document_hash(not_an_object);
    EXPECT_EQ(answer.hash, fmt::format("{:016x}", scanner::catalog::sip_hash_1_3(scan::compact_json(not_an_object))));
    EXPECT_EQ(answer.fresh, json::object());
}

TEST(DocumentHash, FreshHoldsExactlyTheVolatileMembersPresent)
{
    auto const document = sample_document();
    auto const fresh = document_hash(document).fresh;
    json expected = json::object();
    for (auto name : kVolatile)
        expected[std::string(name)] = document.at(std::string(name));
    EXPECT_EQ(fresh, expected);

    // A volatile member that is absent is left out of fresh; it does not appear there as null.
    EXPECT_EQ(document_hash(json {{"schema_version", 2}}).fresh, json::object());
}

TEST(SipHasher, PiecesDoNotChangeTheResult)
{
    std::string bytes;
    // The values wrap past 255 (i = 37 gives 259, stored as 3) and cover bytes from 128 up, which
    // are negative where char is signed. Hence the cast to unsigned char before update_byte.
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i * 7);
    // SipHash consumes 8-byte words, so the cuts sit on and around a word boundary. Cut 0 feeds
    // everything byte by byte, cut 100 everything in one piece. The 100 bytes are 12 words and 4
    // left over, so finish also has a partial word to handle.
    for (std::size_t cut : {0U, 1U, 7U, 8U, 9U, 63U, 100U}) {
        SipHasher hasher;
        hasher.update(std::string_view(bytes).substr(0, cut));
        for (std::size_t at = cut; at < bytes.size(); ++at)
            hasher.update_byte(static_cast<unsigned char>(bytes[at]));
        EXPECT_EQ(hasher.finish(), scanner::catalog::sip_hash_1_3(bytes)) << "cut at " << cut;
    }
    EXPECT_EQ(SipHasher {}.finish(), scanner::catalog::sip_hash_1_3(""));
}

TEST(ScanStatus, StaleLimitFollowsTheInterval)
{
    struct Case {
        std::uint64_t interval;
        std::uint64_t stale;
    };
    // The cases fit twice the interval plus one minute, in milliseconds: 15 s gives 30 + 60 = 90
    // s, and 3,600 s gives 7,260 s.
    for (auto const& c : {Case {15, 90'000}, Case {60, 180'000}, Case {3'600, 7'260'000}})
        EXPECT_EQ(stale_after_ms(c.interval), c.stale) << c.interval;
}

TEST(ScanStatus, RegistryGroupsOrAnEmptyList)
{
    TempTree tree;
    EXPECT_EQ(registry_groups(std::nullopt), json::array());
    EXPECT_EQ(registry_groups(tree.path("missing.json")), json::array());
    struct Case {
        std::string text;
        json groups;
    };
    // Only an array under "groups" in a top-level object comes through, and its elements are
    // passed on unchecked, as the stray 3 shows. A wrong type, cut-off text, a missing key or a
    // byte that is not UTF-8 each give the empty list, not an error.
    Case const cases[] = {
        {R"({"groups": [{"name": "work", "roots": ["/a"]}, 3], "projects": {}})",
            json::parse(R"([{"name": "work", "roots": ["/a"]}, 3])")},
        {R"({"groups": {"work": []}})", json::array()},
        {R"({"groups": [)", json::array()},
        {R"([{"groups": []}])", json::array()},
        {R"({"projects": {}})", json::array()},
        {"{\"groups\": [\"\xff\"]}", json::array()},
    };
    // All cases go through the same path, so an answer remembered from an earlier read would fail
    // here.
    for (auto const& c : cases)
        EXPECT_EQ(registry_groups(tree.write("registry.json", c.text)), c.groups) << c.text;
}

TEST(ScanStatus, BuiltFromTheRecordAndWrittenInItsFixedOrder)
{
    TempTree tree;
    EngineSetup setup;
    setup.home = tree.mkdir("home");
    setup.data_dir = tree.path("data");
    setup.cache_dir = tree.path("cache");
    setup.interval_secs = 15;
    setup.registry_path = tree.write("registry.json", R"({"groups": ["g"]})");
    auto engine = new_engine(setup);

    std::string before;
    scan_status_json(current_scan_status(*engine), before);
    // Compared as text, not as parsed JSON, so member order and spacing count too. Before the
    // first scan ok is false although error is null: a false ok alone does not mean that a scan
    // failed.
    EXPECT_EQ(before,
        R"({"seq":0,"ok":false,"error":null,"attempted_ms":0,"duration_ms":0,"good_ms":null,"hash":null,)"
        R"("fresh":null,"json":null,"stale_after_ms":90000,"standin":false,"groups":["g"]})");

    LastScan last;
    last.seq = 3;
    last.attempted_ms = 1'798'261'400'000;
    last.duration_ms = 412;
    last.good_ms = 1'798'261'340'000;
    // Already serialized text. The status carries it as a JSON string, so it is escaped a second
    // time: the two characters \n become \\n in the expected output, while fresh is embedded as a
    // plain object.
    last.json = R"({"a":"\n"})";
    last.hash = "00ab12cd34ef5678";
    last.fresh = json {{"index_rev", "7"}};
    last.error = "metadata cache unavailable";
    // The scan fields come from the record passed in, since this engine has run no scan; the stale
    // limit and the groups come from the engine's own setup.
    auto status = build_scan_status(*engine, last);
    EXPECT_FALSE(status.ok); // an error after a good scan
    std::string text;
    scan_status_json(status, text);
    EXPECT_EQ(text,
        R"({"seq":3,"ok":false,"error":"metadata cache unavailable","attempted_ms":1798261400000,"duration_ms":412,)"
        R"("good_ms":1798261340000,"hash":"00ab12cd34ef5678","fresh":{"index_rev":"7"},"json":"{\"a\":\"\\n\"}",)"
        R"("stale_after_ms":90000,"standin":false,"groups":["g"]})");

    // ok needs both halves: no error and a good scan on record. Clearing the error turns it true,
    // and clearing good_ms as well turns it false again.
    last.error.reset();
    EXPECT_TRUE(build_scan_status(*engine, last).ok);
    last.good_ms.reset();
    EXPECT_FALSE(build_scan_status(*engine, last).ok);
}

TEST(BootEngineState, StandInRunsHaveNoProducts)
{
    TempTree tree;
    tree.mkdir("home/.claude/projects");
    EngineSetup setup;
    setup.home = tree.path("home");
    setup.data_dir = tree.path("data");
    setup.cache_dir = tree.path("cache");
    auto real = new_engine(setup);
    auto const state = boot_engine_state(*real);
    ASSERT_TRUE(state.products.is_object());
    // The default "" makes a missing key a failed comparison instead of an exception.
    EXPECT_EQ(state.products.value("claude", ""), "present");
    EXPECT_EQ(state.scan.seq, 0U);
    EXPECT_FALSE(state.scanning);
    EXPECT_EQ(state.hidden.revision, 0U);

    setup.standin = true;
    auto standin = new_engine(setup);
    EXPECT_TRUE(boot_engine_state(*standin).products.is_null());
    EXPECT_TRUE(boot_engine_state(*standin).scan.standin);
}

} // namespace
} // namespace vorna::api
