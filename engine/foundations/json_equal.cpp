/*
 * Compares two JSON values with an explicit stack of node pairs, so deep nesting uses heap memory,
 * not call stack. A scalar pair is settled as it is popped; a container pair has its size checked
 * and its children pushed. The first mismatch ends the work, and an emptied stack means the values
 * are equal.
 */
#include "engine/foundations/json_equal.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vorna::scanner {

namespace {

using nlohmann::json;

bool is_integer(json const& value)
{
    return value.is_number_integer(); // signed and unsigned alike
}

bool integers_equal(json const& a, json const& b)
{
    // The same number can be stored either way: nlohmann parses 5 as unsigned, but json(5) built
    // from an int is signed.
    bool a_unsigned = a.is_number_unsigned();
    bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned == b_unsigned)
        return a_unsigned ? a.get_ref<json::number_unsigned_t const&>() == b.get_ref<json::number_unsigned_t const&>()
                          : a.get_ref<json::number_integer_t const&>() == b.get_ref<json::number_integer_t const&>();
    json const& s = a_unsigned ? b : a;
    json const& u = a_unsigned ? a : b;
    // The sign is tested before the cast, since -1 would otherwise turn into 18446744073709551615
    // and equal that unsigned value.
    auto signed_value = s.get_ref<json::number_integer_t const&>();
    return signed_value >= 0
        && static_cast<std::uint64_t>(signed_value) == u.get_ref<json::number_unsigned_t const&>();
}

} // namespace

bool json_strict_equal(json const& a, json const& b)
{
    std::vector<std::pair<json const*, json const*>> pending {{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // This must come before the type check, because signed and unsigned integers have
        // different type() values.
        if (is_integer(*x) || is_integer(*y)) {
            if (!is_integer(*x) || !is_integer(*y) || !integers_equal(*x, *y))
                return false;
            continue;
        }
        if (x->type() != y->type())
            return false;
        switch (x->type()) {
        case json::value_t::array: {
            auto const& xs = x->get_ref<json::array_t const&>();
            auto const& ys = y->get_ref<json::array_t const&>();
            if (xs.size() != ys.size())
                return false;
            for (std::size_t i = 0; i < xs.size(); ++i)
                pending.emplace_back(&xs[i], &ys[i]);
            break;
        }
        case json::value_t::object: {
            auto const& xs = x->get_ref<json::object_t const&>();
            auto const& ys = y->get_ref<json::object_t const&>();
            if (xs.size() != ys.size())
                return false;
            // Both maps are sorted by key, so equal objects line up pair by pair whatever order
            // their text had. The size check above keeps j in bounds.
            for (auto i = xs.begin(), j = ys.begin(); i != xs.end(); ++i, ++j) {
                if (i->first != j->first)
                    return false;
                pending.emplace_back(&i->second, &j->second);
            }
            break;
        }
        case json::value_t::number_float:
            // By floating-point rules 0.0 equals -0.0, and a NaN is unequal even to itself.
            if (x->get_ref<json::number_float_t const&>() != y->get_ref<json::number_float_t const&>())
                return false;
            break;
        default:
            // null, boolean, string, binary, discarded: nlohmann's own
            // comparison, which for these kinds never recurses.
            if (*x != *y)
                return false;
            break;
        }
    }
    return true;
}

} // namespace vorna::scanner
