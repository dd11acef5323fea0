#pragma once
// The HTTP trace that users and support turn on with QUILLBANK_DEBUG: each exchange of every client
// written to the error stream, with nothing secret in it.
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/secret_list.h"
#include "platform/trace_redaction.h"

namespace quillbank::platform {

enum class TraceLevel {
  off,
  lines,  // the request line, the status line and the time
  full,   // also headers and bodies
};

// The level a setting asks for: "api" is full; empty, "0" and "false" are off; anything else lines.
TraceLevel traceLevel(std::string_view setting);

// One exchange as the client saw it.
struct TracedExchange {
  const HttpRequest& request;
  const HttpResponse* response = nullptr;  // none when the transfer failed
  std::string protocol;                    // of the status line, e.g. "HTTP/1.1"
  std::string failure;                     // the failure's message when there is no response
  std::chrono::milliseconds elapsed{0};
};

// Bodies longer than this are cut in the trace, with a line saying how much was left out.
inline constexpr size_t kMaxTracedBody = 64 * 1024;

// The trace text of one exchange at `level` (not off), with `secrets` and every credential redacted.
std::string formatExchange(TraceLevel level, const TracedExchange& exchange, const TraceSecrets& secrets);

// This class installs the process-wide trace for its lifetime: the level, the stream it writes to,
// and the live list of known secrets, read when each exchange is written, so a secret registered
// after the trace began is still redacted. One installation at a time (the invocation's); the
// platform stays unaware of who installs it. Blocks go out through writeBlock (shared_line.h), so
// that a progress line on the same stream steps aside for them.
class HttpTrace {
 public:
  HttpTrace(TraceLevel level, std::ostream& out, const SecretList& secrets);
  ~HttpTrace();
  HttpTrace(const HttpTrace&) = delete;
  HttpTrace& operator=(const HttpTrace&) = delete;

  static bool enabled();
  // Writes one exchange in one piece under one lock, so that exchanges of several threads never
  // interleave. A trace that cannot be written is dropped; it never changes the request's outcome.
  static void record(const TracedExchange& exchange) noexcept;
};

}  // namespace quillbank::platform
