/*
 * Drives submitPurchase against a scripted endpoint and checks the result it returns, the requests
 * it sends and the waits it asks for. Each test queues answers on a FakeEndpoint, calls through
 * its transport and then reads back what the fake recorded. Nothing sleeps or opens a connection:
 * waits return at once and the time is a fixed value. The answers must be queued before the call,
 * since they are consumed in order, one per request.
 */
#include "purchases/receipts.h"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

namespace quillbank::purchases {
namespace {

using namespace std::chrono;

struct EndpointAnswer {
  // Not explicit, and all but the status have defaults, so that a script can be written as {{503},
  // {502}}. With networkError set the other values go unused, because the fake throws before it
  // builds a response.
  EndpointAnswer(int status, std::string body = "", platform::Headers headers = {}, bool networkError = false)
      : status(status), body(std::move(body)), headers(std::move(headers)), networkError(networkError) {}
  int status;
  std::string body;
  platform::Headers headers;
  bool networkError;
};

// A scripted receipt endpoint: answers in order, records each request and each wait.
class FakeEndpoint {
 public:
  std::deque<EndpointAnswer> answers;
  std::vector<platform::HttpRequest> requests;
  std::vector<milliseconds> waits;
  // What each wait returns; false plays a wait that was cut short.
  bool waitCompletes = true;
  system_clock::time_point clock = system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  // Runs after the request is recorded and before its answer is taken, so a test can change state,
  // such as cancelling a context, while a request is in flight.
  std::function<void()> duringSend;

  // The callbacks hold a pointer to this endpoint, so it must outlive the transport and stay where
  // it is.
  ReceiptTransport transport() {
    ReceiptTransport t;
    t.send = [this](const platform::Context&, const platform::HttpRequest& request) {
      requests.push_back(request);
      if (duringSend) duringSend();
      // A request beyond the script is already recorded at this point, so the tests' request
      // counts show it even where the error is turned into a result.
      if (answers.empty()) throw platform::Error("unexpected request");
      EndpointAnswer answer = answers.front();
      answers.pop_front();
      if (answer.networkError) throw platform::Error("Post \"x\": Connection refused");
      platform::HttpResponse response;
      response.status = answer.status;
      response.body = answer.body;
      response.headers = answer.headers;
      return response;
    };
    // Leaves the clock where it is, so date-valued delays are measured from the same moment on
    // each attempt.
    t.wait = [this](const platform::Context&, milliseconds duration) {
      waits.push_back(duration);
      return waitCompletes;
    };
    t.now = [this] { return clock; };
    return t;
  }
};

const PurchaseSubmission kSubmission{"google", "user-1", "token-1", "subscription"};
const std::string kSecret = "qbk_sk_test_secret";

ReceiptResult submit(FakeEndpoint& endpoint, const std::string& secret = kSecret,
                     const platform::Context& context = platform::Context()) {
  return submitPurchase(context, endpoint.transport(), "http://127.0.0.1:9", secret, kSubmission);
}

std::string errorText(const ReceiptResult& result) { return result.error ? result.error->what() : ""; }

TEST(SubmitPurchaseTest, PostsTheSubmissionWithTheAppSecret) {
  FakeEndpoint endpoint;
  endpoint.answers = {{200, R"({"event_id":"42","deduplicated":true})"}};
  auto result = submit(endpoint);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.eventID, "42");
  EXPECT_TRUE(result.deduplicated);
  EXPECT_EQ(result.status, 200);

  ASSERT_EQ(endpoint.requests.size(), 1u);
  const auto& request = endpoint.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:9/v1/receipts");
  EXPECT_EQ(request.body, encodeSubmission(kSubmission));
  EXPECT_EQ(request.timeout, seconds(40));
  EXPECT_EQ(request.maxBody, 16384u);
  platform::Headers expected = {
      {"Authorization", "Bearer " + kSecret}, {"Content-Type", "application/json"}, {"User-Agent", "QuillBank-CLI"}};
  EXPECT_EQ(request.headers, expected);
}

TEST(SubmitPurchaseTest, UnconfirmedAnswersAreNotRetried) {
  // The last body is valid JSON with a usable ID, but at 23 + 16384 + 2 = 16409 bytes it exceeds
  // the limit of 16384. The fake hands it over whole, without applying maxBody, so submitPurchase
  // itself has to turn it down.
  for (std::string body :
       {std::string(R"({"event_id":"0"})"), std::string(R"({"deduplicated":false})"), std::string(R"({"event_id":7})"),
        std::string(R"({"event_id":"007"})"), std::string(""), std::string("event_id=5"), std::string("[]"),
        R"({"event_id":"5","pad":")" + std::string(16384, 'x') + "\"}"}) {
    FakeEndpoint endpoint;
    endpoint.answers = {{200, body}};
    auto result = submit(endpoint);
    EXPECT_EQ(errorText(result), "unconfirmed receipt response; resume to retry") << body;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(endpoint.requests.size(), 1u);
  }
}

TEST(SubmitPurchaseTest, RefusalsAreReportedWithTheirStatus) {
  // 500 and 501 belong here while 502, 503 and 504 are retried elsewhere in these tests. The exact
  // comparison of the error text also proves that the response body does not leak into it.
  for (int status : {400, 401, 403, 404, 409, 500, 501, 302}) {
    FakeEndpoint endpoint;
    endpoint.answers = {{status, "secret detail"}};
    auto result = submit(endpoint);
    EXPECT_EQ(errorText(result), "receipt was not accepted (HTTP " + std::to_string(status) + ")");
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(endpoint.requests.size(), 1u) << status;
    EXPECT_TRUE(endpoint.waits.empty());
  }
}

