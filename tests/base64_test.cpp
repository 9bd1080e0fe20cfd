#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base64.h"

namespace velto {
namespace {

std::string decode_ok(const std::string& text) {
  DecodedBytes out;
  std::string error;
  EXPECT_TRUE(base64_decode(text, out, error)) << error;
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

std::string decode_error(const std::string& text) {
  DecodedBytes out;
  std::string error;
  EXPECT_FALSE(base64_decode(text, out, error));
  return error;
}

// Every case runs with the decoder's fastest loop for this machine and with
// its scalar loop forced.
class Base64 : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { base64_force_scalar(GetParam()); }
  void TearDown() override { base64_force_scalar(false); }
};

INSTANTIATE_TEST_SUITE_P(Loops, Base64, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Scalar" : "Fastest"; });

TEST(Base64Loops, ForcingTheScalarLoopTakesEffect) {
  base64_force_scalar(true);
  EXPECT_FALSE(base64_uses_avx2());
  base64_force_scalar(false);
#if defined(__x86_64__)
  EXPECT_EQ(base64_uses_avx2(), __builtin_cpu_supports("avx2") != 0);
#endif
}

TEST_P(Base64, RoundTripsEveryLength) {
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

TEST_P(Base64, TheFirstBadSymbolIsNamedWhereverItIs) {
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

TEST_P(Base64, PaddingLengthAndTrailingBits) {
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
  EXPECT_EQ(decode_ok(""), "");
}

}  // namespace
}  // namespace velto
