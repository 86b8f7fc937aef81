#include "engine/foundations/archive.h"

#include "engine/foundations/fsx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unistd.h>
#include <zstd.h>

namespace vorna::scanner {

namespace {

template <class T>
using Outcome = std::expected<T, ArchiveReadError>;

std::unexpected<ArchiveReadError> failure(ArchiveReadError kind)
{
    return std::unexpected(kind);
}

constexpr std::uint32_t kZstdMagic = 0xFD2FB528;
constexpr std::uint32_t kSkippableFirst = 0x184D2A50;
constexpr std::uint32_t kSkippableLast = 0x184D2A5F;
// The magic number and the longest frame header (RFC 8878).
constexpr std::size_t kLookAheadSize = 18;
// A window of 2^23 bytes is kZstMaxWindow; the decoder refuses more on its own too.
constexpr int kWindowLogMax = 23;
// The result buffer is reserved up front only up to this size; beyond it, it grows.
constexpr std::uint64_t kMaxInitialReserve = 64ull << 20;

static_assert(kZstdMagic == ZSTD_MAGICNUMBER && kSkippableFirst == ZSTD_MAGIC_SKIPPABLE_START);
static_assert(kZstMaxWindow == (1ull << kWindowLogMax));

std::uint64_t read_le(unsigned char const* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// The file range as a byte source read through one buffer: a read never asks
// for more than what is left of the range.
class RangeReader {
public:
    RangeReader(int fd, std::uint64_t length)
        : m_fd(fd)
        , m_length(length)
        , m_remaining(length)
        , m_buffer(std::make_unique<unsigned char[]>(kZstReadBuffer))
    {
    }

    // The buffered bytes, refilled from the file when all were consumed;
    // empty at the end of the range or the file.
    Outcome<std::span<unsigned char const>> fill()
    {
        if (m_pos == m_end && m_remaining > 0) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kZstReadBuffer, m_remaining));
            auto got = read_some(m_fd, std::span(reinterpret_cast<char*>(m_buffer.get()), want));
            if (!got)
                return failure(ArchiveReadError::Unreadable);
            m_pos = 0;
            m_end = *got;
            m_remaining -= *got;
        }
        return std::span<unsigned char const>(m_buffer.get() + m_pos, m_end - m_pos);
    }

    void consume(std::size_t count) { m_pos += count; }

    std::uint64_t bytes_read() const { return m_length - m_remaining; }

private:
    int m_fd;
    std::uint64_t m_length;
    std::uint64_t m_remaining;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

// The first bytes of the next frame, read ahead to look at its header. They
// stay here until consumed, by a skip or by the decoder, which takes them
// before any byte of the reader.
class LookAhead {
public:
    // Fills up to kLookAheadSize bytes, keeping those not consumed yet.
    Outcome<void> top_up(RangeReader& reader)
    {
        if (m_pos > 0) {
            std::memmove(m_bytes, m_bytes + m_pos, m_end - m_pos);
            m_end -= m_pos;
            m_pos = 0;
        }
        while (m_end < kLookAheadSize) {
            auto available = reader.fill();
            if (!available)
                return failure(available.error());
            if (available->empty())
                break;
            std::size_t take = std::min(kLookAheadSize - m_end, available->size());
            std::memcpy(m_bytes + m_end, available->data(), take);
            reader.consume(take);
            m_end += take;
        }
        return {};
    }

    unsigned char const* data() const { return m_bytes + m_pos; }
    std::size_t size() const { return m_end - m_pos; }
    void consume(std::size_t count) { m_pos += count; }

private:
    unsigned char m_bytes[kLookAheadSize] {};
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

// The last bytes appended, at most capacity of them: a buffer that grows to
// the capacity and then wraps around, overwriting its oldest bytes. The
// decoder may also write into it directly (space, then commit), which spares
// a copy of every byte when the tail is large.
class TailBuffer {
public:
    TailBuffer(std::uint64_t capacity, std::uint64_t reserve)
        : m_capacity(static_cast<std::size_t>(capacity))
    {
        m_ring.reserve(static_cast<std::size_t>(std::min({capacity, reserve, kMaxInitialReserve})));
    }

