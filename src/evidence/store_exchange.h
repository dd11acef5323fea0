#pragma once
// What one exchange with a store takes (a transport, a clock, a time limit, the hook that registers
// secrets) and what it gives back: a value the fetch's scheduler acts on. No exchange sleeps or
// retries; the scheduler owns attempts and pauses.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "evidence/outcome.h"
#include "platform/context.h"
#include "platform/http.h"

namespace quillbank::evidence {

// Called with every secret as soon as it exists (key texts, JWTs, access tokens), so that the caller
// can redact it wherever it would show.
using SecretHook = std::function<void(const std::string&)>;

// The outside world of the store clients. Tests replace each part; a send that throws is a network
// failure. `send` may be called from several threads at once when the scheduler has several
// requests in flight.
struct StoreTransport {
  std::function<platform::HttpResponse(const platform::Context&, const platform::HttpRequest&)> send;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::chrono::milliseconds timeout{30000};
};

// How an exchange ended, for the scheduler.
enum class FetchKind {
  fetched,    // `payload` holds the evidence
  permanent,  // `outcome` says why there is none; asking again would not change it
  transient,  // a network failure or a server error: worth another attempt later
  throttled,  // the store asked for a pause; `resumeAt` says until when, when it said
  stop,       // the credential or the access was refused: every other request would be too
};

// This record is the result of one exchange for one ID. `message` is this program's own sentence
// (never a peer's bytes, which may echo a secret) for the transient, throttled and stopping kinds.
struct FetchResult {
  FetchKind kind = FetchKind::transient;
  Outcome outcome = Outcome::fetched;
  std::string payload;  // Apple's signed transaction, or Google's purchase token
  std::optional<std::chrono::system_clock::time_point> resumeAt;
  std::string message;
  int status = 0;  // the HTTP status; 0 when no answer came

  static FetchResult fetched(std::string payload);
  static FetchResult permanent(Outcome outcome, int status);
  static FetchResult transient(std::string message, int status = 0);
  static FetchResult throttled(std::optional<std::chrono::system_clock::time_point> resumeAt, std::string message);
  static FetchResult stop(std::string message, int status);
};

// The result of a send that threw: the context's error when it ended, else a network failure of
// the named store ("the App Store", "Google Play").
FetchResult sendFailure(const platform::Context& context, std::string_view store);

}  // namespace quillbank::evidence
