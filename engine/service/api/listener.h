#pragma once

// What the engine tells the application through its scan listener, and the
// page events the application makes of it: a changed scan status, a change
// of the scanning flag and a changed hidden list. Also the diagnostic line
// that the listener's log writes.

#include "engine/foundations/store.h"
#include "engine/service/api/api.h"
#include "engine/service/api/status.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorna::api {

struct ScanningUpdate {
    bool scanning = false;
};

struct ScanStatusUpdate {
    ScanStatus status;
};

struct HiddenUpdate {
    store::HiddenState hidden;
};

struct ScanUpdate {
    std::variant<ScanningUpdate, ScanStatusUpdate, HiddenUpdate> kind;
};

inline constexpr std::string_view kScanningEvent = "vorna://scanning";
inline constexpr std::string_view kScanEvent = "vorna://scan";
inline constexpr std::string_view kHiddenStateEvent = "vorna://hidden-state";

struct PageEvent {
    std::string_view name;
    std::string payload; // JSON text
    bool operator==(PageEvent const&) const = default;
};

// Hand an update or a line to the engine's listener, when it has one. Never
// call these with an engine lock held, except log as its callers say.
void announce(Engine& engine, ScanUpdate update);
void engine_log(Engine& engine, std::string const& line);

// The event an update becomes. A status goes without its document text: the
// page fetches the document only when the hash moved.
PageEvent page_event(ScanUpdate const& update);

// Appends the hidden list as one compact object: revision, sessions,
// projects, each mark's members in their fixed order, unset times left out.
void hidden_state_json(store::HiddenState const& hidden, std::string& out);

// "[vorna +<ms>ms] <text>", ms counted from the launch instant; 0 before the
// instant exists or when the clock reads earlier than it.
std::string diagnostic_line(std::optional<std::chrono::steady_clock::time_point> launch,
    std::chrono::steady_clock::time_point now, std::string_view text);

// A listener for tools without a window: lines go to standard error, whole,
// one writer at a time; updates are dropped.
class StderrScanListener : public ScanListener {
public:
    explicit StderrScanListener(std::chrono::steady_clock::time_point launch = std::chrono::steady_clock::now())
        : m_launch(launch)
    {
    }
    void on_update(ScanUpdate const&) override { }
    void log(std::string const& line) override;

private:
    std::chrono::steady_clock::time_point m_launch;
};

} // namespace vorna::api
