#include "platform/cookie_jar.h"

#include <libpsl.h>

#include <algorithm>
#include <optional>

#include "platform/ascii.h"
#include "platform/curl_library.h"
#include "platform/text.h"
#include "platform/url.h"

namespace quillbank::platform {
namespace {

// Bounds that keep a peer from growing the jar without limit.
constexpr size_t kMaxCookieBytes = 4096;
constexpr size_t kMaxCookies = 1000;

// The distribution's list when it can be read (Debian's publicsuffix package), else libpsl's own.
const psl_ctx_t* publicSuffixes() {
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '=' || c == ';' || c == ',') return false;
  }
  return true;
}

bool validValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  }
  return true;
}

struct NameValue {
  std::string name, value;
};

// The cookie's own "name=value", blanks around each trimmed; nothing when either is malformed.
std::optional<NameValue> readNameValue(std::string_view pair) {
  size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  NameValue read{std::string(trimBlanks(pair.substr(0, equals))), std::string(trimBlanks(pair.substr(equals + 1)))};
  if (!validName(read.name) || !validValue(read.value)) return std::nullopt;
  return read;
}

// What the attributes of one Set-Cookie line say.
struct Attributes {
  std::string domain;  // lower case without leading dots; empty when not given
  std::string path;    // empty when not given as an absolute path
  bool secure = false;
  bool persistent = false;  // Max-Age or Expires gave a time
  bool expired = false;     // ... and it has passed: the line removes its stored match
  CookieJar::Clock::time_point expires;
};

// Cookies live at most 400 days, whatever the peer asks.
constexpr long long kMaxLifetimeSeconds = 400LL * 24 * 3600;

// Applies Max-Age; false when the value is no integer (the attribute is then ignored).
bool readMaxAge(const std::string& value, CookieJar::Clock::time_point now, Attributes& attributes) {
  bool digits = !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
  if (!digits) return false;
  long long seconds = 0;
  try {
    seconds = std::stoll(value);
  } catch (const std::exception&) {
    seconds = value[0] == '-' ? -1 : kMaxLifetimeSeconds;
  }
  attributes.persistent = true;
  attributes.expired = seconds <= 0;
  attributes.expires = now + std::chrono::seconds(std::min(seconds, kMaxLifetimeSeconds));
  return true;
}

// Applies Expires; a date that cannot be read is ignored.
void readExpires(const std::string& value, CookieJar::Clock::time_point now, Attributes& attributes) {
  using Clock = CookieJar::Clock;
  time_t when = curlLibrary().getdate(value.c_str(), nullptr);
  if (when == -1) return;
  attributes.persistent = true;
  // Capped like Max-Age, which also keeps a far date inside the clock's range.
  time_t latest = Clock::to_time_t(now) + kMaxLifetimeSeconds;
  attributes.expires = Clock::from_time_t(std::clamp(when, time_t(0), latest));
  attributes.expired = attributes.expires <= now;
}

// Reads the attributes that follow the ';' at `end` of `line` (none when `end` is npos). Max-Age
// wins over Expires whichever comes first; of repeated attributes the last one counts.
Attributes readAttributes(std::string_view line, size_t end, CookieJar::Clock::time_point now) {
  Attributes attributes;
  bool haveMaxAge = false;
  while (end != std::string_view::npos) {
    size_t next = line.find(';', end + 1);
    std::string_view attribute = line.substr(end + 1, next == std::string_view::npos ? next : next - end - 1);
    end = next;
    size_t eq = attribute.find('=');
    std::string name = asciiLower(trimBlanks(attribute.substr(0, eq)));
    std::string value(eq == std::string_view::npos ? "" : trimBlanks(attribute.substr(eq + 1)));
    if (name == "domain") {
      attributes.domain = asciiLower(value);
      while (!attributes.domain.empty() && attributes.domain.front() == '.') attributes.domain.erase(0, 1);
    } else if (name == "path") {
      if (!value.empty() && value[0] == '/') attributes.path = value;
    } else if (name == "secure") {
      attributes.secure = true;
    } else if (name == "max-age") {
      if (readMaxAge(value, now, attributes)) haveMaxAge = true;
    } else if (name == "expires" && !haveMaxAge) {
      readExpires(value, now, attributes);
    }
  }
  return attributes;
}

