/*
 * Computes the keyed hashes and file facts that let a later request prove its cursor still fits
 * the source. Every hash uses the one key from reader_key, so generations, fingerprints and proofs
 * compare equal only within the same process run. File transcripts are identified by
 * transcript_generation and content_fingerprint, OpenCode sessions by hashes of their session and
 * message ids. seal_cursor binds the snapshot, boundary and direction with a proof, which
 * cursor_is_sound recomputes.
 */
#include "engine/service/transcript/snapshots.h"

#include "engine/catalog/markers.h"
#include "engine/foundations/fsx.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/random.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <vector>

namespace vorna::transcript {

ReaderKey reader_key()
{
    // A function-local static is initialised once, even with several threads calling, so all
    // callers share one key.
    static ReaderKey const key = [] {
        std::uint64_t words[2] = {};
        auto* bytes = reinterpret_cast<char*>(words);
        std::size_t got = 0;
        // getrandom may be interrupted or return fewer bytes than asked, so the loop resumes after
        // the bytes already filled.
        while (got < sizeof words) {
            auto n = getrandom(bytes + got, sizeof words - got, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got < sizeof words) {
            // Without the system's source the key still changes each run,
            // which is all the page's cursors need of it.
            std::random_device device;
            // Each draw gives 32 bits, so a word takes two.
            for (auto& word : words)
                word = (std::uint64_t {device()} << 32) ^ device();
        }
        return ReaderKey {words[0], words[1]};
    }();
    return key;
}

namespace {

std::optional<FileStatus> status_of(int dir_fd, char const* path, int flags)
{
    struct statx sx {};
    if (statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileStatus s;
    s.device = static_cast<std::int64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    s.inode = sx.stx_ino;
    s.size = sx.stx_size;
    s.mtime_sec = sx.stx_mtime.tv_sec;
    s.mtime_nsec = sx.stx_mtime.tv_nsec;
    s.ctime_sec = sx.stx_ctime.tv_sec;
    s.ctime_nsec = sx.stx_ctime.tv_nsec;
    // Not every filesystem reports a birth time. The flag keeps an unknown one apart from a real
    // time of zero.
    s.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
    if (s.has_birth) {
        s.birth_sec = sx.stx_btime.tv_sec;
        s.birth_nsec = sx.stx_btime.tv_nsec;
    }
    s.is_regular = S_ISREG(sx.stx_mode);
    return s;
}

} // namespace

std::optional<FileStatus> open_file_status(int fd)
{
    // With AT_EMPTY_PATH and an empty path, statx describes the open descriptor itself, even if
    // its path now names another file.
    return status_of(fd, "", AT_EMPTY_PATH);
}

std::optional<FileStatus> path_status(std::string const& path)
{
    // No flags are passed, so a symbolic link is followed to its target.
    return status_of(AT_FDCWD, path.c_str(), 0);
}

std::int64_t mtime_ms_of(std::int64_t sec, std::int64_t nsec)
{
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // Clamps to the ends of the range instead of overflowing. Ordinarily 5 s and 250000000 ns give
    // 5000 + 250 = 5250 ms.
    std::int64_t ms = sec > most / 1000 ? most : sec < least / 1000 ? least : sec * 1000;
    std::int64_t const extra = nsec / 1'000'000;
    if (extra > 0 && ms > most - extra)
        return most;
    return ms + extra;
}

// A file whose status cannot be read gives size 0 and time 0, and a time before the epoch is
// raised to 0.
FileSide size_and_mtime_ms(std::string const& path)
{
    auto status = path_status(path);
    if (!status)
        return {};
    std::int64_t ms = mtime_ms_of(status->mtime_sec, status->mtime_nsec);
    return FileSide {.size = status->size, .mtime_ms = ms < 0 ? 0 : ms};
}

// Names the file by device, inode and birth time, leaving out size and modification time, so a
// transcript that is appended to keeps its generation while one replaced by a new file normally
// does not.
std::uint64_t transcript_generation(std::string_view tool, std::string_view session_id, FileStatus const& status,
    bool compressed)
{
    KeyedHasher h(reader_key());
    h.update(tool);
    // 0xFF never occurs in UTF-8 text, so it marks where a string ends: "ab" with "c" and "a" with
    // "bc" hash differently.
    h.update_byte(0xFF);
    h.update(session_id);
    h.update_byte(0xFF);
    h.update_u64(static_cast<std::uint64_t>(status.device));
    h.update_u64(status.inode);
    if (status.has_birth) {
        h.update_byte(1);
        h.update_u64(static_cast<std::uint64_t>(status.birth_sec));
        h.update_u64(static_cast<std::uint64_t>(status.birth_nsec));
    } else {
        h.update_byte(0);
    }
    h.update_byte(compressed ? 1 : 0);
    return h.finish();
}

namespace {

std::expected<void, FingerprintError> hash_range(KeyedHasher& h, int fd, std::uint64_t from, std::uint64_t to,
    std::uint64_t& bytes_read)
{
    std::vector<char> chunk(kFingerprintChunk);
    for (std::uint64_t at = from; at < to;) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kFingerprintChunk, to - at));
        auto got = scanner::read_at(fd, at, std::span<char>(chunk.data(), want));
        if (!got)
            return std::unexpected(FingerprintError::Unreadable);
        // Counted before the length check, so the caller's total includes a short read. It adds to
        // bytes_read and never resets it.
        bytes_read += *got;
        if (*got < want)
            return std::unexpected(FingerprintError::ShortRead);
        h.update(std::string_view(chunk.data(), want));
        at += want;
    }
    return {};
}

} // namespace

