#pragma once
// The small part of URL handling the RevenueCat client needs: parsing a URL reference, percent
// escaping of path segments and query values, and the standard query encoding (sorted keys).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::revenuecat {

// Query parameters: each key with its values in order; keys are kept sorted, as they are encoded.
using Query = std::map<std::string, std::vector<std::string>>;

// This record is one parsed URL reference (absolute, network-path or relative).
struct UrlRef {
  std::string scheme;  // lower case; empty for a relative reference
  bool hasAuthority = false;
  bool hasUserInfo = false;
  std::string host;     // host with its port, as written
  std::string rawPath;  // path as written (still escaped)
  std::string path;     // path percent-decoded
  bool hasQuery = false;
  std::string rawQuery;
  bool hasFragment = false;

  // The path in escaped form: as written when that is a valid escaping, else re-escaped.
  std::string escapedPath() const;
};

// Parses `text`; returns nothing and sets `error` (a short lower-case sentence) when it is not a
// valid URL reference.
std::optional<UrlRef> parseUrlRef(std::string_view text, std::string* error = nullptr);

// Escapes one path segment ("/" included), leaving unreserved characters and sub-delimiters.
std::string pathEscape(std::string_view segment);
// Escapes a query key or value: unreserved characters stay, a space becomes "+".
std::string queryEscape(std::string_view value);

// Parses a query leniently: malformed pairs are skipped.
Query parseQuery(std::string_view rawQuery);
// "key=value&..." with keys in ascending order and values query-escaped.
std::string encodeQuery(const Query& query);

}  // namespace quillbank::revenuecat
