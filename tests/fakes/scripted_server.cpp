#include "fakes/scripted_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "fakes/test_ca.h"

namespace quillbank::testing {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

int portOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// The server's end of the connection from this client port: among this process's descriptors, the
// socket bound to `localPort` whose peer is `remotePort`. -1 when none is (any more).
int connectionSocket(int localPort, int remotePort) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || local.sin_family != AF_INET) {
      continue;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    if (portOf(local) == localPort && portOf(peer) == remotePort) return fd;
  }
  return -1;
}
}  // namespace

std::string FakeRequest::header(const std::string& name) const {
  // start() stores header names lower-cased, so the name must be lowered to match. An absent
  // header and an empty one both give "".
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

std::string FakeRequest::param(const std::string& name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

ScriptedServer::ScriptedServer() : server_(std::make_unique<httplib::Server>()) { start(); }

ScriptedServer::ScriptedServer(const ServerCertificate& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.get(), tls.key.get())), scheme_("https") {
  // Throwing here, before start(), leaves no thread behind that would need joining.
  if (!server_->is_valid()) throw std::runtime_error("the TLS fake could not use its certificate");
  start();
}

void ScriptedServer::start() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    request.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) request.query = req.target.substr(q + 1);
    request.target = req.target;
    request.body = req.body;
    request.remotePort = req.remote_port;
    for (auto& [name, value] : req.headers) request.headers.emplace(lower(name), value);
    FakeResponse response = dispatch(request);
    if (response.delay.count() > 0) pause(req.remote_port, response.delay);
    res.status = response.status;
    for (auto& [name, value] : response.headers) res.set_header(name, value);
    // 204 and 304 answers carry no body.
    if (!response.body.empty() || (response.status != 204 && response.status != 304)) {
      res.set_content(response.body, response.contentType);
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  server_->Options(".*", handle);
  server_->set_tcp_nodelay(true);  // no delayed-ACK stall on every small answer
  // A client's keep-alive connection serves it for as long as it likes, as a real service's does,
  // so that tests can count the connections a client opens.
  server_->set_keep_alive_max_count(100000);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ScriptedServer::pause(int remotePort, std::chrono::milliseconds delay) const {
  using std::chrono::steady_clock;
  int fd = connectionSocket(port_, remotePort);
  auto end = steady_clock::now() + delay;
  while (!stopping_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - steady_clock::now());
    if (left.count() <= 0) return;
    auto slice = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 10));
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    pollfd connection{fd, POLLRDHUP, 0};
    // The client closed its side: it has given up on the answer.
    if (::poll(&connection, 1, slice) > 0 && (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
  }
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  // A test that forgot verify() still fails when a scripted request never came.
  reportUnmet();
}

void ScriptedServer::reportUnmet() const {
  // Takes no lock because verify() already holds it. With three expectations and one met, the
  // first call reports indexes 1 and 2 and sets reported_ to 3, so the destructor does not repeat
  // them.
  for (size_t i = std::max(next_, reported_); i < expectations_.size(); ++i) {
    ADD_FAILURE() << "expected request never arrived: " << expectations_[i].method << " " << expectations_[i].path;
  }
  reported_ = expectations_.size();
}

ScriptedServer& ScriptedServer::expect(const std::string& method, const std::string& path, FakeResponse response,
                                       Check check) {
  // The lambda keeps its own copies of the response and the check, since it runs after expect()
  // has returned.
  return expectHandler(method, path, [response, check](const FakeRequest& request) {
    if (check) check(request);
    return response;
  });
}

ScriptedServer& ScriptedServer::expectHandler(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  expectations_.push_back({method, path, std::move(handler)});
  return *this;
}

ScriptedServer& ScriptedServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({method, path, std::move(handler)});
  return *this;
}

ScriptedServer& ScriptedServer::routeAll(const std::string& method, Handler handler) {
  std::lock_guard lock(mutex_);
  // A second fallback for the same method replaces the first, whereas of two equal routes the one
  // added first wins.
  fallbacks_[method] = std::move(handler);
  return *this;
}

FakeResponse ScriptedServer::dispatch(const FakeRequest& request) {
  // The handler is copied out under the lock and called after its release: the mutex is not
  // recursive, so a handler that calls back into this server would otherwise deadlock.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    // Only the head of the queue is compared. If A and then B are expected and B arrives first, B
    // falls through to the routes and A stays next.
    if (next_ < expectations_.size() && expectations_[next_].method == request.method &&
        expectations_[next_].path == request.path) {
      handler = expectations_[next_++].handler;
    } else {
      for (auto& route : routes_) {
        if (route.method == request.method && route.path == request.path) {
          handler = route.handler;
          break;
        }
      }
      if (auto fallback = fallbacks_.find(request.method); !handler && fallback != fallbacks_.end()) {
        handler = fallback->second;
      }
    }
    if (!handler) {
      // The text is built under the lock, so it names the expectation that was next when this
      // request came.
      std::string wanted =
          next_ < expectations_.size() ? expectations_[next_].method + " " + expectations_[next_].path : "nothing more";
      unexpected_.push_back(request.method + " " + request.path + " (expected " + wanted + ")");
    }
  }
  if (!handler) {
    ADD_FAILURE() << "unexpected request " << request.method << " " << request.path;
    return jsonResponse(R"({"error":"unexpected request"})", 500);
  }
  return handler(request);
}

std::string ScriptedServer::origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeRequest> ScriptedServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

size_t ScriptedServer::pendingExpectations() const {
  std::lock_guard lock(mutex_);
  // An expectation counts as met once dispatch() takes it, before its answer is computed.
  return expectations_.size() - next_;
}

void ScriptedServer::verify() const {
  std::lock_guard lock(mutex_);
  reportUnmet();
  for (auto& u : unexpected_) ADD_FAILURE() << "unexpected request: " << u;
}

FakeResponse jsonResponse(const std::string& body, int status) {
  FakeResponse response;
  response.status = status;
  response.body = body;
  return response;
}

}  // namespace quillbank::testing
