#include "evidence/pooled_transport.h"

#include <memory>
#include <mutex>
#include <vector>

namespace quillbank::evidence {

namespace {

// This class hands out idle clients, making one when every client is busy.
class ClientPool {
 public:
  std::unique_ptr<platform::HttpClient> take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::make_unique<platform::HttpClient>();
    auto client = std::move(idle_.back());
    idle_.pop_back();
    return client;
  }
  void give(std::unique_ptr<platform::HttpClient> client) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(client));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::HttpClient>> idle_;
};

}  // namespace

StoreTransport pooledTransport() {
  auto pool = std::make_shared<ClientPool>();
  StoreTransport transport;
  transport.send = [pool](const platform::Context& context, const platform::HttpRequest& request) {
    auto client = pool->take();
    // A client whose send threw may hold a broken transfer: it is dropped rather than given back.
    platform::HttpResponse response = client->send(context, request);
    pool->give(std::move(client));
    return response;
  };
  return transport;
}

}  // namespace quillbank::evidence
