// Receipt submissions that reach the sandbox at the same moment: whichever way the requests
// interleave, one purchase gets one owner and one event.
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "e2e/sandbox_support.h"
#include "purchases/purchase_fixtures.h"

namespace quillbank::testing::sandbox_e2e {
namespace {

namespace fx = quillbank::purchases::fixtures;

constexpr int kRounds = 20;

// Each round races from 2 to 8 requests, so both the narrowest race and wide ones come up.
size_t racersIn(int round) { return 2 + static_cast<size_t>(round % 7); }

class ReceiptRace : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_.signIn();
    app_ = createProjectAndApp(cli_);
  }

  // Sends every body at once, each on a connection of its own; the answers come in the bodies' order.
  std::vector<Api::Answer> race(const std::vector<Json>& bodies) const {
    std::vector<Api::Answer> answers(bodies.size());
    std::latch ready(static_cast<std::ptrdiff_t>(bodies.size()));
    std::vector<std::thread> racers;
    for (size_t i = 0; i < bodies.size(); ++i) {
      racers.emplace_back([&, i] {
        std::string body = bodies[i].dump();
        ready.arrive_and_wait();
        answers[i] = submit(body);
      });
    }
    for (auto& racer : racers) racer.join();
    return answers;
  }

  Api::Answer submit(const std::string& body) const {
    return api_.send("POST", "/v1/receipts", body,
                     {{"Authorization", "Bearer " + app_.secretKey}, {"Content-Type", "application/json"}});
  }

  // The event the next new purchase gets: one more than the events recorded so far.
  long long nextEvent() const {
    Json fresh{{"platform", "google"},
               {"app_user_id", "late-user"},
               {"store_payload", "late-token"},
               {"product_type", "subscription"}};
    auto answer = submit(fresh.dump());
    EXPECT_EQ(answer.status, 200) << answer.raw;
    return std::stoll(answer.body.value("event_id", "0"));
  }

  Sandbox sandbox_;
  Cli cli_{sandbox_};
  Api api_{sandbox_.origin()};
  CreatedApp app_;
};

TEST_F(ReceiptRace, OneAppleTransactionForSeveralAppUserIDsGetsOneOwner) {
  for (int round = 0; round < kRounds; ++round) {
    std::string transaction = "2000000" + std::to_string(round);
    std::vector<Json> bodies;
    for (size_t i = 0; i < racersIn(round); ++i) {
      bodies.push_back(Json{{"platform", "apple"},
                            {"app_user_id", "user-" + std::to_string(round) + "-" + std::to_string(i)},
                            {"store_payload", fx::appleJWS("com.example.demo", transaction, transaction)}});
    }
    auto answers = race(bodies);
    size_t accepted = 0, refused = 0;
    for (const auto& answer : answers) {
      if (answer.status == 200) {
        ++accepted;
        EXPECT_EQ(answer.body.value("deduplicated", true), false) << answer.raw;
      } else {
        EXPECT_EQ(answer.status, 409) << answer.raw;
        ++refused;
      }
    }
    EXPECT_EQ(accepted, 1u) << "round " << round;
    EXPECT_EQ(refused, answers.size() - 1) << "round " << round;
  }
  EXPECT_EQ(nextEvent(), kRounds + 1) << "a refused submission leaves no event behind";
}

TEST_F(ReceiptRace, OnePurchaseSentSeveralTimesAtOnceIsOneEvent) {
  for (int round = 0; round < kRounds; ++round) {
    Json purchase{{"platform", "google"},
                  {"app_user_id", "user-" + std::to_string(round)},
                  {"store_payload", "token-" + std::to_string(round)},
                  {"product_type", "subscription"}};
    auto answers = race(std::vector<Json>(racersIn(round), purchase));
    std::set<std::string> events;
    size_t firsts = 0;
    for (const auto& answer : answers) {
      ASSERT_EQ(answer.status, 200) << "round " << round << ": " << answer.raw;
      events.insert(answer.body.value("event_id", ""));
      if (!answer.body.value("deduplicated", true)) ++firsts;
    }
    EXPECT_EQ(events.size(), 1u) << "round " << round;
    EXPECT_EQ(firsts, 1u) << "round " << round << ": the others are deduplicated";
  }
  EXPECT_EQ(nextEvent(), kRounds + 1);
}

}  // namespace
}  // namespace quillbank::testing::sandbox_e2e
