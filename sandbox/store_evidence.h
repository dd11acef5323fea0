#pragma once
// The stores' evidence stand-ins: what Apple's App Store Server API and Google's token endpoint and
// Orders API answer for the fixture's transactions, off unless their key file is given. Shared here:
// the answers, the per-route rate limit and the reading of key files.
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/jwt.h"
#include "platform/secret.h"

namespace httplib {
class Server;
}

namespace quillbank::sandbox {

struct Sandbox;
class AppleStoreKit;
class GooglePlay;

using Clock = std::chrono::system_clock;

// One answer of a store stand-in, in that store's own shape.
struct StoreReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string retryAfter;  // the Retry-After header, when not empty
};

// This class admits at most `perSecond` requests in any second (a sliding window); 0 admits all.
class RateLimit {
 public:
  explicit RateLimit(int perSecond) : perSecond_(perSecond) {}
  // Nothing when the request may go on; else the instant from which one will be admitted again.
  std::optional<Clock::time_point> admit(Clock::time_point now);

 private:
  int perSecond_;
  std::mutex mutex_;
  std::deque<Clock::time_point> admitted_;
};

// The contents of a key file given on the command line (at most 64 KiB), held as a secret.
platform::Secret readKeyFile(const std::string& path, const char* what);
// The public half of the private key in `pem`, for checking signatures; the message of a refusal
// names `what` and never any of the key.
platform::JwtKey publicHalf(const platform::Secret& pem, const char* what);
// The bearer token of an Authorization header, or "".
std::string_view bearerToken(std::string_view authorization);
// Milliseconds since the epoch.
int64_t epochMillis(Clock::time_point at);

// This class holds the stand-ins that were asked for.
class StoreEvidence {
 public:
  // Reads the key files and checks the fixture's transactions against them; throws platform::Error.
  explicit StoreEvidence(const Sandbox& sandbox);
  ~StoreEvidence();
  bool on() const { return apple_ || google_; }
  // Where the stand-ins answer, once the sandbox knows its origin; the lines that say so.
  std::string listen(const std::string& origin);

  void install(httplib::Server& server);

 private:
  std::unique_ptr<AppleStoreKit> apple_;
  std::unique_ptr<GooglePlay> google_;
};

}  // namespace quillbank::sandbox
