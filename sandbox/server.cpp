#include "sandbox/server.h"

#include <httplib.h>

#include <ctime>
#include <iostream>

#include "platform/error.h"

namespace quillbank::sandbox {

namespace {

constexpr const char* kSessionCookie = "JSESSIONID";

// The value of the JSESSIONID cookie among the request's Cookie headers, or "".
std::string sessionCookie(const httplib::Request& request) {
  // A request may carry several Cookie headers, so each is searched and the first match wins.
  // Within "a=1; JSESSIONID=x=y" the pair is split at its first "=", which gives "x=y".
  auto range = request.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view header = it->second;
    while (!header.empty()) {
      size_t end = header.find(';');
      std::string_view pair = header.substr(0, end);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      size_t equals = pair.find('=');
      if (equals != std::string_view::npos && pair.substr(0, equals) == kSessionCookie) {
        return std::string(pair.substr(equals + 1));
      }
      // This test must come before the prefix is removed: npos + 1 wraps to 0, so the last pair
      // would be read again forever.
      if (end == std::string_view::npos) break;
      header.remove_prefix(end + 1);
    }
  }
  return "";
}

// cpp-httplib gives each accepted connection one task, served by one worker for as long as the
// connection is kept alive; a pool of 32 is what the client's widest parallel import needs, the
// rest leaves room for other callers beside it.
constexpr size_t kWorkerThreads = 40;
// A connection may carry a whole purchase import (at most 20,000 rows), so the connections counted
// are the client's own choice; cpp-httplib would close each after 5 requests.
constexpr size_t kRequestsPerConnection = 20000;

// This class is the server's pool of workers, counting the connections handed to it.
class ConnectionCountingPool : public httplib::ThreadPool {
 public:
  ConnectionCountingPool(size_t threads, std::atomic<uint64_t>& connections)
      : httplib::ThreadPool(threads), connections_(connections) {}
  void enqueue(std::function<void()> connection) override {
    // Counted on arrival, before a worker is free, so connections still waiting in the queue are
    // included. The counter belongs to the Sandbox and is atomic because it is read and written
    // from different threads.
    ++connections_;
    httplib::ThreadPool::enqueue(std::move(connection));
  }

 private:
  std::atomic<uint64_t>& connections_;
};

void logRequest(const httplib::Request& request, const httplib::Response& response) {
  // Paths hold IDs only; bodies, cookies and the Authorization header are never logged.
  // One write per line, so that the lines of requests answered at once never run into each other.
  std::cerr << ("quillbank-sandbox: " + request.method + " " + request.path + " " + std::to_string(response.status) +
                "\n");
}

}  // namespace

// Inside a handler wrapped by Router the exception becomes the answer. Code that runs outside
// wrap, such as the pre-routing handler, has no such catch and should not call this.
void refuse(int status, const std::string& message) { throw Refusal(status, message); }

void Sandbox::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(pauseMutex_);
  // The wait releases the mutex, so delayed requests sleep side by side and not one after another.
  // The predicate ignores spurious wake-ups and returns at once if stop() has already run.
  pauseWake_.wait_for(lock, delay, [this] { return stopping_; });
}

void Sandbox::stop() {
  {
    // The flag changes under the mutex so that a pause cannot test it, miss the notification and
    // then sleep its full delay. Nothing here clears the flag, so later pauses do not wait.
    std::lock_guard lock(pauseMutex_);
    stopping_ = true;
  }
  pauseWake_.notify_all();
}

Json jsonBody(const httplib::Request& request) {
  Json body;
  try {
    body = platform::parseJSON(request.body);
  } catch (const std::exception&) {
    refuse(400, "the request body must be a JSON object");
  }
  // Valid JSON of another kind, such as [1] or "text", gets past the parser and is refused here,
  // so callers can look up members without checking the type again.
  if (!body.is_object()) refuse(400, "the request body must be a JSON object");
  return body;
}

std::string stringMember(const Json& body, const char* key) {
  const Json* value = platform::member(body, key);
  if (value && !value->is_string()) refuse(400, std::string("\"") + key + "\" must be a string");
  return value ? value->get<std::string>() : "";
}

