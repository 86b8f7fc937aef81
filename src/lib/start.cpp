#include "src/lib/start.h"

#include <cstring>
#include <exception>
#include <pthread.h>

namespace vorna::lib {

namespace {

struct StackWork {
    std::function<void()> work;
    std::exception_ptr failure;
};

void* run_stack_work(void* argument)
{
    auto* job = static_cast<StackWork*>(argument);
    try {
        job->work();
    } catch (...) {
        job->failure = std::current_exception();
    }
    return nullptr;
}

} // namespace

std::string refusal_line(std::string_view message)
{
    return "agent-vorna: not started. " + std::string(message)
        + ". The app itself takes no arguments; the test modes are listed in README.md.";
}

std::optional<EarlyEnd> end_before_context(std::span<std::string const> arguments)
{
    if (auto checked = config::parse_run_flags(arguments); !checked)
        return EarlyEnd {kStatusRefused, "", refusal_line(checked.error()) + "\n"};
    if (config::find_flag_in(arguments, "--turns-check").present)
        return EarlyEnd {kStatusRefused, std::string(kTurnsCheckLine) + "\n", ""};
    return std::nullopt;
}

std::optional<EarlyEnd> end_after_context(std::span<std::string const> arguments)
{
    if (config::find_flag_in(arguments, "--updater-selftest").present)
        return EarlyEnd {kStatusRefused, std::string(kUpdaterSelftestLine) + "\n", ""};
    return std::nullopt;
}

Result<void> run_on_large_stack(std::function<void()> work, std::size_t stack_bytes)
{
    StackWork job {std::move(work), nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread {};
    if (error == 0)
        error = pthread_create(&thread, &attributes, run_stack_work, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    pthread_setname_np(thread, "generated-ctx");
    pthread_join(thread, nullptr);
    if (job.failure)
        std::rethrow_exception(job.failure); // the caller's own work failed; it reports it
    return {};
}

} // namespace vorna::lib
