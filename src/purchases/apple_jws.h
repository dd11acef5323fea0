#pragma once
// The structure check of a StoreKit 2 signed transaction (a JWS in compact serialization). Only
// the structure is checked here; the service verifies the signature.
#include <optional>
#include <string>
#include <string_view>

namespace quillbank::purchases {

// The members of the JWS payload that identify the transaction.
struct AppleTransaction {
  std::string bundleId;
  std::string transactionId;
  std::string originalTransactionId;  // empty when absent
};

// True when `jws` has exactly three "."-separated segments and the first and third are not empty.
bool hasJWSShape(std::string_view jws);

// Decodes the payload segment of a JWS that has the right shape: unpadded base64url of at most
// 65,536 bytes holding a JSON object with non-empty string members bundleId and transactionId.
// Returns nothing when any of that fails.
std::optional<AppleTransaction> readAppleTransaction(std::string_view jws);
// The same into `transaction`, whose strings keep their storage from one call to the next; false
// when any of it fails.
bool readAppleTransaction(std::string_view jws, AppleTransaction& transaction);

}  // namespace quillbank::purchases
