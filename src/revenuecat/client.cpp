/*
 * Reads RevenueCat lists over HTTP. A typed list call hands a page reader to the paging loop,
 * which fetches each page through the one GET routine and follows next links until one is empty.
 * The request count lives in the client, so retries, pages and different lists all draw on the
 * same budget. The page reader runs inside the GET routine, so its errors are replaced there by
 * the invalid-response error.
 */
#include "revenuecat/client.h"

#include <fmt/printf.h>

#include <memory>
#include <set>

#include "platform/error.h"
#include "platform/retry_after.h"
#include "platform/text.h"

namespace quillbank::revenuecat {

using platform::Context;
using platform::Error;
using platform::fail;
using platform::Json;

// std::function needs a copyable callable, so the HTTP client is held by shared_ptr; copies of the
// transport share it and keep it alive.
Transport httpTransport() {
  auto http = std::make_shared<platform::HttpClient>();
  return [http](const Context& ctx, const platform::HttpRequest& request) { return http->send(ctx, request); };
}

// Members initialize in declaration order: base_ must stay declared ahead of baseRef_, which
// parses the member and not the moved-from parameter.
Client::Client(std::string key, std::string base, Transport transport)
    : key_(std::move(key)),
      base_(std::move(base)),
      baseRef_(platform::parseUrlRef(base_)),
      transport_(std::move(transport)) {}

int retryAfterSeconds(const std::string& header) {
  // A plain decimal integer with an optional sign, at most a minute; anything else means the default.
  constexpr platform::RetryAfterRules kRules{.plusSign = true, .dates = false, .saturate = false, .maxSeconds = 60};
  auto wait = platform::retryAfterDelay(header, std::chrono::system_clock::now(), kRules);
  // Without a usable delay the answer is 2: "7" gives 7, while "90" is over the limit and gives 2,
  // not 60.
  return wait ? static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*wait).count()) : 2;
}

void Client::get(const Context& ctx, const std::string& path, const std::function<void(const Json&)>& decode) {
  // Tested once per call, while each attempt adds to the count: a call entered at 299 may end at
  // 302.
  if (requests_ >= kRequestBudget) fail("RevenueCat export exceeded 300 requests; split the source catalog");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    ++requests_;
    platform::HttpRequest request;
    request.method = "GET";
    request.url = base_ + path;
    request.headers = {
        {"Authorization", "Bearer " + key_.text()}, {"Accept", "application/json"}, {"User-Agent", "QuillBank-CLI"}};
    request.timeout = timeout;
    request.maxBody = kMaxAnswer;

    platform::HttpResponse response;
    try {
      response = transport_(ctx, request);
    } catch (const std::exception&) {
      // The transport's own text may name the URL or repeat what the peer sent; keep it out.
      ctx.check();
      // The context is checked first so that a cancelled run can raise its own error instead of
      // this one.
      fail("could not reach RevenueCat");
    }

    if (response.status == 429) {
      // The last attempt fails without waiting, so one call waits at most twice.
      if (attempt == kAttempts) fail("RevenueCat is rate limited; retry the export later");
      int seconds = retryAfterSeconds(response.header("Retry-After"));
      if (notify) notify(fmt::sprintf("RevenueCat rate limit: waiting %d seconds\u2026", seconds));
      if (!wait(ctx, std::chrono::seconds(seconds))) {
        ctx.check();
        throw Error("context canceled", platform::ErrorKind::canceled);
      }
      continue;
    }
    if (response.status == 200) {
      // The size is tested besides the flag because an injected transport may not enforce maxBody.
      if (response.tooLarge || response.body.size() > kMaxAnswer) {
        fail("RevenueCat response exceeded its size limit");
      }
      try {
        decode(platform::parseJSON(response.body));
      } catch (const std::exception&) {
        fail("RevenueCat returned an invalid response");
      }
      return;
    }
    if (response.status == 401) {
      throw Error("RevenueCat rejected the credential; use a V2 secret API key, not a V1 or SDK key",
                  platform::ErrorKind::status, 401);
    }
    if (response.status == 403) {
      throw Error(
          "RevenueCat denied read access; enable Apps, Products, Entitlements, and Offerings read "
          "permissions for this project",
          platform::ErrorKind::status, 403);
    }
    // Any other status ends the call at once; only 429 is retried.
    throw Error(fmt::sprintf("RevenueCat returned HTTP %d; no source data was changed", response.status),
                platform::ErrorKind::status, response.status);
  }
  fail("RevenueCat is rate limited; retry the export later");  // not reached: the last attempt decides
}

