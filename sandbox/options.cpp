/*
 * Turns the command line into a checked Options value, or throws an error that names the flag at
 * fault. parseOptions splits the arguments into flags and values and passes each pair to
 * setOption, which converts the text with the small parsers above it. Rules that span several
 * flags wait until the whole line has been read, so the order of flags does not matter to them. A
 * repeated flag overwrites its earlier value, except --seed-account, which adds to a list.
 */
#include "sandbox/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/error.h"
#include "platform/url.h"

namespace quillbank::sandbox {

using platform::fail;

namespace {

// Accepts digits alone, so signs, spaces and fractions are refused before conversion. The limit of
// 12 characters keeps stoll within long long, and leading zeros count towards it: "007" gives 7,
// but thirteen zeros are refused.
long long wholeNumber(const std::string& flag, const std::string& text, long long low, long long high) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) {
    fail("%s needs a whole number from %d to %d", flag, low, high);
  }
  long long value = std::stoll(text);
  if (value < low || value > high) fail("%s needs a whole number from %d to %d", flag, low, high);
  return value;
}

double share(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // The end pointer must reach the end of the text, which refuses "0.25x". isfinite is needed for
  // NaN, because both range comparisons are false for it.
  if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 ||
      value > 1) {
    fail("%s needs a share from 0 to 1, such as 0.25", flag);
  }
  return value;
}

void parseListen(const std::string& text, Options& options) {
  std::string host, port;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:0" the "]:" is found at 4, so the host is the three characters from 1, "::1", and
    // the port starts at 6.
    auto close = text.find("]:");
    if (close == std::string::npos) fail("--listen needs HOST:PORT, such as 127.0.0.1:0 or [::1]:0");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // Without brackets there must be exactly one colon. "::1:80" is refused, as it does not show
    // where the address ends.
    if (colon == std::string::npos || text.find(':') != colon) {
      fail("--listen needs HOST:PORT, such as 127.0.0.1:0 or [::1]:0");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Checked before anything is stored, so the address in options has passed this test or is the
  // default.
  if (!platform::isLoopbackIP(host)) {
    fail(
        "--listen must name a literal loopback address (127.0.0.1 or ::1); the sandbox never listens on a "
        "network");
  }
  options.host = host;
  options.port = static_cast<int>(wholeNumber("--listen port", port, 0, 65535));
}

// Sets the option of a flag that takes a value.
void setOption(const std::string& flag, const std::string& value, Options& options) {
  if (flag == "--listen") {
    parseListen(value, options);
  } else if (flag == "--db") {
    if (value.empty()) fail("--db needs a file path");
    options.database = value;
  } else if (flag == "--seed-account") {
    // The address is not checked here; seedAccounts does that before it creates any account.
    options.seedAccounts.push_back(value);
  } else if (flag == "--store-fixture") {
    options.storeFixture = value;
  } else if (flag == "--receipt-faults") {
    options.receiptFaultShare = share(flag, value);
  } else if (flag == "--receipt-fault-status") {
    // Two checks: wholeNumber bounds the number, then just the four listed statuses pass, so 500
    // is in range but still refused.
    int status = static_cast<int>(wholeNumber(flag, value, 100, 599));
    if (status != 429 && status != 502 && status != 503 && status != 504) {
      fail("--receipt-fault-status must be 429, 502, 503 or 504");
    }
    options.receiptFaultStatus = status;
  } else if (flag == "--retry-after") {
    options.retryAfterSeconds = static_cast<int>(wholeNumber(flag, value, 1, 3600));
  } else if (flag == "--apple-key") {
    if (value.empty()) fail("--apple-key needs the In-App Purchase key file (.p8)");
    options.appleKeyFile = value;
  } else if (flag == "--apple-key-id") {
    options.appleKeyID = value;
  } else if (flag == "--apple-issuer-id") {
    options.appleIssuerID = value;
  } else if (flag == "--apple-bundle-id") {
    options.appleBundleID = value;
  } else if (flag == "--google-service-account") {
    if (value.empty()) fail("--google-service-account needs a service-account key file (JSON)");
    options.googleServiceAccountFile = value;
  } else if (flag == "--google-package-name") {
    options.googlePackageName = value;
  } else if (flag == "--store-rate") {
    // The lowest rate accepted is 1, which leaves 0 to mean that no limit was asked for.
    options.storeRate = static_cast<int>(wholeNumber(flag, value, 1, 100000));
  } else if (flag == "--delay") {
    // The unit is added to the flag's name so that the error message for a bad value mentions it.
    options.delay = std::chrono::milliseconds(wholeNumber(flag + " (milliseconds)", value, 0, 120000));
  } else {
    fail("unknown flag %s; see --help", flag);
  }
}

// The Apple flags only mean something together with the key they describe.
void checkStoreFlags(Options& options) {
  if (options.appleKeyFile.empty()) {
    if (!options.appleKeyID.empty() || !options.appleIssuerID.empty() || !options.appleBundleID.empty()) {
      fail("--apple-key-id, --apple-issuer-id and --apple-bundle-id need --apple-key");
    }
  } else {
    // This check also fills in a value: a key ID given by flag wins, and the file name is used
    // just when there is none.
    if (options.appleKeyID.empty()) options.appleKeyID = keyIDFromFileName(options.appleKeyFile);
    if (options.appleKeyID.empty()) {
      fail("--apple-key needs --apple-key-id (or a key file named SubscriptionKey_KEYID.p8)");
    }
    if (options.appleIssuerID.empty()) fail("--apple-key needs --apple-issuer-id");
  }
  if (options.googleServiceAccountFile.empty() && !options.googlePackageName.empty()) {
    fail("--google-package-name needs --google-service-account");
  }
  // Either key file is enough, since the same rate applies to the routes of both stores.
  if (options.storeRate > 0 && options.appleKeyFile.empty() && options.googleServiceAccountFile.empty()) {
    fail("--store-rate needs a store stand-in: --apple-key or --google-service-account");
  }
}

}  // namespace

