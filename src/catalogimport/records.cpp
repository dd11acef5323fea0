#include "catalogimport/records.h"

#include "platform/error.h"

namespace quillbank::catalogimport {

using platform::Json;

namespace {

[[noreturn]] void wrongType(const char* key) {
  throw platform::Error(std::string("invalid JSON: wrong type for \"") + key + "\"");
}

// The member `key` of `object`, or null when it is missing or null.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireObject(const Json& j, const char* what) {
  if (!j.is_object()) wrongType(what);
}

// Reads a list of records; null or missing leaves the list empty.
template <typename T>
void readList(const Json& object, const char* key, std::vector<T>& target) {
  const Json* v = member(object, key);
  if (!v) return;
  if (!v->is_array()) wrongType(key);
  target.clear();
  target.reserve(v->size());
  for (const Json& item : *v) {
    T record;
    from_json(item, record);
    target.push_back(std::move(record));
  }
}

template <typename T>
Json listJson(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) {
    Json j;
    to_json(j, item);
    out.push_back(std::move(j));
  }
  return out;
}

Json stringsJson(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

using platform::readBool;
using platform::readString;
using platform::readStrings;

}  // namespace

// ---- writing ----

void to_json(Json& j, const Product& v) {
  j = Json::object();
  j["platform"] = v.Platform;
  j["product_id"] = v.ProductID;
  j["display_name"] = v.DisplayName;
  j["product_type"] = v.ProductType;
  if (!v.BasePlanIDs.empty()) j["base_plan_ids"] = stringsJson(v.BasePlanIDs);
}

void to_json(Json& j, const AccessLevel& v) {
  j = Json::object();
  j["lookup_key"] = v.LookupKey;
  j["display_name"] = v.DisplayName;
}

void to_json(Json& j, const Mapping& v) {
  j = Json::object();
  j["platform"] = v.Platform;
  j["product_id"] = v.ProductID;
  j["access_level_key"] = v.AccessLevelKey;
  j["grant_mode"] = v.GrantMode;
}

void to_json(Json& j, const Package& v) {
  j = Json::object();
  j["identifier"] = v.Identifier;
  j["platform"] = v.Platform;
  j["product_id"] = v.ProductID;
  j["package_type"] = v.PackageType;
  j["position"] = v.Position;
  if (!v.BasePlanID.empty()) j["base_plan_id"] = v.BasePlanID;
}

void to_json(Json& j, const ProductSet& v) {
  j = Json::object();
  j["identifier"] = v.Identifier;
  j["display_name"] = v.DisplayName;
  j["packages"] = listJson(v.Packages);
}

void to_json(Json& j, const Catalog& v) {
  j = Json::object();
  j["version"] = v.Version;
  j["source"] = v.Source;
  if (!v.AppleBundleID.empty()) j["apple_bundle_id"] = v.AppleBundleID;
  if (!v.GooglePackageName.empty()) j["google_package_name"] = v.GooglePackageName;
  j["products"] = listJson(v.Products);
  j["access_levels"] = listJson(v.AccessLevels);
  j["mappings"] = listJson(v.Mappings);
  j["product_sets"] = listJson(v.ProductSets);
  if (!v.CurrentProductSet.empty()) j["current_product_set"] = v.CurrentProductSet;
  if (!v.Notes.empty()) j["notes"] = stringsJson(v.Notes);
}

void to_json(Json& j, const Counts& v) {
  j = Json::object();
  j["create"] = v.Create;
  j["keep"] = v.Keep;
  j["conflicts"] = v.Conflicts;
}

void to_json(Json& j, const Change& v) {
  j = Json::object();
  j["resource"] = v.Resource;
  j["identifier"] = v.Identifier;
  j["action"] = v.Action;
  j["detail"] = v.Detail;
}

void to_json(Json& j, const Issue& v) {
  j = Json::object();
  j["code"] = v.Code;
  j["message"] = v.Message;
  if (v.Row != 0) j["row"] = v.Row;
}

void to_json(Json& j, const Plan& v) {
  j = Json::object();
  j["digest"] = v.Digest;
  j["source"] = v.Source;
  j["canApply"] = v.CanApply;
  to_json(j["counts"], v.Counts);
  j["changes"] = listJson(v.Changes);
  j["issues"] = listJson(v.Issues);
  j["notes"] = stringsJson(v.Notes);
  to_json(j["catalog"], v.Catalog);
  if (!v.CurrentProductSet.empty()) j["currentProductSet"] = v.CurrentProductSet;
}

