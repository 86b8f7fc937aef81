#include "engine/foundations/archive.h"

#include "engine/foundations/fsx.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <array>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <unistd.h>
#include <utility>

using namespace vorna::scanner;
using vorna::testing::TempTree;

namespace vorna::scanner {
void PrintTo(ArchiveReadError error, std::ostream* out)
{
    switch (error) {
    case ArchiveReadError::Unreadable:
        *out << "Unreadable";
        break;
    case ArchiveReadError::OverLimit:
        *out << "OverLimit";
        break;
    case ArchiveReadError::EndedEarly:
        *out << "EndedEarly";
        break;
    }
}
} // namespace vorna::scanner

namespace {

constexpr std::uint64_t kReaderTail = 1'048'577;
constexpr std::uint64_t kReaderLimit = 134'217'728;

std::string le32(std::uint32_t value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Text that is easy to check at any position: "0000000,0000008,…".
std::string counting_text(std::size_t size)
{
    std::string out;
    while (out.size() < size) {
        char piece[16];
        std::snprintf(piece, sizeof piece, "%07zu,", out.size());
        out += piece;
    }
    out.resize(size);
    return out;
}

// Bytes that do not compress.
std::string noise(std::size_t size)
{
    std::string out(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (auto& c : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state >> 56);
    }
    return out;
}

// One frame with its content size in the header.
std::string compress(std::string_view data, int level = 3)
{
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    out.resize(size);
    return out;
}

// One frame written by the streaming compressor without knowing the size
// in advance, so its header declares a window and no content size.
std::string compress_streaming(std::string_view data, int window_log = 0, bool checksum = false)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (window_log != 0) {
        EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log)));
    }
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0)));
    std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
    ZSTD_outBuffer output {out.data(), out.size(), 0};
    ZSTD_inBuffer input {data.data(), data.size(), 0};
    std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    EXPECT_EQ(input.pos, input.size);
    ZSTD_inBuffer none {nullptr, 0, 0};
    do {
        left = ZSTD_compressStream2(context, &output, &none, ZSTD_e_end);
        EXPECT_FALSE(ZSTD_isError(left)) << ZSTD_getErrorName(left);
    } while (left != 0 && !ZSTD_isError(left));
    ZSTD_freeCCtx(context);
    out.resize(output.pos);
    return out;
}

// One frame of known size with the given window: a single-segment frame when
// the window holds the whole content.
std::string compress_with_window(std::string_view data, int window_log)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1)));
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
    ZSTD_freeCCtx(context);
    out.resize(ZSTD_isError(size) ? 0 : size);
    return out;
}

std::string skippable(std::uint32_t size, std::uint32_t magic = 0x184D2A50, char fill = 'S')
{
    return le32(magic) + le32(size) + std::string(size, fill);
}

// A ".zst" file in a temporary folder, open for reading.
class ZstFile {
public:
    explicit ZstFile(std::string const& bytes)
        : m_path(m_tree.write("archive.jsonl.zst", bytes))
        , m_fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC))
        , m_size(bytes.size())
    {
    }
    int fd() const { return m_fd.get(); }
    std::uint64_t size() const { return m_size; }

private:
    TempTree m_tree;
    std::string m_path;
    UniqueFd m_fd;
    std::uint64_t m_size;
};

struct Args {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end = std::nullopt; // the file's size when absent
    std::uint64_t keep_from = 0;
    std::optional<std::uint64_t> stop_at = std::nullopt;
    std::uint64_t tail = kReaderTail;
    std::uint64_t limit = kReaderLimit;
};

std::expected<ArchiveRead, ArchiveReadError> read(ZstFile const& file, Args args = {})
{
    return read_zst_limited(file.fd(), args.start, args.end.value_or(file.size()), args.keep_from,
        args.stop_at.has_value(), args.stop_at.value_or(0), args.tail, args.limit);
}

