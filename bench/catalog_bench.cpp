// Normalization of the largest catalog that normalize() still examines (8,000 entries), beside
// the yardstick of decoding the same catalog from its JSON text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "catalogimport/normalize.h"

using namespace quillbank::catalogimport;

namespace {

// 2,000 products, 1,000 access levels, 3,000 mappings and 200 product sets of 9 packages each:
// 8,000 entries in shuffled order, with realistic IDs and every kind of entry valid.
Catalog largeCatalog() {
  Catalog c;
  c.version = 1;
  c.source = "manual";
  auto productID = [](int i) { return "com.example.app.product_" + std::to_string(i); };
  for (int i = 0; i < 2000; ++i) {
    bool google = i % 2;
    Product p{google ? "google" : "apple", productID(i), "Product " + std::to_string(i), "subscription", {}};
    if (google) p.basePlanIDs = {"monthly", "annual", "weekly"};
    c.products.push_back(p);
  }
  for (int i = 0; i < 1000; ++i)
    c.accessLevels.push_back({"access_" + std::to_string(i), "Access " + std::to_string(i)});
  for (int i = 0; i < 3000; ++i) {
    int product = i % 2000;
    c.mappings.push_back(
        {product % 2 ? "google" : "apple", productID(product), "access_" + std::to_string(i % 1000), "store_managed"});
  }
  for (int s = 0; s < 200; ++s) {
    ProductSet set{"offering_" + std::to_string(s), "Offering " + std::to_string(s), {}};
    for (int k = 8; k >= 0; --k) {
      int product = (s * 9 + k) % 2000;
      bool google = product % 2;
      set.packages.push_back({"package_" + std::to_string(k), google ? "google" : "apple", productID(product),
                              "monthly", k, google ? "monthly" : ""});
    }
    c.productSets.push_back(set);
  }
  std::mt19937 rng(7);
  std::shuffle(c.products.begin(), c.products.end(), rng);
  std::shuffle(c.accessLevels.begin(), c.accessLevels.end(), rng);
  std::shuffle(c.mappings.begin(), c.mappings.end(), rng);
  std::shuffle(c.productSets.begin(), c.productSets.end(), rng);
  return c;
}

void BM_Normalize8000(benchmark::State& state) {
  Catalog input = largeCatalog();
  if (countEntries(input) != 8000) state.SkipWithError("the catalog must hold 8,000 entries");
  for (auto _ : state) {
    NormalizeResult result = normalize(input);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Normalize8000)->Unit(benchmark::kMillisecond);

// Yardstick: every caller decodes a catalog before normalizing it.
void BM_DecodeJSON8000(benchmark::State& state) {
  std::string text = quillbank::platform::encodeJSON(largeCatalog());
  for (auto _ : state) {
    Catalog decoded = parseCatalog(text);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeJSON8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
