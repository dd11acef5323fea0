/*
 * Runs HttpClient against a real server in the same process, so requests and answers cross a local
 * socket. A test registers handlers on a LocalServer, sends through the client, and compares what
 * the handler saw with what the client returned. An HTTP status, whatever its value here, comes
 * back in the response, while an ended context, a failed transfer or refused input throws an
 * Error. Handlers run on the server's threads and use the test's variables by reference, which
 * governs the order of declarations and of clean-up.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "platform/error.h"

namespace quillbank::platform {
namespace {

// A cpp-httplib server on 127.0.0.1 with an ephemeral port, run on its own thread.
class LocalServer {
 public:
  LocalServer() {
    server_.set_tcp_nodelay(true);  // no delayed-ACK stall on every small answer
    // Binding happens on this thread, so the port is known before the server thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The thread keeps this pointer, so the object must stay where it is. The wait that follows
    // lets a server that is destroyed right away, as in the closed-port test, be running before
    // stop() is called.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    // stop() makes the listening call return, which lets the join finish. Destroying a thread that
    // was not joined would end the process.
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

HttpRequest makeRequest(const std::string& url, const std::string& method = "GET") {
  HttpRequest request;
  request.method = method;
  request.url = url;
  return request;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndKeepsResponseHeaders) {
  LocalServer local;
  httplib::Request seen;
  local.server().Put("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    // Written on a server thread; the test reads the copy only after send has returned the answer.
    seen = request;
    response.set_header("Set-Cookie", "a=1");
    response.set_header("X-Custom", "value");
    response.set_content("{\"ok\":true}", "application/json");
    response.status = 201;
  });
  HttpClient client;
  HttpRequest request;
  request.method = "PUT";
  request.url = local.url("/echo");
  request.headers = {{"Accept", "application/json"}, {"X-Token", "t"}};
  request.body = "{\"a\":1}";
  auto response = client.send(Context(), request);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "{\"ok\":true}");
  EXPECT_FALSE(response.tooLarge);
  // Header names match in any case, and an absent header reads as an empty string.
  EXPECT_EQ(response.header("x-custom"), "value");
  EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(response.header("missing"), "");
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.get_header_value("X-Token"), "t");
  EXPECT_EQ(seen.get_header_value("Accept"), "application/json");
  // No content type is implied when the caller gives none.
  EXPECT_FALSE(seen.has_header("Content-Type"));
  // An Expect header would ask the server for an interim answer before the body is sent.
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST(HttpClient, KeepsRepeatedHeadersInOrder) {
  LocalServer local;
  local.server().Get("/cookies", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "JSESSIONID=first; Path=/");
    response.set_header("Set-Cookie", "JSESSIONID=second; Path=/");
    response.status = 204;
  });
  HttpClient client;
  auto response = client.send(Context(), makeRequest(local.url("/cookies")));
  EXPECT_EQ(response.status, 204);
  // headerValues returns every value in the order received. For a repeated cookie the order
  // matters, since the later value replaces the earlier.
  auto values = response.headerValues("set-cookie");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], "JSESSIONID=first; Path=/");
  EXPECT_EQ(values[1], "JSESSIONID=second; Path=/");
}

TEST(HttpClient, PostWithoutBodyAndDeleteAreSent) {
  LocalServer local;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& request, httplib::Response& response) {
    seen.push_back(request.method + " " + request.get_header_value("Content-Length") + " " +
                   request.get_header_value("Content-Type"));
    response.status = 200;
  };
  local.server().Post("/x", record);
  local.server().Delete("/x", record);
  HttpClient client;
  client.send(Context(), makeRequest(local.url("/x"), "POST"));
  client.send(Context(), makeRequest(local.url("/x"), "DELETE"));
  ASSERT_EQ(seen.size(), 2u);
  // An empty POST still states a length of 0. The space at the end is followed by the content
  // type, which is empty.
  EXPECT_EQ(seen[0], "POST 0 ");
  // Only the method is compared, so a DELETE may come with or without a length.
  EXPECT_EQ(seen[1].rfind("DELETE", 0), 0u);
}

TEST(HttpClient, DoesNotFollowRedirects) {
  LocalServer local;
  // Counted on a server thread and read on this one, hence atomic.
  std::atomic<int> targetHits{0};
  local.server().Get("/from", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/to");
  });
  // The target exists, so a client that followed the redirect would get status 200 and raise the
  // count.
  local.server().Get("/to", [&](const httplib::Request&, httplib::Response& response) {
    ++targetHits;
    response.set_content("target", "text/plain");
  });
  HttpClient client;
  auto response = client.send(Context(), makeRequest(local.url("/from")));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.header("Location"), "/to");
  EXPECT_EQ(targetHits.load(), 0);
}

TEST(HttpClient, BoundsTheBody) {
  LocalServer local;
  local.server().Get(R"(/size/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "text/plain");
  });
  HttpClient client;
  struct Case {
    size_t size;
    bool tooLarge;
    size_t kept;
  } cases[] = {{0, false, 0}, {100, false, 100}, {101, true, 101}, {100000, true, 101}};
  for (const auto& c : cases) {
    auto request = makeRequest(local.url("/size/" + std::to_string(c.size)));
    request.maxBody = 100;
    auto response = client.send(Context(), request);
    // A body over the limit is no error: the status is still reported and the flag marks the body
    // as cut.
    EXPECT_EQ(response.status, 200) << c.size;
    EXPECT_EQ(response.tooLarge, c.tooLarge) << c.size;
    EXPECT_EQ(response.body.size(), c.kept) << c.size;
  }
  // The handle stays usable after an aborted transfer.
  auto response = client.send(Context(), makeRequest(local.url("/size/3")));
  EXPECT_EQ(response.body, "xxx");
}

TEST(HttpClient, CancelledContextThrowsTheContextError) {
  std::atomic<bool> release{false};  // outlives the server, whose handler threads read it
  LocalServer local;
  // The handler holds its answer until release is set, so the request cannot finish before it is
  // cancelled.
  local.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    response.set_content("late", "text/plain");
  });
  Context context;
  std::thread canceller([&] {
    // The pause gives the request time to get under way, so that the cancellation meets a transfer
    // in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    context.cancel();
  });
  HttpClient client;
  try {
    client.send(context, makeRequest(local.url("/slow")));
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "context canceled");
    EXPECT_TRUE(error.is(ErrorKind::canceled));
  }
  // The blocked handler must be let go before the server's destructor runs, which would otherwise
  // wait for it forever.
  release = true;
  canceller.join();

  Context done;
  done.cancel();
  // By now the handler answers at once, so the error can come only from the context, cancelled
  // before the call.
  EXPECT_THROW(client.send(done, makeRequest(local.url("/slow"))), Error);
}

TEST(HttpClient, TimeoutsAndDeadlines) {
  std::atomic<bool> release{false};  // outlives the server, whose handler threads read it
  LocalServer local;
  local.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  HttpClient client;
  try {
    auto request = makeRequest(local.url("/slow"));
    // The request's own timeout gives a plain error that names the method and URL, whereas a
    // deadline on the context, as in the next block, gives the context's error without them.
    request.timeout = std::chrono::milliseconds(100);
    client.send(Context(), request);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_TRUE(error.is(ErrorKind::plain));
    EXPECT_NE(std::string(error.what()).find("Get \"" + local.url("/slow") + "\": "), std::string::npos);
  }
  try {
    client.send(Context().withTimeout(std::chrono::milliseconds(100)), makeRequest(local.url("/slow")));
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "context deadline exceeded");
  }
  // Both requests were given up by the client, but their handlers still loop on the server until
  // this is set.
  release = true;
}

TEST(HttpClient, TransportFailuresAndBadInput) {
  HttpClient client;
  int closedPort;
  {
    LocalServer local;
    // url("") is the origin without a path, so what follows the prefix is the port. The server
    // stops at the end of the block, and nothing listens there any more.
    closedPort = std::stoi(local.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  auto url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  try {
    client.send(Context(), makeRequest(url));
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    // Only the start is compared, because the rest describes the transport failure and may vary by
    // system.
    EXPECT_EQ(std::string(error.what()).rfind("Get \"" + url + "\": ", 0), 0u) << error.what();
  }
  // A scheme other than HTTP is refused, so a URL cannot make the client read a local file.
  EXPECT_THROW(client.send(Context(), makeRequest("file:///etc/passwd")), Error);
  auto injected = makeRequest(url);
  // On the wire, the CR LF inside this value would end the header and begin another one.
  injected.headers = {{"X", "a\r\nInjected: 1"}};
  EXPECT_THROW(client.send(Context(), injected), Error);
}

}  // namespace
}  // namespace quillbank::platform