std::optional<ArchiveReadError> error_of(std::expected<ArchiveRead, ArchiveReadError> const& result)
{
    if (result)
        return std::nullopt;
    return result.error();
}

std::string const hundred = counting_text(100);

} // namespace

TEST(ReadZstLimited, EmptyRangeSucceedsWithNothing)
{
    ZstFile file(compress(hundred));
    auto result = read(file, {.end = 0});
    ASSERT_TRUE(result) << testing::PrintToString(result.error());
    EXPECT_EQ(result->bytes, "");
    EXPECT_EQ(result->end_offset, 0u);
    EXPECT_EQ(result->compressed_read, 0u);

    auto stopped = read(file, {.end = 0, .stop_at = 0});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->end_offset, 0u);
    EXPECT_EQ(error_of(read(file, {.end = 0, .stop_at = 1})), ArchiveReadError::EndedEarly);

    // An empty file, and a range that starts where it ends.
    ZstFile empty("");
    EXPECT_TRUE(read(empty));
    EXPECT_TRUE(read(file, {.start = file.size(), .end = file.size()}));
}

TEST(ReadZstLimited, ReadsOneFrame)
{
    auto frame = compress(hundred);
    ZstFile file(frame);
    auto result = read(file);
    ASSERT_TRUE(result) << testing::PrintToString(result.error());
    EXPECT_EQ(result->bytes, hundred);
    EXPECT_EQ(result->end_offset, 100u);
    EXPECT_EQ(result->compressed_read, frame.size());

    // The streaming form (no content size in the header) reads the same.
    ZstFile streamed(compress_streaming(hundred, 0, true));
    auto again = read(streamed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, hundred);
}

TEST(ReadZstLimited, StopPosition)
{
    ZstFile file(compress(hundred));
    EXPECT_EQ(error_of(read(file, {.stop_at = 150})), ArchiveReadError::EndedEarly);
    EXPECT_EQ(error_of(read(file, {.stop_at = 101})), ArchiveReadError::EndedEarly);

    auto forty = read(file, {.stop_at = 40});
    ASSERT_TRUE(forty);
    EXPECT_EQ(forty->bytes, hundred.substr(0, 40));
    EXPECT_EQ(forty->end_offset, 40u);

    auto all = read(file, {.stop_at = 100});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->bytes, hundred);
    EXPECT_EQ(all->end_offset, 100u);

    // A stop position of 0 is reached before anything is decoded.
    auto none = read(file, {.stop_at = 0});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->bytes, "");
    EXPECT_EQ(none->end_offset, 0u);
}

TEST(ReadZstLimited, KeepFromAndTailCapacity)
{
    ZstFile file(compress(hundred));
    auto kept = read(file, {.keep_from = 60});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, hundred.substr(60));
    EXPECT_EQ(kept->end_offset, 100u);

    auto tail = read(file, {.tail = 10});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->bytes, hundred.substr(90));
    EXPECT_EQ(tail->end_offset, 100u);

    auto both = read(file, {.keep_from = 60, .stop_at = 80, .tail = 15});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->bytes, hundred.substr(65, 15));
    EXPECT_EQ(both->end_offset, 80u);

    auto beyond = read(file, {.keep_from = 500});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->bytes, "");
    EXPECT_EQ(beyond->end_offset, 100u);

    auto nothing_kept = read(file, {.tail = 0});
    ASSERT_TRUE(nothing_kept);
    EXPECT_EQ(nothing_kept->bytes, "");
    EXPECT_EQ(nothing_kept->end_offset, 100u);
}

TEST(ReadZstLimited, OutputLimit)
{
    ZstFile file(compress(hundred));
    EXPECT_EQ(error_of(read(file, {.limit = 99})), ArchiveReadError::OverLimit);
    EXPECT_EQ(error_of(read(file, {.limit = 0})), ArchiveReadError::OverLimit);
    auto exact = read(file, {.limit = 100});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes, hundred);
    // A stop position within the limit never passes it; one beyond it does.
    EXPECT_TRUE(read(file, {.stop_at = 50, .limit = 60}));
    EXPECT_EQ(error_of(read(file, {.stop_at = 90, .limit = 60})), ArchiveReadError::OverLimit);
    EXPECT_TRUE(read(file, {.limit = std::numeric_limits<std::uint64_t>::max()}));
}

