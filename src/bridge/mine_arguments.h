#pragma once

// mine_set's document read straight from the call's text. The page sends
// the whole document with every change, thousands of records; reading it
// into records as it lies saves building the generic value only to copy it
// out again. Everything else of the call is read the generic way, with the
// document's place in it left null.

#include "engine/service/mine/mine.h"
#include "src/bridge/arguments.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::bridge {

// Where the value of an object's member lies in the object's text: the last
// member of that name written without escapes; none when there is no such
// member or the text is not an object.
struct TextSpan {
    std::size_t at = 0;
    std::size_t size = 0;
};
std::optional<TextSpan> member_value_span(std::string_view object_text, std::string_view name);

// The arguments' text of mine_set read ahead: the document as records, and
// the arguments' text with the document's value written as null. level is
// how deep the arguments' object lies in the text the call came in (1 when
// it is the whole text). None when the document cannot be read that way;
// the caller then reads the text as every other call's, which answers just
// as before (a damaged or too deep document is refused the same way).
struct MineArgumentsRead {
    std::shared_ptr<mine::MineDocument> document;
    std::string rest; // the text with the document's value as null
};
std::optional<MineArgumentsRead> read_mine_arguments(std::string_view text, std::size_t level);

// The arguments of one call from their text (the test host's form): the
// generic reading, and mine_set's document read ahead.
struct ArgumentsRead {
    ParsedJson parsed;
    std::shared_ptr<mine::MineDocument> mine_document;
};
ArgumentsRead read_arguments_text(std::string_view command, std::string_view text);

} // namespace vorna::bridge
