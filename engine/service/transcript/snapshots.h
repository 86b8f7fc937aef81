#pragma once

// The keyed hashes of the conversation reader: a file's generation, its
// content fingerprint and the proof sealed into every cursor. All use
// SipHash-1-3 under a key drawn once per run, so nothing made in an earlier
// run (or by anyone else) passes as this run's.

#include "engine/foundations/siphash.h"
#include "engine/service/transcript/page_model.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::transcript {

inline constexpr std::uint64_t kFingerprintWholeBound = 2'097'152;
inline constexpr std::uint64_t kFingerprintEdge = 65'536;
inline constexpr std::size_t kFingerprintChunk = 32'768;

struct ReaderKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};
// Drawn from the system's random source on first use.
ReaderKey reader_key();

// SipHash-1-3 fed in pieces, under the reader's key.
class KeyedHasher : public scanner::SipHasher {
public:
    explicit KeyedHasher(ReaderKey key)
        : scanner::SipHasher(key.k0, key.k1)
    {
    }
};

// The status of a file, from an open descriptor or a path.
struct FileStatus {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    std::int64_t ctime_sec = 0;
    std::int64_t ctime_nsec = 0;
    bool has_birth = false;
    std::int64_t birth_sec = 0;
    std::int64_t birth_nsec = 0;
    bool is_regular = false;
};
std::optional<FileStatus> open_file_status(int fd);
// Follows links.
std::optional<FileStatus> path_status(std::string const& path);

// Modification time in ms: seconds × 1000 (saturating) plus nanoseconds ÷ 10^6.
std::int64_t mtime_ms_of(std::int64_t sec, std::int64_t nsec);
// A file's size and modification time in ms, links followed; both 0 when it
// cannot be examined, the time 0 before the epoch.
FileSide size_and_mtime_ms(std::string const& path);

std::uint64_t transcript_generation(std::string_view tool, std::string_view session_id, FileStatus const& status,
    bool compressed);

enum class FingerprintError { Unreadable, ShortRead };
// The whole first length bytes up to 2 MiB; beyond, the first and last 64 KiB
// and the length. Bytes read are added to bytes_read.
[[nodiscard]] std::expected<std::uint64_t, FingerprintError> content_fingerprint(int fd, std::uint64_t length,
    std::uint64_t& bytes_read);
// Recomputes the snapshot's fingerprint over its first file_end bytes.
// Unreadable only for a read failure; a mismatch, a short read or a snapshot
// without a fingerprint is ShortRead's "changed".
[[nodiscard]] std::expected<void, FingerprintError> check_fingerprint(Snapshot const& snapshot, int fd,
    std::uint64_t& bytes_read);

std::uint64_t cursor_proof(Snapshot const& snapshot, std::uint64_t boundary, PageDirection direction);
PageCursor seal_cursor(Snapshot const& snapshot, std::uint64_t boundary, PageDirection direction);
// The cursor's boundary lies within its snapshot and its proof is this run's.
bool cursor_is_sound(PageCursor const& cursor);

std::uint64_t opencode_session_hash(std::string_view session_id);
std::uint64_t message_id_hash(std::string_view message_id);

// "<low 8 hex><high 8 hex>" of a generation: a file page's id prefix.
std::string generation_prefix(std::uint64_t generation);

} // namespace vorna::transcript
