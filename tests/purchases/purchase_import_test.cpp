#include "purchases/purchase_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/crypto.h"
#include "platform/error.h"

namespace quillbank::purchases {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Every wait of the tests' threads on each other is bounded, so that a fault fails a test instead
// of hanging it.
constexpr auto kPatience = seconds(20);

struct Answer {
  int status = 200;  // 0: no answer (a network error)
  platform::Headers headers;
};

// A clock that stands still until the test moves it; a wait ends when the clock reaches its end or
// the context is cancelled (then wake() lets it see that).
class FakeClock {
 public:
  system_clock::time_point now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    changed_.notify_all();
  }
  void wake() { changed_.notify_all(); }
  // Records each duration asked for in `asked`. A wait that does not hear the cancellation lasts
  // until the clock reaches its end, so that a test can order what the cancellation ends.
  platform::Wait wait(std::vector<milliseconds>* asked, bool hearsCancel = true) {
    return [this, asked, hearsCancel](const platform::Context& context, milliseconds duration) {
      std::unique_lock lock(mutex_);
      asked->push_back(duration);
      ++waiting_;
      changed_.notify_all();
      auto end = now_ + duration;
      bool reached =
          changed_.wait_for(lock, kPatience, [&] { return now_ >= end || (hearsCancel && context.cancelled()); });
      --waiting_;
      return reached && !context.cancelled();
    };
  }
  // Returns once `count` waits are under way.
  bool awaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  system_clock::time_point now_ = system_clock::from_time_t(1700000000);
  int waiting_ = 0;
};

// A receipt endpoint that knows each row by its token. Tokens marked `held` wait at their next
// arrival until the test releases them; others are answered at once. Answers come from a script
// per token, then acceptance with a new event ID.
class FakeService {
 public:
  explicit FakeService(FakeClock& clock) : clock_(clock) {}

  void script(const std::string& token, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) scripts_[token].push_back(answer);
  }
  void hold(const std::string& token) {
    std::lock_guard lock(mutex_);
    held_.insert(token);
  }
  // Lets the held arrival of `token` have its answer, once it has arrived.
  void release(const std::string& token) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return waiting_.count(token) > 0; })) << token;
    waiting_.erase(token);
    held_.erase(token);
    changed_.notify_all();
  }
  void wake() { changed_.notify_all(); }
  bool awaitArrivals(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return arrivals_.size() >= count; });
  }

  ReceiptTransport transport(platform::Wait wait) {
    ReceiptTransport transport;
    transport.send = [this](const platform::Context& context, const platform::HttpRequest& request) {
      context.check();  // as the HTTP client does before it sends
      return answer(context, tokenOf(request.body));
    };
    transport.wait = std::move(wait);
    transport.now = [this] { return clock_.now(); };
    return transport;
  }

  struct Arrival {
    std::string token;
    system_clock::time_point at;
  };
  std::vector<Arrival> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::vector<std::string> tokens() {
    std::vector<std::string> tokens;
    for (const auto& arrival : arrivals()) tokens.push_back(arrival.token);
    return tokens;
  }
  int mostInFlight() {
    std::lock_guard lock(mutex_);
    return mostInFlight_;
  }
  int mostOfOneTokenInFlight() {
    std::lock_guard lock(mutex_);
    return mostOfOneToken_;
  }

 private:
  static std::string tokenOf(const std::string& body) {
    static const std::string kKey = R"("store_payload":")";
    size_t start = body.find(kKey) + kKey.size();
    return body.substr(start, body.find('"', start) - start);
  }

  platform::HttpResponse answer(const platform::Context& context, const std::string& token) {
    std::unique_lock lock(mutex_);
    arrivals_.push_back({token, clock_.now()});
    mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
    mostOfOneToken_ = std::max(mostOfOneToken_, ++tokenInFlight_[token]);
    changed_.notify_all();
    if (held_.count(token)) {
      waiting_.insert(token);
      changed_.wait_for(lock, kPatience, [&] { return !waiting_.count(token) || context.cancelled(); });
    }
    --inFlight_;
    --tokenInFlight_[token];
    if (context.cancelled()) throw platform::Error("aborted by the callback");
    Answer answer;
    auto& script = scripts_[token];
    if (!script.empty()) {
      answer = script.front();
      script.pop_front();
    }
    if (answer.status == 0) throw platform::Error("Connection refused");
    platform::HttpResponse response;
    response.status = answer.status;
    response.headers = answer.headers;
    if (answer.status == 200) response.body = R"({"event_id":")" + std::to_string(nextEventID_++) + "\"}";
    return response;
  }

  FakeClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::set<std::string> held_, waiting_;
  std::vector<Arrival> arrivals_;
  std::map<std::string, int> tokenInFlight_;
  int inFlight_ = 0, mostInFlight_ = 0, mostOfOneToken_ = 0;
  long long nextEventID_ = 100;
};

