// The layer check reads the libraries and their links from the trees' CMake
// files, and allows an include only where the including file's library
// links the included one, directly or through others. A small tree of its
// own: an engine of one layer; below the application's floors "low", with
// "left" and "right" beside each other above it and "top" over "left"; and
// a program whose own file links "top" and "right".

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

using vorna::testing::ScopedEnv;
using vorna::testing::TempTree;

namespace {

// The interface library has no sources and only passes vorna_base on. A floor that links
// vorna_engine may therefore include files of the base layer, which makes the check follow links
// through it.
constexpr char kEngineCMake[] = R"cmake(# The layers.
function(vorna_engine_layer name folder)
  file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  add_library(${name} STATIC ${layer_sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

vorna_engine_layer(vorna_base base)
add_library(vorna_engine INTERFACE)
target_link_libraries(vorna_engine INTERFACE vorna_base)
)cmake";

// The text holds things a careless reader would trip over: a quote, a parenthesis and a # inside a
// comment, a call spread over two lines, and a message whose string looks like an include and like
// the end of a call. The filter takes main.cpp out of the top floor, so that file belongs to the
// program.
constexpr char kSrcCMake[] = R"cmake(# The floors; a quoted "(" or # here is no call.
function(vorna_app_floor name folder)
  file(GLOB_RECURSE floor_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER floor_sources EXCLUDE REGEX "/src/top/main\\.cpp$")
  add_library(${name} STATIC ${floor_sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

vorna_app_floor(vorna_low low vorna_engine)
vorna_app_floor(vorna_left left
  vorna_low)
vorna_app_floor(vorna_right right vorna_low)
vorna_app_floor(vorna_top top vorna_left)
message(STATUS "#include \"src/right/right.h\" ) (")
add_executable(program ${CMAKE_CURRENT_SOURCE_DIR}/top/main.cpp)
target_link_libraries(program PRIVATE vorna_top vorna_right)
)cmake";

// A tree that passes as it stands, so a fault found later comes from the one file a case adds. In
// it main.cpp includes the right floor, which the program links, though the top floor itself does
// not.
struct Tree {
    TempTree files;

    Tree()
    {
        files.write("engine/CMakeLists.txt", kEngineCMake);
        files.write("src/CMakeLists.txt", kSrcCMake);
        files.write("engine/base/base.h", "#pragma once\n");
        files.write("src/low/low.h", "#pragma once\n#include \"engine/base/base.h\"\n");
        files.write("src/left/left.h", "#pragma once\n#include \"src/low/low.h\"\n");
        files.write("src/right/right.h", "#pragma once\n#include \"src/low/low.h\"\n");
        files.write("src/top/top.h", "#pragma once\n#include \"src/left/left.h\"\n");
        files.write("src/top/top.cpp", "#include \"src/top/top.h\"\n#include \"src/low/low.h\"\n"
                                       "#include \"engine/base/base.h\"\n");
        files.write("src/top/main.cpp", "#include \"src/top/top.h\"\n#include \"src/right/right.h\"\n");
    }
};

struct Outcome {
    // Stays at -1 when the check could not be started or was ended by a signal. Neither matches
    // the 0 or 1 the cases expect, so such a run fails them.
    int status = -1;
    std::string output;
};

Outcome check(std::string const& root)
{
    // Errors are sent into the same pipe as normal output, so a fault is found whichever stream it
    // was written to. The single quotes hold as long as the root's path contains none itself.
    std::string const command = std::string(VORNA_SOURCE_DIR) + "/tools/check-layers '" + root + "' 2>&1";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[4096];
    // The output is read to its end before the pipe is closed, so a long report cannot leave the
    // child blocked or cut short. Closing then waits for the child and gives its status.
    while (auto const read = std::fread(buffer, 1, sizeof buffer, pipe))
        outcome.output.append(buffer, read);
    int const status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace

TEST(CheckLayers, AllowsWhatTheLinksReachAndRefusesTheRest)
{
    // Stays in force until the test ends, so it covers the trees made in the loop and the check
    // process started for each.
    ScopedEnv tmpdir {"TMPDIR", vorna::testing::kNonTemporaryTmpdir};

    struct Case {
        char const* name;
        char const* file;
        char const* text;
        char const* fault; // empty: the tree passes
    };
    // The number after the path is the line of the include, which is why the case that starts with
    // a comment expects 2. The loose file includes nothing and is faulted for its place alone, so
    // its message has no line number.
    std::vector<Case> const cases = {
        {"a floor two below, reached through the one between", "src/top/more.cpp", "#include \"src/low/low.h\"\n", ""},
        {"a floor beside, not linked", "src/left/left.cpp", "#include \"src/right/right.h\"\n",
            "src/left/left.cpp:1: vorna_left includes src/right/right.h of vorna_right, which vorna_left does not link"},
        {"a floor above", "src/low/low.cpp", "#include \"src/top/top.h\"\n",
            "src/low/low.cpp:1: vorna_low includes src/top/top.h of vorna_top, which vorna_low does not link"},
        {"what only the program links", "src/top/more.cpp", "// the program links it\n#include \"src/right/right.h\"\n",
            "src/top/more.cpp:2: vorna_top includes src/right/right.h of vorna_right, which vorna_top does not link"},
        {"the engine into the application", "engine/base/base.cpp", "#include \"src/low/low.h\"\n",
            "engine/base/base.cpp:1: vorna_base includes src/low/low.h of vorna_low, which vorna_base does not link"},
        {"a file in no library's folder", "src/loose.cpp", "", "src/loose.cpp: in no library's folder"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        tree.files.write(c.file, c.text);
        auto const outcome = check(tree.files.root());
        if (std::string(c.fault).empty()) {
            EXPECT_EQ(outcome.status, 0) << outcome.output;
        } else {
            EXPECT_EQ(outcome.status, 1) << outcome.output;
            // The fault is looked for inside the output, so the check may print other lines around
            // it; the exit status is compared exactly.
            EXPECT_NE(outcome.output.find(c.fault), std::string::npos) << outcome.output;
        }
    }
}
