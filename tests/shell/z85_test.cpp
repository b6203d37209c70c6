/*
 * Checks the Z85 encoder and decoder against a known vector, round trips and malformed input, then
 * uses the decoder to check generated invoke keys. Encoding reports a bad length with an empty
 * string, while decoding reports failure with nullopt.
 */
#include "z85.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace corvel {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, ReferenceVectorBothWays) {
  const std::vector<unsigned char> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, RoundTripsIncludingExtremes) {
  const std::vector<std::vector<unsigned char>> inputs = {
      {},
      {0, 0, 0, 0},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
      {0x80, 0x00, 0x7F, 0xFE, 0x00, 0x00, 0x00, 0x01},
  };
  for (const auto& input : inputs) {
    const std::string text = z85_encode(input);
    // Four bytes become five characters, so the 16-byte input gives 20; every input here is a
    // multiple of four.
    EXPECT_EQ(text.size(), input.size() / 4 * 5);
    EXPECT_EQ(z85_decode(text), input) << text;
  }
  EXPECT_EQ(z85_encode(std::vector<unsigned char>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(z85_encode(std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
}

TEST(Z85, RefusesMalformedInput) {
  EXPECT_EQ(z85_encode(std::vector<unsigned char>{1, 2, 3}), "");
  EXPECT_EQ(z85_decode("Hello1"), std::nullopt);   // length
  // Five characters pass the length rule, so only the alphabet check can refuse this.
  EXPECT_EQ(z85_decode("Hell~"), std::nullopt);    // not in the alphabet
  EXPECT_EQ(z85_decode("Hell\""), std::nullopt);
  // With digits 82, 23, 54, 12 and 0, "%nSc0" is exactly 4294967295; a last digit of 1 no longer
  // fits in 32 bits.
  EXPECT_EQ(z85_decode("%nSc1"), std::nullopt);    // one past 2^32 - 1
  // The largest five-digit group, 85^5 - 1 = 4437053124, also exceeds 32 bits.
  EXPECT_EQ(z85_decode("#####"), std::nullopt);
}

TEST(InvokeKey, TwentyAlphabetCharactersFreshEachTime) {
  const Result<std::string> first = make_invoke_key();
  const Result<std::string> second = make_invoke_key();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first.value(), second.value());
  for (const std::string& key : {first.value(), second.value()}) {
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(kAlphabet), std::string::npos) << key;
    // Characters from the alphabet alone do not make a key decodable, since a group may still
    // overflow.
    const auto bytes = z85_decode(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), 16u);
  }
}

}  // namespace
}  // namespace corvel
