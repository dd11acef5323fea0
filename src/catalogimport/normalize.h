#pragma once
// Local checking and canonical ordering of a whole portable catalog.
#include <vector>

#include "catalogimport/records.h"

namespace quillbank::catalogimport {

// Limits of a catalog.
constexpr long long kMaxEntries = 2000;       // entries of a normalized catalog
constexpr long long kMaxInputEntries = 8000;  // above this normalize() stops before any check
constexpr size_t kMaxIssues = 100;
constexpr size_t kMaxNotes = 100;
constexpr size_t kMaxBasePlans = 100;
constexpr long long kMaxPosition = 1000;

struct NormalizeResult {
  Catalog catalog;
  std::vector<Issue> issues;  // in the order found; at most kMaxIssues; empty when all checks pass
};

// Products + access levels + mappings + product sets + the packages of every set.
long long countEntries(const Catalog& catalog);

// Checks `input` and brings it into its canonical form: defaults filled in, invalid entries
// dropped, repeats merged (products, access levels and mappings: the last definition wins;
// packages and product sets: the first), and every list sorted by bytes. Version, source, store
// identities and the current product set are kept as given; at most 100 notes are kept.
// Never throws for catalog content: everything it finds is an Issue. An input of more than 8,000
// entries comes back unchanged with the single "limit" issue.
NormalizeResult normalize(const Catalog& input);

}  // namespace quillbank::catalogimport
