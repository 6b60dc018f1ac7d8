/*
 * Checks Base64 encoding against fixed pairs and a round trip, and checks that decoding refuses
 * text that is not the canonical spelling.
 */
#include "crypto/base64.h"

#include <gtest/gtest.h>

namespace {

using orvek::crypto::base64_decode;
using orvek::crypto::base64_encode;

TEST(Base64, EncodesEveryRemainderAndRoundTrips) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    auto back = base64_decode(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RejectsEverythingButCanonicalText) {
  // "Zh==" would decode to "f" like "Zg==", but the spare low bits of "h" (33, or 100001) are not
  // zero.
  for (const char* bad : {"Zg=", "Zg", "Zm9vY", "Z===", "====", "Zg==Zg==", "Z=g=", "Zm=v",
                          "Zh==", "Zm9=", " Zg==", "Zg==\n", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
  // The length is given because a plain C string would end at the NUL.
  EXPECT_FALSE(base64_decode(std::string_view("Zm9\0", 4)).has_value());
}

}  // namespace
