#pragma once

// One call of a page to the application, as the bridge delivers it, and its
// answer: a JSON value already written out, raw bytes, or a refusal with the
// message the page shows as it stands.

#include "engine/foundations/result.h"
#include "src/bridge/arguments.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorna::mine {
struct MineDocument;
}

namespace vorna::bridge {

struct JsonAnswer {
    std::string text; // one JSON value
    bool operator==(JsonAnswer const&) const = default;
};

struct BytesAnswer {
    std::string bytes;
    bool operator==(BytesAnswer const&) const = default;
};

using Answer = std::variant<JsonAnswer, BytesAnswer>;

// Answers the page's promise once, on the main thread.
using Responder = std::function<void(Result<Answer>)>;

struct Call {
    std::string name;
    nlohmann::json args = nlohmann::json::object(); // the arguments object; null or an object
    std::optional<std::string> window_label = {};    // the calling window; none when not a window
    Responder respond = {};
    // Members the arguments' text held twice (a call made from a text).
    std::vector<RepeatedMember> repeated = {};
    // Where the arguments' text nested past the depth limit (a JSON pointer
    // within args), when it did.
    std::optional<std::string> too_deep = {};
    // mine_set's document, when it was read straight from the call's text
    // into records (its place in args is then null); the command moves it
    // out, once.
    std::shared_ptr<mine::MineDocument> mine_document = {};
};

// Bytes that are not UTF-8 in a string are written as U+FFFD: the page
// reads the answer as JSON text either way.
inline Result<Answer> json_answer(nlohmann::json const& value)
{
    return JsonAnswer {value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

inline Result<Answer> null_answer()
{
    return JsonAnswer {"null"};
}

} // namespace vorna::bridge
