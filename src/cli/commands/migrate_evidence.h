#pragma once
// `migrate evidence`: a transaction export (RevenueCat's, or a plain list of IDs) turned into the
// purchase CSV `migrate purchases` imports, by fetching each purchase's signed evidence from its
// store with the app's own credentials.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "cli/console.h"
#include "evidence/evidence_fetch.h"
#include "evidence/store_exchange.h"
#include "platform/context.h"
#include "service/project_choice.h"

namespace quillbank::cli {

struct MigrateEvidenceOptions {
  std::string exportPath;                               // the first argument
  std::string appID;                                    // the optional second argument
  std::string output;                                   // --output
  bool resume = false;                                  // --resume
  bool dryRun = false;                                  // --dry-run
  std::string environment = "auto";                     // --environment
  int parallel = evidence::kDefaultFetchParallel;       // --parallel
  int rate = static_cast<int>(evidence::kDefaultRate);  // --rate
  std::string bundleID;                                 // --bundle-id
  std::string packageName;                              // --package-name
  std::string keyFile;                                  // --key-file
  std::string issuerID;                                 // --issuer-id
  std::string keyID;                                    // --key-id
  std::string serviceAccount;                           // --service-account
  std::string oauthClient;                              // --oauth-client

  bool operator==(const MigrateEvidenceOptions&) const = default;
};

// What the fetch runs on besides the options: the stores' transport, the clock, the waits and the
// bounds. Tests make the waits instant and the bounds small.
struct EvidenceRuntime {
  std::function<evidence::StoreTransport()> transport;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  platform::Wait wait = platform::realWait();
  evidence::FetchLimits limits;
};

// The real transport, clock and waits.
EvidenceRuntime defaultEvidenceRuntime();

std::unique_ptr<Command> newMigrateEvidenceCommand(RunWith<MigrateEvidenceOptions> run);

// Signs in to QuillBank (through `scope`) only when a needed bundle ID or package name was not
// given; every secret read or made goes to `addSecret`.
void runMigrateEvidence(const platform::Context& ctx, const MigrateEvidenceOptions& options, Console& console,
                        const service::Scope& scope, const Console::SecretSink& addSecret,
                        const EvidenceRuntime& runtime);

}  // namespace quillbank::cli
