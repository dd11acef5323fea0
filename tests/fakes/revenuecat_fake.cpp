/*
 * Serves an in-memory RevenueCat catalog over HTTP as paged JSON lists. Tests fill the model
 * through the add methods and attach, and the server passes GET requests to handle, which records
 * the request, then tries a scripted answer, the API key check, the list lookup in listFor and the
 * paging in listAnswer, in that order. One non-recursive mutex guards the model, the scripts and
 * the recorded requests, since tests and the server may use them from different threads. The
 * public methods that touch this state take the lock, while the private helpers rely on handle
 * already holding it.
 */
#include "fakes/revenuecat_fake.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>

namespace quillbank::testing {

namespace {

// Splits a path at its slashes, skipping the leading one: "/v2/projects/p1/apps" gives "v2",
// "projects", "p1", "apps". A trailing slash adds an empty last part, so "/v2/projects/" has three
// parts and does not match the project list.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The cursor of a list item: its ID, or its product's ID for the products of a package.
std::string cursorOf(const nlohmann::ordered_json& item) {
  if (item.contains("id")) return item.value("id", "");
  // Entries built for a package's products have no ID of their own, only a nested product, so
  // paging through them relies on this branch.
  if (item.contains("product") && item["product"].is_object()) return item["product"].value("id", "");
  return "";
}

FakeResponse answer(int status, std::string body) {
  FakeResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

}  // namespace

RevenueCatFake::RevenueCatFake(std::string apiKey) : apiKey_(std::move(apiKey)) {
  server_.routeAll("GET", [this](const FakeRequest& request) { return handle(request); });
}

RevenueCatFake::RevenueCatFake(const ServerCertificate& tls, std::string apiKey)
    : apiKey_(std::move(apiKey)), server_(tls) {
  server_.routeAll("GET", [this](const FakeRequest& request) { return handle(request); });
}

std::string RevenueCatFake::origin() const { return server_.origin(); }

void RevenueCatFake::addProject(const std::string& id, const std::string& name) {
  std::lock_guard lock(mutex_);
  projects_.push_back({{"object", "project"}, {"id", id}, {"name", name}, {"created_at", 1700000000000}});
}

void RevenueCatFake::addApp(const std::string& project, const std::string& id, const std::string& type,
                            const std::string& identity) {
  Json app = {{"object", "app"}, {"id", id}, {"name", "App " + id}, {"type", type}, {"project_id", project}};
  // The store object's key is the type itself, so a "mac_app_store" app carries its bundle ID
  // under "mac_app_store", not under "app_store".
  if (type == "app_store" || type == "mac_app_store") {
    app[type] = {{"bundle_id", identity}, {"shared_secret", nullptr}};
  } else if (type == "play_store") {
    app["play_store"] = {{"package_name", identity}};
  }
  // addAppJSON takes the mutex, so this method must not hold it here; locking a std::mutex twice
  // on one thread is undefined behaviour.
  addAppJSON(project, std::move(app));
}

void RevenueCatFake::addAppJSON(const std::string& project, Json app) {
  std::lock_guard lock(mutex_);
  apps_[project].push_back(std::move(app));
}

void RevenueCatFake::addProduct(const std::string& project, const std::string& id, const std::string& appID,
                                const std::string& storeID, const std::string& type, const std::string& displayName) {
  std::lock_guard lock(mutex_);
  // An empty display name is served as JSON null, not as an empty string.
  products_[project].push_back({{"object", "product"},
                                {"id", id},
                                {"store_identifier", storeID},
                                {"type", type},
                                {"state", "active"},
                                {"display_name", displayName.empty() ? Json(nullptr) : Json(displayName)},
                                {"app_id", appID},
                                {"created_at", 1700000000000}});
}

void RevenueCatFake::addEntitlement(const std::string& project, const std::string& id, const std::string& lookupKey,
                                    const std::vector<std::string>& productIDs, const std::string& state) {
  std::lock_guard lock(mutex_);
  entitlements_[project].push_back({{"object", "entitlement"},
                                    {"id", id},
                                    {"lookup_key", lookupKey},
                                    {"display_name", "Access " + lookupKey},
                                    {"state", state},
                                    {"project_id", project}});
  // Only IDs are kept, and listFor looks the products up on each request, so an entitlement may be
  // added before its products. The entry exists even for an empty ID list, which makes the
  // products path answer an empty list instead of 404.
  entitlementProducts_[project + "/" + id] = productIDs;
}

void RevenueCatFake::addOffering(const std::string& project, const std::string& id, const std::string& lookupKey,
                                 bool current, const std::string& state) {
  std::lock_guard lock(mutex_);
  offerings_[project].push_back({{"object", "offering"},
                                 {"id", id},
                                 {"lookup_key", lookupKey},
                                 {"display_name", "Offering " + lookupKey},
                                 {"is_current", current},
                                 {"state", state},
                                 {"project_id", project}});
  // The bare operator[] creates an empty entry on purpose: listFor answers 404 for a key it cannot
  // find, so an offering without packages would otherwise look like an unknown one.
  packages_[project + "/" + id];
}

void RevenueCatFake::addPackage(const std::string& project, const std::string& offeringID, const std::string& id,
                                const std::string& lookupKey, std::optional<long long> position) {
  std::lock_guard lock(mutex_);
  Json package = {{"object", "package"}, {"id", id}, {"lookup_key", lookupKey}, {"display_name", lookupKey}};
  package["position"] = position ? Json(*position) : Json(nullptr);
  // The offering is not looked up; a package added under an unknown offering ID gets its package
  // list served although the offering itself is never listed.
  packages_[project + "/" + offeringID].push_back(std::move(package));
  // Creates the empty product list, as addOffering does for packages, so a package with nothing
  // attached answers 200 with no items.
  packageProducts_[project + "/" + id];
}

void RevenueCatFake::attach(const std::string& project, const std::string& packageID, const std::string& productID,
                            const std::string& eligibility) {
  std::lock_guard lock(mutex_);
  // Neither ID is checked here. A product that does not exist in this project is left out when the
  // list is served, and attaching the same product twice lists it twice.
  packageProducts_[project + "/" + packageID].push_back({productID, eligibility});
}

// Each step locks for itself, so this method must not take the mutex around them. A request
// arriving between two steps would see a partly built project, so build it before the client
// starts.
void RevenueCatFake::addMatchingProject(const std::string& id, const std::string& bundleID,
                                        const std::string& packageName) {
  addProject(id, "Demo <RevenueCat>");
  addApp(id, "appA", "app_store", bundleID);
  addApp(id, "appG", "play_store", packageName);
  addProduct(id, "prodA", "appA", "pro.monthly", "subscription", "Pro \u2028 & <more>");
  addProduct(id, "prodG", "appG", "pro:monthly", "subscription", "Pro");
  addEntitlement(id, "ent1", "pro", {"prodA", "prodG"});
  addOffering(id, "off1", "default", true);
  addPackage(id, "off1", "pkg1", "$rc_monthly", 0);
  attach(id, "pkg1", "prodA");
  attach(id, "pkg1", "prodG");
}

void RevenueCatFake::setList(const std::string& path, std::vector<Json> items) {
  std::lock_guard lock(mutex_);
  // The path must match exactly and without a query. The list replaces the model even for paths
  // the model does not know, but key checking and paging still apply to it.
  rawLists_[path] = std::move(items);
}

void RevenueCatFake::script(const std::string& path, FakeResponse response) {
  std::lock_guard lock(mutex_);
  scripts_[path].push_back(std::move(response));
}

std::vector<FakeRequest> RevenueCatFake::received() const {
  // The copy is made under the lock because handle may append to received_ while a test reads it.
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> RevenueCatFake::requestTargets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> targets;
  for (const auto& request : received_) targets.push_back(request.target);
  return targets;
}

size_t RevenueCatFake::requestCount() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

FakeResponse RevenueCatFake::error(int status, const std::string& type, const std::string& message,
                                   const FakeRequest& request) const {
  Json body = {{"object", "error"}, {"type", type}, {"message", message}, {"retryable", false}};
  // Replaces the plain message with one containing the whole header value, such as "Invalid API
  // key (received Bearer abc)", so a test can check what the client does with a key that comes
  // back in an error.
  if (echoKeyInErrors) body["message"] = message + " (received " + request.header("Authorization") + ")";
  return answer(status, body.dump());
}

// Finds a product within one project only; the same ID in another project does not count. If an ID
// was added twice, the first one wins. The caller must hold the mutex.
std::optional<RevenueCatFake::Json> RevenueCatFake::product(const std::string& project, const std::string& id) const {
  auto list = products_.find(project);
  if (list == products_.end()) return std::nullopt;
  for (const auto& item : list->second) {
    if (item["id"] == id) return item;
  }
  return std::nullopt;
}

// Maps a path to its full, unpaged list. The difference between the two empty results matters:
// nullopt becomes a 404 in handle, while an empty vector becomes a 200 with no items.
std::optional<std::vector<RevenueCatFake::Json>> RevenueCatFake::listFor(const std::string& path,
                                                                         const FakeRequest& request) const {
  if (auto raw = rawLists_.find(path); raw != rawLists_.end()) return raw->second;
  auto parts = segments(path);
  if (parts.size() < 2 || parts[0] != "v2" || parts[1] != "projects") return std::nullopt;
  if (parts.size() == 2) return projects_;
  const std::string& project = parts[2];
  auto from = [](const std::map<std::string, std::vector<Json>>& table,
                 const std::string& key) -> std::optional<std::vector<Json>> {
    auto it = table.find(key);
    // A project's top-level collections answer an empty list when nothing was added, even if the
    // project was never added, so tests need not register it first.
    if (it == table.end()) return std::vector<Json>{};
    return it->second;
  };
  if (parts.size() == 4) {
    if (parts[3] == "apps") return from(apps_, project);
    if (parts[3] == "entitlements") return from(entitlements_, project);
    if (parts[3] == "offerings") return from(offerings_, project);
    if (parts[3] == "products") {
      auto items = from(products_, project);
      std::string appID = request.param("app_id");
      if (!appID.empty()) {
        // `from` returns a value in both of its branches, so `items` can be dereferenced without a
        // check. Filtering comes before paging, so page sizes and cursors count only the products
        // of the requested app.
        std::erase_if(*items, [&](const Json& item) { return item["app_id"] != appID; });
      }
      return items;
    }
  }
  if (parts.size() == 6) {
    // Rebuilds the key used when the entry was added: "/v2/projects/p1/packages/pkg1/products"
    // gives "p1/pkg1", as in addPackage and attach.
    std::string key = project + "/" + parts[4];
    if (parts[3] == "entitlements" && parts[5] == "products") {
      auto ids = entitlementProducts_.find(key);
      if (ids == entitlementProducts_.end()) return std::nullopt;
      std::vector<Json> items;
      for (const auto& id : ids->second) {
        if (auto item = product(project, id)) items.push_back(*item);
      }
      return items;
    }
    if (parts[3] == "offerings" && parts[5] == "packages") {
      auto it = packages_.find(key);
      if (it == packages_.end()) return std::nullopt;
      return it->second;
    }
    if (parts[3] == "packages" && parts[5] == "products") {
      auto it = packageProducts_.find(key);
      if (it == packageProducts_.end()) return std::nullopt;
      std::vector<Json> items;
      for (const auto& association : it->second) {
        auto item = product(project, association.productID);
        if (!item) continue;
        // The product is nested beside its eligibility instead of being the item itself, which is
        // the shape cursorOf falls back to.
        items.push_back({{"product", *item}, {"eligibility_criteria", association.eligibility}});
      }
      return items;
    }
  }
  return std::nullopt;
}

// Cuts one page out of the list. With five items, pageSize 2 and no limit, the limit becomes
// min(20, 2) = 2: the first page covers indexes 0 and 1, the next starts after item 1 and covers 2
// and 3, and the last holds item 4 with a null next_page.
FakeResponse RevenueCatFake::listAnswer(const FakeRequest& request, const std::vector<Json>& items) {
  size_t limit = 20;
  if (std::string text = request.param("limit"); !text.empty()) limit = std::stoul(text);
  limit = std::min(limit, pageSize);
  size_t start = 0;
  if (std::string after = request.param("starting_after"); !after.empty()) {
    auto it = std::find_if(items.begin(), items.end(), [&](const Json& item) { return cursorOf(item) == after; });
    if (it == items.end()) return error(400, "parameter_error", "unknown starting_after", request);
    // The cursor names the last item already delivered, so the page begins one past it.
    start = static_cast<size_t>(it - items.begin()) + 1;
  }
  size_t end = std::min(items.size(), start + limit);
  Json body = {{"object", "list"}, {"items", Json::array()}};
  for (size_t i = start; i < end; ++i) body["items"].push_back(items[i]);
  if (end < items.size()) {
    std::string next = request.path + "?limit=" + std::to_string(limit);
    std::string appID = request.param("app_id");
    // The filter has to travel with the link; without it the following page would be cut from the
    // products of all apps. IDs are percent-encoded so that a character such as "&" cannot split
    // the query.
    if (!appID.empty()) next += "&app_id=" + httplib::detail::encode_query_param(appID);
    next += "&starting_after=" + httplib::detail::encode_query_param(cursorOf(items[end - 1]));
    body["next_page"] = next;
  } else {
    body["next_page"] = nullptr;
  }
  body["url"] = request.path;
  return answer(200, body.dump());
}

FakeResponse RevenueCatFake::handle(const FakeRequest& request) {
  // Held for the whole request, so the helpers called below must not lock again.
  std::lock_guard lock(mutex_);
  // Recorded before any decision, so scripted, unauthorized and unknown requests also appear in
  // requestCount and requestTargets.
  received_.push_back(request);
  if (request.header("Accept") != "application/json" || request.header("User-Agent") != "QuillBank-CLI") {
    // ADD_FAILURE marks the test as failed without stopping it, and the request is still answered
    // as usual.
    ADD_FAILURE() << "RevenueCat request without the client's Accept and User-Agent headers: " << request.path;
  }
  // Scripts come before the key check, so they answer whatever Authorization the client sends.
  // Each is removed once used, and when the queue is empty the path falls back to the model.
  if (auto script = scripts_.find(request.path); script != scripts_.end() && !script->second.empty()) {
    FakeResponse response = script->second.front();
    script->second.erase(script->second.begin());
    return response;
  }
  // The key is checked before the path, so a wrong key gets 401 even for a resource that does not
  // exist.
  if (request.header("Authorization") != "Bearer " + apiKey_) {
    return error(401, "authentication_error", "Invalid API key", request);
  }
  auto items = listFor(request.path, request);
  if (!items) return error(404, "resource_missing", "Resource not found: " + request.path, request);
  return listAnswer(request, *items);
}

}  // namespace quillbank::testing
