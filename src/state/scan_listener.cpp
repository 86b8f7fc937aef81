#include "src/state/scan_listener.h"

#include "src/state/launch_clock.h"

#include "engine/service/transcript/kept_text.h"

#include <malloc.h>

namespace vorna::lib {

void AppScanListener::on_update(api::ScanUpdate const& update)
{
    // A scan leaves its read buffers freed but held by the allocator, and a
    // conversation read a while ago may still keep its decoded text; the
    // program idles between scans, so both go back to the system.
    if (auto const* scanning = std::get_if<api::ScanningUpdate>(&update.kind); scanning && !scanning->scanning) {
        transcript::drop_idle_kept_texts();
        ::malloc_trim(0);
    }
    EventSink sink;
    {
        std::lock_guard lock(m_lock);
        sink = m_sink;
    }
    if (!sink)
        return;
    m_app.post([sink, event = api::page_event(update)] { sink(event); });
}

void AppScanListener::log(std::string const& line)
{
    log_line(line);
}

void AppScanListener::set_event_sink(EventSink sink)
{
    std::lock_guard lock(m_lock);
    m_sink = std::move(sink);
}

} // namespace vorna::lib
