/*
 * Keeps the list of apps that can open a project's folder and opens a folder in one of them. The
 * list lives in the engine's open-in store; most commands call ensure_app_list before using it,
 * and views pass through open_in_apps_json for their icons. Adding an app blocks its task while
 * the chooser runs on the main thread, with a flag raised meanwhile. Opening a folder checks the
 * folder, then the app, then the request, and hides the pop-down last. In a test run, a choice
 * planted beforehand replaces the chooser.
 */
#include "src/bridge/open_in_commands.h"

#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "engine/service/api/commands.h"
#include "engine/service/open_in/open_in_changes.h"
#include "src/bridge/helpers.h"
#include "src/bridge/session_openers.h"
#include "src/state/launch_clock.h"
#include "src/popdown/popdown.h"
#include "src/popdown/window_events.h"
#include "src/open/app_entries.h"
#include "src/open/app_icons.h"
#include "src/open/folder_openers.h"
#include "src/open/links.h"
#include "src/platform/guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace vorna::bridge {

namespace {

namespace fs = std::filesystem;
using open_in_prefs::OpenInStore;

constexpr std::string_view kOnlyInTestRun = "only in a test run";
constexpr std::string_view kChooseAnApp = "Choose an app.";
constexpr std::string_view kNotAnApp = "That is not an app.";
constexpr std::string_view kUnreadableApp = "That app's information could not be read.";
constexpr std::string_view kNotOffered = "That app is not offered any more.";
constexpr std::string_view kNoRecordedFolder = "This session didn't record its folder.";
constexpr std::string_view kUnknownFolder = "Vorna doesn't know this folder.";
constexpr std::string_view kNoLongerHere = "This folder is no longer on this computer.";
constexpr std::string_view kNothingToOpen = "Stand-in data: nothing to open.";
constexpr std::string_view kUnknownAction = "unknown action";
// Bounds the sleep in take_choice whatever hold was set.
constexpr std::uint64_t kHoldCapMs = 3000;
constexpr std::uint64_t kHeldChoiceMs = 400;

lib::OpenInState& open_in_state(CommandContext const& context)
{
    return *context.app.states.open_in();
}

OpenInStore& store_of(CommandContext const& context)
{
    return open_in_state(context).engine->open_in;
}

std::int64_t now_ms(CommandContext const& context)
{
    return api::engine_now_ms(*open_in_state(context).engine);
}

Result<Answer> with_icons(CommandContext const& context, Result<nlohmann::json> view)
{
    // An error passes through untouched; icons are added only to a view that was really read.
    if (!view)
        return std::unexpected(view.error());
    return json_answer(open_in_apps_json(context, std::move(*view)));
}

std::string folder_of_store(OpenInStore const& store)
{
    // A store path of /a/b/open-in.json gives /a/b.
    return fs::path(store.path).parent_path().string();
}

nlohmann::json files_answer(OpenInStore const& store)
{
    auto const folder = folder_of_store(store);
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep a missing folder from throwing: the loop ends at once and the list
    // of names stays empty.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        if (name.starts_with("open-in"))
            names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting keeps the answer the same from run to run.
    std::ranges::sort(names);
    std::ifstream in(store.path);
    // Stays null when the file cannot be opened, which sets a missing file apart from an empty
    // one, whose text is "".
    nlohmann::json text = nullptr;
    if (in)
        text = std::string(std::istreambuf_iterator<char>(in), {});
    return {{"files", names}, {"text", text}};
}

// The test runs' stand-ins for chosen apps: desktop entries of their own.
Result<void> make_fake_app(CommandContext const& context, std::string const& bundle, std::string const& name,
    bool folders)
{
    auto const apps = fs::path(folder_of_store(store_of(context))) / "apps";
    std::error_code error;
    fs::create_directories(apps, error);
    if (error)
        return std::unexpected(error.message());
    // The bundle names the file, so com.example.editor becomes apps/com.example.editor.desktop
    // beside the store's file. Making the same app again overwrites its entry.
    auto const path = (apps / (bundle + ".desktop")).string();
    std::ofstream out(path, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true %F\n";
    if (folders)
        out << "MimeType=inode/directory;\n";
    out.close();
    // Checked after the close, because buffered text may reach the disk only then and a failed
    // write would otherwise go unnoticed.
    if (!out)
        return std::unexpected("could not write " + path);
    // Planted only once the entry is written, so a failed write leaves the earlier choice as it
    // was.
    open_in_state(context).test_choice.change([&](std::optional<std::string>& choice) { choice = path; });
    return {};
}

Result<open_in_prefs::AppInfo> read_chosen_app(std::string const& path)
{
    // The path's form is judged before the disk is touched, then the file's kind, then its
    // contents; each step has its own message for the page.
    if (!open::is_chosen_entry_path(path))
        return std::unexpected(std::string(kChooseAnApp));
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::unexpected(std::string(kNotAnApp));
    std::ifstream in(path);
    std::string const text {std::istreambuf_iterator<char>(in), {}};
    auto info = open::app_info_of_entry(fs::path(path).filename().string(), text);
    if (!info)
        return std::unexpected(std::string(kUnreadableApp));
    return *info;
}

Chosen take_choice(CommandContext const& context, platform::AskingWindow const& asking)
{
    auto& state = open_in_state(context);
    // Raised before any waiting, so that a pop-down losing focus to the chooser can be told from
    // one the user left. Every return below has to lower it again.
    lib::set_chooser_open(true);
    // Taken and zeroed in one step, so a hold delays one choice and not the next.
    auto const hold = state.hold_ms.exchange(0);
    if (state.in_test_run) {
        // A hold of 400 sleeps 400 ms; one of 5000 would sleep 3000. The chooser flag stays up
        // meanwhile, which gives a test time to look at it.
        if (hold > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(hold, kHoldCapMs)));
        std::optional<std::string> choice;
        // The planted choice is used up here: a second call without a new one gets none, which
        // open_in_add answers as canceled.
        state.test_choice.change([&](std::optional<std::string>& held) { choice = std::exchange(held, std::nullopt); });
        lib::set_chooser_open(false);
        return choice;
    }
    if (!platform::guard_allows_side_effects()) {
        platform::guard_refuse_activate_other();
        // No chooser was shown, so the flag drops at once instead of a moment later.
        lib::set_chooser_open(false);
        return std::unexpected(std::string(kNotInATestRun));
    }
    auto& choosers = context.app.platform.choosers();
    // The lambda holds choosers and asking by reference; both outlast it because this call waits
    // until the chooser has answered.
    auto chosen = choose_on_main_thread(context, [&] { return choosers.choose_app(asking); });
    // The focus comes back to the pop-down a moment after the chooser goes.
    lib::clear_chooser_open_later();
    return chosen;
}

} // namespace

