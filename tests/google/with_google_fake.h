#pragma once
// The fixture of the tests that run the google module against the Google fake, with the poll
// wait counted instead of waited.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/error_of.h"
#include "fakes/google_fake.h"
#include "google/enable_apis.h"
#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

using testing::errorOf;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::GoogleFake;
using testing::jsonResponse;
using Json = nlohmann::ordered_json;

inline constexpr const char* kApp = "5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80";

// This fixture is a Google fake with every endpoint pointed at it and a token it accepts.
struct WithGoogleFake : ::testing::Test {
  GoogleFake fake;
  Settings settings = settingsForOrigin(fake.origin());
  StaticTokenSource tokens{GoogleFake::kAccessToken};
  platform::Context ctx;
  std::string email = GoogleFake::accountEmail(kApp);
  int waits = 0;
  platform::Wait wait = [this](const platform::Context& c, std::chrono::milliseconds interval) {
    EXPECT_EQ(interval, std::chrono::milliseconds(2000));
    ++waits;
    return !c.done();
  };

  void TearDown() override { fake.server().verify(); }
};

}  // namespace quillbank::google
