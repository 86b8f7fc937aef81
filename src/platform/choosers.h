#pragma once

// The desktop's own choosers of an app and of a folder. Main thread only:
// each waits for the person's answer in a nested loop. Plain C++: the real
// desktop implements it in gtk/, the headless one answers what a test set.

#include "engine/foundations/result.h"

#include <optional>
#include <string>

namespace vorna::platform {

class Choosers {
public:
    virtual ~Choosers() = default;
    // The desktop entry of an app; none when the person cancelled.
    [[nodiscard]] virtual Result<std::optional<std::string>> choose_app() = 0;
    // A folder, hidden ones shown, starting at the folder given (the home
    // folder without one); none when the person cancelled.
    [[nodiscard]] virtual Result<std::optional<std::string>> choose_folder(std::optional<std::string> const& at) = 0;
};

} // namespace vorna::platform
