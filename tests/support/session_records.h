#pragma once

// Looking at the session records a reader gave, in tests.

#include "engine/foundations/session_record.h"

#include <string>
#include <vector>

namespace vorna::testing {

// The records' ids, in their order.
std::vector<std::string> ids_of(std::vector<scanner::SessionRecord> const& records);
// The record with this id; a test failure, and a record of no session, when none has it.
scanner::SessionRecord const& by_id(std::vector<scanner::SessionRecord> const& records, std::string const& id);

} // namespace vorna::testing
