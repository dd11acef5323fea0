#pragma once
// The RevenueCat catalog export: the part of a project that belongs to the target app, read through
// a Client and turned into a portable catalog.
#include <string>
#include <vector>

#include "catalogimport/records.h"
#include "platform/context.h"

namespace quillbank::revenuecat {

class Client;

// Reads the project's catalog configuration that belongs to the target app (its Apple bundle ID
// and Google package name, either may be empty) as a normalized portable catalog. Fails instead
// of guessing whenever RevenueCat's data is ambiguous or cannot be carried over.
catalogimport::Catalog exportCatalog(Client& client, const platform::Context& ctx, const std::string& projectID,
                                     const std::string& appleBundleID, const std::string& googlePackageName,
                                     const std::vector<std::string>& selectedApps);

}  // namespace quillbank::revenuecat
