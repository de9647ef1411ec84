// SipHash-2-4: a keyed 64-bit hash. The reader keys its name index with a
// random key of its own, so that no archive can be built whose names collide
// in every reader's index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace deviva {

using HashKey = std::array<std::uint64_t, 2>;

namespace sip {

inline std::uint64_t rotate(std::uint64_t x, int bits) {
    return (x << bits) | (x >> (64 - bits));
}

inline std::uint64_t load(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

} // namespace sip

// SipHash-2-4 of size bytes at data under key (key[0] holds the key's first
// eight bytes, little-endian).
inline std::uint64_t sipHash24(const HashKey& key, const void* data, std::size_t size) {
    sip::State s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
                 key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        s.absorb(sip::load(p + i, 8));
    s.absorb((static_cast<std::uint64_t>(size & 0xFF) << 56) | sip::load(p + whole, size - whole));
    s.v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace deviva
