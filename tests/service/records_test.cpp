// The service's records in JSON: lenient reading, writing in field order.
#include "service/records.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/json.h"

namespace quillbank::service {
namespace {

TEST(ServiceRecords, DecodeAndEncodeInFieldOrder) {
  // The input has googlePackageName first and an unknown x; the output follows the record's own
  // order, drops x and writes the absent appleBundleId as "".
  auto app = platform::parseJSON(R"({"googlePackageName":"g","id":"i","name":"n","x":1})").get<App>();
  EXPECT_EQ(platform::encodeJSON(platform::Json(app)),
            R"({"id":"i","name":"n","appleBundleId":"","googlePackageName":"g"})");
  // Lenience covers missing and unknown keys, not a number for a string or an array for an object.
  EXPECT_THROW(platform::parseJSON(R"({"id":7})").get<Project>(), platform::Error);
  EXPECT_THROW(platform::parseJSON(R"([1])").get<Connection>(), platform::Error);
  // The nested app gets the same defaults: only id is given, yet all four fields are written.
  auto created = platform::parseJSON(R"({"app":{"id":"i"},"secretKey":"sk","publishableKey":"pk"})").get<CreatedApp>();
  EXPECT_EQ(
      platform::encodeJSON(platform::Json(created)),
      R"({"app":{"id":"i","name":"","appleBundleId":"","googlePackageName":""},"secretKey":"sk","publishableKey":"pk"})");
}

}  // namespace
}  // namespace quillbank::service
