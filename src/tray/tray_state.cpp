/*
 * Applies the page's tray state to the tray item and describes it for the self-test. The last
 * accepted state is kept in the app's state, and both set_tray_icon and redraw_tray_icon read from
 * it, so set_tray_state has to store before it draws. The style is read from the live settings at
 * each draw, which is why a redraw without a new state picks up a changed setting.
 */
#include "src/tray/tray_state.h"

#include "engine/foundations/text.h"
#include "src/tray/tray_icons.h"

namespace vorna::lib {

namespace {

using nlohmann::json;

TrayPicture picture_for(bool asking)
{
    return asking ? TrayPicture::Asking : TrayPicture::Rest;
}

Result<json> icon_report_json(bool asking, bool colour)
{
    auto const report = VORNA_TRY(tray_icon_report(picture_for(asking), colour));
    // The inner pair of numbers becomes a two-element array, such as [44, 36]. The library's
    // default object sorts its keys, so the order written here does not matter.
    return json {{"bytes", report.bytes}, {"coloured", report.coloured}, {"drawn", report.drawn},
        {"name", report.name}, {"px", {report.width, report.height}}};
}

Result<json> style_reports_json(bool colour)
{
    json reports;
    reports["asking"] = VORNA_TRY(icon_report_json(true, colour));
    reports["rest"] = VORNA_TRY(icon_report_json(false, colour));
    return reports;
}

} // namespace

bool tray_icon_in_colour(AppHandle const& app)
{
    return app.states.app()->live.copy().menubar_icon != "mono";
}

Result<void> set_tray_icon(AppHandle const& app, bool asking)
{
    auto& tray = app.platform.tray();
    if (!tray.exists())
        return fail(std::string(kNoTray));
    // The title comes from the kept state but asking comes from the caller; without a kept state
    // the title is empty and no badge is drawn.
    auto const kept = app.states.app()->tray_state.copy();
    TrayIconLook const look {
        .picture = picture_for(asking),
        .colour = tray_icon_in_colour(app),
        // Mono takes the panel's own text colour, light on a dark panel.
        .ink = tray.panel_is_dark() ? kTrayInkOnDark : kTrayInkOnLight,
        .title = kept ? kept->title : std::string(),
    };
    // A failure to build the icon returns before the tray is touched, leaving the item's present
    // icon in place.
    tray.set_icon(VORNA_TRY(tray_icon(look)));
    return {};
}

Result<void> set_tray_state(AppHandle const& app, TrayState const& state)
{
    // Checked before anything is stored, so a refused title leaves the earlier state in force.
    if (scanner::text::count_scalars(state.title) > kTrayTitleMaxChars)
        return fail(std::string(kTitleTooLong));
    app.states.app()->tray_state.change([&](std::optional<TrayState>& kept) { kept = state; });
    // On failure, such as no tray, the title and tooltip are not set, yet the new state remains
    // kept for a later redraw.
    VORNA_TRY(set_tray_icon(app, state.asking));
    auto& tray = app.platform.tray();
    tray.set_title(state.title);
    tray.set_tooltip(state.tooltip);
    return {};
}

void redraw_tray_icon(AppHandle const& app)
{
    // The result is dropped on purpose of the void signature: a caller that only wants a refresh
    // does not learn that there was no tray.
    auto const kept = app.states.app()->tray_state.copy();
    (void)set_tray_icon(app, kept && kept->asking);
}

Result<json> debug_tray(AppHandle const& app)
{
    auto const kept = app.states.app()->tray_state.copy();
    bool const colour = tray_icon_in_colour(app);
    json report;
    // Null tells "no state yet" apart from a state whose asking is false.
    report["asking"] = kept ? json(kept->asking) : json(nullptr);
    report["asking_vived"] = VORNA_TRY(icon_report_json(true, colour));
    report["colour"] = VORNA_TRY(style_reports_json(true));
    report["icon"] = colour ? "colour" : "mono";
    report["mono"] = VORNA_TRY(style_reports_json(false));
    report["rest"] = VORNA_TRY(icon_report_json(false, colour));
    // Each state has its own image; none is shared between them.
    report["same_image"] = false;
    // Mono pictures take the part of other desktops' template images.
    report["template"] = !colour;
    report["title"] = kept ? json(kept->title) : json(nullptr);
    report["tooltip"] = kept ? json(kept->tooltip) : json(nullptr);
    report["vived"] = nullptr;
    if (kept)
        report["vived"] = VORNA_TRY(icon_report_json(kept->asking, colour));
    return report;
}

} // namespace vorna::lib
