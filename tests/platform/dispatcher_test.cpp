// The generic dispatcher: order, the window, the shared pause, stops, cancellation and the rate,
// against a scripted plan whose work blocks until the test lets it go, and a fake clock.
#include "platform/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbank::platform {
namespace {

using namespace std::chrono;
using Turn = DispatchPlan::Turn;
using Outcome = DispatchPlan::Outcome;

// Every wait of the tests' threads on each other is bounded, so that a fault fails a test instead
// of hanging it.
constexpr auto kPatience = seconds(20);

// A wall clock that stands still until the test moves it: a wait ends when the clock reaches its
// end or the context is cancelled (wake() lets it see that). With `autoAdvance`, a wait moves the
// clock to its own end at once, so that a run's virtual time is the sum of what it had to wait.
class FakeClock {
 public:
  explicit FakeClock(bool autoAdvance = false) : autoAdvance_(autoAdvance) {}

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
  Wait wait() {
    return [this](const Context& context, milliseconds duration) {
      std::unique_lock lock(mutex_);
      waits_.push_back(duration);
      auto end = now_ + duration;
      if (autoAdvance_) now_ = std::max(now_, end);
      ++waiting_;
      changed_.notify_all();
      bool reached = changed_.wait_for(lock, kPatience, [&] { return now_ >= end || context.cancelled(); });
      --waiting_;
      return reached && !context.cancelled();
    };
  }
  // Returns once `count` waits are under way.
  bool awaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return waiting_ >= count; });
  }
  std::vector<milliseconds> waits() {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  bool autoAdvance_;
  std::mutex mutex_;
  std::condition_variable changed_;
  system_clock::time_point now_ = system_clock::from_time_t(1700000000);
  std::vector<milliseconds> waits_;
  int waiting_ = 0;
};

// A plan whose items are told what to do by the test: how each is considered, whether its work
// blocks until released, what it does with the dispatcher meanwhile, and its outcome. It logs every
// hook in order ("consider 3", "sent 3", "settle 3", "window 2").
class ScriptedPlan : public DispatchPlan {
 public:
  explicit ScriptedPlan(FakeClock& clock) : clock_(clock) {}

  std::function<Turn(size_t item)> turn = [](size_t) { return Turn::send; };
  std::map<size_t, Outcome> outcomes;                                      // done when not named
  std::map<size_t, std::function<void(Dispatcher&, size_t item)>> during;  // run in the item's work
  std::set<size_t> settleThrows;
  Dispatcher* dispatcher = nullptr;
  const Context* context = nullptr;

  void block(std::initializer_list<size_t> items) {
    std::lock_guard lock(mutex_);
    blocked_.insert(items.begin(), items.end());
  }
  // Lets blocked `item` finish its work, once it has begun.
  void release(size_t item) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return working_.count(item) > 0; })) << item;
    blocked_.erase(item);
    changed_.notify_all();
  }
  void wake() { changed_.notify_all(); }
  bool awaitLogged(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return std::count(log_.begin(), log_.end(), event) > 0; });
  }

  Turn consider(size_t item) override {
    Turn answer = turn(item);
    record("consider " + std::to_string(item));
    return answer;
  }
  void sent(size_t item) override {
    std::lock_guard lock(mutex_);
    sentAt_.push_back(clock_.now());
    sentItems_.push_back(item);
    mostInFlight_ = std::max(mostInFlight_, ++inFlight_);
    logLocked("sent " + std::to_string(item));
  }
  void work(int worker, size_t item) override {
    {
      std::unique_lock lock(mutex_);
      working_.insert(item);
      changed_.notify_all();
      changed_.wait_for(lock, kPatience, [&] { return !blocked_.count(item) || (context && context->cancelled()); });
    }
    auto step = during.find(item);
    if (step != during.end()) step->second(*dispatcher, item);
  }
  Outcome settle(int worker, size_t item) override {
    std::lock_guard lock(mutex_);
    --inFlight_;
    logLocked("settle " + std::to_string(item));
    if (settleThrows.count(item)) throw std::runtime_error("settle fault");
    auto named = outcomes.find(item);
    return named == outcomes.end() ? Outcome::done : named->second;
  }
  void windowChanged(int window) override {
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    logLocked("window " + std::to_string(window));
  }

  // Read once the dispatch has ended, or under the test's own synchronisation.
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<size_t> sentItems() {
    std::lock_guard lock(mutex_);
    return sentItems_;
  }
  std::vector<system_clock::time_point> sentAt() {
    std::lock_guard lock(mutex_);
    return sentAt_;
  }
  std::vector<int> windows() {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  int mostInFlight() {
    std::lock_guard lock(mutex_);
    return mostInFlight_;
  }

 private:
  void record(const std::string& event) {
    std::lock_guard lock(mutex_);
    logLocked(event);
  }
  void logLocked(const std::string& event) {
    log_.push_back(event);
    changed_.notify_all();
  }

  FakeClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<size_t> blocked_, working_;
  std::vector<std::string> log_;
  std::vector<size_t> sentItems_;
  std::vector<system_clock::time_point> sentAt_;
  std::vector<int> windows_;
  int inFlight_ = 0, mostInFlight_ = 0;
};

