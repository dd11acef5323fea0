/*
 * Sends one batch request to switch on the configured services, then follows the long-running
 * operation it returns until that is done, fails or runs out of polls. The first answer goes
 * through the same check as the polled ones, so an operation that is already done needs no wait.
 */
#include "google/enable_apis.h"

#include "google/policy_errors.h"
#include "google/rest_client.h"
#include "platform/url.h"

namespace quillbank::google {

namespace {
bool operationDone(const platform::Json& operation) {
  auto done = operation.find("done");
  return done != operation.end() && done->is_boolean() && done->get<bool>();
}

// The operation's error message, or nothing when it succeeded.
std::optional<std::string> operationError(const platform::Json& operation) {
  auto error = operation.find("error");
  if (error == operation.end() || !error->is_object()) return std::nullopt;
  std::string message;
  platform::readString(*error, "message", message);
  return message;
}

void waitForEnable(const platform::Context& ctx, RestClient& usage, platform::Json operation, const Settings& settings,
                   const platform::Wait& wait) {
  // With the default 60 polls and 2 seconds between them, this gives up after about two minutes
  // plus the time of the requests. The done check comes before the limit, so the answer to the
  // last poll still counts.
  for (int polls = 0;; ++polls) {
    if (operationDone(operation)) {
      // A finished operation may have failed, so done alone does not mean the services are on.
      if (auto message = operationError(operation)) platform::fail("enable APIs: %s", *message);
      return;
    }
    if (polls >= settings.maxPolls) platform::fail("enable APIs: timed out waiting for enablement to finish");
    bool waited = wait ? wait(ctx, settings.pollInterval) : ctx.sleepFor(settings.pollInterval);
    // A wait that was cut short returns false, and check() then throws the context's error instead
    // of polling again.
    if (!waited) ctx.check();
    std::string name;
    platform::readString(operation, "name", name);
    try {
      operation = usage.call(ctx, "GET", settings.serviceUsageURL + "/v1/" + name);
    } catch (const platform::Error& e) {
      throw platform::wrap("enable APIs", e);
    }
  }
}
}  // namespace

void enableAPIs(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                const Settings& settings, const platform::Wait& wait) {
  RestClient usage(tokens);
  platform::Json body{{"serviceIds", settings.services}};
  platform::Json operation;
  try {
    operation = usage.call(
        ctx, "POST",
        settings.serviceUsageURL + "/v1/projects/" + platform::pathEscape(projectID) + "/services:batchEnable", body);
  } catch (const platform::Error& e) {
    // The terms check has to come first, because failWithPolicy always throws.
    if (auto tos = classifyTos(e, settings.termsURL)) throw platform::wrap("enable APIs", *tos);
    failWithPolicy("enable APIs", e);
  }
  waitForEnable(ctx, usage, std::move(operation), settings, wait);
}

}  // namespace quillbank::google
