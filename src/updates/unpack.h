#pragma once

// Unpacking a release archive (.tar.gz) into a fresh, empty folder, taking
// only what stays inside it: plain files, folders, and links to names below
// their own folder. An absolute path, "..", a hard link, a link that leaves,
// a device, a FIFO or a socket refuses the whole archive. Nothing is
// written through a link.

#include "engine/foundations/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vorna::updates {

// Writes bytes to an open file as write(2) does; the suites stand in a
// failing one for a full disk.
using WriteCall = std::function<ssize_t(int fd, void const* data, std::size_t size)>;

struct UnpackOptions {
    std::uint64_t max_total_bytes = std::uint64_t {2} << 30;
    std::size_t max_entries = 100000;
    WriteCall write = {}; // write(2) when empty
};

[[nodiscard]] Result<void> unpack_archive(std::string_view archive, std::string const& folder,
    UnpackOptions const& options = {});

// The same from an open archive file, read from its start.
[[nodiscard]] Result<void> unpack_archive_file(int fd, std::string const& folder, UnpackOptions const& options = {});

} // namespace vorna::updates