    void append(unsigned char const* bytes, std::size_t count)
    {
        if (m_capacity == 0)
            return;
        if (count >= m_capacity) {
            bytes += count - m_capacity;
            count = m_capacity;
        }
        while (count > 0) {
            auto room = space(count);
            std::memcpy(room.data(), bytes, room.size());
            commit(room.size());
            bytes += room.size();
            count -= room.size();
        }
    }

    // Where the next bytes go, at most count of them (more than none when
    // count and the capacity are not 0).
    std::span<unsigned char> space(std::size_t count)
    {
        if (m_head == m_capacity)
            m_head = 0;
        std::size_t take = std::min(count, m_capacity - m_head);
        if (m_head + take > m_ring.size())
            grow_to(std::min(m_capacity, std::max(m_head + take, 2 * m_ring.size())));
        return std::span(reinterpret_cast<unsigned char*>(m_ring.data()) + m_head, take);
    }

    void commit(std::size_t count)
    {
        m_head += count;
        m_filled = std::max(m_filled, m_head);
    }

    // The kept bytes in order, as one buffer. A ring that wrapped is turned
    // in place with block copies through a buffer for its shorter side.
    std::string take()
    {
        m_ring.resize(m_filled);
        std::size_t const newest = m_filled == m_capacity && m_head < m_capacity ? m_head : 0;
        char* data = m_ring.data();
        if (newest > 0 && newest <= m_filled - newest) {
            std::string const moved(data, newest);
            std::memmove(data, data + newest, m_filled - newest);
            std::memcpy(data + (m_filled - newest), moved.data(), newest);
        } else if (newest > 0) {
            std::string const moved(data + newest, m_filled - newest);
            std::memmove(data + (m_filled - newest), data, newest);
            std::memcpy(data, moved.data(), m_filled - newest);
        }
        m_filled = 0;
        m_head = 0;
        return std::move(m_ring);
    }

private:
    void grow_to(std::size_t size)
    {
        if (size > m_ring.size())
            m_ring.resize(size);
    }

    std::size_t m_capacity;
    std::string m_ring;       // its size is the room made so far
    std::size_t m_filled = 0; // bytes written, up to the capacity
    std::size_t m_head = 0;   // where the next byte goes
};

// The window a Zstandard frame declares must not exceed kZstMaxWindow.
// header holds the frame's first bytes, its magic number included.
Outcome<void> check_window(unsigned char const* header, std::size_t size)
{
    if (size < 5)
        return failure(ArchiveReadError::Unreadable);
    unsigned char descriptor = header[4];
    bool single_segment = (descriptor & 0x20) != 0;
    std::uint64_t window = 0;
    if (!single_segment) {
        if (size < 6)
            return failure(ArchiveReadError::Unreadable);
        unsigned exponent = header[5] >> 3;
        unsigned mantissa = header[5] & 0x7;
        std::uint64_t base = 1ull << (10 + exponent);
        window = base + (base / 8) * mantissa;
    } else {
        constexpr std::size_t dictionary_id_sizes[] = {0, 1, 2, 4};
        constexpr std::size_t content_size_sizes[] = {1, 2, 4, 8};
        std::size_t at = 5 + dictionary_id_sizes[descriptor & 0x3];
        std::size_t field = content_size_sizes[descriptor >> 6];
        if (size < at + field)
            return failure(ArchiveReadError::Unreadable);
        window = read_le(header + at, field);
        if (field == 2)
            window += 256;
    }
    if (window > kZstMaxWindow)
        return failure(ArchiveReadError::OverLimit);
    return {};
}

// Passes over a skippable frame: its 8-byte header and the bytes it declares.
Outcome<void> skip_frame(LookAhead& ahead, RangeReader& reader)
{
    if (ahead.size() < 8)
        return failure(ArchiveReadError::Unreadable);
    std::uint64_t left = read_le(ahead.data() + 4, 4);
    ahead.consume(8);
    auto from_ahead = static_cast<std::size_t>(std::min<std::uint64_t>(left, ahead.size()));
    ahead.consume(from_ahead);
    left -= from_ahead;
    while (left > 0) {
        auto available = reader.fill();
        if (!available)
            return failure(available.error());
        if (available->empty())
            return failure(ArchiveReadError::Unreadable);
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, available->size()));
        reader.consume(take);
        left -= take;
    }
    return {};
}