std::expected<std::uint64_t, FingerprintError> content_fingerprint(int fd, std::uint64_t length,
    std::uint64_t& bytes_read)
{
    KeyedHasher h(reader_key());
    // A short range is hashed whole, a longer one only at its two edges, which bounds the cost.
    // kFingerprintEdge must not exceed kFingerprintWholeBound, or the subtraction below could
    // wrap.
    if (length <= kFingerprintWholeBound) {
        if (auto done = hash_range(h, fd, 0, length, bytes_read); !done)
            return std::unexpected(done.error());
    } else {
        if (auto done = hash_range(h, fd, 0, kFingerprintEdge, bytes_read); !done)
            return std::unexpected(done.error());
        if (auto done = hash_range(h, fd, length - kFingerprintEdge, length, bytes_read); !done)
            return std::unexpected(done.error());
    }
    // The length separates files whose hashed edges are equal but whose sizes differ.
    h.update_u64(length);
    return h.finish();
}

std::expected<void, FingerprintError> check_fingerprint(Snapshot const& snapshot, int fd, std::uint64_t& bytes_read)
{
    if (!snapshot.fingerprint)
        return std::unexpected(FingerprintError::ShortRead);
    // Hashes only up to the recorded file_end, so bytes appended since then do not matter.
    auto now = content_fingerprint(fd, snapshot.file_end, bytes_read);
    if (!now)
        return std::unexpected(now.error());
    // A changed file, a shortened one and a missing fingerprint all report ShortRead; Unreadable
    // is kept for failed reads.
    if (*now != *snapshot.fingerprint)
        return std::unexpected(FingerprintError::ShortRead);
    return {};
}

// Sealing and checking both come through here, so the field order cannot drift apart. A field
// added to Snapshot is not covered by the proof until it is hashed here.
std::uint64_t cursor_proof(Snapshot const& s, std::uint64_t boundary, PageDirection direction)
{
    KeyedHasher h(reader_key());
    h.update_u64(s.generation);
    h.update_u64(s.file_end);
    for (auto time : {s.mtime_sec, s.mtime_nsec, s.ctime_sec, s.ctime_nsec})
        h.update_u64(static_cast<std::uint64_t>(time));
    // The presence byte tells an absent fingerprint from one whose value is 0.
    h.update_byte(s.fingerprint ? 1 : 0);
    h.update_u64(s.fingerprint.value_or(0));
    h.update_u64(s.end);
    h.update_u64(boundary);
    h.update_byte(direction == PageDirection::Older ? 0 : 1);
    return h.finish();
}

PageCursor seal_cursor(Snapshot const& snapshot, std::uint64_t boundary, PageDirection direction)
{
    return PageCursor {.snapshot = snapshot,
        .boundary = boundary,
        .direction = direction,
        .proof = cursor_proof(snapshot, boundary, direction)};
}

bool cursor_is_sound(PageCursor const& cursor)
{
    // The boundary may equal end but not pass it.
    return cursor.boundary <= cursor.snapshot.end
        && cursor.proof == cursor_proof(cursor.snapshot, cursor.boundary, cursor.direction);
}

// No file identity goes in, so the hash survives changes to the database; read_opencode_page
// checks the anchor message for those.
std::uint64_t opencode_session_hash(std::string_view session_id)
{
    KeyedHasher h(reader_key());
    h.update("opencode");
    h.update_byte(0xFF);
    h.update(session_id);
    h.update_byte(0xFF);
    return h.finish();
}

std::uint64_t message_id_hash(std::string_view message_id)
{
    KeyedHasher h(reader_key());
    h.update(message_id);
    return h.finish();
}

std::string generation_prefix(std::uint64_t generation)
{
    // The low half comes first, the same order as u32_pair: 0x0000000100000002 gives
    // "0000000200000001".
    return fmt::format("{:08x}{:08x}", generation & 0xFFFF'FFFFULL, generation >> 32);
}

} // namespace vorna::transcript
