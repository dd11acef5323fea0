#pragma once
// A stand-in for RevenueCat's V2 API on 127.0.0.1: projects, apps, products, entitlements,
// offerings, packages and package products served as paged lists, plus scripted one-time answers
// (429, redirects, 204, oversized or non-JSON bodies) for any path. Every request is recorded, and
// one without the expected headers, or with a method other than GET, fails the test.
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/scripted_server.h"

namespace quillbank::testing {

class RevenueCatFake {
 public:
  using Json = nlohmann::ordered_json;

  explicit RevenueCatFake(std::string apiKey = "sk_fake_revenuecat_key");
  // Serves HTTPS with this certificate (fakes/test_ca.h).
  RevenueCatFake(const ServerCertificate& tls, std::string apiKey);
  RevenueCatFake(const RevenueCatFake&) = delete;
  RevenueCatFake& operator=(const RevenueCatFake&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT", or "https://…" when serving TLS
  const std::string& apiKey() const { return apiKey_; }

  // The model. Items are listed in the order they were added.
  void addProject(const std::string& id, const std::string& name);
  // `type` is "app_store", "mac_app_store", "play_store" or any other store name; the identity
  // goes into the store object of that type (none for other stores).
  void addApp(const std::string& project, const std::string& id, const std::string& type, const std::string& identity);
  void addAppJSON(const std::string& project, Json app);
  void addProduct(const std::string& project, const std::string& id, const std::string& appID,
                  const std::string& storeID, const std::string& type = "subscription",
                  const std::string& displayName = "");
  void addEntitlement(const std::string& project, const std::string& id, const std::string& lookupKey,
                      const std::vector<std::string>& productIDs, const std::string& state = "active");
  void addOffering(const std::string& project, const std::string& id, const std::string& lookupKey,
                   bool current = false, const std::string& state = "active");
  void addPackage(const std::string& project, const std::string& offeringID, const std::string& id,
                  const std::string& lookupKey, std::optional<long long> position);
  void attach(const std::string& project, const std::string& packageID, const std::string& productID,
              const std::string& eligibility = "all");

  // A project with one app per store matching `bundleID` (App Store) and `packageName` (Google
  // Play) and one product in each, the App Store one named with characters that JSON output escapes;
  // both grant the entitlement "pro" and are offered in the monthly package of the current offering.
  void addMatchingProject(const std::string& id, const std::string& bundleID, const std::string& packageName);

  // Serves `items` for `path` instead of the model's list.
  void setList(const std::string& path, std::vector<Json> items);
  // Answers the next request to `path` (without its query) with `response`, before the model;
  // several scripts for one path are used in order.
  void script(const std::string& path, FakeResponse response);

  size_t pageSize = 100;         // items per page, at most the request's "limit"
  bool echoKeyInErrors = false;  // error bodies repeat the presented Authorization header

  std::vector<FakeRequest> received() const;
  // Request targets (path and query) as sent over HTTP, still escaped, in order.
  std::vector<std::string> requestTargets() const;
  size_t requestCount() const;

  // The service itself; the HTTP server calls it for every request.
  FakeResponse handle(const FakeRequest& request);

 private:
  FakeResponse listAnswer(const FakeRequest& request, const std::vector<Json>& items);
  std::optional<std::vector<Json>> listFor(const std::string& path, const FakeRequest& request) const;
  std::optional<Json> product(const std::string& project, const std::string& id) const;
  FakeResponse error(int status, const std::string& type, const std::string& message, const FakeRequest& request) const;

  struct Association {
    std::string productID, eligibility;
  };
  std::string apiKey_;
  mutable std::mutex mutex_;
  std::vector<Json> projects_;
  std::map<std::string, std::vector<Json>> apps_, products_, entitlements_, offerings_, packages_;
  std::map<std::string, std::vector<std::string>> entitlementProducts_;  // "project/entitlement"
  std::map<std::string, std::vector<Association>> packageProducts_;      // "project/package"
  std::map<std::string, std::vector<Json>> rawLists_;
  std::map<std::string, std::vector<FakeResponse>> scripts_;
  std::vector<FakeRequest> received_;
  // Last, so that it stops serving before the model it answers from goes away.
  ScriptedServer server_;
};

}  // namespace quillbank::testing
