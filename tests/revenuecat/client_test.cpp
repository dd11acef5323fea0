// The RevenueCat client against the local fake: rate-limit waits (with an injected wait), the
// request budget, status and size refusals, and the paged list reader's guards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/revenuecat_fake.h"
#include "platform/error.h"
#include "revenuecat/client.h"

namespace {

using quillbank::platform::Context;
using quillbank::platform::Error;
using quillbank::platform::Json;
using quillbank::revenuecat::App;
using quillbank::revenuecat::Client;
using quillbank::revenuecat::httpTransport;
using quillbank::testing::FakeResponse;
using quillbank::testing::RevenueCatFake;

const char* kAppsPath = "/v2/projects/proj1/apps";

FakeResponse reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string contentType = "application/json") {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  response.contentType = std::move(contentType);
  return response;
}

// Connects one client to the fake and replaces its wait and notify functions, so rate-limit pauses
// take no time and are recorded in whole seconds beside the announced lines.
class RevenueCatClientTest : public ::testing::Test {
 protected:
  RevenueCatClientTest() : client_(fake_.apiKey(), fake_.origin(), httpTransport()) {
    client_.wait = [this](const Context&, std::chrono::milliseconds duration) {
      waits_.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(duration).count()));
      // True means the pause ran to its end, so the client goes on to its next attempt.
      return true;
    };
    client_.notify = [this](const std::string& line) { notes_.push_back(line); };
  }

  // Runs `action` and returns the message of the error it throws (empty when it succeeds).
  template <typename Action>
  std::string errorOf(Action action) {
    // Only platform::Error is caught; an exception of another type leaves this function and fails
    // the test.
    try {
      action();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  // Makes one get call and ignores its JSON, which keeps paging out of the tests for statuses,
  // size and budget.
  std::string getError(const std::string& path) {
    return errorOf([&] { client_.get(ctx_, path, [](const Json&) {}); });
  }

  std::vector<std::string> listIDs(const std::string& path) {
    std::vector<std::string> ids;
    for (const auto& app : client_.list<App>(ctx_, path)) ids.push_back(app.id);
    return ids;
  }

  // The ids run from app1 upwards, so a cursor in a recorded request shows which item ended the
  // page before it.
  static std::vector<RevenueCatFake::Json> items(int count) {
    std::vector<RevenueCatFake::Json> list;
    for (int i = 1; i <= count; ++i) list.push_back({{"id", "app" + std::to_string(i)}, {"type", "app_store"}});
    return list;
  }

  // An empty next becomes a JSON null, which tells the list reader that this is the last page.
  static FakeResponse page(const std::string& next, const std::vector<std::string>& ids = {"x"}) {
    RevenueCatFake::Json body = {{"items", RevenueCatFake::Json::array()}};
    for (const auto& id : ids) body["items"].push_back({{"id", id}});
    body["next_page"] = next.empty() ? RevenueCatFake::Json(nullptr) : RevenueCatFake::Json(next);
    return reply(200, body.dump());
  }

  // Declared before client_, because members are built in this order and the client's initializer
  // reads the key and origin from the fake.
  RevenueCatFake fake_;
  Client client_;
  Context ctx_;
  std::vector<int> waits_;
  std::vector<std::string> notes_;
};

TEST(RevenueCatRetryAfter, PlainPositiveIntegersUpToSixtyElseTwoSeconds) {
  // Longer waits are cut to 60 here, whereas submitPurchase refuses them. A leading plus is
  // accepted, but a leading space, a fraction, a date or a number with too many digits gives the
  // 2-second fallback.
  struct Case {
    const char* header;
    int seconds;
  } cases[] = {{"7", 7},   {"60", 60},
               {"61", 60}, {"120", 60},
               {"+3", 3},  {"0", 2},
               {"-5", 2},  {"", 2},
               {"1.5", 2}, {"Wed, 21 Oct 2015 07:28:00 GMT", 2},
               {" 5", 2},  {"99999999999999999999999", 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(quillbank::revenuecat::retryAfterSeconds(c.header), c.seconds) << c.header;
  }
}

TEST_F(RevenueCatClientTest, RateLimitWaitsAreAnnouncedAndThenRetried) {
  // The fake uses up its scripted replies in order before serving its stored apps, so the third
  // request succeeds.
  fake_.script(kAppsPath, reply(429, "{}", {{"Retry-After", "120"}}));
  fake_.script(kAppsPath, reply(429, "{}"));
  fake_.addApp("proj1", "app1", "app_store", "com.example");
  EXPECT_EQ(listIDs(kAppsPath), std::vector<std::string>{"app1"});
  // 120 is cut to 60, and the reply without a header gives the 2-second fallback.
  EXPECT_EQ(waits_, (std::vector<int>{60, 2}));
  EXPECT_EQ(notes_, (std::vector<std::string>{"RevenueCat rate limit: waiting 60 seconds\u2026",
                                              "RevenueCat rate limit: waiting 2 seconds\u2026"}));
  // The two rate-limited attempts count as requests too.
  EXPECT_EQ(client_.requests(), 3);
}

TEST_F(RevenueCatClientTest, ThirdRateLimitAnswerGivesUp) {
  for (int i = 0; i < 3; ++i) fake_.script(kAppsPath, reply(429, "{}"));
  EXPECT_EQ(getError(kAppsPath), "RevenueCat is rate limited; retry the export later");
  // The waits lie between the three attempts; none follows the last refusal.
  EXPECT_EQ(waits_.size(), 2u);
  EXPECT_EQ(client_.requests(), 3);
  EXPECT_EQ(fake_.requestCount(), 3u);
}

TEST_F(RevenueCatClientTest, CancellationDuringAWaitEndsAtOnce) {
  fake_.script(kAppsPath, reply(429, "{}", {{"Retry-After", "30"}}));
  // Cancels during the pause and reports it as unfinished. The client must then stop with the
  // context's error and send no second request.
  client_.wait = [](const Context& context, std::chrono::milliseconds) {
    context.cancel();
    return false;
  };
  EXPECT_EQ(getError(kAppsPath), "context canceled");
  EXPECT_EQ(fake_.requestCount(), 1u);
}

TEST_F(RevenueCatClientTest, TheRealWaitEndsWithTheContext) {
  fake_.script(kAppsPath, reply(429, "{}", {{"Retry-After", "60"}}));
  // A new client still has its built-in wait, which the fixture replaces in client_. The 50 ms
  // deadline has to cut the 60-second pause short, or this test would run for a minute.
  Client real(fake_.apiKey(), fake_.origin(), httpTransport());
  Context expired = ctx_.withTimeout(std::chrono::milliseconds(50));
  std::string message;
  try {
    real.get(expired, kAppsPath, [](const Json&) {});
  } catch (const Error& e) {
    message = e.what();
    EXPECT_TRUE(e.is(quillbank::platform::ErrorKind::deadlineExceeded));
  }
  EXPECT_EQ(message, "context deadline exceeded");
  EXPECT_EQ(fake_.requestCount(), 1u);
}

TEST_F(RevenueCatClientTest, RefusedStatusesAreNeverFollowed) {
  // Status 200 alone is not enough: the body must also be JSON of the expected shape. 204 is
  // refused like the other statuses, and 401 and 403 have messages of their own that tell the user
  // what to change.
  struct Case {
    FakeResponse response;
    std::string message;
  } cases[] = {
      {reply(301, "", {{"Location", "http://127.0.0.2:9/v2/projects"}}, "text/html"),
       "RevenueCat returned HTTP 301; no source data was changed"},
      {reply(204, ""), "RevenueCat returned HTTP 204; no source data was changed"},
      {reply(500, "oops"), "RevenueCat returned HTTP 500; no source data was changed"},
      {reply(401, "{}"), "RevenueCat rejected the credential; use a V2 secret API key, not a V1 or SDK key"},
      {reply(403, "{}"),
       "RevenueCat denied read access; enable Apps, Products, Entitlements, and Offerings read permissions for "
       "this project"},
      {reply(200, "<html>not json</html>", {}, "text/html"), "RevenueCat returned an invalid response"},
      {reply(200, R"({"items":"app1"})"), "RevenueCat returned an invalid response"},
      {reply(200, R"({"items":[{"id":5}]})"), "RevenueCat returned an invalid response"},
      {reply(200, R"([1,2])"), "RevenueCat returned an invalid response"},
      {reply(200, ""), "RevenueCat returned an invalid response"},
      // Broken answers echoing the key: the message quotes none of it.
      {reply(200, R"({"items":[{"id":")" + fake_.apiKey().substr(0, 14)), "RevenueCat returned an invalid response"},
      {reply(200, "Bearer " + fake_.apiKey(), {}, "text/plain"), "RevenueCat returned an invalid response"},
  };
  for (const auto& c : cases) {
    fake_.script(kAppsPath, c.response);
    // Reads through list because some bodies, such as the one with a number as id, are valid JSON
    // and fail only against the shape of an App list.
    EXPECT_EQ(errorOf([&] { client_.list<App>(ctx_, kAppsPath); }), c.message) << c.response.status;
  }
  // One request for each case shows that none of these answers leads to a retry.
  EXPECT_EQ(fake_.requestCount(), std::size(cases));
  EXPECT_TRUE(waits_.empty());
}

TEST_F(RevenueCatClientTest, AnswersAreBoundedAtFourMebibytes) {
  // 4194304 bytes. A body of exactly this size is accepted, and one byte more is refused.
  const size_t limit = 4u << 20;
  auto sized = [](size_t size) {
    std::string head = R"({"items":[],"pad":")", tail = "\"}";
    // The padding fills what head and tail leave over, so the body is valid JSON of exactly the
    // given size. A size below their combined length would wrap around in the unsigned
    // subtraction.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  fake_.script(kAppsPath, reply(200, sized(limit)));
  EXPECT_EQ(getError(kAppsPath), "");
  fake_.script(kAppsPath, reply(200, sized(limit + 1)));
  EXPECT_EQ(getError(kAppsPath), "RevenueCat response exceeded its size limit");
}

TEST_F(RevenueCatClientTest, UnreachableServiceIsReportedWithoutTransportDetails) {
  // Relies on nothing listening on port 1, so that the connection fails. The exact message shows
  // that neither the address nor the key is quoted.
  Client offline("sk_offline_secret", "http://127.0.0.1:1", httpTransport());
  std::string message = errorOf([&] { offline.get(ctx_, kAppsPath, [](const Json&) {}); });
  EXPECT_EQ(message, "could not reach RevenueCat");
}

TEST_F(RevenueCatClientTest, BudgetCountsEveryAttemptAndRefusesBeforeSending) {
  fake_.addApp("proj1", "app1", "app_store", "com.example");
  for (int i = 0; i < 299; ++i) ASSERT_EQ(getError(kAppsPath), "") << i;
  // A call that starts below the budget may still use all three attempts.
  fake_.script(kAppsPath, reply(429, "{}"));
  fake_.script(kAppsPath, reply(429, "{}"));
  EXPECT_EQ(getError(kAppsPath), "");
  // 299 + 3 = 302: the budget is checked when a call starts and not between its attempts, so the
  // total can pass 300.
  EXPECT_EQ(client_.requests(), 302);
  EXPECT_EQ(getError(kAppsPath), "RevenueCat export exceeded 300 requests; split the source catalog");
  // Still 302, so the refused call never reached the fake.
  EXPECT_EQ(fake_.requestCount(), 302u);
}

TEST_F(RevenueCatClientTest, KeyTravelsOnlyInTheAuthorizationHeader) {
  fake_.addApp("proj1", "app1", "app_store", "com.example");
  listIDs(kAppsPath);
  ASSERT_EQ(fake_.requestCount(), 1u);
  auto request = fake_.received().front();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + fake_.apiKey());
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "QuillBank-CLI");
  // The path was given without a query; the list reader adds the limit itself.
  EXPECT_EQ(request.path + "?" + request.query, "/v2/projects/proj1/apps?limit=100");
  for (const auto& [name, value] : request.headers) {
    // The fake stores header names in lower case, so this skips just the header that is meant to
    // carry the key.
    if (name != "authorization") {
      EXPECT_EQ(value.find(fake_.apiKey()), std::string::npos) << name;
    }
  }
}

TEST_F(RevenueCatClientTest, ListFollowsCursorsAndKeepsTheCallersQuery) {
  // Five items in pages of two take three requests, and the cursors are the last ids of the first
  // two pages, app2 and app4.
  fake_.pageSize = 2;
  fake_.setList("/v2/projects/proj1/products", items(5));
  // The caller's limit=7 gives way to 100, while app_id keeps its plus sign and %26 exactly as
  // written. Decoding and encoding it again could change its spelling.
  auto ids = listIDs("/v2/projects/proj1/products?app_id=a+b%26c&limit=7");
  EXPECT_EQ(ids, (std::vector<std::string>{"app1", "app2", "app3", "app4", "app5"}));
  EXPECT_EQ(fake_.requestTargets(), (std::vector<std::string>{
                                        "/v2/projects/proj1/products?app_id=a+b%26c&limit=100",
                                        "/v2/projects/proj1/products?app_id=a+b%26c&limit=100&starting_after=app2",
                                        "/v2/projects/proj1/products?app_id=a+b%26c&limit=100&starting_after=app4",
                                    }));
}

TEST_F(RevenueCatClientTest, OnlySafeNextLinksAreFollowed) {
  std::string origin = fake_.origin();
  std::string hostPort = origin.substr(std::string("http://").size());
  // To be followed, a link must keep the scheme, host and path of the list, have no user name or
  // fragment, and carry a cursor that is not empty. Paths are compared after decoding, so %70roj1
  // equals proj1, but a trailing slash makes a different path. A link that is only a query is
  // refused as well.
  struct Case {
    std::string link;
    bool safe;
  } cases[] = {
      {"/v2/projects/proj1/apps?starting_after=c1", true},
      {origin + "/v2/projects/proj1/apps?starting_after=c1&limit=5&extra=1", true},
      {"//" + hostPort + "/v2/projects/proj1/apps?starting_after=c1", true},
      {"/v2/projects/%70roj1/apps?starting_after=c1", true},
      {"http://127.0.0.2:8080/v2/projects/proj1/apps?starting_after=c1", false},
      {"https://" + hostPort + "/v2/projects/proj1/apps?starting_after=c1", false},
      {"http://evil.example/v2/projects/proj1/apps?starting_after=c1", false},
      {"//evil.example/v2/projects/proj1/apps?starting_after=c1", false},
      {"http://user:pw@" + hostPort + "/v2/projects/proj1/apps?starting_after=c1", false},
      {"/v2/projects/proj1/apps?starting_after=c1#frag", false},
      {"/v2/projects/proj2/apps?starting_after=c1", false},
      {"/v2/projects/proj1/apps/?starting_after=c1", false},
      {"/v2/projects/proj1/apps?limit=100", false},
      {"/v2/projects/proj1/apps?starting_after=", false},
      {"?starting_after=c1", false},
      {"/v2/projects/proj1/apps%zz?starting_after=c1", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    Client fresh(fake_.apiKey(), fake_.origin(), httpTransport());
    // The fake is shared by all cases and keeps counting, so each case compares against its own
    // starting count.
    size_t before = fake_.requestCount();
    fake_.script(kAppsPath, page(c.link, {"a"}));
    // Scripted only when the link will be followed; an unused reply would stay queued and answer
    // the first request of the next case.
    if (c.safe) fake_.script(kAppsPath, page("", {"b"}));
    std::vector<std::string> ids;
    std::string message = errorOf([&] {
      for (const auto& app : fresh.list<App>(ctx_, kAppsPath)) ids.push_back(app.id);
    });
    if (c.safe) {
      EXPECT_EQ(message, "") << c.link;
      EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"})) << c.link;
      ASSERT_EQ(fake_.requestCount(), before + 2) << c.link;
      // Only the cursor is taken from the link. Its limit=5 and extra=1 are dropped, and the next
      // request is built from the original path and query.
      EXPECT_EQ(fake_.requestTargets().back(), "/v2/projects/proj1/apps?limit=100&starting_after=c1") << c.link;
    } else {
      EXPECT_EQ(message, "RevenueCat returned an unsafe pagination link") << c.link;
      EXPECT_EQ(fake_.requestCount(), before + 1) << c.link;
    }
  }
}

TEST_F(RevenueCatClientTest, RepeatedCursorIsRefused) {
  // The cursors run c1, c2, c1, so comparing each one with the previous cursor alone would miss
  // the loop.
  fake_.script(kAppsPath, page("/v2/projects/proj1/apps?starting_after=c1"));
  fake_.script(kAppsPath, page("/v2/projects/proj1/apps?starting_after=c2"));
  fake_.script(kAppsPath, page("/v2/projects/proj1/apps?starting_after=c1"));
  EXPECT_EQ(errorOf([&] { listIDs(kAppsPath); }), "RevenueCat repeated a pagination cursor");
  // The third page has to be fetched, as its link is the one that repeats c1; no fourth request
  // follows.
  EXPECT_EQ(fake_.requestCount(), 3u);
}

TEST_F(RevenueCatClientTest, ThirtyPagesAtMost) {
  // One item on each page makes the number of items equal to the number of pages.
  fake_.pageSize = 1;
  fake_.setList(kAppsPath, items(30));
  EXPECT_EQ(listIDs(kAppsPath).size(), 30u);
  EXPECT_EQ(fake_.requestCount(), 30u);

  // Page 30 now still has a next link, so the list fails without fetching page 31. That adds 30
  // requests to the first 30, giving 60.
  fake_.setList(kAppsPath, items(31));
  EXPECT_EQ(errorOf([&] { listIDs(kAppsPath); }), "RevenueCat list exceeded 30 pages");
  EXPECT_EQ(fake_.requestCount(), 60u);
}

TEST_F(RevenueCatClientTest, TwoThousandItemsAtMost) {
  fake_.setList(kAppsPath, items(2000));
  EXPECT_EQ(listIDs(kAppsPath).size(), 2000u);
  // One item over the limit discards the whole list with an error; the caller does not get a
  // shortened one.
  fake_.setList(kAppsPath, items(2001));
  EXPECT_EQ(errorOf([&] { listIDs(kAppsPath); }), "RevenueCat list exceeded 2,000 entries");
}

TEST_F(RevenueCatClientTest, ProjectIDsAreEscapedAsOnePathSegment) {
  // The fake looks lists up by decoded path, while the request must carry %2F and %3F. A raw slash
  // would split the id into two segments, and a raw question mark would start the query.
  fake_.setList("/v2/projects/a/b?c/apps", items(1));
  EXPECT_EQ(client_.apps(ctx_, "a/b?c").size(), 1u);
  EXPECT_EQ(fake_.requestTargets().front(), "/v2/projects/a%2Fb%3Fc/apps?limit=100");
}

}  // namespace