// One dispatch on a thread of its own while the test plays the items' peer.
class DispatchHarness {
 public:
  explicit DispatchHarness(bool autoAdvance = false) : clock(autoAdvance), plan(clock) { plan.context = &context; }
  ~DispatchHarness() {
    if (running_.valid()) running_.wait_for(kPatience);
  }

  void start(size_t count, DispatchSettings settings) {
    settings.now = [this] { return clock.now(); };
    settings.wait = clock.wait();
    dispatcher_ = std::make_unique<Dispatcher>(context, std::move(settings), plan);
    plan.dispatcher = dispatcher_.get();
    running_ = std::async(std::launch::async, [this, count] { dispatcher_->run(count); });
  }
  void start(size_t count, int parallel) {
    DispatchSettings settings;
    settings.parallel = parallel;
    start(count, std::move(settings));
  }
  // Returns once the dispatch has ended, throwing what run() threw.
  void finish() {
    ASSERT_EQ(running_.wait_for(kPatience), std::future_status::ready);
    running_.get();
  }

  Context context;
  FakeClock clock;
  ScriptedPlan plan;

 private:
  std::unique_ptr<Dispatcher> dispatcher_;
  std::future<void> running_;
};

std::vector<size_t> upTo(size_t count) {
  std::vector<size_t> items(count);
  for (size_t i = 0; i < count; ++i) items[i] = i;
  return items;
}

// How many items were in flight each time one was looked at: sent and not yet settled.
std::vector<int> inFlightAtEachLook(const std::vector<std::string>& log) {
  std::vector<int> counts;
  int inFlight = 0;
  for (const auto& event : log) {
    if (event.rfind("sent ", 0) == 0) ++inFlight;
    if (event.rfind("settle ", 0) == 0) --inFlight;
    if (event.rfind("consider ", 0) == 0) counts.push_back(inFlight);
  }
  return counts;
}

TEST(DispatcherTest, ItemsGoInOrderAndAreLookedAtOnlyWithAPlaceFree) {
  DispatchHarness h;
  for (size_t i = 0; i < 9; ++i) h.plan.block({i});
  h.start(9, 3);
  ASSERT_TRUE(h.plan.awaitLogged("sent 2"));
  // One release at a time: each frees one place, which the next item takes.
  const std::vector<size_t> order = {2, 0, 1, 5, 3, 4, 8, 6, 7};
  for (size_t item : order) {
    h.plan.release(item);
    ASSERT_TRUE(h.plan.awaitLogged("settle " + std::to_string(item)));
  }
  h.finish();

  EXPECT_EQ(h.plan.sentItems(), upTo(9));
  EXPECT_EQ(h.plan.mostInFlight(), 3);
  for (int inFlight : inFlightAtEachLook(h.plan.log())) EXPECT_LT(inFlight, 3);
  EXPECT_TRUE(h.plan.windows().empty());
}

