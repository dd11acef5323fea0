#include "platform/json.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

std::string arrays(int depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

std::string objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  return text + std::string(depth, '}');
}

const char* kTooDeep = "invalid JSON: nested deeper than 512 levels";

TEST(ParseJSON, NestingStopsAtTheLimit) {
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
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kTooDeep);
      }
    }
  }
}

TEST(ParseJSON, DeepInvalidTextIsStillInvalidJSON) {
  // Unbalanced or broken text under the limit keeps the parser's own message.
  for (std::string text :
       {arrays(100).substr(0, 150), std::string(600, ']') + std::string(600, '['), "[\"" + std::string(600, '[')}) {
    try {
      parseJSON(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid JSON: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace quillbank::platform
