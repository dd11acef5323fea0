// Reading catalog files: the CSV template's columns, or portable catalog JSON.
#include <fmt/printf.h>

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

// The template column that a header name (lower-cased and trimmed) stands for, or -1.
int templateColumn(std::string_view name) {
  for (int column = 0; column < columnCount; ++column) {
    if (name == kColumnNames[column]) return column;
  }
  return -1;
}

// One row's values, trimmed, by template column; "" for a column the file does not have.
struct TemplateRow {
  std::array<std::string, columnCount> values;
  long long line = 0;

  const std::string& operator[](Column column) const { return values[column]; }
};

// This class turns the template's rows into catalog entries. A row always names a product; it
// adds an access level with a mapping when it names an access level, and a package when it names
// a product set. Rows of one set (same identifier and name) are gathered into one set. A file that
// cannot be read as the template gets one issue and no catalog.
class CsvCatalog {
 public:
  explicit CsvCatalog(std::vector<ci::Issue>& issues) : issues_(issues) {
    catalog_.version = 1;
    catalog_.source = "csv";
  }

  // Reads the header record; false when the file has no header of template columns.
  bool readHeader(platform::CsvReader& reader) {
    using Fault = platform::CsvHeader::Fault;
    platform::CsvHeader header = reader.readHeader(positions_, templateColumn);
    switch (header.fault) {
      case Fault::missing:
        return stop("The catalog CSV has no header; print one with quillbank migrate template.");
      case Fault::unknownColumn:
        return stop(fmt::sprintf("Catalog column %d is not a template column; see quillbank migrate template.",
                                 header.fieldNumber));
      case Fault::repeatedColumn:
        return stop(fmt::sprintf("Catalog column %d repeats %s.", header.fieldNumber, kColumnNames[header.column]));
      case Fault::none:
        break;
    }
    if (positions_[platformColumn] < 0 || positions_[productIDColumn] < 0) {
      return stop("The catalog CSV needs the platform and product_id columns.");
    }
    lastGoodLine_ = header.line;
    return true;
  }

  // Reads the records after the header; false when one cannot be read or there are too many.
  bool readRows(platform::CsvReader& reader) {
    std::vector<std::string> fields;
    int64_t line = 0;
    for (size_t rows = 1;; ++rows) {
      auto status = reader.next(fields, line);
      if (status == platform::CsvReader::Result::end) return true;
      if (status == platform::CsvReader::Result::fault) {
        return stop(fmt::sprintf(
            "The catalog CSV cannot be read after line %d; check its quoting and number of columns.", lastGoodLine_));
      }
      lastGoodLine_ = line;
      if (rows > kMaxCsvRows) {
        return stop("Split the catalog into files with at most 2,000 total catalog entries.", "limit");
      }
      addRow(templateRow(fields, line));
    }
  }

  ci::Catalog take() { return std::move(catalog_); }

 private:
  bool stop(const std::string& message, const std::string& code = "csv") {
    issues_.push_back(issue(code, message));
    return false;
  }

  void rowIssue(const TemplateRow& row, const std::string& message) {
    issues_.push_back(issue("csv", message, row.line));
  }

  TemplateRow templateRow(const std::vector<std::string>& fields, long long line) const {
    TemplateRow row;
    row.line = line;
    for (int column = 0; column < columnCount; ++column) {
      if (positions_[column] >= 0) row.values[column] = platform::trimSpace(fields[positions_[column]]);
    }
    return row;
  }

  void addRow(const TemplateRow& row) {
    addProduct(row);
    addAccessLevel(row);
    addPackage(row);
  }

  void addProduct(const TemplateRow& row) {
    ci::Product product{row[platformColumn], row[productIDColumn], row[displayNameColumn], row[productTypeColumn], {}};
    if (!row[basePlanIDColumn].empty()) product.basePlanIDs.push_back(row[basePlanIDColumn]);
    catalog_.products.push_back(product);
  }

  void addAccessLevel(const TemplateRow& row) {
    const std::string& level = row[accessLevelColumn];
    if (!level.empty()) {
      catalog_.accessLevels.push_back({level, row[accessLevelNameColumn]});
      catalog_.mappings.push_back({row[platformColumn], row[productIDColumn], level, row[grantModeColumn]});
    } else if (!row[accessLevelNameColumn].empty() || !row[grantModeColumn].empty()) {
      rowIssue(row, fmt::sprintf("Row %d names an access-level name or grant mode without an access_level.", row.line));
    }
  }

  void addPackage(const TemplateRow& row) {
    const std::string& setID = row[productSetColumn];
    const std::string& packageID = row[packageIDColumn];
    if (setID.empty()) {
      if (!packageID.empty()) rowIssue(row, fmt::sprintf("Row %d names a package without a product_set.", row.line));
      return;
    }
    if (packageID.empty()) {
      rowIssue(row, fmt::sprintf("Row %d names a product set without a package_id.", row.line));
      return;
    }
    long long position = 0;
    if (!parsePosition(row[positionColumn], position)) {
      rowIssue(row, fmt::sprintf("Row %d needs a package position from 0 to 1000.", row.line));
      return;
    }
    ci::Package package{packageID, row[platformColumn],  row[productIDColumn], row[packageTypeColumn],
                        position,  row[basePlanIDColumn]};
    setFor(setID, row[productSetNameColumn]).packages.push_back(package);
  }

  ci::ProductSet& setFor(const std::string& identifier, const std::string& name) {
    auto [it, added] = setIndex_.try_emplace({identifier, name}, catalog_.productSets.size());
    if (added) catalog_.productSets.push_back({identifier, name, {}});
    return catalog_.productSets[it->second];
  }

  std::vector<ci::Issue>& issues_;
  std::array<int, columnCount> positions_{};
  ci::Catalog catalog_;
  std::map<std::pair<std::string, std::string>, size_t> setIndex_;
  int64_t lastGoodLine_ = 0;  // where the last record that could be read starts
};

ci::Catalog readCsv(const std::string& content, std::vector<ci::Issue>& issues, bool& readable) {
  platform::CsvReader reader(content);
  CsvCatalog csv(issues);
  readable = csv.readHeader(reader) && csv.readRows(reader);
  return readable ? csv.take() : ci::Catalog{};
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
