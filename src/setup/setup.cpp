/*
 * Brings the application up from its inputs in one fixed order. It settles the folders and takes
 * the data folder's lock, reads the configuration, builds the engine, registers the shared states,
 * starts the background threads, and then makes the web views, the window and the tray. Later
 * steps read what earlier ones left in the app handle and its states, so the order matters.
 * Threads and the lock travel back to the caller in SetupThreads. A second instance comes back as
 * an outcome of its own, while real failures come back as errors.
 */
#include "src/setup/setup.h"

#include "engine/foundations/agent_folders.h"

#include "engine/catalog/catalog_home.h"
#include "engine/foundations/fsx.h"
#include "engine/foundations/homes.h"
#include "engine/foundations/paths.h"
#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "engine/service/api/timer.h"
#include "src/cli_link/cli_link.h"
#include "src/config/buildinfo.h"
#include "src/config/folders.h"
#include "src/inputdiag/inputdiag.h"
#include "src/launch/launch.h"
#include "src/popdown/activation.h"
#include "src/state/app_context.h"
#include "src/diagnostics/diagnostics.h"
#include "src/diagnostics/gestures.h"
#include "src/diagnostics/input_hooks.h"
#include "src/state/launch_clock.h"
#include "src/popdown/panel.h"
#include "src/selftest/pinch_lab.h"
#include "src/popdown/popdown.h"
#include "src/state/scan_listener.h"
#include "src/state/settings.h"
#include "src/selftest/soak.h"
#include "src/state/tour_marks.h"
#include "src/tray/tray_state.h"
#include "src/setup/update_setup.h"
#include "src/setup/web_storage.h"
#include "src/popdown/window_commands.h"
#include "src/popdown/window_events.h"
#include "src/diagnostics/window_report.h"
#include "src/open/scripts.h"
#include "src/platform/guard.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <unistd.h>

