/*
 * Feeds JSON texts, wrapped as the payload of a signed token by the jws fixture, to
 * readAppleTransaction and checks what comes back. A good payload yields a bundle ID, a
 * transaction ID and an original transaction ID that may be empty; a bad one yields a result that
 * tests false. The cases vary only the payload, so they pin down the JSON grammar and the choice
 * of members.
 */
#include "purchases/apple_jws.h"

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "purchase_fixtures.h"

namespace quillbank::purchases {
namespace {

using fixtures::jws;

TEST(AppleJWSTest, ReadsTheIdentifyingMembersOfAStrictJSONObject) {
  struct Case {
    std::string json;
    std::string bundle, transaction, original;
  };
  std::vector<Case> good = {
      {R"({"bundleId":"b","transactionId":"1"})", "b", "1", ""},
      {" {\n\t\"bundleId\" : \"b\" ,\r\"transactionId\":\"1\" } \n", "b", "1", ""},
      {R"({"bundle\u0049d":"\u00e9\ud83d\ude00","transactionId":"1\/2\"\\"})", "\xC3\xA9\xF0\x9F\x98\x80", "1/2\"\\",
       ""},
      {R"({"bundleId":"a","bundleId":"b","transactionId":"1","originalTransactionId":null})", "b", "1", ""},
      {R"({"x":{"bundleId":7,"y":[1,-2.5e+3,0.0,true,false,null,{},[],"s"]},"bundleId":"b","transactionId":"1",)"
       R"("originalTransactionId":"0"})",
       "b", "1", "0"},
      {R"({"bundleId":"b\u0000","transactionId":"1","n":-0,"e":1E5})", std::string("b\0", 2), "1", ""},
  };
  for (const auto& c : good) {
    auto read = readAppleTransaction(jws(c.json));
    ASSERT_TRUE(read) << c.json;
    EXPECT_EQ(read->bundleId, c.bundle) << c.json;
    EXPECT_EQ(read->transactionId, c.transaction) << c.json;
    EXPECT_EQ(read->originalTransactionId, c.original) << c.json;
  }
  // Valid JSON is not enough: null is no object, and a null, boolean or array in place of a
  // required ID is refused too.
  std::vector<std::string> bad = {
      R"({"bundleId":"b","transactionId":"1",})",
      R"({"bundleId":"b","transactionId":"1"}})",
      R"({"bundleId":"b" "transactionId":"1"})",
      R"({"bundleId":"b","transactionId":"1","n":01})",
      R"({"bundleId":"b","transactionId":"1","n":1.})",
      R"({"bundleId":"b","transactionId":"1","n":+1})",
      R"({"bundleId":"b","transactionId":"1","n":[1,]})",
      R"({"bundleId":"b","transactionId":"1","n":[1})",
      R"({"bundleId":"b","transactionId":"1","n":tru})",
      R"({"bundleId":"b","transactionId":"\ud800"})",
      R"({"bundleId":"b","transactionId":"\udc00x"})",
      R"({"bundleId":"b","transactionId":"\x"})",
      R"({"bundleId":"b","transactionId":"\u12g4"})",
      "{\"bundleId\":\"b\",\"transactionId\":\"1\t\"}",
      "{\"bundleId\":\"\xFF\",\"transactionId\":\"1\"}",
      R"({"bundleId":"b","transactionId":"1"} {})",
      R"({"bundleId":"b","transactionId":["1"]})",
      R"({"bundleId":true,"transactionId":"1"})",
      R"({"bundleId":"b","transactionId":"1")",
      R"({"bundleId":"b","transactionId":"1","x":{"a"}})",
      R"({"bundleId":"b","transactionId":null})",
      R"({'bundleId':'b'})",
      "",
      "null",
      std::string(60000, '['),
  };
  for (const auto& json : bad) EXPECT_FALSE(readAppleTransaction(jws(json))) << json.substr(0, 80);
  // Deep nesting is checked without recursion.
  std::string deep =
      R"({"bundleId":"b","transactionId":"1","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_TRUE(readAppleTransaction(jws(deep)));
}

}  // namespace
}  // namespace quillbank::purchases
