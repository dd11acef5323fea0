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

std::string trimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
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
  std::string_view pair = line.substr(0, end);
  size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = trimBlanks(pair.substr(0, equals));
  cookie.value = trimBlanks(pair.substr(equals + 1));
  if (!validName(cookie.name) || !validValue(cookie.value)) return;

  std::string domain;
  bool haveMaxAge = false, expired = false;
  cookie.path = defaultPath(requestPath);
  while (end != std::string_view::npos) {
    size_t next = line.find(';', end + 1);
    std::string_view attribute = line.substr(end + 1, next == std::string_view::npos ? next : next - end - 1);
    end = next;
    size_t eq = attribute.find('=');
    std::string name = asciiLower(trimBlanks(attribute.substr(0, eq)));
    std::string value = eq == std::string_view::npos ? "" : trimBlanks(attribute.substr(eq + 1));
    if (name == "domain") {
      domain = asciiLower(value);
      while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
    } else if (name == "path") {
      if (!value.empty() && value[0] == '/') cookie.path = value;
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "max-age") {
      bool digits = !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
      if (!digits) continue;
      haveMaxAge = true;
      long long seconds = 0;
      try {
        seconds = std::stoll(value);
      } catch (const std::exception&) {
        seconds = value[0] == '-' ? -1 : 400LL * 24 * 3600;
      }
      cookie.persistent = true;
      expired = seconds <= 0;
      cookie.expires = now + std::chrono::seconds(std::min(seconds, 400LL * 24 * 3600));
    } else if (name == "expires" && !haveMaxAge) {
      time_t when = curlLibrary().getdate(value.c_str(), nullptr);
      if (when == -1) continue;
      cookie.persistent = true;
      // Capped like Max-Age, which also keeps a far date inside the clock's range.
      time_t latest = Clock::to_time_t(now) + 400LL * 24 * 3600;
      cookie.expires = Clock::from_time_t(std::clamp(when, time_t(0), latest));
      expired = cookie.expires <= now;
    }
  }

  cookie.domain = host;
  if (!domain.empty()) {
    if (!psl_is_cookie_domain_acceptable(publicSuffixes(), host.c_str(), domain.c_str())) return;
    // A public suffix named by its own host stays a host cookie; anything else covers subdomains.
    if (!(domain == host && psl_is_public_suffix(publicSuffixes(), domain.c_str()))) {
      cookie.domain = domain;
      cookie.hostOnly = false;
    }
  }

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