// The stream decoder, held to one frame at a time.
class FrameDecoder {
public:
    static Outcome<FrameDecoder> create()
    {
        auto decoder = ZstdDecoder::create(kWindowLogMax);
        if (!decoder)
            return failure(ArchiveReadError::Unreadable);
        return FrameDecoder(std::move(*decoder));
    }

    void begin_frame()
    {
        m_decoder.begin_frame();
        m_frame_done = false;
    }

    // Decodes up to capacity bytes of the frame into out (capacity > 0),
    // taking input from ahead first and then from reader. 0 means the frame
    // has ended.
    Outcome<std::size_t> piece(LookAhead& ahead, RangeReader& reader, unsigned char* out, std::size_t capacity)
    {
        if (m_frame_done)
            return 0;
        while (true) {
            bool from_ahead = ahead.size() > 0;
            std::span<unsigned char const> in;
            if (from_ahead) {
                in = std::span(ahead.data(), ahead.size());
            } else {
                auto available = reader.fill();
                if (!available)
                    return failure(available.error());
                in = *available;
            }
            auto step = m_decoder.step(in, std::span(out, capacity));
            if (!step)
                return failure(ArchiveReadError::Unreadable);
            if (from_ahead)
                ahead.consume(step->consumed);
            else
                reader.consume(step->consumed);
            if (step->frame_ended) {
                // The decoder stops at the end of the frame; what follows
                // stays in ahead or reader for the next frame.
                m_frame_done = true;
                return step->produced;
            }
            if (step->produced > 0)
                return step->produced;
            if (in.empty())
                return failure(ArchiveReadError::Unreadable); // the data ends inside the frame
        }
    }

private:
    explicit FrameDecoder(ZstdDecoder decoder) : m_decoder(std::move(decoder)) {}
    ZstdDecoder m_decoder;
    bool m_frame_done = false;
};

} // namespace

void ZstdDecoder::Free::operator()(ZSTD_DCtx_s* context) const
{
    ZSTD_freeDCtx(context);
}

Result<ZstdDecoder> ZstdDecoder::create(int window_log_max)
{
    std::unique_ptr<ZSTD_DCtx_s, Free> context(ZSTD_createDCtx());
    if (!context)
        return fail("the Zstandard decoder could not be created");
    if (auto set = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log_max); ZSTD_isError(set))
        return fail(std::string("the Zstandard window bound was refused: ") + ZSTD_getErrorName(set));
    return ZstdDecoder(std::move(context));
}

void ZstdDecoder::begin_frame()
{
    ZSTD_DCtx_reset(m_context.get(), ZSTD_reset_session_only);
}

Result<ZstdStep> ZstdDecoder::step(std::span<unsigned char const> in, std::span<unsigned char> out)
{
    ZSTD_inBuffer input {in.data(), in.size(), 0};
    ZSTD_outBuffer output {out.data(), out.size(), 0};
    std::size_t hint = ZSTD_decompressStream(m_context.get(), &output, &input);
    if (ZSTD_isError(hint))
        return fail(std::string("not readable Zstandard data: ") + ZSTD_getErrorName(hint));
    return ZstdStep {.consumed = input.pos, .produced = output.pos, .frame_ended = hint == 0};
}

