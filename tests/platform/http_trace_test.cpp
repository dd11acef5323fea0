/*
 * Checks the text an HTTP trace writes for an exchange: its layout at each level, and that secrets
 * show as [redacted] in URLs, headers and bodies. The format tests pass hand-built requests and
 * answers to the formatter, with no network. The later ones send real requests through HttpClient
 * to loopback addresses and read what a CapturedTrace collected. Tracing is on only while such an
 * object lives, so the scopes in a test decide which sends are recorded. Elapsed times differ
 * between runs, so they are replaced by N before blocks are compared.
 */
#include "platform/http_trace.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "fakes/scripted_server.h"
#include "platform/error.h"
#include "platform/shared_line.h"

namespace quillbank::platform {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::ScriptedServer;

HttpRequest request(std::string method, std::string url, Headers headers = {}, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

HttpResponse response(int status, Headers headers = {}, std::string body = "") {
  HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Formats one exchange with a fixed time of 12 ms. A null answer stands for a transfer that
// failed, with its cause in failure. The known secrets are built anew on each call, so no case can
// affect the next.
std::string format(TraceLevel level, const HttpRequest& sent, const HttpResponse* answer,
                   const std::vector<std::string>& secrets = {}, std::string failure = "") {
  TraceSecrets known;
  for (const auto& secret : secrets) known.add(secret);
  return formatExchange(level, {sent, answer, "HTTP/1.1", std::move(failure), std::chrono::milliseconds(12)}, known);
}

// The "* N ms" line without its number, which is the machine's.
std::string withoutTime(const std::string& text) {
  // The optional group keeps the failure wording: "* 12 ms" becomes "* N ms", and "* failed after
  // 12 ms" becomes "* failed after N ms", since $1 is empty when the group did not match.
  return std::regex_replace(text, std::regex(R"(\* (failed after )?\d+ ms)"), "* $1N ms");
}

TEST(HttpTraceFormat, FullExchange) {
  auto sent = request("POST", "http://127.0.0.1:9/v1/things?limit=2",
                      {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, R"({"name":"a"})");
  // This body ends in a newline and the request's does not, yet both take exactly one line in the
  // trace: a newline is added only where it is lacking.
  auto answer = response(201, {{"Content-Type", "application/json"}, {"X-Request-Id", "r1"}}, "{\"id\":7}\n");
  EXPECT_EQ(withoutTime(format(TraceLevel::full, sent, &answer)),
            "> POST http://127.0.0.1:9/v1/things?limit=2\n"
            "> Accept: application/json\n"
            "> Content-Type: application/json\n"
            "{\"name\":\"a\"}\n"
            "< HTTP/1.1 201\n"
            "< Content-Type: application/json\n"
            "< X-Request-Id: r1\n"
            "{\"id\":7}\n"
            "* N ms\n");
}

TEST(HttpTraceFormat, LinesModeShowsNoHeadersOrBodies) {
  auto sent = request("GET", "http://127.0.0.1:9/a", {{"Accept", "text/plain"}});
  auto answer = response(404, {{"Content-Type", "text/plain"}}, "missing");
  EXPECT_EQ(withoutTime(format(TraceLevel::lines, sent, &answer)),
            "> GET http://127.0.0.1:9/a\n< HTTP/1.1 404\n* N ms\n");
}

TEST(HttpTraceFormat, AFailedTransferShowsItsCauseAndTime) {
  // No secret is registered here, so the token is hidden by its parameter name alone, in the
  // request line and again where the failure message quotes the URL.
  auto sent = request("GET", "http://127.0.0.1:9/a?token=t0k3n");
  EXPECT_EQ(withoutTime(format(TraceLevel::lines, sent, nullptr, {},
                               "Get \"http://127.0.0.1:9/a?token=t0k3n\": Couldn't connect to server")),
            "> GET http://127.0.0.1:9/a?token=[redacted]\n"
            "* failed after N ms: Get \"http://127.0.0.1:9/a?token=[redacted]\": Couldn't connect to server\n");
}

// The expected text is compared whole, so each shown value carries its final newline. In the case
// of the straddling character the cut moves back to one byte below the limit, which leaves 2 + 2 =
// 4 bytes unshown. The body with a NUL is built with an explicit length, because a plain literal
// would end at the NUL. In the last case the tab survives and the carriage return is dropped.
TEST(HttpTraceFormat, LongBodiesAreCutAndBinaryOnesShownByLength) {
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"exactly the limit", std::string(kMaxTracedBody, 'x'), std::string(kMaxTracedBody, 'x') + "\n"},
      {"one byte more", std::string(kMaxTracedBody + 1, 'x'),
       std::string(kMaxTracedBody, 'x') + "\n[1 more bytes not shown]\n"},
      // The cut never splits a character: the two-byte "é" straddling the limit goes whole.
      {"a character at the limit", std::string(kMaxTracedBody - 1, 'x') + "\xC3\xA9" + "yz",
       std::string(kMaxTracedBody - 1, 'x') + "\n[4 more bytes not shown]\n"},
      {"a NUL byte", std::string("PK\0\3", 4), "[binary body, 4 bytes]\n"},
      {"an escape", "text\x1b[31m", "[binary body, 9 bytes]\n"},
      {"not UTF-8", "caf\xE9", "[binary body, 4 bytes]\n"},
      {"tabs and CRLF are text", "a\tb\r\nc", "a\tb\nc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sent = request("GET", "http://127.0.0.1:9/f");
    auto answer = response(200, {}, c.body);
    EXPECT_EQ(withoutTime(format(TraceLevel::full, sent, &answer)),
              "> GET http://127.0.0.1:9/f\n< HTTP/1.1 200\n" + c.shown + "* N ms\n");
  }
}

TEST(HttpTraceFormat, AnAnswerCutByTheClientSaysSo) {
  auto sent = request("GET", "http://127.0.0.1:9/big");
  auto answer = response(200, {}, "xx");
  // The two-byte body is far below the display limit, so the note can come only from this flag and
  // not from the cut made for long bodies.
  answer.tooLarge = true;
  EXPECT_NE(format(TraceLevel::full, sent, &answer).find("xx\n[the rest of the answer was not read"),
            std::string::npos);
}

TEST(HttpTraceFormat, PeerHeadersCannotDriveTheTerminal) {
  auto sent = request("GET", "http://127.0.0.1:9/");
  auto answer = response(200, {{"X-Evil", "a\x1b]0;title\x07z"}});
  // Only the control bytes ESC and BEL are removed and the printable rest stays. A body with an
  // escape is treated differently: it is replaced as a whole by its length.
  EXPECT_NE(format(TraceLevel::full, sent, &answer).find("< X-Evil: a]0;titlez\n"), std::string::npos);
}

// The comparison is exact: "api" gives the full level, while "API" is just another non-empty value
// and gives lines.
TEST(HttpTraceFormat, LevelFromTheSetting) {
  struct Case {
    const char* setting;
    TraceLevel level;
  } cases[] = {{"", TraceLevel::off},     {"0", TraceLevel::off},   {"false", TraceLevel::off},
               {"api", TraceLevel::full}, {"1", TraceLevel::lines}, {"true", TraceLevel::lines},
               {"API", TraceLevel::lines}};
  for (const auto& c : cases) EXPECT_EQ(traceLevel(c.setting), c.level) << c.setting;
}

// One case per kind of secret: what must not show, and the redacted form that shows instead.
TEST(HttpTraceRedaction, EveryKindOfSecret) {
  const std::vector<std::string> known = {"runner-secret-81f2"};
  // The secret must appear nowhere in the trace, and shown is a fragment that must appear in it.
  struct Case {
    const char* name;
    HttpRequest sent;
    HttpResponse answer;
    std::string secret;
    std::string shown;
  };
  const Headers json = {{"Content-Type", "application/json"}};
  const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  std::vector<Case> cases = {
      {"authorization", request("GET", "http://h/", {{"Authorization", "Bearer sk_abc123"}}), response(200),
       "sk_abc123", "> Authorization: [redacted]\n"},
      {"cookie", request("GET", "http://h/", {{"Cookie", "JSESSIONID=s3ss10n"}}), response(200), "s3ss10n",
       "> Cookie: [redacted]\n"},
      {"set-cookie", request("POST", "http://h/"), response(200, {{"set-cookie", "JSESSIONID=n3w; Path=/"}}), "n3w",
       "< set-cookie: [redacted]\n"},
      {"apple session ID", request("GET", "http://h/", {{"X-Apple-ID-Session-Id", "sid-991"}}), response(200),
       "sid-991", "> X-Apple-ID-Session-Id: [redacted]\n"},
      {"apple scnt", request("GET", "http://h/"), response(409, {{"scnt", "scnt-773"}}), "scnt-773",
       "< scnt: [redacted]\n"},
      {"known secret in the URL", request("GET", "http://h/keys/runner-secret-81f2"), response(200),
       "runner-secret-81f2", "> GET http://h/keys/[redacted]\n"},
      {"known secret in a header", request("GET", "http://h/", {{"X-Other", "v runner-secret-81f2"}}), response(200),
       "runner-secret-81f2", "> X-Other: v [redacted]\n"},
      {"known secret in a text body", request("POST", "http://h/", {}, "pw=runner-secret-81f2!"), response(200),
       "runner-secret-81f2", "pw=[redacted]!\n"},
      {"known secret escaped in JSON", request("POST", "http://h/"),
       response(400, json, R"({"error":"bad runner-secret\u002d81f2"})"), "runner-secret",
       R"({"error":"bad [redacted]"})"},
      {"JSON member by name", request("POST", "http://h/", json, R"({"email":"e","Password":"hunter2"})"),
       response(200), "hunter2", R"({"email":"e","Password":"[redacted]"})"},
      {"nested JSON member", request("POST", "http://h/", json, R"({"securityCode":{"code":"731946"}})"), response(200),
       "731946", R"({"securityCode":{"code":"[redacted]"}})"},
      {"JSON member in a list", request("GET", "http://h/"),
       response(200, json, R"({"data":[{"attributes":{"privateKey":"LS0tS2V5"}}]})"), "LS0tS2V5",
       R"({"data":[{"attributes":{"privateKey":"[redacted]"}}]})"},
      {"JSON object member", request("PUT", "http://h/", json, R"({"service_account_json":{"private_key_id":"k1"}})"),
       response(200), "k1", R"({"service_account_json":"[redacted]"})"},
      {"SRP proofs", request("POST", "http://h/", json, R"({"c":"ch","m1":"bTE=","m2":"bTI="})"), response(200),
       "bTE=", R"({"c":"ch","m1":"[redacted]","m2":"[redacted]"})"},
      {"token answer", request("POST", "http://h/token"),
       response(200, json, R"({"access_token":"ya29.x","expires_in":3599,"refresh_token":"1//r"})"), "ya29.x",
       R"({"access_token":"[redacted]","expires_in":3599,"refresh_token":"[redacted]"})"},
      {"form fields",
       request("POST", "http://h/token", form, "code=4%2Fabc&code_verifier=v3r&grant_type=authorization_code"),
       response(200), "4%2Fabc", "code=[redacted]&code_verifier=[redacted]&grant_type=authorization_code\n"},
      {"form client secret", request("POST", "http://h/token", form, "client_id=id&client_secret=GOCSPX-zz"),
       response(200), "GOCSPX-zz", "client_id=id&client_secret=[redacted]\n"},
      {"query parameters", request("GET", "http://h/cb?state=s1&code=4%2Fq&access_token=at#frag"), response(200),
       "4%2Fq", "> GET http://h/cb?state=s1&code=[redacted]&access_token=[redacted]#frag\n"},
      {"known secret encoded in a query", request("GET", "http://h/?q=runner%2Dsecret%2D81f2"), response(200),
       "runner%2Dsecret", "> GET http://h/?q=[redacted]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = format(TraceLevel::full, c.sent, &c.answer, known);
    // Both checks are needed: a trace that dropped the whole header or body would pass the first
    // one and fail the second.
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
  }
}

// Installs a trace into a string for the scope of a test.
struct CapturedTrace {
  // The trace is built on the stream and the secret list, so it is declared after them: members
  // are constructed in this order and destroyed in reverse, which keeps both alive as long as the
  // trace.
  std::ostringstream out;
  SecretList secrets;
  HttpTrace trace;
  explicit CapturedTrace(TraceLevel level) : trace(level, out, secrets) {}
};

TEST(HttpTrace, TheClientTracesEachExchangeOnlyWhileInstalled) {
  ScriptedServer server;
  server.route("POST", "/echo",
               [](const FakeRequest& r) { return testing::jsonResponse(R"({"seen":")" + r.body + "\"}"); });
  HttpClient client;
  auto sent = request("POST", server.origin() + "/echo", {{"Content-Type", "text/plain"}}, "hello");
  // Declared outside the block because the captured stream goes away with the trace at its end.
  std::string text;
  {
    CapturedTrace captured(TraceLevel::full);
    EXPECT_EQ(client.send(Context(), sent).status, 200);
    text = captured.out.str();
  }
  // The offset is found in the raw text but applied to the rewritten one. That holds because the
  // time line comes after the answer, so everything before "< " has the same length in both.
  EXPECT_EQ(withoutTime(text).substr(0, text.find("< ")),
            "> POST " + server.origin() + "/echo\n> Content-Type: text/plain\nhello\n");
  EXPECT_NE(text.find("< HTTP/1.1 200\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"seen\":\"hello\"}\n* "), std::string::npos) << text;
  EXPECT_FALSE(HttpTrace::enabled());
  client.send(Context(), sent);  // nothing installed: nothing written, nothing fails
}

// A secret the runner learns after the trace began (a token from an answer) is still redacted.
TEST(HttpTrace, SecretsAreReadWhenEachExchangeIsWritten) {
  ScriptedServer server;
  server.route("GET", "/k", [](const FakeRequest&) { return testing::jsonResponse(R"({"note":"late-secret-55"})"); });
  HttpClient client;
  CapturedTrace captured(TraceLevel::full);
  // Added after the trace was constructed: a copy of the list made at that point would miss it and
  // the note would show in clear.
  captured.secrets.add("late-secret-55");
  client.send(Context(), request("GET", server.origin() + "/k"));
  EXPECT_EQ(captured.out.str().find("late-secret-55"), std::string::npos);
  EXPECT_NE(captured.out.str().find(R"({"note":"[redacted]"})"), std::string::npos) << captured.out.str();
}

// A session an answer sets is hidden wherever it shows again: in that answer and in later ones.
TEST(HttpTrace, CredentialsSeenInSecretHeadersAreHiddenEverywhere) {
  ScriptedServer server;
  // The body repeats the cookie's value, and nothing adds that value to the secret list. It must
  // be learned from Set-Cookie before the body of the same answer is written, and without the ";
  // Path=/" that follows it.
  server.route("POST", "/login", [](const FakeRequest&) {
    FakeResponse answer = testing::jsonResponse(R"({"echo":"sess-9f8e7d6c"})");
    answer.headers = {{"Set-Cookie", "JSESSIONID=sess-9f8e7d6c; Path=/"}};
    return answer;
  });
  server.route("GET", "/me", [](const FakeRequest&) { return testing::jsonResponse(R"({"was":"sess-9f8e7d6c"})"); });
  HttpClient client;
  std::string text;
  {
    CapturedTrace captured(TraceLevel::full);
    client.send(Context(), request("POST", server.origin() + "/login"));
    // This answer sets no cookie, so its body is redacted only if the trace remembers the value
    // from the login.
    client.send(Context(), request("GET", server.origin() + "/me"));
    text = captured.out.str();
  }
  EXPECT_EQ(text.find("sess-9f8e7d6c"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"echo":"[redacted]"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"was":"[redacted]"})"), std::string::npos) << text;

  // What one invocation learned is forgotten with its trace.
  CapturedTrace next(TraceLevel::full);
  // The same answer now shows the value in clear: the new trace has seen no login, and "was" is
  // not a name that hides its member.
  client.send(Context(), request("GET", server.origin() + "/me"));
  EXPECT_NE(next.out.str().find(R"({"was":"sess-9f8e7d6c"})"), std::string::npos) << next.out.str();
}

// A line kept on the trace's stream (a progress line) is cleared before each block and drawn again
// after it, so that a block never starts in the middle of it.
TEST(HttpTrace, ABlockStepsAroundTheLineKeptOnItsStream) {
  // Writes visible marks into the trace's own stream, so that the order of clearing, block and
  // redrawing can be read from the captured text.
  struct MarkedLine : SharedLine {
    std::ostream& out;
    explicit MarkedLine(std::ostream& stream) : out(stream) {}
    void clear() override { out << "<clear>"; }
    void redraw() override { out << "<redraw>"; }
  };
  ScriptedServer server;
  server.route("GET", "/a", [](const FakeRequest&) { return testing::jsonResponse("{}"); });
  HttpClient client;
  CapturedTrace captured(TraceLevel::lines);
  MarkedLine line(captured.out);
  {
    // The line is kept on the stream only within this scope. The first block is therefore enclosed
    // by the marks, and the second, sent after the scope has ended, stands bare.
    SharedLineScope kept(captured.out, line);
    client.send(Context(), request("GET", server.origin() + "/a"));
  }
  client.send(Context(), request("GET", server.origin() + "/a"));
  std::string text = withoutTime(captured.out.str());
  std::string block = "> GET " + server.origin() + "/a\n< HTTP/1.1 200\n* N ms\n";
  EXPECT_EQ(text, "<clear>" + block + "<redraw>" + block);
}

// A peer's reason phrase is never shown, whatever it echoes: the status line keeps only its code.
// A raw peer, since the scripted one writes its own phrases.
TEST(HttpTrace, AReasonPhraseEchoingASecretIsNotShown) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so bind picks a free one. getsockname then writes the chosen port back
  // into the address, from which the URL is built.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Listening starts before the peer thread does, so the client's connection can queue even if
  // accept has not been called yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::thread peer([listener] {
    int connection = ::accept(listener, nullptr, nullptr);
    char request[4096];
    (void)::recv(connection, request, sizeof request, 0);  // a small request comes in one piece
    // The phrase carries the secret twice, percent-encoded and in plain form. The zero length and
    // the closed connection let the client finish without waiting for a body.
    std::string answer =
        "HTTP/1.1 401 bad Pw%20reason-7f3a \"Pw reason-7f3a\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(connection);
  });
  std::string text;
  {
    CapturedTrace captured(TraceLevel::full);
    captured.secrets.add("Pw reason-7f3a");
    HttpClient client;
    auto url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/r";
    EXPECT_EQ(client.send(Context(), request("GET", url)).status, 401);
    text = captured.out.str();
  }
  // The peer thread uses the listener, so it is joined before the socket is closed. A thread still
  // joinable at its destruction would end the process.
  peer.join();
  ::close(listener);
  // The newline right after 401 proves that no phrase follows the code. The check below looks for
  // "reason-7f3a", the part both spellings share, since a search for the full secret would miss
  // the encoded one.
  EXPECT_NE(text.find("\n< HTTP/1.1 401\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("reason-7f3a"), std::string::npos) << text;
}

// A loopback origin that nothing listens on once its server is gone.
std::string closedOrigin() {
  ScriptedServer gone;
  // The result is made before the server is destroyed, so it still names the port that the server
  // then gives up.
  return gone.origin();
}

TEST(HttpTrace, FailedTransfersAreTracedAndStillFail) {
  CapturedTrace captured(TraceLevel::lines);
  HttpClient client;
  // The code parameter makes this URL hold a secret, so that redaction is tested on the failure
  // path too.
  std::string refused = closedOrigin() + "/x?code=c0d3";
  EXPECT_THROW(client.send(Context(), request("GET", refused)), Error);
  Context cancelled;
  // Cancelled before the send, so the failure has a cause known in advance, and its whole line can
  // be compared apart from the time.
  cancelled.cancel();
  EXPECT_THROW(client.send(cancelled, request("GET", "http://127.0.0.1:9/y")), Error);
  std::string text = withoutTime(captured.out.str());
  EXPECT_EQ(text.find("c0d3"), std::string::npos) << text;
  EXPECT_NE(text.find("> GET http://127.0.0.1:"), std::string::npos) << text;
  // The failure line follows the request line directly: with no answer there is no status line
  // between them.
  EXPECT_NE(text.find("/x?code=[redacted]\n* failed after N ms: "), std::string::npos) << text;
  EXPECT_NE(text.find("> GET http://127.0.0.1:9/y\n* failed after N ms: context canceled\n"), std::string::npos)
      << text;
}

// Exchanges of several threads each arrive whole: request line, status line and time together.
TEST(HttpTrace, ExchangesOfSeveralThreadsDoNotInterleave) {
  ScriptedServer server;
  server.route("GET", "/n",
               [](const FakeRequest& r) { return testing::jsonResponse("{\"n\":\"" + r.param("i") + "\"}"); });
  CapturedTrace captured(TraceLevel::full);
  // Four threads with ten requests each must give 40 blocks.
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run. The references stay valid since all threads are joined within the test.
    threads.emplace_back([&, t] {
      HttpClient client;
      for (int i = 0; i < kEach; ++i) {
        // With i below 10 the numbers never collide: thread 2 sends 200 to 209. Each number thus
        // identifies one exchange.
        client.send(Context(), request("GET", server.origin() + "/n?i=" + std::to_string(t * 100 + i)));
      }
    });
  }
  // The captured text is read only after every thread has finished, so no write can overlap the
  // reading.
  for (auto& thread : threads) thread.join();
  // Split at the request lines (these requests have no headers): every block is one whole exchange.
  std::vector<std::string> blocks;
  std::istringstream lines(captured.out.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("> ", 0) == 0) blocks.emplace_back();
    // The first line must open a block. Stopping here also keeps back() from being called on an
    // empty list.
    ASSERT_FALSE(blocks.empty()) << line;
    blocks.back() += line + "\n";
  }
  int exchanges = 0;
  for (const auto& block : blocks) {
    // Takes what stands between "?i=" and the end of the request line, so "/n?i=203" gives "203".
    // The answer in the same block must carry that number, or blocks were mixed.
    std::string number = block.substr(block.find("?i=") + 3, block.find('\n') - block.find("?i=") - 3);
    EXPECT_NE(block.find("\n< HTTP/1.1 200\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\n{\"n\":\"" + number + "\"}\n* "), std::string::npos) << block;
    // The block ends in a newline, so the search starts one character before it and finds the
    // newline that precedes the last line. That must be the one in front of the time.
    EXPECT_EQ(block.rfind("\n* "), block.rfind('\n', block.size() - 2)) << "the time closes the block: " << block;
    ++exchanges;
  }
  EXPECT_EQ(exchanges, kThreads * kEach);
}

}  // namespace
}  // namespace quillbank::platform
