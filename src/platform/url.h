#pragma once
// URL handling: parsing a URL reference, percent escaping of path segments and query values, the
// standard query (form) encoding with sorted keys, and the rule for configurable service addresses.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::platform {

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

// Whether `host` (without port or brackets) is a literal loopback IP: 127.0.0.0/8, ::1, or ::ffff:127.x.
bool isLoopbackIP(const std::string& host);
// The host name of a URL reference's host (port and IPv6 brackets removed).
std::string hostName(const std::string& hostWithPort);

// A configurable service origin (a setting with an override, such as an environment variable): an
// absolute URL without credentials, path, query or fragment, HTTPS or plain HTTP to a literal loopback
// IP. Returns it without trailing slashes; throws platform::Error naming `name` otherwise:
// "%s must be an HTTPS origin without credentials, a path, or query parameters" or
// "%s requires HTTPS (HTTP is allowed only for a literal loopback IP)".
std::string validateOrigin(const std::string& text, const std::string& name);
// The same for a base URL whose path is kept (no credentials, query or fragment):
// "%s must be an HTTPS URL without credentials or query parameters", or the HTTPS message above.
std::string validateBaseURL(const std::string& text, const std::string& name);

}  // namespace quillbank::platform
