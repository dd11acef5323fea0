#include "sandbox/store_evidence.h"

#include <httplib.h>

#include <iostream>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/url.h"
#include "sandbox/apple_storekit.h"
#include "sandbox/google_play.h"
#include "sandbox/server.h"

namespace quillbank::sandbox {

namespace {

constexpr size_t kMaxKeyFileBytes = 64 * 1024;
constexpr const char* kApplePrefix = "/apple-storekit";
constexpr const char* kGoogleTokenPath = "/google/token";

using Route = std::function<StoreReply(const httplib::Request&)>;

// Writes a stand-in's answer; an unexpected fault becomes `internal`, the store's own 500.
std::function<void(const httplib::Request&, httplib::Response&)> serve(Route route, StoreReply internal) {
  return [route = std::move(route), internal = std::move(internal)](const httplib::Request& request,
                                                                    httplib::Response& response) {
    StoreReply reply;
    try {
      reply = route(request);
    } catch (const std::exception& fault) {
      // Messages of these routes name flags and claims, never a token or a key.
      std::cerr << ("quillbank-sandbox: " + request.method + " " + request.path + " failed: " + fault.what() + "\n");
      reply = internal;
    }
    response.status = reply.status;
    if (!reply.retryAfter.empty()) response.set_header("Retry-After", reply.retryAfter);
    response.set_content(reply.body, reply.contentType);
  };
}

// The values of a query parameter in order, repeats included: cpp-httplib's own parameters keep
// only one of identical pairs, which would hide a duplicate order ID.
std::vector<std::string> queryValues(const httplib::Request& request, const char* name) {
  size_t question = request.target.find('?');
  if (question == std::string::npos) return {};
  platform::Query query = platform::parseQuery(std::string_view(request.target).substr(question + 1));
  auto found = query.find(name);
  return found == query.end() ? std::vector<std::string>() : found->second;
}

}  // namespace

std::optional<Clock::time_point> RateLimit::admit(Clock::time_point now) {
  if (perSecond_ <= 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  while (!admitted_.empty() && admitted_.front() <= now - std::chrono::seconds(1)) admitted_.pop_front();
  if (admitted_.size() >= static_cast<size_t>(perSecond_)) return admitted_.front() + std::chrono::seconds(1);
  admitted_.push_back(now);
  return std::nullopt;
}

platform::Secret readKeyFile(const std::string& path, const char* what) {
  platform::InputFileMessages messages{
      std::string("could not open the key file of ") + what + ": " + path,
      std::string(what) + " must name a regular file of at most 64 KiB: " + path,
      std::string("could not read the key file of ") + what + ": " + path,
  };
  return platform::Secret(platform::readInputFile(path, kMaxKeyFileBytes, messages));
}

platform::JwtKey publicHalf(const platform::Secret& pem, const char* what) {
  try {
    return platform::JwtKey::fromPublicPEM(pem.view());
  } catch (const platform::Error& e) {
    platform::fail("%s: %s", what, e.what());
  }
}

std::string_view bearerToken(std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.substr(0, kBearer.size()) != kBearer) return {};
  return authorization.substr(kBearer.size());
}

int64_t epochMillis(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

StoreEvidence::StoreEvidence(const Sandbox& sandbox) {
  if (!sandbox.options.appleKeyFile.empty()) {
    apple_ = std::make_unique<AppleStoreKit>(sandbox.options, sandbox.fixture);
  }
  if (!sandbox.options.googleServiceAccountFile.empty()) {
    google_ = std::make_unique<GooglePlay>(sandbox.options, sandbox.fixture, sandbox.sealer);
  }
}

StoreEvidence::~StoreEvidence() = default;

std::string StoreEvidence::listen(const std::string& origin) {
  std::string lines;
  if (apple_) {
    lines += "quillbank-sandbox: App Store Server API stand-in at " + origin + kApplePrefix + "/production and " +
             origin + kApplePrefix + "/sandbox; its signing key at " + origin + kApplePrefix + "/signing-key\n";
  }
  if (google_) {
    google_->setTokenURL(origin + kGoogleTokenPath);
    lines += "quillbank-sandbox: Google token endpoint stand-in at " + origin + kGoogleTokenPath +
             ", Play Developer API orders at " + origin + "\n";
  }
  return lines;
}

void StoreEvidence::install(httplib::Server& server) {
  if (apple_) {
    AppleStoreKit& apple = *apple_;
    StoreReply internal{500, R"({"errorCode":5000000,"errorMessage":"An unknown error has occurred."})"};
    server.Get(std::string(kApplePrefix) + "/(production|sandbox)/inApps/v1/transactions/([^/]+)",
               serve(
                   [&apple](const httplib::Request& request) {
                     return apple.transaction(request.matches[1], request.matches[2],
                                              request.get_header_value("Authorization"), Clock::now());
                   },
                   internal));
    server.Get(std::string(kApplePrefix) + "/signing-key",
               serve(
                   [&apple](const httplib::Request&) {
                     return StoreReply{200, apple.signingKeyPEM(), "application/x-pem-file"};
                   },
                   internal));
  }
  if (google_) {
    GooglePlay& google = *google_;
    StoreReply internal{500, R"({"error":{"code":500,"message":"Internal error encountered.","status":"INTERNAL"}})"};
    server.Post(kGoogleTokenPath,
                serve([&google](const httplib::Request& request) { return google.token(request.body, Clock::now()); },
                      internal));
    server.Get("/androidpublisher/v3/applications/([^/]+)/orders:batchGet",
               serve(
                   [&google](const httplib::Request& request) {
                     return google.batchGet(request.matches[1], queryValues(request, "orderIds"),
                                            request.get_header_value("Authorization"), Clock::now());
                   },
                   internal));
  }
}

}  // namespace quillbank::sandbox
