/*
 * Checks that lists of field descriptions turn structs into JSON and back. Inner and Outer cover
 * text, number, flag, list and nested record, and the to_json and from_json pair lets Inner be
 * used as a member and as a list element. Reading changes only what the JSON supplies, and a wrong
 * type raises an Error.
 */
#include "platform/json_fields.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

struct Inner {
  std::string name;
};

struct Outer {
  std::string id;
  long long count = 0;
  bool flag = false;
  std::vector<std::string> tags;
  Inner inner;
  std::vector<Inner> items;
};

const auto kInnerFields = std::make_tuple(field("name", &Inner::name));
const auto kOuterFields =
    std::make_tuple(field("id", &Outer::id), optionalField("count", &Outer::count), optionalField("flag", &Outer::flag),
                    optionalField("tags", &Outer::tags), field("inner", &Outer::inner), field("items", &Outer::items));

void to_json(Json& j, const Inner& v) { writeFields(j, v, kInnerFields); }
// A null leaves the value as it was; any other non-object makes isRecord throw.
void from_json(const Json& j, Inner& v) {
  if (isRecord(j)) readFields(j, v, kInnerFields);
}

std::string errorOf(const std::string& text) {
  Outer outer;
  try {
    readFields(parseJSON(text), outer, kOuterFields);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(JsonFields, WritesInListOrderAndLeavesOutEmptyOptionalMembers) {
  Json j;
  // The zero count, false flag and empty tags are optional and disappear, while the empty items
  // list is a plain field and is written as [].
  writeFields(j, Outer{.id = "a", .inner = {"n"}}, kOuterFields);
  EXPECT_EQ(encodeJSON(j), R"({"id":"a","inner":{"name":"n"},"items":[]})");
  // Written into the same j, yet nothing of the first record remains.
  writeFields(j, Outer{"b", 2, true, {"t"}, {}, {{"x"}}}, kOuterFields);
  EXPECT_EQ(encodeJSON(j),
            R"({"id":"b","count":2,"flag":true,"tags":["t"],"inner":{"name":""},"items":[{"name":"x"}]})");
}

TEST(JsonFields, ReadsWhatItWritesAndLeavesMissingOrNullMembers) {
  // The old list is replaced, not extended, and its null element becomes a default Inner.
  Outer outer{.id = "kept", .items = {{"old"}}};
  readFields(parseJSON(R"({"id": null, "count": 7, "inner": {"name": "n"}, "items": [{"name": "x"}, null]})"), outer,
             kOuterFields);
  EXPECT_EQ(outer.id, "kept");
  EXPECT_EQ(outer.count, 7);
  EXPECT_EQ(outer.inner.name, "n");
  ASSERT_EQ(outer.items.size(), 2u);
  EXPECT_EQ(outer.items[0].name, "x");
  EXPECT_EQ(outer.items[1].name, "");
}

TEST(JsonFields, WrongTypesAreNamed) {
  // The count is one more than a long long can hold. The missing "id" in most cases raises no
  // error of its own.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": 1})", R"(invalid JSON: wrong type for "id")"},
      {R"({"count": 9223372036854775808})", R"(invalid JSON: wrong type for "count")"},
      {R"({"tags": ["a", 1]})", R"(invalid JSON: wrong type for "tags")"},
      {R"({"items": {}})", R"(invalid JSON: wrong type for "items")"},
      {R"({"items": [1]})", "invalid JSON: a record must be an object"},
      {R"({"inner": "x"})", "invalid JSON: a record must be an object"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(errorOf(text), message) << text;
}

}  // namespace
}  // namespace quillbank::platform
