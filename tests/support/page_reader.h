#pragma once

// Reads the page of a desktop suite's application: the text of a page
// expression, through the timing line the page's bridge writes to the log.
// Header only; runs on the main thread.

#include "tests/support/gtk_app_run.h"
#include "tests/support/run_until.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace vorna::testing {

// Asks the page for the text of an expression through the timing line. The
// answer goes through the bridge the application puts on every page before
// its scripts: while the page reloads, a read can land on a document whose
// own scripts (and so `invoke`) have not run yet.
class PageReader {
public:
    explicit PageReader(GtkAppRun& run) : m_run(run) {}

    // The expression's text; nothing when the document it was put on went
    // away with a reload before it answered (the next one has booted since).
    std::optional<std::string> read(std::string const& expression)
    {
        auto const tag = "read" + std::to_string(++m_asked) + " ";
        auto const boots = boots_seen();
        m_run.main_window()->evaluate_script("Promise.resolve().then(() => String(" + expression
            + ")).catch((e) => 'threw ' + e)"
            ".then((v) => window.__VORNA__.core.invoke('timing', {label: '" + tag + "' + v}))");
        std::optional<std::string> seen;
        auto answered = [&] { return (seen = m_run.line_after("page: " + tag)).has_value() || boots_seen() > boots; };
        run_until(m_run.platform().app(), answered, std::chrono::seconds(60));
        return seen;
    }

    // Reads until the expression gives the wanted text.
    bool wait_for(std::string const& expression, std::string const& wanted, std::chrono::seconds limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (read(expression) == wanted)
                return true;
            run_until(m_run.platform().app(), [] { return false; }, std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    std::size_t boots_seen()
    {
        auto const lines = m_run.lines();
        return std::ranges::count_if(lines, [](std::string const& line) { return line.ends_with("page booted"); });
    }

    GtkAppRun& m_run;
    int m_asked = 0;
};

} // namespace vorna::testing
