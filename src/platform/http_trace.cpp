#include "platform/http_trace.h"

#include <fmt/printf.h>

#include <atomic>
#include <mutex>

#include "platform/ascii.h"
#include "platform/secret.h"
#include "platform/shared_line.h"
#include "platform/text.h"
#include "platform/trace_redaction.h"

namespace quillbank::platform {

namespace {

// Control bytes other than tab and line ends, or bytes that are not UTF-8, would garble the
// terminal; such a body is shown by its length.
bool isBinary(std::string_view body) {
  for (unsigned char c : body) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return true;
  }
  return !validUTF8(body);
}

std::string contentType(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (equalsIgnoringASCIICase(name, "Content-Type")) return value;
  }
  return "";
}

void appendHeaders(std::string& out, char direction, const Headers& headers, const TraceSecrets& secrets) {
  for (const auto& [name, value] : headers) {
    out.append(1, direction).append(" ").append(name).append(": ");
    out.append(redactHeaderValue(name, value, secrets)).append("\n");
  }
}

void appendBody(std::string& out, const std::string& body, const Headers& headers, const TraceSecrets& secrets) {
  if (body.empty()) return;
  if (isBinary(body)) {
    out.append(fmt::sprintf("[binary body, %d bytes]\n", body.size()));
    return;
  }
  std::string shown = redactBody(body, contentType(headers), secrets);
  size_t cut = shown.size();
  if (cut > kMaxTracedBody) {
    cut = kMaxTracedBody;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  }
  out.append(shown, 0, cut);
  if (out.back() != '\n') out += '\n';
  if (cut < shown.size()) out.append(fmt::sprintf("[%d more bytes not shown]\n", shown.size() - cut));
  wipe(shown);
}

// Every place the raw URL appears in a transfer's error (it names its target) shows the redacted one.
std::string redactFailure(const std::string& failure, const std::string& url, const std::string& shownURL) {
  std::string text = failure;
  if (url.empty()) return text;
  for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + shownURL.size())) {
    text.replace(at, url.size(), shownURL);
  }
  return text;
}

struct Installation {
  std::mutex mutex;
  std::ostream* out = nullptr;
  const SecretList* secrets = nullptr;
  // The forms of the runner's secrets taken in so far (the first `taken` of its list), and of the
  // credentials seen in secret headers (a session set by an answer, say), hidden from every later
  // exchange too. Each secret's forms are made once, when it is first seen.
  TraceSecrets known;
  size_t taken = 0;
  TraceLevel level = TraceLevel::off;

  void learnFrom(const Headers& headers) {
    for (auto& value : secretHeaderValues(headers)) {
      known.add(value);
      wipe(value);
    }
  }

  // The secrets the runner registered since the last exchange; the list's lock is taken inside
  // this one's, never the other way round.
  void catchUp() {
    secrets->forEach(
        [this](const std::string& secret) {
          known.add(secret);
          ++taken;
        },
        taken);
  }

  void forget() {
    known.clear();
    taken = 0;
  }
};

Installation& installation() {
  static Installation installed;
  return installed;
}

std::atomic<bool> tracing{false};

}  // namespace

TraceLevel traceLevel(std::string_view setting) {
  if (setting.empty() || setting == "0" || setting == "false") return TraceLevel::off;
  return setting == "api" ? TraceLevel::full : TraceLevel::lines;
}

std::string formatExchange(TraceLevel level, const TracedExchange& exchange, const TraceSecrets& secrets) {
  const HttpRequest& request = exchange.request;
  bool full = level == TraceLevel::full;
  std::string shownURL = redactURL(request.url, secrets);
  std::string out = "> " + request.method + " " + shownURL + "\n";
  if (full) {
    appendHeaders(out, '>', request.headers, secrets);
    appendBody(out, request.body, request.headers, secrets);
  }
  auto ms = static_cast<long long>(exchange.elapsed.count());
  if (const HttpResponse* response = exchange.response) {
    std::string protocol = exchange.protocol.empty() ? "HTTP/1.1" : exchange.protocol;
    out.append(fmt::sprintf("< %s %d\n", protocol, response->status));
    if (full) {
      appendHeaders(out, '<', response->headers, secrets);
      appendBody(out, response->body, response->headers, secrets);
      if (response->tooLarge) out.append("[the rest of the answer was not read: it exceeds the client's limit]\n");
    }
    out.append(fmt::sprintf("* %d ms\n", ms));
  } else {
    out.append(fmt::sprintf("* failed after %d ms: %s\n", ms, redactFailure(exchange.failure, request.url, shownURL)));
  }
  // Last, over the whole text: a known secret anywhere the rules above did not look.
  // A peer's header may carry terminal escapes; the trace shows text only, like every other message.
  std::string text = secrets.hide(out);
  wipe(out);
  std::string shown = safeText(text);
  wipe(text);
  return shown;
}

HttpTrace::HttpTrace(TraceLevel level, std::ostream& out, const SecretList& secrets) {
  Installation& installed = installation();
  std::lock_guard lock(installed.mutex);
  installed.out = &out;
  installed.secrets = &secrets;
  installed.level = level;
  installed.forget();
  tracing = level != TraceLevel::off;
}

HttpTrace::~HttpTrace() {
  Installation& installed = installation();
  std::lock_guard lock(installed.mutex);
  tracing = false;
  installed.forget();
  installed.out = nullptr;
  installed.secrets = nullptr;
  installed.level = TraceLevel::off;
}

bool HttpTrace::enabled() { return tracing; }

void HttpTrace::record(const TracedExchange& exchange) noexcept {
  Installation& installed = installation();
  try {
    std::lock_guard lock(installed.mutex);
    if (!installed.out || installed.level == TraceLevel::off) return;
    installed.catchUp();
    installed.learnFrom(exchange.request.headers);
    if (exchange.response) installed.learnFrom(exchange.response->headers);
    std::string text = formatExchange(installed.level, exchange, installed.known);
    WipeOnExit wipeText(text);
    writeBlock(*installed.out, text);
  } catch (...) {
    // The trace is a diagnostic: failing to write it must not fail the request.
  }
}

}  // namespace quillbank::platform
