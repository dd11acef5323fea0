#pragma once
// A small HTTP server on 127.0.0.1 with a system-chosen port, run on a background thread, for
// receiving a browser's redirect (an OAuth sign-in's callback).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillbank::platform {

struct LoopbackRequest {
  std::string method;
  std::string path;
  std::string rawQuery;  // as sent, without "?"
};

struct LoopbackResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// This class serves one path (every method) on a loopback port until it is destroyed; other paths
// get 404. The handler runs on the server's threads and must not block.
class LoopbackServer {
 public:
  using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;
  // Called once, from the server's thread, when serving stops for another reason than close().
  using OnFailure = std::function<void(const std::string& reason)>;

  // Binds 127.0.0.1:0 and starts serving; throws platform::Error when the listener cannot be opened.
  LoopbackServer(const std::string& path, Handler handler, OnFailure onFailure = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillbank::platform