// What the observer was told, in order.
class Recorder : public ImportObserver {
 public:
  void accepted(const PurchaseRow& row, int64_t done) override {
    std::lock_guard lock(mutex_);
    acceptedRows.push_back(row.number);
    doneCounts.push_back(done);
    changed_.notify_all();
  }
  void failed(const PurchaseRow& row, const ReceiptResult& result) override {
    std::lock_guard lock(mutex_);
    failedRows.push_back(row.number);
    changed_.notify_all();
  }
  void retrying(const PurchaseRow& row, int status, milliseconds wait) override {
    std::lock_guard lock(mutex_);
    retries.push_back({row.number, status});
  }
  void windowChanged(int window) override {
    std::lock_guard lock(mutex_);
    windows.push_back(window);
  }

  // Returns once `accepted` rows were accepted and `failed` failed.
  bool awaitCounts(size_t accepted, size_t failed) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience,
                             [&] { return acceptedRows.size() >= accepted && failedRows.size() >= failed; });
  }

  // Read once the import has ended.
  std::vector<int64_t> acceptedRows, doneCounts, failedRows;
  std::vector<std::pair<int64_t, int>> retries;
  std::vector<int> windows;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One import of Google rows against the fake service, on a thread of its own while the test plays
// the service; the checkpoint lives in a temporary directory.
class ImportHarness {
 public:
  explicit ImportHarness(const std::vector<std::string>& tokens) {
    char pattern[] = "/tmp/qb-import-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const auto& token : tokens) submissions_.push_back({"google", "user-" + token, token, "subscription"});
    for (size_t i = 0; i < submissions_.size(); ++i) {
      PurchaseRow row;
      row.number = static_cast<int64_t>(i) + 2;  // as under a header line
      row.submission = submissions_[i];
      row.digest = platform::HexDigest(platform::sha256Hex(encodeSubmission(row.submission)));
      rows.push_back(row);
    }
  }
  ~ImportHarness() {
    if (running_.valid()) running_.wait_for(kPatience);
    journal_.reset();
    fs::remove_all(dir_);
  }

  std::unique_ptr<PurchaseJournal> openJournal(bool resume) {
    return openPurchaseJournal(dir_ + "/progress.jsonl", 1, std::string(64, 'f'), "http://127.0.0.1:9",
                               std::string(64, 'k'), rows, resume);
  }

  void start(int parallel, bool resume = false) {
    journal_ = openJournal(resume);
    ImportSettings settings;
    settings.origin = "http://127.0.0.1:9";
    settings.parallel = parallel;
    settings.newTransport = [this] { return service.transport(clock.wait(&rowWaits, rowWaitsHearCancel)); };
    settings.now = [this] { return clock.now(); };
    settings.wait = clock.wait(&pauses);
    import_ = std::make_unique<PurchaseImport>(context, rows, *journal_, std::move(settings), recorder);
    running_ = std::async(std::launch::async, [this] { return import_->run("qbk_sk_test"); });
  }

  ImportOutcome finish() {
    EXPECT_EQ(running_.wait_for(kPatience), std::future_status::ready);
    return running_.get();
  }

