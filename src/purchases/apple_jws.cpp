#include "purchases/apple_jws.h"

#include <vector>

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace quillbank::purchases {

namespace {

constexpr size_t kMaxPayloadBytes = 65536;

// A strict JSON reader (RFC 8259) for the JWS payload that keeps only the three identifying
// members of the top-level object. Hand-written because it runs once per Apple row on the
// preflight's critical path; nested values are checked without recursion.
class PayloadReader {
 public:
  // `name` holds each member name in turn; the caller's string keeps its storage across reads.
  PayloadReader(std::string_view text, std::string& name) : text_(text), name_(name) {}

  bool read(AppleTransaction& transaction) {
    skipSpace();
    if (!take('{')) return false;
    skipSpace();
    if (!take('}')) {
      do {
        skipSpace();
        name_.clear();
        if (!readString(&name_)) return false;
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        std::string* target = name_ == "bundleId"                ? &transaction.bundleId
                              : name_ == "transactionId"         ? &transaction.transactionId
                              : name_ == "originalTransactionId" ? &transaction.originalTransactionId
                                                                 : nullptr;
        if (!target) {
          if (!skipValue()) return false;
        } else if (peek() == '"') {
          target->clear();  // a repeated member: the last one counts
          if (!readString(target)) return false;
        } else if (!literal("null")) {  // null leaves the member as it is; other types are errors
          return false;
        }
        skipSpace();
      } while (take(','));
      if (!take('}')) return false;
    }
    skipSpace();
    return pos_ == text_.size();
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  bool number() {
    take('-');
    if (!take('0') && !(peek() >= '1' && peek() <= '9' && digits())) return false;
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }
  bool hex4(unsigned& value) {
    if (text_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      int digit = platform::asciiHexValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    return true;
  }
  // A string at the current position; its decoded text goes to `out` when given.
  bool readString(std::string* out) {
    if (!take('"')) return false;
    while (true) {
      size_t start = pos_;
      while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 0x20 &&
             static_cast<unsigned char>(text_[pos_]) < 0x80 && text_[pos_] != '"' && text_[pos_] != '\\') {
        ++pos_;
      }
      if (out) out->append(text_.substr(start, pos_ - start));
      if (pos_ >= text_.size()) return false;
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        size_t at = pos_;
        char32_t rune;
        if (!platform::decodeRune(text_, pos_, rune)) return false;
        if (out) out->append(text_.substr(at, pos_ - at));
        continue;
      }
      ++pos_;  // a backslash
      if (pos_ >= text_.size()) return false;
      char escape = text_[pos_++];
      char simple = escape == '"'    ? '"'
                    : escape == '\\' ? '\\'
                    : escape == '/'  ? '/'
                    : escape == 'b'  ? '\b'
                    : escape == 'f'  ? '\f'
                    : escape == 'n'  ? '\n'
                    : escape == 'r'  ? '\r'
                    : escape == 't'  ? '\t'
                                     : 0;
      if (simple) {
        if (out) *out += simple;
        continue;
      }
      if (escape != 'u') return false;
      unsigned code;
      if (!hex4(code)) return false;
      if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate on its own
      if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned low;
        if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      if (out) platform::appendRune(*out, code);
    }
  }
  // Checks one value of any kind; containers are tracked on a stack instead of by recursion.
  bool skipValue() {
    std::vector<char> open;
    while (true) {
      skipSpace();
      char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skipSpace();
        if (!take(c == '{' ? '}' : ']')) {  // not empty: its first element comes next
          open.push_back(c);
          if (c == '{' && !memberName()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!readString(nullptr)) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal("true") && !literal("false") && !literal("null")) return false;
      } else if (!number()) {
        return false;
      }
      // A value is complete: close containers that end here, or go on to their next element.
      while (true) {
        if (open.empty()) return true;
        skipSpace();
        if (take(',')) {
          if (open.back() == '{' && !memberName()) return false;
          break;
        }
        if (!take(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }
  bool memberName() {
    skipSpace();
    if (!readString(nullptr)) return false;
    skipSpace();
    return take(':');
  }

  std::string_view text_;
  std::string& name_;
  size_t pos_ = 0;
};

}  // namespace

bool hasJWSShape(std::string_view jws) {
  size_t first = jws.find('.');
  if (first == std::string_view::npos || first == 0) return false;
  size_t second = jws.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return jws.find('.', second + 1) == std::string_view::npos && second + 1 < jws.size();
}

bool readAppleTransaction(std::string_view jws, AppleTransaction& transaction) {
  transaction.bundleId.clear();
  transaction.transactionId.clear();
  transaction.originalTransactionId.clear();
  size_t first = jws.find('.');
  size_t second = jws.find('.', first + 1);
  std::string_view segment = jws.substr(first + 1, second - first - 1);
  if (segment.size() / 4 * 3 > kMaxPayloadBytes + 3) return false;  // cheap early bound
  // Reused: one per row would cost allocations each.
  thread_local std::string payload, name;
  if (!platform::decodeBase64URL(segment, payload) || payload.size() > kMaxPayloadBytes) return false;
  if (!PayloadReader(payload, name).read(transaction)) return false;
  return !transaction.bundleId.empty() && !transaction.transactionId.empty();
}

std::optional<AppleTransaction> readAppleTransaction(std::string_view jws) {
  AppleTransaction transaction;
  if (!readAppleTransaction(jws, transaction)) return std::nullopt;
  return transaction;
}

}  // namespace quillbank::purchases