TEST(ReadZstLimited, LargeWindowIsOverLimitWithoutDecoding)
{
    // A real frame whose window descriptor declares 16 MiB (byte 0x70).
    auto big = compress_streaming(hundred, 24);
    ASSERT_GE(big.size(), 6u);
    ASSERT_EQ(static_cast<unsigned char>(big[4]) & 0x20, 0);
    ASSERT_EQ(static_cast<unsigned char>(big[5]), 0x70);
    EXPECT_EQ(error_of(read(ZstFile(big))), ArchiveReadError::OverLimit);

    // The same header followed by garbage: still OverLimit, so nothing was decoded.
    std::string header = le32(0xFD2FB528) + std::string("\x00\x70", 2) + std::string(40, '\xAB');
    EXPECT_EQ(error_of(read(ZstFile(header))), ArchiveReadError::OverLimit);

    // 8 MiB exactly (0x68) passes; 9 MiB (0x69) does not.
    auto eight = compress_streaming(hundred, 23);
    ASSERT_EQ(static_cast<unsigned char>(eight[5]), 0x68);
    auto read_eight = read(ZstFile(eight));
    ASSERT_TRUE(read_eight);
    EXPECT_EQ(read_eight->bytes, hundred);
    std::string nine = le32(0xFD2FB528) + std::string("\x00\x69", 2) + std::string(40, '\xAB');
    EXPECT_EQ(error_of(read(ZstFile(nine))), ArchiveReadError::OverLimit);
    std::string eight_garbage = le32(0xFD2FB528) + std::string("\x00\x68", 2) + std::string(40, '\xAB');
    EXPECT_EQ(error_of(read(ZstFile(eight_garbage))), ArchiveReadError::Unreadable);
}

TEST(ReadZstLimited, SingleSegmentContentSizeIsTheWindow)
{
    // 8 MiB with an 8 MiB window: a single-segment frame with a 4-byte content size.
    std::string data(8'388'608, 'z');
    data[12345] = 'q';
    auto frame = compress_with_window(data, 23);
    auto descriptor = static_cast<unsigned char>(frame[4]);
    ASSERT_NE(descriptor & 0x20, 0);
    ASSERT_EQ(descriptor >> 6, 2);
    auto result = read(ZstFile(frame), {.tail = 16, .limit = 8'388'608});
    ASSERT_TRUE(result) << testing::PrintToString(result.error());
    EXPECT_EQ(result->end_offset, 8'388'608u);
    EXPECT_EQ(result->bytes, std::string(16, 'z'));
    auto around = read(ZstFile(frame), {.keep_from = 12340, .stop_at = 12350});
    ASSERT_TRUE(around);
    EXPECT_EQ(around->bytes, "zzzzzqzzzz");

    // One byte more is over the limit, whatever follows the header.
    std::string over = le32(0xFD2FB528) + std::string("\xA0", 1) + le32(8'388'609) + std::string(20, '\xAB');
    EXPECT_EQ(error_of(read(ZstFile(over))), ArchiveReadError::OverLimit);
    // An 8-byte field, behind a 4-byte dictionary id.
    std::string eight_bytes = le32(0xFD2FB528) + std::string("\xE3", 1) + le32(7) + le32(0) + le32(1) + "xx";
    EXPECT_EQ(error_of(read(ZstFile(eight_bytes))), ArchiveReadError::OverLimit);
    // A 2-byte field holds the size minus 256: 0xFFFF + 256 is well within.
    std::string two_bytes = le32(0xFD2FB528) + std::string("\x60\xFF\xFF", 3) + std::string(20, '\xAB');
    EXPECT_EQ(error_of(read(ZstFile(two_bytes))), ArchiveReadError::Unreadable);
    // A header cut short inside its content-size field.
    std::string short_field = le32(0xFD2FB528) + std::string("\xA0\x01\x02", 3);
    EXPECT_EQ(error_of(read(ZstFile(short_field))), ArchiveReadError::Unreadable);
}

