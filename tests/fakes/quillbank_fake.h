#pragma once
// A scripted stand-in for the QuillBank service on 127.0.0.1, built on ScriptedServer.
//
// Every call expected through this class asserts what the real client always sends: the
// JSESSIONID cookie of the fake's session, "Accept: application/json", "User-Agent: QuillBank-CLI",
// and "Content-Type: application/json" exactly when there is a body. The answers come from a small
// standard model (one project the caller owns, one app with both store identities), so project and
// app resolution runs without prompts.
//
// Typical end-to-end test of a project- or app-scoped command:
//
//   TempDir config;
//   QuillBankFake fake;
//   fake.writeSignedInProfile(config.path());            // staging.json bound to fake.origin()
//   fake.expectResolveApp();                             // projects, select, apps
//   fake.expect("GET", fake.appPath() + "/store-connections",
//               jsonResponse(R"({"storeConnections":[]})"));
//   auto result = runWithConfig(config.path(), {"stores", "status"});
//   EXPECT_EQ(result.status, 0) << result.err;
//   fake.verify();
//
// For a command that only needs the project (apps list, apps create): expectSelectProject().
// With an explicit app argument, pass QuillBankFake::kAppID on the command line; to reach a default
// app without arguments, write it into the profile with writeSignedInProfile(dir, "staging",
// kProjectID, kAppID). Use `server()` for anything not covered here (for instance requests that
// must arrive without a session).
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

class QuillBankFake {
 public:
  using Json = nlohmann::ordered_json;

  static constexpr const char* kSession = "fake-session-7d1e0c5a";
  static constexpr const char* kEmail = "dev@example.com";
  static constexpr const char* kProjectID = "0b6f9a52-3c41-4e0e-9d59-6a1f0c2b7e11";
  static constexpr const char* kProjectName = "Demo project";
  static constexpr const char* kAppID = "5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80";
  static constexpr const char* kAppName = "Demo app";
  static constexpr const char* kBundleID = "com.example.demo";
  static constexpr const char* kPackageName = "com.example.demo";

  explicit QuillBankFake(std::string session = kSession);
  // Serves HTTPS with this certificate (fakes/test_ca.h).
  explicit QuillBankFake(const ServerCertificate& tls, std::string session = kSession);

  ScriptedServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }
  const std::string& session() const { return session_; }
  // "/dashboard/apps/<kAppID>" (or another app's ID).
  static std::string appPath(const std::string& appID = kAppID) { return "/dashboard/apps/" + appID; }

  // The standard model as the service sends it.
  static Json project(const std::string& id = kProjectID, const std::string& name = kProjectName,
                      const std::string& role = "owner");
  static Json app(const std::string& id = kAppID, const std::string& name = kAppName,
                  const std::string& bundleID = kBundleID, const std::string& packageName = kPackageName);

  // The answer to a sign-in: the account, verified or not, with these Set-Cookie headers.
  static FakeResponse signedIn(const std::vector<std::string>& cookies, bool verified = true);
  // Asserts a sign-in request: no session cookie, the JSON headers and exactly this e-mail and password.
  static ScriptedServer::Check loginCheck(const std::string& email, const std::string& password);

  // The next request must be `method path` with the session headers (and `check`, if given).
  QuillBankFake& expect(const std::string& method, const std::string& path, FakeResponse response,
                        ScriptedServer::Check check = nullptr);
  // GET /dashboard/projects answering {"projects": projects}.
  QuillBankFake& expectProjects(Json projects = Json::array({project()}));
  // POST /dashboard/projects/{id}/select answering 204.
  QuillBankFake& expectSelect(const std::string& projectID = kProjectID);
  // GET /dashboard/apps answering {"apps": apps}.
  QuillBankFake& expectApps(Json apps = Json::array({app()}));
  // The requests of selecting a project: expectProjects + expectSelect.
  QuillBankFake& expectSelectProject(Json projects = Json::array({project()}),
                                     const std::string& projectID = kProjectID);
  // The requests of resolving an app: expectSelectProject + expectApps.
  QuillBankFake& expectResolveApp(Json apps = Json::array({app()}));

  // Asserts the headers of a signed-in JSON call (used by `expect`; public for custom handlers).
  void checkSessionHeaders(const FakeRequest& request) const;

  // Writes `<configDir>/<name>.json` (0600; the directory gets 0700) holding a session of this fake
  // bound to its origin, with optional default project and app.
  void writeSignedInProfile(const std::string& configDir, const std::string& name = "staging",
                            const std::string& projectID = "", const std::string& appID = "") const;
  // The environment that points the binary at `configDir`.
  static std::map<std::string, std::string> env(const std::string& configDir,
                                                std::map<std::string, std::string> extra = {});

  // Reports unmet expectations and unexpected requests as test failures.
  void verify() const { server_.verify(); }

 private:
  ScriptedServer server_;
  std::string session_;
};

