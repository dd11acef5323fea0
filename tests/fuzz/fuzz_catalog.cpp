// Reads arbitrary bytes as a JSON catalog and normalizes it: no crash, at most 100 issues, and a
// result in canonical order that normalizes to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../catalogimport/canonical_order.h"
#include "catalogimport/normalize.h"
#include "platform/error.h"

using namespace quillbank;
using namespace quillbank::catalogimport;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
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
  require(inCanonicalOrder(result.catalog));
  require(result.catalog.notes.size() <= kMaxNotes);
  require(normalize(result.catalog).catalog == result.catalog);
  // The result always encodes (invalid UTF-8 is replaced, never thrown).
  require(!platform::encodeJSON(result.catalog).empty());
  return 0;
}
