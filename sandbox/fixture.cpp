/*
 * Loads a JSON file of store products and transactions into a StoreFixture, checking every entry
 * on the way. StoreFixture::load reads the file with a size cap, parses it and hands each
 * top-level member to readProducts or readTransactions; the first broken rule ends the load
 * through fail, so no partly filled fixture is returned. Product lists are keyed by platform and
 * store identity, with "*" as the identity of a list that serves the whole platform.
 * StoreFixture::products later looks up the exact identity first and that shared list second.
 */
#include "sandbox/fixture.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "catalogimport/text_rules.h"
#include "evidence/start_time.h"
#include "platform/error.h"
#include "platform/valid_text.h"

namespace quillbank::sandbox {

using platform::fail;
using platform::Json;

namespace {

constexpr std::streamsize kMaxFixtureBytes = 16 << 20;

// Reads one product list for `platform`; `where` only names the list in messages. Order is kept
// and repeated products are not merged.
std::vector<catalogimport::Product> readProducts(const Json& list, const std::string& platform,
                                                 const std::string& where) {
  if (!list.is_array()) fail("store fixture: %s must be a list of products", where);
  std::vector<catalogimport::Product> products;
  for (const auto& item : list) {
    catalogimport::Product product;
    try {
      catalogimport::from_json(item, product);
    } catch (const std::exception& e) {
      fail("store fixture: a product of %s is malformed: %s", where, e.what());
    }
    // A product may leave out its platform and inherit the list's, but naming a different one is
    // an error.
    if (product.platform.empty()) product.platform = platform;
    if (product.platform != platform) fail("store fixture: %s lists a product of another platform", where);
    if (!catalogimport::validText(product.productID, catalogimport::kMaxTextBytes)) {
      fail("store fixture: %s has a product without a valid product_id", where);
    }
    products.push_back(std::move(product));
  }
  return products;
}

// 2026-01-01T00:00:00Z: the purchase date of a transaction that gives none.
constexpr int64_t kDefaultPurchaseDateMs = 1767225600000;
constexpr size_t kMaxIDBytes = 256;

// Whether `text` has 1 to 256 bytes, all of them among `allowed`. Empty text is refused
// explicitly, since the character search alone would pass it.
bool hasOnly(const std::string& text, const char* allowed) {
  return !text.empty() && text.size() <= kMaxIDBytes && text.find_first_not_of(allowed) == std::string::npos;
}

constexpr const char* kDigits = "0123456789";
// Google's order IDs, such as GPA.3312-5678-9012-34567..0, and other IDs that need no escaping.
constexpr const char* kOrderIDCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_";

// Checks only the shape, 8-4-4-4-12 hex digits in either letter case, not the version or variant
// bits.
bool isUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast is needed because isxdigit is undefined for negative values, which a char above
    // 0x7F can be.
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Reads one entry of "transactions"; `where` names it in messages.
FixtureTransaction readTransaction(const Json& item, const std::string& where) {
  static const std::set<std::string> kMembers = {
      "platform",     "transaction_id", "original_transaction_id", "app_user_id", "product_id",
      "product_type", "environment",    "app_account_token",       "app",         "purchase_date"};
  if (!item.is_object()) fail("store fixture: %s must be an object", where);
  // Refusing unknown names turns a misspelt optional member into an error instead of a silent
  // default. The string check also lets `text` below convert any member without a type error.
  for (const auto& [name, value] : item.items()) {
    if (!kMembers.count(name)) fail("store fixture: %s has an unknown member \"%s\"", where, name);
    if (!value.is_string()) fail("store fixture: %s: \"%s\" must be a string", where, name);
  }
  // A missing member reads as "", so the checks below treat missing and empty alike unless they
  // ask `contains`.
  auto text = [&item](const char* name) { return item.contains(name) ? item[name].get<std::string>() : ""; };
  // The values are matched to the fields by position, so this order must follow the declaration of
  // FixtureTransaction.
  FixtureTransaction t{text("platform"),    text("transaction_id"),    text("original_transaction_id"),
                       text("app_user_id"), text("product_id"),        text("product_type"),
                       text("environment"), text("app_account_token"), text("app")};
  if (t.platform != "apple" && t.platform != "google") {
    fail("store fixture: %s: platform must be apple or google", where);
  }
  bool apple = t.platform == "apple";
  const char* idRule = apple ? "digits" : "letters, digits, '.', '-' and '_'";
  if (!hasOnly(t.id, apple ? kDigits : kOrderIDCharacters)) {
    fail("store fixture: %s: transaction_id must be %s (at most %d)", where, idRule, kMaxIDBytes);
  }
  // A Google ID loses its renewal suffix: GPA.3312-5678-9012-34567..0 gives
  // GPA.3312-5678-9012-34567, and an ID without ".." is kept whole. An ID that begins with ".."
  // gives an empty original ID, which the next check refuses.
  if (t.originalID.empty()) t.originalID = apple ? t.id : t.id.substr(0, t.id.find(".."));
  if (!hasOnly(t.originalID, apple ? kDigits : kOrderIDCharacters)) {
    fail("store fixture: %s: original_transaction_id must be %s (at most %d)", where, idRule, kMaxIDBytes);
  }
  if (!platform::validText(t.appUserID, 512)) fail("store fixture: %s needs a valid app_user_id", where);
  if (!catalogimport::validText(t.productID, catalogimport::kMaxTextBytes)) {
    fail("store fixture: %s needs a valid product_id", where);
  }
  if (t.productType != "subscription" && t.productType != "one_time_product") {
    fail("store fixture: %s: product_type must be subscription or one_time_product", where);
  }
  if (t.environment != "production" && t.environment != "sandbox") {
    fail("store fixture: %s: environment must be production or sandbox", where);
  }
  if (!t.appAccountToken.empty() && (!apple || !isUUID(t.appAccountToken))) {
    fail("store fixture: %s: app_account_token must be a UUID, and only Apple transactions carry one", where);
  }
  // Tests presence rather than emptiness, so an "app" that is given but empty is still validated,
  // while an absent one simply stays "".
  if (item.contains("app") && !platform::validText(t.app, 255)) {
    fail("store fixture: %s: app must be valid text", where);
  }
  t.purchaseDateMs = kDefaultPurchaseDateMs;
  if (item.contains("purchase_date")) {
    auto date = evidence::parseStartTime(text("purchase_date"));
    if (!date) fail("store fixture: %s: purchase_date must be a date such as 2026-01-31T12:00:00Z", where);
    t.purchaseDateMs = *date;
  }
  return t;
}

std::vector<FixtureTransaction> readTransactions(const Json& list) {
  if (!list.is_array()) fail("store fixture: transactions must be a list");
  std::vector<FixtureTransaction> transactions;
  // Keyed by platform and ID without the environment: an Apple and a Google entry may share an ID,
  // but one Apple ID cannot appear in both production and sandbox.
  std::set<std::pair<std::string, std::string>> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    FixtureTransaction t = readTransaction(list[i], "transaction " + std::to_string(i + 1));
    // The key is copied into the set before `t` is moved into the list, and the message still
    // needs both values.
    if (!seen.insert({t.platform, t.id}).second) {
      fail("store fixture: transaction %d: %s %s is listed twice", i + 1, t.platform, t.id);
    }
    transactions.push_back(std::move(t));
  }
  return transactions;
}

}  // namespace

