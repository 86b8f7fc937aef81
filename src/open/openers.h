#pragma once

// Carrying out an open plan, one step per call. The system opener opens
// links, brings apps forward and runs self-deleting scripts in a terminal;
// the fake one of test runs opens nothing and writes one line per step to
// the fake log instead.

#include "engine/foundations/result.h"
#include "src/open/plans.h"
#include "src/platform/session_desktop.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::open {

inline constexpr std::string_view kNotInATestRunStep = "not in a test run";
inline constexpr std::string_view kLinkNotTaken = "The link was not taken.";
inline constexpr std::string_view kNoFront = "could not bring the app to the front";
inline constexpr std::string_view kTerminalDidNotOpen = "The terminal did not open";

class SessionOpener {
public:
    virtual ~SessionOpener() = default;
    [[nodiscard]] virtual Result<void> perform(OpenStep const& step) = 0;
};

// The fake log line of a step: compact JSON; a prompt, and the folder it
// is handed over in, appear only as a length and a hash.
std::string fake_log_line(OpenStep const& step);

// One line added at the end of a log file, made if missing.
Result<void> append_line(std::string const& path, std::string const& line);

// The word of the app in the fake log: "claude", "codex", "antigravity",
// "terminal".
std::string_view front_app_word(FrontApp app);

// The bundle identifier asked for when the app is not found or has none.
std::string_view front_app_bundle_id(FrontApp app);

// One of the four link forms this application opens: a trusted continue
// link of Claude or a Codex thread link, or a new-session link that splits
// and decodes strictly.
bool is_openable_link(std::string_view link);

class FakeSessionOpener final : public SessionOpener {
public:
    explicit FakeSessionOpener(std::string log_path) : m_log_path(std::move(log_path)) {}
    Result<void> perform(OpenStep const& step) override;

private:
    std::string m_log_path;
};

// The system opener's view of the run: whether side effects are allowed,
// and how a refused one is recorded.
struct RunGate {
    std::function<bool()> allows_side_effects;
    std::function<void()> refuse;
};

class SystemSessionOpener final : public SessionOpener {
public:
    SystemSessionOpener(platform::SessionDesktop& desktop, RunGate gate, std::string scripts_folder,
        std::string agy)
        : m_desktop(desktop), m_gate(std::move(gate)), m_scripts_folder(std::move(scripts_folder)),
          m_agy(std::move(agy))
    {
    }
    Result<void> perform(OpenStep const& step) override;

private:
    Result<void> open_link(std::string const& url);
    Result<void> bring_forward(FrontApp app);
    Result<void> run_script(OpenStep const& step);

    platform::SessionDesktop& m_desktop;
    RunGate m_gate;
    std::string m_scripts_folder;
    std::string m_agy;
};

} // namespace vorna::open
