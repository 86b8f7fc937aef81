/*
 * Puts a failure, given as an error number or as a message that carries one, into a few fixed
 * words. failure_kind takes the number out of the message with os_error_number and hands it to
 * error_kind_words, a linear search of one constant table. The words are views of string literals,
 * so they stay valid for the whole run and have no owner.
 */
#include "engine/foundations/failure_kinds.h"

#include <array>
#include <cerrno>
#include <charconv>

namespace vorna::store {

namespace {

struct FailureKind {
    int error_number;
    std::string_view words;
};

constexpr std::array kFileFailureKinds = {
    FailureKind {EPERM, "permission denied"},
    FailureKind {EACCES, "permission denied"},
    FailureKind {ENOENT, "entity not found"},
    FailureKind {EEXIST, "entity already exists"},
    FailureKind {ENOSPC, "no storage space"},
    FailureKind {EDQUOT, "filesystem quota exceeded"},
    FailureKind {EROFS, "read-only filesystem or storage medium"},
    FailureKind {EISDIR, "is a directory"},
    FailureKind {ENOTDIR, "not a directory"},
    FailureKind {ENOTEMPTY, "directory not empty"},
    FailureKind {EXDEV, "cross-device link or rename"},
    FailureKind {ELOOP, "filesystem loop or indirection limit"},
    FailureKind {ENAMETOOLONG, "invalid filename"},
    FailureKind {EFBIG, "file too large"},
    FailureKind {EMLINK, "too many links"},
    FailureKind {EBUSY, "resource busy"},
    FailureKind {ETXTBSY, "executable file busy"},
    FailureKind {ESTALE, "stale network file handle"},
    FailureKind {EINTR, "operation interrupted"},
    FailureKind {EAGAIN, "operation would block"},
    FailureKind {EINVAL, "invalid input parameter"},
    FailureKind {ENOMEM, "out of memory"},
    FailureKind {ENOSYS, "unsupported"},
    FailureKind {EOPNOTSUPP, "unsupported"},
};
constexpr std::string_view kUnknownErrorKind = "uncategorized error";
constexpr std::string_view kOtherKind = "other error";

} // namespace

std::string_view error_kind_words(int error_number)
{
    for (auto const& kind : kFileFailureKinds)
        if (kind.error_number == error_number)
            return kind.words;
    return kUnknownErrorKind;
}

std::optional<int> os_error_number(std::string_view message)
{
    // The last marker counts, since a path earlier in the message may hold the same text.
    constexpr std::string_view marker = "(os error ";
    auto at = message.rfind(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto digits = message.substr(at + marker.size());
    int number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A number counts when digits are followed by ')': "(os error 13)" gives 13, while "(os error
    // )", "(os error 13" and a number too large for int give none. The test against the end comes
    // before *end is read.
    if (error != std::errc() || end == digits.data() || end == digits.data() + digits.size() || *end != ')')
        return std::nullopt;
    return number;
}

std::string_view failure_kind(std::string_view message)
{
    auto number = os_error_number(message);
    return number ? error_kind_words(*number) : kOtherKind;
}

} // namespace vorna::store