std::expected<ArchiveRead, ArchiveReadError> read_zst_limited(int fd, std::uint64_t range_start,
    std::uint64_t range_end, std::uint64_t keep_from, bool stop, std::uint64_t stop_at, std::uint64_t tail_capacity,
    std::uint64_t output_limit)
{
    using Error = ArchiveReadError;
    if (range_start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return failure(Error::Unreadable);
    if (::lseek(fd, static_cast<off_t>(range_start), SEEK_SET) < 0)
        return failure(Error::Unreadable);
    if (range_end < range_start)
        return failure(Error::Unreadable);

    // Pieces never ask for more than limit - position, so with stop set the
    // decoding ends exactly at stop_at, and otherwise one byte past
    // output_limit is enough to see that the limit was passed.
    std::uint64_t const limit = stop ? stop_at
        : output_limit == std::numeric_limits<std::uint64_t>::max() ? output_limit
                                                                    : output_limit + 1;
    std::uint64_t const last_kept = stop ? std::min(stop_at, output_limit) : output_limit;
    RangeReader reader(fd, range_end - range_start);
    LookAhead ahead;
    TailBuffer tail(tail_capacity, last_kept > keep_from ? last_kept - keep_from : 0);
    std::unique_ptr<unsigned char[]> piece;
    std::optional<FrameDecoder> decoder;
    std::uint64_t position = 0;
    std::uint64_t frames = 0;

    auto success = [&](std::uint64_t end_offset) -> std::expected<ArchiveRead, ArchiveReadError> {
        return ArchiveRead {.bytes = tail.take(), .end_offset = end_offset, .compressed_read = reader.bytes_read()};
    };

    while (true) {
        if (auto filled = ahead.top_up(reader); !filled)
            return failure(filled.error());
        if (ahead.size() == 0) {
            if (stop && position != stop_at)
                return failure(Error::EndedEarly);
            return success(position);
        }
        if (frames >= kZstMaxFrames)
            return failure(Error::OverLimit);
        if (ahead.size() < 4)
            return failure(Error::Unreadable);
        auto magic = static_cast<std::uint32_t>(read_le(ahead.data(), 4));
        if (magic < kSkippableFirst)
            return failure(Error::Unreadable);
        ++frames;
        if (magic <= kSkippableLast) {
            if (auto skipped = skip_frame(ahead, reader); !skipped)
                return failure(skipped.error());
            continue;
        }
        if (magic != kZstdMagic)
            return failure(Error::Unreadable);
        if (auto window = check_window(ahead.data(), ahead.size()); !window)
            return failure(window.error());

        if (!decoder) {
            auto created = FrameDecoder::create();
            if (!created)
                return failure(created.error());
            decoder.emplace(std::move(*created));
            piece = std::make_unique<unsigned char[]>(kZstDecodePiece);
        }
        decoder->begin_frame();
        while (true) {
            std::uint64_t room = limit - position;
            // Only a stop position of 0 leaves no room before any piece: the
            // stop position is reached without decoding.
            if (room == 0)
                return success(position);
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kZstDecodePiece, room));
            // From keep_from on, a large tail is decoded into directly.
            bool const direct = position >= keep_from && tail_capacity >= kZstDecodePiece;
            auto into = direct ? tail.space(want) : std::span(piece.get(), want);
            auto decoded = decoder->piece(ahead, reader, into.data(), into.size());
            if (!decoded)
                return failure(decoded.error());
            std::uint64_t next = position + *decoded;
            if (next > output_limit)
                return failure(Error::OverLimit);
            if (direct) {
                tail.commit(*decoded);
            } else if (next > keep_from) {
                std::size_t skip = keep_from > position ? static_cast<std::size_t>(keep_from - position) : 0;
                tail.append(piece.get() + skip, *decoded - skip);
            }
            position = next;
            if (stop && position == stop_at)
                return success(stop_at);
            if (*decoded == 0)
                break;
        }
    }
}

} // namespace vorna::scanner
