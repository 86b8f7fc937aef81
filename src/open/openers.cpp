/*
 * Carries out the steps of an open plan, either through the desktop or as lines in the fake log.
 * SystemSessionOpener::perform asks the run gate first and then sends the step to open_link,
 * bring_forward or run_script, which turn the desktop's answers into one Result.
 * FakeSessionOpener::perform formats the same step with fake_log_line and adds it with
 * append_line. Both sides get what they need about an app from facts_of, so its log word, scheme
 * and bundle identifier stay together.
 */
#include "src/open/openers.h"

#include "engine/foundations/store.h"
#include "engine/foundations/text.h"
#include "src/open/links.h"
#include "src/open/scripts.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vorna::open {

namespace {

constexpr std::string_view kClaudeContinuePrefix = "claude://code/continue?session=local_";
constexpr std::string_view kCodexThreadPrefix = "codex://threads/";

struct FrontAppFacts {
    std::string_view word;
    std::string_view scheme; // empty: no lookup
    std::string_view bundle_id;
};

// Terminal leaves the switch and takes the last return, whose empty scheme makes bring_forward go
// by the bundle identifier alone.
FrontAppFacts facts_of(FrontApp app)
{
    switch (app) {
    case FrontApp::Claude:
        return {"claude", "claude", "com.anthropic.claudefordesktop"};
    case FrontApp::Codex:
        return {"codex", "codex", "com.openai.codex"};
    case FrontApp::Antigravity:
        return {"antigravity", "antigravity", "com.google.antigravity"};
    case FrontApp::Terminal:
        break;
    }
    return {"terminal", "", "com.apple.Terminal"};
}

bool is_exact_uuid_link(std::string_view link, std::string_view prefix)
{
    return link.starts_with(prefix) && is_session_uuid(link.substr(prefix.size()));
}

// Goes by the prefix alone, so fake_log_line hides the prompt even of a link that
// parse_handoff_link would refuse.
std::optional<std::string_view> new_session_prefix(std::string_view link)
{
    for (auto prefix : {kClaudeNewPrefix, kCodexNewPrefix}) {
        if (link.starts_with(prefix))
            return prefix;
    }
    return std::nullopt;
}

// An indent of -1 keeps the JSON on one line, and the replace handler puts U+FFFD for invalid
// UTF-8, where the default one would throw.
std::string compact(nlohmann::ordered_json const& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

Result<void> append_line(std::string const& path, std::string const& line)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(store::os_error_text(errno));
    // One write of the whole line, so lines of two writers never interleave.
    auto written = store::write_all(fd, line + "\n");
    ::close(fd);
    return written;
}

std::string_view front_app_word(FrontApp app)
{
    return facts_of(app).word;
}

std::string_view front_app_bundle_id(FrontApp app)
{
    return facts_of(app).bundle_id;
}

// A Codex new-session link also starts with the thread prefix. Its rest begins with "new?prompt=",
// which is no UUID, so it goes on to parse_handoff_link.
bool is_openable_link(std::string_view link)
{
    return is_exact_uuid_link(link, kClaudeContinuePrefix) || is_exact_uuid_link(link, kCodexThreadPrefix)
        || parse_handoff_link(link, kClaudeNewPrefix, kClaudeNewSeparator)
        || parse_handoff_link(link, kCodexNewPrefix, kCodexNewSeparator);
}

std::string fake_log_line(OpenStep const& step)
{
    using Json = nlohmann::ordered_json;
    if (auto const* url = std::get_if<UrlStep>(&step)) {
        if (auto prefix = new_session_prefix(url->url))
            return compact(Json {{"bytes", url->url.size()}, {"fnv64", scanner::text::fnv1a64_hex(url->url)},
                {"form", "continue"}, {"opener", "url"}, {"url", std::string(*prefix)}});
        return compact(Json {{"opener", "url"}, {"url", url->url}});
    }
    if (auto const* claude = std::get_if<ClaudeResumeStep>(&step))
        return compact(Json {{"opener", "terminal"}, {"cwd", claude->cwd}, {"id", claude->id}});
    if (auto const* resume = std::get_if<AgyResumeStep>(&step))
        return compact(Json {{"opener", "agyresume"}, {"cwd", resume->cwd ? Json(*resume->cwd) : Json(nullptr)},
            {"id", resume->id}});
    if (auto const* handoff = std::get_if<AgyContinueStep>(&step))
        return compact(Json {{"bytes", handoff->prompt.size()}, {"fnv64", scanner::text::fnv1a64_hex(handoff->prompt)},
            {"form", "continue"}, {"opener", "agy_continue"}});
    // FrontStep is the one alternative left. std::get throws for a different one, so a new kind of
    // step needs its own branch above.
    auto const& front = std::get<FrontStep>(step);
    return compact(Json {{"opener", "front"}, {"app", std::string(front_app_word(front.app))}});
}

Result<void> FakeSessionOpener::perform(OpenStep const& step)
{
    return append_line(m_log_path, fake_log_line(step));
}

Result<void> SystemSessionOpener::perform(OpenStep const& step)
{
    // The gate comes before everything else, so a refused run neither touches the desktop nor
    // writes a script.
    if (!m_gate.allows_side_effects()) {
        m_gate.refuse();
        return std::unexpected(std::string(kNotInATestRunStep));
    }
    if (auto const* url = std::get_if<UrlStep>(&step))
        return open_link(url->url);
    if (auto const* front = std::get_if<FrontStep>(&step))
        return bring_forward(front->app);
    return run_script(step);
}

Result<void> SystemSessionOpener::open_link(std::string const& url)
{
    // Checked once more here: only links of the forms this app builds leave it.
    if (!is_openable_link(url))
        return std::unexpected(std::string(kLinkNotTaken));
    // The answer has two layers: an error is a failed call, while false means the call went
    // through but the link was not taken.
    auto taken = m_desktop.open_link(url);
    if (!taken)
        return std::unexpected("open failed: " + taken.error());
    if (!*taken)
        return std::unexpected(std::string(kLinkNotTaken));
    return {};
}

Result<void> SystemSessionOpener::bring_forward(FrontApp app)
{
    auto const facts = facts_of(app);
    std::optional<std::string> path;
    std::string bundle_id(facts.bundle_id);
    // An app found by its scheme may carry another identifier than the built-in one, and the
    // activation below has to name that one. With no app found, the path stays empty and the
    // built-in identifier is used.
    if (!facts.scheme.empty()) {
        if (auto found = m_desktop.app_for_url_scheme(std::string(facts.scheme))) {
            path = found->path;
            if (found->bundle_id && !found->bundle_id->empty())
                bundle_id = *found->bundle_id;
        }
    }
    auto opened = m_desktop.open_app(path, bundle_id);
    // Activation is tried even when opening failed, and success of either is enough. The error
    // text of open_app is dropped.
    bool const activated = m_desktop.activate_app(bundle_id);
    if ((opened && *opened) || activated)
        return {};
    return std::unexpected(std::string(kNoFront));
}

Result<void> SystemSessionOpener::run_script(OpenStep const& step)
{
    auto script = step_script(step, m_agy);
    if (!script)
        return std::unexpected(std::string(kLinkNotTaken));
    std::error_code error;
    std::filesystem::create_directories(m_scripts_folder, error);
    if (error)
        return std::unexpected("cache folder: " + error.message());
    (void)sweep_old_scripts(m_scripts_folder, kScriptSweepAge);
    // The result of the sweep is dropped, so a failed one does not stop the session from opening.
    // The new script has to be on disk before the terminal is given its path.
    auto const path = (std::filesystem::path(m_scripts_folder) / script->name).string();
    VORNA_TRY(write_script(path, script->command_line));
    auto started = m_desktop.run_in_terminal(path);
    if (!started)
        return std::unexpected("open failed: " + started.error());
    if (!*started)
        return std::unexpected(std::string(kTerminalDidNotOpen));
    return {};
}

} // namespace vorna::open
