#pragma once
// The store fixture: the products that the sandbox's stand-in App Store and Google Play report for
// an app once its store is connected, and the purchases that the stores' evidence stand-ins serve.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalogimport/records.h"

namespace quillbank::sandbox {

// One purchase that the stores' stand-ins know: an Apple transaction or a Google order.
struct FixtureTransaction {
  std::string platform;    // "apple" or "google"
  std::string id;          // Apple's transaction ID (digits) or Google's order ID
  std::string originalID;  // the lineage's first purchase; the ID itself when not given
  std::string appUserID;   // whom the purchase belongs to in the demo's export
  std::string productID;
  std::string productType;      // "subscription" or "one_time_product"
  std::string environment;      // "production" or "sandbox"
  std::string appAccountToken;  // Apple only, a UUID; "" when not given
  std::string app;              // bundle ID or package name; "" for the one given on the command line
  int64_t purchaseDateMs = 0;   // milliseconds since the epoch
};

// This class holds the fixture file's products and transactions. The file is a JSON object with the
// members "apple" and "google"; each is either a list of products (served to every app) or an object
// from an app's bundle ID or package name to its list, where "*" stands for any other app. Its member
// "transactions" lists purchases: objects with platform, transaction_id, original_transaction_id
// (optional), app_user_id, product_id, product_type, environment, app_account_token (optional, Apple),
// app (optional) and purchase_date (optional, ISO 8601).
class StoreFixture {
 public:
  StoreFixture() = default;
  // Reads and checks the file; throws platform::Error naming what is wrong.
  static StoreFixture load(const std::string& path);

  // The products of `platform` ("apple" or "google") for the app with this store identity.
  const std::vector<catalogimport::Product>& products(const std::string& platform,
                                                      const std::string& storeIdentity) const;
  bool empty() const { return byIdentity_.empty(); }
  const std::vector<FixtureTransaction>& transactions() const { return transactions_; }

 private:
  std::vector<FixtureTransaction> transactions_;
  // (platform, identity or "*") -> products
  std::map<std::pair<std::string, std::string>, std::vector<catalogimport::Product>> byIdentity_;
};

}  // namespace quillbank::sandbox