// Posts the chooser to the main thread and blocks until its result arrives. It must be called from
// another thread: on the main thread, the wait would keep the posted work from running.
Chosen choose_on_main_thread(CommandContext const& context, std::function<Chosen()> const& chooser)
{
    // Shared with the posted work, because the waiting side may wake and return while set_value is
    // still finishing; a promise on this stack would be gone by then.
    auto answer = std::make_shared<std::promise<Chosen>>();
    auto future = answer->get_future();
    context.app.platform.app().post([answer, chooser] { answer->set_value(chooser()); });
    return future.get();
}

void ensure_app_list(CommandContext const& context, bool refresh)
{
    auto& state = open_in_state(context);
    auto& store = state.engine->open_in;
    // Probing is skipped when a list is already there, so repeated calls cost little; refresh
    // forces it.
    if (!refresh && open_in_prefs::has_app_list(store))
        return;
    auto& desktop = context.app.platform.session_desktop();
    open_in_prefs::AppProbe const probe = state.in_test_run
        ? open_in_prefs::AppProbe(open_in_prefs::standin_app_path)
        : open_in_prefs::AppProbe(
              [&desktop](std::string_view bundle) { return desktop.app_path_for_bundle_id(std::string(bundle)); });
    open_in_prefs::store_app_list(store, open_in_prefs::builtin_apps(probe), state.in_test_run);
}

nlohmann::json open_in_apps_json(CommandContext const& context, nlohmann::json view)
{
    auto& state = open_in_state(context);
    // A test run's view, or one without an array of apps, comes back unchanged, so its apps gain
    // no icon member.
    if (state.in_test_run || !view.is_object() || !view.contains("apps") || !view["apps"].is_array())
        return view;
    auto& desktop = context.app.platform.session_desktop();
    for (auto& app : view["apps"]) {
        std::optional<std::string> icon;
        if (app.contains("id") && app["id"].is_string()) {
            // The store's lock is taken and let go inside. An icon not drawn
            // yet comes as none: it is drawn off the main loop, and the page
            // has it when it asks for the list again.
            if (auto found = open_in_prefs::find_app(state.engine->open_in, app["id"].get<std::string>()))
                icon = open::app_icon_data_url(desktop, found->path);
        }
        // Written even when no icon was found, so the page sees null rather than a missing member.
        app["icon"] = icon ? nlohmann::json(*icon) : nlohmann::json(nullptr);
    }
    return view;
}

