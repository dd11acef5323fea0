/*
 * Checks the hash, base64, random and comparison helpers with known vectors, round trips and
 * malformed input. The three base64 decoders differ in what they take: base64Decode wants the
 * standard alphabet with padding, decodeBase64URL the URL alphabet without it, and
 * base64DecodeAnyForm either alphabet, padded or not. decodeBase64URL reports bad input by
 * returning false, the other two by an Error that names the byte offset.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::platform {
namespace {

TEST(Crypto, DigestsMatchKnownVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256("abc")), sha256Hex("abc"));
  // The digest must not depend on where the input is cut into updates.
  Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish(), sha256Hex("abc"));
  // RFC 7914 section 11, the PBKDF2-HMAC-SHA256 vector.
  EXPECT_EQ(toHex(pbkdf2SHA256("passwd", "salt", 1, 16)), "554dd37fe6a9693b2cee02541a3cf978");
}

TEST(Crypto, Base64RoundTripsEveryLengthInBothAlphabets) {
  std::string bytes;
  // Lengths 0 to 39 meet each remainder by three, and so endings with no, one and two padding
  // characters.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    std::string decoded;
    EXPECT_TRUE(decodeBase64URL(base64URLEncode(bytes), decoded));
    EXPECT_EQ(decoded, bytes);
    EXPECT_EQ(base64URLEncode(bytes).find('='), std::string::npos);
    // Bytes from 0xF8 to 0xFF have their high bits set, which brings up values 62 and 63, the two
    // that the alphabets write differently.
    bytes += static_cast<char>(0xF8 + i % 8);
  }
  // The bits 11111011 11111111 split into 62, 63 and 60, the last filled up with two zero bits:
  // "+", "/" and "8".
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(base64Decode("aGVs\r\nbG8="), "hello");
}

TEST(Crypto, Base64RefusesMalformedInputNamingTheByte) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The offset is that of the first byte that cannot stand there. Missing padding is noticed at
  // the end of the text, so "aGVsbG8" gives 7, its length.
  for (const Case& c :
       {Case{"aGVsbG8", "illegal base64 data at input byte 7"}, Case{"aGV*bG8=", "illegal base64 data at input byte 3"},
        Case{"aGVsbG8=x", "illegal base64 data at input byte 8"}, Case{"a===", "illegal base64 data at input byte 1"},
        Case{"-_8=", "illegal base64 data at input byte 0"}}) {
    try {
      base64Decode(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(Crypto, Base64AnyFormReadsBothAlphabetsPaddedOrNot) {
  // Bytes whose encodings use "+" and "/" (or "-" and "_") and need one or two padding characters.
  const std::string one = "\xfb", two = "\xfb\xff", three = "\xfb\xef\xbe", many = "{\"k\":\"\xfb\xff\"}";
  struct Case {
    const char* text;
    std::string bytes;
  };
  for (const Case& c :
       {Case{"+w==", one}, Case{"+w", one}, Case{"-w==", one}, Case{"-w", one}, Case{"+/8=", two}, Case{"+/8", two},
        Case{"-_8=", two}, Case{"-_8", two}, Case{"++++", three}, Case{"----", three}, Case{"eyJrIjoi+/8ifQ==", many},
        Case{"eyJrIjoi-_8ifQ", many}, Case{"aGVs\r\nbG8", "hello"}, Case{"", ""}}) {
    EXPECT_EQ(base64DecodeAnyForm(c.text), c.bytes) << c.text;
  }
  std::string bytes;
  // The byte is appended in the loop header, after the checks, so the first pass tries empty
  // input.
  for (int i = 0; i < 12; ++i, bytes += static_cast<char>(0xF8 + i)) {
    EXPECT_EQ(base64DecodeAnyForm(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64DecodeAnyForm(base64URLEncode(bytes)), bytes);
  }
}

TEST(Crypto, Base64AnyFormRefusesMixedAlphabetsAndBrokenText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // One "-" or "_" anywhere selects the URL alphabet for the whole text. In "+_8=" the "+" at 0 is
  // therefore the illegal byte, and in "-/8" the "/" at 1.
  for (const Case& c :
       {Case{"+_8=", "illegal base64 data at input byte 0"}, Case{"-/8", "illegal base64 data at input byte 1"},
        Case{"aGVsb", "illegal base64 data at input byte 5"}, Case{"aG=sbG8=", "illegal base64 data at input byte 3"},
        Case{"aGVsbG8=x", "illegal base64 data at input byte 8"},
        Case{"aGV*bG8", "illegal base64 data at input byte 3"}}) {
    try {
      base64DecodeAnyForm(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(Crypto, Base64URLDecodingIsStrictAndUnpadded) {
  std::string out;
  // A single character left after the groups of four carries 6 bits, too few for a byte, so "A"
  // and "AAAAA" are refused.
  for (const char* bad : {"A", "a", "AAAAA", "AA==", "aGVsbG8=", "+/8", "ab c", "ab.c"}) {
    EXPECT_FALSE(decodeBase64URL(bad, out)) << bad;
  }
  EXPECT_TRUE(decodeBase64URL("-_8", out));
  EXPECT_EQ(out, "\xFB\xFF");
  // "9" is 61, binary 111101, and "8" is 60, binary 111100. They differ only in the two bits that
  // no byte uses.
  EXPECT_TRUE(decodeBase64URL("-_9", out)) << "spare low bits are ignored";
}

TEST(Crypto, ConstantTimeEqualNeedsTheSameLength) {
  EXPECT_TRUE(constantTimeEqual("state", "state"));
  EXPECT_FALSE(constantTimeEqual("state", "stat"));
  EXPECT_FALSE(constantTimeEqual("state", "statf"));
  EXPECT_EQ(randomBytes(32).size(), 32u);
}

}  // namespace
}  // namespace quillbank::platform
