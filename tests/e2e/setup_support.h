#pragma once
// Shared pieces of the `setup` end-to-end tests: a signed-in config directory with the QuillBank
// fake, the connection records the service sends, and checks that no key leaked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "fakes/quillbank_fake.h"
#include "fakes/support.h"
#include "fakes/test_keys.h"

namespace quillbank::testing {

using Json = nlohmann::ordered_json;
using Fake = QuillBankFake;

constexpr const char* kIssuerID = "57246542-96fe-1a63-e053-0824d011072a";
constexpr const char* kKeyID = "2X9R4HXF34";

inline Json connection(const std::string& platform, const std::string& source, const std::string& hint = "…F34",
                       const std::string& updatedAt = "2026-01-02T03:04:05Z") {
  return Json{{"platform", platform}, {"source", source}, {"accountHint", hint}, {"updatedAt", updatedAt}};
}

// One signed-in invocation environment against the QuillBank fake.
struct SetupFixture {
  TempDir config;
  TempDir files;
  Fake fake;

  SetupFixture() { fake.writeSignedInProfile(config.path()); }

  // Project and app resolution, then the app's connections.
  void expectResolveAndConnections(Json connections = Json::array()) {
    fake.expectResolveApp();
    fake.expect("GET", Fake::appPath() + "/store-connections",
                jsonResponse(Json{{"storeConnections", connections}}.dump()));
  }

  std::string writeKey(const std::string& name, const std::string& text) {
    writeFile(files.file(name), text);
    return files.file(name);
  }

  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return runWithConfig(config.path(), std::move(args), std::move(env));
  }

  RunResult runAtTerminal(std::vector<std::string> args, const std::string& typed) {
    RunOptions options;
    options.args = std::move(args);
    options.env = Fake::env(config.path());
    options.pty = true;
    options.stdinData = typed;
    return testing::run(options);
  }
};

// Fails the test when any line of the key's base64 body shows in the output.
inline void expectNoKeyIn(const RunResult& result, const std::string& pem) {
  std::string all = result.all();
  size_t start = pem.find('\n') + 1;
  while (start < pem.size()) {
    size_t end = pem.find('\n', start);
    std::string line = pem.substr(start, end - start);
    if (line.find("-----") == std::string::npos && line.size() > 16) {
      EXPECT_EQ(all.find(line), std::string::npos) << "a line of the private key leaked:\n" << all;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace quillbank::testing
