#include "base64.h"

#include <array>
#include <cstring>

namespace velto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kBad = 0x01000000u;

// Four tables, one per position in a quad, holding the symbol's six bits
// already shifted into place (or kBad), so a quad decodes with four loads and
// three ORs, and one OR per quad collects any invalid symbol.
struct Tables {
  std::array<std::uint32_t, 256> d[4]{};
  std::array<std::int8_t, 256> value{};
  constexpr Tables() {
    for (auto& table : d)
      for (auto& x : table) x = kBad;
    for (auto& v : value) v = -1;
    for (int i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(kAlphabet[i]);
      value[c] = static_cast<std::int8_t>(i);
      const auto u = static_cast<std::uint32_t>(i);
      d[0][c] = u << 18;
      d[1][c] = u << 12;
      d[2][c] = u << 6;
      d[3][c] = u;
    }
  }
};

constexpr Tables kTables;

inline std::uint32_t quad(const unsigned char* p) {
  return kTables.d[0][p[0]] | kTables.d[1][p[1]] | kTables.d[2][p[2]] | kTables.d[3][p[3]];
}

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + " at offset " + std::to_string(offset);
}

// The first fault of a text that failed somewhere, described in a slower
// second pass (only taken on the error path).
std::string describe_fault(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t pad_from = n;  // start of the trailing run of "="
  while (pad_from > 0 && text[pad_from - 1] == '=') --pad_from;
  for (std::size_t i = 0; i < pad_from; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kTables.value[c] < 0) return symbol_error("invalid symbol", c, i);
  }
  if (n % 4 != 0) return "invalid length";
  const std::size_t pad = n - pad_from;
  if (pad > 2) return "invalid padding";
  if (pad == 1) {
    const auto c = static_cast<unsigned char>(text[n - 2]);
    if ((kTables.value[c] & 0x03) != 0) return symbol_error("invalid last symbol", c, n - 2);
  } else if (pad == 2) {
    const auto c = static_cast<unsigned char>(text[n - 3]);
    if ((kTables.value[c] & 0x0F) != 0) return symbol_error("invalid last symbol", c, n - 3);
  }
  return "invalid padding";
}

}  // namespace

bool base64_decode(std::string_view text, DecodedBytes& out, std::string& error) {
  const std::size_t n = text.size();
  out.data.reset();
  out.size = 0;
  if (n == 0) return true;
  if (n % 4 != 0) {
    error = describe_fault(text);
    return false;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t pad = in[n - 1] == '=' ? (in[n - 2] == '=' ? 2 : 1) : 0;
  const std::size_t full_quads = n / 4 - 1;  // every quad but the last
  const std::size_t size = full_quads * 3 + 3 - pad;
  // Spare bytes: each step stores 4 bytes for every 3 it decodes.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size + 4);
  std::uint8_t* o = buffer.get();

  std::uint32_t bad = 0;
  std::size_t q = 0;
  // Two quads per step: six bytes stored as two overlapping 4-byte writes.
  for (; q + 2 <= full_quads; q += 2) {
    const std::uint32_t a = quad(in + q * 4);
    const std::uint32_t b = quad(in + q * 4 + 4);
    bad |= a | b;
    const std::uint32_t wa = __builtin_bswap32(a << 8);
    const std::uint32_t wb = __builtin_bswap32(b << 8);
    std::memcpy(o, &wa, 4);
    std::memcpy(o + 3, &wb, 4);
    o += 6;
  }
  for (; q < full_quads; ++q) {
    const std::uint32_t a = quad(in + q * 4);
    bad |= a;
    const std::uint32_t wa = __builtin_bswap32(a << 8);
    std::memcpy(o, &wa, 4);
    o += 3;
  }
  if ((bad & kBad) != 0) {
    error = describe_fault(text);
    return false;
  }

  // The last quad: padding and the zero bits after the data.
  const unsigned char* last = in + n - 4;
  const auto v = [&](int i) { return kTables.value[last[i]]; };
  bool ok = v(0) >= 0 && v(1) >= 0;
  if (pad == 0) {
    ok = ok && v(2) >= 0 && v(3) >= 0;
  } else if (pad == 1) {
    ok = ok && v(2) >= 0 && (v(2) & 0x03) == 0;
  } else {
    ok = ok && (v(1) & 0x0F) == 0;
  }
  if (!ok) {
    error = describe_fault(text);
    return false;
  }
  const std::uint32_t x = (static_cast<std::uint32_t>(v(0)) << 18) | (static_cast<std::uint32_t>(v(1)) << 12) |
                          (pad < 2 ? static_cast<std::uint32_t>(v(2)) << 6 : 0) |
                          (pad < 1 ? static_cast<std::uint32_t>(v(3)) : 0);
  o[0] = static_cast<std::uint8_t>(x >> 16);
  if (pad < 2) o[1] = static_cast<std::uint8_t>(x >> 8);
  if (pad < 1) o[2] = static_cast<std::uint8_t>(x);
  out.data = std::move(buffer);
  out.size = size;
  return true;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t x = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[x >> 18];
    out += kAlphabet[(x >> 12) & 63];
    out += kAlphabet[(x >> 6) & 63];
    out += kAlphabet[x & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t x = (p[i] << 16) | (rest == 2 ? p[i + 1] << 8 : 0);
    out += kAlphabet[x >> 18];
    out += kAlphabet[(x >> 12) & 63];
    out += rest == 2 ? kAlphabet[(x >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velto
