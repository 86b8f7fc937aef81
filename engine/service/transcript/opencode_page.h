#pragma once

// One page of an OpenCode session's conversation from opencode.db: at most
// 100 messages around a cursor (positions count messages), at most 40 items.

#include "engine/foundations/result.h"
#include "engine/service/transcript/page_model.h"
#include "engine/service/transcript/read_context.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::transcript {

inline constexpr std::uint64_t kOpenCodePageMessages = 100;

// databases: the opencode.db files the scan reads, the home's own first; the
// first that holds messages of the session is read.
[[nodiscard]] Result<TurnPage> read_opencode_page(std::vector<std::string> const& databases,
    std::string_view session_id, std::optional<PageCursor> const& cursor, ReadContext const& context);

} // namespace vorna::transcript
