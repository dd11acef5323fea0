// Reads arbitrary bytes as a JSON catalog and normalizes it: no crash, at most 100 issues, and a
// result in canonical order that normalizes to itself.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "catalogimport/normalize.h"
#include "platform/error.h"

using namespace quillbank;
using namespace quillbank::catalogimport;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool lowerLess(const std::string& a, const std::string& b) {
  std::string la = a, lb = b;
  for (char& c : la) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return la < lb;
}

void requireCanonical(const Catalog& c) {
  require(std::is_sorted(c.Products.begin(), c.Products.end(), [](const Product& a, const Product& b) {
    return std::tie(a.Platform, a.ProductID) < std::tie(b.Platform, b.ProductID);
  }));
  require(std::is_sorted(c.AccessLevels.begin(), c.AccessLevels.end(),
                         [](const AccessLevel& a, const AccessLevel& b) { return a.LookupKey < b.LookupKey; }));
  require(std::is_sorted(c.Mappings.begin(), c.Mappings.end(), [](const Mapping& a, const Mapping& b) {
    return std::tie(a.Platform, a.ProductID, a.AccessLevelKey) < std::tie(b.Platform, b.ProductID, b.AccessLevelKey);
  }));
  require(std::is_sorted(c.ProductSets.begin(), c.ProductSets.end(),
                         [](const ProductSet& a, const ProductSet& b) { return lowerLess(a.Identifier, b.Identifier); }));
  for (const ProductSet& s : c.ProductSets) {
    require(std::is_sorted(s.Packages.begin(), s.Packages.end(),
                           [](const Package& a, const Package& b) { return a.Position < b.Position; }));
  }
  require(c.Notes.size() <= kMaxNotes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Catalog input;
  try {
    input = parseCatalog(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const platform::Error&) {
    return 0;  // not a catalog
  }
  NormalizeResult result = normalize(input);
  require(result.issues.size() <= kMaxIssues);
  if (countEntries(input) > kMaxInputEntries) {
    require(result.issues.size() == 1 && result.catalog == input);
    return 0;
  }
  requireCanonical(result.catalog);
  require(normalize(result.catalog).catalog == result.catalog);
  // The result always encodes (invalid UTF-8 is replaced, never thrown).
  require(!platform::encodeJSON(result.catalog).empty());
  return 0;
}
