#pragma once

// Bounded reading of Zstandard-compressed files (".zst"), which are outside
// input: a byte range is decoded frame by frame, only the decompressed bytes
// asked for are kept, and the reading stops with a distinct failure as soon as
// one of its limits is passed. The stream decoder underneath is shared with
// the other readers of such data.

#include "engine/foundations/result.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct ZSTD_DCtx_s;

namespace vorna::scanner {

// What one decoding step did: the input bytes it took, the output bytes it
// wrote, and whether the frame it was in ended with it.
struct ZstdStep {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool frame_ended = false;
};

// The library's stream decoder, so that every reader of .zst data bounds the
// window in one way: a frame that declares a window above 2^window_log_max
// bytes fails to decode rather than making the decoder allocate it. Frames
// that follow one another are decoded in turn, as in a concatenated file.
class ZstdDecoder {
public:
    [[nodiscard]] static Result<ZstdDecoder> create(int window_log_max);

    // Forgets any frame in progress; the next bytes begin a new frame.
    void begin_frame();

    // Decodes from in into out until either is used up or a frame ends.
    // Fails on data that is not well-formed Zstandard or breaks the bound.
    [[nodiscard]] Result<ZstdStep> step(std::span<unsigned char const> in, std::span<unsigned char> out);

private:
    struct Free {
        void operator()(ZSTD_DCtx_s* context) const;
    };
    explicit ZstdDecoder(std::unique_ptr<ZSTD_DCtx_s, Free> context) : m_context(std::move(context)) {}
    std::unique_ptr<ZSTD_DCtx_s, Free> m_context;
};

struct ArchiveRead {
    // The last tail_capacity bytes of those at decompressed positions from
    // keep_from on, in order.
    std::string bytes;
    // The stop position when it was reached, else the number of decompressed
    // bytes of the range.
    std::uint64_t end_offset = 0;
    // Bytes read from the file range through the read buffer, so it may run
    // ahead of what the decoder used.
    std::uint64_t compressed_read = 0;
};

// Kept apart because callers tell the user different things.
enum class ArchiveReadError {
    Unreadable, // the range could not be read or is not well-formed Zstandard data
    OverLimit,  // too large to read here: output_limit, the frame count or the window size passed
    EndedEarly, // a stop position was given and the data ended before it
};

// The most frames (skippable frames included) one call reads, and the largest
// window a frame may declare.
inline constexpr std::uint64_t kZstMaxFrames = 4'096;
inline constexpr std::uint64_t kZstMaxWindow = 8'388'608;
inline constexpr std::size_t kZstReadBuffer = 65'536;
inline constexpr std::size_t kZstDecodePiece = 32'768;

// Decodes the frames of fd from byte range_start (a frame boundary) up to
// range_end; nothing at or after range_end is read. The file is first seeked
// to range_start, so its position moves. Bytes before the decompressed
// position keep_from are decoded and dropped. When stop is set, reading ends
// with success at decompressed position stop_at, and EndedEarly when the data
// ends before it. No decompressed position above output_limit is allowed.
// A failure returns no bytes.
[[nodiscard]] std::expected<ArchiveRead, ArchiveReadError> read_zst_limited(int fd, std::uint64_t range_start,
    std::uint64_t range_end, std::uint64_t keep_from, bool stop, std::uint64_t stop_at, std::uint64_t tail_capacity,
    std::uint64_t output_limit);

} // namespace vorna::scanner