bool boolMember(const Json& body, const char* key) {
  const Json* value = platform::member(body, key);
  if (value && !value->is_boolean()) refuse(400, std::string("\"") + key + "\" must be true or false");
  // An absent member reads as false, so a caller cannot tell it from an explicit false.
  return value && value->get<bool>();
}

void reply(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(platform::encodeJSON(body), "application/json");
}

void replyList(httplib::Response& response, const char* key, Statement& rows,
               const std::function<Json(const Statement&)>& record) {
  // Starting from an array and not a default Json makes an empty result [] where it would
  // otherwise be null.
  Json list = Json::array();
  while (rows.step()) list.push_back(record(rows));
  reply(response, 200, Json{{key, list}});
}

// The cookie's token is hashed and looked up by digest, as the table holds no tokens. It reads the
// database without locking, so a handler registered with Locking::byHandler must hold the mutex
// around this call.
Caller requireCaller(Sandbox& sandbox, const httplib::Request& request) {
  std::string token = sessionCookie(request);
  if (token.empty()) refuse(401, "sign in first");
  Caller caller;
  caller.sessionDigest = platform::sha256Hex(token);
  auto row = sandbox.db.query(
      "SELECT a.id, a.email, a.email_verified, s.current_project, s.expires_at "
      "FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_digest = ?",
      caller.sessionDigest);
  if (!row.step()) refuse(401, "the session has ended; sign in again");
  // The expiry second itself still counts as valid: with expires_at 1000 the session works at 1000
  // and is refused at 1001. The expired row is deleted on this use, so the same cookie later gets
  // the "has ended" answer.
  if (row.integer(4) < static_cast<int64_t>(std::time(nullptr))) {
    sandbox.db.query("DELETE FROM sessions WHERE token_digest = ?", caller.sessionDigest).run();
    refuse(401, "the session has expired; sign in again");
  }
  caller.accountID = row.integer(0);
  caller.email = row.text(1);
  caller.emailVerified = row.integer(2) != 0;
  caller.currentProject = row.text(3);
  return caller;
}

std::string memberRole(Sandbox& sandbox, const std::string& projectID, int64_t accountID) {
  auto row = sandbox.db.query("SELECT role FROM members WHERE project_id = ? AND account_id = ?", projectID, accountID);
  return row.step() ? row.text(0) : "";
}

// The project is remembered in the session, but the role is read afresh on each call, so a role
// change applies from the next request. A membership removed since the project was selected gives
// the same 409 as no selection.
std::string currentRole(Sandbox& sandbox, const Caller& caller) {
  if (caller.currentProject.empty()) refuse(409, "select a project first");
  std::string role = memberRole(sandbox, caller.currentProject, caller.accountID);
  if (role.empty()) refuse(409, "select a project first");
  return role;
}

bool canWrite(const std::string& role) { return role == "owner" || role == "admin"; }

AppAccess requireApp(Sandbox& sandbox, const Caller& caller, const std::string& appID, bool needsAdmin) {
  // The join makes an unknown app, an app of another project and a caller who is no member all end
  // in the same 404. Only a member of the project can get as far as the 403 below.
  auto row = sandbox.db.query(
      "SELECT a.id, a.project_id, a.name, a.apple_bundle_id, a.google_package_name, a.current_product_set, m.role "
      "FROM apps a JOIN members m ON m.project_id = a.project_id AND m.account_id = ? "
      "WHERE a.id = ? AND a.project_id = ?",
      caller.accountID, appID, caller.currentProject);
  if (!row.step()) refuse(404, "app not found in the selected project");
  // The fields are filled by position, so the SELECT's column order must match the order of the
  // members in AppAccess.
  AppAccess app{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5), row.text(6)};
  if (needsAdmin && !canWrite(app.role)) refuse(403, "this needs a project owner or admin");
  return app;
}

