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
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Throws platform::Error with a message that names
// the flag at fault.
Options parseOptions(const std::vector<std::string>& args);

// The help text.
std::string usage();

// "http://HOST:PORT", with brackets around an IPv6 address.
std::string originOf(const std::string& host, int port);

}  // namespace quillbank::sandbox
