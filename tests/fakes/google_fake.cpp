/*
 * Scripts the Google side of a sign-in and of service-account provisioning, as a sequence of
 * expected requests with prepared answers. Each expect method queues its requests on the shared
 * scripted server and returns the fake, so that a test chains them in the order in which the
 * client will call. The authorize handler stores the state, challenge and redirect URI it
 * receives, and the later token exchange is checked against them, so the two must be served in
 * that order. API steps go through one helper that checks the bearer token and, where asked, the
 * quota project before the step's own check.
 */
#include "fakes/google_fake.h"

#include <gtest/gtest.h>

#include "fakes/test_keys.h"
#include "platform/crypto.h"
#include "platform/url.h"

namespace quillbank::testing {

namespace {
// A missing key and an empty value both give "", so an expectation on the result fails in either
// case without a lookup error. When a key is repeated, the first value counts.
std::string formValue(const std::string& body, const std::string& key) {
  auto query = platform::parseQuery(body);
  auto it = query.find(key);
  return it == query.end() || it->second.empty() ? "" : it->second.front();
}

std::string publisher(const std::string& rest) { return "/androidpublisher/v3/" + rest; }
std::string developer() { return publisher(std::string("developers/") + GoogleFake::kDeveloperID); }
std::string iamAccount(const std::string& email) {
  return std::string("/v1/projects/") + GoogleFake::kProject + "/serviceAccounts/" + email;
}
}  // namespace

GoogleFake::GoogleFake() = default;

// The address depends on the app ID alone, so a test and the client can each derive it. The part
// before the @ is 10 + 16 = 26 characters, within the 30 that Google allows for an account ID.
std::string GoogleFake::accountEmail(const std::string& appID) {
  return "quillbank-" + platform::sha256Hex(appID).substr(0, 16) + "@" + kProject + ".iam.gserviceaccount.com";
}

std::string GoogleFake::keyFile(const std::string& email) {
  // The static local is filled on the first call, so every key file made in one process carries
  // the same private key, whatever the email.
  static const std::string kPem = keys::p256();
  Json key{{"type", "service_account"},
           {"project_id", kProject},
           {"private_key_id", "fa11ce"},
           {"private_key", kPem},
           {"client_email", email},
           {"client_id", "118000000000000000001"},
           {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
           {"token_uri", "https://oauth2.googleapis.com/token"}};
  return key.dump(2) + "\n";
}

std::string GoogleFake::errorBody(int code, const std::string& message, const std::string& status) {
  return Json{{"error",
               {{"code", code},
                {"message", message},
                {"status", status},
                {"errors", Json::array({{{"message", message}, {"reason", "failedPrecondition"}}})}}}}
      .dump();
}

GoogleFake& GoogleFake::expectAuthorize(Consent consent) {
  server_.expectHandler("GET", "/o/oauth2/auth", [this, consent](const FakeRequest& request) {
    EXPECT_EQ(request.param("response_type"), "code");
    EXPECT_EQ(request.param("client_id"), kClientID);
    EXPECT_EQ(request.param("access_type"), "offline");
    EXPECT_EQ(request.param("prompt"), "consent");
    EXPECT_EQ(request.param("code_challenge_method"), "S256");
    EXPECT_EQ(request.param("scope"),
              "https://www.googleapis.com/auth/androidpublisher https://www.googleapis.com/auth/cloud-platform "
              "openid https://www.googleapis.com/auth/userinfo.email");
    // These are kept before the checks below, because the redirect needs the state and URI, and
    // the token exchange compares the URI and challenge.
    state_ = request.param("state");
    challenge_ = request.param("code_challenge");
    redirectURI_ = request.param("redirect_uri");
    // 32 bytes in unpadded base64url take 43 characters (256 bits / 6, rounded up). The challenge
    // is a SHA-256 digest, so it always has this length.
    EXPECT_EQ(state_.size(), 43u);
    EXPECT_EQ(challenge_.size(), 43u);
    // Only the start is compared, since the port and path are the client's choice.
    EXPECT_EQ(redirectURI_.rfind("http://127.0.0.1:", 0), 0u) << redirectURI_;
    platform::Query back{{"state", {state_}}};
    if (consent == Consent::granted) back["code"] = {kCode};
    if (consent == Consent::declined) back["error"] = {"access_denied"};
    // The false state has the right length and comes with a valid code, so the client can refuse
    // this answer only by comparing the state with the one it sent.
    if (consent == Consent::wrongState) {
      back["state"] = {std::string(43, 'A')};
      back["code"] = {kCode};
    }
    FakeResponse answer{.status = 302, .contentType = "text/html"};
    answer.headers.emplace_back("Location", redirectURI_ + "?" + platform::encodeQuery(back));
    return answer;
  });
  return *this;
}

// `failure` replaces the answer only when its status is not 200; otherwise its body is ignored and
// the tokens are sent. The request is checked in both cases.
GoogleFake& GoogleFake::expectTokenExchange(FakeResponse failure) {
  server_.expectHandler("POST", "/token", [this, failure](const FakeRequest& request) {
    EXPECT_EQ(request.header("Authorization"), "");
    EXPECT_EQ(formValue(request.body, "grant_type"), "authorization_code");
    EXPECT_EQ(formValue(request.body, "code"), kCode);
    EXPECT_EQ(formValue(request.body, "client_id"), kClientID);
    EXPECT_EQ(formValue(request.body, "client_secret"), kClientSecret);
    EXPECT_EQ(formValue(request.body, "redirect_uri"), redirectURI_);
    std::string verifier = formValue(request.body, "code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    // The S256 rule of PKCE: hashing the verifier sent now must reproduce the challenge stored by
    // the authorize handler.
    EXPECT_EQ(platform::base64URLEncode(platform::sha256(verifier)), challenge_) << "PKCE verifier mismatch";
    if (failure.status != 200) return failure;
    return jsonResponse(Json{
        {"access_token", kAccessToken},
        {"token_type", "Bearer"},
        {"refresh_token", kRefreshToken},
        {"expires_in",
         3599}}.dump());
  });
  return *this;
}

GoogleFake& GoogleFake::expectUserinfo(int status) {
  // In the raw string, \n stays a JSON escape, so the decoded email has two spaces before it and a
  // space and a newline after it. The token is read when the request arrives, not when it is
  // scripted.
  server_.expect(
      "GET", "/v1/userinfo", jsonResponse(status == 200 ? R"({"email":"  dev@example.com \n"})" : "{}", status),
      [this](const FakeRequest& request) { EXPECT_EQ(request.header("Authorization"), "Bearer " + token_); });
  return *this;
}

// With `quota` false the project header is not looked at, so its presence would pass too. `check`
// may be null, and runs after the common header checks.
GoogleFake& GoogleFake::expectApi(const std::string& method, const std::string& path, FakeResponse answer,
                                  ScriptedServer::Check check, bool quota) {
  server_.expect(method, path, std::move(answer), [this, check, quota](const FakeRequest& request) {
    EXPECT_EQ(request.header("Authorization"), "Bearer " + token_) << request.path;
    if (quota) {
      EXPECT_EQ(request.header("X-Goog-User-Project"), kProject) << request.path;
    }
    if (check) check(request);
  });
  return *this;
}

// The operation is done on the last scripted answer. With 0 polls the POST itself says done and no
// GET is queued; with 2, the POST and first GET say pending and the second GET says done.
GoogleFake& GoogleFake::expectEnable(int pendingPolls) {
  auto operation = [](bool done) {
    Json op{{"name", "operations/acf.enable-7c1d"}, {"done", done}};
    return jsonResponse(op.dump());
  };
  expectApi(
      "POST", std::string("/v1/projects/") + kProject + "/services:batchEnable", operation(pendingPolls == 0),
      [](const FakeRequest& request) {
        EXPECT_EQ(Json::parse(request.body),
                  Json::parse(R"({"serviceIds":["iam.googleapis.com","androidpublisher.googleapis.com"]})"));
      },
      false);
  for (int poll = 1; poll <= pendingPolls; ++poll) {
    expectApi("GET", "/v1/operations/acf.enable-7c1d", operation(poll == pendingPolls), nullptr, false);
  }
  return *this;
}

GoogleFake& GoogleFake::expectEnableRefused(int status, const std::string& message) {
  return expectApi("POST", std::string("/v1/projects/") + kProject + "/services:batchEnable",
                   jsonResponse(errorBody(status, message), status), nullptr, false);
}

// An existing account takes one GET. Otherwise the GET answers 404 and a creation must follow,
// whose account ID is the email up to the @.
GoogleFake& GoogleFake::expectAccount(const std::string& appID, bool exists) {
  std::string email = accountEmail(appID);
  if (exists) return expectApi("GET", iamAccount(email), jsonResponse(Json{{"email", email}}.dump()));
  expectApi("GET", iamAccount(email), jsonResponse(errorBody(404, "Unknown service account", "NOT_FOUND"), 404));
  return expectApi("POST", std::string("/v1/projects/") + kProject + "/serviceAccounts",
                   jsonResponse(Json{{"email", email}}.dump()), [email](const FakeRequest& request) {
                     Json body = Json::parse(request.body);
                     EXPECT_EQ(body["accountId"], email.substr(0, email.find('@')));
                     EXPECT_EQ(body["serviceAccount"]["displayName"], "QuillBank");
                   });
}

GoogleFake& GoogleFake::expectUsers(Json users) {
  return expectApi("GET", developer() + "/users", jsonResponse(Json{{"users", users}}.dump()),
                   [](const FakeRequest& request) { EXPECT_EQ(request.param("pageSize"), "-1"); });
}

GoogleFake& GoogleFake::expectCreateUser(const std::string& email, FakeResponse answer) {
  // A 200 with an empty body stands for the normal answer and gets a body here. A failing status
  // is passed on unchanged, even when its body is empty.
  if (answer.body.empty() && answer.status == 200) answer = jsonResponse(Json{{"email", email}}.dump());
  return expectApi("POST", developer() + "/users", answer, [email](const FakeRequest& request) {
    EXPECT_EQ(Json::parse(request.body),
              (Json{{"email", email}, {"developerAccountPermissions", {"CAN_VIEW_NON_FINANCIAL_DATA_GLOBAL"}}}));
  });
}

GoogleFake& GoogleFake::expectCreateGrant(const std::string& email, const std::string& packageName,
                                          FakeResponse answer) {
  if (answer.body.empty() && answer.status == 200) answer = jsonResponse("{}");
  return expectApi(
      "POST", developer() + "/users/" + email + "/grants", answer, [packageName](const FakeRequest& request) {
        // JSON arrays compare in order, so the client must send the three permissions in this
        // sequence.
        EXPECT_EQ(Json::parse(request.body),
                  (Json{{"packageName", packageName},
                        {"appLevelPermissions",
                         {"CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA", "CAN_MANAGE_ORDERS"}}}));
      });
}

// Empties the account-wide permissions given when the user was created; the per-app grant is a
// separate resource and is not named in this request. The body is compared as text, so even added
// whitespace fails.
GoogleFake& GoogleFake::expectStrip(const std::string& email, FakeResponse answer) {
  if (answer.body.empty() && answer.status == 200) answer = jsonResponse("{}");
  return expectApi("PATCH", developer() + "/users/" + email, answer, [](const FakeRequest& request) {
    EXPECT_EQ(request.param("updateMask"), "developerAccountPermissions");
    EXPECT_EQ(request.body, R"({"developerAccountPermissions":[]})");
  });
}

// `grantName` is the full resource name below the API version, not just its last segment. Only the
// permissions are compared; other fields in the body are ignored.
GoogleFake& GoogleFake::expectPatchGrant(const std::string& grantName, Json permissions) {
  return expectApi("PATCH", publisher(grantName), jsonResponse("{}"), [permissions](const FakeRequest& request) {
    EXPECT_EQ(request.param("updateMask"), "appLevelPermissions");
    EXPECT_EQ(Json::parse(request.body)["appLevelPermissions"], permissions);
  });
}

// `keyJson` is encoded as given without being parsed, so a test can also deliver a malformed key
// file.
GoogleFake& GoogleFake::expectKey(const std::string& email, const std::string& keyJson) {
  Json key{{"name", kKeyName},
           {"privateKeyType", "TYPE_GOOGLE_CREDENTIALS_FILE"},
           {"privateKeyData", platform::base64Encode(keyJson)}};
  return expectApi("POST", iamAccount(email) + "/keys", jsonResponse(key.dump()),
                   [](const FakeRequest& request) { EXPECT_EQ(request.body, "{}"); });
}

GoogleFake& GoogleFake::expectKeyRefused(const std::string& email, int status, const std::string& message) {
  return expectApi("POST", iamAccount(email) + "/keys", jsonResponse(errorBody(status, message), status));
}

// Scripts the whole run for an app whose account does not exist yet. The order is binding: the
// user is created with an account-wide permission, receives the app grant, and only then loses the
// wide permission, before the key is issued.
GoogleFake& GoogleFake::expectProvisioning(const std::string& appID, const std::string& packageName,
                                           const std::string& keyJson) {
  std::string email = accountEmail(appID);
  expectEnable();
  expectAccount(appID, false);
  expectUsers();
  expectCreateUser(email);
  expectCreateGrant(email, packageName);
  expectStrip(email);
  return expectKey(email, keyJson);
}

}  // namespace quillbank::testing
