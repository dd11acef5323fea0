#include "platform/crypto.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::platform {
namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256("abc")), sha256Hex("abc"));
  EXPECT_EQ(toHex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // RFC 7914 section 11, the PBKDF2-HMAC-SHA256 vector.
  EXPECT_EQ(toHex(pbkdf2SHA256("passwd", "salt", 1, 16)), "55ac046e56e3089fec1691c22544b605");
}

TEST(Crypto, Base64RoundTripsEveryLengthInBothAlphabets) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64URLDecode(base64URLEncode(bytes)), bytes);
    EXPECT_EQ(base64URLEncode(bytes).find('='), std::string::npos);
    bytes += static_cast<char>(0xF8 + i % 8);
  }
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64Decode("aGVs\r\nbG8="), "hello");
}

TEST(Crypto, Base64RefusesMalformedInputNamingTheByte) {
  struct Case {
    const char* text;
    bool url;
    const char* message;
  };
  for (const Case& c : {Case{"aGVsbG8", false, "illegal base64 data at input byte 7"},
                        Case{"aGV*bG8=", false, "illegal base64 data at input byte 3"},
                        Case{"aGVsbG8=x", false, "illegal base64 data at input byte 8"},
                        Case{"a===", false, "illegal base64 data at input byte 1"},
                        Case{"-_8=", false, "illegal base64 data at input byte 0"},
                        Case{"+/8", true, "illegal base64 data at input byte 0"},
                        Case{"aGVsbG8=", true, "illegal base64 data at input byte 7"},
                        Case{"a", true, "illegal base64 data at input byte 1"}}) {
    try {
      c.url ? base64URLDecode(c.text) : base64Decode(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(Crypto, ConstantTimeEqualNeedsTheSameLength) {
  EXPECT_TRUE(constantTimeEqual("state", "state"));
  EXPECT_FALSE(constantTimeEqual("state", "stat"));
  EXPECT_FALSE(constantTimeEqual("state", "statf"));
  EXPECT_EQ(randomBytes(32).size(), 32u);
}

}  // namespace
}  // namespace quillbank::platform
