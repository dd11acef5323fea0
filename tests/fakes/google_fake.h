#pragma once
// A scripted stand-in for Google on 127.0.0.1: the OAuth authorization, token and userinfo
// endpoints and the Service Usage, IAM and Android Publisher APIs on one port, built on
// ScriptedServer. Point the program at it with QUILLBANK_GOOGLE_API_URL=origin().
//
// It checks what the real client must send: the PKCE verifier against the challenge of the
// authorization request, the exchange's form body with the client ID and secret, the bearer token
// of every API call and the quota project of every IAM and Android Publisher call.
#include <nlohmann/json.hpp>

#include <string>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

class GoogleFake {
 public:
  using Json = nlohmann::ordered_json;

  static constexpr const char* kClientID = "fake-client-7731.apps.googleusercontent.com";
  static constexpr const char* kClientSecret = "GOCSPX-fakeClientSecret4e1d9a";
  static constexpr const char* kAccessToken = "ya29.fakeAccessToken-b0c8e2f41d";
  static constexpr const char* kRefreshedToken = "ya29.fakeRefreshedToken-7e55a1";
  static constexpr const char* kRefreshToken = "1//fakeRefreshToken-93c0d7aa";
  static constexpr const char* kCode = "4/fakeAuthorizationCode-2f6b81";
  static constexpr const char* kProject = "demo-project-123";
  static constexpr const char* kDeveloperID = "4975136220145678123";
  static constexpr const char* kKeyName = "projects/demo-project-123/serviceAccounts/sa/keys/fa11ce";

  // How the authorization endpoint answers: a redirect to the callback with a code, with
  // error=access_denied, with a state that is not the one sent, or without a code.
  enum class Consent { granted, declined, wrongState, missingCode };

  GoogleFake();

  ScriptedServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  // The service account the program derives for an app in kProject.
  static std::string accountEmail(const std::string& appID);
  // A valid service-account key file for `email`, as Google's keys.create encodes it.
  static std::string keyFile(const std::string& email);
  static std::string errorBody(int code, const std::string& message, const std::string& status = "FAILED_PRECONDITION");

  // OAuth. The authorization request's state, challenge and redirect URI are remembered for the
  // exchange and for redirects.
  GoogleFake& expectAuthorize(Consent consent = Consent::granted);
  GoogleFake& expectTokenExchange(FakeResponse failure = {});
  GoogleFake& expectUserinfo(int status = 200);
  const std::string& redirectURI() const { return redirectURI_; }
  const std::string& state() const { return state_; }

  // The APIs; `token` is the bearer token every call must carry.
  GoogleFake& useToken(std::string token) {
    token_ = std::move(token);
    return *this;
  }
  // batchEnable answering an operation that is done after `pendingPolls` polls.
  GoogleFake& expectEnable(int pendingPolls = 0);
  GoogleFake& expectEnableRefused(int status, const std::string& message);
  // serviceAccounts.get: 200 when it exists, else 404 and then create.
  GoogleFake& expectAccount(const std::string& appID, bool exists);
  // users.list answering these users.
  GoogleFake& expectUsers(Json users = Json::array());
  GoogleFake& expectCreateUser(const std::string& email, FakeResponse answer = {});
  GoogleFake& expectCreateGrant(const std::string& email, const std::string& packageName, FakeResponse answer = {});
  GoogleFake& expectStrip(const std::string& email, FakeResponse answer = {});
  // grants.patch widening to exactly `permissions`.
  GoogleFake& expectPatchGrant(const std::string& grantName, Json permissions);
  GoogleFake& expectKey(const std::string& email, const std::string& keyJson);
  GoogleFake& expectKeyRefused(const std::string& email, int status, const std::string& message);
  // The whole create path for a new account and Play user.
  GoogleFake& expectProvisioning(const std::string& appID, const std::string& packageName, const std::string& keyJson);

  // Any IAM / Android Publisher / Service Usage call, with the token (and quota) checks.
  GoogleFake& expectApi(const std::string& method, const std::string& path, FakeResponse answer,
                        ScriptedServer::Check check = nullptr, bool quota = true);

 private:
  ScriptedServer server_;
  std::string token_ = kAccessToken;
  std::string state_, challenge_, redirectURI_;
};

}  // namespace quillbank::testing