TEST(ReadZstLimited, SkippableFrames)
{
    auto frame = compress(hundred);
    auto before = read(ZstFile(skippable(5) + frame));
    ASSERT_TRUE(before) << testing::PrintToString(before.error());
    EXPECT_EQ(before->bytes, hundred);
    EXPECT_EQ(before->end_offset, 100u);

    // Every magic of the sixteen, sizes inside the look-ahead and far beyond the read buffer.
    auto many = read(ZstFile(skippable(0, 0x184D2A5F) + skippable(2, 0x184D2A57) + frame + skippable(200'000) + frame));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->bytes, hundred + hundred);

    // A declared size that runs past the range end.
    EXPECT_EQ(error_of(read(ZstFile(skippable(5) + frame), {.end = 8 + 4})), ArchiveReadError::Unreadable);
    std::string overrun = le32(0x184D2A50) + le32(1000) + "short";
    EXPECT_EQ(error_of(read(ZstFile(overrun))), ArchiveReadError::Unreadable);
    // A skippable header cut short.
    EXPECT_EQ(error_of(read(ZstFile(le32(0x184D2A50) + "\x01\x00"))), ArchiveReadError::Unreadable);
    // Only skippable frames: success with nothing.
    auto only = read(ZstFile(skippable(3) + skippable(0)));
    ASSERT_TRUE(only);
    EXPECT_EQ(only->bytes, "");
    EXPECT_EQ(only->end_offset, 0u);
}

TEST(ReadZstLimited, TruncatedAndForeignData)
{
    auto frame = compress(hundred);
    // A range that ends two bytes into a frame.
    ZstFile two(frame + frame);
    EXPECT_EQ(error_of(read(two, {.end = frame.size() + 2})), ArchiveReadError::Unreadable);
    // Only the magic number, or the magic and the descriptor.
    EXPECT_EQ(error_of(read(two, {.end = 4})), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(ZstFile(le32(0xFD2FB528) + std::string(1, '\0')))), ArchiveReadError::Unreadable);
    // Cut inside the compressed data, unless the stop position comes first.
    // Several blocks, so the first ones decode before the cut is met.
    auto text = counting_text(1'000'000);
    auto long_frame = compress_streaming(text);
    ZstFile cut(long_frame);
    EXPECT_EQ(error_of(read(cut, {.end = long_frame.size() - 3})), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(cut, {.end = long_frame.size() / 2})), ArchiveReadError::Unreadable);
    auto early = read(cut, {.end = long_frame.size() - 3, .stop_at = 100});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->bytes, text.substr(0, 100));

    // Not Zstandard at all.
    EXPECT_EQ(error_of(read(ZstFile("{\"type\":\"session_meta\"}\n"))), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(ZstFile("abc"))), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(ZstFile(le32(0xFD2FB527) + std::string(20, '\0')))), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(ZstFile(le32(0x184D2A60) + std::string(20, '\0')))), ArchiveReadError::Unreadable);
    // A good frame followed by junk.
    EXPECT_EQ(error_of(read(ZstFile(frame + "junk!"))), ArchiveReadError::Unreadable);

    // A damaged block is caught by the decoder (here through the frame's checksum).
    auto checked = compress_streaming(text, 0, true);
    checked[checked.size() / 2] = static_cast<char>(checked[checked.size() / 2] ^ 0x55);
    EXPECT_EQ(error_of(read(ZstFile(checked))), ArchiveReadError::Unreadable);
}

