#include "platform/uuid.h"

#include <gtest/gtest.h>

#include "fakes/error_of.h"

namespace quillbank::platform {
namespace {

using testing::errorOf;

TEST(RequireID, AcceptsTheFourSpellings) {
  for (auto ok : {"0f8fad5b-d9cb-469f-a165-70867728950e", "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
                  "URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5bd9cb469fa16570867728950e"}) {
    EXPECT_NO_THROW(requireID(ok, "app ID")) << ok;
  }
  for (auto bad : {"0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5bd-9cb-469f-a165-70867728950e", "",
                   "{0f8fad5b-d9cb-469f-a165-70867728950e", "urn:uuid:0f8fad5bd9cb469fa16570867728950e"}) {
    EXPECT_EQ(errorOf([&] { requireID(bad, "app ID"); }), "app ID must be a valid UUID") << bad;
  }
}

}  // namespace
}  // namespace quillbank::platform
