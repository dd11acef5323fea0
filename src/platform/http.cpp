#include "platform/http.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/curl_library.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/http_trace.h"
#include "platform/text.h"

namespace quillbank::platform {

namespace {

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// "GET" -> "Get", the way request errors name their method.
std::string methodWord(const std::string& method) {
  if (method.empty()) return method;
  return method.substr(0, 1) + asciiLower(std::string_view(method).substr(1));
}

struct Transfer {
  const Context* context;
  const HttpRequest* request;
  HttpResponse* response;
  std::string* protocol;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t length = size * count;
  auto& body = transfer->response->body;
  size_t limit = transfer->request->maxBody + 1;
  size_t room = limit > body.size() ? limit - body.size() : 0;
  body.append(data, std::min(room, length));
  if (body.size() > transfer->request->maxBody) {
    transfer->response->tooLarge = true;
    return 0;  // stops the transfer; reported as a write error and recognised by `tooLarge`
  }
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto* response = transfer->response;
  size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new status line (after 1xx answers) starts a fresh header set
    *transfer->protocol = line.substr(0, line.find(' '));
    return length;
  }
  if (line.empty()) return length;
  if ((line[0] == ' ' || line[0] == '\t') && !response->headers.empty()) {
    response->headers.back().second += " " + line.substr(line.find_first_not_of(" \t"));
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return length;
  response->headers.emplace_back(line.substr(0, colon), trimBlanks(std::string_view(line).substr(colon + 1)));
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->context->done() ? 1 : 0;
}

struct HeaderList {
  const CurlLibrary& curl;
  curl_slist* list = nullptr;
  ~HeaderList() { curl.slistFreeAll(list); }
  void add(const std::string& line) {
    curl_slist* next = curl.slistAppend(list, line.c_str());
    if (!next) throw Error("could not allocate request headers");
    list = next;
  }
};

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringASCIICase(key, name)) return value;
  }
  return "";
}

std::vector<std::string> HttpResponse::headerValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringASCIICase(key, name)) values.push_back(value);
  }
  return values;
}

struct HttpClient::Impl {
  CURL* easy = nullptr;

  // libcurl and the handle come with the first request: a client made but never used costs nothing.
  CURL* handle() {
    if (!easy) {
      easy = curlLibrary().easyInit();
      if (!easy) throw Error("could not start the HTTP client");
    }
    return easy;
  }

  // Certificate authorities trusted instead of (file) or beside (directory) the system's; empty
  // for the defaults.
  std::string caFile, caDirectory;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  // The variables curl and OpenSSL users set behind a company proxy or for a private CA, read in
  // curl's order. They choose what to trust; verification itself stays on whatever they say.
  impl_->caFile = environment("CURL_CA_BUNDLE");
  if (impl_->caFile.empty()) impl_->caFile = environment("SSL_CERT_FILE");
  impl_->caDirectory = environment("SSL_CERT_DIR");
}

HttpClient::~HttpClient() {
  if (impl_->easy) curlLibrary().easyCleanup(impl_->easy);
}

namespace {

// The request's own time limit, or what is left of the context's deadline when that is shorter.
struct TimeLimit {
  std::chrono::milliseconds limit;
  bool deadlineBinds = false;  // an expiry is then the context's deadline passing
};

TimeLimit timeLimit(const Context& context, const HttpRequest& request) {
  TimeLimit result{request.timeout};
  if (auto deadline = context.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    if (left < result.limit) result = {std::max(left, std::chrono::milliseconds(1)), true};
  }
  return result;
}

// Adds the request's headers, refusing malformed ones; no Content-Type and no 100-continue wait are
// implied.
void addHeaders(HeaderList& headers, const HttpRequest& request, const std::string& target) {
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.find(':') != std::string::npos) {
      throw Error(target + ": invalid header");
    }
    if (equalsIgnoringASCIICase(name, "Content-Type")) hasContentType = true;
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!hasContentType) headers.add("Content-Type:");  // no form type is implied for bodies
  headers.add("Expect:");                             // never wait for 100-continue
}

