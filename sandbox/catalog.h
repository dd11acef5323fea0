#pragma once
// Catalog imports: reading a catalog file (the CSV template's columns or portable catalog JSON),
// normalizing it, and comparing it with the app's stored catalog into a plan whose digest guards
// the apply.
#include <string>
#include <utility>
#include <vector>

#include "catalogimport/records.h"

namespace quillbank::sandbox {

namespace ci = catalogimport;

using catalogimport::kMaxCatalogBytes;

// The body of a preview or apply.
struct ImportRequest {
  std::string format;  // "csv" or "json"; anything else is reported as an issue
  std::string content;
  bool activateCurrent = false;
};

// What the app already has. Sets carry their packages.
struct StoredCatalog {
  std::vector<ci::Product> products;
  std::vector<ci::AccessLevel> accessLevels;
  std::vector<ci::Mapping> mappings;
  std::vector<ci::ProductSet> productSets;
  std::string currentProductSet;
};

// The entries an apply adds.
struct Additions {
  std::vector<ci::Product> products;
  std::vector<ci::AccessLevel> accessLevels;
  std::vector<ci::Mapping> mappings;
  std::vector<ci::ProductSet> productSets;                    // new sets, without their packages
  std::vector<std::pair<std::string, ci::Package>> packages;  // (set key, package)
  std::string activateSet;                                    // identifier of the set to make current, or ""
};

struct PlanOutcome {
  ci::Plan plan;
  Additions additions;
};

// The key of a product set: its identifier in lower case (set identifiers ignore letter case).
std::string setKey(const std::string& identifier);

// Reads the content as the request's format. Problems in the file become issues; when the file
// cannot be read at all, `readable` is false and the catalog is empty.
ci::Catalog readCatalog(const ImportRequest& request, std::vector<ci::Issue>& issues, bool& readable);

// Normalizes the request's catalog and compares it with `stored`: each entry is created, kept, or
// in conflict. The digest is the SHA-256 of the plan's canonical form (bound to the app).
PlanOutcome buildPlan(const std::string& appID, const ImportRequest& request, const StoredCatalog& stored);

// A digest of the request itself, to recognise the repeat of an applied import.
std::string requestDigest(const ImportRequest& request);

}  // namespace quillbank::sandbox