  // The row numbers of the checkpoint's progress lines, in their order.
  std::vector<int64_t> recordedRows() const {
    std::ifstream in(dir_ + "/progress.jsonl");
    std::vector<int64_t> numbers;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) numbers.push_back(std::stoll(line.substr(line.find(':') + 1)));
    return numbers;
  }

  std::vector<PurchaseRow> rows;
  FakeClock clock;
  FakeService service{clock};
  bool rowWaitsHearCancel = true;
  std::vector<milliseconds> rowWaits, pauses;
  Recorder recorder;
  platform::Context context;

 private:
  std::string dir_;
  std::deque<PurchaseSubmission> submissions_;  // the rows' texts; a deque keeps them in place
  std::unique_ptr<PurchaseJournal> journal_;
  std::unique_ptr<PurchaseImport> import_;
  std::future<ImportOutcome> running_;
};

std::vector<int64_t> failedRows(const ImportOutcome& outcome) {
  std::vector<int64_t> rows;
  for (const auto& failure : outcome.failed) rows.push_back(failure.row);
  return rows;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(PurchaseImportTest, AtMostTheWindowInFlightInFileOrderRecordedInCompletionOrder) {
  std::vector<std::string> tokens = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"};
  ImportHarness h(tokens);
  for (const auto& token : tokens) h.service.hold(token);
  h.start(3);
  ASSERT_TRUE(h.service.awaitArrivals(3));
  // One release at a time: each frees one place, which the next row in file order takes.
  const std::vector<int> order = {2, 0, 1, 5, 3, 4, 8, 6, 7};
  for (size_t i = 0; i < order.size(); ++i) {
    h.service.release(tokens[order[i]]);
    ASSERT_TRUE(h.recorder.awaitCounts(i + 1, 0));
    ASSERT_TRUE(h.service.awaitArrivals(std::min<size_t>(i + 4, tokens.size())));
  }
  auto outcome = h.finish();

  EXPECT_EQ(outcome.accepted, 9);
  EXPECT_TRUE(outcome.failed.empty());
  EXPECT_EQ(h.service.mostInFlight(), 3);
  auto sent = h.service.tokens();
  ASSERT_EQ(sent.size(), 9u);
  std::sort(sent.begin(), sent.begin() + 3);  // the first three go out together
  EXPECT_EQ(sent, tokens);
  std::vector<int64_t> completion;
  for (int i : order) completion.push_back(i + 2);
  EXPECT_EQ(h.recordedRows(), completion);
  EXPECT_EQ(h.recorder.acceptedRows, completion);
  EXPECT_EQ(h.recorder.doneCounts, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(h.recorder.windows.empty());
}

TEST(PurchaseImportTest, IdenticalRowWaitsForTheOneInFlight) {
  struct Case {
    const char* name;
    int firstStatus;
    std::vector<std::string> sent;
    int64_t accepted, alreadyCompleted;
    std::vector<int64_t> failed;
  };
  const Case cases[] = {
      {"accepted: the copy is already completed", 200, {"a", "b"}, 2, 1, {}},
      {"refused: the copy is sent after it", 409, {"a", "a", "b"}, 2, 0, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportHarness h({"a", "a", "b"});
    h.service.hold("a");
    h.service.script("a", {{c.firstStatus}});
    h.start(3);
    ASSERT_TRUE(h.service.awaitArrivals(1));
    h.service.release("a");
    auto outcome = h.finish();
    EXPECT_EQ(h.service.tokens().front(), "a");
    EXPECT_EQ(sorted(h.service.tokens()), c.sent);
    EXPECT_EQ(h.service.mostOfOneTokenInFlight(), 1);
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.alreadyCompleted, c.alreadyCompleted);
    EXPECT_EQ(failedRows(outcome), c.failed);
  }
}

// With one request at a time a row is looked at only once the row before it has its outcome, so a
// copy of an accepted row counts after it, and nothing after a stopping answer counts at all. The
// held row keeps its predecessor in flight while the dispatch could already reach the copy.
TEST(PurchaseImportTest, OneAtATimeCountsEachRowAfterTheOneBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> tokens;
    std::string held;
    int heldStatus;
    std::vector<int64_t> doneCounts;
    int64_t accepted, alreadyCompleted;
    std::vector<int64_t> failed;
  };
  const Case cases[] = {
      {"the copy of row 3 is counted after row 4",
       {"a", "b", "c", "b", "d", "e", "f"},
       "c",
       200,
       {1, 2, 3, 5, 6, 7},
       6,
       1,
       {}},
      {"a copy after a stopping answer is not counted", {"a", "b", "a"}, "b", 401, {1}, 1, 0, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImportHarness h(c.tokens);
    h.service.hold(c.held);
    h.service.script(c.held, {{c.heldStatus}});
    h.start(1);
    ASSERT_TRUE(h.service.awaitArrivals(std::find(c.tokens.begin(), c.tokens.end(), c.held) - c.tokens.begin() + 1));
    h.service.release(c.held);
    auto outcome = h.finish();
    EXPECT_EQ(h.recorder.doneCounts, c.doneCounts);
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.alreadyCompleted, c.alreadyCompleted);
    EXPECT_EQ(failedRows(outcome), c.failed);
    EXPECT_EQ(h.service.mostInFlight(), 1);
  }
}

// Two throttled answers under one pause: the dispatch waits out the pause, the window is halved
// once, and grows back by one after as many acceptances in a row as it holds.
TEST(PurchaseImportTest, RetryAfterPausesTheDispatchAndHalvesTheWindow) {
  ImportHarness h({"t0", "t1", "t2", "t3", "t4", "t5"});
  h.service.script("t0", {{429, {{"Retry-After", "5"}}}});
  h.service.script("t1", {{503, {{"Retry-After", "5"}}}});
  for (const char* token : {"t0", "t1", "t2", "t3"}) h.service.hold(token);
  auto began = h.clock.now();
  h.start(4);
  ASSERT_TRUE(h.service.awaitArrivals(4));
  h.service.release("t0");
  ASSERT_TRUE(h.clock.awaitWaiting(1));  // t0 waits for its retry
  h.service.release("t1");
  ASSERT_TRUE(h.clock.awaitWaiting(2));  // t1 too
  h.service.release("t2");
  h.service.release("t3");
  // t2 and t3 grow the window to 3: a place is free, but the dispatch waits out the pause.
  ASSERT_TRUE(h.clock.awaitWaiting(3));
  EXPECT_EQ(h.service.arrivals().size(), 4u);
  EXPECT_EQ(h.pauses, std::vector<milliseconds>{seconds(5)});
  h.clock.advance(seconds(5));
  auto outcome = h.finish();

  EXPECT_EQ(outcome.accepted, 6);
  EXPECT_EQ(h.rowWaits, (std::vector<milliseconds>{seconds(5), seconds(5)}));
  EXPECT_EQ(h.recorder.retries, (std::vector<std::pair<int64_t, int>>{{2, 429}, {3, 503}}));
  EXPECT_EQ(h.recorder.windows, (std::vector<int>{2, 3, 4}));
  auto arrivals = h.service.arrivals();
  ASSERT_EQ(arrivals.size(), 8u);
  for (const auto& arrival : arrivals) {
    if (arrival.token == "t4" || arrival.token == "t5") {
      EXPECT_GE(arrival.at, began + seconds(5)) << arrival.token;
    }
  }
}

TEST(PurchaseImportTest, DefaultRetryWaitNeitherPausesNorShrinks) {
  ImportHarness h({"t0", "t1", "t2"});
  h.service.script("t0", {{503}});
  h.start(2);
  ASSERT_TRUE(h.clock.awaitWaiting(1));
  h.clock.advance(seconds(1));
  auto outcome = h.finish();
  EXPECT_EQ(outcome.accepted, 3);
  EXPECT_TRUE(h.pauses.empty());
  EXPECT_TRUE(h.recorder.windows.empty());
}

// A stopping answer ends the dispatch; the requests in flight finish and are recorded.
TEST(PurchaseImportTest, StoppingStatusLetsTheRequestsInFlightFinish) {
  struct Case {
    Answer answer;
    int status;
    bool stops;
  };
  const Case cases[] = {
      {{0}, 0, true},     {{401}, 401, true}, {{403}, 403, true},  {{429, {{"Retry-After", "61"}}}, 429, true},
      {{500}, 500, true}, {{501}, 501, true}, {{409}, 409, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ImportHarness h({"t0", "t1", "t2", "t3", "t4"});
    for (const char* token : {"t0", "t1", "t2"}) h.service.hold(token);
    h.service.script("t1", {c.answer});
    h.start(3);
    ASSERT_TRUE(h.service.awaitArrivals(3));
    h.service.release("t1");
    ASSERT_TRUE(h.recorder.awaitCounts(0, 1));
    h.service.release("t0");
    h.service.release("t2");
    auto outcome = h.finish();
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].row, 3);
    EXPECT_EQ(outcome.failed[0].status, c.status);
    EXPECT_EQ(h.service.arrivals().size(), c.stops ? 3u : 5u);
    EXPECT_EQ(outcome.accepted, c.stops ? 2 : 4);
    auto recorded = h.recordedRows();
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, c.stops ? std::vector<int64_t>({2, 4}) : std::vector<int64_t>({2, 4, 5, 6}));
  }
}

