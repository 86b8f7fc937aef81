/*
 * Decides from the command line and the environment which mode the process runs in, and looks up
 * single flags and their values. process_arguments reads the arguments afresh on each call, while
 * run_mode keeps its first answer for the life of the process. run_mode_for checks the arguments
 * before it weighs anything else, so a bad flag gives Refused even in a test environment. The
 * published mode is separate state, which run_mode neither reads nor writes.
 */
#include "src/config/run_flags.h"

#include "engine/foundations/homes.h"
#include "engine/foundations/text.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

namespace vorna::config {

namespace {

namespace text = scanner::text;

// The part before the first "=", and whether there is an "=" at all.
struct SplitArgument {
    std::string_view name;
    std::optional<std::string_view> value;
};

SplitArgument split_argument(std::string_view argument)
{
    // Only the first "=" splits: "--a=b=c" gives "--a" and "b=c", and "--a=" gives an empty value,
    // which is not the same as none. The views point into the argument's text, which must outlive
    // them.
    auto equals = argument.find('=');
    if (equals == std::string_view::npos)
        return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

RunFlag const* flag_named(std::string_view name)
{
    auto found = std::ranges::find(kRunFlags, name, &RunFlag::name);
    return found == kRunFlags.end() ? nullptr : &*found;
}

bool is_selftest_suite(std::string_view value)
{
    return std::ranges::find(kSelftestSuites, value) != kSelftestSuites.end();
}

std::string selftest_suite_list()
{
    std::string list;
    for (auto suite : kSelftestSuites) {
        if (!list.empty())
            list += ", ";
        list += suite;
    }
    return list;
}

bool value_kind_allows(ValueKind kind, bool carries_value)
{
    switch (kind) {
    case ValueKind::Optional:
        return true;
    case ValueKind::Required:
        return carries_value;
    case ValueKind::None:
        return !carries_value;
    }
    return false;
}

Result<void> check_flag_argument(std::string const& argument)
{
    auto [name, value] = split_argument(argument);
    auto const* flag = flag_named(name);
    if (!flag)
        return fail(argument + ": not an argument this binary knows");
    // Tested ahead of the kind so that a wrong suite gets the list of suites in its message; a
    // bare "--selftest" has no value and goes on to the kind check.
    if (flag->name == "--selftest" && value && !is_selftest_suite(*value))
        return fail(argument + ": not a self-test mode (" + selftest_suite_list() + ")");
    if (!value_kind_allows(flag->kind, value.has_value()))
        return fail(argument + ": " + std::string(name) + " is not written that way");
    return {};
}

std::vector<std::string> read_command_line()
{
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each argument ends in a null byte, so two nulls in a row keep an empty argument in its
    // place. An unreadable file leaves no bytes and gives an empty list.
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        arguments.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// Marks a cell that holds no mode; no RunMode may take this value, or published_run_mode would
// report it as none.
constexpr std::uint8_t kUnpublished = 0xFF;
std::atomic<std::uint8_t> published_cell {kUnpublished};

} // namespace

std::string_view run_mode_name(RunMode mode)
{
    switch (mode) {
    case RunMode::Real:
        return "Real";
    case RunMode::Test:
        return "Test";
    case RunMode::Lab:
        return "Lab";
    case RunMode::Refused:
        return "Refused";
    }
    return "Test";
}

bool is_flag_argument(std::string_view argument)
{
    return argument.size() >= 2 && argument.starts_with("--");
}

Result<void> parse_run_flags(std::span<std::string const> arguments)
{
    for (auto const& argument : arguments) {
        // Arguments are read as text; one that is not cannot be judged, so the
        // start is refused rather than guessed at.
        if (!text::is_valid_utf8(argument))
            return fail(text::lossy_utf8(argument) + ": not an argument this binary knows");
        // Anything without a leading "--", such as a path or "-x", passes without a look at the
        // flag table.
        if (!is_flag_argument(argument))
            continue;
        VORNA_TRY(check_flag_argument(argument));
    }
    return {};
}

FlagLookup find_flag_in(std::span<std::string const> arguments, std::string_view name)
{
    for (auto const& argument : arguments) {
        auto split = split_argument(argument);
        if (split.name != name)
            continue;
        if (split.value)
            return {true, std::string(*split.value)};
        return {true, std::nullopt};
    }
    return {};
}

std::vector<std::string> process_arguments()
{
    auto arguments = read_command_line();
    // The list is empty when the command line could not be read, and erasing from an empty vector
    // is undefined.
    if (!arguments.empty())
        arguments.erase(arguments.begin()); // the program
    return arguments;
}

FlagLookup find_flag(std::string_view name)
{
    return find_flag_in(process_arguments(), name);
}

std::optional<std::string> environment_value(EnvironmentLookup const& environment, std::string_view name)
{
    auto value = environment(name);
    if (!value || value->empty() || !text::is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

bool test_environment_on(EnvironmentLookup const& environment)
{
    // Looked up directly because only the exact text "1" counts; "true" or "yes" does not turn the
    // test environment on.
    auto standin = environment("AGENT_VORNA_STANDIN");
    if (standin && *standin == "1")
        return true;
    return environment_value(environment, "AGENT_VORNA_TEST_DIR").has_value();
}

RunMode run_mode_for(std::span<std::string const> arguments, bool test_environment)
{
    if (!parse_run_flags(arguments))
        return RunMode::Refused;
    if (arguments.empty())
        return test_environment ? RunMode::Test : RunMode::Real;
    auto const flags = std::ranges::count_if(arguments, [](auto const& a) { return is_flag_argument(a); });
    // Outside a test environment, no flags means Real even when other arguments are present, and
    // two or more mean Test; exactly one goes on to the step below. So "notes.txt" alone gives
    // Real, and "--pinch-lab" beside a second accepted flag gives Test.
    if (test_environment || flags != 1)
        return test_environment || flags > 0 ? RunMode::Test : RunMode::Real;
    bool const lab = std::ranges::any_of(arguments, [](auto const& a) { return a == "--pinch-lab"; });
    return lab ? RunMode::Lab : RunMode::Test;
}

RunMode load_run_config()
{
    auto const arguments = process_arguments();
    return run_mode_for(arguments, test_environment_on(scanner::process_env));
}

RunMode run_mode()
{
    // A local static is set up once, even when several threads call at the same time, so later
    // changes to the environment leave the mode as it was.
    static RunMode const kept = load_run_config();
    return kept;
}

std::optional<RunMode> published_run_mode()
{
    auto const value = published_cell.load();
    if (value == kUnpublished)
        return std::nullopt;
    return static_cast<RunMode>(value);
}

void publish_run_mode(RunMode mode)
{
    published_cell.store(static_cast<std::uint8_t>(mode));
}

void reset_published_run_mode_for_tests()
{
    published_cell.store(kUnpublished);
}

} // namespace vorna::config
