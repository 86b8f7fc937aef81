/*
 * Checks minisign signatures with libsodium, over bytes in memory or over a file read in pieces.
 * The key and signature texts are parsed and matched first, then the content is hashed, and the
 * digest and the trusted comment are verified against the key. Both ways of hashing must give the
 * same digest for the same bytes, since they share the parsing before it and the verification
 * after it.
 */
#include "src/updates/minisign.h"

#include "engine/foundations/fsx.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace vorna::updates {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, an eight-byte key id, then the key itself: 2 + 8 + 32 = 42 bytes. A
// signature is laid out alike, with 64 bytes at the end, 74 in all.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;
// The archive is hashed from its file in pieces of this size.
constexpr std::size_t kFileChunk = std::size_t {1} << 20;

bool sodium_ready()
{
    // Runs once, even with several threads calling, and the outcome is remembered. sodium_init
    // gives 1 when it was already done, so that counts as ready too.
    static bool ready = [] { return sodium_init() >= 0; }();
    return ready;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text)
{
    // libsodium may not be handed a null buffer, which an empty vector's is.
    if (text.empty())
        return std::vector<unsigned char>{};
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // always large enough.
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    // With no end pointer given, libsodium fails on trailing characters that are neither base64
    // nor the ignored whitespace.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Blank lines inside the text are kept, because readers find their fields by line number.
// "a\r\n\r\nb\n" gives "a", "" and "b"; the final newline adds no line.
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = std::string(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The text of a minisign file, given as it is or in base64.
std::string file_text(std::string_view given)
{
    auto const text = trimmed(given);
    if (text.starts_with(kUntrusted))
        return text;
    // A bare key line is valid base64 as well, but it does not decode to an untrusted comment, so
    // it falls through and is returned as it stands.
    if (auto decoded = from_base64(text)) {
        std::string inner(decoded->begin(), decoded->end());
        if (inner.starts_with(kUntrusted))
            return inner;
    }
    return text;
}

struct PublicKey {
    std::array<unsigned char, 8> key_id {};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key {};
};

// Takes a whole key file, that file in base64, or the key line alone.
Result<PublicKey> read_public_key(std::string_view given)
{
    auto text = file_text(given);
    auto lines = lines_of(text);
    auto const key_line = text.starts_with(kUntrusted) && lines.size() >= 2 ? lines[1] : trimmed(text);
    auto decoded = from_base64(key_line);
    // The length is checked before the letters, so the indexing and the copies below stay inside
    // the buffer.
    if (!decoded || decoded->size() != kKeyBytes || (*decoded)[0] != 'E' || (*decoded)[1] != 'd')
        return fail("the update key is not a minisign public key");
    PublicKey key;
    // Bytes 2 to 9 are the key id and bytes 10 to 41 the key.
    std::memcpy(key.key_id.data(), decoded->data() + 2, 8);
    std::memcpy(key.key.data(), decoded->data() + 10, key.key.size());
    return key;
}

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id {};
    std::array<unsigned char, crypto_sign_BYTES> signature {};
    std::string trusted_comment;
    // Signs the signature bytes followed by the trusted comment, tying the two together.
    std::array<unsigned char, crypto_sign_BYTES> global {};
};

Result<Signature> read_signature(std::string_view given)
{
    auto const lines = lines_of(file_text(given));
    // Four lines are needed: untrusted comment, signature, trusted comment, global signature. The
    // trusted prefix includes its space, so "trusted comment: v1" yields "v1".
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return fail("the signature is not a minisign signature");
    auto decoded = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    if (!decoded || decoded->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES)
        return fail("the signature is not a minisign signature");
    Signature signature;
    if ((*decoded)[0] != 'E' || ((*decoded)[1] != 'D' && (*decoded)[1] != 'd'))
        return fail("the signature uses an unknown algorithm");
    // "ED" signs a hash of the content and "Ed" the content itself. Both parse here; read_pair
    // turns the second away.
    signature.prehashed = (*decoded)[1] == 'D';
    std::memcpy(signature.key_id.data(), decoded->data() + 2, 8);
    std::memcpy(signature.signature.data(), decoded->data() + 10, crypto_sign_BYTES);
    signature.trusted_comment = lines[2].substr(kTrusted.size());
    std::memcpy(signature.global.data(), global->data(), crypto_sign_BYTES);
    return signature;
}

// The key and the signature as far as they can be checked without the bytes.
struct CheckedPair {
    PublicKey key;
    Signature signature;
};

// Runs before any hashing, so a malformed or mismatched pair fails without the content being read.
Result<CheckedPair> read_pair(std::string_view signature_text, std::string_view public_key)
{
    if (!sodium_ready())
        return fail("the signature check could not start");
    auto key = VORNA_TRY(read_public_key(public_key));
    auto signature = VORNA_TRY(read_signature(signature_text));
    // Only the prehashed form: the archive is hashed as it was downloaded.
    if (!signature.prehashed)
        return fail("the signature is not a prehashed minisign signature");
    // The id is merely a label that allows a clearer message; the proof that this key signed is
    // left to verify_digest.
    if (signature.key_id != key.key_id)
        return fail("the archive is signed by another key");
    return CheckedPair {key, std::move(signature)};
}

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

Result<void> verify_digest(Digest const& digest, CheckedPair const& pair)
{
    auto const& [key, signature] = pair;
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return fail("the archive's signature does not match");
    // Rebuilds the exact message the global signature covers: 64 signature bytes, then the comment
    // without its prefix. For "v1" that is 66 bytes.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global.data(), signed_comment.data(), signed_comment.size(),
            key.key.data())
        != 0)
        return fail("the signature's trusted comment does not match");
    return {};
}

} // namespace

Result<void> verify_minisign(std::string_view bytes, std::string_view signature_text, std::string_view public_key)
{
    auto const pair = VORNA_TRY(read_pair(signature_text, public_key));
    Digest digest {};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
        bytes.size(), nullptr, 0);
    return verify_digest(digest, pair);
}

Result<void> verify_minisign_file(int fd, std::string_view signature_text, std::string_view public_key)
{
    auto const pair = VORNA_TRY(read_pair(signature_text, public_key));
    crypto_generichash_state state {};
    // The digest length takes part in the hash itself, so it must equal the one in
    // crypto_generichash_final and in verify_minisign.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(kFileChunk);
    std::uint64_t offset = 0;
    while (true) {
        // A read may fill just part of the chunk: hashing and the offset both go by count, and
        // zero marks the end of the file.
        auto const count = VORNA_TRY(scanner::read_at(fd, offset, chunk));
        if (count == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<unsigned char const*>(chunk.data()), count);
        offset += count;
    }
    Digest digest {};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return verify_digest(digest, pair);
}

// Parses the comment without verifying it; a caller that relies on its content must first have the
// same signature text pass a verify call.
Result<std::string> trusted_comment_of(std::string_view signature_text)
{
    auto const signature = VORNA_TRY(read_signature(signature_text));
    return signature.trusted_comment;
}

} // namespace vorna::updates

namespace vorna::updates {

// Tells whether the key text is well formed, with no signature at hand; the parsed key is
// discarded.
Result<void> check_public_key(std::string_view public_key)
{
    VORNA_TRY(read_public_key(public_key));
    return {};
}

} // namespace vorna::updates