// The JSON bodies received by a check, in order.
struct Bodies {
  std::shared_ptr<std::vector<nlohmann::ordered_json>> list = std::make_shared<std::vector<nlohmann::ordered_json>>();
  ScriptedServer::Check capture() const {
    auto into = list;
    return [into](const FakeRequest& request) { into->push_back(nlohmann::ordered_json::parse(request.body)); };
  }
  const nlohmann::ordered_json& operator[](size_t i) const { return list->at(i); }
  size_t size() const { return list->size(); }
};

// A catalog import plan as the service answers a preview.
inline std::string planAnswer(bool canApply, int create, int keep, int conflicts, const std::string& issues = "[]",
                              const std::string& changes = "[]") {
  using Json = nlohmann::ordered_json;
  Json plan = {{"digest", "digest-1"},
               {"source", "csv"},
               {"canApply", canApply},
               {"counts", {{"create", create}, {"keep", keep}, {"conflicts", conflicts}}},
               {"changes", Json::parse(changes)},
               {"issues", Json::parse(issues)},
               {"notes", Json::array({"read by the service"})},
               {"catalog", {{"version", 1}, {"source", "csv"}}}};
  return plan.dump();
}

// A plan's changes: two additions and an entry kept; and the result of applying it.
inline constexpr const char* kPlanChanges =
    R"([{"resource":"product","identifier":"apple:pro.monthly","action":"create","detail":""},
        {"resource":"access_level","identifier":"pro","action":"keep","detail":"exists"},
        {"resource":"product_set","identifier":"default","action":"create","detail":""}])";
inline constexpr const char* kApplyResult =
    R"({"id":"imp-1","appId":"5c2d7e18-9a0b-4f63-8e21-3d4c5b6a7f80","source":"csv",)"
    R"("counts":{"create":2,"keep":1,"conflicts":0},"appliedAt":"2024-05-01T10:00:00Z","alreadyApplied":false})";

// The plan of a RevenueCat catalog (RevenueCatFake::addMatchingProject's) with two additions.
inline nlohmann::ordered_json revenueCatPlan(bool canApply) {
  using Json = nlohmann::ordered_json;
  return {{"digest", "digest-1"},
          {"source", "revenuecat"},
          {"canApply", canApply},
          {"counts", {{"create", 2}, {"keep", 0}, {"conflicts", 0}}},
          {"changes",
           {{{"resource", "product"}, {"identifier", "pro.monthly"}, {"action", "create"}, {"detail", ""}},
            {{"resource", "access_level"}, {"identifier", "pro"}, {"action", "create"}, {"detail", ""}}}},
          {"issues", Json::array()},
          {"notes", Json::array()},
          {"catalog", {{"version", 1}, {"source", "revenuecat"}}}};
}

// The catalog import's preview and apply paths of the standard app.
inline std::string previewPath() { return QuillBankFake::appPath() + "/catalog-import/preview"; }
inline std::string applyPath() { return QuillBankFake::appPath() + "/catalog-import/apply"; }

}  // namespace quillbank::testing
