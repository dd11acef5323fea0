#pragma once
// Fast byte scans: the purchase preflight looks through up to 64 MiB of mostly ASCII payload several
// times, and testing sixteen (SSE2) or eight (portable) bytes at once keeps that well below the
// cost of hashing them. The word tests in `detail` serve other scans too (JSON string writing).
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillbank::platform::scan {

namespace detail {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
// Non-zero when some byte of `word` is below `n` (n at most 128; exact as a yes/no answer).
inline uint64_t hasLess(uint64_t word, unsigned n) { return (word - kOnes * n) & ~word & kHighs; }
inline uint64_t hasByte(uint64_t word, unsigned char value) {
  uint64_t x = word ^ (kOnes * value);
  return (x - kOnes) & ~x & kHighs;
}

}  // namespace detail

// The length of the longest prefix of printable ASCII (0x20 to 0x7E), give or take the last
// block: the result is a multiple of the block size, and the caller looks at the rest byte by byte.
inline size_t printableASCIIPrefix(const char* data, size_t size) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
  for (; i + 16 <= size; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Signed compares: bytes from 0x80 up are negative and so count as "below 0x20" too.
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del));
    if (_mm_movemask_epi8(bad) != 0) break;
  }
#endif
  using namespace detail;
  for (; i + 8 <= size; i += 8) {
    uint64_t w = load(data + i);
    if (((w & kHighs) | hasLess(w, 0x20) | hasByte(w, 0x7F)) != 0) break;
  }
  return i;
}

}  // namespace quillbank::platform::scan
