#pragma once
// Enabling the IAM and Android Publisher APIs in the developer's Cloud project.
#include <chrono>
#include <string>

#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

// Batch-enables the services and polls the operation (settings.pollInterval, settings.maxPolls),
// waiting between polls with `wait` (real time when empty).
void enableAPIs(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                const Settings& settings, const platform::Wait& wait = nullptr);

}  // namespace quillbank::google