TEST(ReadZstLimited, BadRanges)
{
    ZstFile file(compress(hundred));
    EXPECT_EQ(error_of(read(file, {.start = 5, .end = 4})), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(file, {.start = 1})), ArchiveReadError::Unreadable);
    EXPECT_EQ(error_of(read(file, {.start = std::numeric_limits<std::uint64_t>::max(), .end = std::numeric_limits<std::uint64_t>::max()})),
        ArchiveReadError::Unreadable);
    // A range that ends past the file reads to its end.
    auto past = read(file, {.end = file.size() + 1000});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->bytes, hundred);
    EXPECT_EQ(past->compressed_read, file.size());
    // A descriptor that is not open, and a pipe that cannot seek.
    EXPECT_EQ(error_of(read_zst_limited(-1, 0, 0, 0, false, 0, 10, 10)), ArchiveReadError::Unreadable);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    EXPECT_EQ(error_of(read_zst_limited(read_end.get(), 0, 0, 0, false, 0, 10, 10)), ArchiveReadError::Unreadable);
}

TEST(ReadZstLimited, FrameCountLimit)
{
    std::string frames;
    for (int i = 0; i < 4'096; ++i)
        frames += skippable(0);
    EXPECT_EQ(error_of(read(ZstFile(frames + "x"))), ArchiveReadError::OverLimit);
    EXPECT_EQ(error_of(read(ZstFile(frames + compress(hundred)))), ArchiveReadError::OverLimit);
    // 4,096 frames in all are fine.
    auto exactly = read(ZstFile(frames));
    ASSERT_TRUE(exactly);
    EXPECT_EQ(exactly->end_offset, 0u);
    auto last_is_data = read(ZstFile(frames.substr(8) + compress(hundred)));
    ASSERT_TRUE(last_is_data);
    EXPECT_EQ(last_is_data->bytes, hundred);
}

TEST(ReadZstLimited, FramesBackToBack)
{
    auto first_text = counting_text(70);
    auto second_text = std::string("second frame text\n");
    auto first = compress(first_text);
    auto second = compress_streaming(second_text);
    ZstFile file(first + second);

    auto both = read(file);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->bytes, first_text + second_text);
    EXPECT_EQ(both->end_offset, 70u + second_text.size());
    EXPECT_EQ(both->compressed_read, file.size());

    // A range that starts at the second frame: positions count from there.
    auto from_second = read(file, {.start = first.size()});
    ASSERT_TRUE(from_second);
    EXPECT_EQ(from_second->bytes, second_text);
    EXPECT_EQ(from_second->end_offset, second_text.size());
    EXPECT_EQ(from_second->compressed_read, second.size());

    // Only the first frame.
    auto first_only = read(file, {.end = first.size()});
    ASSERT_TRUE(first_only);
    EXPECT_EQ(first_only->bytes, first_text);

    // Stop, keep and tail across the boundary.
    auto across = read(file, {.keep_from = 65, .stop_at = 75});
    ASSERT_TRUE(across);
    EXPECT_EQ(across->bytes, first_text.substr(65) + second_text.substr(0, 5));
    auto tail = read(file, {.tail = 20});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->bytes, (first_text + second_text).substr(70 + second_text.size() - 20));
    EXPECT_EQ(error_of(read(file, {.limit = 80})), ArchiveReadError::OverLimit);

    // Empty frames, short enough to end inside the look-ahead, between others.
    auto empty = compress("");
    ASSERT_LT(empty.size(), 18u);
    auto with_empty = read(ZstFile(empty + first + empty + empty + second + empty));
    ASSERT_TRUE(with_empty);
    EXPECT_EQ(with_empty->bytes, first_text + second_text);
}

