// The import plan: the normalized catalog compared with the app's stored catalog, entry by entry.
#include "sandbox/catalog.h"

#include <map>

#include "catalogimport/normalize.h"
#include "platform/json.h"
#include "platform/text.h"
#include "sandbox/crypto.h"

namespace quillbank::sandbox {

namespace {

using platform::Json;

// This class walks the normalized catalog against the stored one and writes the plan's changes and
// counts, and the additions an apply would make.
class Comparison {
 public:
  // Holds references only, so the caller's stored catalog, plan and additions must outlive this
  // object. The lists passed to the methods below are members of that same plan: the methods
  // append to its changes and counts, and must leave plan_.catalog alone while they loop over it.
  Comparison(const StoredCatalog& stored, ci::Plan& plan, Additions& additions)
      : stored_(stored), plan_(plan), additions_(additions) {}

  void products(const std::vector<ci::Product>& products) {
    std::map<std::pair<std::string, std::string>, const ci::Product*> index;
    for (const auto& p : stored_.products) index[{p.platform, p.productID}] = &p;
    for (const auto& product : products) {
      std::string id = product.platform + "/" + product.productID;
      auto it = index.find({product.platform, product.productID});
      if (it == index.end()) {
        create("product", id, "new product");
        additions_.products.push_back(product);
      } else if (*it->second == product) {
        keep("product", id, "already in the catalog");
      } else {
        // A conflict is reported but puts nothing in additions_; an import adds entries and does
        // not overwrite a stored one.
        conflict("product", id, "differs from the stored product's " + productDifferences(*it->second, product));
      }
    }
  }

  void accessLevels(const std::vector<ci::AccessLevel>& levels) {
    std::map<std::string, const ci::AccessLevel*> index;
    for (const auto& a : stored_.accessLevels) index[a.lookupKey] = &a;
    for (const auto& level : levels) {
      auto it = index.find(level.lookupKey);
      if (it == index.end()) {
        create("access_level", level.lookupKey, "new access level");
        additions_.accessLevels.push_back(level);
      } else if (*it->second == level) {
        keep("access_level", level.lookupKey, "already in the catalog");
      } else {
        conflict("access_level", level.lookupKey, "the stored access level has another display name");
      }
    }
  }

  void mappings(const std::vector<ci::Mapping>& mappings) {
    std::map<std::tuple<std::string, std::string, std::string>, const ci::Mapping*> index;
    for (const auto& m : stored_.mappings) index[{m.platform, m.productID, m.accessLevelKey}] = &m;
    for (const auto& mapping : mappings) {
      std::string id = mapping.platform + "/" + mapping.productID + " \u2192 " + mapping.accessLevelKey;
      auto it = index.find({mapping.platform, mapping.productID, mapping.accessLevelKey});
      if (it == index.end()) {
        create("mapping", id, "new mapping");
        additions_.mappings.push_back(mapping);
      } else if (*it->second == mapping) {
        keep("mapping", id, "already in the catalog");
      } else {
        conflict("mapping", id, "the stored mapping has another grant mode");
      }
    }
  }

  void productSets(const std::vector<ci::ProductSet>& sets) {
    std::map<std::string, const ci::ProductSet*> index;
    // Sets are indexed by lower-cased identifier, so a stored Main and an incoming main meet here.
    // The exact comparison further down then makes that pair a conflict instead of a second set.
    for (const auto& s : stored_.productSets) index[setKey(s.identifier)] = &s;
    for (const auto& set : sets) {
      std::string key = setKey(set.identifier);
      auto it = index.find(key);
      const ci::ProductSet* storedSet = it == index.end() ? nullptr : it->second;
      if (!storedSet) {
        create("product_set", set.identifier, "new product set");
        // The set goes in without its packages. They follow one by one through comparePackage,
        // which gives new and existing sets the same path and avoids adding a package twice.
        additions_.productSets.push_back({set.identifier, set.displayName, {}});
      } else if (storedSet->identifier == set.identifier && storedSet->displayName == set.displayName) {
        keep("product_set", set.identifier, "already in the catalog");
      } else {
        conflict("product_set", set.identifier,
                 "the stored set " + storedSet->identifier + " is written or named differently");
      }
      // Runs for a conflicting set too, so the plan also lists what happens to its packages.
      for (const auto& package : set.packages) comparePackage(key, set.identifier, storedSet, package);
    }
  }

 private:
  // Looks for a stored package with the same identifier and for one at the same position. The
  // identifier decides first: with monthly stored at 1, an incoming monthly at 2 differs from the
  // stored package, while an incoming annual at 1 finds its position taken. For a new set
  // storedSet is null, neither is found, and the package is created.
  void comparePackage(const std::string& key, const std::string& setID, const ci::ProductSet* storedSet,
                      const ci::Package& package) {
    std::string id = setID + "/" + package.identifier;
    const ci::Package* same = nullptr;
    const ci::Package* samePosition = nullptr;
    if (storedSet) {
      for (const auto& p : storedSet->packages) {
        if (p.identifier == package.identifier) same = &p;
        if (p.position == package.position) samePosition = &p;
      }
    }
    if (same && *same == package) {
      keep("package", id, "already in the catalog");
    } else if (same) {
      conflict("package", id, "differs from the stored package");
    } else if (samePosition) {
      conflict("package", id,
               "position " + std::to_string(package.position) + " is taken by the stored package " +
                   samePosition->identifier);
    } else {
      create("package", id, "new package");
      // Carries the lower-cased set key, not setID, because storeAdditions writes it straight into
      // the set_key column that links packages to their set.
      additions_.packages.emplace_back(key, package);
    }
  }