StoreFixture StoreFixture::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail("could not open the store fixture %s", path);
  // One byte more than the limit is requested, so a file of exactly 16 MiB passes and a longer one
  // shows itself without being read whole.
  std::string text(static_cast<size_t>(kMaxFixtureBytes) + 1, '\0');
  file.read(text.data(), kMaxFixtureBytes + 1);
  // A file shorter than the buffer sets the end and fail bits, which is the normal case here; only
  // the bad bit means a read error.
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
    // Has to come before the platform check, which would refuse this name as an unknown platform.
    if (platform == "transactions") {
      fixture.transactions_ = readTransactions(value);
      continue;
    }
    if (platform != "apple" && platform != "google") fail("store fixture: unknown platform %s", platform);
    if (value.is_array()) {
      // A plain list applies to every identity of the platform that has no list of its own.
      fixture.byIdentity_[{platform, "*"}] = readProducts(value, platform, platform);
      continue;
    }
    if (!value.is_object()) fail("store fixture: %s must be a list or an object of lists", platform);
    for (const auto& [identity, list] : value.items()) {
      // An identity written as "*" lands on the same key as a plain list, so an object can hold
      // both specific lists and a fallback.
      fixture.byIdentity_[{platform, identity}] = readProducts(list, platform, platform + " " + identity);
    }
  }
  return fixture;
}

// The reference points into this fixture, or to a static empty list when nothing matches, so it
// must not be used after the fixture is gone.
const std::vector<catalogimport::Product>& StoreFixture::products(const std::string& platform,
                                                                  const std::string& storeIdentity) const {
  static const std::vector<catalogimport::Product> kNone;
  // An identity listed with no products is still a match and returns its empty list; it does not
  // fall back to "*".
  if (auto it = byIdentity_.find({platform, storeIdentity}); it != byIdentity_.end()) return it->second;
  if (auto it = byIdentity_.find({platform, "*"}); it != byIdentity_.end()) return it->second;
  return kNone;
}

}  // namespace quillbank::sandbox