std::function<void(const httplib::Request&, httplib::Response&)> Router::wrap(Handler handler, Locking locking) {
  // The router only lives while routes are installed; the handlers keep the sandbox itself.
  Sandbox& sandbox = sandbox_;
  return [&sandbox, handler, locking](const httplib::Request& request, httplib::Response& response) {
    try {
      std::unique_lock lock(sandbox.db.mutex(), std::defer_lock);
      if (locking == Locking::whole) lock.lock();
      handler(sandbox, request, response);
    } catch (const Refusal& refusal) {
      reply(response, refusal.status(), Json{{"error", refusal.what()}});
    } catch (const std::exception& fault) {
      std::cerr << ("quillbank-sandbox: " + request.method + " " + request.path + " failed: " + fault.what() + "\n");
      reply(response, 500, Json{{"error", "the sandbox could not handle this request; see its log"}});
    }
  };
}

void Router::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, wrap(std::move(handler), Locking::whole));
}
void Router::post(const std::string& pattern, Handler handler, Locking locking) {
  server_.Post(pattern, wrap(std::move(handler), locking));
}
void Router::put(const std::string& pattern, Handler handler) {
  server_.Put(pattern, wrap(std::move(handler), Locking::whole));
}

void installService(httplib::Server& server, Sandbox& sandbox) {
  server.set_default_headers(
      {{"Server", "quillbank-sandbox"}, {"X-QuillBank-Environment", "local-sandbox"}, {"Cache-Control", "no-store"}});
  // The limit is 4 MiB (4 x 1,048,576 = 4,194,304 bytes); a larger body is answered with 413,
  // worded by the error handler below. Routes may set a lower limit of their own.
  server.set_payload_max_length(4u << 20);
  server.set_read_timeout(30, 0);
  server.set_write_timeout(30, 0);
  // An idle connection occupies its worker, so it is closed after 5 seconds to free the thread for
  // a waiting one.
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  // Without it, Nagle's algorithm holds each answer's body until the client acknowledges the
  // headers, which its delayed ACK puts off by about 40 ms. (CPPHTTPLIB_TCP_NODELAY cannot do this:
  // Debian's libcpp-httplib compiles the constructor that reads it.)
  server.set_tcp_nodelay(true);
  server.new_task_queue = [&sandbox] {
    // The server takes ownership of the pool and deletes it when it stops listening.
    return new ConnectionCountingPool(kWorkerThreads, sandbox.connectionsAccepted);
  };
  server.set_logger([&sandbox](const httplib::Request& request, const httplib::Response& response) {
    ++sandbox.requestsServed;
    logRequest(request, response);
  });

  server.set_pre_routing_handler([&sandbox](const httplib::Request& request, httplib::Response& response) {
    // The delay comes before the fault check, so injected refusals are delayed as well. Handled
    // ends the request without running its route.
    if (sandbox.options.delay.count() > 0) sandbox.pause(sandbox.options.delay);
    return injectReceiptFault(sandbox, request, response) ? httplib::Server::HandlerResponse::Handled
                                                          : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        // The server calls this for error statuses that handlers set too. A body already written
        // by reply() is kept, and only bare errors, such as an unmatched path, get a generic
        // message.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const char* message = response.status == 404   ? "no such endpoint in the QuillBank sandbox"
                              : response.status == 413 ? "the request body is too large"
                                                       : "the request was refused";
        reply(response, response.status, Json{{"error", message}});
        return httplib::Server::HandlerResponse::Handled;
      }));

  // Registered without Router, so the banner needs no database lock and answers even while a long
  // handler holds it.
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kSandboxNote) + "\n", "text/plain; charset=utf-8");
  });

  Router router(server, sandbox);
  installAccountRoutes(router);
  installAppRoutes(router);
  installConnectionRoutes(router);
  installCatalogRoutes(router);
  installReceiptRoutes(router);
}

std::string trafficSummary(const Sandbox& sandbox) {
  // Only a count of exactly 1 is singular, as in "served 3 requests over 1 connection"; 0 takes
  // the plural.
  auto count = [](uint64_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); };
  return "quillbank-sandbox: served " + count(sandbox.requestsServed, "request") + " over " +
         count(sandbox.connectionsAccepted, "connection");
}

}  // namespace quillbank::sandbox
