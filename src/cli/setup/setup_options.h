#pragma once
// What one `setup` subcommand was given: its platform, its argument and its flags, filled by the
// command-line parser.
#include <string>

namespace quillbank::cli {

struct SetupOptions {
  std::string platform;  // "apple" or "google", fixed when the subcommand is built
  std::string appID;     // the optional argument; empty when none was given
  bool dryRun = false;
  bool rotate = false;
  bool sms = false;            // apple
  std::string keyFile;         // apple
  std::string issuerID;        // apple
  std::string keyID;           // apple
  std::string appleID;         // apple
  std::string teamID;          // apple
  std::string phone;           // apple
  std::string serviceAccount;  // google
  std::string cloudProject;    // google
  std::string developer;       // google
  std::string oauthClient;     // google

  bool operator==(const SetupOptions&) const = default;
};

}  // namespace quillbank::cli
