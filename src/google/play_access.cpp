/*
 * Brings a service account to the point where it holds the needed app-level permissions for one
 * package, whatever state it starts in. It lists the developer account's users and takes one of
 * three paths: a missing user is added and granted access, a user without a grant for the package
 * gets one, and an existing grant is widened if something is missing. The PlayResult flags tell
 * which of these changes were made, and all stay false when nothing had to change.
 */
#include "google/play_access.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "google/rest_client.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/url.h"

namespace quillbank::google {

namespace {
const std::vector<std::string> kAppPermissions = {"CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA",
                                                  "CAN_MANAGE_ORDERS"};
// A new user holds this only from addNewUser's first request until stripBootstrap clears it.
constexpr const char* kTemporaryPermission = "CAN_VIEW_NON_FINANCIAL_DATA_GLOBAL";

// The names of Play resources: "developers/D" and ".../users/E".
struct PlayNames {
  std::string parent, user;
};

std::string resourceURL(const Settings& settings, const std::string& name) {
  return settings.publisherURL + "/androidpublisher/v3/" + name;
}

// Entries that are not strings are skipped, and a missing or non-array value gives an empty list,
// which widenGrant treats as holding no permissions.
std::vector<std::string> stringList(const platform::Json& object, const char* key) {
  std::vector<std::string> values;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return values;
  for (const auto& value : *it) {
    if (value.is_string()) values.push_back(value.get<std::string>());
  }
  return values;
}

std::optional<platform::Json> findUser(const platform::Context& ctx, RestClient& play, const Settings& settings,
                                       const PlayNames& names, const std::string& email) {
  platform::Json answer;
  try {
    // The search covers this one answer and follows no page token, so it relies on pageSize=-1 to
    // return the whole list.
    answer = play.call(ctx, "GET", resourceURL(settings, names.parent) + "/users?pageSize=-1");
  } catch (const platform::Error& e) {
    throw platform::wrap("list Play users", e);
  }
  auto users = answer.find("users");
  if (users == answer.end() || !users->is_array()) return std::nullopt;
  for (const auto& user : *users) {
    if (!user.is_object()) continue;
    // Letter case is ignored, so an account listed with different capitals is found and not added
    // a second time.
    if (platform::equalFold(platform::stringOrEmpty(user, "email"), email)) return user;
  }
  return std::nullopt;
}

void createGrant(const platform::Context& ctx, RestClient& play, const Settings& settings, const PlayNames& names,
                 const std::string& packageName) {
  platform::Json grant{{"packageName", packageName}, {"appLevelPermissions", kAppPermissions}};
  try {
    play.call(ctx, "POST", resourceURL(settings, names.user) + "/grants", grant);
  } catch (const platform::Error& e) {
    throw platform::wrap("grant Play access to " + packageName, e);
  }
}

// Removes the temporary permission under its own deadline, so that an interrupt after the user
// was added does not leave the account with account-wide access.
std::optional<std::string> stripBootstrap(RestClient& play, const Settings& settings, const PlayNames& names,
                                          const std::string& email) {
  platform::Context own = platform::Context().withTimeout(settings.stripTimeout);
  try {
    // The mask names just the account-level list, so the empty array clears that and leaves the
    // package grant alone.
    play.call(own, "PATCH", resourceURL(settings, names.user) + "?updateMask=developerAccountPermissions",
              platform::Json{{"developerAccountPermissions", platform::Json::array()}});
    return std::nullopt;
  } catch (const std::exception& e) {
    // The failure is returned and not thrown, so that addNewUser can report it together with a
    // failed grant.
    return "remove temporary Play account permission for " + email + " in Play Console: " + e.what();
  }
}

PlayResult addNewUser(const platform::Context& ctx, RestClient& play, const Settings& settings, const PlayNames& names,
                      const std::string& email, const std::string& packageName) {
  platform::Json user{{"email", email}, {"developerAccountPermissions", {kTemporaryPermission}}};
  try {
    play.call(ctx, "POST", resourceURL(settings, names.parent) + "/users", user);
  } catch (const platform::Error& e) {
    throw platform::wrap("add " + email + " to Play developer account", e);
  }
  PlayResult result{.userCreated = true};
  // A grant failure is held back until the temporary permission has been dealt with; throwing it
  // at once would skip the removal.
  std::optional<platform::Error> grantError;
  try {
    createGrant(ctx, play, settings, names, packageName);
    result.grantCreated = true;
  } catch (const platform::Error& e) {
    grantError = e;
  }
  auto stripError = stripBootstrap(play, settings, names, email);
  // If both steps failed, one error carries both messages on separate lines. A failed grant alone
  // is thrown as it was. If only the removal failed, PlayError carries a result with userCreated
  // and grantCreated set, so the caller still learns what was done.
  if (grantError && stripError) throw platform::Error(std::string(grantError->what()) + "\n" + *stripError);
  if (grantError) throw *grantError;
  if (stripError) throw PlayError(*stripError, result);
  return result;
}

// Looks for the package's grant among those listed with the user. Grants with a missing or
// unusable name are passed over, and if none is left the caller creates a new one.
std::optional<platform::Json> findGrant(const platform::Json& user, const std::string& packageName) {
  auto grants = user.find("grants");
  if (grants == user.end() || !grants->is_array()) return std::nullopt;
  for (const auto& grant : *grants) {
    if (!grant.is_object() || !grant.contains("name") || !grant["name"].is_string()) continue;
    std::string name = grant["name"].get<std::string>();
    // The name goes into a request path: only a plain resource name is used.
    if (name.rfind("developers/", 0) != 0 || name.find_first_of("?#%\\ ") != std::string::npos ||
        name.find("..") != std::string::npos) {
      continue;
    }
    auto at = name.rfind("/grants/");
    // The 8 is the length of "/grants/": "developers/12/users/E/grants/com.example.app" leaves
    // "com.example.app". The whole rest must match, so "com.example.app2" is a different package.
    if (at != std::string::npos && name.substr(at + 8) == packageName) return grant;
  }
  return std::nullopt;
}

PlayResult widenGrant(const platform::Context& ctx, RestClient& play, const Settings& settings, platform::Json grant,
                      const std::string& packageName) {
  std::vector<std::string> held = stringList(grant, "appLevelPermissions");
  std::vector<std::string> widened = held;
  // Permissions already held stay, in their order, and the missing ones are appended. A grant with
  // CAN_MANAGE_ORDERS and one unrelated permission grows from 2 entries to 4.
  for (const auto& permission : kAppPermissions) {
    if (std::find(held.begin(), held.end(), permission) == held.end()) widened.push_back(permission);
  }
  // Entries are only ever appended, so equal sizes mean nothing was missing and no request is
  // needed.
  if (widened.size() == held.size()) return {};
  grant["appLevelPermissions"] = widened;
  try {
    // The grant's own name becomes the request path, so the grant must come from findGrant, which
    // has checked that name.
    play.call(ctx, "PATCH", resourceURL(settings, grant["name"].get<std::string>()) + "?updateMask=appLevelPermissions",
              grant);
  } catch (const platform::Error& e) {
    throw platform::wrap("update Play permissions for " + packageName, e);
  }
  return {.grantUpdated = true};
}
}  // namespace

PlayResult addServiceAccountToPlay(const platform::Context& ctx, TokenSource& tokens, const std::string& developerID,
                                   const std::string& email, const std::string& packageName,
                                   const std::string& quotaProject, const Settings& settings) {
  RestClient play(tokens, quotaProject);
  PlayNames names;
  // Each part is escaped before joining, so a slash inside an ID cannot add a path segment while
  // the joining slashes stay as they are.
  names.parent = "developers/" + platform::pathEscape(developerID);
  names.user = names.parent + "/users/" + platform::pathEscape(email);
  auto user = findUser(ctx, play, settings, names, email);
  // Only a new user goes through the temporary permission; for an existing user the account-level
  // permissions are not touched.
  if (!user) return addNewUser(ctx, play, settings, names, email, packageName);
  auto grant = findGrant(*user, packageName);
  if (!grant) {
    createGrant(ctx, play, settings, names, packageName);
    return {.grantCreated = true};
  }
  return widenGrant(ctx, play, settings, *grant, packageName);
}

}  // namespace quillbank::google
