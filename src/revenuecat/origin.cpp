#include "revenuecat/origin.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/error.h"
#include "revenuecat/url.h"

namespace quillbank::revenuecat {

namespace {

std::string hostName(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.rfind(':'));
}

}  // namespace

bool isLoopbackIP(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string apiOrigin(const std::string& configured) {
  if (configured.empty()) return kDefaultOrigin;
  auto ref = parseUrlRef(configured);
  if (!ref || ref->host.empty() || ref->hasUserInfo || ref->hasQuery || ref->hasFragment ||
      !(ref->rawPath.empty() || ref->rawPath == "/")) {
    platform::fail("%s must be an HTTPS origin without credentials, a path, or query parameters",
                   kOriginVariable);
  }
  bool secure = ref->scheme == "https";
  if (!secure && !(ref->scheme == "http" && isLoopbackIP(hostName(ref->host)))) {
    platform::fail("%s requires HTTPS (HTTP is allowed only for a literal loopback IP)", kOriginVariable);
  }
  std::string origin = configured;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

}  // namespace quillbank::revenuecat
