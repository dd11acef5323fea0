/*
 * Answers posted receipts from the server's handler and keeps a log of every exchange for the test
 * to read. handle checks the headers, runs the hook, then picks a scripted answer, a repeat of an
 * earlier acceptance or a fresh event ID, in that order of preference. The scripts, the hook, the
 * log and the accepted bodies are shared between test and handler under mutex_, and the readers
 * work on copies.
 */
#include "fakes/receipt_fake.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillbank::testing {

ReceiptFake::ReceiptFake(std::string secret) : secret_(std::move(secret)) {
  server_.route("POST", "/v1/receipts", [this](const FakeRequest& request) { return handle(request); });
}

ReceiptFake& ReceiptFake::answer(const std::string& needle, FakeResponse response) {
  std::lock_guard lock(mutex_);
  scripted_.emplace_back(needle, std::move(response));
  return *this;
}

void ReceiptFake::beforeAnswer(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

FakeResponse ReceiptFake::handle(const FakeRequest& request) {
  EXPECT_EQ(request.header("Authorization"), "Bearer " + secret_);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "QuillBank-CLI");
  EXPECT_EQ(request.header("Cookie"), "") << "receipts carry no session";

  std::function<void(const std::string&)> hook;
  {
    // The hook is copied under the lock and run without it: a hook that waits would hold up other
    // receipts, and one that calls exchanges() would lock the mutex twice.
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(request.body);

  std::lock_guard lock(mutex_);
  FakeResponse response;
  bool scripted = false;
  // The oldest script whose needle occurs in the body wins, even for a body accepted before.
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if (request.body.find(it->first) != std::string::npos) {
      response = it->second;
      scripted_.erase(it);
      scripted = true;
      break;
    }
  }
  auto known = eventOfBody_.find(request.body);
  if (!scripted) {
    // New bodies get 1000, then 1001; repeating the first gets 1000 again and leaves the counter
    // alone.
    response = known != eventOfBody_.end() ? accepted(known->second, true) : accepted(std::to_string(nextEventID_++));
  }

  Exchange exchange{request.body, response.status, "", request.remotePort};
  // Acceptance needs status 200 and a string event_id, from a script or not. After a scripted 500
  // the body stays unknown, so its retry gets a fresh ID with deduplicated false. A 200 whose body
  // is not JSON is logged without an event ID.
  if (response.status == 200) {
    try {
      auto body = nlohmann::json::parse(response.body);
      if (body.contains("event_id") && body["event_id"].is_string()) exchange.eventID = body["event_id"];
    } catch (const std::exception&) {
    }
  }
  if (!exchange.eventID.empty() && known == eventOfBody_.end()) eventOfBody_[request.body] = exchange.eventID;
  exchanges_.push_back(exchange);
  return response;
}

std::vector<ReceiptFake::Exchange> ReceiptFake::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

std::vector<std::string> ReceiptFake::bodies() const {
  std::vector<std::string> bodies;
  // exchanges() takes the lock itself, so this method must not hold it.
  for (const auto& exchange : exchanges()) bodies.push_back(exchange.body);
  return bodies;
}

std::vector<std::string> ReceiptFake::acceptedBodies() const {
  std::vector<std::string> bodies;
  for (const auto& exchange : exchanges()) {
    if (exchange.status == 200 && !exchange.eventID.empty()) bodies.push_back(exchange.body);
  }
  return bodies;
}

std::set<std::string> ReceiptFake::distinctAccepted() const {
  auto bodies = acceptedBodies();
  return {bodies.begin(), bodies.end()};
}

std::set<int> ReceiptFake::connections() const {
  std::set<int> ports;
  for (const auto& exchange : exchanges()) ports.insert(exchange.remotePort);
  return ports;
}

FakeResponse ReceiptFake::accepted(const std::string& eventID, bool deduplicated) {
  nlohmann::json body = {{"event_id", eventID}, {"deduplicated", deduplicated}};
  return jsonResponse(body.dump());
}

FakeResponse ReceiptFake::refused(int status, std::vector<std::pair<std::string, std::string>> headers) {
  FakeResponse response = jsonResponse(R"({"error":"refused"})", status);
  response.headers = std::move(headers);
  return response;
}

}  // namespace quillbank::testing