TEST(ReadZstLimited, LongDataKeepsABoundedTail)
{
    // Many pieces and read-buffer refills; tails that wrap around unevenly.
    auto text = counting_text(700'001);
    auto frame = compress_streaming(text);
    auto chunked = compress(text.substr(0, 300'000)) + compress(text.substr(300'000));
    for (auto const& bytes : {frame, chunked}) {
        ZstFile file(bytes);
        for (std::uint64_t tail : {1ull, 4'095ull, 32'768ull, 50'001ull, 1'048'577ull}) {
            for (std::uint64_t keep_from : {0ull, 12'345ull, 699'990ull}) {
                auto result = read(file, {.keep_from = keep_from, .tail = tail});
                ASSERT_TRUE(result);
                std::size_t kept = std::min<std::size_t>(tail, text.size() - keep_from);
                EXPECT_EQ(result->bytes, text.substr(text.size() - kept)) << tail << " " << keep_from;
                EXPECT_EQ(result->end_offset, text.size());
                EXPECT_EQ(result->compressed_read, bytes.size());
            }
        }
        auto stopped = read(file, {.keep_from = 100'000, .stop_at = 432'109, .tail = 77'777});
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->bytes, text.substr(432'109 - 77'777, 77'777));
        EXPECT_EQ(stopped->end_offset, 432'109u);
        EXPECT_EQ(error_of(read(file, {.limit = 700'000})), ArchiveReadError::OverLimit);
        EXPECT_TRUE(read(file, {.limit = 700'001}));
    }
}

TEST(ReadZstLimited, CompressedReadCountsTheReadBuffer)
{
    // Incompressible data: a stop near the start needs only the first buffers.
    auto data = noise(1'000'000);
    auto frame = compress(data);
    ZstFile file(frame);
    auto early = read(file, {.stop_at = 10});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->bytes, data.substr(0, 10));
    EXPECT_GE(early->compressed_read, 18u);
    EXPECT_LE(early->compressed_read, 3u * kZstReadBuffer);
    EXPECT_EQ(early->compressed_read % kZstReadBuffer, 0u);
    auto all = read(file, {.tail = 100});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->bytes, data.substr(data.size() - 100));
    EXPECT_EQ(all->compressed_read, frame.size());
}

TEST(ReadZstLimited, RangeInsideALargerFile)
{
    auto frame = compress(hundred);
    std::string prefix = "0123456";
    ZstFile file(prefix + frame + "trailing junk");
    auto result = read(file, {.start = prefix.size(), .end = prefix.size() + frame.size()});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes, hundred);
    EXPECT_EQ(result->compressed_read, frame.size());
    // The file was seeked: its position moved into the range.
    EXPECT_GE(::lseek(file.fd(), 0, SEEK_CUR), static_cast<off_t>(prefix.size()));
}

namespace {

// All of data through one decoder, a small output buffer at a time: the text
// and how many frames ended, or the failure's message.
vorna::Result<std::pair<std::string, int>> decode_all(std::string_view data, int window_log_max)
{
    auto decoder = VORNA_TRY(ZstdDecoder::create(window_log_max));
    std::span input(reinterpret_cast<unsigned char const*>(data.data()), data.size());
    std::array<unsigned char, 7> out {};
    std::string text;
    int frames = 0;
    while (!input.empty()) {
        auto step = VORNA_TRY(decoder.step(input, out));
        input = input.subspan(step.consumed);
        text.append(reinterpret_cast<char const*>(out.data()), step.produced);
        frames += step.frame_ended ? 1 : 0;
    }
    return std::pair {text, frames};
}

} // namespace

TEST(ZstdDecoder, DecodesFramesInTurnWithinTheWindowBound)
{
    auto two = compress(hundred) + compress_streaming("tail");
    auto decoded = decode_all(two, 23);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->first, hundred + "tail");
    EXPECT_EQ(decoded->second, 2);

    // A 16 MiB window is refused under a bound of 2^23 and read under 2^24.
    auto wide = compress_streaming(hundred, 24);
    auto refused = decode_all(wide, 23);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    auto allowed = decode_all(wide, 24);
    ASSERT_TRUE(allowed) << allowed.error();
    EXPECT_EQ(allowed->first, hundred);

    EXPECT_FALSE(decode_all("not zstd at all", 23));
}
