#pragma once

// Decoded text a compressed transcript's pages keep between reads. A
// Zstandard stream cannot be entered in its middle, so without this every
// older page would decode the stream from its start again. Each read that
// decodes keeps the last stretch of what it decoded (at most kKeptTextBound
// bytes, ending where that page's window ends), tied to the snapshot it was
// read under; later pages of the same snapshot whose text lies inside the
// stretch are cut from it, and one that lies before it decodes again and
// keeps the stretch ending at its own window. Safe from any thread.

#include "engine/service/transcript/page_model.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::transcript {

// The most decoded text kept for one conversation (some 30 windows of
// 512 KiB back from where it ends, more pages where records are short), and
// how many conversations keep theirs: with the stretch of a read under way,
// at most three are held at once.
inline constexpr std::uint64_t kKeptTextBound = 16'777'216;
inline constexpr std::size_t kKeptConversations = 2;
// A stretch left unused this long is dropped at the next read, or when
// the program next asks for idle stretches to go.
inline constexpr std::chrono::seconds kKeptTextIdle {120};

// Decoded bytes at text positions [base, base + bytes->size()).
struct DecodedStretch {
    std::shared_ptr<std::string const> bytes;
    std::uint64_t base = 0;

    std::uint64_t end() const { return base + (bytes ? bytes->size() : 0); }
    bool covers(std::uint64_t from, std::uint64_t to) const { return bytes && base <= from && from <= to && to <= end(); }
    // The bytes [from, to); only for a range the stretch covers.
    std::string_view view(std::uint64_t from, std::uint64_t to) const
    {
        return std::string_view(*bytes).substr(static_cast<std::size_t>(from - base), static_cast<std::size_t>(to - from));
    }
};

// Which conversation a stretch belongs to (its tool word and session id):
// one conversation keeps one stretch, the one of its latest snapshot.
struct KeptTextOwner {
    std::string_view tool;
    std::string_view session_id;
};

// The stretch kept for owner under exactly this snapshot, when it covers
// [from, to).
std::optional<DecodedStretch> kept_stretch(KeptTextOwner owner, Snapshot const& snapshot, std::uint64_t from,
    std::uint64_t to);

// The bound in force: kKeptTextBound, unless a test set a smaller one so
// that a small file pages past it; 0 sets the default again.
std::uint64_t kept_text_bound();
void set_kept_text_bound_for_tests(std::uint64_t bound);

// Keeps the stretch in place of whatever owner kept before; a stretch over
// the bound is not kept.
void keep_stretch(KeptTextOwner owner, Snapshot const& snapshot, DecodedStretch stretch);

// The decoded bytes kept now, over every conversation.
std::uint64_t kept_text_bytes();

// Drops every stretch unused for longer than kKeptTextIdle at now. The
// program calls it between scans, so a conversation read once and then
// left does not hold its text for the rest of the day.
void drop_idle_kept_texts(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

} // namespace vorna::transcript
