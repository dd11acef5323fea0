/*
 * Loads a JSON file of store products into a map and answers lookups from it. StoreFixture::load
 * reads the file under a size limit, parses it, and passes each product list through readProducts,
 * so a fixture it returns holds checked products. A list given directly for a platform is stored
 * under the identity "*", which is also the fallback key that products tries after an exact match.
 * Problems are thrown during loading, while a lookup that finds nothing gives an empty list.
 */
#include "sandbox/fixture.h"

#include <fstream>
#include <sstream>

#include "catalogimport/text_rules.h"
#include "platform/error.h"

namespace quillbank::sandbox {

using platform::fail;
using platform::Json;

namespace {

constexpr std::streamsize kMaxFixtureBytes = 16 << 20;

std::vector<catalogimport::Product> readProducts(const Json& list, const std::string& platform,
                                                 const std::string& where) {
  if (!list.is_array()) fail("store fixture: %s must be a list of products", where);
  std::vector<catalogimport::Product> products;
  for (const auto& item : list) {
    catalogimport::Product product;
    try {
      // Conversion errors are caught here so that the message can name the list that holds the bad
      // product.
      catalogimport::from_json(item, product);
    } catch (const std::exception& e) {
      fail("store fixture: a product of %s is malformed: %s", where, e.what());
    }
    // A product may leave out its platform and takes that of the enclosing member. One that names
    // the other platform is refused, not moved.
    if (product.platform.empty()) product.platform = platform;
    if (product.platform != platform) fail("store fixture: %s lists a product of another platform", where);
    if (!catalogimport::validText(product.productID, catalogimport::kMaxTextBytes)) {
      fail("store fixture: %s has a product without a valid product_id", where);
    }
    products.push_back(std::move(product));
  }
  return products;
}

}  // namespace

StoreFixture StoreFixture::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail("could not open the store fixture %s", path);
  // The extra byte reveals an oversized file: one of exactly 16777216 bytes passes, while a longer
  // one fills the buffer to 16777217 and is refused.
  std::string text(static_cast<size_t>(kMaxFixtureBytes) + 1, '\0');
  file.read(text.data(), kMaxFixtureBytes + 1);
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case, so only
  // badbit counts as a read error.
  if (file.bad()) fail("could not read the store fixture %s", path);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > static_cast<size_t>(kMaxFixtureBytes)) fail("the store fixture %s exceeds 16 MiB", path);

  Json document;
  try {
    document = platform::parseJSON(text);
  } catch (const std::exception& e) {
    fail("store fixture %s: %s", path, e.what());
  }
  if (!document.is_object()) fail("store fixture %s must be a JSON object with \"apple\" and \"google\"", path);

  StoreFixture fixture;
  for (const auto& [platform, value] : document.items()) {
    if (platform != "apple" && platform != "google") fail("store fixture: unknown platform %s", platform);
    if (value.is_array()) {
      fixture.byIdentity_[{platform, "*"}] = readProducts(value, platform, platform);
      continue;
    }
    if (!value.is_object()) fail("store fixture: %s must be a list or an object of lists", platform);
    for (const auto& [identity, list] : value.items()) {
      fixture.byIdentity_[{platform, identity}] = readProducts(list, platform, platform + " " + identity);
    }
  }
  return fixture;
}

const std::vector<catalogimport::Product>& StoreFixture::products(const std::string& platform,
                                                                  const std::string& storeIdentity) const {
  static const std::vector<catalogimport::Product> kNone;
  // An exact entry wins even when its list is empty, so one app can be given no products while "*"
  // serves the others.
  if (auto it = byIdentity_.find({platform, storeIdentity}); it != byIdentity_.end()) return it->second;
  if (auto it = byIdentity_.find({platform, "*"}); it != byIdentity_.end()) return it->second;
  // The static empty list gives the returned reference something to refer to after the call.
  return kNone;
}

}  // namespace quillbank::sandbox
