#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vorna {

// Every fallible operation of the engine and the application answers with a
// Result: the value, or a message a person can read.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message)
{
    return std::unexpected<std::string>(std::move(message));
}

} // namespace vorna

// Propagates a failed Result from the enclosing function; gives the value otherwise.
#define VORNA_TRY(...)                                                        \
    ({                                                                        \
        auto&& vorna_r_ = (__VA_ARGS__);                                      \
        if (!vorna_r_)                                                        \
            return std::unexpected<std::string>(std::move(vorna_r_).error()); \
        std::move(vorna_r_).value();                                          \
    })
