#pragma once
// Enabling the IAM and Android Publisher APIs in the developer's Cloud project.
#include <chrono>
#include <functional>
#include <string>

#include "google/settings.h"
#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

// Waits between polls; returns false when the context ended first. Tests replace it.
using PollWait = std::function<bool(const platform::Context&, std::chrono::milliseconds)>;

// Batch-enables the services and polls the operation (settings.pollInterval, settings.maxPolls).
void enableAPIs(const platform::Context& ctx, TokenSource& tokens, const std::string& projectID,
                const Settings& settings, const PollWait& wait = nullptr);

}  // namespace quillbank::google
