#pragma once
// Word-at-a-time byte tests: the preflight scans up to 64 MiB of mostly ASCII payload several
// times, and checking eight bytes at once keeps that close to the cost of hashing them.
#include <cstdint>
#include <cstring>

namespace quillbank::purchases::swar {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Non-zero when some byte of `word` is zero (exact as a yes/no answer).
inline uint64_t hasZero(uint64_t word) { return (word - kOnes) & ~word & kHighs; }
// Non-zero when some byte is below `n` (n at most 128; exact as a yes/no answer).
inline uint64_t hasLess(uint64_t word, unsigned n) { return (word - kOnes * n) & ~word & kHighs; }
inline uint64_t hasByte(uint64_t word, unsigned char value) { return hasZero(word ^ (kOnes * value)); }
// True when all eight bytes are printable ASCII (no control character, nothing from 0x7F up).
inline bool printableASCII(uint64_t word) {
  return ((word & kHighs) | hasLess(word, 0x20) | hasByte(word, 0x7F)) == 0;
}

}  // namespace quillbank::purchases::swar
