#pragma once
// The identity of an Apple purchase, shared by the preflight's ownership check and the sandbox's
// receipt deduplication: its transaction and its subscription lineage, each within its bundle.
#include <optional>

#include "platform/crypto.h"
#include "purchases/apple_jws.h"

namespace quillbank::purchases {

// The keys under which an Apple purchase is claimed: the SHA-256 digest of the bundle ID, a zero
// byte and the transaction ID; and the same with the original transaction ID, when there is one.
struct AppleKeys {
  platform::Digest transaction{};
  std::optional<platform::Digest> original;
};

// The keys of `transaction`. The zero byte keeps a bundle ID from running into an ID: ("a", "bc")
// and ("ab", "c") are different purchases.
AppleKeys appleKeys(const AppleTransaction& transaction);

}  // namespace quillbank::purchases
