#pragma once
// The sandbox's command line: where it listens (loopback only), its database, seeded accounts, the
// store fixture and the fault injection used by tests and demos.
#include <chrono>
#include <string>
#include <vector>

namespace quillbank::sandbox {

struct Options {
  std::string host = "127.0.0.1";  // a literal loopback address
  int port = 0;                    // 0 picks a free port
  std::string database;
  std::vector<std::string> seedAccounts;  // created verified, password from QUILLBANK_SANDBOX_PASSWORD
  std::string storeFixture;
  double receiptFaultShare = 0;  // share of receipt answers refused with receiptFaultStatus
  int receiptFaultStatus = 503;
  int retryAfterSeconds = 1;           // sent as Retry-After with an injected refusal
  std::chrono::milliseconds delay{0};  // added before every answer
  // The stores' stand-ins, each on when its credential file is given.
  std::string appleKeyFile;  // the app's In-App Purchase key (.p8); its public half checks bearer JWTs
  std::string appleKeyID;
  std::string appleIssuerID;
  std::string appleBundleID;             // the app of fixture transactions that name none
  std::string googleServiceAccountFile;  // its public half checks the JWT bearer grant
  std::string googlePackageName;         // the app of fixture transactions that name none
  int storeRate = 0;                     // requests per second to each store route; 0 is no limit
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Throws platform::Error with a message that names
// the flag at fault.
Options parseOptions(const std::vector<std::string>& args);

// The key ID in an App Store Connect key file's name (SubscriptionKey_ID.p8 or AuthKey_ID.p8), or "".
std::string keyIDFromFileName(const std::string& path);

// The help text.
std::string usage();

// "http://HOST:PORT", with brackets around an IPv6 address.
std::string originOf(const std::string& host, int port);

}  // namespace quillbank::sandbox
