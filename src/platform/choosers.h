#pragma once

// The desktop's own choosers of an app and of a folder. Main thread only:
// each waits for the person's answer in a nested loop. Plain C++: the real
// desktop implements it in gtk/, the headless one answers what a test set.

#include "engine/foundations/result.h"

#include <optional>
#include <string>

namespace vorna::platform {

// The label of the window whose page asked for a chooser; none when no
// window did. A chooser belongs to that window while it is shown: it
// stands above it, and the window waits for the answer.
using AskingWindow = std::optional<std::string>;

class Choosers {
public:
    virtual ~Choosers() = default;
    // An app to open folders in, as its desktop entry's file; none when
    // the person cancelled.
    [[nodiscard]] virtual Result<std::optional<std::string>> choose_app(AskingWindow const& asking) = 0;
    // A folder, hidden ones shown, starting at the folder given (the home
    // folder without one); none when the person cancelled.
    [[nodiscard]] virtual Result<std::optional<std::string>> choose_folder(AskingWindow const& asking,
        std::optional<std::string> const& at)
        = 0;
};

} // namespace vorna::platform
