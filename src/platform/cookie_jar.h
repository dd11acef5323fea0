#pragma once
// An in-memory cookie jar in the manner of RFC 6265: it stores what Set-Cookie answers say and
// produces the Cookie header for the next request, with the public-suffix list keeping a cookie
// from being set for a whole registry such as "com" or "co.uk".
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::platform {

// This class keeps the cookies of one client for its lifetime; nothing is written to disk.
class CookieJar {
 public:
  using Clock = std::chrono::system_clock;

  // Stores the cookies of the Set-Cookie values answered for `url`; malformed or unacceptable ones
  // (a foreign domain, a public suffix) are ignored, and an expired one removes its stored match.
  void store(std::string_view url, const std::vector<std::string>& setCookieValues,
             Clock::time_point now = Clock::now());

  // The Cookie header value for a request to `url` ("name=value; ..."), longer paths first, then
  // older cookies first; empty when no cookie applies.
  std::string header(std::string_view url, Clock::time_point now = Clock::now()) const;

  size_t size() const { return cookies_.size(); }

 private:
  struct Cookie {
    std::string name, value;
    std::string domain;  // lower case, without a leading dot
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    bool persistent = false;
    Clock::time_point expires;
    uint64_t order = 0;  // creation order, kept when a cookie is replaced
  };
  void storeOne(const std::string& host, const std::string& requestPath, std::string_view line, Clock::time_point now);
  // Stores `cookie`, replacing its match (whose creation order it keeps); an expired one only
  // removes the match.
  void keep(Cookie cookie, bool expired);

  std::vector<Cookie> cookies_;
  uint64_t nextOrder_ = 0;
};

}  // namespace quillbank::platform
