#pragma once
// The forms in which a secret comes back inside text: as it is, JSON-escaped by this program or by
// other writers, percent-encoded, or with its line ends turned into spaces. A peer that echoes a
// password in an error answer rarely echoes the bytes it was sent.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::platform {

// A secret of fewer characters than this (a password "127") occurs by chance in ordinary text, such
// as "127.0.0.1": it is hidden only where it stands as a whole value.
inline constexpr size_t kShortSecretLength = 6;

// Whether `secret` has fewer than kShortSecretLength characters (UTF-8 characters, not bytes).
bool isShortSecret(std::string_view secret);

// Every distinct form of `secret` that the table of forms gives, the secret itself first; none for
// an empty secret.
std::vector<std::string> secretForms(std::string_view secret);

}  // namespace quillbank::platform
