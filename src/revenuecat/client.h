#pragma once
// Read-only client of RevenueCat's V2 REST API: one authenticated GET with its request budget,
// rate-limit waits and answer bounds, and the paged list reader built on it.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "platform/url.h"
#include "revenuecat/records.h"

namespace quillbank::revenuecat {

// Sends one request; throws on a transport failure (a cancelled or expired context included).
using Transport = std::function<platform::HttpResponse(const platform::Context&, const platform::HttpRequest&)>;
using Notify = std::function<void(const std::string&)>;

// A transport over one platform::HttpClient (connections reused, redirects never followed).
Transport httpTransport();

// This class reads one RevenueCat project for one command run; the API key only ever goes into the
// Authorization header of requests to `base`.
class Client {
 public:
  static constexpr long long kRequestBudget = 300;
  static constexpr int kAttempts = 3;
  static constexpr size_t kMaxAnswer = 4u << 20;
  static constexpr int kMaxPages = 30;
  static constexpr size_t kMaxItems = 2000;

  Client(std::string key, std::string base, Transport transport);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Notify notify;                               // progress lines (rate-limit waits); may be empty
  platform::Wait wait = platform::realWait();  // between rate-limited attempts; tests inject their own
  std::chrono::milliseconds timeout{30000};    // per request

  long long requests() const { return requests_; }

  // One logical GET of base + path (the path carries its query); hands the decoded JSON body to
  // `decode`, whose failure counts as an invalid answer.
  void get(const platform::Context& ctx, const std::string& path,
           const std::function<void(const platform::Json&)>& decode);

  // Every item of a paged list, in RevenueCat's order.
  template <typename Item>
  std::vector<Item> list(const platform::Context& ctx, const std::string& path) {
    std::vector<Item> items;
    listPages(ctx, path, [&items](const platform::Json& json) {
      Page<Item> page;
      decode(json, page);
      for (auto& item : page.items) items.push_back(std::move(item));
      return std::make_pair(items.size(), std::move(page.next));
    });
    return items;
  }

  std::vector<Project> projects(const platform::Context& ctx);
  std::vector<App> apps(const platform::Context& ctx, const std::string& projectID);

 private:
  // Reads one page: appends its items and returns the total collected so far and the next link.
  using PageReader = std::function<std::pair<size_t, std::string>(const platform::Json&)>;
  void listPages(const platform::Context& ctx, const std::string& path, const PageReader& readPage);
  // The "starting_after" values of a next link that stays on this list, else throws.
  std::vector<std::string> nextCursor(const std::string& link, const std::string& listPath) const;

  platform::Secret key_;
  std::string base_;
  std::optional<platform::UrlRef> baseRef_;
  Transport transport_;
  long long requests_ = 0;
};

// Seconds to wait after a 429 answer: Retry-After as a plain positive integer, at most 60; else 2.
int retryAfterSeconds(const std::string& header);

}  // namespace quillbank::revenuecat
