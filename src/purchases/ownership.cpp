#include "purchases/ownership.h"

#include <bit>
#include <cstring>

#include "platform/error.h"
#include "platform/page_buffer.h"

namespace quillbank::purchases {

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

uint64_t word(const char* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

uint64_t step(uint64_t lane, uint64_t value) { return std::rotl((lane ^ value) * kMultiplier, 31); }

uint64_t finish(uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDULL;
  value ^= value >> 33;
  return value;
}

uint64_t digestHash(const platform::Digest& digest) {
  return finish(word(reinterpret_cast<const char*>(digest.data())));
}

// This class records which key was claimed first: open addressing over slots sized up front, so no
// key costs an allocation. A slot holds a key's hash and the number the caller gave it; the caller
// tells, by that number, whether the key in a slot equals the one sought.
class ClaimTable {
 public:
  struct Slot {
    uint64_t hash;
    uint32_t id;
    bool used;
  };

  // The number of a slot whose claim was taken back: it stays used, so that the keys placed after
  // it are still found, but matches no key.
  static constexpr uint32_t kVacated = UINT32_MAX;

  // Room for `keys` keys at half load.
  static size_t slotsFor(size_t keys) { return std::bit_ceil(std::max<size_t>(keys * 2, 16)); }

  // Over `slotCount` slots at `slots`, all zero bytes (empty).
  ClaimTable(Slot* slots, size_t slotCount) : slots_(slots), mask_(slotCount - 1) {}

  // The number under which a key equal to the sought one (of hash `hash`) was claimed first, or
  // `id` after claiming it now.
  template <typename Same>
  uint32_t claim(uint64_t hash, uint32_t id, Same same) {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {hash, id, true};
        return id;
      }
      if (slot.hash == hash && slot.id != kVacated && same(slot.id)) return slot.id;
    }
  }

  // Takes back the claim made under `id` on a key of hash `hash`, if there is one.
  void vacate(uint64_t hash, uint32_t id) {
    for (size_t i = hash & mask_; slots_[i].used; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.hash == hash && slot.id == id) {
        slot.id = kVacated;
        return;
      }
    }
  }

 private:
  Slot* slots_;
  size_t mask_;
};

// This class holds the check's four tables in one block of pages that the system hands out zeroed
// (and in huge pages where it can): faulting in small pages one by one cost more than the check.
class ClaimTables {
 public:
  explicit ClaimTables(size_t rows)
      : rowSlots_(ClaimTable::slotsFor(rows)),
        keySlots_(ClaimTable::slotsFor(2 * rows)),
        pages_((3 * rowSlots_ + keySlots_) * sizeof(ClaimTable::Slot)) {}

  // Google's and Apple's store payloads, the Apple transaction keys, the row digests.
  ClaimTable googlePayloads() { return table(0, rowSlots_); }
  ClaimTable applePayloads() { return table(rowSlots_, rowSlots_); }
  ClaimTable digests() { return table(2 * rowSlots_, rowSlots_); }
  ClaimTable transactions() { return table(3 * rowSlots_, keySlots_); }

 private:
  ClaimTable table(size_t first, size_t count) {
    return ClaimTable(reinterpret_cast<ClaimTable::Slot*>(pages_.data()) + first, count);
  }

  size_t rowSlots_, keySlots_;
  platform::PageBuffer pages_;
};

}  // namespace

uint64_t payloadHash(std::string_view payload) {
  // Four independent lanes of xor, multiply and rotate over 8-byte words, mixed at the end.
  const char* bytes = payload.data();
  size_t size = payload.size(), i = 0;
  uint64_t lanes[4] = {size, 1, 2, 3};
  for (; i + 32 <= size; i += 32) {
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = step(lanes[lane], word(bytes + i + 8 * lane));
  }
  for (; i + 8 <= size; i += 8) lanes[0] = step(lanes[0], word(bytes + i));
  if (i < size) {
    char last[8] = {};
    std::memcpy(last, bytes + i, size - i);
    lanes[1] = step(lanes[1], word(last));
  }
  uint64_t value = 0;
  for (uint64_t lane : lanes) value = finish(value ^ lane) * kMultiplier;
  return finish(value);
}

void checkOwnership(Preflight& result, const RowKeys& keys, RowFaults& faults) {
  // A store payload is its own identity key: the table compares the payloads themselves, which
  // finds the same rows as comparing their digests would, without hashing every payload once more.
  const auto& rows = result.rows;
  ClaimTables tables(rows.size());
  ClaimTable payloadOwners[2] = {tables.googlePayloads(), tables.applePayloads()};
  // An Apple transaction key is numbered twice its row, and its original-transaction key one more.
  ClaimTable transactionOwners = tables.transactions();
  ClaimTable digests = tables.digests();
  auto transactionKey = [&](uint32_t id) -> const platform::Digest& {
    const AppleKeys& apple = keys.apple[id / 2];
    return id % 2 ? *apple.original : apple.transaction;
  };
  // The kind is part of the key: a transaction and an original transaction never match.
  auto transactionHash = [&](uint32_t id) { return digestHash(transactionKey(id)) ^ (id % 2); };
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const SubmissionView& submission = rows[i].submission;
    // Whether the first claim on a key, made by row `owner`, leaves the key to this row's user.
    auto owned = [&](uint32_t owner) { return owner == i || rows[owner].submission.appUserID == submission.appUserID; };
    bool apple = keys.isApple[i];
    ClaimTable& payloads = payloadOwners[apple];
    bool ok = owned(payloads.claim(keys.payloadHash[i], i, [&](uint32_t row) {
      return rows[row].submission.storePayload == submission.storePayload;
    }));
    auto claimKey = [&](uint32_t id) {
      const platform::Digest& key = transactionKey(id);
      uint32_t first = transactionOwners.claim(
          transactionHash(id), id, [&](uint32_t other) { return other % 2 == id % 2 && transactionKey(other) == key; });
      return owned(first / 2);
    };
    // In key order, up to the first that another user holds, as the keys are formed.
    if (ok && apple) ok = claimKey(2 * i) && (!keys.apple[i].original || claimKey(2 * i + 1));
    if (!ok) {
      // A refused row holds no key, so that it cannot make a later row fail in place of it.
      payloads.vacate(keys.payloadHash[i], i);
      if (apple) {
        transactionOwners.vacate(transactionHash(2 * i), 2 * i);
        if (keys.apple[i].original) transactionOwners.vacate(transactionHash(2 * i + 1), 2 * i + 1);
      }
      faults.add(rows[i].number,
                 fmt::sprintf("row %d: the same purchase is assigned to different App User IDs; resolve identity "
                              "ownership before importing",
                              rows[i].number));
      continue;
    }
    std::string_view digest = rows[i].digest;
    uint32_t first = digests.claim(finish(word(digest.data()) ^ word(digest.data() + 8)), i,
                                   [&](uint32_t row) { return rows[row].digest == digest; });
    if (first != i) ++result.duplicates;
    ++(apple ? result.apple : result.google);
  }
}

}  // namespace quillbank::purchases
