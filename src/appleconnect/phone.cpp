/*
 * Decides whether a phone number typed by the user fits one of the masked numbers Apple lists, and
 * picks the phone to use. Both numbers are first stripped of separators, so only digits, bullets
 * and signs such as "+" are compared. The text before the first bullet and after the last must
 * match exactly, and the bullets between stand for a flexible run of digits. The selection takes
 * the first fit in list order.
 */
#include "appleconnect/phone.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/text.h"

namespace quillbank::appleconnect {
namespace {

constexpr std::string_view kBullet = "\xE2\x80\xA2";    // U+2022, a hidden digit
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";  // U+00A0

// Removes the characters people and Apple put between digits: blanks, dashes, parentheses, quotes.
std::string normalized(std::string_view number) {
  std::string out;
  for (size_t i = 0; i < number.size(); ++i) {
    if (number.substr(i, kNoBreakSpace.size()) == kNoBreakSpace) {
      // Skips one byte less than the pair, because the loop's own increment takes the last one.
      i += kNoBreakSpace.size() - 1;
      continue;
    }
    char c = number[i];
    if (c == ' ' || c == '-' || c == '(' || c == ')' || c == '"') continue;
    out += c;
  }
  return out;
}

size_t countOf(std::string_view text, std::string_view piece) {
  size_t count = 0;
  // Resumes after each hit, so hits never overlap; the piece must not be empty, or the search
  // would not advance.
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

}  // namespace

bool phoneMatches(std::string_view typedNumber, std::string_view maskedNumber) {
  std::string typed = normalized(typedNumber), masked = normalized(maskedNumber);
  size_t bullets = countOf(masked, kBullet);
  if (bullets == 0) return typed == masked;
  std::string_view prefix = std::string_view(masked).substr(0, masked.find(kBullet));
  std::string_view suffix = std::string_view(masked).substr(masked.rfind(kBullet) + kBullet.size());
  // Five bullets accept three to five digits, two accept one or two, and a single bullet needs
  // exactly one.
  size_t fewest = std::max<size_t>(bullets >= 2 ? bullets - 2 : 0, 1);
  // This check must come before the slicing below: it keeps prefix and suffix from sharing
  // characters of the typed number and the length subtraction from wrapping below zero.
  if (typed.size() < prefix.size() + suffix.size() + fewest) return false;
  if (!std::string_view(typed).starts_with(prefix) || !std::string_view(typed).ends_with(suffix)) return false;
  std::string_view digits = std::string_view(typed).substr(prefix.size(), typed.size() - prefix.size() - suffix.size());
  if (digits.size() > bullets) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const TrustedPhone& selectPhone(const std::vector<TrustedPhone>& phones, const std::string& number) {
  // The result refers into the caller's vector, which must outlive it. An empty list falls through
  // to the failure at the end, even for an empty number.
  if (number.empty() && !phones.empty()) return phones.front();
  for (const auto& phone : phones) {
    if (phone.numberWithDialCode == number || phoneMatches(number, phone.numberWithDialCode)) return phone;
  }
  platform::fail("trusted phone number %s was not found", platform::quote(number));
}

}  // namespace quillbank::appleconnect
