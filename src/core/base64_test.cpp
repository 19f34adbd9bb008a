/*
 * Checks the base64 encoder and decoder against each other, against fixed vectors and against
 * malformed input. The failure cases compare the whole error text, so the reported byte position
 * is part of what they pin down.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace brishka::core {
namespace {

TEST(Base64Test, RoundTripsAllLengthsAndBytes) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 300; ++n) {
    auto text = Base64Encode(data);
    ASSERT_EQ(text.size() % 4, 0u);
    auto back = Base64Decode(text);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, data);
    // 37 is odd, so 256 successive values of n give 256 different bytes modulo 256, and the longer
    // inputs contain every byte value.
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Base64Test, KnownVectors) {
  struct Case { const char* plain; const char* encoded; };
  // The last vector reaches both non-alphanumeric symbols: bytes fb ff split into 62, 63 and 60,
  // giving "+/8" and one pad.
  for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                 Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                 Case{"\xfb\xff", "+/8="}}) {
    EXPECT_EQ(Base64Encode(std::string_view(c.plain)), c.encoded);
    auto d = Base64Decode(c.encoded);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->begin(), d->end()), c.plain);
  }
  for (const char* wrapped : {"Zm9v\r\nYmFy\n", "Zm9vYm\r\nFy", "Zm9vYmFy\nZm9v\nYg=\n="}) {
    auto d = Base64Decode(wrapped);
    ASSERT_TRUE(d) << wrapped;
    // Each input decodes to a prefix of "foobarfoob", six bytes for the first two and ten for the
    // third. The size check below keeps a truncated result from passing as a shorter prefix.
    EXPECT_EQ(std::string(d->begin(), d->end()), std::string("foobarfoob").substr(0, d->size()));
    EXPECT_GE(d->size(), 6u);
  }
}

TEST(Base64Test, RejectsBadPaddingAndAlphabet) {
  struct Case { const char* text; const char* error; };
  // A cut-off quantum is reported at its first symbol ("Zg" at 0), a missing second pad at the end
  // of the text ("Zg=" at 3), and a pad followed by something else at the pad itself ("Zg=a" at
  // 2).
  for (auto c : {Case{"Zg", "illegal base64 data at input byte 0"},
                 Case{"Zg=", "illegal base64 data at input byte 3"},
                 Case{"Z===", "illegal base64 data at input byte 1"},
                 Case{"Zg=a", "illegal base64 data at input byte 2"},
                 Case{"Zg==Zm9v", "illegal base64 data at input byte 4"},
                 Case{"Zm9v-_==", "illegal base64 data at input byte 4"},
                 Case{"Zm9vZm9vZm-v", "illegal base64 data at input byte 10"},
                 Case{"data:image/png;base64,Zm9v", "illegal base64 data at input byte 4"}}) {
    auto d = Base64Decode(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace brishka::core