TEST(PurchaseImportTest, CancellationFailsEveryRequestInFlight) {
  ImportHarness h({"t0", "t1", "t2", "t3", "t4", "t5"});
  for (const char* token : {"t0", "t1", "t2", "t3"}) h.service.hold(token);
  h.start(3);
  ASSERT_TRUE(h.service.awaitArrivals(3));
  h.service.release("t0");
  ASSERT_TRUE(h.service.awaitArrivals(4));
  h.context.cancel();
  h.service.wake();
  auto outcome = h.finish();

  EXPECT_EQ(outcome.accepted, 1);
  EXPECT_EQ(h.recordedRows(), std::vector<int64_t>{2});
  ASSERT_EQ(failedRows(outcome), (std::vector<int64_t>{3, 4, 5}));
  for (const auto& failure : outcome.failed) {
    EXPECT_EQ(failure.status, 0);
    EXPECT_EQ(failure.message, "context canceled");
  }
  EXPECT_EQ(h.service.arrivals().size(), 4u);
}

// An interrupt during the pause still reaches the report: the next row goes out and fails at once,
// and nothing after it.
TEST(PurchaseImportTest, CancellationDuringThePauseIsReported) {
  ImportHarness h({"t0", "t1", "t2", "t3"});
  h.rowWaitsHearCancel = false;  // t0's retry wait outlasts the interrupt
  h.service.script("t0", {{429, {{"Retry-After", "5"}}}});
  h.service.hold("t0");
  h.service.hold("t1");
  h.start(2);
  ASSERT_TRUE(h.service.awaitArrivals(2));
  h.service.release("t0");
  ASSERT_TRUE(h.clock.awaitWaiting(1));  // t0 waits for its retry, the window is down to 1
  h.service.release("t1");               // its acceptance brings the window back to 2
  ASSERT_TRUE(h.clock.awaitWaiting(2));  // and the dispatch waits out the pause
  h.context.cancel();
  h.clock.wake();
  ASSERT_TRUE(h.recorder.awaitCounts(1, 1));
  h.clock.advance(seconds(5));
  auto outcome = h.finish();
  EXPECT_EQ(outcome.accepted, 1);
  EXPECT_EQ(failedRows(outcome), (std::vector<int64_t>{2, 4}));
  for (const auto& failure : outcome.failed) EXPECT_EQ(failure.message, "context canceled");
  EXPECT_EQ(sorted(h.service.tokens()), (std::vector<std::string>{"t0", "t1"})) << "t2 never left";
}

TEST(PurchaseImportTest, RowsAlreadyInTheCheckpointAreNotSent) {
  ImportHarness h({"t0", "t1", "t2"});
  h.openJournal(false)->append("7", h.rows[1]);
  h.start(4, true);
  auto outcome = h.finish();
  EXPECT_EQ(outcome.accepted, 2);
  EXPECT_EQ(outcome.alreadyCompleted, 1);
  EXPECT_EQ(sorted(h.service.tokens()), (std::vector<std::string>{"t0", "t2"}));
}

}  // namespace
}  // namespace quillbank::purchases