// One worker looks at each item after the one before it has settled: the order of one request at
// a time, skips included.
TEST(DispatcherTest, OneWorkerIsStrictlyOneAfterAnother) {
  DispatchHarness h;
  h.plan.turn = [](size_t item) { return item == 1 ? Turn::skip : Turn::send; };
  h.start(4, 1);
  h.finish();
  EXPECT_EQ(h.plan.log(), (std::vector<std::string>{"consider 0", "sent 0", "settle 0", "consider 1", "consider 2",
                                                    "sent 2", "settle 2", "consider 3", "sent 3", "settle 3"}));
}

// A held item keeps its place: nothing after it goes before it is looked at again, once the item in
// flight has settled.
TEST(DispatcherTest, HeldItemIsLookedAtAgainWhenTheOneInFlightSettles) {
  DispatchHarness h;
  std::atomic<bool> firstSettled{false};
  h.plan.turn = [&](size_t item) {
    if (item != 1) return Turn::send;
    return firstSettled ? Turn::skip : Turn::hold;
  };
  h.plan.during[0] = [&](Dispatcher&, size_t) { firstSettled = true; };
  h.plan.block({0});
  h.start(3, 3);
  ASSERT_TRUE(h.plan.awaitLogged("consider 1"));
  EXPECT_EQ(h.plan.sentItems(), std::vector<size_t>{0});
  h.plan.release(0);
  h.finish();
  EXPECT_EQ(h.plan.sentItems(), (std::vector<size_t>{0, 2}));
  auto log = h.plan.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "consider 1"), 2);
}

TEST(DispatcherTest, HoldingWithNothingInFlightIsAFault) {
  DispatchHarness h;
  h.plan.turn = [](size_t) { return Turn::hold; };
  h.start(2, 2);
  EXPECT_THROW(h.finish(), std::logic_error);
  EXPECT_TRUE(h.plan.sentItems().empty());
}

