// RevenueCat's records as read from its answers.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "revenuecat/records.h"

namespace {

using quillbank::platform::Error;
using quillbank::platform::parseJSON;
using namespace quillbank::revenuecat;

// Starts from a default App, so fields missing from the JSON keep their defaults.
App appFrom(const char* json) {
  App app;
  decode(parseJSON(json), app);
  return app;
}

TEST(RevenueCatRecords, AppPlatformAndIdentity) {
  // Platform and identity are worked out independently. The type must match exactly, so
  // "App_Store" gives no platform, yet its app_store object still gives the identity com.a; an
  // amazon object gives none.
  struct Case {
    const char* json;
    const char* platform;
    const char* identity;
  } cases[] = {
      {R"({"type":"app_store","app_store":{"bundle_id":"com.a"}})", "apple", "com.a"},
      {R"({"type":"mac_app_store","mac_app_store":{"bundle_id":"com.mac"}})", "apple", "com.mac"},
      {R"({"type":"play_store","play_store":{"package_name":"com.g"}})", "google", "com.g"},
      // The identity looks only at which store objects are present, in a fixed order.
      {R"({"type":"play_store","app_store":{"bundle_id":"com.a"},"play_store":{"package_name":"com.g"}})", "google",
       "com.a"},
      {R"({"type":"mac_app_store","app_store":null,"mac_app_store":{}})", "apple", ""},
      {R"({"type":"amazon","amazon":{"package_name":"com.amz"}})", "", ""},
      {R"({"type":"stripe","play_store":{"package_name":"com.g"}})", "", "com.g"},
      {R"({"type":"App_Store","app_store":{"bundle_id":"com.a"}})", "", "com.a"},
  };
  for (const auto& c : cases) {
    App app = appFrom(c.json);
    EXPECT_EQ(app.platform(), c.platform) << c.json;
    EXPECT_EQ(app.identity(), c.identity) << c.json;
  }
}

TEST(RevenueCatRecords, PackagePositionKeepsAbsentApartFromZero) {
  Page<Package> page;
  // Null and a missing key both mean no position, while 0 is a real one; the export sorts packages
  // without a position last. The unknown key must be ignored.
  decode(parseJSON(R"({"items":[{"id":"a","position":0},{"id":"b","position":null},{"id":"c"},
                      {"id":"d","position":7}],"next_page":null,"unknown":{"x":1}})"),
         page);
  ASSERT_EQ(page.items.size(), 4u);
  EXPECT_EQ(page.items[0].position, 0);
  EXPECT_FALSE(page.items[1].position.has_value());
  EXPECT_FALSE(page.items[2].position.has_value());
  EXPECT_EQ(page.items[3].position, 7);
  // A null next_page reads as an empty string, meaning there is no further page.
  EXPECT_EQ(page.next, "");
}

TEST(RevenueCatRecords, WrongTypesAreRefused) {
  // All of these are valid JSON, so the error has to come from decode and not from the parser. The
  // large number is 2^64 - 1, which must be refused rather than wrapped.
  const char* bodies[] = {
      R"({"items":[{"id":"a","position":1.5}]})",
      R"({"items":[{"id":"a","position":"1"}]})",
      R"({"items":[{"id":"a","position":18446744073709551615}]})",
      R"({"items":{}})",
      R"({"items":[],"next_page":3})",
      R"({"items":["a"]})",
      R"("page")",
  };
  for (const char* body : bodies) {
    Page<Package> page;
    EXPECT_THROW(decode(parseJSON(body), page), Error) << body;
  }
  // Nested records are checked as well: an array or a string where an object belongs is refused,
  // not read as absent.
  Page<Association> associations;
  EXPECT_THROW(decode(parseJSON(R"({"items":[{"product":[]}]})"), associations), Error);
  Page<App> apps;
  EXPECT_THROW(decode(parseJSON(R"({"items":[{"app_store":"com.a"}]})"), apps), Error);
}

}  // namespace
