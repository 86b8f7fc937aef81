#pragma once

// The scan status: the engine's short account of its scans, which the page
// gets with every scan and in its boot payload. Its hash tells the page
// whether the scan document moved, so that a scan that changed nothing but
// the clock costs no document transfer; its fresh members are laid over the
// document the page already holds.

#include "engine/foundations/siphash.h"
#include "engine/foundations/store.h"
#include "engine/service/scan/scan.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::api {

struct Engine;
struct LastScan;

struct ScanStatus {
    std::uint64_t seq = 0;
    bool ok = false;
    std::optional<std::string> error;
    std::uint64_t attempted_ms = 0;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> good_ms;
    std::optional<std::string> hash;
    std::optional<nlohmann::json> fresh;
    std::optional<std::string> json; // the document text; dropped before it goes to the page
    std::uint64_t stale_after_ms = 0;
    bool standin = false;
    nlohmann::json groups = nlohmann::json::array();
    bool operator==(ScanStatus const&) const = default;
};

// The top-level document members that change on every scan: the hash covers
// them by name only, and they form the fresh object.
inline constexpr std::array<std::string_view, 6> kVolatile = {
    "activity", "metadata", "index_rev", "generated_at", "previous_scan_at", "new_since_last_scan"};

bool is_volatile_member(std::string_view name);

// How long the page may show a document before calling it stale.
std::uint64_t stale_after_ms(std::uint64_t interval_secs);

// The caller holds the scan-state lock. Reads the registry's groups afresh.
ScanStatus build_scan_status(Engine const& engine, LastScan const& last);

enum class DocumentText : bool { Keep, Drop };

// Appends the status as one compact object, members in their fixed order.
// Drop writes the document text as null, as the page events carry it.
void scan_status_json(ScanStatus const& status, std::string& out, DocumentText document = DocumentText::Keep);

// The `groups` array of a registry file; empty for any problem with it.
nlohmann::json registry_groups(std::optional<std::string> const& registry_path);

// --- the document hash ---

// SipHash-1-3 with both keys zero, fed in pieces.
using scanner::SipHasher;

struct DocumentHash {
    std::string hash;     // 16 lower-case hexadecimal digits
    nlohmann::json fresh; // the volatile members present, as they are
};

// One streaming pass over the document value: the volatile members count by
// name only, every other member by name and compact text.
DocumentHash document_hash(nlohmann::json const& document);
// The same hash from the document's text, fed member by member.
DocumentHash document_hash(scan::ScanDocumentText const& document);

// --- the boot payload's engine share ---

struct EngineBootState {
    ScanStatus scan;
    bool scanning = false;
    store::HiddenState hidden;
    nlohmann::json products; // null in stand-in runs
};

EngineBootState boot_engine_state(Engine& engine);

} // namespace vorna::api