  // Platform and product ID already match through the index, so the remaining fields are compared.
  // A changed name and changed base plans give "display name, base plans".
  static std::string productDifferences(const ci::Product& stored, const ci::Product& incoming) {
    std::string out;
    auto add = [&out](const char* what) { out += out.empty() ? what : std::string(", ") + what; };
    if (stored.displayName != incoming.displayName) add("display name");
    if (stored.productType != incoming.productType) add("product type");
    if (stored.basePlanIDs != incoming.basePlanIDs) add("base plans");
    return out;
  }

  void create(const char* resource, const std::string& id, const char* detail) {
    plan_.changes.push_back({resource, id, "create", detail});
    ++plan_.counts.create;
  }
  void keep(const char* resource, const std::string& id, const char* detail) {
    plan_.changes.push_back({resource, id, "keep", detail});
    ++plan_.counts.keep;
  }
  void conflict(const char* resource, const std::string& id, const std::string& detail) {
    plan_.changes.push_back({resource, id, "conflict", detail});
    ++plan_.counts.conflicts;
  }

  const StoredCatalog& stored_;
  ci::Plan& plan_;
  Additions& additions_;
};

// Settles which product set becomes current, when the request asks for it.
void planActivation(const ImportRequest& request, const StoredCatalog& stored, PlanOutcome& outcome) {
  ci::Plan& plan = outcome.plan;
  const std::string& wanted = plan.catalog.currentProductSet;
  if (wanted.empty()) {
    if (request.activateCurrent) plan.notes.push_back("The catalog names no current product set; none is activated.");
    return;
  }
  if (!request.activateCurrent) {
    plan.notes.push_back("The catalog names " + wanted +
                         " as the current product set; import with --activate-current to make it current.");
    return;
  }
  std::string key = setKey(wanted);
  const ci::ProductSet* set = nullptr;
  for (const auto& s : plan.catalog.productSets) {
    if (setKey(s.identifier) == key) set = &s;
  }
  if (!set) return;  // normalization reported it
  // With no current set stored, the left side is empty and cannot equal the key of a non-empty
  // name, so activation goes ahead.
  if (setKey(stored.currentProductSet) == key) {
    plan.notes.push_back(stored.currentProductSet + " is already the current product set.");
    return;
  }
  // Activation is kept out of the create count, which is why buildPlan tests activateSet
  // separately when it sets canApply.
  outcome.additions.activateSet = set->identifier;
  plan.currentProductSet = set->identifier;
  plan.changes.push_back({"product_set", set->identifier, "activate", "becomes the app's current product set"});
}

// Takes the plan by value so that clearing the digest leaves the caller's plan alone. Clearing it
// keeps the hash independent of an earlier digest. The app ID and activation flag are hashed too,
// so a digest previewed for one app does not fit the same plan for another.
std::string planDigest(const std::string& appID, bool activateCurrent, ci::Plan plan) {
  plan.digest.clear();
  Json planJSON;
  ci::to_json(planJSON, plan);
  Json canonical = Json::object();
  canonical["app"] = appID;
  canonical["activate_current"] = activateCurrent;
  canonical["plan"] = planJSON;
  return platform::sha256Hex(platform::encodeJSON(canonical));
}

}  // namespace

// The result is stored in the set_key columns as well as used for lookups, so a change to this
// rule would cut existing rows off from their sets.
std::string setKey(const std::string& identifier) { return platform::toLower(identifier); }

PlanOutcome buildPlan(const std::string& appID, const ImportRequest& request, const StoredCatalog& stored) {
  PlanOutcome outcome;
  ci::Plan& plan = outcome.plan;
  plan.notes.push_back("Previewed by quillbank-sandbox, a local stand-in for the QuillBank service.");

  bool readable = false;
  ci::Catalog input = readCatalog(request, plan.issues, readable);
  if (readable) {
    auto normalized = ci::normalize(input);
    plan.catalog = std::move(normalized.catalog);
    plan.issues.insert(plan.issues.end(), normalized.issues.begin(), normalized.issues.end());
  } else {
    // An unreadable file has at least one issue by now, so the empty catalog goes through the
    // steps below and ends as a plan that cannot be applied.
    plan.catalog.version = 1;
    plan.catalog.source = request.format == "csv" ? "csv" : "";
  }
  // Reading issues were added before normalization issues, so the cut drops the latest ones.
  if (plan.issues.size() > ci::kMaxIssues) plan.issues.resize(ci::kMaxIssues);
  plan.source = plan.catalog.source;
  plan.notes.insert(plan.notes.end(), plan.catalog.notes.begin(), plan.catalog.notes.end());

  Comparison comparison(stored, plan, outcome.additions);
  comparison.products(plan.catalog.products);
  comparison.accessLevels(plan.catalog.accessLevels);
  comparison.mappings(plan.catalog.mappings);
  comparison.productSets(plan.catalog.productSets);
  planActivation(request, stored, outcome);

  bool clean = plan.issues.empty() && plan.counts.conflicts == 0;
  // Something must be left to do: five keeps and no creates give false, but the same plan with a
  // set to activate gives true.
  plan.canApply = clean && (plan.counts.create > 0 || !outcome.additions.activateSet.empty());
  // Comes last because the digest is taken over the finished plan; apply rebuilds the plan and
  // compares this value with the one from the preview.
  plan.digest = planDigest(appID, request.activateCurrent, plan);
  return outcome;
}

// Hashes the content as sent, so a reformatted file counts as another request even when it
// normalizes to the same catalog. The app ID is left out; findImport filters by app.
std::string requestDigest(const ImportRequest& request) {
  Json canonical = Json::object();
  canonical["format"] = request.format;
  canonical["content"] = request.content;
  canonical["activate_current"] = request.activateCurrent;
  return platform::sha256Hex(platform::encodeJSON(canonical));
}

}  // namespace quillbank::sandbox
