#pragma once
// A scripted receipt endpoint (POST /v1/receipts) on 127.0.0.1 for purchase-import tests.
//
// Every receipt must carry the app secret as bearer token, "Content-Type: application/json" and
// "User-Agent: QuillBank-CLI", and no cookie. Receipts are accepted with event IDs 1000, 1001, ...
// unless a scripted answer matches: `answer(needle, response)` answers the next receipt whose body
// contains `needle` (each scripted answer is used once, in the order given). Like the service, the
// fake deduplicates: a receipt it accepted before is accepted again with the same event ID and
// "deduplicated": true.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

class ReceiptFake {
 public:
  static constexpr const char* kSecret = "qbk_sk_e2e_5f1c0d9a7b3e4d21";

  struct Exchange {
    std::string body;
    int status = 0;
    std::string eventID;  // of an accepting answer
    int remotePort = 0;   // the connection it came on
  };

  explicit ReceiptFake(std::string secret = kSecret);

  std::string origin() const { return server_.origin(); }
  ScriptedServer& server() { return server_; }

  ReceiptFake& answer(const std::string& needle, FakeResponse response);
  // Runs before each receipt is answered, outside the fake's lock (a gate, a delay).
  void beforeAnswer(std::function<void(const std::string& body)> hook);

  std::vector<Exchange> exchanges() const;
  std::vector<std::string> bodies() const;
  // Receipts the fake answered with 200 and an event ID (whatever then became of them).
  std::vector<std::string> acceptedBodies() const;
  // The distinct receipts accepted: the service's count of imported purchases.
  std::set<std::string> distinctAccepted() const;
  // The client connections the receipts came on.
  std::set<int> connections() const;
  void verify() const { server_.verify(); }

  static FakeResponse accepted(const std::string& eventID, bool deduplicated = false);
  static FakeResponse refused(int status, std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  FakeResponse handle(const FakeRequest& request);

  std::string secret_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, FakeResponse>> scripted_;
  std::function<void(const std::string&)> hook_;
  std::vector<Exchange> exchanges_;
  std::map<std::string, std::string> eventOfBody_;  // receipts accepted so far
  long long nextEventID_ = 1000;
  // Declared last, so that it goes first: its handlers, which use the members above, end before
  // those members do.
  ScriptedServer server_;
};

}  // namespace quillbank::testing
