#include "src/platform/shortcut.h"

#include "engine/foundations/text.h"
#include "src/config/ascii.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cwctype>
#include <locale.h>
#include <wctype.h>
#include <optional>
#include <vector>

namespace vorna::platform {

namespace {

namespace text = scanner::text;

enum class Modifier { Control, Alt, Shift, Super, Command };

struct NamedModifier {
    std::string_view name;
    Modifier modifier;
};

// CmdOrCtrl is the Control key here, in a label as when it is registered.
constexpr std::array<NamedModifier, 10> kModifiers = {{
    {"ctrl", Modifier::Control},
    {"control", Modifier::Control},
    {"alt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"shift", Modifier::Shift},
    {"cmd", Modifier::Super},
    {"command", Modifier::Super},
    {"super", Modifier::Super},
    {"cmdorctrl", Modifier::Command},
    {"commandorcontrol", Modifier::Command},
}};

struct NamedKey {
    std::string_view spelling; // lower case
    std::string_view name;
};

constexpr std::array<NamedKey, 40> kNamedKeys = {{
    {"space", "Space"},
    {"tab", "Tab"},
    {"enter", "Enter"},
    {"return", "Enter"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"up", "Up"},
    {"arrowup", "Up"},
    {"down", "Down"},
    {"arrowdown", "Down"},
    {"left", "Left"},
    {"arrowleft", "Left"},
    {"right", "Right"},
    {"arrowright", "Right"},
    {",", "Comma"},
    {"comma", "Comma"},
    {".", "Period"},
    {"period", "Period"},
    {"-", "Minus"},
    {"minus", "Minus"},
    {"=", "Equal"},
    {"equal", "Equal"},
    {"plus", "Plus"},
    {"/", "Slash"},
    {"\\", "Backslash"},
    {";", "Semicolon"},
    {"'", "Quote"},
    {"`", "Backquote"},
    {"[", "BracketLeft"},
    {"]", "BracketRight"},
    {"slash", "Slash"},
    {"backslash", "Backslash"},
}};

constexpr int kHighestFunctionKey = 24;

std::vector<std::string_view> split_on_plus(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (true) {
        auto const plus = text.find('+');
        parts.push_back(text.substr(0, plus));
        if (plus == std::string_view::npos)
            return parts;
        text.remove_prefix(plus + 1);
    }
}

std::optional<Modifier> modifier_named(std::string_view lower)
{
    for (auto const& named : kModifiers) {
        if (named.name == lower)
            return named.modifier;
    }
    return std::nullopt;
}

bool is_letter_or_digit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::optional<std::string> function_key(std::string_view lower)
{
    if (lower.size() < 2 || lower.size() > 3 || lower[0] != 'f' || lower[1] == '0')
        return std::nullopt;
    int number = 0;
    auto const [end, error] = std::from_chars(lower.data() + 1, lower.data() + lower.size(), number);
    if (error != std::errc {} || end != lower.data() + lower.size() || number < 1 || number > kHighestFunctionKey)
        return std::nullopt;
    return fmt::format("F{}", number);
}

// The key's name for a lower-cased part, or nothing when it names no key.
std::optional<std::string> key_named(std::string_view lower)
{
    auto single = lower;
    if (lower.size() == 4 && lower.starts_with("key"))
        single = lower.substr(3);
    if (lower.size() == 6 && lower.starts_with("digit"))
        single = lower.substr(5);
    if (single.size() == 1 && is_letter_or_digit(single[0]))
        return std::string(1, static_cast<char>(single[0] >= 'a' ? single[0] - 'a' + 'A' : single[0]));
    if (auto function = function_key(lower))
        return function;
    for (auto const& named : kNamedKeys) {
        if (named.spelling == lower)
            return std::string(named.name);
    }
    return std::nullopt;
}

void add_modifier(Accelerator& accelerator, Modifier modifier)
{
    switch (modifier) {
    case Modifier::Control:
    case Modifier::Command:
        accelerator.control = true;
        break;
    case Modifier::Alt:
        accelerator.alt = true;
        break;
    case Modifier::Shift:
        accelerator.shift = true;
        break;
    case Modifier::Super:
        accelerator.super = true;
        break;
    }
}

// Upper-cases each character by the Unicode mapping of the C.UTF-8 locale,
// whatever locale the process runs in.
std::string unicode_upper(std::string_view key)
{
    static locale_t const utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string upper;
    for (std::size_t at = 0; at < key.size();) {
        auto const scalar = text::decode(key, at);
        if (!scalar.valid) {
            upper.append(key.substr(at, scalar.length));
        } else if (utf8) {
            text::append_utf8(upper, static_cast<char32_t>(towupper_l(static_cast<wint_t>(scalar.code_point), utf8)));
        } else {
            text::append_utf8(upper, scalar.code_point);
        }
        at += scalar.length;
    }
    return upper;
}

} // namespace

Result<Accelerator> parse_accelerator(std::string const& text)
{
    if (text::trim(text).empty())
        return std::unexpected("no key or modifier");
    Accelerator accelerator;
    for (auto const part : split_on_plus(text)) {
        auto const trimmed = text::trim(part);
        if (trimmed.empty())
            return std::unexpected("an empty part between the plus signs");
        auto const lower = config::lower_ascii(trimmed);
        if (auto modifier = modifier_named(lower)) {
            add_modifier(accelerator, *modifier);
            continue;
        }
        auto key = key_named(lower);
        if (!key)
            return std::unexpected(fmt::format("\"{}\" is not a key or a modifier", trimmed));
        if (!accelerator.key.empty())
            return std::unexpected(fmt::format("two keys: \"{}\" and \"{}\"", accelerator.key, *key));
        accelerator.key = std::move(*key);
    }
    if (accelerator.key.empty())
        return std::unexpected("no key, only modifiers");
    return accelerator;
}

// A key as a label names it: the named keys as they are spelled ("Space",
// "F5"), any other key upper-cased.
std::string key_label(std::string const& lower)
{
    for (auto const& named : kNamedKeys) {
        if (named.spelling == lower)
            return std::string(named.name);
    }
    if (auto function = function_key(lower))
        return *function;
    return unicode_upper(lower);
}

std::string shortcut_label(std::string_view text)
{
    bool control = false;
    bool option = false;
    bool shift = false;
    bool super = false;
    std::string key;
    for (auto const part : split_on_plus(text)) {
        auto const lower = config::lower_ascii(text::trim(part));
        auto const modifier = modifier_named(lower);
        if (!modifier) {
            key = lower.size() == 4 && lower.starts_with("key") ? lower.substr(3) : lower;
            continue;
        }
        control = control || modifier == Modifier::Control || modifier == Modifier::Command;
        option = option || modifier == Modifier::Alt;
        shift = shift || modifier == Modifier::Shift;
        super = super || modifier == Modifier::Super;
    }
    std::vector<std::string> parts;
    if (control)
        parts.emplace_back("Ctrl");
    if (option)
        parts.emplace_back("Alt");
    if (shift)
        parts.emplace_back("Shift");
    if (super)
        parts.emplace_back("Super");
    if (!key.empty())
        parts.push_back(key_label(key));
    return fmt::format("{}", fmt::join(parts, "+"));
}

} // namespace vorna::platform
