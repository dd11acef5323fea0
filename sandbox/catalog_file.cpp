// Reading catalog files: the CSV template's columns, or portable catalog JSON.
#include <fmt/format.h>

#include <array>
#include <map>

#include "platform/csv_reader.h"
#include "platform/text.h"
#include "sandbox/catalog.h"

namespace quillbank::sandbox {

namespace {

constexpr size_t kMaxCsvRows = 8000;

enum Column {
  platformColumn,
  productIDColumn,
  displayNameColumn,
  productTypeColumn,
  accessLevelColumn,
  accessLevelNameColumn,
  grantModeColumn,
  productSetColumn,
  productSetNameColumn,
  packageIDColumn,
  packageTypeColumn,
  positionColumn,
  basePlanIDColumn,
  columnCount
};

constexpr std::array<const char*, columnCount> kColumnNames = {
    "platform",          "product_id", "display_name", "product_type",     "access_level",
    "access_level_name", "grant_mode", "product_set",  "product_set_name", "package_id",
    "package_type",      "position",   "base_plan_id"};

ci::Issue issue(const std::string& code, const std::string& message, long long row = 0) {
  return ci::Issue{code, message, row};
}

bool parsePosition(const std::string& text, long long& position) {
  std::string_view digits = text;
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  position = std::stoll(std::string(digits)) * (negative ? -1 : 1);
  return true;
}

// This class turns the template's rows into catalog entries. A row always names a product; it
// adds an access level with a mapping when it names an access level, and a package when it names
// a product set. Rows of one set (same identifier and name) are gathered into one set.
class CsvCatalog {
 public:
  std::array<int, columnCount> positions{};
  ci::Catalog catalog;
  std::vector<ci::Issue>& issues;

  explicit CsvCatalog(std::vector<ci::Issue>& issues) : issues(issues) {
    positions.fill(-1);
    catalog.version = 1;
    catalog.source = "csv";
  }

  std::string value(const std::vector<std::string>& fields, Column column) const {
    int position = positions[column];
    return position < 0 ? std::string() : platform::trimSpace(fields[position]);
  }

  void addRow(const std::vector<std::string>& fields, long long row) {
    std::string platformName = value(fields, platformColumn);
    std::string productID = value(fields, productIDColumn);
    std::string basePlan = value(fields, basePlanIDColumn);

    ci::Product product{
        platformName, productID, value(fields, displayNameColumn), value(fields, productTypeColumn), {}};
    if (!basePlan.empty()) product.basePlanIDs.push_back(basePlan);
    catalog.products.push_back(product);

    std::string accessLevel = value(fields, accessLevelColumn);
    if (!accessLevel.empty()) {
      catalog.accessLevels.push_back({accessLevel, value(fields, accessLevelNameColumn)});
      catalog.mappings.push_back({platformName, productID, accessLevel, value(fields, grantModeColumn)});
    } else if (!value(fields, accessLevelNameColumn).empty() || !value(fields, grantModeColumn).empty()) {
      issues.push_back(issue(
          "csv", fmt::format("Row {} names an access-level name or grant mode without an access_level.", row), row));
    }

    std::string setID = value(fields, productSetColumn);
    std::string packageID = value(fields, packageIDColumn);
    if (setID.empty()) {
      if (!packageID.empty()) {
        issues.push_back(issue("csv", fmt::format("Row {} names a package without a product_set.", row), row));
      }
      return;
    }
    if (packageID.empty()) {
      issues.push_back(issue("csv", fmt::format("Row {} names a product set without a package_id.", row), row));
      return;
    }
    long long position = 0;
    if (!parsePosition(value(fields, positionColumn), position)) {
      issues.push_back(issue("csv", fmt::format("Row {} needs a package position from 0 to 1000.", row), row));
      return;
    }
    ci::Package package{packageID, platformName, productID, value(fields, packageTypeColumn), position, basePlan};
    setFor(setID, value(fields, productSetNameColumn)).packages.push_back(package);
  }

 private:
  ci::ProductSet& setFor(const std::string& identifier, const std::string& name) {
    auto [it, added] = setIndex_.try_emplace({identifier, name}, catalog.productSets.size());
    if (added) catalog.productSets.push_back({identifier, name, {}});
    return catalog.productSets[it->second];
  }

  std::map<std::pair<std::string, std::string>, size_t> setIndex_;
};

ci::Catalog readCsv(const std::string& content, std::vector<ci::Issue>& issues, bool& readable) {
  std::string_view data = content;
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  platform::CsvReader reader(data);
  std::vector<std::string> fields;
  int64_t line = 0;
  CsvCatalog csv(issues);
  readable = false;

  if (reader.next(fields, line) != platform::CsvReader::Result::record) {
    issues.push_back(issue("csv", "The catalog CSV has no header; print one with quillbank migrate template."));
    return {};
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string name = platform::trimSpace(platform::toLower(fields[i]));
    size_t column = 0;
    while (column < columnCount && name != kColumnNames[column]) ++column;
    if (column == columnCount) {
      issues.push_back(issue(
          "csv", fmt::format("Catalog column {} is not a template column; see quillbank migrate template.", i + 1)));
      return {};
    }
    if (csv.positions[column] >= 0) {
      issues.push_back(issue("csv", fmt::format("Catalog column {} repeats {}.", i + 1, kColumnNames[column])));
      return {};
    }
    csv.positions[column] = static_cast<int>(i);
  }
  if (csv.positions[platformColumn] < 0 || csv.positions[productIDColumn] < 0) {
    issues.push_back(issue("csv", "The catalog CSV needs the platform and product_id columns."));
    return {};
  }

  size_t rows = 0;
  int64_t lastGood = line;
  while (true) {
    auto status = reader.next(fields, line);
    if (status == platform::CsvReader::Result::end) break;
    if (status == platform::CsvReader::Result::fault) {
      issues.push_back(issue(
          "csv", fmt::format("The catalog CSV cannot be read after line {}; check its quoting and number of columns.",
                             lastGood)));
      return {};
    }
    lastGood = line;
    if (++rows > kMaxCsvRows) {
      issues.push_back(issue("limit", "Split the catalog into files with at most 2,000 total catalog entries."));
      return {};
    }
    csv.addRow(fields, line);
  }
  readable = true;
  return std::move(csv.catalog);
}

}  // namespace

ci::Catalog readCatalog(const ImportRequest& request, std::vector<ci::Issue>& issues, bool& readable) {
  readable = false;
  if (request.format == "csv") return readCsv(request.content, issues, readable);
  if (request.format != "json") {
    issues.push_back(issue("format", "Catalog files must be CSV (.csv) or portable catalog JSON (.json)."));
    return {};
  }
  try {
    ci::Catalog catalog = ci::parseCatalog(request.content);
    readable = true;
    return catalog;
  } catch (const std::exception& e) {
    issues.push_back(issue("json", std::string("The catalog is not portable catalog JSON (") + e.what() + ")."));
    return {};
  }
}

}  // namespace quillbank::sandbox
