/*
 * Checks the JSON layer in both directions: what parseJSON refuses and how it says so, how text is
 * encoded, and how members are read from a parsed value. Input from a peer may be hostile or hold
 * credentials, so nesting is limited and error messages give a position without quoting the text.
 * The member helpers treat null like a missing member, and most of them throw when a present value
 * has the wrong type.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include "fakes/leak_check.h"
#include "platform/error.h"

namespace quillbank::platform {
namespace {

std::string arrays(int depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// Builds depth levels around a number: objects(2) gives {"a":{"a":1}}.
std::string objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  return text + std::string(depth, '}');
}

const char* kTooDeep = "invalid JSON: nested deeper than 512 levels";

TEST(ParseJSON, NestingStopsAtTheLimit) {
  // Objects and arrays count towards the same limit: one object around 511 arrays makes 512 levels
  // and passes, and around 512 arrays it makes 513 and fails.
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {arrays(512), true},
      {arrays(513), false},
      {objects(512), true},
      {objects(513), false},
      {"{\"a\":" + arrays(511) + "}", true},
      {"{\"a\":" + arrays(512) + "}", false},
      // Brackets inside strings are text, also after an escaped quote; an escaped backslash ends
      // nothing, so the quote after it closes the string.
      {"[\"" + std::string(600, '[') + "\"]", true},
      {"[\"\\\"" + std::string(600, '{') + "\"]", true},
      {"[\"\\\\\"," + arrays(512) + "]", false},
      // Closing brackets free their level again.
      {"[" + arrays(511) + "," + arrays(511) + "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.accepted) {
      EXPECT_NO_THROW(parseJSON(c.text));
    } else {
      try {
        parseJSON(c.text);
        // Reached only when parseJSON did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kTooDeep);
      }
    }
  }
}

TEST(ParseJSON, ErrorsGiveAnOffsetAndNeverTheText) {
  // The parser's own message would quote what it last read: here, some of a secret a peer echoed.
  // The offset is the 1-based position at which the parser stopped.
  const std::string secret = "ya29.Zq8vXecho7Kw";
  struct Case {
    std::string text;
    std::string message;
  };
  // The secret has 17 bytes. After the 17 bytes of {"access_token":" it ends at byte 34, so the
  // missing quote is noticed at 35. In the "trailing" case the bytes 23 and 24, "tr", could still
  // begin true, and the "a" at 25 cannot.
  const Case cases[] = {
      {secret, "invalid JSON: syntax error at byte 1"},
      {"<html>" + secret + "</html>", "invalid JSON: syntax error at byte 1"},
      {"{\"access_token\":\"" + secret, "invalid JSON: syntax error at byte 35"},
      {"{\"access_token\":" + secret + "}", "invalid JSON: syntax error at byte 17"},
      {"{\"t\":\"" + secret + "\x01\"}", "invalid JSON: syntax error at byte 24"},
      {"{\"t\":\"" + secret + "\xff\"}", "invalid JSON: syntax error at byte 24"},
      {"{\"t\":\"\\q" + secret + "\"}", "invalid JSON: syntax error at byte 8"},
      {"[\"" + secret + "\"] trailing", "invalid JSON: syntax error at byte 25"},
      {"", "invalid JSON: syntax error at byte 1"},
      {"[1e99999, \"" + secret + "\"]", "invalid JSON: a number is out of range"},
  };
  for (const auto& c : cases) {
    try {
      parseJSON(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
      EXPECT_EQ(testing::shownPartOf(e.what(), secret, 4), "") << e.what();
    }
  }
}

TEST(ParseJSON, DeepInvalidTextIsStillInvalidJSON) {
  // Unbalanced or broken text under the limit is refused by the parser.
  for (std::string text :
       {arrays(100).substr(0, 150), std::string(600, ']') + std::string(600, '['), "[\"" + std::string(600, '[')}) {
    try {
      parseJSON(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      // rfind from position 0 is a prefix test, so any reason after the prefix is accepted.
      EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u) << e.what();
    }
  }
}

TEST(Json, EscapesHtmlCharactersAndOptionalLineSeparators) {
  // "b" comes first and must stay first: members keep the order in which they were added. A byte
  // that is not UTF-8 is encoded as U+FFFD instead of failing.
  Json value = {{"b", "<a&b>"}, {"a", "\xE2\x80\xA8"}};
  EXPECT_EQ(encodeJSON(value), R"({"b":"\u003ca\u0026b\u003e","a":")"
                               "\xE2\x80\xA8"
                               R"("})");
  EXPECT_EQ(encodeJSON(value, {.escapeLineSeparators = true}), R"({"b":"\u003ca\u0026b\u003e","a":"\u2028"})");
  EXPECT_EQ(encodeJSON(Json{{"k", Json::array()}}, {.indent = true}), "{\n  \"k\": []\n}");
  EXPECT_EQ(encodeJSON(Json("bad\xff")), "\"bad\xEF\xBF\xBD\"");
}

TEST(Json, LenientReadingIsTypeChecked) {
  Json object = parseJSON(R"({"s": "x", "n": 5, "extra": true, "z": null})");
  // The targets start with a value, so the test can tell "left alone" from "set to empty".
  std::string s, missing = "kept", z = "kept";
  long long n = 0;
  readString(object, "s", s);
  readString(object, "missing", missing);
  readString(object, "z", z);
  readInt(object, "n", n);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(missing, "kept");
  EXPECT_EQ(z, "kept");
  EXPECT_EQ(n, 5);
  EXPECT_THROW(readString(object, "n", s), Error);
  // Texts a peer may or may not send are read without a type check.
  EXPECT_EQ(stringOrEmpty(object, "s"), "x");
  EXPECT_EQ(stringOrEmpty(object, "n"), "");
  EXPECT_EQ(stringOrEmpty(object, "z"), "");
  // A value that is not an object at all also gives the empty string.
  EXPECT_EQ(stringOrEmpty(Json("s"), "s"), "");
  EXPECT_THROW(parseJSON("{"), Error);
}

TEST(Json, MemberHelpersTreatNullAsMissing) {
  Json j = parseJSON(R"({"r": {}, "l": [], "n": null, "s": "x"})");
  EXPECT_NE(recordMember(j, "r"), nullptr);
  EXPECT_NE(listMember(j, "l"), nullptr);
  EXPECT_EQ(recordMember(j, "n"), nullptr);
  EXPECT_EQ(listMember(j, "missing"), nullptr);
  // Null and missing both give a null pointer, but a present value of another type throws, so a
  // caller need only check for null.
  EXPECT_THROW(recordMember(j, "s"), Error);
  EXPECT_THROW(listMember(j, "r"), Error);
  EXPECT_FALSE(isRecord(Json()));
  EXPECT_THROW(isRecord(Json::array()), Error);
}

TEST(Json, AppendedStringsEscapeOnlyWhatTheRulesName) {
  // U+2003 (E2 80 83) shares its first two bytes with U+2028 and U+2029 (E2 80 A8 and A9) and must
  // pass unescaped, so the third byte has to be looked at.
  std::string text = "q\" b\\ <a>&\xE2\x80\xA8\xE2\x80\xA9 \xE2\x80\x83 \xC3\xA9 \xF0\x9F\x98\x80 \n\t\x01";
  std::string out;
  appendJSONString(out, text);
  EXPECT_EQ(out,
            "\"q\\\" b\\\\ \\u003ca\\u003e\\u0026\\u2028\\u2029 \xE2\x80\x83 \xC3\xA9 \xF0\x9F\x98\x80 "
            "\\n\\t\\u0001\"");
}

}  // namespace
}  // namespace quillbank::platform