namespace vorna::lib {

namespace {

using nlohmann::json;
using config::RunMode;

constexpr std::chrono::milliseconds kWakerPeriod {250};

// The closing slash matters: "/opt/x/vorna" matches, while "/optional/vorna" does not.
constexpr std::array<std::string_view, 3> kInstalledPrefixes = {"/usr/", "/usr/local/", "/opt/"};

// Gives "/" when HOME is unset or is not valid UTF-8, so the engine is never handed a home that
// cannot be treated as text.
std::string home_of(config::EnvironmentLookup const& environment)
{
    auto home = environment("HOME");
    if (home && scanner::text::is_valid_utf8(*home))
        return *home;
    return "/";
}

// Every 250 ms, the guard's sweep on the main thread.
std::jthread start_waker(platform::Platform& platform)
{
    // The jthread asks for a stop and joins when it is destroyed, so the thread lasts as long as
    // its owner keeps it. The platform is held by reference and must outlive it.
    return std::jthread([&platform](std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any wake;
        std::unique_lock held(lock);
        // The predicate never holds, so wait_for gives false both when the period has passed and,
        // at once, when a stop is requested. The check inside the loop tells the two apart.
        while (!wake.wait_for(held, stop, kWakerPeriod, [] { return false; })) {
            if (stop.stop_requested())
                return;
            // The sweep reads windows and displays, so it is posted to the event loop instead of
            // being run on this thread.
            platform.app().post([&platform] { platform::guard_sweep_tick(platform.windows(), platform.displays()); });
        }
    });
}

// Takes the data folder's lock into lock, unless another program holds it.
// A lock file that cannot be made keeps no run from starting.
std::optional<AnotherInstance> lock_data_folder(std::string const& data_folder, InstanceLock& lock)
{
    auto taken = InstanceLock::take(data_folder);
    if (!taken) {
        log_line("instance lock: " + taken.error() + "; going on without it");
        return std::nullopt;
    }
    // A successful take still has two results: the lock itself, or the holder that already has it.
    // The holder goes into the line that the second instance reports.
    if (auto const* holder = std::get_if<InstanceLock::Holder>(&*taken))
        return AnotherInstance {another_instance_line(data_folder, *holder)};
    // The caller now owns the lock and must keep it for the whole run. Its held() later decides
    // whether left-over temporaries may be swept.
    lock = std::move(std::get<InstanceLock>(*taken));
    return std::nullopt;
}

// The state files kept in the configuration and data folders, whose saves
// go through a temporary file beside them.
constexpr std::string_view kStateFileNames[] = {"config.json", "hidden.json", "cleared.json", "mine.json",
    "open-in.json", "tally.json", launch::kLaunchFileName, "updates.json", kPinchReportName,
    inputdiag::kReportName, kWindowReportName, kLabReportName};

// A save cut short (a crash, kill -9) leaves its temporary file behind; with
// the data folder's lock held no other program writes there, so every one
// left is stale.
void sweep_left_over_temporaries(config::AppFolders const& folders, std::string const& data_folder)
{
    std::vector<std::string> places {data_folder};
    // The configuration folder may be missing, or be the data folder itself; then it is not added,
    // so no folder is swept twice.
    if (folders.config && *folders.config != data_folder)
        places.push_back(*folders.config);
    for (auto const& folder : places) {
        auto const swept = store::sweep_atomic_temporaries(folder, kStateFileNames);
        if (swept > 0)
            log_line(fmt::format("swept {} left-over temporary file(s) of unfinished saves from {}", swept, folder));
    }
}

void carry_over(std::string const& data_folder)
{
    // Gives back the names of what was copied. On a launch with nothing to bring along the list is
    // empty and nothing is logged.
    auto carried = store::carry_over_state(data_folder, store::kAppIdentifier);
    if (!carried.empty())
        log_line(fmt::format("first launch under the new identifier: carried over {}", fmt::join(carried, ", ")));
}

// A damaged config.json is logged; a run that saves settings first moves it
// aside, so that the next save neither overwrites it nor meets it again.
void settle_damaged_config(config::Config const& config)
{
    // Both are needed below: the damage for the log line, and the path for the file to move.
    if (!config.file_damage || !config.config_file)
        return;
    // A run without real data leaves the damaged file where it is and just says that the defaults
    // apply.
    if (!has_real_data(config)) {
        log_line(fmt::format("config.json {}; using the defaults", *config.file_damage));
        return;
    }
    // Seconds since the epoch as a fraction, handed over as the time at which the file is set
    // aside.
    auto const now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    log_line(config::set_aside_damaged_config(*config.config_file, *config.file_damage, now));
}

// Reads the file afresh, as the overrides come from its raw JSON. Without a file, or when the file
// yields no folder list, an empty list is set, which leaves no overrides in force.
void install_agent_folders(config::Config const& config)
{
    std::vector<scanner::AgentFolder> folders;
    if (config.config_file)
        folders = agent_folders_from(config::read_config_file(*config.config_file))
                      .value_or(std::vector<scanner::AgentFolder> {});
    scanner::set_agent_folder_overrides(std::move(folders));
}

// A resume or hand-off script still in the cache folder was never run:
// none is needed any more, whatever its age.
void sweep_left_over_scripts(std::string const& cache_folder)
{
    // The age limit of zero seconds makes even a script written just before this launch count as
    // old.
    auto const swept = open::sweep_old_scripts(cache_folder, std::chrono::seconds(0));
    if (swept > 0)
        log_line(fmt::format("swept {} left-over Open script(s) from the app's cache folder", swept));
}

void log_banner(config::Config const& config)
{
    auto scanner = config.scanner == "python" ? fmt::format("python ({} via {})", config.scan_path, config.python)
                                              : std::string("built-in");
    log_line(fmt::format("config: {} scanner every {} s, registry: {} ({}){}", scanner, config.interval_secs,
        config.registry_source, config.source, config.standin ? " \u00B7 STAND-IN DATA" : ""));
}

// The guided tour's marks, kept in the launch record.
class LaunchTourMarks final : public TourMarks {
public:
    bool tour_due() override { return launch::tour_due(); }
    bool set_tour_seen(bool seen) override { return launch::set_tour_seen(seen); }
    TourMarksReport report() override
    {
        auto const state = launch::launch_state_report();
        // Reads one mark from the launch report. Only an unsigned number counts; a missing key, a
        // null or a text gives nullopt, so a mark never set differs from one set to 0.
        auto const mark = [&](char const* key) {
            auto const value = state.value(key, json(nullptr));
            return value.is_number_unsigned() ? std::optional(value.get<std::uint64_t>()) : std::nullopt;
        };
        return {launch::tour_due(), mark("tour_seen"), mark("tour_version"), mark("guide_seen"), mark("guide_version")};
    }
};

// What this launch has to show: decided once, from launch.json in the data
// folder (none without one) and the program's version.
void record_the_launch(std::optional<std::string> const& data_folder)
{
    // The launch is recorded even without a data folder; the message and the tour marks below rest
    // on this record.
    auto const& state = launch::record_launch(data_folder, buildinfo::kAppVersion);
    auto const message = state.report().value("message_at_start", std::string("none"));
    if (state.file_damaged_at_start())
        log_line(std::string(launch::kLaunchFileName) + " could not be read: it is set aside at its next save");
    log_line("launch: " + message);
    // Without a data folder there is no launch.json to keep the marks in, so none are offered.
    set_tour_marks(data_folder ? std::make_shared<LaunchTourMarks>() : nullptr);
}

bool outside_applications_for(SetupInputs const& inputs, config::Config const& config)
{
    // Only a Real run that knows its program path is judged by where it lies. Other runs would
    // give answers that depend on the build folder.
    if (inputs.mode == RunMode::Real && inputs.program_path)
        return is_outside_applications(*inputs.program_path, inputs.environment("HOME"));
    bool const pretend = std::ranges::find(inputs.arguments, "--pretend-elsewhere") != inputs.arguments.end();
    return config.standin && pretend;
}

// Turns the described window into platform options. A test run adds a place beyond the displays,
// private storage and the quiet flag.
platform::WindowOptions main_window_options(WindowSpec const& spec, bool test_run, platform::Displays& displays)
{
    platform::WindowOptions options {
        .label = spec.label,
        .title = spec.title,
        .url = std::string(kPageOrigin) + "/" + spec.page,
        .width = spec.width,
        .height = spec.height,
        .min_width = spec.min_width,
        .min_height = spec.min_height,
        .focused = spec.focused,
        .resizable = spec.resizable,
        .decorations = spec.decorations,
        .transparent = spec.transparent,
    };
    if (test_run) {
        // The offset is worked out from the current display frames. With an offset of 3000 the
        // window is placed at 3100, 100.
        auto const offset = platform::test_offset_for(platform::display_frames(displays.displays()));
        // Stored before the window is created, so that code placing test windows later uses the
        // same offset as the options here.
        platform::set_test_window_offset(offset);
        options.position = platform::Point {offset + 100, 100};
        options.private_storage = true;
        // An init script runs before the page's own scripts, so the page finds the flag already
        // set when it starts.
        options.init_scripts.push_back("window.__VORNA_QUIET = true;");
        log_line(fmt::format("test mode: off-screen (x + {}), no focus, temp data folder, private web storage",
            static_cast<long long>(offset)));
    }
    return options;
}

// Tells whether the shortcut counts as working. The caller puts the result into the state and into
// the menu's label, so a failure here shows in the menu and does not stop the set-up.
bool set_up_shortcut(AppHandle& app, AppState& state, bool test_run)
{
    auto const text = state.run_config.shortcut;
    auto const label = platform::shortcut_label(text);
    // Parsed before the test-run check, so a text that cannot be understood gives false in a test
    // run too.
    auto accelerator = platform::parse_accelerator(text);
    if (!accelerator) {
        log_line(fmt::format("shortcut {} not understood: {}", text, accelerator.error()));
        return false;
    }
    if (test_run) {
        log_line(fmt::format("shortcut {} not registered (test mode: its tests drive the handler)", label));
        // True although nothing was registered, so that the menu and the state look as they do
        // after a registration that worked.
        return true;
    }
    // The handler was put into the app handle at the start of the set-up; it has to be there
    // before this call passes it on.
    if (auto registered = platform::register_global_shortcut(app.platform.shortcut(), *accelerator,
            app.shortcut_pressed);
        !registered) {
        log_line(fmt::format("shortcut {} not registered: {}", label, registered.error()));
        return false;
    }
    log_line(fmt::format("shortcut {} registered", label));
    return true;
}

[[nodiscard]] Result<void> set_up_tray(AppHandle& app, platform::Menu const& menu, bool test_run)
{
    if (test_run) {
        log_line("test mode: no tray item");
        return {};
    }
    // The handlers hold the app by reference, so the handle must outlive the tray item.
    platform::TrayHandlers handlers {
        .activated = [&app](platform::Point) { tray_item_pressed(app); },
        .menu_chosen = [&app](std::string const& id) { tray_menu_chosen(app, id); },
        .panel_look_changed = [&app] { redraw_tray_icon(app); },
    };
    // Two different results: an error ends the whole set-up, while a false value means that no
    // item was made and the run goes on without one.
    auto created = VORNA_TRY(platform::create_tray_item(app.platform.tray(), menu, std::move(handlers)));
    if (created) {
        app.platform.tray().set_tooltip(std::string(kMainWindowTitle));
        show_tray_icon(app, TrayPicture::Rest);
        log_line("tray item up");
    }
    return {};
}

void set_up_appearance(AppHandle& app, AppState& state)
{
    // Any value other than "light" or "dark" applies nothing, which leaves the look as the
    // platform has it.
    auto const appearance = state.live.copy().appearance;
    if (appearance == "light")
        app.platform.look().apply(platform::Appearance::Light);
    else if (appearance == "dark")
        app.platform.look().apply(platform::Appearance::Dark);
}

void set_up_interface_size(platform::Window& main, AppState& state)
{
    auto const size = state.live.copy().size;
    // The size is a factor, not a percentage: 1.1 is logged as 110%, and the zoom is 1.1 times
    // kZoomPerSize. The main window must exist by now.
    auto const zoom = size * kZoomPerSize;
    (void)main.set_zoom(zoom);
    log_line(fmt::format("interface size {}% (one design px is {:.3f} pt)", static_cast<long long>(std::round(size * 100)),
        zoom));
}

// Every page comes from the stored assets, served to the web views before
// the first of them is made.
[[nodiscard]] Result<WindowSpec> serve_pages(platform::Windows& windows)
{
    auto const context = generated_context(stored_assets());
    // The scheme is served before the window is looked up, since the window's address lies under
    // kPageOrigin and needs it to load.
    windows.serve_scheme(std::string(kPageScheme), asset_server(context.assets, context.content_security_policy));
    auto main = window_spec(context, "main");
    if (!main)
        return fail("the application context describes no window \"main\"");
    return *main;
}

// Before the first page is served: the web views keep their caches and
// data in the application's own folders (a Real run first brings along
// what earlier runs kept in the toolkit's folders), and a soak that asks
// for garbage collections gets the page extension.
void set_up_web_views(AppHandle& app, AppState const& state, SetupInputs const& inputs)
{
    auto& windows = app.platform.windows();
    // Worked out once, so that the carry-over and the web views are given the same folders.
    auto const folders = web_storage_folders(state.cache_dir, state.data_dir);
    // Test runs skip this: they work in temporary folders, and nothing from real runs may leak
    // into them.
    if (inputs.mode == RunMode::Real) {
        for (auto const& line : carry_over_web_storage(inputs.environment, folders))
            log_line(line);
    }
    // A failure is logged and the run goes on, as the window can still open without this storage
    // setting.
    if (auto kept = windows.keep_web_storage_in(folders); !kept)
        log_line("web views: " + kept.error());
    if (auto line = load_page_extension_for_soak(windows, state.run_config.soak, inputs.program_path))
        log_line(*line);
}

// Makes the main window and what hangs on it. Failures in serving the pages, creating the window
// or setting up the tray end the set-up; a shortcut that fails does not.
[[nodiscard]] Result<void> set_up_window(AppHandle& app, AppState& state, bool test_run)
{
    auto const spec = VORNA_TRY(serve_pages(app.platform.windows()));
    auto options = main_window_options(spec, test_run, app.platform.displays());
    auto* main = VORNA_TRY(app.platform.windows().create(options));
    // Attached right after creation, before the hooks and events below can have anything to tell
    // the page.
    if (app.attach_page)
        app.attach_page(*main);

    // Comes before the menu, because the text of the toggle entry depends on whether the shortcut
    // was registered.
    bool const registered = set_up_shortcut(app, state, test_run);
    state.shortcut_ok = registered;
    auto menu = application_menu(state.run_config.shortcut, registered);
    // A copy is kept in the state, as the tray set-up takes the menu only for its own item.
    state.menu.change([&](std::optional<platform::Menu>& kept) { kept = menu; });
    VORNA_TRY(set_up_tray(app, menu, test_run));
    set_up_appearance(app, state);

    log_line("window: " + main->make_panel());
    set_popdown_level(main);
    // The callback holds the app by reference, so the handle must outlive the window.
    main->on_event([&app](platform::WindowEvent const& event) { on_window_event(app, "main", event); });
    if (test_run)
        keep_webview_painting(main);
    install_webview_hooks(app, [&app] { activate_on_page_input(app, "scroll"); });
    report_main_window(app, "window_at_start");
    install_input_hooks(app);
    set_up_interface_size(*main, state);
    return {};
}

} // namespace

void show_tray_icon(AppHandle const& app, TrayPicture picture)
{
    // The stored pictures decode; were one damaged, the item would keep its
    // last picture.
    (void)set_tray_icon(app, picture == TrayPicture::Asking);
}

// Gathers the real process's mode, environment, arguments and path. A path that cannot be found
// becomes nullopt, and later steps then do without it.
SetupInputs process_setup_inputs()
{
    auto config_inputs = config::process_config_inputs();
    auto program = config::running_program_path();
    return {config::run_mode(), config_inputs.environment, config_inputs.arguments,
        program ? std::optional(*program) : std::nullopt};
}

platform::Menu application_menu(std::string const& shortcut, bool shortcut_registered)
{
    // The ids are what the tray's menu_chosen handler receives, so renaming one here means
    // changing tray_menu_chosen with it. The texts can change freely, and "toggle" alone gets its
    // text from the shortcut.
    return {
        {.id = "about", .text = "About Dador Vorna"},
        {.id = "started", .text = "Getting Started"},
        {.id = "whatsnew", .text = "What\u2019s New"},
        {.id = "updates", .text = "Check for Updates\u2026"},
        {.id = "settings", .text = "Settings\u2026", .accelerator = "CmdOrCtrl+,"},
        {.separator = true},
        {.id = "scoreboard", .text = "Scoreboard"},
        {.separator = true},
        {.id = "toggle", .text = shortcut_menu_label(shortcut, shortcut_registered)},
        {.separator = true},
        {.id = "quit", .text = "Quit Dador Vorna", .accelerator = "CmdOrCtrl+Q"},
    };
}

bool is_outside_applications(std::string const& program_path, std::optional<std::string> const& home)
{
    // A copy as an install leaves it counts wherever its prefix is.
    if (cli_link::is_installed_copy(program_path))
        return false;
    // Normalised first, so that "/usr/../tmp/vorna" is judged as "/tmp/vorna" and does not pass by
    // its prefix.
    auto const path = scanner::paths::normpath(program_path);
    for (auto prefix : kInstalledPrefixes) {
        if (path.starts_with(prefix))
            return false;
    }
    // With home "/home/u", "/home/u/.local/bin/vorna" counts as inside and
    // "/home/u/Downloads/vorna" as outside. The added slash keeps "/home/u/.local-old/" from
    // matching.
    if (home && !home->empty() && path.starts_with(scanner::join_path(*home, ".local") + "/"))
        return false;
    return true;
}

std::optional<std::vector<scanner::AgentFolder>> agent_folders_from(json const& file)
{
    return scanner::agent_folders_from_file(file);
}

// The whole start for the one instance that gets the lock. It gives SetupThreads for a running
// application, AnotherInstance when the data folder is taken, or an error when the scan timer or
// the window cannot be set up.
Result<SetupOutcome> setup_first_instance(AppHandle& app, SetupInputs const& inputs)
{
    bool const test_run = inputs.mode == RunMode::Test;
    auto const test_root = test_run ? std::optional(config::make_test_root(inputs.environment)) : std::nullopt;
    // A test run gets folders under its own root, so it never locks or writes the real ones.
    auto const folders = test_run ? config::test_run_folders(*test_root) : config::real_run_folders(inputs.environment);
    // Without a data folder the cache folder takes its place, for the lock as well as for the
    // state files.
    auto const data_folder = folders.data.value_or(folders.cache);
    // Before anything writes to the data folder.
    SetupThreads threads;
    if (auto another = lock_data_folder(data_folder, threads.instance))
        return *another;
    // Going on without the lock is allowed, but then another program may be in the middle of a
    // save, and its temporary file must stay.
    if (threads.instance.held())
        sweep_left_over_temporaries(folders, data_folder);

    auto& platform = app.platform;
    // Set early because the shortcut's registration in set_up_window hands this function to the
    // platform.
    app.shortcut_pressed = [&app] { shortcut_pressed(app); };
    platform.app().make_accessory();
    if (test_run)
        threads.waker = start_waker(platform);
    // Tests folders.data, not data_folder: older state must not be carried into the cache folder
    // that stands in for it.
    if (!test_run && folders.data)
        carry_over(*folders.data);

    // A path counts as existing when it has a file stamp.
    config::ConfigInputs config_inputs {inputs.environment, inputs.arguments,
        [](std::string const& path) { return scanner::file_stamp(path).has_value(); }, {}};
    auto config = config::load_config(folders.config, config_inputs);
    config.quiet = test_run;
    config.test_root = test_root;
    config.soak = soak_options(inputs.mode, inputs.environment);
    settle_damaged_config(config);
    if (!config.standin)
        install_agent_folders(config);
    log_banner(config);
    sweep_left_over_scripts(folders.cache);

    // Shared between the engine and the callbacks below. Its event sink is set before the engine
    // gets it, so no early event misses the page.
    auto listener = std::make_shared<AppScanListener>(platform.app());
    if (app.send_event)
        listener->set_event_sink(app.send_event);
    // Tells where the catalog lies now and whether its place is settled; both answers go into the
    // engine's set-up.
    auto const catalog = catalog_home::start_catalog_home(folders.cache, data_folder,
        config.standin ? catalog_home::StandInData::Yes : catalog_home::StandInData::No,
        [&listener](std::string_view line) { listener->log(std::string(line)); });

    api::EngineSetup setup;
    setup.home = home_of(inputs.environment);
    setup.data_dir = data_folder;
    setup.cache_dir = folders.cache;
    setup.listener = listener;
    // One answer governs two settings: the hidden list's load is reported just when the run has
    // real data.
    setup.real_data = has_real_data(config);
    setup.standin = config.standin;
    setup.interval_secs = config.interval_secs;
    setup.registry_path = config.registry_path;
    setup.catalog_path = catalog.catalog_path;
    setup.catalog_settled = catalog.settled;
    setup.report_hidden_load = setup.real_data;
    auto engine = api::new_engine(std::move(setup));

    // An unsettled catalog is moved on a thread of its own, so the start does not wait for it.
    if (!catalog.settled) {
        catalog_home::CatalogMoveJob job;
        job.cache_folder = folders.cache;
        job.data_folder = data_folder;
        job.log = [listener](std::string_view line) { listener->log(std::string(line)); };
        // The engine is captured by value, so the shared pointer keeps it alive until the move has
        // ended and can mark it settled.
        job.mark_settled = [engine] { engine->catalog_home.set_settled(true); };
        threads.catalog_move = std::jthread([job = std::move(job)] { catalog_home::catalog_move_thread(job); });
    }

    auto mine = std::make_shared<MineState>();
    mine->engine = engine;
    mine->in_test_run = test_run;
    // The override is read from the arguments in test runs alone; a Real run leaves it unset.
    if (test_run)
        mine->override_on.change([&](std::optional<bool>& on) { on = mine_flag_from_args(inputs.arguments); });
    app.states.register_mine(mine);
    auto open_in = std::make_shared<OpenInState>();
    open_in->engine = engine;
    open_in->in_test_run = test_run;
    app.states.register_open_in(open_in);
    // The engine must exist before this, and the steps below reach the state through app.states.
    app.states.register_app(std::make_shared<AppState>(config, data_folder, folders.cache, engine));
    auto state = app.states.app();
    // Given folders.data, not the fallback, so a run without a data folder keeps no launch record.
    record_the_launch(folders.data);
    open_delayed_actions(*state, platform.app());
    state->switches.change([&](ProcessSwitches& switches) {
        switches = {config.auto_update, config.auto_install, outside_applications_for(inputs, config)};
    });
    if (!config.standin)
        cli_link::start_cli_link_thread({scanner::join_path(data_folder, cli_link::kNoteFileName),
            config.command_line_link, inputs.mode,
            [](std::chrono::steady_clock::time_point began, std::string const& text) { log_line_at(began, text); }});
    threads.update_scheduler = start_updates(app, state);
    // A Refused run is counted as a test here, although test_run is false for it.
    bool const diagnosed_as_test = inputs.mode == RunMode::Test || inputs.mode == RunMode::Refused;
    start_pinch_diagnostics(data_folder, diagnosed_as_test);
    start_input_diagnostics(data_folder, diagnosed_as_test);

    // The first scan runs while the window and the tray are made: its
    // updates reach the main thread only once its loop runs.
    if (!api::start_scan_timer(engine))
        return fail("failed to spawn thread");
    // Before set_up_window, because the storage folders and the page extension must be in place
    // when the first web view is made.
    set_up_web_views(app, *state, inputs);
    if (auto window = set_up_window(app, *state, test_run); !window) {
        // The scan timer already runs by now, so the engine is stopped before the error is
        // returned. The threads in the local SetupThreads end with it.
        api::stop_engine(*engine);
        return fail(window.error());
    }
    // Last, once the window, the tray and the launch record exist.
    if (app.start_welcome)
        app.start_welcome(inputs.arguments);
    // The caller must keep this for the whole run: dropping it gives up the data folder's lock and
    // stops the waker.
    return threads;
}

// For callers that do not treat a second instance specially: the other instance's line becomes the
// text of an ordinary failure.
Result<SetupThreads> setup_app(AppHandle& app, SetupInputs const& inputs)
{
    auto outcome = VORNA_TRY(setup_first_instance(app, inputs));
    if (auto* another = std::get_if<AnotherInstance>(&outcome))
        return fail(another->line);
    return std::move(std::get<SetupThreads>(outcome));
}

} // namespace vorna::lib