// The method, and the body for the methods that send one.
void setMethod(const CurlLibrary& lib, CURL* curl, const HttpRequest& request) {
  bool sendsBody =
      !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    lib.easySetopt(curl, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    lib.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    lib.easySetopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") lib.easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    lib.easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

// HTTP and HTTPS only, redirects handed back rather than followed, no signals, and the peer's
// certificate and host name always verified (against `caFile` and `caDirectory` when set).
void setSafety(const CurlLibrary& lib, CURL* curl, const std::string& caFile, const std::string& caDirectory) {
  lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) lib.easySetopt(curl, CURLOPT_CAINFO, caFile.c_str());
  if (!caDirectory.empty()) lib.easySetopt(curl, CURLOPT_CAPATH, caDirectory.c_str());
}

// The answer's headers and body into `transfer`, and the context checked while it runs.
void setCallbacks(const CurlLibrary& lib, CURL* curl, Transfer* transfer) {
  lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  lib.easySetopt(curl, CURLOPT_WRITEDATA, transfer);
  lib.easySetopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easySetopt(curl, CURLOPT_HEADERDATA, transfer);
  lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  lib.easySetopt(curl, CURLOPT_XFERINFODATA, transfer);
}

// The error of a failed transfer: the context's when it ended, else the target with curl's cause.
[[noreturn]] void throwFailure(const Context& context, const std::string& target, CURLcode result,
                               const char* errorText, bool deadlineBinds) {
  context.check();
  if (result == CURLE_OPERATION_TIMEDOUT && deadlineBinds) {
    throw Error("context deadline exceeded", ErrorKind::deadlineExceeded);
  }
  std::string cause = errorText[0] ? errorText : curlLibrary().easyStrerror(result);
  throw Error(target + ": " + cause);
}

}  // namespace

HttpResponse HttpClient::send(const Context& context, const HttpRequest& request) {
  std::string protocol;
  if (!HttpTrace::enabled()) return perform(context, request, protocol);
  auto started = std::chrono::steady_clock::now();
  auto elapsed = [started] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  };
  try {
    HttpResponse response = perform(context, request, protocol);
    HttpTrace::record({request, &response, protocol, "", elapsed()});
    return response;
  } catch (const std::exception& e) {
    HttpTrace::record({request, nullptr, "", e.what(), elapsed()});
    throw;
  }
}

HttpResponse HttpClient::perform(const Context& context, const HttpRequest& request, std::string& protocol) {
  context.check();
  std::string target = methodWord(request.method) + " " + backslashQuoted(request.url, '"');
  if (request.method.empty() || hasLineBreakOrNul(request.method) || hasLineBreakOrNul(request.url)) {
    throw Error(target + ": invalid request");
  }
  const CurlLibrary& lib = curlLibrary();
  CURL* curl = impl_->handle();
  lib.easyReset(curl);  // keeps the connection cache
  HttpResponse response;
  Transfer transfer{&context, &request, &response, &protocol};
  char errorText[CURL_ERROR_SIZE] = {0};
  TimeLimit limit = timeLimit(context, request);
  HeaderList headers{lib};
  addHeaders(headers, request, target);

  lib.easySetopt(curl, CURLOPT_URL, request.url.c_str());
  setSafety(lib, curl, impl_->caFile, impl_->caDirectory);
  lib.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.limit.count()));
  lib.easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
  lib.easySetopt(curl, CURLOPT_HTTPHEADER, headers.list);
  setCallbacks(lib, curl, &transfer);
  setMethod(lib, curl, request);

  CURLcode result = lib.easyPerform(curl);
  long status = 0;
  lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  lib.easySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && response.tooLarge)) return response;
  throwFailure(context, target, result, errorText, limit.deadlineBinds);
}

}  // namespace quillbank::platform