struct Scope {
  std::string domain;
  bool hostOnly = true;
};

// The domain a cookie set by `host` covers, given its Domain attribute (empty when none); nothing
// when that domain is foreign to the host or a public suffix.
std::optional<Scope> cookieScope(const std::string& host, const std::string& domain) {
  if (domain.empty()) return Scope{host, true};
  if (!psl_is_cookie_domain_acceptable(publicSuffixes(), host.c_str(), domain.c_str())) return std::nullopt;
  // A public suffix named by its own host stays a host cookie; anything else covers subdomains.
  if (domain == host && psl_is_public_suffix(publicSuffixes(), domain.c_str())) return Scope{host, true};
  return Scope{domain, false};
}

struct Target {
  std::string scheme, host, path;
};

std::optional<Target> target(std::string_view url) {
  auto ref = parseUrlRef(url);
  if (!ref || !ref->hasAuthority || ref->scheme.empty()) return std::nullopt;
  std::string host = asciiLower(hostName(ref->host));
  if (host.empty()) return std::nullopt;
  std::string path = ref->escapedPath();
  if (!path.starts_with('/')) path = std::string(1, '/');
  return Target{ref->scheme, std::move(host), std::move(path)};
}

// The directory of the request path: the default path of a cookie without a Path attribute.
std::string defaultPath(const std::string& requestPath) {
  size_t slash = requestPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return requestPath.substr(0, slash);
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

bool isIP(const std::string& host) {
  return host.find(':') != std::string::npos || host.find_first_not_of("0123456789.") == std::string::npos;
}

bool domainMatches(const std::string& host, const std::string& domain, bool hostOnly) {
  if (host == domain) return true;
  if (hostOnly || isIP(host)) return false;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

void CookieJar::store(std::string_view url, const std::vector<std::string>& setCookieValues, Clock::time_point now) {
  auto t = target(url);
  if (!t) return;
  for (const auto& line : setCookieValues) storeOne(t->host, t->path, line, now);
}

void CookieJar::storeOne(const std::string& host, const std::string& requestPath, std::string_view line,
                         Clock::time_point now) {
  if (line.size() > kMaxCookieBytes) return;
  size_t end = line.find(';');
  auto pair = readNameValue(line.substr(0, end));
  if (!pair) return;
  Attributes attributes = readAttributes(line, end, now);
  auto scope = cookieScope(host, attributes.domain);
  if (!scope) return;
  Cookie cookie{.name = std::move(pair->name),
                .value = std::move(pair->value),
                .domain = std::move(scope->domain),
                .hostOnly = scope->hostOnly,
                .path = attributes.path.empty() ? defaultPath(requestPath) : std::move(attributes.path),
                .secure = attributes.secure,
                .persistent = attributes.persistent,
                .expires = attributes.expires};
  keep(std::move(cookie), attributes.expired);
}

void CookieJar::keep(Cookie cookie, bool expired) {
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (expired) {
    if (same != cookies_.end()) cookies_.erase(same);
    return;
  }
  if (same != cookies_.end()) {
    cookie.order = same->order;
    *same = std::move(cookie);
    return;
  }
  if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
  cookie.order = nextOrder_++;
  cookies_.push_back(std::move(cookie));
}

std::string CookieJar::header(std::string_view url, Clock::time_point now) const {
  auto t = target(url);
  if (!t) return "";
  std::vector<const Cookie*> chosen;
  for (const auto& c : cookies_) {
    if (c.persistent && c.expires <= now) continue;
    if (c.secure && t->scheme != "https") continue;
    if (!domainMatches(t->host, c.domain, c.hostOnly) || !pathMatches(t->path, c.path)) continue;
    chosen.push_back(&c);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->order < b->order;
  });
  std::string out;
  for (const Cookie* c : chosen) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

}  // namespace quillbank::platform
