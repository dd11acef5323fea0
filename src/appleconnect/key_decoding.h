#pragma once
// The decoding of a private key downloaded from App Store Connect.
#include <string>
#include <string_view>

namespace quillbank::appleconnect {

// The PEM text of a downloaded private key: PEM text as it is, or base64 of PEM text, or base64 of a
// JSON string of PEM text; trimmed, with one trailing newline. The text is not parsed here.
std::string decodePrivateKey(std::string_view value);

}  // namespace quillbank::appleconnect
