#pragma once
// The small translation rules of the RevenueCat export: product and package types, package
// identifiers and the notes it writes into the catalog.
#include <cstddef>
#include <string>

namespace quillbank::revenuecat {

inline constexpr const char* kConfigurationOnlyNote =
    "Catalog configuration only. Customer identities, receipts, tax/proceeds history, paywall layouts, "
    "experiments, and targeting are not imported.";
inline constexpr const char* kLegacyEligibilityNote =
    "Skipped a legacy Google SDK eligibility variant; the imported package targets modern Play Billing.";
// Package notes stop once the catalog holds this many notes; legacy-eligibility notes never stop.
inline constexpr size_t kPackageNoteLimit = 95;

// "subscription", "one_time_product" or "unknown" for a RevenueCat product type.
std::string catalogProductType(const std::string& revenueCatType);
// The package type named by a lookup key ("$rc_annual" -> "annual"), else "custom".
std::string catalogPackageType(const std::string& lookupKey);
// The lookup key without a leading "$", "_" and the platform: "$rc_monthly" -> "rc_monthly_apple".
std::string catalogPackageIdentifier(const std::string& lookupKey, const std::string& platform);
std::string packageNote(const std::string& lookupKey, const std::string& identifier);

}  // namespace quillbank::revenuecat
