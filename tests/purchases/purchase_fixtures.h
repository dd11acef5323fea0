#pragma once
// Builders of purchase CSV content for the purchases tests: base64url, StoreKit 2 style JWS
// payloads, rows and a large file of them.
#include <string>
#include <string_view>

namespace quillbank::purchases::fixtures {

inline std::string base64url(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// A compact JWS whose payload segment encodes `payloadJSON`.
inline std::string jws(std::string_view payloadJSON, std::string_view signature = "c2lnbmF0dXJl") {
  return "eyJhbGciOiJFUzI1NiIsIng1YyI6W119." + base64url(payloadJSON) + "." + std::string(signature);
}

inline std::string appleJWS(const std::string& bundle, const std::string& transaction, const std::string& original = "",
                            std::string_view signature = "c2lnbmF0dXJl") {
  std::string json = R"({"bundleId":")" + bundle + R"(","transactionId":")" + transaction + '"';
  if (!original.empty()) json += R"(,"originalTransactionId":")" + original + '"';
  json += R"(,"productId":"pro.monthly","type":"Auto-Renewable Subscription"})";
  return jws(json, signature);
}

constexpr std::string_view kHeader = "platform,app_user_id,store_payload,product_type\n";

inline std::string googleRow(const std::string& user, const std::string& token,
                             const std::string& type = "subscription") {
  return "google," + user + "," + token + "," + type + "\n";
}

inline std::string appleRow(const std::string& user, const std::string& payload, const std::string& type = "") {
  return "apple," + user + "," + payload + "," + type + "\n";
}

// About 12 MiB: Apple and Google rows with long payloads, a byte-order mark, quoted fields over two
// lines, and the same Google row twice.
inline std::string largeCSV() {
  std::string csv = "\xEF\xBB\xBF" + std::string(kHeader);
  for (int i = 0; i < 4000; ++i) {
    std::string id = std::to_string(i);
    std::string filler(1500, static_cast<char>('a' + i % 26));
    csv += appleRow("user-" + id, appleJWS("com.example", "t" + id, "o" + id, filler));
    csv += googleRow("\"user," + id + "\"", "\"token-" + id + filler + "\n\"");  // trimmed of its line break
  }
  csv += googleRow("\"user,1\"", "\"token-1" + std::string(1500, 'b') + "\n\"");
  return csv;
}

}  // namespace quillbank::purchases::fixtures
