// A save killed at any moment never loses a mark: a child saves a list over
// and over, starting from a damaged file, and is killed at a different point
// each round. Afterwards the live file reads whole with the mark, or the
// damaged original is still there to read, as the file or as its kept copy.
// The verdict holds wherever the kill lands, so the outcome does not depend
// on timing; the delays only spread the kills over the save's steps.

#include "engine/service/cleared/cleared.h"
#include "engine/service/mine/mine.h"
#include "engine/service/open_in/open_in_prefs.h"
#include "engine/service/store/hidden.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna {
namespace {

using nlohmann::json;

constexpr std::string_view kDamaged = "{\"damaged\": ";

struct ListCase {
    std::string file;
    // One save, in the child; n tells the rounds apart.
    std::function<void(std::string const& path, int n)> save;
    // Whether the file, as it is now, holds the mark.
    std::function<bool(std::string const& path)> holds_mark;
};

std::vector<ListCase> cases()
{
    return {
        {"mine.json",
            [](std::string const& path, int n) {
                mine::MineStore store;
                store.path = path;
                json doc = {{"pins", {"/keep"}}, {"projects", {{"/keep", {{"name", "round " + std::to_string(n)}}}}}};
                (void)mine::replace_document(store, doc, 1'700'000'000.0 + n);
            },
            [](std::string const& path) {
                auto load = mine::load_mine_file(path);
                return load.state == store::FileLoadState::Whole && load.document.pins.size() == 1
                    && load.document.pins[0] == "/keep";
            }},
        {"open-in.json",
            [](std::string const& path, int n) {
                open_in_prefs::OpenInPrefs prefs;
                prefs.order = {"keep", "round-" + std::to_string(n)};
                auto state = open_in_prefs::load_open_in_file(path).state;
                (void)open_in_prefs::save_open_in_prefs(path, prefs, state, 1'700'000'000.0 + n);
            },
            [](std::string const& path) {
                auto load = open_in_prefs::load_open_in_file(path);
                return load.state == store::FileLoadState::Whole && load.prefs.order.at(0) == "keep";
            }},
        {"cleared.json",
            [](std::string const& path, int n) {
                cleared::ClearedMarks marks;
                marks.sessions["claude:keep"] = {1000 + n, 0};
                auto state = cleared::read_cleared_file(path).state;
                (void)cleared::save_cleared_marks(path, marks, state, 1'700'000'000.0 + n);
            },
            [](std::string const& path) {
                auto load = cleared::read_cleared_file(path);
                return load.state == store::FileLoadState::Whole && load.marks.sessions.contains("claude:keep");
            }},
        {"hidden.json",
            [](std::string const& path, int n) {
                store::HiddenState hidden;
                hidden.revision = static_cast<std::uint64_t>(n);
                hidden.sessions["codex:keep"] = {.key = "codex:keep", .at = 5, .last = 4, .title = "t", .project = "p"};
                if (store::hidden_load_damaged(store::load_hidden_marks(path))
                    && !store::set_aside_damaged_hidden(path, 1'700'000'000.0 + n))
                    return;
                (void)store::save_hidden_marks(hidden, path);
            },
            [](std::string const& path) {
                auto load = store::load_hidden_marks(path);
                return !store::hidden_load_damaged(load) && load.hidden.sessions.contains("codex:keep");
            }},
    };
}

bool damaged_original_kept(std::string const& folder, std::string const& file)
{
    auto stem = file.substr(0, file.find('.'));
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        bool candidate = name == file || name.starts_with(stem + ".unreadable-");
        if (candidate && testing::read_all(entry.path().string()).starts_with(kDamaged))
            return true;
    }
    return false;
}

TEST(ListSaveKill, AKilledSaveLosesNothing)
{
    constexpr int kRounds = 24;
    for (auto const& list : cases()) {
        for (int round = 0; round < kRounds; ++round) {
            testing::TempTree tree;
            auto path = tree.write(list.file, std::string(kDamaged) + "[");
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int n = 0;; ++n)
                    list.save(path, n);
            }
            ::usleep(static_cast<useconds_t>((round * 373) % 4000));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);

            bool const saved = list.holds_mark(path);
            bool const untouched = damaged_original_kept(tree.root(), list.file);
            EXPECT_TRUE(saved || untouched) << list.file << " round " << round << ": neither the mark nor the original";
            if (saved) {
                EXPECT_TRUE(untouched) << list.file << " round " << round << ": saved, but the original is gone";
            }
        }
    }
}

} // namespace
} // namespace vorna
