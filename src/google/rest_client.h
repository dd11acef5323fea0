#pragma once
// JSON calls to Google's REST APIs with a bearer token and, for IAM and Android Publisher, the
// quota project in X-Goog-User-Project.
#include <string>

#include "google/token_source.h"
#include "platform/http.h"
#include "platform/json.h"

namespace quillbank::google {

// This class sends one API's requests; non-2xx answers throw ApiError.
class RestClient {
 public:
  RestClient(TokenSource& tokens, std::string quotaProject = "")
      : tokens_(tokens), quotaProject_(std::move(quotaProject)) {}

  // `body` is sent as JSON unless it is null. Returns the answer's JSON (an empty object when empty).
  platform::Json call(const platform::Context& ctx, const std::string& method, const std::string& url,
                      const platform::Json& body = nullptr);

 private:
  TokenSource& tokens_;
  std::string quotaProject_;
  platform::HttpClient http_;
};

}  // namespace quillbank::google
