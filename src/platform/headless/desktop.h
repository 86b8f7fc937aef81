#pragma once

// The desktop's smaller services kept in memory: each records its calls, and
// what a person would notice is also a sighting.

#include "src/platform/desktop.h"
#include "src/platform/headless/sightings.h"

#include <optional>
#include <vector>

namespace vorna::platform::headless {

class HeadlessAutostart final : public Autostart {
public:
    explicit HeadlessAutostart(Sightings& seen);

    [[nodiscard]] Result<void> set_enabled(bool on) override;
    bool enabled() const override { return m_enabled; }

    // The next changes fail with this text; nothing to succeed again.
    void fail_with(std::optional<std::string> message) { m_failure = std::move(message); }
    std::vector<bool> const& requests() const { return m_requests; }

private:
    Sightings& m_seen;
    bool m_enabled = false;
    std::optional<std::string> m_failure;
    std::vector<bool> m_requests;
};

class HeadlessClipboard final : public Clipboard {
public:
    explicit HeadlessClipboard(Sightings& seen);

    [[nodiscard]] Result<void> write_text(std::string const& text) override;
    std::vector<std::string> const& written() const { return m_written; }

private:
    Sightings& m_seen;
    std::vector<std::string> m_written;
};

// Keeps the copied cards, and answers the chooser with the path a test set
// (none: dismissed), noting each suggested name and the window that asked
// ("" for none).
class HeadlessCardExport final : public CardExport {
public:
    explicit HeadlessCardExport(Sightings& seen);

    [[nodiscard]] Result<void> copy_png(std::string const& png) override;
    std::optional<std::string> choose_png_target(AskingWindow const& asking, std::string const& name) override;

    void set_choice(std::optional<std::string> path) { m_choice = std::move(path); }
    std::vector<std::string> const& copied() const { return m_copied; }
    std::vector<std::string> const& suggested() const { return m_suggested; }
    std::vector<std::string> const& askers() const { return m_askers; }

private:
    Sightings& m_seen;
    std::optional<std::string> m_choice;
    std::vector<std::string> m_copied;
    std::vector<std::string> m_suggested;
    std::vector<std::string> m_askers;
};

class HeadlessLook final : public Look {
public:
    void apply(Appearance appearance) override { m_applied.push_back(appearance); }
    bool system_prefers_dark() const override { return m_prefers_dark; }

    void set_system_prefers_dark(bool dark) { m_prefers_dark = dark; }
    std::vector<Appearance> const& applied() const { return m_applied; }

private:
    bool m_prefers_dark = false;
    std::vector<Appearance> m_applied;
};

class HeadlessFocus final : public Focus {
public:
    explicit HeadlessFocus(Sightings& seen);

    ActivationSignals signals() const override { return m_signals; }
    FrontWindow front() const override { return m_front; }
    bool give_to(FrontWindow const& window) override;
    void activate_app() override;
    void remember_active_window() override;
    void give_focus_back() override;

    void set_signals(ActivationSignals signals) { m_signals = signals; }
    void set_front(FrontWindow front) { m_front = front; }
    // Windows that give_to finds gone: it then answers false.
    void set_front_gone(bool gone) { m_front_gone = gone; }

    // "activate_app", "remember_active_window", "give_focus_back" and
    // "give_to <pid>" in call order.
    std::vector<std::string> const& calls() const { return m_calls; }

private:
    Sightings& m_seen;
    std::vector<std::string> m_calls;
    ActivationSignals m_signals;
    FrontWindow m_front;
    bool m_front_gone = false;
};

} // namespace vorna::platform::headless
