#include "purchases/apple_jws.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace quillbank::purchases {

namespace {

constexpr size_t kMaxPayloadBytes = 65536;

constexpr std::array<int8_t, 256> kBase64URL = [] {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}();

// Collects the three identifying members of the top-level object while the parser checks the
// whole text. A member of another type than string (null aside) makes the payload invalid.
class TransactionReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  AppleTransaction transaction;
  bool isObject = false;

  bool null() override {  // null leaves a member as it is
    target_ = nullptr;
    return true;
  }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& text) override {
    if (target_) *target_ = text;
    target_ = nullptr;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) isObject = true;
    return enter();
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    target_ = nullptr;
    if (depth_ != 1) return true;
    if (name == "bundleId") {
      target_ = &transaction.bundleId;
    } else if (name == "transactionId") {
      target_ = &transaction.transactionId;
    } else if (name == "originalTransactionId") {
      target_ = &transaction.originalTransactionId;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A number or boolean where one of our strings belongs is a type error.
  bool scalar() {
    bool wrongType = target_ != nullptr;
    target_ = nullptr;
    return !wrongType;
  }
  bool enter() {
    if (target_) return false;  // an object or array where one of our strings belongs
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::string* target_ = nullptr;  // the member whose value comes next, at the top level only
};

}  // namespace

bool decodeBase64URL(std::string_view text, std::string& out) {
  if (text.size() % 4 == 1) return false;
  out.clear();
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    int8_t value = kBase64URL[c];
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes; spare low bits are ignored.
  if (count == 2) {
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return true;
}

bool hasJWSShape(std::string_view jws) {
  size_t first = jws.find('.');
  if (first == std::string_view::npos || first == 0) return false;
  size_t second = jws.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return jws.find('.', second + 1) == std::string_view::npos && second + 1 < jws.size();
}

std::optional<AppleTransaction> readAppleTransaction(std::string_view jws) {
  size_t first = jws.find('.');
  size_t second = jws.find('.', first + 1);
  std::string_view segment = jws.substr(first + 1, second - first - 1);
  if (segment.size() / 4 * 3 > kMaxPayloadBytes + 3) return std::nullopt;  // cheap early bound
  std::string payload;
  if (!decodeBase64URL(segment, payload) || payload.size() > kMaxPayloadBytes) return std::nullopt;

  TransactionReader reader;
  if (!nlohmann::json::sax_parse(payload, &reader) || !reader.isObject) return std::nullopt;
  if (reader.transaction.bundleId.empty() || reader.transaction.transactionId.empty()) {
    return std::nullopt;
  }
  return std::move(reader.transaction);
}

}  // namespace quillbank::purchases
