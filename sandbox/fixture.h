#pragma once
// The store fixture: the products that the sandbox's stand-in App Store and Google Play report for
// an app once its store is connected.
#include <map>
#include <string>
#include <vector>

#include "catalogimport/records.h"

namespace quillbank::sandbox {

// This class holds the fixture file's products. The file is a JSON object with the members "apple"
// and "google"; each is either a list of products (served to every app) or an object from an app's
// bundle ID or package name to its list, where "*" stands for any other app.
class StoreFixture {
 public:
  StoreFixture() = default;
  // Reads and checks the file; throws platform::Error naming what is wrong.
  static StoreFixture load(const std::string& path);

  // The products of `platform` ("apple" or "google") for the app with this store identity.
  const std::vector<catalogimport::Product>& products(const std::string& platform,
                                                      const std::string& storeIdentity) const;
  bool empty() const { return byIdentity_.empty(); }

 private:
  // (platform, identity or "*") -> products
  std::map<std::pair<std::string, std::string>, std::vector<catalogimport::Product>> byIdentity_;
};

}  // namespace quillbank::sandbox
