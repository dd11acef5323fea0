#pragma once
// End-to-end tests against the real quillbank-sandbox: a running sandbox on 127.0.0.1 with a
// temporary database, the real quillbank binary signed in to it, and a small direct HTTP client for
// what the CLI cannot show (stale digests, roles, raw answers).
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/support.h"
#include "fakes/test_keys.h"

namespace quillbank::testing::sandbox_e2e {

using Json = nlohmann::ordered_json;

constexpr const char* kEmail = "dev@example.com";

// This class is a running quillbank-sandbox with its own temporary database and random password;
// it is stopped when destroyed.
class Sandbox {
 public:
  explicit Sandbox(std::vector<std::string> flags = {}, std::vector<std::string> accounts = {kEmail});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& origin() const { return origin_; }
  const std::string& password() const { return password_; }
  std::string database() const { return data_.file("sandbox.db"); }
  const TempDir& dataDir() const { return data_; }
  std::string log() const;  // standard error of the current (or last) run
  // Stops the service (SIGTERM) and returns its exit status.
  int stop();
  // Starts it again on the same port and database with other flags.
  void restart(std::vector<std::string> flags);

 private:
  void start(const std::vector<std::string>& flags, const std::string& listen);

  TempDir data_;
  std::vector<std::unique_ptr<TempDir>> runs_;
  std::string password_;
  std::vector<std::string> accounts_;
  std::unique_ptr<Process> process_;
  std::string origin_;
  int port_ = 0;
  std::string lastLog_;
};

// The outcome of starting the sandbox binary that is expected to refuse its flags.
RunResult runSandbox(std::vector<std::string> args, std::map<std::string, std::string> env = {});

// This class is the real CLI with its own config directory, bound to one sandbox.
class Cli {
 public:
  explicit Cli(const Sandbox& sandbox) : sandbox_(sandbox) {}
  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::string stdinData = "") const;
  // auth login --password-stdin with the sandbox's password; fails the test unless it succeeds.
  void signIn(const std::string& email = kEmail) const;
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  const Sandbox& sandbox_;
  TempDir dir_;
};

// A project and an app made through the CLI, with the app's keys read back from its keys file.
struct CreatedApp {
  std::string projectID, appID, secretKey, publishableKey, keysFile;
};
CreatedApp createProjectAndApp(const Cli& cli, const std::string& bundleID = "com.example.demo",
                               const std::string& packageName = "com.example.demo");

// This class talks to the sandbox directly over HTTP, with the session cookie of one sign-in.
class Api {
 public:
  explicit Api(const std::string& origin);
  ~Api();
  struct Answer {
    int status = 0;
    Json body;  // null when the answer is not JSON
    std::string raw;
    std::multimap<std::string, std::string> headers;
  };
  Answer login(const std::string& email, const std::string& password);  // keeps the session cookie
  Answer get(const std::string& path) const;
  Answer post(const std::string& path, const Json& body) const;
  Answer put(const std::string& path, const Json& body) const;
  // A raw request with exactly these headers (no session cookie).
  Answer send(const std::string& method, const std::string& path, const std::string& body,
              const std::multimap<std::string, std::string>& headers) const;
  const std::string& session() const { return session_; }

 private:
  std::string host_;
  int port_ = 0;
  std::string session_;
};

// The catalog template's header and rows.
constexpr const char* kCatalogHeader =
    "platform,product_id,display_name,product_type,access_level,access_level_name,grant_mode,product_set,"
    "product_set_name,package_id,package_type,position,base_plan_id\n";
constexpr const char* kTemplateCatalog =
    "platform,product_id,display_name,product_type,access_level,access_level_name,grant_mode,product_set,"
    "product_set_name,package_id,package_type,position,base_plan_id\n"
    "apple,pro.monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_apple,monthly,0,\n"
    "google,pro_monthly,Pro monthly,subscription,pro,Pro,store_managed,default,Default,monthly_google,monthly,1,"
    "monthly\n";

Json parse(const std::string& text);

}  // namespace quillbank::testing::sandbox_e2e
