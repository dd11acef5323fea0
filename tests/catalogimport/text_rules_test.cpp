/*
 * Checks the rules for display text and for identifiers. Tables of named cases fix the limits, and
 * a second test compares validText with a slow reference, plainValidText, while one odd piece is
 * moved through a longer text. The reference decodes character by character, so a fault in block
 * scanning would show up as a disagreement between the two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogimport/text_rules.h"
#include "platform/text.h"

namespace quillbank::catalogimport {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct TextCase {
  std::string name;
  std::string text;
  size_t max;
  bool valid;
};

// Spaces are refused at either end but allowed inside, including Unicode ones; control characters
// are refused anywhere.
TEST(CatalogTextRules, ValidText) {
  const std::string nbsp = "\u00A0";
  // The limit counts bytes, not characters: 200 two-byte letters make 400 bytes, which fit in 512
  // but not in 256. The DEL literal is split because the hex escape would otherwise take in the
  // following b, and the NUL case passes its length because a plain literal would end at the NUL.
  const TextCase cases[] = {
      {"empty", "", 512, false},
      {"plain", "Pro monthly", 512, true},
      {"leading space", " Pro", 512, false},
      {"trailing space", "Pro ", 512, false},
      {"leading tab", "\tPro", 512, false},
      {"trailing line feed", "Pro\n", 512, false},
      {"leading no-break space", nbsp + "Pro", 512, false},
      {"trailing no-break space", "Pro" + nbsp, 512, false},
      {"trailing ideographic space", "Pro\u3000", 512, false},
      {"no-break space inside", "Pro" + nbsp + "monthly", 512, true},
      {"line separator inside", "a\u2028b", 512, true},
      {"tab inside", "a\tb", 512, false},
      {"line feed inside", "a\nb", 512, false},
      {"carriage return inside", "a\rb", 512, false},
      {"NEL inside", "a\u0085b", 512, false},
      {"DEL inside",
       "a\x7f"
       "b",
       512, false},
      {"NUL inside", std::string("a\0b", 3), 512, false},
      {"invalid byte", "a\xff", 512, false},
      {"truncated sequence", "a\xc3", 512, false},
      {"surrogate", "a\xed\xa0\x80", 512, false},
      {"overlong slash", "a\xc0\xaf", 512, false},
      {"exactly 512 bytes", repeat("a", 512), 512, true},
      {"513 bytes", repeat("a", 513), 512, false},
      {"400 bytes of two-byte letters at 512", repeat("\u00e9", 200), 512, true},
      {"400 bytes of two-byte letters at 256", repeat("\u00e9", 200), 256, false},
      {"emoji", "Pro \U0001F680", 512, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validText(c.text, c.max), c.valid) << c.name;
  }
}

// The rule read plainly, one character at a time.
bool plainValidText(const std::string& text, size_t max) {
  // The emptiness check also protects front() and back() below, and decoding starts only once the
  // bytes are known to be valid UTF-8.
  if (text.empty() || text.size() > max || !platform::validUTF8(text)) return false;
  std::vector<char32_t> runes;
  // The loop has no step of its own; decodeRune moves pos past the character it reads.
  for (size_t pos = 0; pos < text.size();) {
    char32_t rune;
    platform::decodeRune(text, pos, rune);
    if (platform::isControl(rune)) return false;
    runes.push_back(rune);
  }
  return !platform::isSpace(runes.front()) && !platform::isSpace(runes.back());
}

// Long texts are scanned a block at a time: a single odd character at any place, across block
// boundaries and at both ends, must be judged as the plain rule judges it.
TEST(CatalogTextRules, ValidTextAtEveryPositionOfALongText) {
  const std::string odd[] = {"\t",     "\n",     "\x7f",       "\x01", " ",        "\u00A0",   "\u0085",       "\u009F",
                             "\u00e9", "\u3000", "\U0001F680", "\xff", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "~"};
  const std::string base = "Pro monthly subscription, annual plan";  // 37 printable bytes
  for (const std::string& piece : odd) {
    // The bound is inclusive so that the piece is also placed after the last byte, giving 38
    // places in the 37-byte base.
    for (size_t at = 0; at <= base.size(); ++at) {
      std::string text = base.substr(0, at) + piece + base.substr(at);
      // The last two limits sit on the edge: with a one-byte piece the text has 38 bytes, so 38
      // admits its length and 37 does not.
      for (size_t max : {size_t{512}, text.size(), text.size() - 1}) {
        ASSERT_EQ(validText(text, max), plainValidText(text, max)) << platform::quote(text) << " max " << max;
      }
    }
  }
}

TEST(CatalogTextRules, ValidIdentifier) {
  // The length edge lies between 128 and 129 bytes. A dot, hyphen or underscore may come first,
  // and accented letters are refused even though they are valid UTF-8.
  const std::pair<std::string, bool> cases[] = {
      {"pro", true},
      {"Pro_monthly-1.2", true},
      {".hidden", true},
      {"-leading-hyphen", true},
      {"_", true},
      {repeat("a", 128), true},
      {repeat("a", 129), false},
      {"", false},
      {"pro monthly", false},
      {"pro/monthly", false},
      {"pro:monthly", false},
      {"pr\u00e9", false},
      {"pro\n", false},
      {"pro\xff", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(validIdentifier(text), valid) << text;
  }
}

}  // namespace
}  // namespace quillbank::catalogimport
