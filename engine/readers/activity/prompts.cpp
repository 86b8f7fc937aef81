/*
 * Decides from a parsed record whether a person typed it, and hashes a stretch of a file. The
 * Claude and Codex rules share one order: a message without text is settled by whether it has a
 * picture, and the rest is judged by how its text begins. The Claude rule first turns away records
 * whose flags, tool results or origin mark them as not typed. The Antigravity rule looks at the
 * record's source and does not read the wording. The functions keep no state between calls.
 */
#include "engine/readers/activity/prompts.h"

#include "engine/foundations/fsx.h"
#include "engine/foundations/text.h"

#include <array>
#include <vector>

namespace vorna::scanner::activity {

namespace {

// Checked before the origin, so text that begins this way is injected even in a record marked
// human.
constexpr std::array<std::string_view, 8> kInjectedPrefixes = {"[Request interrupted", "<scheduled-task",
    "<task-notification>", "<local-command-stdout>", "<local-command-stderr>", "<local-command-caveat>",
    "<bash-stdout>", "<bash-stderr>"};
// Injected unless a person wrote the record.
constexpr std::array<std::string_view, 2> kHarnessPrefixes = {"<system-reminder>", "Base directory for this skill"};
// Held without the opening "<", which is tested and removed before the comparison.
constexpr std::array<std::string_view, 8> kCodexContextTags = {"environment_context", "user_instructions",
    "turn_aborted", "subagent_notification", "user_shell_command", "user_action", "skill", "hook_prompt"};
constexpr std::string_view kAgentsPreamble = "# AGENTS.md instructions";

bool begins_with_any(std::string_view text, std::span<std::string_view const> prefixes)
{
    for (auto prefix : prefixes)
        if (text.starts_with(prefix))
            return true;
    return false;
}

bool is_blank(std::string_view text)
{
    return text::trim_start(text).empty();
}

// A message with no text is a prompt only when it carries a picture; none
// when the content has text and the text rules decide.
std::optional<bool> blank_text_rule(RecContent const& content)
{
    // content.text holds just the first text block, while has_text covers all of them. A blank
    // first block followed by a written one therefore goes on to the text rules.
    if (is_blank(content.text) && !content.has_text)
        return content.has_image;
    return std::nullopt;
}

} // namespace

bool claude_injected_text(std::string_view text, HumanOrigin human)
{
    auto const start = text::trim_start(text);
    if (begins_with_any(start, kInjectedPrefixes))
        return true;
    if (human == HumanOrigin::Yes)
        return false;
    return begins_with_any(start, kHarnessPrefixes);
}

bool codex_injected_text(std::string_view text)
{
    auto const start = text::trim_start(text);
    if (start.starts_with(kAgentsPreamble))
        return true;
    if (start.empty() || start[0] != '<')
        return false;
    auto const rest = start.substr(1);
    for (auto tag : kCodexContextTags) {
        // The tag name must be followed by ">" or a space character: "<skill>" and "<skill name="
        // match, "<skills>" does not, and neither does a text that ends right after "<skill".
        if (!rest.starts_with(tag) || rest.size() <= tag.size())
            continue;
        auto const next = text::decode(rest, tag.size());
        if (next.valid && (next.code_point == U'>' || text::is_unicode_space(next.code_point)))
            return true;
    }
    return false;
}

bool claude_is_prompt(Rec const& rec)
{
    auto const& content = rec.message.content;
    // An absent or empty origin kind does not rule a record out; a kind other than "human" does.
    if (rec.is_meta || rec.tool_use_result || rec.is_sidechain || rec.is_compact_summary || content.has_tool_result
        || rec.prompt_source == "system" || (rec.origin.kind && !rec.origin.kind->empty() && rec.origin.kind != "human"))
        return false;
    if (auto blank = blank_text_rule(content))
        return *blank;
    return !claude_injected_text(content.text, rec.origin.kind == "human" ? HumanOrigin::Yes : HumanOrigin::No);
}

bool codex_is_prompt(Rec const& rec)
{
    auto const& content = rec.payload.content;
    if (auto blank = blank_text_rule(content))
        return *blank;
    return !codex_injected_text(content.text);
}

bool antigravity_is_prompt(Rec const& rec)
{
    if (!rec.source || rec.source->empty())
        return rec.content.has_text || rec.content.has_image;
    return rec.source == "USER_EXPLICIT";
}

std::optional<std::uint64_t> region_fingerprint(std::string const& path, std::uint64_t start, std::uint64_t length)
{
    auto file = open_for_reading(path);
    if (!file)
        return std::nullopt;
    // Hashing nothing gives the FNV starting value, which the loop carries on byte by byte, so the
    // chunk size has no effect on the result.
    std::uint64_t hash = text::fnv1a64({});
    std::vector<char> buffer(65'536);
    std::uint64_t at = start;
    // Comparing the distance covered avoids adding start and length, which could overflow. A
    // length of 100,000 is read as 65,536 and then 34,464 bytes.
    while (at - start < length) {
        auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - (at - start)));
        auto got = read_at(file->get(), at, std::span(buffer.data(), want));
        if (!got || *got < want)
            return std::nullopt;
        for (std::size_t i = 0; i < want; ++i) {
            // Without the cast, a byte of 0x80 or more could be sign-extended and change the upper
            // bits of the hash too.
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 0x100000001b3ULL;
        }
        at += want;
    }
    return hash;
}

} // namespace vorna::scanner::activity
