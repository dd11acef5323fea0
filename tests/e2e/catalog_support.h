#pragma once
// Shared pieces of the catalog import end-to-end tests: a signed-in config directory with the
// QuillBank fake, plan answers, and capture of the bodies the binary sends.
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

// The JSON bodies received by a check, in order.
struct Bodies {
  std::shared_ptr<std::vector<Json>> list = std::make_shared<std::vector<Json>>();
  ScriptedServer::Check capture() const {
    auto into = list;
    return [into](const FakeRequest& request) { into->push_back(Json::parse(request.body)); };
  }
  const Json& operator[](size_t i) const { return list->at(i); }
  size_t size() const { return list->size(); }
};

// A plan answer of the service.
inline std::string planAnswer(bool canApply, int create, int keep, int conflicts, const std::string& issues = "[]",
                              const std::string& changes = "[]") {
  Json plan = {{"digest", "digest-1"},
               {"source", "csv"},
               {"canApply", canApply},
               {"counts", {{"create", create}, {"keep", keep}, {"conflicts", conflicts}}},
               {"changes", Json::parse(changes)},
               {"issues", Json::parse(issues)},
               {"notes", Json::array({"read by the service"})},
               {"catalog", {{"version", 1}, {"source", "csv"}}}};
  return plan.dump();
}

inline std::string previewPath() { return Fake::appPath() + "/catalog-import/preview"; }
inline std::string applyPath() { return Fake::appPath() + "/catalog-import/apply"; }

}  // namespace quillbank::testing
