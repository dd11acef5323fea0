#pragma once
// The preflight's check across rows: one purchase belongs to one App User ID; identical rows are
// counted.
#include <cstdint>
#include <string_view>
#include <vector>

#include "purchases/preflight.h"
#include "purchases/row_check.h"
#include "purchases/row_faults.h"

namespace quillbank::purchases {

// What the check needs of each row besides the row itself, gathered while the records are read.
struct RowKeys {
  std::vector<AppleKeys> apple;  // the transaction keys of an Apple row
  std::vector<bool> isApple;
  std::vector<uint64_t> payloadHash;  // payloadHash() of the store payload

  void reserve(size_t rows) {
    apple.reserve(rows);
    isApple.reserve(rows);
    payloadHash.reserve(rows);
  }
};

// A hash of a whole store payload at close to memory speed, taken while the payload is still in
// the cache (the standard one, later, took several times as long over 64 MiB of payloads).
uint64_t payloadHash(std::string_view payload);

// Goes through `result.rows` in file order (their digests computed), registering each row's
// identity keys and counting Apple, Google and duplicate rows into `result`. A row whose purchase
// an earlier row gave to another App User ID goes into `faults` and registers none of its keys.
void checkOwnership(Preflight& result, const RowKeys& keys, RowFaults& faults);

}  // namespace quillbank::purchases
