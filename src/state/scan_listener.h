#pragma once

// The application's scan listener: the engine's lines become diagnostic
// lines, and its updates become page events delivered on the main thread to
// whoever the command bridge names (nobody until a page listens).

#include "engine/service/api/listener.h"
#include "src/platform/app.h"

#include <functional>
#include <mutex>

namespace vorna::lib {

class AppScanListener final : public api::ScanListener {
public:
    explicit AppScanListener(platform::App& app) : m_app(app) {}

    void on_update(api::ScanUpdate const& update) override;
    void log(std::string const& line) override;

    using EventSink = std::function<void(api::PageEvent const& event)>;
    void set_event_sink(EventSink sink);

private:
    platform::App& m_app;
    std::mutex m_lock;
    EventSink m_sink;
};

} // namespace vorna::lib