TEST(SubmitPurchaseTest, RetriesAfterOneAndTwoSecondsByDefault) {
  FakeEndpoint endpoint;
  endpoint.answers = {{503}, {200, R"({"event_id":"9"})"}};
  auto result = submit(endpoint);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.eventID, "9");
  EXPECT_EQ(endpoint.waits, std::vector<milliseconds>{seconds(1)});

  FakeEndpoint busy;
  // Three attempts are the limit: 503, wait 1 s, 502, wait 2 s, 503, and then the last status is
  // reported without a third wait.
  busy.answers = {{503}, {502}, {503}};
  result = submit(busy);
  EXPECT_EQ(errorText(result), "receipt was not accepted (HTTP 503)");
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(busy.requests.size(), 3u);
  EXPECT_EQ(busy.waits, (std::vector<milliseconds>{seconds(1), seconds(2)}));
}

TEST(SubmitPurchaseTest, RetryAfterReplacesTheDefaultUpToSixtySeconds) {
  struct Case {
    std::string retryAfter;
    milliseconds wait;
  };
  // The value's own forms are the reader's (tests/platform/retry_after_test.cpp); these show that the
  // service's wait replaces the default, that a date counts from the transport's clock, and that a
  // value the reader refuses leaves the default.
  std::vector<Case> cases = {
      {"60", seconds(60)},
      {"5", seconds(5)},
      {"soon", seconds(1)},                            // neither form: the default
      {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},  // a date in the future
      {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(1)},   // a date that has passed: the default
  };
  for (const auto& c : cases) {
    FakeEndpoint endpoint;
    // The header name is in lower case here and capitalised in other tests; both spellings must be
    // found.
    endpoint.answers = {{429, "", {{"retry-after", c.retryAfter}}}, {200, R"({"event_id":"3"})"}};
    auto result = submit(endpoint);
    EXPECT_FALSE(result.error) << c.retryAfter;
    EXPECT_EQ(endpoint.waits, std::vector<milliseconds>{c.wait}) << c.retryAfter;
  }
}

// The callback tells a wait the service asked for from the default one.
TEST(SubmitPurchaseTest, RetryCallbackTellsTheServicesOwnWait) {
  FakeEndpoint endpoint;
  // The first answer names no delay and gets the default 1 s, flagged false. The second asks for 7
  // s, which takes the place of the 2 s default and is flagged true.
  endpoint.answers = {{503}, {429, "", {{"Retry-After", "7"}}}, {200, R"({"event_id":"3"})"}};
  std::vector<std::tuple<int, milliseconds, bool>> told;
  auto transport = endpoint.transport();
  transport.retrying = [&](int status, milliseconds wait, bool retryAfter) {
    told.emplace_back(status, wait, retryAfter);
  };
  auto result = submitPurchase(platform::Context(), transport, "http://127.0.0.1:9", kSecret, kSubmission);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(told,
            (std::vector<std::tuple<int, milliseconds, bool>>{{503, seconds(1), false}, {429, seconds(7), true}}));
}

TEST(SubmitPurchaseTest, LongerRetryDelaysAreRefused) {
  // Each value is over the limit of 60 s: 61 by one second, the twenty-digit number by more than
  // 64 bits can hold, and the date because 08:50:38 is 61 s after the fake clock's 08:49:37.
  for (std::string retryAfter : {"61", "99999999999999999999", "Sun, 06 Nov 1994 08:50:38 GMT"}) {
    FakeEndpoint endpoint;
    endpoint.answers = {{429, "", {{"Retry-After", retryAfter}}}};
    auto result = submit(endpoint);
    EXPECT_EQ(errorText(result), "service requested a longer retry delay; resume later") << retryAfter;
    EXPECT_EQ(result.status, 429);
    EXPECT_TRUE(endpoint.waits.empty());
  }
  FakeEndpoint last;  // on the third attempt the status itself is the answer
  last.answers = {{504}, {504}, {504, "", {{"Retry-After", "61"}}}};
  EXPECT_EQ(errorText(submit(last)), "receipt was not accepted (HTTP 504)");
}

TEST(SubmitPurchaseTest, NetworkErrorsAndCancellation) {
  FakeEndpoint down;
  down.answers = {{0, "", {}, true}};
  auto result = submit(down);
  EXPECT_EQ(errorText(result), "network error; resume to retry this purchase");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(down.requests.size(), 1u) << "network errors are not retried";

  platform::Context context;
  FakeEndpoint interrupted;
  interrupted.answers = {{0, "", {}, true}};
  // The send still fails with a network error, as in the case above, but the cancelled context
  // takes precedence and decides the message.
  interrupted.duringSend = [&] { context.cancel(); };
  result = submit(interrupted, kSecret, context);
  EXPECT_EQ(errorText(result), "context canceled");
  EXPECT_TRUE(result.error->is(platform::ErrorKind::canceled));
  EXPECT_EQ(result.status, 0);

  FakeEndpoint waiting;
  waiting.answers = {{503}};
  waiting.waitCompletes = false;
  platform::Context cancelled;
  // The fake's send ignores the context, so the request goes out although it is already cancelled.
  // The 503 arrives before the wait fails, which is why the result keeps that status instead of 0.
  cancelled.cancel();
  result = submit(waiting, kSecret, cancelled);
  EXPECT_EQ(errorText(result), "context canceled");
  EXPECT_EQ(result.status, 503);
}

TEST(SubmitPurchaseTest, RequestThatCannotBeBuilt) {
  FakeEndpoint endpoint;
  // The line break would start a header of its own inside the Authorization value, so the request
  // has to be refused before anything reaches the transport.
  auto result = submit(endpoint, kSecret + "\r\nX-Injected: 1");
  EXPECT_EQ(errorText(result), "could not construct purchase request");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(endpoint.requests.empty());
}

}  // namespace
}  // namespace quillbank::purchases
