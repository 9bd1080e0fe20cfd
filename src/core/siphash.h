// SipHash-1-3 with a streaming interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto {

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void update(const void* data, std::size_t size);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t ntail_ = 0;     // how many bytes are pending
  std::uint64_t length_ = 0;  // total bytes seen
};

}  // namespace velto
