#pragma once
// Records the QuillBank service sends about projects, apps, store connections and catalog imports,
// with their JSON form: members written in declared order (all always written); reading is lenient
// (unknown keys ignored, missing or null members left empty) but a member of the wrong type throws.
#include <string>

#include "catalogimport/records.h"
#include "platform/json.h"

namespace quillbank::service {

struct Project {
  std::string id;    // "id"
  std::string name;  // "name"
  std::string role;  // "role": the caller's role; "owner" and "admin" may write
};

struct App {
  std::string id;                 // "id"
  std::string name;               // "name"
  std::string appleBundleID;      // "appleBundleId"
  std::string googlePackageName;  // "googlePackageName"
};

struct Connection {
  std::string platform;     // "platform"
  std::string source;       // "source"
  std::string accountHint;  // "accountHint", masked by the service
  std::string updatedAt;    // "updatedAt"
};

// The answer of app creation, with the app's one-time SDK keys.
struct CreatedApp {
  App app;                     // "app"
  std::string secretKey;       // "secretKey"
  std::string publishableKey;  // "publishableKey"
};

// The answer of a catalog-import apply, and one entry of the import history.
struct MigrationResult {
  std::string id;                // "id"
  std::string appID;             // "appId"
  std::string source;            // "source"
  catalogimport::Counts counts;  // "counts"
  std::string appliedAt;         // "appliedAt"
  bool alreadyApplied = false;   // "alreadyApplied"
};

void to_json(platform::Json& j, const Project& v);
void to_json(platform::Json& j, const App& v);
void to_json(platform::Json& j, const Connection& v);
void to_json(platform::Json& j, const CreatedApp& v);
void to_json(platform::Json& j, const MigrationResult& v);

void from_json(const platform::Json& j, Project& v);
void from_json(const platform::Json& j, App& v);
void from_json(const platform::Json& j, Connection& v);
void from_json(const platform::Json& j, CreatedApp& v);
void from_json(const platform::Json& j, MigrationResult& v);

}  // namespace quillbank::service
