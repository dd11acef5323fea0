#include "purchases/submission.h"

#include <gtest/gtest.h>

#include "platform/crypto.h"

namespace quillbank::purchases {
namespace {

TEST(SubmissionTest, EncodesCompactJSONInFieldOrder) {
  EXPECT_EQ(encodeSubmission({"google", "u1", "tok", "subscription"}),
            R"({"platform":"google","app_user_id":"u1","store_payload":"tok","product_type":"subscription"})");
  EXPECT_EQ(encodeSubmission({"apple", "u1", "a.b.c", ""}),
            R"({"platform":"apple","app_user_id":"u1","store_payload":"a.b.c"})");
}

TEST(SubmissionTest, EscapesOnlyWhatTheFormatNames) {
  std::string text = "q\" b\\ <a>&\xE2\x80\xA8\xE2\x80\xA9 \xE2\x80\x83 \xC3\xA9 \xF0\x9F\x98\x80 \n\t\x01";
  std::string out;
  appendJSONString(out, text);
  EXPECT_EQ(out,
            "\"q\\\" b\\\\ \\u003ca\\u003e\\u0026\\u2028\\u2029 \xE2\x80\x83 \xC3\xA9 \xF0\x9F\x98\x80 "
            "\\n\\t\\u0001\"");
}

TEST(SubmissionTest, HashBytesIsLowerCaseHexSHA256) {
  EXPECT_EQ(platform::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  platform::Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish(), platform::sha256Hex("abc"));
}

}  // namespace
}  // namespace quillbank::purchases