// Two throttled answers under one pause: every new request waits for its end, the workers' further
// requests included; the window is halved once and grows back by one after as many `done`
// outcomes in a row as it holds.
TEST(DispatcherTest, ThrottlePausesEveryoneAndHalvesTheWindowOnce) {
  DispatchHarness h;
  auto began = h.clock.now();
  std::mutex mutex;
  std::vector<system_clock::time_point> retried;
  auto throttleThenRetry = [&](Dispatcher& dispatcher, size_t) {
    dispatcher.throttled(began + seconds(5));
    EXPECT_TRUE(dispatcher.nextRequest());
    std::lock_guard lock(mutex);
    retried.push_back(h.clock.now());
  };
  h.plan.during[0] = throttleThenRetry;
  h.plan.during[1] = throttleThenRetry;
  h.plan.block({0, 1, 2, 3});
  h.start(8, 4);
  ASSERT_TRUE(h.plan.awaitLogged("sent 3"));
  h.plan.release(0);
  ASSERT_TRUE(h.clock.awaitWaiting(1));  // item 0 waits out the pause
  h.plan.release(1);
  ASSERT_TRUE(h.clock.awaitWaiting(2));  // item 1 too
  h.plan.release(2);
  h.plan.release(3);
  // Items 2 and 3 widen the window to 3: a place is free, but the dispatch waits out the pause.
  ASSERT_TRUE(h.clock.awaitWaiting(3));
  EXPECT_EQ(h.plan.sentItems().size(), 4u);
  EXPECT_EQ(h.plan.windows(), (std::vector<int>{2, 3}));
  h.clock.advance(seconds(5));
  h.finish();

  EXPECT_EQ(h.plan.windows(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(h.clock.waits(), (std::vector<milliseconds>{seconds(5), seconds(5), seconds(5)}));
  EXPECT_EQ(retried, (std::vector<system_clock::time_point>{began + seconds(5), began + seconds(5)}));
  auto sentAt = h.plan.sentAt();
  ASSERT_EQ(sentAt.size(), 8u);
  for (size_t i = 4; i < 8; ++i) EXPECT_GE(sentAt[i], began + seconds(5)) << i;
}

// A stop ends the dispatch, as does a hook's exception (which run() throws again); the items in
// flight settle first. A failure of one item alone lets the others go on.
TEST(DispatcherTest, StopsLetTheItemsInFlightSettle) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPlan&)> script;
    std::vector<size_t> sent;
    bool throws;
  };
  const Case cases[] = {
      {"stop", [](ScriptedPlan& plan) { plan.outcomes[1] = Outcome::stop; }, {0, 1, 2}, false},
      {"exception", [](ScriptedPlan& plan) { plan.settleThrows.insert(1); }, {0, 1, 2}, true},
      {"failed", [](ScriptedPlan& plan) { plan.outcomes[1] = Outcome::failed; }, upTo(6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DispatchHarness h;
    c.script(h.plan);
    h.plan.block({0, 1, 2});
    h.start(6, 3);
    ASSERT_TRUE(h.plan.awaitLogged("sent 2"));
    h.plan.release(1);
    ASSERT_TRUE(h.plan.awaitLogged("settle 1"));
    h.plan.release(0);
    h.plan.release(2);
    if (c.throws) {
      EXPECT_THROW(h.finish(), std::runtime_error);
    } else {
      h.finish();
    }
    EXPECT_EQ(h.plan.sentItems(), c.sent);
    auto log = h.plan.log();
    for (const char* settled : {"settle 0", "settle 2"}) EXPECT_EQ(std::count(log.begin(), log.end(), settled), 1);
  }
}

// A work's exception stops the dispatch at once: the item in flight beside it sees the stop (its
// further requests are refused) and settles, nothing more goes, and run() throws the exception.
TEST(DispatcherTest, WorkExceptionStopsTheDispatch) {
  DispatchHarness h;
  h.plan.during[0] = [](Dispatcher& dispatcher, size_t) {
    auto giveUp = steady_clock::now() + kPatience;
    while (dispatcher.nextRequest() && steady_clock::now() < giveUp) {
    }
  };
  h.plan.during[1] = [](Dispatcher&, size_t) { throw std::runtime_error("journal fault"); };
  h.start(4, 2);
  EXPECT_THROW(h.finish(), std::runtime_error);
  EXPECT_EQ(h.plan.sentItems(), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(h.plan.log().back(), "settle 0");
}

// A cancellation with every place taken: the items in flight end, and the item whose turn it was
// goes out so that its work sees the interrupt; nothing follows it.
TEST(DispatcherTest, CancellationSendsOneMoreItemThenNothing) {
  DispatchHarness h;
  for (size_t item : {0, 1, 2}) h.plan.outcomes[item] = Outcome::failed;
  h.plan.block({0, 1, 2});
  h.start(6, 3);
  ASSERT_TRUE(h.plan.awaitLogged("sent 2"));
  h.plan.dispatcher->note([] {});  // the dispatch has handed item 2 out and waits for a place
  h.context.cancel();
  h.plan.wake();
  h.finish();
  EXPECT_EQ(h.plan.sentItems(), upTo(4));
}

// An interrupt during the pause ends the wait: the item goes out at once (its work reports the
// interrupt), nothing after it, and a worker's further request does not go.
TEST(DispatcherTest, CancellationCutsThePause) {
  DispatchHarness h;
  bool retried = true;
  h.plan.during[0] = [&](Dispatcher& dispatcher, size_t) { dispatcher.throttled(h.clock.now() + seconds(30)); };
  h.plan.during[1] = [&](Dispatcher& dispatcher, size_t) { retried = dispatcher.nextRequest(); };
  h.start(4, 1);
  ASSERT_TRUE(h.clock.awaitWaiting(1));
  h.context.cancel();
  h.clock.wake();
  h.finish();
  EXPECT_EQ(h.plan.sentItems(), (std::vector<size_t>{0, 1}));
  EXPECT_FALSE(retried);
}

TEST(DispatcherTest, FurtherRequestsDoNotGoAfterAStop) {
  DispatchHarness h;
  bool retried = true;
  h.plan.outcomes[0] = Outcome::stop;
  h.plan.during[1] = [&](Dispatcher& dispatcher, size_t) { retried = dispatcher.nextRequest(milliseconds(1000)); };
  h.plan.block({0, 1});
  h.start(2, 2);
  ASSERT_TRUE(h.plan.awaitLogged("sent 1"));
  h.plan.release(0);
  ASSERT_TRUE(h.plan.awaitLogged("settle 0"));
  h.plan.release(1);
  ASSERT_TRUE(h.clock.awaitWaiting(1));  // item 1's own back-off
  h.clock.advance(seconds(1));
  h.finish();
  EXPECT_FALSE(retried);
}

// N requests at R a second with a burst of B take (N - B) / R seconds of virtual time: the first B
// go at once, then one every 1 / R seconds, and no second holds more than B + R of them. Each item
// makes `requests` requests: the first is paced by the dispatch, the others by nextRequest().
TEST(DispatcherTest, RateSpacesTheRequestsAfterABoundedBurst) {
  struct Case {
    double rate, burst;
    size_t items;
    int parallel, requests;
    milliseconds want;
  };
  const Case cases[] = {
      {40, 0, 100, 8, 1, milliseconds(1500)},  // a second's worth at once, then every 25 ms
      {4, 0, 10, 2, 1, milliseconds(1500)},    // the sandbox's tenth
      {2.5, 2, 6, 3, 1, milliseconds(1600)},  {10, 1, 5, 1, 3, milliseconds(1400)},  // retries take tokens too
      {10, 20, 5, 4, 1, milliseconds(0)},                                            // within the burst
      {0, 0, 50, 4, 1, milliseconds(0)},                                             // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/s, burst " << c.burst << ", " << c.items << " items");
    DispatchHarness h(/*autoAdvance=*/true);
    auto began = h.clock.now();
    std::mutex mutex;
    std::vector<system_clock::time_point> requestsAt;
    for (size_t item = 0; item < c.items; ++item) {
      h.plan.during[item] = [&](Dispatcher& dispatcher, size_t) {
        for (int i = 1; i < c.requests; ++i) {
          ASSERT_TRUE(dispatcher.nextRequest());
          std::lock_guard lock(mutex);
          requestsAt.push_back(h.clock.now());
        }
      };
    }
    DispatchSettings settings;
    settings.parallel = c.parallel;
    settings.rate = c.rate;
    settings.burst = c.burst;
    h.start(c.items, settings);
    h.finish();

    auto sentAt = h.plan.sentAt();
    requestsAt.insert(requestsAt.end(), sentAt.begin(), sentAt.end());
    std::sort(requestsAt.begin(), requestsAt.end());
    ASSERT_EQ(requestsAt.size(), c.items * c.requests);
    EXPECT_EQ(requestsAt.back() - began, c.want);
    if (c.rate <= 0) continue;
    double burst = c.burst > 0 ? c.burst : c.rate;
    EXPECT_EQ(std::count(requestsAt.begin(), requestsAt.end(), began),
              std::min<long>(static_cast<long>(burst), static_cast<long>(requestsAt.size())));
    for (auto from = requestsAt.begin(); from != requestsAt.end(); ++from) {
      auto to = std::lower_bound(from, requestsAt.end(), *from + seconds(1));
      EXPECT_LE(to - from, burst + c.rate);
    }
  }
}

}  // namespace
}  // namespace quillbank::platform
