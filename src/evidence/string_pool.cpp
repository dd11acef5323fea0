#include "evidence/string_pool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace quillbank::evidence {
namespace {

constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kFirstSlots = 1024;

}  // namespace

uint32_t StringPool::hashOf(std::string_view text) {
  uint64_t h = std::hash<std::string_view>{}(text);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// The slot that holds `text`, or the free slot where it would go.
size_t StringPool::slotOf(std::string_view text, uint32_t hash) const {
  size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    uint32_t id = slots_[slot];
    if (id == kNone) return slot;
    const Entry& e = entries_[id];
    if (e.hash == hash && e.size == text.size() && std::memcmp(e.data, text.data(), text.size()) == 0) return slot;
  }
}

uint32_t StringPool::find(std::string_view text) const {
  if (slots_.empty()) return kNone;
  return slots_[slotOf(text, hashOf(text))];
}

// Texts go into shared blocks, so that a short one costs its bytes and no allocation of its own; a
// text longer than a block gets a block to itself.
const char* StringPool::store(std::string_view text) {
  if (text.size() > blockLeft_) {
    size_t size = std::max(kBlockBytes, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    blockNext_ = blocks_.back().get();
    blockLeft_ = size;
  }
  char* at = blockNext_;
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  blockNext_ += text.size();
  blockLeft_ -= text.size();
  return at;
}

void StringPool::grow() {
  std::vector<uint32_t> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2, kNone);
  slots_.swap(slots);
  size_t mask = slots_.size() - 1;
  for (uint32_t id = 0; id < entries_.size(); ++id) {
    size_t slot = entries_[id].hash & mask;
    while (slots_[slot] != kNone) slot = (slot + 1) & mask;
    slots_[slot] = id;
  }
}

uint32_t StringPool::intern(std::string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("interned text too long");
  // Kept at most two-thirds full, so that probes stay short.
  if ((entries_.size() + 1) * 3 > slots_.size() * 2) grow();
  uint32_t hash = hashOf(text);
  size_t slot = slotOf(text, hash);
  if (slots_[slot] != kNone) return slots_[slot];
  if (entries_.size() >= kNone) throw std::length_error("too many interned texts");
  auto id = static_cast<uint32_t>(entries_.size());
  entries_.push_back({store(text), static_cast<uint32_t>(text.size()), hash});
  slots_[slot] = id;
  return id;
}

}  // namespace quillbank::evidence
