#include "cli/service_records.h"

#include "platform/error.h"

namespace quillbank::cli {

using platform::Json;
using platform::readBool;
using platform::readString;

namespace {
// A record must be a JSON object; null leaves it empty, anything else is the wrong type.
bool isRecord(const Json& j) {
  if (j.is_null()) return false;
  if (!j.is_object()) throw platform::Error("invalid JSON: a record must be an object");
  return true;
}
}  // namespace

void to_json(Json& j, const Project& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["role"] = v.Role;
}

void to_json(Json& j, const App& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["appleBundleId"] = v.AppleBundleID;
  j["googlePackageName"] = v.GooglePackageName;
}

void to_json(Json& j, const Connection& v) {
  j = Json::object();
  j["platform"] = v.Platform;
  j["source"] = v.Source;
  j["accountHint"] = v.AccountHint;
  j["updatedAt"] = v.UpdatedAt;
}

void to_json(Json& j, const CreatedApp& v) {
  j = Json::object();
  j["app"] = v.App;
  j["secretKey"] = v.SecretKey;
  j["publishableKey"] = v.PublishableKey;
}

void to_json(Json& j, const MigrationResult& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["appId"] = v.AppID;
  j["source"] = v.Source;
  j["counts"] = v.Counts;
  j["appliedAt"] = v.AppliedAt;
  j["alreadyApplied"] = v.AlreadyApplied;
}

void from_json(const Json& j, Project& v) {
  if (!isRecord(j)) return;
  readString(j, "id", v.ID);
  readString(j, "name", v.Name);
  readString(j, "role", v.Role);
}

void from_json(const Json& j, App& v) {
  if (!isRecord(j)) return;
  readString(j, "id", v.ID);
  readString(j, "name", v.Name);
  readString(j, "appleBundleId", v.AppleBundleID);
  readString(j, "googlePackageName", v.GooglePackageName);
}

void from_json(const Json& j, Connection& v) {
  if (!isRecord(j)) return;
  readString(j, "platform", v.Platform);
  readString(j, "source", v.Source);
  readString(j, "accountHint", v.AccountHint);
  readString(j, "updatedAt", v.UpdatedAt);
}

void from_json(const Json& j, CreatedApp& v) {
  if (!isRecord(j)) return;
  if (auto it = j.find("app"); it != j.end()) from_json(*it, v.App);
  readString(j, "secretKey", v.SecretKey);
  readString(j, "publishableKey", v.PublishableKey);
}

void from_json(const Json& j, MigrationResult& v) {
  if (!isRecord(j)) return;
  readString(j, "id", v.ID);
  readString(j, "appId", v.AppID);
  readString(j, "source", v.Source);
  if (auto it = j.find("counts"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) throw platform::Error("invalid JSON: wrong type for \"counts\"");
    catalogimport::from_json(*it, v.Counts);
  }
  readString(j, "appliedAt", v.AppliedAt);
  readBool(j, "alreadyApplied", v.AlreadyApplied);
}

}  // namespace quillbank::cli
