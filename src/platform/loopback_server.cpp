#include "platform/loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/error.h"

namespace quillbank::platform {

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> closing{false};
};

namespace {
// httplib's read time-out bounds each read, so 5 s bounds reading the headers; writes and idle
// keep-alive connections get 10 s.
void configure(httplib::Server& server) {
  server.set_read_timeout(5, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_timeout(10);
  server.set_payload_max_length(64 * 1024);
  // Each answer leaves at once, not after the browser's delayed ACK of its headers.
  server.set_tcp_nodelay(true);
}
}  // namespace

LoopbackServer::LoopbackServer(const std::string& path, Handler handler, OnFailure onFailure)
    : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  configure(server);
  auto serve = [handler](const httplib::Request& req, httplib::Response& res) {
    LoopbackRequest request{req.method, req.path, ""};
    auto mark = req.target.find('?');
    if (mark != std::string::npos) request.rawQuery = req.target.substr(mark + 1);
    LoopbackResponse answer = handler(request);
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.contentType.c_str());
  };
  server.Get(path, serve);
  server.Post(path, serve);
  server.Put(path, serve);
  server.Patch(path, serve);
  server.Delete(path, serve);
  server.Options(path, serve);
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) fail("could not listen on 127.0.0.1");
  impl_->port = port;
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, onFailure] {
    bool ok = impl->server.listen_after_bind();
    if (!impl->closing && onFailure) onFailure(ok ? "loopback server stopped" : "loopback server failed");
  });
  // stop() before the accept loop has started would be missed, so wait for it to run.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { close(); }

int LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::close() {
  if (impl_->closing.exchange(true)) return;
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace quillbank::platform
