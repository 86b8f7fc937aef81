/*
 * Turns two members of the settings file into typed maps and back into JSON. Each reader starts
 * from an empty map and copies over the entries that pass its checks, so a bad entry costs only
 * itself and not its neighbours. The writers check nothing, since they expect maps that a reader
 * has already filtered.
 */
#include "src/config/account_names.h"

#include "engine/foundations/text.h"

#include <cmath>

namespace vorna::config {

namespace {

namespace text = scanner::text;

// Words split at Unicode white space, joined by single spaces.
std::string single_spaced(std::string_view value)
{
    std::string joined;
    std::string word;
    auto flush = [&] {
        // An empty word here means a run of spaces or a leading space, so "  Ann   Lee " becomes
        // "Ann Lee".
        if (word.empty())
            return;
        if (!joined.empty())
            joined += ' ';
        joined += word;
        word.clear();
    };
    for (std::size_t at = 0; at < value.size();) {
        // Bytes that do not decode count as part of the word and are kept.
        auto scalar = text::decode(value, at);
        if (scalar.valid && text::is_unicode_space(scalar.code_point))
            flush();
        else
            word.append(value.substr(at, scalar.length));
        at += scalar.length;
    }
    flush();
    return joined;
}

} // namespace

AccountNames read_account_names(std::optional<nlohmann::json> const& value)
{
    AccountNames names;
    if (!value || !value->is_object())
        return names;
    for (auto const& [id, entry] : value->items()) {
        std::string const raw = entry.is_string() ? entry.get<std::string>() : std::string();
        // Spaces are joined before the cut, so that a long run of them does not use up the
        // character limit.
        auto name = std::string(text::first_decoded_scalars(single_spaced(raw), kAccountNameMaxCharacters));
        if (name.empty() || id.empty() || id.size() > kAccountIdMaxBytes)
            continue;
        names[id] = std::move(name);
    }
    return names;
}

NamesWidth read_names_width(std::optional<nlohmann::json> const& value)
{
    NamesWidth widths;
    if (!value || !value->is_object())
        return widths;
    for (auto const& [kind, entry] : value->items()) {
        if ((kind != "pop" && kind != "torn") || !entry.is_number())
            continue;
        auto const width = entry.get<double>();
        // Negated so that NaN, which fails both comparisons, is dropped too. The test comes before
        // rounding: 59.6 is refused, not raised to 60.
        if (!(width >= kNamesWidthMin && width <= kNamesWidthMax))
            continue;
        widths[kind] = static_cast<std::uint32_t>(std::round(width)); // halves away from zero
    }
    return widths;
}

nlohmann::json account_names_json(AccountNames const& names)
{
    auto out = nlohmann::json::object();
    for (auto const& [id, name] : names)
        out[id] = name;
    return out;
}

nlohmann::json names_width_json(NamesWidth const& widths)
{
    auto out = nlohmann::json::object();
    for (auto const& [kind, width] : widths)
        out[kind] = width;
    return out;
}

} // namespace vorna::config