Result<Answer> open_in_get(CommandContext const& context, bool refresh)
{
    ensure_app_list(context, refresh);
    return with_icons(context, open_in_prefs::view(store_of(context)));
}

Result<Answer> open_in_set(CommandContext const& context, nlohmann::json const& prefs)
{
    ensure_app_list(context, false);
    // An error from the store returns here, before anything is logged as saved.
    auto view = open_in_apps_json(context, VORNA_TRY(open_in_prefs::set_choices(store_of(context), prefs, now_ms(context))));
    std::size_t apps = 0;
    std::size_t shown = 0;
    if (view.contains("apps") && view["apps"].is_array()) {
        apps = view["apps"].size();
        // Only a shown member that is exactly true counts: apps with true, false and no such
        // member give 1 shown of 3. The counts serve the log line alone.
        shown = static_cast<std::size_t>(std::ranges::count_if(view["apps"], [](nlohmann::json const& app) {
            return app.contains("shown") && app["shown"] == true;
        }));
    }
    lib::log_line(fmt::format("open in: saved ({} apps, {} shown)", apps, shown));
    return json_answer(view);
}

Result<Answer> open_in_remove(CommandContext const& context, std::string const& id)
{
    ensure_app_list(context, false);
    return with_icons(context, open_in_prefs::remove_added_app(store_of(context), id, now_ms(context)));
}

Result<Answer> open_in_add(CommandContext const& context, platform::AskingWindow const& asking)
{
    // A failed chooser returns its error here, while a canceled one comes through as an empty
    // choice and is answered below as an ordinary result with the current view.
    auto chosen = VORNA_TRY(take_choice(context, asking));
    ensure_app_list(context, false);
    auto& store = store_of(context);
    if (!chosen)
        return json_answer({{"canceled", true}, {"view", open_in_apps_json(context, open_in_prefs::view(store))}});
    // The steps below use this converted text rather than the raw choice, so the entry that is
    // read and the path that is stored agree.
    auto const path = scanner::text::lossy_utf8(*chosen);
    auto const info = VORNA_TRY(read_chosen_app(path));
    auto added = VORNA_TRY(open_in_prefs::add_chosen_app(store, info, path, now_ms(context)));
    auto view = open_in_apps_json(context, std::move(added.view));
    lib::log_line("open in: an app was added");
    std::string name;
    // The name is looked up in the new view by the added id, so the page is told what the list
    // shows. It stays empty if no entry matches, and it must be read before the view is moved into
    // the answer.
    for (auto const& app : view["apps"]) {
        if (app.value("id", "") == added.id && app.contains("name") && app["name"].is_string())
            name = app["name"].get<std::string>();
    }
    return json_answer({{"added", added.id}, {"name", name}, {"view", std::move(view)}});
}

