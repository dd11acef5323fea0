/*
 * Builds exchange results through one factory per kind, each filling the fields its kind uses and
 * leaving the others at their defaults. A transient result therefore still has `outcome` at
 * `fetched`, so `kind` must be read first.
 */
#include "evidence/store_exchange.h"

#include <fmt/format.h>

namespace quillbank::evidence {

FetchResult FetchResult::fetched(std::string payload) {
  FetchResult result;
  result.kind = FetchKind::fetched;
  result.payload = std::move(payload);
  result.status = 200;
  return result;
}

FetchResult FetchResult::permanent(Outcome outcome, int status) {
  FetchResult result;
  result.kind = FetchKind::permanent;
  result.outcome = outcome;
  result.status = status;
  return result;
}

FetchResult FetchResult::transient(std::string message, int status) {
  FetchResult result;
  result.kind = FetchKind::transient;
  result.message = std::move(message);
  result.status = status;
  return result;
}

FetchResult FetchResult::throttled(std::optional<std::chrono::system_clock::time_point> resumeAt, std::string message) {
  FetchResult result;
  result.kind = FetchKind::throttled;
  result.resumeAt = resumeAt;
  result.message = std::move(message);
  result.status = 429;
  return result;
}

FetchResult FetchResult::stop(std::string message, int status) {
  FetchResult result;
  result.kind = FetchKind::stop;
  result.message = std::move(message);
  result.status = status;
  return result;
}

FetchResult sendFailure(const platform::Context& context, std::string_view store) {
  // The context is asked first, since a send cut short by its end is not the store's network
  // failure. Both results keep status 0, as no answer came.
  if (context.done()) return FetchResult::transient(context.errorText());
  // The transport's own text names the URL and libcurl's reason; the store's name says enough.
  return FetchResult::transient(fmt::format("network error talking to {}", store));
}

}  // namespace quillbank::evidence
