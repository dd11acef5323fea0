#pragma once
// A scripted HTTP peer on 127.0.0.1 for end-to-end tests. Each expected request is declared in
// order with its answer; a check may assert the request (method, path, headers, body). A request
// that matches no expectation and no route fails the test and is answered 500; an expectation still
// unmet when the server is destroyed fails the test too.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace quillbank::testing {

struct ServerCertificate;

struct FakeRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // raw query string without "?"
  std::string target;  // path and query as sent, still escaped
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  int remotePort = 0;                               // the client's port: one per connection

  std::string header(const std::string& name) const;  // first value; name in any case
  std::string param(const std::string& name) const;   // first decoded query parameter
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before answering. The wait ends early when the client closes the connection or the
  // server is destroyed, so a test that shows a client giving up never waits it out.
  std::chrono::milliseconds delay{0};
};

class ScriptedServer {
 public:
  using Check = std::function<void(const FakeRequest&)>;
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  ScriptedServer();
  // Serves HTTPS with this certificate (see fakes/test_ca.h) instead of plain HTTP.
  explicit ScriptedServer(const ServerCertificate& tls);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // The next request, in order, must have this method and path; it is answered with `response`.
  ScriptedServer& expect(const std::string& method, const std::string& path, FakeResponse response,
                         Check check = nullptr);
  // Same, with the answer computed from the request.
  ScriptedServer& expectHandler(const std::string& method, const std::string& path, Handler handler);
  // Answers every request with this method and path (any number of times) when no ordered
  // expectation is next for it.
  ScriptedServer& route(const std::string& method, const std::string& path, Handler handler);
  // Answers every request with this method and any path that no expectation or route takes.
  ScriptedServer& routeAll(const std::string& method, Handler handler);

  std::string origin() const;  // "http://127.0.0.1:PORT", or "https://…" when serving TLS
  int port() const { return port_; }
  std::vector<FakeRequest> received() const;
  size_t pendingExpectations() const;
  // Reports (as test failures) expectations never met and requests that were not expected.
  void verify() const;

 private:
  // Installs the handlers and starts serving on a free loopback port.
  void start();
  FakeResponse dispatch(const FakeRequest& request);
  // Waits out a response's delay on the connection from `remotePort`, or until the client leaves.
  void pause(int remotePort, std::chrono::milliseconds delay) const;
  // Reports expectations never met that were not reported before.
  void reportUnmet() const;

  struct Expectation {
    std::string method, path;
    Handler handler;
  };
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<Expectation> expectations_;
  size_t next_ = 0;
  mutable size_t reported_ = 0;
  std::vector<Expectation> routes_;
  std::map<std::string, Handler> fallbacks_;
  std::vector<FakeRequest> received_;
  std::vector<std::string> unexpected_;
};

// JSON helpers for answers.
FakeResponse jsonResponse(const std::string& body, int status = 200);

}  // namespace quillbank::testing
