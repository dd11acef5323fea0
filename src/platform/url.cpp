/*
 * Splits URLs into parts, escapes and decodes paths and queries, and checks service URLs.
 * parseUrlRef cuts a reference in a fixed order: fragment, scheme, query, authority, then path.
 * checkServiceURL takes that result and, with hostName and isLoopbackIP, accepts HTTPS, or HTTP to
 * a literal loopback address. validateOrigin and validateBaseURL differ only in whether a path may
 * follow. Parsing reports failure by an empty optional and an optional message, while the service
 * checks call fail.
 */
#include "platform/url.h"

#include <arpa/inet.h>

#include "platform/ascii.h"
#include "platform/error.h"

namespace quillbank::platform {

namespace {

bool isUnreserved(char c) { return isASCIIAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Percent-decodes `text`; in a query, "+" stands for a space. Fails on a malformed escape.
std::optional<std::string> unescape(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow, so "%4" fails while "%41" gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = asciiHexValue(text[i + 1]), lo = asciiHexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Works byte by byte, so a two-byte character such as C3 A9 becomes %C3%A9. keep is asked first,
// so spaceAsPlus matters only where keep refuses the space.
std::string escapeWhere(std::string_view text, bool (*keep)(unsigned char), bool spaceAsPlus) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

bool keepInSegment(unsigned char c) {
  return isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
}
bool keepInPath(unsigned char c) { return keepInSegment(c) || c == '/' || c == ',' || c == ';'; }
bool keepInQuery(unsigned char c) { return isUnreserved(c); }

bool oneOf(unsigned char c, std::string_view characters) {
  return characters.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether an escaped path may be sent as written.
bool validEscapedPath(std::string_view raw) {
  for (unsigned char c : raw) {
    // A percent sign passes because parseUrlRef sets rawPath only after its escapes have decoded.
    if (!keepInPath(c) && c != '%' && !oneOf(c, "!'()*[]")) return false;
  }
  return true;
}

// Splits "[::1]:8080" into name "[::1]" and port "8080". An empty host or port passes, so a caller
// that needs a host must test for one, as checkServiceURL does.
bool validHost(std::string_view host) {
  std::string_view name = host, port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    name = host.substr(0, close + 1);
    port = after.empty() ? after : after.substr(1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    // An IPv6 address needs its brackets, and brackets belong only around one.
    if (name.find_first_of(":[]") != std::string_view::npos) return false;
  } else if (name.find_first_of("[]") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : port) {
    if (c < '0' || c > '9') return false;
  }
  for (unsigned char c : name) {
    if (c < 0x80 && !isUnreserved(c) && !oneOf(c, "!$&'()*+,;=:[]")) return false;
  }
  return true;
}

std::optional<UrlRef> failWith(std::string* error, const char* message) {
  if (error) *error = message;
  return std::nullopt;
}

}  // namespace

std::string UrlRef::escapedPath() const {
  // The written form is preferred because decoding loses detail: "/a%2Fb" decodes to "/a/b",
  // another path. A raw "/a b" fails the test and is re-encoded as "/a%20b".
  if (validEscapedPath(rawPath)) return rawPath;
  return escapeWhere(path, keepInPath, false);
}

std::optional<UrlRef> parseUrlRef(std::string_view text, std::string* error) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return failWith(error, "invalid control character in URL");
  }
  UrlRef ref;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    ref.hasFragment = true;
    // The fragment must decode, but only its presence is recorded.
    if (!unescape(rest.substr(hash + 1), false)) return failWith(error, "invalid URL escape in fragment");
    rest = rest.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", ended by ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return failWith(error, "missing protocol scheme");
      ref.scheme += asciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    // A character no scheme can hold, such as the slash in "a/b:c", ends the search, as does the
    // colon.
    break;
  }

  // Cut before the authority, so that "//h?x=1" has host "h" and not "h?x=1".
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    ref.hasQuery = true;
    ref.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest.front() != '/') {
    if (!ref.scheme.empty()) return ref;  // opaque form ("mailto:x"): no path to speak of
    auto slash = rest.find('/');
    // "1a:b" fails here, since a digit cannot begin a scheme; "./a:b" passes, its colon being past
    // the first slash.
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return failWith(error, "first path segment in URL cannot contain colon");
    }
  }

  bool authority = rest.substr(0, 2) == "//" && (!ref.scheme.empty() || rest.substr(0, 3) != "///");
  if (authority) {
    ref.hasAuthority = true;
    std::string_view auth = rest.substr(2);
    auto slash = auth.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : auth.substr(slash);
    auth = auth.substr(0, slash);
    // The last @ ends the user information, so "a@b@c" has host "c"; only the presence of
    // credentials is recorded.
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
      ref.hasUserInfo = true;
      auth = auth.substr(at + 1);
    }
    if (!validHost(auth)) return failWith(error, "invalid host in URL");
    ref.host = std::string(auth);
  }

  auto decoded = unescape(rest, false);
  if (!decoded) return failWith(error, "invalid URL escape in path");
  ref.rawPath = std::string(rest);
  ref.path = std::move(*decoded);
  return ref;
}

std::string pathEscape(std::string_view segment) { return escapeWhere(segment, keepInSegment, false); }

std::string queryEscape(std::string_view value) { return escapeWhere(value, keepInQuery, true); }

// Drops pairs that hold a semicolon or a malformed escape, without an error. "a=1&a=2&b" gives a
// two values in order and b an empty one. redactPairs takes values.front(), so no name may be
// stored without a value.
Query parseQuery(std::string_view rawQuery) {
  Query query;
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), true);
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!key || !value) continue;
    query[*key].push_back(std::move(*value));
  }
  return query;
}

std::string encodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += queryEscape(key);
      out += '=';
      out += queryEscape(value);
    }
  }
  return out;
}

// Tests literal addresses and resolves nothing, so "localhost" gives false.
bool isLoopbackIP(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// Strips the port and brackets, which inet_pton does not take: "[::1]:8080" gives "::1". Expects a
// host that passed validHost, as a bare "::1" would lose its end.
std::string hostName(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

namespace {

std::string checkServiceURL(const std::string& text, const std::string& name, bool pathAllowed) {
  auto ref = parseUrlRef(text);
  bool pathOK = pathAllowed || !ref || ref->rawPath.empty() || ref->rawPath == "/";
  if (!ref || ref->host.empty() || ref->hasUserInfo || ref->hasQuery || ref->hasFragment || !pathOK) {
    if (pathAllowed) fail("%s must be an HTTPS URL without credentials or query parameters", name);
    fail("%s must be an HTTPS origin without credentials, a path, or query parameters", name);
  }
  // Using ref from here on relies on fail not returning, since ref may be empty above.
  bool secure = ref->scheme == "https";
  if (!secure && !(ref->scheme == "http" && isLoopbackIP(hostName(ref->host)))) {
    fail("%s requires HTTPS (HTTP is allowed only for a literal loopback IP)", name);
  }
  // The result keeps the caller's spelling except for trailing slashes, so an origin comes out
  // alike with or without one.
  std::string url = text;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string validateOrigin(const std::string& text, const std::string& name) {
  return checkServiceURL(text, name, false);
}

std::string validateBaseURL(const std::string& text, const std::string& name) {
  return checkServiceURL(text, name, true);
}

}  // namespace quillbank::platform
