/*
 * Extracts the model and effort from transcript records, with one extractor for each source's
 * record shape. record_run picks the extractor by the source word, and last_run walks text from
 * its end, handing each promising line to record_run until one yields a run. An empty result means
 * that this record says nothing about the run, not that something failed.
 */
#include "engine/service/transcript/runs.h"

#include "engine/foundations/text.h"
#include "engine/readers/antigravity.h"

namespace vorna::transcript {

using nlohmann::json;

namespace {

// The trimmed text of a string member whose trimmed value is not empty.
std::optional<std::string> trimmed_member(json const& object, char const* name)
{
    // A missing member, one that is not a string and a blank one all count as absent, so callers
    // need a single test.
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    auto trimmed = scanner::text::trim(it->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

bool type_is(json const& record, std::string_view type)
{
    auto it = record.find("type");
    return it != record.end() && it->is_string() && it->get_ref<std::string const&>() == type;
}

} // namespace

std::optional<Run> claude_record_run(json const& record)
{
    if (!record.is_object() || !type_is(record, "assistant"))
        return std::nullopt;
    // Only a JSON true marks a sidechain; false, or the string "true", lets the record through.
    if (auto side = record.find("isSidechain"); side != record.end() && *side == true)
        return std::nullopt;
    auto message = record.find("message");
    if (message == record.end() || !message->is_object())
        return std::nullopt;
    auto model = trimmed_member(*message, "model");
    // A synthetic placeholder ("<synthetic>") names no model.
    if (!model || model->starts_with('<'))
        return std::nullopt;
    Run run {.model = model};
    // The effort sits on the record itself, not in the message as the model does. perTurnEffort is
    // a fallback, read only when effort is absent or blank.
    run.effort = trimmed_member(record, "effort");
    if (!run.effort)
        run.effort = trimmed_member(record, "perTurnEffort");
    return run;
}

std::optional<Run> codex_turn_run(json const& record)
{
    if (!record.is_object() || !type_is(record, "turn_context"))
        return std::nullopt;
    auto payload = record.find("payload");
    if (payload == record.end() || !payload->is_object())
        return std::nullopt;
    Run run {.model = trimmed_member(*payload, "model"), .effort = trimmed_member(*payload, "effort")};
    // Either value alone makes a run here, whereas a Claude Code record without a model yields
    // none.
    if (!run.model && !run.effort)
        return std::nullopt;
    return run;
}

std::optional<Run> antigravity_step_run(json const& record)
{
    if (!record.is_object() || !type_is(record, "PLANNER_RESPONSE"))
        return std::nullopt;
    auto model = trimmed_member(record, "model");
    if (!model)
        return std::nullopt;
    // No effort member is read for this source; the effort comes from the model's own text.
    return Run {.model = model, .effort = scanner::effort_from_model(*model)};
}

std::optional<Run> record_run(std::string_view source, json const& record)
{
    if (source == "antigravity")
        return antigravity_step_run(record);
    if (source == "codex")
        return codex_turn_run(record);
    return claude_record_run(record);
}

std::optional<Run> last_run(std::string_view source, std::string_view text)
{
    // The marker is a cheap test on the raw line that saves parsing most of the text. It may also
    // match inside a message, so record_run still decides.
    std::string_view const marker = source == "antigravity" ? "\"PLANNER_RESPONSE\""
        : source == "codex"                                  ? "\"turn_context\""
                                                             : "\"model\"";
    std::size_t end = text.size();
    while (end > 0) {
        // end is the exclusive end of the current line. For "a\nb" the first pass has end 3 and
        // reads "b", the second has end 1 and reads "a".
        auto feed = end > 0 ? text.rfind('\n', end - 1) : std::string_view::npos;
        std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
        auto line = text.substr(start, end - start);
        if (line.size() >= marker.size() && line.find(marker) != std::string_view::npos) {
            // Parsing without exceptions lets a damaged or half-written line be passed over in
            // favour of an older one.
            auto value = json::parse(line, nullptr, false);
            if (!value.is_discarded())
                if (auto run = record_run(source, value))
                    return run;
        }
        if (feed == std::string_view::npos)
            break;
        end = feed;
    }
    return std::nullopt;
}

} // namespace vorna::transcript
