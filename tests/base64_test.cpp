/*
 * Tests base64_encode and base64_decode: random data of every length from 0 to 399 bytes must
 * survive a round trip, and each malformed input must fail with one exact message. The message
 * names the first fault found: a bad symbol with its byte value and offset, a bad length, bad
 * padding, or a last symbol whose leftover bits are not zero.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base64.h"

namespace velto {
namespace {

// Expects the decode to succeed, reporting its error text if it fails, and answers the decoded
// bytes.
std::string decode_ok(const std::string& text) {
  DecodedBytes out;
  std::string error;
  EXPECT_TRUE(base64_decode(text, out, error)) << error;
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

// Expects the decode to fail and answers its error text.
std::string decode_error(const std::string& text) {
  DecodedBytes out;
  std::string error;
  EXPECT_FALSE(base64_decode(text, out, error));
  return error;
}

TEST(Base64, RoundTripsEveryLengthThroughBothLoops) {
  std::mt19937 rng(7);
  for (size_t n = 0; n < 400; ++n) {
    std::string raw(n, '\0');
    for (auto& c : raw) c = static_cast<char>(rng());
    ASSERT_EQ(decode_ok(base64_encode(raw)), raw) << n;
  }
  EXPECT_EQ(base64_encode("ABC"), "QUJD");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(decode_ok("+/8="), "\xfb\xff");
}

TEST(Base64, TheFirstBadSymbolIsNamedWhereverItIs) {
  // 300 bytes encode to 300 / 3 * 4 = 400 symbols with no padding, so every offset holds a data
  // symbol.
  const std::string good = base64_encode(std::string(300, 'v'));  // 400 symbols
  for (size_t at = 0; at < good.size(); at += 7) {
    for (const char bad : {'-', '_', ' ', '\n', '.', '\x80'}) {
      std::string text = good;
      text[at] = bad;
      if (at + 50 < text.size()) text[at + 50] = '!';  // a later fault is not the one named
      const auto byte = static_cast<unsigned char>(bad);
      EXPECT_EQ(decode_error(text), "invalid symbol " + std::to_string(byte) + " at offset " + std::to_string(at))
          << at;
    }
  }
}

TEST(Base64, PaddingLengthAndTrailingBits) {
  const std::pair<const char*, const char*> cases[] = {
      {"QUJ", "invalid length"},
      {"QUJDQUJDQ", "invalid length"},
      {"QUJDQUJD=", "invalid length"},
      {"QUJDQ===", "invalid padding"},
      {"QUJD====", "invalid padding"},
      {"QUJDQUI=", nullptr},
      {"QUJDQUJ=", "invalid last symbol 74 at offset 6"},
      {"QUJDQQ==", nullptr},
      {"QUJDQR==", "invalid last symbol 82 at offset 5"},
      {"QUJD=QUJ", "invalid symbol 61 at offset 4"},
      {"QU==QUJD", "invalid symbol 61 at offset 2"},
  };
  for (const auto& [text, fault] : cases) {
    if (fault) {
      EXPECT_EQ(decode_error(text), fault) << text;
    } else {
      decode_ok(text);
    }
  }
  // An empty input is valid and decodes to no bytes.
  EXPECT_EQ(decode_ok(""), "");
}

}  // namespace
}  // namespace velto
