#pragma once

// The three welcome-family windows, each a small side window on the one
// page welcome.html: the five-page Getting Started guide, What's New (a
// card per release note the program carries) and About. They differ only
// in the object the page finds as window.__WELCOME before its own scripts
// run.

#include "src/launch/launch.h"
#include "src/product/notes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::welcome {

// The numbers are the callers' (the launch job and the test flags); 3 asks
// the launch message which one to open.
enum class WelcomeKind : std::uint8_t { Welcome = 0, WhatsNew = 1, About = 2 };
inline constexpr std::uint32_t kLaunchMessageKind = 3;
inline constexpr std::uint32_t kGuidePages = 5;

struct KindFacts {
    std::string_view label;
    std::string_view title;
    double width = 0;
    double height = 0;
};

KindFacts kind_facts(WelcomeKind kind);
std::optional<WelcomeKind> kind_from_number(std::uint32_t number);
// The guide's page clamped to 1..5; 1 for the other kinds.
std::uint32_t clamped_page(WelcomeKind kind, std::uint32_t page);

inline constexpr std::string_view kWelcomePage = "welcome.html";
inline constexpr std::string_view kWelcomeLabel = "welcome";
inline constexpr std::string_view kWhatsNewLabel = "whatsnew";
inline constexpr std::string_view kAboutLabel = "about";

// What window.__WELCOME is made of, read from the running application.
struct WelcomeFacts {
    bool quiet = false;
    std::string shortcut;      // the shortcut's label
    std::string version;       // the program's version text
    std::string version_label; // "<version> (beta <n>)" or the version
    bool daily = true;         // automatic update checks
    bool move = false;         // running from outside an installed folder
    // The installed vorna command while ~/.local/bin/vorna does not lead to it.
    std::optional<std::string> vorna_at;
    bool item_hidden = false;
    bool autostart = false;
    bool login_offered = false;
    bool autoinstall = false;
    nlohmann::json settings = nlohmann::json::object();
    bool standin = false;
    std::optional<std::string> scene;
};

inline constexpr double kSizeSteps[] = {0.8, 0.9, 1.0, 1.1, 1.25, 1.4, 1.5};

// "NEW" for a note of a version the What's New message names, else
// "INSTALLED" (always, when the message is not What's New).
std::string_view note_badge(notes::DottedVersion const& version, launch::LaunchMessage const& message);
// One card per note: {version, badge, headline, blocks: [{p} | {li}]}.
nlohmann::json note_objects(std::vector<notes::ReleaseNote> const& notes, launch::LaunchMessage const& message);

// The object, with notes (What's New only; null otherwise).
nlohmann::json welcome_object(WelcomeKind kind, std::uint32_t page, WelcomeFacts const& facts,
    nlohmann::json notes);
// "window.__WELCOME = <compact JSON>;", with every character that could end
// the script escaped.
std::string welcome_init_script(nlohmann::json const& object);

// The text after "--scene=" of the first argument that has it, in a
// stand-in run; none otherwise.
std::optional<std::string> scene_argument(bool standin, std::vector<std::string> const& arguments);

} // namespace vorna::welcome