Result<Answer> debug_open_in(CommandContext const& context, std::string const& action,
    std::optional<std::string> const& text)
{
    auto& state = open_in_state(context);
    if (!state.in_test_run)
        return std::unexpected(std::string(kOnlyInTestRun));
    auto& store = state.engine->open_in;
    // Answers on its own, without the file report the other actions end in. An attached pop-down
    // with a chooser open gives hides false; with none open, true.
    if (action == "blur") {
        bool const attached = context.app.states.app()->docked.load();
        bool const choosing = lib::chooser_open();
        return json_answer({{"attached", attached}, {"choosing", choosing}, {"hides", attached && !choosing}});
    }
    if (action == "hold") {
        // Waits in the state for the next take_choice, which uses it once.
        state.hold_ms = kHeldChoiceMs;
    } else if (action == "write") {
        std::error_code error;
        fs::create_directories(folder_of_store(store), error);
        if (error)
            return std::unexpected(error.message());
        // Truncating and binary, so the file holds exactly the given text; without text it becomes
        // empty.
        std::ofstream out(store.path, std::ios::trunc | std::ios::binary);
        out << text.value_or("");
        out.close();
        if (!out)
            return std::unexpected("could not write " + store.path);
        // Comes after the file is closed, so a later load finds the whole new text.
        open_in_prefs::forget_loaded(store);
    } else if (action == "cancel") {
        // With no choice planted, the next open_in_add takes the canceled path.
        state.test_choice.change([](std::optional<std::string>& choice) { choice.reset(); });
    } else if (action == "remove") {
        std::error_code error;
        for (fs::directory_iterator it(folder_of_store(store), error), end; !error && it != end; it.increment(error)) {
            auto const name = it->path().filename().string();
            // 19 is the length of the prefix "open-in.unreadable-". A name such as
            // open-in.json.bak matches neither test and stays, as does the apps folder with the
            // fake entries.
            if (name == "open-in.json" || (name.size() >= 19 && name.starts_with("open-in.unreadable-"))) {
                // Separate from the loop's error, so one file that cannot be removed does not end
                // the pass over the others.
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
        open_in_prefs::forget_loaded(store);
    } else if (action == "fake-app") {
        VORNA_TRY(make_fake_app(context, "com.example.editor", "Example Editor", true));
    } else if (action == "fake-app-nofolder") {
        // Differs from the other fake in having no MimeType line for folders.
        VORNA_TRY(make_fake_app(context, "com.example.viewer", "Example Viewer", false));
    } else if (action != "files") {
        return std::unexpected(std::string(kUnknownAction));
    }
    return json_answer(files_answer(store));
}

Result<Answer> open_project_in(CommandContext const& context, std::string const& root, std::string const& id)
{
    auto& state = *context.app.states.app();
    auto const& config = state.run_config;
    bool const fake = uses_fake_opener(config);
    if (config.standin && !fake)
        return std::unexpected(std::string(kNothingToOpen));
    if (root.empty() || root == "?")
        return std::unexpected(std::string(kNoRecordedFolder));
    // The fake opener skips these checks, so a test can name a folder that is not on this
    // computer. For a real one the order matters: a relative path is refused first, and the disk
    // is asked only about a root the engine knows.
    if (!fake) {
        if (!root.starts_with('/'))
            return std::unexpected(std::string(kNoRecordedFolder));
        if (!api::is_known_root(*state.engine, root))
            return std::unexpected(std::string(kUnknownFolder));
        std::error_code error;
        // A folder that cannot be examined also counts as gone, since the error_code form returns
        // false instead of throwing.
        if (!fs::is_directory(root, error))
            return std::unexpected(std::string(kNoLongerHere));
    }
    // find_app searches the stored list, which may not have been filled yet if this is the first
    // open-in command of the run.
    ensure_app_list(context, false);
    auto app = open_in_prefs::find_app(store_of(context), id);
    if (!app)
        return std::unexpected(std::string(kNotOffered));
    // Unlike the folder checks above, this one and those that follow apply to the fake opener too.
    if (!open::is_plain_absolute_path(root))
        return std::unexpected(std::string(open::kFolderCannotOpen));
    if (!open_in_prefs::is_app_path(app->path))
        return std::unexpected(app->name + " was not found.");
    open::OpenInRequest request = open::FolderRequest {app->path, root};
    // The plain folder request stands unless the app's way of opening yields a deep link. The link
    // is then checked against the root before it replaces the request, so a link that does not
    // match this folder is refused rather than sent.
    if (auto link = open::folder_deep_link(app->how, root)) {
        if (!open::is_folder_link_for(*link, root))
            return std::unexpected(std::string(open::kLinkNotTaken));
        request = open::LinkRequest {app->path, app->bundle, *link};
    }
    std::unique_ptr<open::FolderOpener> opener;
    // The fake is given a log path in place of the desktop; the real opener also gets the guard's
    // two functions, to ask before it acts and to report a refusal.
    if (fake)
        opener = std::make_unique<open::FakeFolderOpener>(fake_sender_log_path(state));
    else
        opener = std::make_unique<open::SystemFolderOpener>(context.app.platform.session_desktop(),
            platform::guard_allows_side_effects, platform::guard_refuse_activate_other);
    // A failure returns here, so the pop-down stays open and the page can show the error.
    VORNA_TRY(opener->open(app->id, app->how, request));
    if (state.docked.load())
        lib::hide_popdown(context.app, "open in");
    lib::log_line(fmt::format("open in: {} ({}){}", app->id, open_in_prefs::how_text(app->how),
        fake ? ", fake runner: nothing was really opened" : ""));
    return json_answer(app->name);
}

} // namespace vorna::bridge
