// Strict base64 (RFC 4648, standard alphabet) for the uploaded slices of the
// export and temporary sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velto {

struct DecodedBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// Decodes `text`: standard alphabet, "=" padding that must be complete, zero
// bits after the last data bit, nothing else (no white space). On failure
// answers false and puts the description of the first fault in `error`:
// "invalid symbol <byte> at offset <n>", "invalid length",
// "invalid last symbol <byte> at offset <n>" or "invalid padding".
bool base64_decode(std::string_view text, DecodedBytes& out, std::string& error);

// Standard base64 with complete padding.
std::string base64_encode(std::string_view bytes);

}  // namespace velto
