#pragma once
// The signed-in account's e-mail address from Google's OpenID Connect userinfo endpoint.
#include <string>

#include "google/token_source.h"
#include "platform/context.h"

namespace quillbank::google {

// GET userinfo (15 s) with the account's token; the trimmed `email`, or platform::Error.
std::string fetchEmail(const platform::Context& ctx, TokenSource& tokens, const std::string& userinfoURL);

}  // namespace quillbank::google
