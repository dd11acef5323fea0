#pragma once
// The flags of one `setup` subcommand, filled by the command-line parser.
#include <string>

namespace quillbank::cli {

struct SetupOptions {
  std::string platform;  // "apple" or "google", fixed when the subcommand is built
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
};

}  // namespace quillbank::cli
