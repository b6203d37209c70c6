/*
 * Compares the encoder's output with fixed pairs, then checks that two freshly generated invoke
 * keys have the right length and alphabet and differ from each other.
 */
#include "z85.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace corvel {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, EncodesTheReferenceVectorsAndExtremes) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string text;
  };
  // Four bytes become five base-85 digits, most significant first. 0xFFFFFFFF is 4294967295, whose
  // digits 82, 23, 54, 12, 0 pick %, n, S, c and 0 from the alphabet.
  const Case cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // the format's own example
      {{}, ""},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{1, 2, 3}, ""},  // not a multiple of four: a caller error
  };
  for (const Case& c : cases) EXPECT_EQ(z85_encode(c.bytes), c.text);
}

TEST(InvokeKey, TwentyAlphabetCharactersFreshEachTime) {
  const Result<std::string> first = make_invoke_key();
  const Result<std::string> second = make_invoke_key();
  // ASSERT ends the test here, so value() is not reached on a failed result.
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first.value(), second.value());
  for (const std::string& key : {first.value(), second.value()}) {
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(kAlphabet), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace corvel
