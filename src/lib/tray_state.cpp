#include "src/lib/tray_state.h"

#include "engine/foundations/text.h"
#include "src/lib/setup.h"

namespace vorna::lib {

Result<void> set_tray_icon(AppHandle const& app, bool asking)
{
    if (!app.platform.tray().exists())
        return std::unexpected(std::string(kNoTray));
    show_tray_icon(app, asking ? TrayPicture::Asking : TrayPicture::Rest);
    return {};
}

Result<void> set_tray_state(AppHandle const& app, TrayState const& state)
{
    if (scanner::text::count_scalars(state.title) > kTrayTitleMaxChars)
        return std::unexpected(std::string(kTitleTooLong));
    app.states.app()->tray_state.change([&](std::optional<TrayState>& kept) { kept = state; });
    VORNA_TRY(set_tray_icon(app, state.asking));
    auto& tray = app.platform.tray();
    tray.set_title(state.title);
    tray.set_tooltip(state.tooltip);
    return {};
}

void redraw_tray_icon(AppHandle const& app)
{
    auto const kept = app.states.app()->tray_state.copy();
    (void)set_tray_icon(app, kept && kept->asking);
}

} // namespace vorna::lib
