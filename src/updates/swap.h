#pragma once

// Putting a fresh folder in the place of the installed one: the two names
// exchanged in one step where the filesystem can, else by two renames with
// the way back kept.

#include "engine/foundations/result.h"

#include <functional>
#include <string>

namespace vorna::updates {

// renameat2(RENAME_EXCHANGE) as the kernel answers it: 0, or -1 with errno.
using ExchangeCall = std::function<int(char const* a, char const* b)>;

// Swaps the installed folder with the fresh one; on success the old
// program lies at the path it answers, for the caller to remove once the
// new one is in place. On failure both folders are as they were.
[[nodiscard]] Result<std::string> swap_in_folder(std::string const& installed, std::string const& fresh,
    ExchangeCall const& exchange = {});

} // namespace vorna::updates
