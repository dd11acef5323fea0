#pragma once
// What `setup` plans and answers: the existing-connection check, the plan's steps, the three
// result documents and the message of an upload that failed after a key was created.
#include <string>
#include <vector>

#include "cli/setup/setup_options.h"
#include "platform/error.h"
#include "platform/json.h"
#include "service/records.h"

namespace quillbank::cli {

// The import path is taken when a key file is given (--key-file, --service-account).
bool importsCredential(const SetupOptions& options);

// The first connection of this platform that QuillBank manages, unless --rotate asks to replace
// it; nullptr when setup should go on.
const service::Connection* unchangedConnection(const std::vector<service::Connection>& connections,
                                               const SetupOptions& options);

// The plan's steps, in order.
std::vector<std::string> setupSteps(const SetupOptions& options);

// The result documents (map keys in ascending order, as render writes them).
platform::Json unchangedDocument(const std::string& appID, const service::Connection& connection);
platform::Json planDocument(const service::App& app, const SetupOptions& options,
                            const std::vector<std::string>& steps);
platform::Json savedDocument(const std::string& appID, const service::Connection& connection);

// The upload of a key created in this run failed: the service's error, then what to check and
// what to revoke. Keeps the cause's kind and status.
platform::Error createdKeyNotSaved(const platform::Error& cause, const std::string& keyName, const std::string& appID);

}  // namespace quillbank::cli
