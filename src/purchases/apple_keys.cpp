/*
 * Hashes a transaction's IDs, each joined to its bundle ID in a per-thread buffer, into fixed-size
 * keys.
 */
#include "purchases/apple_keys.h"

#include <string>
#include <string_view>

namespace quillbank::purchases {

namespace {

platform::Digest scopedDigest(std::string_view bundleID, std::string_view id) {
  thread_local std::string bytes;  // reused: one per row would cost an allocation each
  // Assigning drops the previous call's bytes, which would otherwise enter this digest.
  bytes.assign(bundleID);
  bytes += '\0';
  bytes += id;
  return platform::digestBytes(bytes);
}

}  // namespace

AppleKeys appleKeys(const AppleTransaction& transaction) {
  AppleKeys keys;
  keys.transaction = scopedDigest(transaction.bundleId, transaction.transactionId);
  // Hashing an empty ID would give unrelated purchases of one bundle the same `original` key.
  if (!transaction.originalTransactionId.empty()) {
    keys.original = scopedDigest(transaction.bundleId, transaction.originalTransactionId);
  }
  return keys;
}

}  // namespace quillbank::purchases