void to_json(Json& j, const StorePage& v) {
  j = Json::object();
  j["products"] = listJson(v.Products);
  if (!v.NextCursor.empty()) j["nextCursor"] = v.NextCursor;
  j["notes"] = stringsJson(v.Notes);
}

// ---- reading ----

void from_json(const Json& j, Product& v) {
  requireObject(j, "products");
  readString(j, "platform", v.Platform);
  readString(j, "product_id", v.ProductID);
  readString(j, "display_name", v.DisplayName);
  readString(j, "product_type", v.ProductType);
  readStrings(j, "base_plan_ids", v.BasePlanIDs);
}

void from_json(const Json& j, AccessLevel& v) {
  requireObject(j, "access_levels");
  readString(j, "lookup_key", v.LookupKey);
  readString(j, "display_name", v.DisplayName);
}

void from_json(const Json& j, Mapping& v) {
  requireObject(j, "mappings");
  readString(j, "platform", v.Platform);
  readString(j, "product_id", v.ProductID);
  readString(j, "access_level_key", v.AccessLevelKey);
  readString(j, "grant_mode", v.GrantMode);
}

void from_json(const Json& j, Package& v) {
  requireObject(j, "packages");
  readString(j, "identifier", v.Identifier);
  readString(j, "platform", v.Platform);
  readString(j, "product_id", v.ProductID);
  readString(j, "package_type", v.PackageType);
  platform::readInt(j, "position", v.Position);
  readString(j, "base_plan_id", v.BasePlanID);
}

void from_json(const Json& j, ProductSet& v) {
  requireObject(j, "product_sets");
  readString(j, "identifier", v.Identifier);
  readString(j, "display_name", v.DisplayName);
  readList(j, "packages", v.Packages);
}

void from_json(const Json& j, Catalog& v) {
  requireObject(j, "catalog");
  platform::readInt(j, "version", v.Version);
  readString(j, "source", v.Source);
  readString(j, "apple_bundle_id", v.AppleBundleID);
  readString(j, "google_package_name", v.GooglePackageName);
  readList(j, "products", v.Products);
  readList(j, "access_levels", v.AccessLevels);
  readList(j, "mappings", v.Mappings);
  readList(j, "product_sets", v.ProductSets);
  readString(j, "current_product_set", v.CurrentProductSet);
  readStrings(j, "notes", v.Notes);
}

void from_json(const Json& j, Counts& v) {
  requireObject(j, "counts");
  platform::readInt(j, "create", v.Create);
  platform::readInt(j, "keep", v.Keep);
  platform::readInt(j, "conflicts", v.Conflicts);
}

void from_json(const Json& j, Change& v) {
  requireObject(j, "changes");
  readString(j, "resource", v.Resource);
  readString(j, "identifier", v.Identifier);
  readString(j, "action", v.Action);
  readString(j, "detail", v.Detail);
}

void from_json(const Json& j, Issue& v) {
  requireObject(j, "issues");
  readString(j, "code", v.Code);
  readString(j, "message", v.Message);
  platform::readInt(j, "row", v.Row);
}

void from_json(const Json& j, Plan& v) {
  requireObject(j, "plan");
  readString(j, "digest", v.Digest);
  readString(j, "source", v.Source);
  readBool(j, "canApply", v.CanApply);
  if (const Json* counts = member(j, "counts")) from_json(*counts, v.Counts);
  readList(j, "changes", v.Changes);
  readList(j, "issues", v.Issues);
  readStrings(j, "notes", v.Notes);
  if (const Json* catalog = member(j, "catalog")) from_json(*catalog, v.Catalog);
  readString(j, "currentProductSet", v.CurrentProductSet);
}

void from_json(const Json& j, StorePage& v) {
  requireObject(j, "store page");
  readList(j, "products", v.Products);
  readString(j, "nextCursor", v.NextCursor);
  readStrings(j, "notes", v.Notes);
}

Catalog parseCatalog(std::string_view text) {
  Catalog catalog;
  from_json(platform::parseJSON(text), catalog);
  return catalog;
}

}  // namespace quillbank::catalogimport
