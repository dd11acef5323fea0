/*
 * Searches for a hashcash stamp by trying counters in turn and testing the leading bits of each
 * digest; each extra bit doubles the expected number of attempts.
 */
#include "appleconnect/hashcash.h"

#include <charconv>

#include "platform/sha1_prefix.h"
#include "platform/utc_time.h"

namespace quillbank::appleconnect {
namespace {
constexpr unsigned long long kCheckEvery = 4096;
}  // namespace

bool leadingZeroBits(const unsigned char* digest, size_t size, int bits) {
  size_t whole = static_cast<size_t>(bits) / 8;
  if (whole > size) return false;
  for (size_t i = 0; i < whole; ++i) {
    if (digest[i] != 0) return false;
  }
  int rest = bits % 8;
  // Returning here keeps the code below from reading past the digest when `bits` covers it
  // exactly.
  if (rest == 0) return true;
  if (whole >= size) return false;
  // For 11 bits, `whole` is 1 and `rest` is 3: the first byte must be 0 and the second, shifted
  // right by 5, must be 0 too, so at most 31.
  return (digest[whole] >> (8 - rest)) == 0;
}

std::string hashcashDate() { return platform::utcNow("%Y%m%d%H%M%S"); }

std::string solveHashcash(const platform::Context& ctx, int bits, std::string_view date, std::string_view challenge) {
  // Everything before the counter is the same in every attempt, so it is hashed once.
  std::string prefix = "1:" + std::to_string(bits) + ":" + std::string(date) + ":" + std::string(challenge) + "::";
  platform::Sha1Prefix hasher(prefix);
  // A 64-bit counter has at most 20 digits, so to_chars always fits and its error code needs no
  // check.
  char counter[24];
  for (unsigned long long attempt = 0;; ++attempt) {
    if (attempt % kCheckEvery == 0) ctx.check();
    auto end = std::to_chars(counter, counter + sizeof counter, attempt).ptr;
    std::string_view tail(counter, static_cast<size_t>(end - counter));
    platform::Sha1Digest digest = hasher.digest(tail);
    if (leadingZeroBits(digest.data(), digest.size(), bits)) return prefix + std::string(tail);
  }
}

}  // namespace quillbank::appleconnect
