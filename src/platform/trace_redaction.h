#pragma once
// What an HTTP trace may show: every credential, session and known secret in a URL, a header or a
// body replaced by "[redacted]" before anything is written.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbank::platform {

inline constexpr std::string_view kRedacted = "[redacted]";

// Every occurrence of each non-empty entry of `secrets`, taken in order, replaced by "[redacted]".
std::string replaceSecrets(std::string text, const std::vector<std::string>& secrets);

// Whether a header's value is a credential or a session: Authorization, cookies, and the session
// headers of Apple's sign-in. Names compare without regard to ASCII case.
bool isSecretHeader(std::string_view name);
// Whether a JSON member, form field or query parameter of this name carries a secret (passwords,
// private keys, tokens, codes and verifiers, client secrets, SRP proofs).
bool isSecretField(std::string_view name);

// The credentials inside the secret headers among `headers`, for redaction wherever else they show
// (a peer that repeats a session it set, say): a bearer token, each cookie's value, a session
// header's value. Values shorter than 8 bytes are left out: they are no credential, and hiding
// them everywhere would blank out ordinary text.
std::vector<std::string> secretHeaderValues(const std::vector<std::pair<std::string, std::string>>& headers);

// The URL with the values of secret query parameters, and of parameters holding a known secret,
// redacted; then every known secret elsewhere in it.
std::string redactURL(const std::string& url, const std::vector<std::string>& secrets);
// A header's value: "[redacted]" for a secret header, else the value with known secrets redacted.
std::string redactHeaderValue(std::string_view name, const std::string& value, const std::vector<std::string>& secrets);
// A text body by its type: a form field by field, valid JSON member by member (nested ones
// included), anything else by the known secrets alone.
std::string redactBody(const std::string& body, std::string_view contentType, const std::vector<std::string>& secrets);

}  // namespace quillbank::platform