void Client::listPages(const Context& ctx, const std::string& path, const PageReader& readPage) {
  std::string parseError;
  auto ref = platform::parseUrlRef(path, &parseError);
  if (!ref) throw Error(fmt::sprintf("parse %s: %s", platform::quote(path), parseError));
  platform::Query query = platform::parseQuery(ref->rawQuery);
  // Replaces a limit already present in the path.
  query["limit"] = {"100"};
  const std::string listPath = ref->escapedPath();
  std::string requestPath = listPath + "?" + platform::encodeQuery(query);

  // Holds the request paths already used, so a cursor that comes back fails at once instead of
  // looping up to the page bound.
  std::set<std::string> used;
  for (int pages = 0;; ++pages) {
    // Counting from 0 lets 30 pages through and refuses the 31st before it is requested.
    if (pages >= kMaxPages) fail("RevenueCat list exceeded 30 pages");
    if (!used.insert(requestPath).second) fail("RevenueCat repeated a pagination cursor");
    size_t collected = 0;
    std::string next;
    get(ctx, requestPath, [&](const Json& json) { std::tie(collected, next) = readPage(json); });
    // The reader returns the running total, not the page's count: 2,000 entries pass, 2,001 fail.
    if (collected > kMaxItems) fail("RevenueCat list exceeded 2,000 entries");
    if (next.empty()) return;
    // Starts again from the original query, so cursors do not pile up and other parameters of the
    // link are ignored.
    platform::Query nextQuery = query;
    nextQuery["starting_after"] = nextCursor(next, ref->path);
    requestPath = listPath + "?" + platform::encodeQuery(nextQuery);
  }
}

namespace {
[[noreturn]] void unsafe() { fail("RevenueCat returned an unsafe pagination link"); }
}  // namespace

// Accepts a relative link too: "/v2/projects?starting_after=abc" on the list "/v2/projects" yields
// "abc".
std::vector<std::string> Client::nextCursor(const std::string& link, const std::string& listPath) const {
  auto ref = platform::parseUrlRef(link);
  if (!ref || ref->hasUserInfo || ref->hasFragment) unsafe();
  // Only the cursor of the link is used, but a link that names another origin is refused outright.
  if (!ref->scheme.empty() || ref->hasAuthority) {
    // If the base did not parse there is nothing to compare with, so a link with a scheme or host
    // is refused.
    if (!baseRef_ || ref->host != baseRef_->host) unsafe();
    if (!ref->scheme.empty() && ref->scheme != baseRef_->scheme) unsafe();
  }
  if (ref->path != listPath) unsafe();
  platform::Query query = platform::parseQuery(ref->rawQuery);
  auto cursor = query.find("starting_after");
  // front() relies on parseQuery storing at least one value for each key.
  if (cursor == query.end() || cursor->second.front().empty()) unsafe();
  return cursor->second;
}

std::vector<Project> Client::projects(const Context& ctx) { return list<Project>(ctx, "/v2/projects"); }

std::vector<App> Client::apps(const Context& ctx, const std::string& projectID) {
  return list<App>(ctx, "/v2/projects/" + platform::pathEscape(projectID) + "/apps");
}

}  // namespace quillbank::revenuecat
