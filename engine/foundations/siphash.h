#pragma once

// SipHash, the keyed hash of the engine's digests and tokens: in one call
// over a whole text, or fed in pieces.

#include <cstdint>
#include <string_view>

namespace vorna::scanner {

// One SipRound over the four state words.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3);

// SipHash with the given rounds per block and finalisation rounds, keyed by
// two little-endian words.
std::uint64_t sip_hash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
    int finalization_rounds);
// SipHash-1-3 keyed with 16 zero bytes.
std::uint64_t sip_hash_1_3(std::string_view bytes);

// SipHash-1-3 fed in pieces; the pieces' boundaries do not change the result.
class SipHasher {
public:
    SipHasher() = default; // the all-zero key
    SipHasher(std::uint64_t k0, std::uint64_t k1);
    void update(std::string_view bytes);
    void update_byte(unsigned char byte);
    void update_u64(std::uint64_t value); // its eight bytes, low first
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t block);
    std::uint64_t m_v0 = 0x736f6d6570736575ULL;
    std::uint64_t m_v1 = 0x646f72616e646f6dULL;
    std::uint64_t m_v2 = 0x6c7967656e657261ULL;
    std::uint64_t m_v3 = 0x7465646279746573ULL;
    std::uint64_t m_tail = 0;
    unsigned m_tail_bytes = 0;
    std::uint64_t m_length = 0;
};

} // namespace vorna::scanner
