// The small translation rules of the export: product and package types and package identifiers.
#include "revenuecat/export_rules.h"

#include <gtest/gtest.h>

namespace quillbank::revenuecat {
namespace {

TEST(RevenueCatExportRules, TypesAndIdentifiers) {
  // A type is recognised only when the whole name matches after an optional "$rc_", so
  // "$rc_monthly_special" and "$weekly" are custom. The identifier drops a single leading dollar
  // sign and appends the second argument, which is why "$$rc_annual" keeps one dollar sign.
  struct {
    const char* key;
    const char* type;
    const char* appleIdentifier;
  } packages[] = {
      {"$rc_annual", "annual", "rc_annual_apple"},
      {"$rc_two_month", "two_month", "rc_two_month_apple"},
      {"monthly", "monthly", "monthly_apple"},
      {"$rc_monthly_special", "custom", "rc_monthly_special_apple"},
      {"gold", "custom", "gold_apple"},
      {"$weekly", "custom", "weekly_apple"},
      {"$rc_custom", "custom", "rc_custom_apple"},
      {"$$rc_annual", "custom", "$rc_annual_apple"},
  };
  for (const auto& c : packages) {
    EXPECT_EQ(catalogPackageType(c.key), c.type) << c.key;
    EXPECT_EQ(catalogPackageIdentifier(c.key, "apple"), c.appleIdentifier) << c.key;
  }
  // The known types other than subscription all become one_time_product, and that name maps to
  // itself. Matching is case-sensitive, so "Subscription" is unknown.
  struct {
    const char* type;
    const char* catalogType;
  } products[] = {{"subscription", "subscription"},
                  {"one_time", "one_time_product"},
                  {"consumable", "one_time_product"},
                  {"non_consumable", "one_time_product"},
                  {"non_renewing_subscription", "one_time_product"},
                  {"one_time_product", "one_time_product"},
                  {"Subscription", "unknown"},
                  {"", "unknown"}};
  for (const auto& c : products) EXPECT_EQ(catalogProductType(c.type), c.catalogType) << c.type;
}

}  // namespace
}  // namespace quillbank::revenuecat
