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
  Comparison(const StoredCatalog& stored, ci::Plan& plan, Additions& additions)
      : stored_(stored), plan_(plan), additions_(additions) {}

  void products(const std::vector<ci::Product>& products) {
    std::map<std::pair<std::string, std::string>, const ci::Product*> index;
    for (const auto& p : stored_.products) index[{p.Platform, p.ProductID}] = &p;
    for (const auto& product : products) {
      std::string id = product.Platform + "/" + product.ProductID;
      auto it = index.find({product.Platform, product.ProductID});
      if (it == index.end()) {
        create("product", id, "new product");
        additions_.products.push_back(product);
      } else if (*it->second == product) {
        keep("product", id, "already in the catalog");
      } else {
        conflict("product", id, "differs from the stored product's " + productDifferences(*it->second, product));
      }
    }
  }

  void accessLevels(const std::vector<ci::AccessLevel>& levels) {
    std::map<std::string, const ci::AccessLevel*> index;
    for (const auto& a : stored_.accessLevels) index[a.LookupKey] = &a;
    for (const auto& level : levels) {
      auto it = index.find(level.LookupKey);
      if (it == index.end()) {
        create("access_level", level.LookupKey, "new access level");
        additions_.accessLevels.push_back(level);
      } else if (*it->second == level) {
        keep("access_level", level.LookupKey, "already in the catalog");
      } else {
        conflict("access_level", level.LookupKey, "the stored access level has another display name");
      }
    }
  }

  void mappings(const std::vector<ci::Mapping>& mappings) {
    std::map<std::tuple<std::string, std::string, std::string>, const ci::Mapping*> index;
    for (const auto& m : stored_.mappings) index[{m.Platform, m.ProductID, m.AccessLevelKey}] = &m;
    for (const auto& mapping : mappings) {
      std::string id = mapping.Platform + "/" + mapping.ProductID + " \u2192 " + mapping.AccessLevelKey;
      auto it = index.find({mapping.Platform, mapping.ProductID, mapping.AccessLevelKey});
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
    for (const auto& s : stored_.productSets) index[setKey(s.Identifier)] = &s;
    for (const auto& set : sets) {
      std::string key = setKey(set.Identifier);
      auto it = index.find(key);
      const ci::ProductSet* storedSet = it == index.end() ? nullptr : it->second;
      if (!storedSet) {
        create("product_set", set.Identifier, "new product set");
        additions_.productSets.push_back({set.Identifier, set.DisplayName, {}});
      } else if (storedSet->Identifier == set.Identifier && storedSet->DisplayName == set.DisplayName) {
        keep("product_set", set.Identifier, "already in the catalog");
      } else {
        conflict("product_set", set.Identifier,
                 "the stored set " + storedSet->Identifier + " is written or named differently");
      }
      for (const auto& package : set.Packages) comparePackage(key, set.Identifier, storedSet, package);
    }
  }

 private:
  void comparePackage(const std::string& key, const std::string& setID, const ci::ProductSet* storedSet,
                      const ci::Package& package) {
    std::string id = setID + "/" + package.Identifier;
    const ci::Package* same = nullptr;
    const ci::Package* samePosition = nullptr;
    if (storedSet) {
      for (const auto& p : storedSet->Packages) {
        if (p.Identifier == package.Identifier) same = &p;
        if (p.Position == package.Position) samePosition = &p;
      }
    }
    if (same && *same == package) {
      keep("package", id, "already in the catalog");
    } else if (same) {
      conflict("package", id, "differs from the stored package");
    } else if (samePosition) {
      conflict("package", id,
               "position " + std::to_string(package.Position) + " is taken by the stored package " +
                   samePosition->Identifier);
    } else {
      create("package", id, "new package");
      additions_.packages.emplace_back(key, package);
    }
  }

  static std::string productDifferences(const ci::Product& stored, const ci::Product& incoming) {
    std::string out;
    auto add = [&out](const char* what) { out += out.empty() ? what : std::string(", ") + what; };
    if (stored.DisplayName != incoming.DisplayName) add("display name");
    if (stored.ProductType != incoming.ProductType) add("product type");
    if (stored.BasePlanIDs != incoming.BasePlanIDs) add("base plans");
    return out;
  }

  void create(const char* resource, const std::string& id, const char* detail) {
    plan_.Changes.push_back({resource, id, "create", detail});
    ++plan_.Counts.Create;
  }
  void keep(const char* resource, const std::string& id, const char* detail) {
    plan_.Changes.push_back({resource, id, "keep", detail});
    ++plan_.Counts.Keep;
  }
  void conflict(const char* resource, const std::string& id, const std::string& detail) {
    plan_.Changes.push_back({resource, id, "conflict", detail});
    ++plan_.Counts.Conflicts;
  }

  const StoredCatalog& stored_;
  ci::Plan& plan_;
  Additions& additions_;
};

