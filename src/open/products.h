#pragma once

// What this machine has right now for carrying a session on: the agents'
// apps and programs and the accounts they are signed in to, read afresh on
// every call, and the places a session can be taken to from that. Nothing
// here opens anything.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::open {

inline constexpr std::string_view kClaudeBundle = "com.anthropic.claudefordesktop";
inline constexpr std::string_view kTerminalBundle = "com.apple.Terminal";
inline constexpr std::string_view kCodexBundle = "com.openai.codex";
inline constexpr std::string_view kAntigravityBundle = "com.google.antigravity";
inline constexpr std::string_view kAntigravityIdeBundle = "com.google.antigravity-ide";
inline constexpr std::string_view kCursorBundle = "com.todesktop.230313mzl4w4u92";
inline constexpr std::string_view kItermBundle = "com.googlecode.iterm2";

inline constexpr std::size_t kClaudeConfigMaxBytes = 32u << 20;
inline constexpr std::size_t kAccountFileMaxBytes = 1u << 20;

struct ProductSet {
    std::optional<std::string> claude_app;
    std::optional<std::string> claude_app_account;
    std::optional<std::string> claude_code_account;
    std::optional<std::string> terminal_app;
    std::optional<std::string> codex_app;
    std::optional<std::string> antigravity_app;
    std::optional<std::string> antigravity_ide_app;
    std::optional<std::string> cursor_app;
    bool claude_code_found = false;
    bool codex_signed_in = false;
    bool antigravity_signed_in = false;
    bool agy_found = false;
    bool operator==(ProductSet const&) const = default;
};

// Where the app of a bundle identifier is installed, or none.
using AppLookup = std::function<std::optional<std::string>(std::string const& bundle_id)>;

// What discovery reads besides the agents' files: the installed apps, the
// process environment, the Claude app's signed-in account and the
// configured agy.
struct ProductSources {
    AppLookup app_path;
    std::optional<std::string> home;
    std::optional<std::string> path_variable;
    std::optional<std::string> codex_home_variable;
    std::optional<std::string> claude_app_account;
    std::optional<std::string> agy_path;
};

ProductSet discover_products(ProductSources const& sources);

// The products of stand-in data, where every invented session must be
// openable whatever this machine has: installed apps where they are, fixed
// places otherwise, both Claude accounts the one given, every flag set.
ProductSet product_app_paths(AppLookup const& app_path, std::optional<std::string> const& current);

// One place a session can be taken to.
struct OpenTarget {
    std::string id;
    std::string app;
    std::string kind; // "session" or "folder"
    std::optional<std::string> account;
    bool agy = false;
    std::optional<std::string> app_path; // whose icon it shows; not sent
    bool operator==(OpenTarget const&) const = default;
};

// Claude, Claude Code, Codex, Antigravity, Antigravity IDE, Cursor, each
// only when installed (and for a session place, signed in) now.
std::vector<OpenTarget> places(ProductSet const& products);

// The page's record: id, app, kind, account, agy, icon, in that order.
nlohmann::ordered_json target_json(OpenTarget const& target, std::optional<std::string> const& icon);

// The file as JSON when the home's read guard lets it be read, it is at
// most max_bytes long and it parses; else none.
std::optional<nlohmann::json> read_json_guarded(std::string const& home, std::string const& path,
    std::size_t max_bytes = kAccountFileMaxBytes);

} // namespace vorna::open
