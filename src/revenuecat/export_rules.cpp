/*
 * Translates RevenueCat's type words and lookup keys into the catalog's with plain string rules. A
 * word that is not recognised gives a fallback value, not an error.
 */
#include "revenuecat/export_rules.h"

#include <fmt/printf.h>

#include <array>
#include <string_view>

namespace quillbank::revenuecat {

std::string catalogProductType(const std::string& type) {
  if (type == "subscription") return "subscription";
  static constexpr std::array<std::string_view, 5> kOneTime = {"one_time", "consumable", "non_consumable",
                                                               "non_renewing_subscription", "one_time_product"};
  // Words are compared whole and with case, so "Consumable" ends up as "unknown".
  for (auto word : kOneTime) {
    if (type == word) return "one_time_product";
  }
  return "unknown";
}

std::string catalogPackageType(const std::string& lookupKey) {
  std::string_view key = lookupKey;
  // The prefix is optional: "$rc_annual" and "annual" both give "annual", while "my_annual" gives
  // "custom".
  if (key.substr(0, 4) == "$rc_") key.remove_prefix(4);
  static constexpr std::array<std::string_view, 8> kTypes = {"weekly",    "monthly", "two_month", "three_month",
                                                             "six_month", "annual",  "lifetime",  "custom"};
  for (auto type : kTypes) {
    if (key == type) return std::string(type);
  }
  return "custom";
}

std::string catalogPackageIdentifier(const std::string& lookupKey, const std::string& platform) {
  std::string_view key = lookupKey;
  if (!key.empty() && key.front() == '$') key.remove_prefix(1);
  // The platform suffix keeps the entries of a package sold on both stores apart.
  return std::string(key) + "_" + platform;
}

std::string packageNote(const std::string& lookupKey, const std::string& identifier) {
  return fmt::sprintf("Package %s becomes %s; store product IDs and access lookup keys are preserved.", lookupKey,
                      identifier);
}

}  // namespace quillbank::revenuecat
