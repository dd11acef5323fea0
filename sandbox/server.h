#pragma once
// The sandbox service: shared state, request helpers (JSON bodies, refusals, the signed-in caller,
// access to projects and apps) and the installation of every route on a cpp-httplib server.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/json.h"
#include "sandbox/crypto.h"
#include "sandbox/fixture.h"
#include "sandbox/options.h"
#include "sandbox/store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quillbank::sandbox {

using platform::Json;

// A refused request: answered with `status` and {"error": message}.
class Refusal : public std::runtime_error {
 public:
  Refusal(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

[[noreturn]] void refuse(int status, const std::string& message);

// The account behind a request's session cookie.
struct Caller {
  int64_t accountID = 0;
  std::string email;
  bool emailVerified = false;
  std::string sessionDigest;
  std::string currentProject;  // empty until the session selects one
};

// An app the caller may use, with the caller's role in its project.
struct AppAccess {
  std::string id, projectID, name, appleBundleID, googlePackageName, currentProductSet, role;
};

// Everything the handlers share. The database is guarded by its mutex; handlers take it through
// Router, which also turns refusals and faults into answers.
struct Sandbox {
  Sandbox(const Options& options, Database& db, Sealer& sealer, const StoreFixture& fixture)
      : options(options), db(db), sealer(sealer), fixture(fixture) {}

  const Options& options;
  Database& db;
  Sealer& sealer;
  const StoreFixture& fixture;
  std::atomic<uint64_t> receiptAnswers{0};  // counts receipt requests for fault injection
  // Traffic, reported when the sandbox stops: every answer written, and every accepted connection.
  std::atomic<uint64_t> requestsServed{0};
  std::atomic<uint64_t> connectionsAccepted{0};

  // Interruptible waits for the injected delay; stop() wakes them.
  void pause(std::chrono::milliseconds delay);
  void stop();

 private:
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
  bool stopping_ = false;
};

// Request helpers used by the route files.
Json jsonBody(const httplib::Request& request);  // the body as a JSON object, else 400
// A string member: missing or null gives "", another type 400.
std::string stringMember(const Json& body, const char* key);
bool boolMember(const Json& body, const char* key);
void reply(httplib::Response& response, int status, const Json& body);
// Answers 200 with {"<key>": [...]}: one record per row of `rows`, made by `record`.
void replyList(httplib::Response& response, const char* key, Statement& rows,
               const std::function<Json(const Statement&)>& record);

// The signed-in caller, else 401.
Caller requireCaller(Sandbox& sandbox, const httplib::Request& request);
// The account's role in the project, or "" when it is no member.
std::string memberRole(Sandbox& sandbox, const std::string& projectID, int64_t accountID);
// The caller's role in its session's current project; 409 without one.
std::string currentRole(Sandbox& sandbox, const Caller& caller);
// An app of the session's current project (404 otherwise); 403 when `needsAdmin` and the caller's
// role is neither owner nor admin.
AppAccess requireApp(Sandbox& sandbox, const Caller& caller, const std::string& appID, bool needsAdmin);
bool canWrite(const std::string& role);

using Handler = std::function<void(Sandbox&, const httplib::Request&, httplib::Response&)>;

// Whether a handler runs under the database lock, or takes it itself around its queries (for work
// that must not hold up other requests, such as hashing a password).
enum class Locking { whole, byHandler };

// This class registers handlers, with refusals and unexpected faults turned into JSON answers.
class Router {
 public:
  Router(httplib::Server& server, Sandbox& sandbox) : server_(server), sandbox_(sandbox) {}
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler, Locking locking = Locking::whole);
  void put(const std::string& pattern, Handler handler);

 private:
  std::function<void(const httplib::Request&, httplib::Response&)> wrap(Handler handler, Locking locking);
  httplib::Server& server_;
  Sandbox& sandbox_;
};

// Creates a verified account, or resets the password of an existing one.
void seedAccount(Database& db, const std::string& email, const std::string& password);
// True for text that looks like an e-mail address (one "@" between non-empty parts, valid text).
bool plausibleEmail(const std::string& email);

// The routes of each area.
void installAccountRoutes(Router& router);
void installAppRoutes(Router& router);
void installConnectionRoutes(Router& router);
void installCatalogRoutes(Router& router);
void installReceiptRoutes(Router& router);
// Answers a receipt request with an injected refusal when its turn has come (before routing, so
// the database is not touched); false when the request goes on.
bool injectReceiptFault(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response);

// Installs every route, the banner at "/", the request log and the sandbox's headers, and sets up
// the server's sockets and worker threads.
void installService(httplib::Server& server, Sandbox& sandbox);

// The line that says how much the sandbox served, written when it stops.
std::string trafficSummary(const Sandbox& sandbox);

// What every app secret starts with: a build setting shared with the CLI, which refuses other keys.
constexpr const char* kAppSecretPrefix = QUILLBANK_APP_SECRET_PREFIX;

// The one line that every answer's origin and the banner use to say what this service is.
constexpr const char* kSandboxNote =
    "quillbank-sandbox is a local stand-in for the QuillBank service: nothing reaches the hosted service or a "
    "live store, and receipts are checked for structure only.";

}  // namespace quillbank::sandbox
