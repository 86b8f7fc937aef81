#pragma once

// One scan: a single pass over every agent source that brings the catalog up
// to date, judges every session and groups the sessions into projects. The
// scan service runs it once per scan, on its scan thread.

#include "engine/result.h"
#include "engine/scanner/catalog/row.h"
#include "engine/scanner/guard.h"
#include "engine/scanner/pass/types.h"
#include "engine/scanner/scanner.h"

#include <memory>

namespace vorna::scanner::pass {

// The phases run strictly in order. A failure closes the catalog and gives
// only its message; catalog work committed before it stays. The catalog's
// diagnostic lines go to log.
[[nodiscard]] Result<ScanPassResult> scan_pass(ScanSettings const& settings, std::shared_ptr<ReadGuard> guard,
    catalog::CatalogLog const& log = {});

} // namespace vorna::scanner::pass