// Settles which product set becomes current, when the request asks for it.
void planActivation(const ImportRequest& request, const StoredCatalog& stored, PlanOutcome& outcome) {
  ci::Plan& plan = outcome.plan;
  const std::string& wanted = plan.Catalog.CurrentProductSet;
  if (wanted.empty()) {
    if (request.activateCurrent) plan.Notes.push_back("The catalog names no current product set; none is activated.");
    return;
  }
  if (!request.activateCurrent) {
    plan.Notes.push_back("The catalog names " + wanted +
                         " as the current product set; import with --activate-current to make it current.");
    return;
  }
  std::string key = setKey(wanted);
  const ci::ProductSet* set = nullptr;
  for (const auto& s : plan.Catalog.ProductSets) {
    if (setKey(s.Identifier) == key) set = &s;
  }
  if (!set) return;  // normalization reported it
  if (setKey(stored.currentProductSet) == key) {
    plan.Notes.push_back(stored.currentProductSet + " is already the current product set.");
    return;
  }
  outcome.additions.activateSet = set->Identifier;
  plan.CurrentProductSet = set->Identifier;
  plan.Changes.push_back({"product_set", set->Identifier, "activate", "becomes the app's current product set"});
}

std::string planDigest(const std::string& appID, bool activateCurrent, ci::Plan plan) {
  plan.Digest.clear();
  Json planJSON;
  ci::to_json(planJSON, plan);
  Json canonical = Json::object();
  canonical["app"] = appID;
  canonical["activate_current"] = activateCurrent;
  canonical["plan"] = planJSON;
  return platform::sha256Hex(platform::encodeJSON(canonical));
}

}  // namespace

std::string setKey(const std::string& identifier) { return platform::toLower(identifier); }

PlanOutcome buildPlan(const std::string& appID, const ImportRequest& request, const StoredCatalog& stored) {
  PlanOutcome outcome;
  ci::Plan& plan = outcome.plan;
  plan.Notes.push_back("Previewed by quillbank-sandbox, a local stand-in for the QuillBank service.");

  bool readable = false;
  ci::Catalog input = readCatalog(request, plan.Issues, readable);
  if (readable) {
    auto normalized = ci::normalize(input);
    plan.Catalog = std::move(normalized.catalog);
    plan.Issues.insert(plan.Issues.end(), normalized.issues.begin(), normalized.issues.end());
  } else {
    plan.Catalog.Version = 1;
    plan.Catalog.Source = request.format == "csv" ? "csv" : "";
  }
  if (plan.Issues.size() > ci::kMaxIssues) plan.Issues.resize(ci::kMaxIssues);
  plan.Source = plan.Catalog.Source;
  plan.Notes.insert(plan.Notes.end(), plan.Catalog.Notes.begin(), plan.Catalog.Notes.end());

  Comparison comparison(stored, plan, outcome.additions);
  comparison.products(plan.Catalog.Products);
  comparison.accessLevels(plan.Catalog.AccessLevels);
  comparison.mappings(plan.Catalog.Mappings);
  comparison.productSets(plan.Catalog.ProductSets);
  planActivation(request, stored, outcome);

  bool clean = plan.Issues.empty() && plan.Counts.Conflicts == 0;
  plan.CanApply = clean && (plan.Counts.Create > 0 || !outcome.additions.activateSet.empty());
  plan.Digest = planDigest(appID, request.activateCurrent, plan);
  return outcome;
}

std::string requestDigest(const ImportRequest& request) {
  Json canonical = Json::object();
  canonical["format"] = request.format;
  canonical["content"] = request.content;
  canonical["activate_current"] = request.activateCurrent;
  return platform::sha256Hex(platform::encodeJSON(canonical));
}

}  // namespace quillbank::sandbox
