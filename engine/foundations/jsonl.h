#pragma once

// Lenient JSON reading: the engine's rules around the standard JSON reader
// for the agents' JSON and JSONL files. A byte-order mark is dropped from a
// JSONL line (but refused at the start of a whole file), lone UTF-16
// surrogate escapes get one repair pass, whole files are read under a byte
// cap, and a JSON object file can be read without building chosen top-level
// members. Every failure is none; nothing here logs or throws. All of it may
// be called from any thread at once.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorna::scanner {

// Nested arrays and objects beyond this many levels make any JSON read of
// this module fail; the reader stops at the first level too deep, so deep
// input never builds anything.
inline constexpr std::size_t kJsonDepthLimit = 128;

// A read cap for callers reading their own files or big files of the agents.
inline constexpr std::size_t kLargeFileCap = std::size_t {64} << 20;

// A standard reader with one more refusal: an object that names a key twice.
// For texts the engine wrote itself, where a repeated key means damage.
[[nodiscard]] std::optional<nlohmann::json> parse_json_strict(std::string_view bytes);

// One JSONL line or one document: a leading byte-order mark is dropped, then
// the value is parsed; on failure, once more after repair_lone_surrogates.
// Every JSON file the program reads back (its state files, its reports, its
// notes) is read through this, so that none nested too deep is ever kept.
[[nodiscard]] std::optional<nlohmann::json> parse_json_value_lenient(std::string_view bytes);

// The bytes with every lone surrogate escape inside a JSON string replaced by
// "\ufffd"; none when nothing had to be replaced.
[[nodiscard]] std::optional<std::string> repair_lone_surrogates(std::string_view bytes);

// The whole file (following links); none on any error, when it is not a
// regular file and when it holds more than max_bytes bytes. At most
// max_bytes + 1 bytes are ever read.
[[nodiscard]] std::optional<std::string> read_text_file(std::string const& path, std::size_t max_bytes);

// A whole file's bytes as one value. A file that begins with a byte-order
// mark is refused; others get the same repair retry as a JSONL line.
[[nodiscard]] std::optional<nlohmann::json> parse_json_bytes(std::string_view bytes);

// The JSON file at path (read under max_bytes) without the top-level members
// named in skip. Skipped members of an object file are only scanned, never
// built; a file the streaming pass cannot read goes through parse_json_bytes
// and has the members removed afterwards. A value that is not an object comes
// back as it is.
[[nodiscard]] std::optional<nlohmann::json> read_json_skipping_fields(std::string const& path,
    std::span<std::string_view const> skip, std::size_t max_bytes);

// A whole number that is not negative, as counts, sizes, revisions and
// millisecond times are written. nlohmann keeps small numbers as signed and
// large ones as unsigned, so both kinds are read; floating values (even
// whole ones like 3.0), negative numbers and every other kind are none.
[[nodiscard]] std::optional<std::uint64_t> json_non_negative_integer(nlohmann::json const& value);

// The same for a member of an object; a missing member, or a value that is
// not an object, is none.
[[nodiscard]] std::optional<std::uint64_t> json_non_negative_member(nlohmann::json const& object,
    std::string_view name);

// A whole number that fits a signed 64-bit integer, as stamps and times that
// may lie before 1970 are written. Floating values, unsigned ones past the
// signed range and every other kind are none.
[[nodiscard]] std::optional<std::int64_t> json_signed_integer(nlohmann::json const& value);

} // namespace vorna::scanner
