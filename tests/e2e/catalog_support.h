#pragma once
// Shared pieces of the catalog import end-to-end tests: a signed-in config directory with the
// QuillBank fake (whose header has the plan answers and the capture of the bodies sent).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::testing {

using Json = nlohmann::ordered_json;
using Fake = QuillBankFake;

// A signed-in profile against a fresh fake.
struct CatalogSetup {
  TempDir config;
  Fake fake;
  CatalogSetup() { fake.writeSignedInProfile(config.path()); }

  RunResult run(std::vector<std::string> args, std::string stdinData = "") {
    return runWithConfig(config.path(), std::move(args), {}, std::move(stdinData));
  }
  RunOptions options(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.env = Fake::env(config.path());
    return o;
  }
};

}  // namespace quillbank::testing