std::string keyIDFromFileName(const std::string& path) {
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is taken
  // as the name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (const char* kind : {"SubscriptionKey_", "AuthKey_"}) {
    std::string prefix = kind;
    // The length test asks for at least one character between prefix and suffix, so an ID found
    // here is not empty. It also keeps the subtraction of 3 below from wrapping.
    if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + 3) continue;
    if (name.compare(name.size() - 3, 3, ".p8") != 0) continue;
    // For "SubscriptionKey_AB12.p8" the prefix has 16 characters and the name 23, so 4 are taken:
    // "AB12". A lowercase letter in that part makes the result "".
    std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 3);
    if (id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos) return id;
  }
  return "";
}

std::string originOf(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool inlineValue = false;
    // Splits at the first equals sign, so "--db=a=b" gives the value "a=b". The value must be cut
    // out before flag is shortened.
    if (auto equals = flag.find('='); flag.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
      inlineValue = true;
    }
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      continue;
    }
    if (flag == "--version") {
      options.version = true;
      continue;
    }
    // The separate marker tells "--db=" with an empty value from "--db" with none, so the first
    // does not swallow the next argument. A following argument is taken as the value even if it
    // starts with dashes.
    if (!inlineValue) {
      if (i + 1 >= args.size()) fail("%s needs a value; see --help", flag);
      value = args[++i];
    }
    setOption(flag, value, options);
  }
  // Asking for help or the version lifts this requirement, because main then returns before it
  // opens a database.
  if (!options.help && !options.version && options.database.empty()) {
    fail("--db is required: the file that keeps the sandbox's state");
  }
  // Runs after the loop because a key flag may come later on the line than the flags that depend
  // on it.
  checkStoreFlags(options);
  return options;
}

// The defaults named in this text repeat the initializers in Options, and the accepted statuses
// repeat the check in setOption, so a change to either has to be made here too.
std::string usage() {
  return "Usage: quillbank-sandbox --db FILE [flags]\n"
         "\n"
         "A local stand-in for the QuillBank service, for trying the quillbank CLI and for its tests.\n"
         "Nothing reaches the hosted service or a live store; receipts are checked for structure only.\n"
         "\n"
         "Flags:\n"
         "  --listen HOST:PORT          literal loopback address to listen on (default 127.0.0.1:0;\n"
         "                              port 0 picks a free port). The origin is printed when ready.\n"
         "  --db FILE                   SQLite database with the sandbox's state (created private);\n"
         "                              store credentials are sealed with FILE.key, created beside it\n"
         "  --seed-account EMAIL        create (or reset) a verified account; its password comes from\n"
         "                              QUILLBANK_SANDBOX_PASSWORD. May be repeated.\n"
         "  --store-fixture FILE        JSON store products per platform, served once a store is connected,\n"
         "                              and \"transactions\" for the store stand-ins below\n"
         "  --receipt-faults SHARE      refuse this share (0 to 1) of receipt answers, spread evenly\n"
         "                              (0.5 refuses the 2nd, 4th, ... answer; 1 refuses all)\n"
         "  --receipt-fault-status N    status of those refusals: 429, 502, 503 (default) or 504\n"
         "  --retry-after SECONDS       Retry-After sent with them (default 1)\n"
         "  --delay MS                  wait this many milliseconds before every answer (store routes too)\n"
         "\n"
         "Store stand-ins (off unless their key is given), answering from the fixture's \"transactions\";\n"
         "each transaction has platform (apple|google), transaction_id, app_user_id, product_id,\n"
         "product_type (subscription|one_time_product), environment (production|sandbox) and optionally\n"
         "original_transaction_id, app_account_token, app (bundle ID or package name) and purchase_date.\n"
         "ORIGIN is the origin printed when ready.\n"
         "  --apple-key FILE            the app's In-App Purchase key (.p8): bearer JWTs must be signed\n"
         "                              with it. Serves GET /inApps/v1/transactions/{id} under\n"
         "                              QUILLBANK_APPLE_STOREKIT_URL=ORIGIN/apple-storekit/production and\n"
         "                              QUILLBANK_APPLE_STOREKIT_SANDBOX_URL=ORIGIN/apple-storekit/sandbox;\n"
         "                              the answers are signed with a key made at start, whose public\n"
         "                              key is at ORIGIN/apple-storekit/signing-key\n"
         "  --apple-key-id ID           the JWT's kid (default: from a SubscriptionKey_ID.p8 file name)\n"
         "  --apple-issuer-id ID        the JWT's iss\n"
         "  --apple-bundle-id ID        the app of transactions without \"app\"; the JWT's bid names the app\n"
         "  --google-service-account FILE\n"
         "                              the service-account key: the JWT bearer grant at\n"
         "                              ORIGIN/google/token must be signed with it (aud that URL or the\n"
         "                              file's token_uri). Serves GET /androidpublisher/v3/applications/\n"
         "                              {package}/orders:batchGet with ORIGIN as the API's origin\n"
         "  --google-package-name NAME  the app of orders without \"app\"\n"
         "  --store-rate N              answer 429 beyond N requests per second to each store's route\n"
         "  --version                   print the version\n";
}

}  // namespace quillbank::sandbox
