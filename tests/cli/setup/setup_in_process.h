#pragma once
// Runs of `setup apple` and `setup google` in this process: a signed-in configuration directory
// against the QuillBank fake, the command line parsed by the subcommand's builder, and the flow run
// with the store factories a test gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/setup.h"
#include "cli/in_process.h"
#include "fakes/error_of.h"
#include "fakes/quillbank_fake.h"
#include "fakes/support.h"

namespace quillbank::cli {

inline nlohmann::ordered_json connection(const std::string& platform, const std::string& source,
                                         const std::string& hint = "…F34",
                                         const std::string& updatedAt = "2026-01-02T03:04:05Z") {
  return {{"platform", platform}, {"source", source}, {"accountHint", hint}, {"updatedAt", updatedAt}};
}

// The global flags a run sees.
struct Globals {
  bool json = false;
  bool noInput = false;
  bool yes = false;
};

// What one run of the flow did: the message it failed with ("" when none) and its two streams.
struct SetupResult {
  std::string error, out, err;
  std::string all() const { return error + "\n" + out + err; }
};

// Store factories that fail the test when the flow reaches a store.
inline StoreClients noStores() {
  return {[]() -> std::unique_ptr<AppleServices> {
            ADD_FAILURE() << "the Apple client was built";
            platform::fail("no Apple store in this test");
          },
          [](const platform::Context&, const std::string&, Console&, const Console::SecretSink&) -> GoogleAccess {
            ADD_FAILURE() << "the Google sign-in was started";
            platform::fail("no Google store in this test");
          }};
}

// One signed-in configuration directory against the QuillBank fake; each run is a new invocation.
struct SetupInProcess {
  testing::TempDir config;
  testing::TempDir files;
  testing::QuillBankFake fake;

  SetupInProcess() { fake.writeSignedInProfile(config.path()); }

  // Project and app resolution, then the app's connections.
  void expectResolveAndConnections(nlohmann::ordered_json connections = nlohmann::ordered_json::array()) {
    fake.expectResolveApp();
    fake.expect("GET", testing::QuillBankFake::appPath() + "/store-connections",
                testing::jsonResponse(nlohmann::ordered_json{{"storeConnections", connections}}.dump()));
  }

  std::string writeKey(const std::string& name, const std::string& text) {
    testing::writeFile(files.file(name), text);
    return files.file(name);
  }

  // Parses `args` with the subcommand of `platform` and runs the flow in this process.
  SetupResult run(const std::string& platform, const std::vector<std::string>& args, Globals globals = {},
                  const StoreClients& stores = noStores()) {
    InProcess in(config.path());
    Runner& r = *in.runner;
    r.json = globals.json;
    r.noInput = globals.noInput;
    r.yes = globals.yes;
    std::ostringstream help;
    auto cmd = newSetupCommand(platform, [&](const SetupOptions& options) {
      runSetup(in.context, options, r.console, r.scope(), stores, r.secretSink());
    });
    std::string error = testing::errorOf([&] { cmd->execute(args, help); });
    return {error, in.out.str(), in.err.str()};
  }
};

// Fails the test when any line of the key's base64 body shows in the result.
inline void expectNoKeyIn(const SetupResult& result, const std::string& pem) {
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

}  // namespace quillbank::cli
