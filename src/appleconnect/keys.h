#pragma once
// App Store Connect keys: their kinds, the created key, and the decoding of a downloaded private key.
#include <string>
#include <string_view>

namespace quillbank::appleconnect {

// What a key is for: "in_app_purchase" or "app_store_connect".
using KeyKind = std::string;
inline constexpr const char* kInAppPurchase = "in_app_purchase";
inline constexpr const char* kAppStoreConnect = "app_store_connect";

// This record is a key of an Apple team. `PrivateKey` is PEM text and a secret: it is never
// written to JSON or shown.
struct Key {
  KeyKind kind;
  std::string id;
  std::string issuerID;
  std::string privateKey;
};

// The PEM text of a downloaded private key: PEM text as it is, or base64 of PEM text, or base64 of a
// JSON string of PEM text; trimmed, with one trailing newline. The text is not parsed here.
std::string decodePrivateKey(std::string_view value);

}  // namespace quillbank::appleconnect
