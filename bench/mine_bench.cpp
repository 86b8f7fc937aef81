// mine_bench: one Make it mine change answered over 5,200 projects, as the
// page sends it: the arguments' text read as the bridge reads mine_set's
// (the document straight into records, the rest noting members given
// twice; each round's document differs from the one before in one record's
// name, so it is read through the last one, as a change from the page is),
// the whole document put in order by the engine's rules, mine.json saved
// (atomic write, flushed; the texts written again in the changed record
// alone), and the new view written as the answer's text. The page's draw of the answer comes on top;
// its whole budget is 30 ms. The floor, measured in the same run, is parsing
// the same text and writing the same view, with no rules and no file.
//
// Files under /var/tmp/vorna-bench-mine, made again on every run.

#include "engine/service/api/api.h"
#include "src/bridge/arguments.h"
#include "src/bridge/mine_arguments.h"
#include "src/bridge/mine_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace vorna;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 5200;
constexpr int kRuns = 25;

json page_document(int round)
{
    static char const* const colours[] = {"blue", "sky", "indigo", "violet", "slate"};
    json doc = {{"version", 1}, {"icons", "lucide"}, {"pins", json::array()}, {"projects", json::object()},
        {"groups", json::array()}, {"registry_off", {"team-a", "team-b"}}};
    for (int n = 0; n < kProjects; ++n) {
        auto key = "/home/dev/code/project-" + std::to_string(n);
        json record = {{"name", "Project number " + std::to_string(n)}};
        if (n % 3 == 0)
            record["colour"] = colours[n % 5];
        else if (n % 3 == 1)
            record["hue"] = (n * 7) % 360;
        if (n % 4 == 0)
            record["icon"] = {{"s", "rocket"}};
        doc["projects"][key] = std::move(record);
        if (n % 50 == 0)
            doc["pins"].push_back(key);
    }
    for (int g = 0; g < 40; ++g) {
        json members = json::array();
        for (int m = 0; m < 25; ++m)
            members.push_back("/home/dev/code/project-" + std::to_string(g * 100 + m));
        doc["groups"].push_back({{"id", "group-" + std::to_string(g)}, {"name", "Group " + std::to_string(g)},
            {"members", members}});
    }
    doc["projects"]["/home/dev/code/project-0"]["name"] = "Renamed " + std::to_string(round);
    return doc;
}

double median_ms(std::vector<double> samples)
{
    std::ranges::sort(samples);
    return samples[samples.size() / 2];
}

} // namespace

int main()
{
    std::string const folder = "/var/tmp/vorna-bench-mine";
    std::filesystem::remove_all(folder);
    api::EngineSetup setup;
    setup.home = folder + "/home";
    setup.data_dir = folder + "/data";
    setup.cache_dir = folder + "/cache";
    lib::MineState mine;
    mine.engine = api::new_engine(setup);
    mine.in_test_run = false;

    std::vector<std::string> texts;
    for (int round = 0; round < kRuns + 1; ++round)
        texts.push_back(json {{"doc", page_document(round)}}.dump());

    std::vector<double> command, floor, decoding, parsing;
    std::size_t answer_bytes = 0;
    std::size_t floor_bytes = 0; // kept, so the floor's work is not optimised away
    for (int round = 0; round < kRuns + 1; ++round) {
        auto start = Clock::now();
        auto read = bridge::read_arguments_text("mine_set", texts[round]);
        auto& args = read.parsed;
        auto decoded = Clock::now();
        auto answer = bridge::mine_set_command(mine, bridge::Arguments("mine_set", args.value, &args.repeated),
            read.mine_document);
        auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        auto decode_took = std::chrono::duration<double, std::milli>(decoded - start).count();
        if (!answer) {
            std::fprintf(stderr, "mine_bench: %s\n", answer.error().c_str());
            return 1;
        }
        answer_bytes = std::get<bridge::JsonAnswer>(*answer).text.size();

        start = Clock::now();
        auto again = json::parse(texts[round]);
        auto parse_took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        auto view = json {{"doc", std::move(again["doc"])}, {"note", ""}, {"saved", true}}.dump();
        auto floor_took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (round == 0)
            continue; // the first round loads the engine's empty file and warms the caches
        command.push_back(took);
        decoding.push_back(decode_took);
        parsing.push_back(parse_took);
        floor.push_back(floor_took);
        floor_bytes += view.size();
    }
    auto const command_ms = median_ms(command);
    auto const floor_ms = median_ms(floor);
    auto const decoding_ms = median_ms(decoding);
    std::printf("mine_set over %d projects (%zu-byte answer): %.2f ms engine part (median of %d; the arguments "
                "decoded in %.2f ms, %.2fx the plain parse's floor), floor %.2f ms (%zu bytes), ratio %.2f; "
                "page budget 30 ms\n",
        kProjects, answer_bytes, command_ms, kRuns, decoding_ms, decoding_ms / median_ms(parsing), floor_ms,
        floor_bytes / kRuns, command_ms / floor_ms);
    std::filesystem::remove_all(folder);
    return 0;
}
