#pragma once

// Checking a release archive against its minisign signature: the prehashed
// Ed25519 signature (BLAKE2b-512 of the bytes) by the key the build trusts,
// and the signature over the trusted comment.

#include "engine/foundations/result.h"

#include <string>
#include <string_view>

namespace vorna::updates {

// Succeeds only when signature signs exactly these bytes with the key and
// its trusted comment is the one that was signed. The key may be given as
// its base64 line or as the public key file, either as text or base64; the
// signature as the .minisig file's text or its base64.
[[nodiscard]] Result<void> verify_minisign(std::string_view bytes, std::string_view signature,
    std::string_view public_key);

// The same over the whole of an open file, read from its start in pieces.
[[nodiscard]] Result<void> verify_minisign_file(int fd, std::string_view signature, std::string_view public_key);

// Whether the text is a minisign public key the check can use.
[[nodiscard]] Result<void> check_public_key(std::string_view public_key);

// The trusted comment of a signature, for the log.
[[nodiscard]] Result<std::string> trusted_comment_of(std::string_view signature);

} // namespace vorna::updates
