/*
 * Runs one scan and turns its result into the document, held both as a JSON value and as compact
 * text. run_scan prepares the settings and the guard, runs the pass, collects the sightings and
 * calls scan_document. That builds the value, replaces the totals with the catalog's counts, adds
 * the store status drawn from the scan's own warnings, and writes the text last. The text and its
 * member spans describe the value as it stands at that moment, so a later change to the value
 * would not show in them. A refused or failed scan leaves a message in place of the document.
 */
#include "engine/service/scan/scan.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/jsonl.h"
#include "engine/foundations/side_by_side.h"
#include "engine/foundations/stores.h"
#include "engine/foundations/text.h"
#include "engine/pass/assembly.h"
#include "engine/pass/scan_pass.h"
#include "engine/service/scan/document.h"
#include "engine/service/scan/json_text.h"
#include "engine/service/scan/products.h"

#include <initializer_list>

namespace vorna::scan {

namespace {

using nlohmann::json;
using scanner::pass::ScanPassResult;

constexpr std::size_t kInitialTextBytes = 128;

// For members that are present in any case: a missing value is written as null, where put_if_given
// would leave the name out.
template <class T>
json or_null(std::optional<T> const& value)
{
    return value ? json(*value) : json(nullptr);
}

json text_list(auto const& words)
{
    // Started as an array so that no words give [] and not null, which is what a default json
    // value would be.
    json list = json::array();
    for (auto word : words)
        list.push_back(std::string(word));
    return list;
}

json bucket_labels()
{
    json labels = json::object();
    // Order and labels are matched by index alone, so the two tables have to be changed together:
    // label i belongs to bucket i.
    for (std::size_t i = 0; i < scanner::pass::kBucketOrder.size(); ++i)
        labels[std::string(scanner::pass::kBucketOrder[i])] = std::string(scanner::pass::kBucketLabels[i]);
    return labels;
}

json status_counts(scanner::pass::StatusCounts const& counts)
{
    // A braced list whose items are all pairs that begin with a string becomes a JSON object; one
    // item of another shape would turn the whole list into an array.
    return {{"running", counts.running}, {"waiting", counts.waiting}, {"suggested", counts.suggested},
        {"moved", counts.moved}, {"quiet", counts.quiet}};
}

json totals_value(scanner::pass::ScanTotals const& totals)
{
    json by_tool = {{"claude", totals.by_tool.claude}, {"codex", totals.by_tool.codex},
        {"antigravity", totals.by_tool.antigravity}};
    // The other three tools are written even at 0, but opencode appears only from 1 session on.
    if (totals.by_tool.opencode > 0)
        by_tool["opencode"] = totals.by_tool.opencode;
    json by_bucket = json::object();
    // totals.by_bucket runs in step with kBucketOrder: the count at index i is filed under the
    // name at index i.
    for (std::size_t i = 0; i < scanner::pass::kBucketOrder.size(); ++i)
        by_bucket[std::string(scanner::pass::kBucketOrder[i])] = totals.by_bucket[i];
    auto const& sections = totals.projects_by_section;
    return {
        {"projects", totals.projects},
        {"sessions", totals.sessions},
        {"archived", totals.archived},
        {"by_status", status_counts(totals.by_status)},
        {"by_tool", std::move(by_tool)},
        {"by_bucket", std::move(by_bucket)},
        {"projects_by_section",
            {{"running", sections.running}, {"waiting", sections.waiting}, {"moved", sections.moved},
                {"languishing", sections.languishing}}},
    };
}

json account_value(scanner::pass::AccountEntry const& account)
{
    json value = {
        {"id", account.id},
        {"tool", account.tool},
        {"label", account.label.value_or(nullptr)},
        {"sessions", account.sessions},
        {"last_activity", or_null(account.last_activity)},
        {"signed_in", or_null(account.signed_in)},
        {"hidden", account.hidden},
    };
    // Left out when there is none, unlike last_activity and signed_in, which are then written as
    // null.
    if (account.default_label)
        value["default_label"] = *account.default_label;
    return value;
}

json accounts_value(std::vector<scanner::pass::AccountEntry> const& accounts)
{
    // No accounts give an empty array, so the member keeps its type.
    json list = json::array();
    for (auto const& account : accounts)
        list.push_back(account_value(account));
    return list;
}

json activity_value(scanner::ActivitySummary const& summary)
{
    auto const& counts = summary.counts;
    return {
        {"bucket_seconds", scanner::kActivitySlotSeconds},
        {"window_days", scanner::kActivityWindowDays},
        {"start", summary.start},
        {"sessions_with_activity", summary.sessions_with_activity},
        {"files", counts.files},
        {"unchanged", counts.unchanged},
        {"appended", counts.appended},
        {"read", counts.read},
        {"moved", counts.moved},
        {"dropped", counts.dropped},
        {"failed", counts.failed},
        {"compressed", counts.compressed},
        {"duplicate_files", counts.duplicate_files},
        {"replayed", counts.replayed},
        {"bytes_read", counts.bytes_read},
        {"ms", counts.ms},
        {"cache", counts.cache},
        {"saved", counts.saved},
        {"skipped_protected", summary.skipped_protected},
    };
}

json sections_value(scanner::pass::ScanSections const& sections)
{
    return {{"running", sections.running}, {"waiting", sections.waiting}, {"moved", sections.moved},
        {"languishing", sections.languishing}};
}

// A member that is present only when given is never written as null.
void put_if_given(json& document, std::string const& name, json const& value)
{
    // A discarded value is what nlohmann's parser returns for text it could not parse without
    // exceptions; it is dropped like null.
    if (!value.is_null() && !value.is_discarded())
        document[name] = value;
}

json document_value(ScanPassResult const& result)
{
    // The order of the members here does not matter: the JSON object keeps them sorted by name.
    // The optional ones are added below.
    json document = {
        {"schema_version", kSchemaVersion},
        {"generated_at", or_null(result.generated_at)},
        {"window_hours", scanner::pass::setting_number(result.window_hours)},
        {"stale_days", scanner::pass::setting_number(result.stale_days)},
        {"lookback_days", result.lookback_days},
        {"status_order", text_list(scanner::pass::kStatusOrder)},
        {"bucket_order", text_list(scanner::pass::kBucketOrder)},
        {"bucket_labels", bucket_labels()},
        {"totals", totals_value(result.totals)},
        {"new_since_last_scan", result.new_since_last_scan},
        {"previous_scan_at", or_null(result.previous_scan_at)},
        {"accounts", accounts_value(result.accounts)},
        {"claude_app",
            {{"last_known_account", or_null(result.claude_last_known_account)},
                {"source", std::string(scanner::pass::kClaudeAppSource)}}},
        {"filters",
            {{"hide_projects", result.hide_projects}, {"hide_tools", result.hide_tools},
                {"hide_accounts", result.hide_accounts}}},
        {"hidden_projects", result.hidden_projects},
        {"warnings", result.warnings},
        {"protected_skipped",
            {{"stores", result.protected_skipped.stores}, {"entries", result.protected_skipped.entries},
                {"rollouts", result.protected_skipped.rollouts}}},
        {"sections", sections_value(result.sections)},
        {"projects", projects_value(result.projects)},
    };
    // Without an activity summary the member is absent, not null.
    if (result.activity)
        document["activity"] = activity_value(*result.activity);
    put_if_given(document, "metadata", result.metadata);
    // Two ways to be missing: the optional may be empty, or it may hold null, which put_if_given
    // then drops.
    if (result.metadata_projects)
        put_if_given(document, "metadata_projects", *result.metadata_projects);
    if (result.index_rev)
        document["index_rev"] = *result.index_rev;
    put_if_given(document, "catalog_counts", result.catalog_counts);
    put_if_given(document, "score_periods", result.score_periods);
    return document;
}

// The value at the end of a path of member names; null as soon as a step is
// missing or not an object.
json value_at(json const& root, std::initializer_list<char const*> steps)
{
    // Walks by pointer, so only the value at the end is copied. For example, {"totals",
    // "sessions"} on {"totals":{"sessions":7}} gives 7, and on {"totals":null} gives null.
    json const* at = &root;
    for (auto const* name : steps) {
        if (!at->is_object())
            return nullptr;
        auto found = at->find(name);
        if (found == at->end())
            return nullptr;
        at = &*found;
    }
    return *at;
}

bool is_positive_integer(json const& value)
{
    // 0 and anything that yields no number, such as the null of a failed value_at, give false.
    auto number = scanner::json_non_negative_integer(value);
    return number && *number > 0;
}

// Reads the warnings back from the finished value; a missing or odd member gives an empty list,
// and items that are not text are skipped.
std::vector<std::string> text_warnings(json const& document)
{
    std::vector<std::string> warnings;
    auto found = document.find("warnings");
    if (found == document.end() || !found->is_array())
        return warnings;
    for (auto const& item : *found) {
        if (item.is_string())
            warnings.push_back(item.get<std::string>());
    }
    return warnings;
}

std::chrono::steady_clock::duration elapsed_since(std::chrono::steady_clock::time_point start)
{
    auto elapsed = std::chrono::steady_clock::now() - start;
    return elapsed < std::chrono::steady_clock::duration::zero() ? std::chrono::steady_clock::duration::zero()
                                                                  : elapsed;
}

// Starts from the scanner's defaults, so a setting that is not assigned here keeps its default.
scanner::ScanSettings scan_settings(ScanOptions const& options, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history)
{
    auto settings = scanner::default_scan_settings();
    settings.now = options.pinned_now;
    settings.home = options.home;
    settings.registry_path = options.registry_path;
    settings.state_path = options.state_path;
    settings.activity_cache_path = activity_cache;
    // The activity pass depends on the cache path alone: no path, no pass.
    settings.activity_pass = activity_cache.has_value();
    settings.catalog_path = catalog_path;
    settings.evidence = options.evidence;
    settings.older_history = older_history;
    settings.save_state = false;
    return settings;
}

// The projects are written as text straight from their views; every other
// member is small and written from the value.
ScanDocumentText document_text(json value, std::vector<scanner::pass::ProjectView> const& projects)
{
    ScanDocumentText document;
    auto& text = document.text;
    text.reserve(kInitialTextBytes);
    text += '{';
    // The object is an ordered map, so the members come in byte order of their names, and the
    // spans are recorded in that same order.
    for (auto const& [name, member] : value.get_ref<json::object_t const&>()) {
        // Before the first member the text is just "{", of size 1; from then on it is longer and a
        // comma is due.
        if (text.size() > 1)
            text += ',';
        append_json_text(text, name);
        text += ':';
        // Taken after the name and colon, so the span covers the value alone. In
        // {"accounts":[],... the brace, the quoted name and the colon fill 12 bytes, so the span
        // has offset 12 and length 2.
        auto const offset = text.size();
        // The member's value is passed over here, so projects has to be the list that value was
        // built from; otherwise text and value would differ.
        if (name == "projects")
            append_projects_text(text, projects);
        else
            append_compact_json(text, member);
        document.members.push_back(MemberSpan {name, offset, text.size() - offset});
    }
    text += '}';
    // Moved only after the loop, because name and member refer into it.
    document.value = std::move(value);
    return document;
}

} // namespace

// Each sighting made here has the state Seen: notes with any other verdict are dropped, so a
// session that is gone is not reported by this list.
std::vector<Sighting> sightings_of(std::vector<scanner::catalog::SourceCheck> const& notes)
{
    std::vector<Sighting> seen;
    seen.reserve(notes.size());
    for (auto const& note : notes) {
        if (note.verdict != scanner::catalog::SourceVerdict::Present)
            continue;
        seen.push_back(Sighting {note.key, note.account, note.root, note.updated_ms, SightingState::Seen});
    }
    return seen;
}

// Without "catalog_counts" the scan's own totals stay. With it, a count the catalog lacks becomes
// null and does not fall back to the scan's number, so old and new counts are not mixed.
void apply_catalog_counts(json& document)
{
    auto found = document.find("catalog_counts");
    if (found == document.end())
        return;
    json const counts = *found;
    // Indexing creates the member as null when it is missing; the check below turns anything but
    // an object into an empty one, since naming a member of a number or text would throw.
    auto& totals = document["totals"];
    if (!totals.is_object())
        totals = json::object();
    totals["sessions"] = value_at(counts, {"totals", "sessions"});
    totals["projects"] = value_at(counts, {"totals", "projects"});
    totals["archived"] = value_at(counts, {"totals", "archived"});
    // The catalog keeps its status counts beside its totals, not inside them.
    auto by_status = value_at(counts, {"totals", "by_status"});
    totals["by_status"] = by_status.is_null() ? value_at(counts, {"by_status"}) : std::move(by_status);
    // Built anew, so no per-tool count of the scan remains, opencode included.
    json by_tool = {{"claude", value_at(counts, {"claude", "sessions"})},
        {"codex", value_at(counts, {"codex", "sessions"})},
        {"antigravity", value_at(counts, {"antigravity", "sessions"})}};
    // A missing, zero or non-integer count leaves opencode out, as in totals_value.
    if (auto opencode = value_at(counts, {"opencode", "sessions"}); is_positive_integer(opencode))
        by_tool["opencode"] = std::move(opencode);
    totals["by_tool"] = std::move(by_tool);
}

// The catalog counts and the products have to be in the value before document_text, which writes
// what it finds there.
ScanDocumentText scan_document(ScanPassResult const& result, std::string const& home)
{
    auto value = document_value(result);
    apply_catalog_counts(value);
    value["products"] = source_status(home, text_warnings(value));
    return document_text(std::move(value), result.projects);
}

ScanRun run_scan(ScanOptions const& options, std::string const& catalog_path,
    std::optional<std::string> const& activity_cache, bool older_history, scanner::catalog::CatalogLog const& log)
{
    auto const start = std::chrono::steady_clock::now();
    ScanRun run;
    // Answered before the guard is made or a store is looked at; seen stays empty.
    if (options.scanner == "python") {
        run.document = std::string(kPythonScannerRefused);
        run.elapsed = elapsed_since(start);
        return run;
    }

    auto settings = scan_settings(options, catalog_path, activity_cache, older_history);
    auto guard = scanner::fsx::new_read_guard(scanner::text::lossy_utf8(options.home));
    // The guard is given away to the pass; source_status later makes one of its own.
    auto result = scanner::pass::scan_pass(settings, std::move(guard), log);
    if (!result) {
        // On failure the variant holds text, so a caller has to check which alternative is there
        // before using the document. There are no sightings either.
        run.document = std::string(kScanFailedPrefix) + result.error();
        run.elapsed = elapsed_since(start);
        return run;
    }

    // Sightings and document are both taken from the result before it is moved away below.
    run.seen = sightings_of(result->verification_notes);
    run.document = scan_document(*result, options.home);
    // Stopped before the result is handed over for freeing; building the document and checking the
    // stores are counted.
    run.elapsed = elapsed_since(start);
    // The pass's views of every session take milliseconds to free, and the
    // document is all the caller waits for.
    scanner::free_beside(std::move(*result));
    return run;
}

} // namespace vorna::scan
