/*
 * Hashes bytes with SipHash, either over a whole text at once or in pieces, with up to seven bytes
 * waiting between calls. Both ways cut the input into 8-byte little-endian blocks, XOR each block
 * into the state before and after its rounds, and end with a block made of the leftover bytes and
 * the low byte of the length. The two versions of these steps must stay alike, or a text fed in
 * pieces would hash differently from the same text given to sip_hash with one and three rounds.
 */
#include "engine/foundations/siphash.h"

#include <bit>
#include <cstddef>

namespace vorna::scanner {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() { sip_round(v0, v1, v2, v3); }

    void absorb(std::uint64_t word, int rounds)
    {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i)
            round();
        v0 ^= word;
    }
};

// Shifting byte by byte gives the same word on any machine: the bytes 01 02 with a count of 2 give
// 0x0201. The count must not exceed 8.
std::uint64_t little_endian_word(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t {static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return word;
}

} // namespace

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

std::uint64_t sip_hash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
    int finalization_rounds)
{
    SipState state {
        k0 ^ 0x736f6d6570736575ULL,
        k1 ^ 0x646f72616e646f6dULL,
        k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL,
    };
    std::size_t whole = bytes.size() - bytes.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8)
        state.absorb(little_endian_word(bytes, at, 8), compression_rounds);
    // This block is mixed in even when no bytes are left over, so a text of 8 bytes takes two
    // blocks and one of 13 bytes takes two as well, the second holding five bytes.
    std::uint64_t last = (std::uint64_t {bytes.size()} & 0xff) << 56;
    last |= little_endian_word(bytes, whole, bytes.size() - whole);
    state.absorb(last, compression_rounds);
    state.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t sip_hash_1_3(std::string_view bytes)
{
    return sip_hash(bytes, 0, 0, 1, 3);
}

// --- in pieces ---

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : m_v0(k0 ^ 0x736f6d6570736575ULL)
    , m_v1(k1 ^ 0x646f72616e646f6dULL)
    , m_v2(k0 ^ 0x6c7967656e657261ULL)
    , m_v3(k1 ^ 0x7465646279746573ULL)
{
}

void SipHasher::update_u64(std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        update_byte(static_cast<unsigned char>(value >> (8 * i)));
}

void SipHasher::compress(std::uint64_t block)
{
    m_v3 ^= block;
    sip_round(m_v0, m_v1, m_v2, m_v3);
    m_v0 ^= block;
}

void SipHasher::update_byte(unsigned char byte)
{
    m_tail |= std::uint64_t {byte} << (8 * m_tail_bytes);
    ++m_length;
    if (++m_tail_bytes == 8) {
        compress(m_tail);
        m_tail = 0;
        m_tail_bytes = 0;
    }
}

void SipHasher::update(std::string_view bytes)
{
    std::size_t at = 0;
    // Whole blocks can be read straight from the text only once the tail is empty.
    while (at < bytes.size() && m_tail_bytes != 0)
        update_byte(static_cast<unsigned char>(bytes[at++]));
    while (bytes.size() - at >= 8) {
        compress(little_endian_word(bytes, at, 8));
        at += 8;
        // compress does not count bytes, unlike update_byte.
        m_length += 8;
    }
    while (at < bytes.size())
        update_byte(static_cast<unsigned char>(bytes[at++]));
}

std::uint64_t SipHasher::finish() const
{
    // Works on copies, so more bytes may be fed after an answer was taken.
    auto v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
    std::uint64_t const last = m_tail | ((m_length & 0xFF) << 56);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace vorna::scanner
