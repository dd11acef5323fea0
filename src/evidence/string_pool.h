#pragma once
// Interned strings: each distinct text stored once, named by a small number, so that a table of
// hundreds of thousands of purchase lineages costs a few bytes per repeated App User ID or product.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quillbank::evidence {

// This class stores distinct texts in large blocks and finds them by an open-addressing hash table;
// ids count from 0 in the order the texts were first interned. Nothing is ever removed.
class StringPool {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The id of `text`, stored now when it is new.
  uint32_t intern(std::string_view text);
  // The id of `text`, or kNone.
  uint32_t find(std::string_view text) const;
  // The text of an id (valid as long as the pool).
  std::string_view view(uint32_t id) const { return {entries_[id].data, entries_[id].size}; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    const char* data;
    uint32_t size;
    uint32_t hash;
  };
  static uint32_t hashOf(std::string_view text);
  size_t slotOf(std::string_view text, uint32_t hash) const;
  const char* store(std::string_view text);
  void grow();

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry ids; kNone for a free slot; a power of two long
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockLeft_ = 0;
  char* blockNext_ = nullptr;
};

}  // namespace quillbank::evidence
