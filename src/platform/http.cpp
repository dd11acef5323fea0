#include "platform/http.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/curl_library.h"
#include "platform/environment.h"
#include "platform/error.h"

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

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Transfer {
  const Context* context;
  const HttpRequest* request;
  HttpResponse* response;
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
  auto* response = static_cast<Transfer*>(user)->response;
  size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();  // a new status line (after 1xx answers) starts a fresh header set
    return length;
  }
  if (line.empty()) return length;
  if ((line[0] == ' ' || line[0] == '\t') && !response->headers.empty()) {
    response->headers.back().second += " " + line.substr(line.find_first_not_of(" \t"));
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return length;
  std::string value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  auto last = value.find_last_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  response->headers.emplace_back(line.substr(0, colon), value);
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
  CURL* handle = nullptr;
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
  if (impl_->handle) curlLibrary().easyCleanup(impl_->handle);
}

HttpResponse HttpClient::send(const Context& context, const HttpRequest& request) {
  context.check();
  std::string target = methodWord(request.method) + " " + quoted(request.url);
  if (request.method.empty() || hasLineBreakOrNul(request.method) || hasLineBreakOrNul(request.url)) {
    throw Error(target + ": invalid request");
  }

  // libcurl and the handle come with the first request: a client made but never used costs nothing.
  const CurlLibrary& lib = curlLibrary();
  if (!impl_->handle) {
    impl_->handle = lib.easyInit();
    if (!impl_->handle) throw Error("could not start the HTTP client");
  }
  CURL* curl = impl_->handle;
  lib.easyReset(curl);  // keeps the connection cache
  HttpResponse response;
  Transfer transfer{&context, &request, &response};
  char errorText[CURL_ERROR_SIZE] = {0};

  // The time limit is the request's own or what is left of the context's deadline, if shorter.
  auto limit = request.timeout;
  bool deadlineBinds = false;
  if (auto deadline = context.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    if (left < limit) {
      limit = std::max(left, std::chrono::milliseconds(1));
      deadlineBinds = true;
    }
  }

  HeaderList headers{lib};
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

  lib.easySetopt(curl, CURLOPT_URL, request.url.c_str());
  lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->caFile.empty()) lib.easySetopt(curl, CURLOPT_CAINFO, impl_->caFile.c_str());
  if (!impl_->caDirectory.empty()) lib.easySetopt(curl, CURLOPT_CAPATH, impl_->caDirectory.c_str());
  lib.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  lib.easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
  lib.easySetopt(curl, CURLOPT_HTTPHEADER, headers.list);
  lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  lib.easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
  lib.easySetopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easySetopt(curl, CURLOPT_HEADERDATA, &transfer);
  lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  lib.easySetopt(curl, CURLOPT_XFERINFODATA, &transfer);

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

  CURLcode result = lib.easyPerform(curl);
  long status = 0;
  lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  lib.easySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (result == CURLE_OK) return response;
  if (result == CURLE_WRITE_ERROR && response.tooLarge) return response;
  context.check();
  if (result == CURLE_OPERATION_TIMEDOUT && deadlineBinds) {
    throw Error("context deadline exceeded", ErrorKind::deadlineExceeded);
  }
  std::string cause = errorText[0] ? errorText : lib.easyStrerror(result);
  throw Error(target + ": " + cause);
}

}  // namespace quillbank::platform
