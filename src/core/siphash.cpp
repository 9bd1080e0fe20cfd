/*
 * SipHash-1-3 over a stream of bytes. The constructor mixes the two key words into four lanes.
 * update compresses each full little-endian 8-byte word with one round and keeps up to seven
 * leftover bytes in tail_ across calls, so any split of the input gives the same hash. finish
 * works on copies of the lanes, so it is const and can be called again.
 */
#include "siphash.h"

#include <cstring>

namespace velto {

namespace {

// Called only with shifts from 13 to 32, so both shifts stay within 1..63.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The round laid out as the algorithm's description draws it: two half
// rounds, each a line per lane pair.
// clang-format off
inline void sipround(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
// clang-format on

inline std::uint64_t load_le64(const unsigned char* p) {
  // memcpy avoids unaligned loads; the byte swap below makes the word little-endian on any host.
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sipround(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += size;
  // Bytes left over from an earlier call are completed first; a full word is compressed at once.
  while (ntail_ != 0 && size > 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --size;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // Local copies of the state let the compiler keep it in registers.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Reached with an empty tail, or with no input left, so words stay aligned with the stream.
  while (size >= 8) {
    const std::uint64_t m = load_le64(p);
    v3 ^= m;
    sipround(v0, v1, v2, v3);
    v0 ^= m;
    p += 8;
    size -= 8;
  }
  v0_ = v0;
  v1_ = v1;
  v2_ = v2;
  v3_ = v3;
  // Fewer than eight bytes remain; they are packed above any bytes already pending.
  for (; size > 0; --size) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only the length's low byte survives the shift: 300 bytes (0x12C) puts 0x2C in the top byte,
  // above the at most seven tail bytes.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sipround(v0, v1, v2, v3);
  v0 ^= b;
  // Marks finalization before the three closing rounds.
  v2 ^= 0xff;
  sipround(v0, v1, v2, v3);
  sipround(v0, v1, v2, v3);
  sipround(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace velto
