#pragma once
// The check of a Google service-account key file before it is saved anywhere.
#include <string_view>

namespace quillbank::cli {

// The address of Google's standard OAuth token endpoint, the only `token_uri` a saved
// service-account file may name.
constexpr std::string_view kGoogleTokenURI = "https://oauth2.googleapis.com/token";

// Checks a service-account key file: `type`, `client_email`, the standard `token_uri` and a
// PKCS #8 key in the first PEM block of `private_key`. Throws platform::Error otherwise; the
// messages never quote the file.
void validateGoogleFile(std::string_view bytes, std::string_view tokenURI = kGoogleTokenURI);

}  // namespace quillbank::cli
