#pragma once
// UTF-8 and text helpers with exact rules: decoding, Unicode White_Space, control characters,
// Go-style %q quoting and the safe-text mapping for anything shown to the user.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillbank::platform {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one character at `pos` and advances `pos`. Returns false for an invalid or truncated
// sequence (surrogates and overlong forms included); `pos` then advances by one byte.
bool decodeRune(std::string_view text, size_t& pos, char32_t& rune);
void appendRune(std::string& out, char32_t rune);
bool validUTF8(std::string_view text);
// The text with each byte that does not begin a well-formed character replaced by one U+FFFD.
std::string toValidUTF8(std::string_view text);

// Unicode White_Space property.
bool isSpace(char32_t rune);
// Unicode control category Cc: U+0000..U+001F and U+007F..U+009F.
bool isControl(char32_t rune);

// Removes leading and trailing Unicode White_Space.
std::string trimSpace(std::string_view text);
// Removes control characters except line feed and tab, and replaces invalid bytes by U+FFFD.
std::string safeText(std::string_view text);
// Go's %q: double quotes with backslash escapes; printable Unicode stays as it is.
std::string quote(std::string_view text);
// `text` between two `delimiter`s, a backslash put before each delimiter and backslash inside it;
// every other byte stays as it is.
std::string backslashQuoted(std::string_view text, char delimiter);

// Unicode lower-casing and case folding (utf8proc); invalid bytes become U+FFFD.
std::string toLower(std::string_view text);
std::string caseFold(std::string_view text);
bool equalFold(std::string_view a, std::string_view b);

std::string toHex(std::string_view bytes);
// The same into `out`, which has room for twice as many characters as `bytes` has bytes.
void writeHex(std::string_view bytes, char* out);

}  // namespace quillbank::platform
