/*
 * Sends the service's HTTP calls and turns their JSON answers into typed values. A call builds its
 * path and body, hands ApiClient a decoder that holds a reference to a local result, and returns
 * that result once the request is done; failures leave as exceptions. Login also reads the
 * response headers, since the session arrives as a cookie and not in the body. The project picked
 * by selectCurrentProject is kept by the service, so listing apps depends on that call having come
 * first.
 */
#include "service/endpoints.h"

#include "platform/ascii.h"
#include "platform/error.h"

namespace quillbank::service {

using platform::Json;

namespace {

// Decodes `key` of the answer object into a list; a missing or null list stays empty.
template <typename T>
ApiClient::Decoder listOf(const char* key, std::vector<T>& target) {
  // The lambda keeps `key` as a pointer and `target` as a reference, so both must outlive the
  // request; callers pass a literal and a local vector.
  return [key, &target](const Json& answer) {
    if (answer.is_null()) return;
    if (!answer.is_object()) throw platform::Error("invalid JSON: the answer must be an object");
    const Json* list = platform::listMember(answer, key);
    if (!list) return;
    for (const auto& item : *list) {
      // A fresh value for each item keeps members missing from one record from showing the
      // previous record's data. A null item still adds an entry: [{"id":"a"}, null] gives two
      // projects, the second one empty.
      T value{};
      from_json(item, value);
      target.push_back(std::move(value));
    }
  };
}

// Passes even a null answer to the record's reader, so that reader decides what null means; for
// the records of this namespace it leaves the target unchanged.
template <typename T>
ApiClient::Decoder into(T& target) {
  return [&target](const Json& answer) { from_json(answer, target); };
}

// Some records' readers insist on an object; an answer of `null` leaves the record empty.
template <typename T>
ApiClient::Decoder intoRecord(T& target) {
  return [&target](const Json& answer) {
    if (!answer.is_null()) from_json(answer, target);
  };
}

std::string appPath(const std::string& appID) { return "/dashboard/apps/" + appID; }

// Preview and apply both start from this body, so the catalog text and the activation flag travel
// under the same keys in both steps.
Json importBody(const CatalogImportRequest& request) {
  Json body = Json::object();
  body["format"] = request.format;
  body["content"] = request.content;
  body["activate_current"] = request.activateCurrent;
  return body;
}

// The last cookie named exactly JSESSIONID among the Set-Cookie headers, with a valid value.
std::string lastSessionCookie(const platform::HttpResponse& response) {
  std::string session;
  for (const auto& line : response.headerValues("Set-Cookie")) {
    // Cuts off attributes such as Path; with no semicolon, find gives npos and substr keeps the
    // whole line.
    std::string pair = line.substr(0, line.find(';'));
    // Splits at the first equals sign, so a value may hold more of them: JSESSIONID=ab== gives
    // ab==.
    auto equals = pair.find('=');
    if (equals == std::string::npos) continue;
    std::string name(platform::trimBlanks(std::string_view(pair).substr(0, equals)));
    std::string value(platform::trimBlanks(std::string_view(pair).substr(equals + 1)));
    if (name != "JSESSIONID") continue;
    // A quoted "abc" has size 5 and becomes the 3 characters abc. The size test keeps a lone quote
    // from counting as a pair; it then fails the byte check below.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    bool valid = true;
    for (unsigned char c : value) {
      // Cookie value bytes; anything else would not survive being sent back in a header.
      if (c < 0x21 || c >= 0x7f || c == '"' || c == ';' || c == '\\' || c == ',') valid = false;
    }
    // A refused value leaves the earlier one in place, but an empty value passes the loop and
    // replaces it: JSESSIONID=a followed by JSESSIONID= returns an empty string.
    if (valid) session = value;
  }
  return session;
}

}  // namespace

LoginAnswer login(const Context& ctx, ApiClient& api, const std::string& email, const std::string& password) {
  Json body = Json::object();
  body["email"] = email;
  body["password"] = password;
  LoginAnswer answer;
  auto response = api.request(ctx, "POST", "/auth/login", body, [&answer](const Json& j) {
    // A null body is accepted because the session comes from the headers; emailVerified then stays
    // false.
    if (j.is_null()) return;
    if (!j.is_object()) throw platform::Error("invalid JSON: the answer must be an object");
    platform::readBool(j, "emailVerified", answer.emailVerified);
  });
  answer.session = lastSessionCookie(response);
  return answer;
}

void logout(const Context& ctx, ApiClient& api) { api.request(ctx, "POST", "/auth/logout"); }

void checkAccount(const Context& ctx, ApiClient& api) { api.request(ctx, "GET", "/auth/account"); }

std::vector<Project> listProjects(const Context& ctx, ApiClient& api) {
  std::vector<Project> projects;
  api.request(ctx, "GET", "/dashboard/projects", std::nullopt, listOf("projects", projects));
  return projects;
}

Project createProject(const Context& ctx, ApiClient& api, const std::string& name) {
  Project project;
  api.request(ctx, "POST", "/dashboard/projects", Json{{"name", name}}, into(project));
  return project;
}

void selectCurrentProject(const Context& ctx, ApiClient& api, const std::string& projectID) {
  api.request(ctx, "POST", "/dashboard/projects/" + projectID + "/select");
}

std::vector<App> listApps(const Context& ctx, ApiClient& api) {
  std::vector<App> apps;
  api.request(ctx, "GET", "/dashboard/apps", std::nullopt, listOf("apps", apps));
  return apps;
}

CreatedApp createApp(const Context& ctx, ApiClient& api, const std::string& name, const std::string& appleBundleID,
                     const std::string& googlePackageName) {
  Json body = Json::object();
  body["name"] = name;
  if (!appleBundleID.empty()) body["apple_bundle_id"] = appleBundleID;
  if (!googlePackageName.empty()) body["google_package_name"] = googlePackageName;
  CreatedApp created;
  api.request(ctx, "POST", "/dashboard/apps", body, into(created));
  return created;
}

std::vector<Connection> listStoreConnections(const Context& ctx, ApiClient& api, const std::string& appID) {
  std::vector<Connection> list;
  api.request(ctx, "GET", appPath(appID) + "/store-connections", std::nullopt, listOf("storeConnections", list));
  return list;
}

Connection putAppleConnection(const Context& ctx, ApiClient& api, const std::string& appID, const std::string& issuerID,
                              const std::string& keyID, const std::string& privateKeyPEM) {
  Json body = Json::object();
  body["issuer_id"] = issuerID;
  body["key_id"] = keyID;
  body["private_key_pem"] = privateKeyPEM;
  Connection connection;
  api.request(ctx, "PUT", appPath(appID) + "/store-connections/apple", body, into(connection));
  return connection;
}

Connection putGoogleConnection(const Context& ctx, ApiClient& api, const std::string& appID,
                               const std::string& serviceAccountJSON) {
  // The parsed value is used only for this check and then dropped. Text that does not parse and
  // valid JSON of another kind, such as [1], end in the same error, before anything is sent.
  bool isObject = false;
  try {
    isObject = platform::parseJSON(serviceAccountJSON).is_object();
  } catch (const std::exception&) {
  }
  if (!isObject) platform::fail("could not encode the request");
  // The key file's JSON goes in as it was read, so the service sees exactly the file's object.
  std::string body = "{\"service_account_json\":" + serviceAccountJSON + "}";
  Connection connection;
  // The body is already JSON text, so it goes through requestEncoded; a key file of {"a":1} is
  // sent as {"service_account_json":{"a":1}}.
  api.requestEncoded(ctx, "PUT", appPath(appID) + "/store-connections/google", body, into(connection));
  return connection;
}

catalogimport::Plan previewCatalogImport(const Context& ctx, ApiClient& api, const std::string& appID,
                                         const CatalogImportRequest& request) {
  catalogimport::Plan plan;
  api.request(ctx, "POST", appPath(appID) + "/catalog-import/preview", importBody(request), intoRecord(plan));
  return plan;
}

MigrationResult applyCatalogImport(const Context& ctx, ApiClient& api, const std::string& appID,
                                   const CatalogImportRequest& request, const std::string& expectedDigest) {
  Json body = importBody(request);
  body["expected_digest"] = expectedDigest;
  MigrationResult result;
  api.request(ctx, "POST", appPath(appID) + "/catalog-import/apply", body, into(result));
  return result;
}

std::vector<MigrationResult> listCatalogImports(const Context& ctx, ApiClient& api, const std::string& appID) {
  std::vector<MigrationResult> imports;
  api.request(ctx, "GET", appPath(appID) + "/catalog-imports", std::nullopt, listOf("imports", imports));
  return imports;
}

catalogimport::StorePage fetchStoreProducts(const Context& ctx, ApiClient& api, const std::string& appID,
                                            const std::string& store, const std::string& cursor) {
  catalogimport::StorePage page;
  api.request(ctx, "POST", appPath(appID) + "/store-products/" + store, Json{{"cursor", cursor}}, intoRecord(page));
  return page;
}

}  // namespace quillbank::service
