#include "purchases/submission.h"

#include <array>

#include "platform/scan.h"
#include "platform/text.h"

namespace quillbank::purchases {

namespace {

// Bytes that may need an escape; 0xE2 leads U+2028 and U+2029.
constexpr std::array<bool, 256> kMayEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) table[c] = true;
  table[0xE2] = true;
  return table;
}();

void appendUnicodeEscape(std::string& out, unsigned code) {
  const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  out += "\\u";
  out += platform::toHex(std::string_view(bytes, 2));
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skip whole blocks while none of their bytes can need an escape.
    i += platform::scan::plainJSONPrefix(text.data() + i, text.size() - i);
    if (i >= text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (!kMayEscape[c]) continue;
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9; other characters led by E2 pass unchanged.
    bool separator =
        c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
    if (c == 0xE2 && !separator) continue;
    out.append(text, start, i - start);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0xE2:
        appendUnicodeEscape(out, text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
        i += 2;
        break;
      default:
        appendUnicodeEscape(out, c);
        break;
    }
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

void encodeSubmission(const SubmissionView& submission, std::string& out) {
  out.clear();
  out += "{\"platform\":";
  appendJSONString(out, submission.platform);
  out += ",\"app_user_id\":";
  appendJSONString(out, submission.appUserID);
  out += ",\"store_payload\":";
  appendJSONString(out, submission.storePayload);
  if (!submission.productType.empty()) {
    out += ",\"product_type\":";
    appendJSONString(out, submission.productType);
  }
  out += '}';
}

std::string encodeSubmission(const SubmissionView& submission) {
  std::string out;
  encodeSubmission(submission, out);
  return out;
}

}  // namespace quillbank::purchases
