#pragma once
// Checks of an App Store .p8 key and of its key ID.
#include <string>
#include <string_view>

namespace quillbank::cli {

// The first PEM block of the text, with only white space after it, must be a PKCS #8 EC key on
// P-256. Throws platform::Error with the reason otherwise.
void validateAppleKey(std::string_view text);

// The key ID in a file name made by App Store Connect ("SubscriptionKey_<ID>.p8" or
// "AuthKey_<ID>.p8" with 10 ASCII letters and digits, looking only at the last path element); empty
// for any other name.
std::string keyIDFromFileName(std::string_view path);

// A key ID is exactly 10 bytes without CR, LF, tab or space.
void checkAppleKeyID(const std::string& keyID);

}  // namespace quillbank::cli
