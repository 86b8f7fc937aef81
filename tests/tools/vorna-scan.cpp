// Runs the engine without the application, for tests and benchmarks:
//
//   vorna-scan --data DIR [--scans N] [--now SECONDS]
//
// It scans the agents' files under $HOME (and the agents' own variables such
// as CLAUDE_CONFIG_DIR and CODEX_HOME), keeps its catalog and state in DIR,
// runs N scans one after another (default 1) through the engine's own scan
// requests and scan thread, and writes the last scan document's text to
// standard output. Diagnostic lines go to standard error as the engine
// writes them. Exit status: 0 when the last scan was good, 1 when it failed,
// 2 on bad arguments.

#include "engine/service/api/api.h"
#include "engine/service/api/listener.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vorna;

struct Arguments {
    std::string data;
    int scans = 1;
    std::optional<std::int64_t> now_ms;
};

// Lines go to standard error; the end of each scan is signalled.
class WaitingListener : public api::StderrScanListener {
public:
    void on_update(api::ScanUpdate const& update) override
    {
        if (auto const* scanning = std::get_if<api::ScanningUpdate>(&update.kind); scanning && !scanning->scanning) {
            std::lock_guard lock(m_lock);
            ++m_finished;
            m_changed.notify_all();
        }
    }

    void wait_for(int finished)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_finished >= finished; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_finished = 0;
};

[[noreturn]] void usage(std::string_view message)
{
    fmt::print(stderr, "vorna-scan: {}\n", message);
    std::exit(2);
}

template <class Number>
std::optional<Number> number_of(std::string_view text)
{
    Number value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Arguments parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc)
            usage(fmt::format("{} needs a value", flag));
        std::string_view value = argv[++i];
        if (flag == "--data") {
            arguments.data = value;
        } else if (flag == "--scans") {
            auto scans = number_of<int>(value);
            if (!scans || *scans < 1)
                usage("--scans takes a whole number of at least 1");
            arguments.scans = *scans;
        } else if (flag == "--now") {
            auto seconds = number_of<double>(value);
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
                usage("--now takes seconds since 1970");
            arguments.now_ms = static_cast<std::int64_t>(std::llround(*seconds * 1000.0));
        } else {
            usage(fmt::format("unknown argument {}", flag));
        }
    }
    if (arguments.data.empty())
        usage("--data DIR is required");
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    auto arguments = parse(argc, argv);
    char const* home = std::getenv("HOME");
    if (!home || !*home)
        usage("HOME is not set");

    auto listener = std::make_shared<WaitingListener>();
    api::EngineSetup setup;
    setup.home = home;
    setup.data_dir = arguments.data;
    setup.cache_dir = arguments.data + "/cache";
    setup.pinned_now_ms = arguments.now_ms;
    setup.listener = listener;
    setup.real_data = true;
    auto engine = api::new_engine(std::move(setup));

    for (int scan = 1; scan <= arguments.scans; ++scan) {
        if (!api::start_scan(engine, scan == 1 ? "launch" : "timer", false))
            usage("the engine refused the scan");
        listener->wait_for(scan);
    }

    auto const last = engine->last_scan.snapshot();
    if (last.error || !last.json)
        return 1;
    std::fwrite(last.json->data(), 1, last.json->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
