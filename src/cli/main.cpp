// The vorna command: its run over the process's arguments and environment.

#include "engine/foundations/homes.h"
#include "src/cli/cli.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto const run = vorna::cli::run_cli(arguments, vorna::scanner::process_env);
    std::fwrite(run.out.data(), 1, run.out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(run.err.data(), 1, run.err.size(), stderr);
    return run.status;
}
