// The application's writers of whole files go through the one atomic writer
// (store::write_file_atomic: flushed, renamed, the folder flushed). Cut short
// in the middle of its write, each leaves its target as it was and only a
// temporary file that set-up's sweep recognises.

#include "engine/foundations/store.h"
#include "src/bridge/score_export.h"
#include "src/launch/launch.h"
#include "src/pinchdiag/report_file.h"
#include "src/updates/status.h"
#include "tests/support/file_limits.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace vorna;
using vorna::testing::TempTree;

namespace {

struct Writer {
    std::string target; // its file name
    std::function<void(std::string const& path)> write;
};

std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

TEST(StateFileWriters, CutShortEachLeavesItsTargetAndOnlyATemporaryFileTheSweepKnows)
{
    std::string const long_text(4096, 'x');
    std::vector<Writer> const writers = {
        {"launch.json", [&](std::string const& path) { (void)launch::write_launch_object(path, {{"pad", long_text}}); }},
        {"updates.json", [](std::string const& path) { (void)updates::write_updates_file(path, 1'700'000'000); }},
        {"pinch-diagnostics.json", [&](std::string const& path) { (void)pinchdiag::replace_file(path, long_text); }},
        {"card.png", [&](std::string const& path) { (void)score::save_card_file(path, long_text); }},
    };
    for (auto const& writer : writers) {
        SCOPED_TRACE(writer.target);
        TempTree tree;
        auto const path = tree.write("folder/" + writer.target, "{}");
        int const status = vorna::testing::run_cut_short([&] { writer.write(path); }, 8);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "ended by " << status;

        EXPECT_EQ(vorna::testing::read_all(path), "{}");
        auto names = names_in(tree.path("folder"));
        std::erase(names, writer.target);
        if (names.size() != 1) {
            ADD_FAILURE() << "beside the target: " << ::testing::PrintToString(names);
            continue;
        }
        EXPECT_TRUE(store::is_atomic_temporary_name(names.front(), writer.target)) << names.front();
    }
}
