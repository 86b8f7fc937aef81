#pragma once

// One scan: a single pass over every agent source that brings the catalog up
// to date, judges every session and groups the sessions into projects. The
// scan service runs it once per scan, on its scan thread.

#include "engine/catalog/row.h"
#include "engine/foundations/guard.h"
#include "engine/foundations/result.h"
#include "engine/foundations/stores.h"
#include "engine/pass/types.h"

#include <memory>

namespace vorna::scanner::pass {

// The phases run strictly in order. A failure closes the catalog and gives
// only its message; catalog work committed before it stays. The catalog's
// diagnostic lines go to log.
[[nodiscard]] Result<ScanPassResult> scan_pass(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard,
    catalog::CatalogLog const& log = {});

} // namespace vorna::scanner::pass
