#pragma once
// The text framing of PEM blocks (RFC 7468) and the labels of the private keys this program reads.
#include <string>
#include <string_view>

namespace quillbank::platform {

// A block runs from "-----BEGIN <label>-----" to "-----END <label>-----".
constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPemDashes = "-----";

// The labels of a PKCS #8 private key and of an SEC 1 elliptic-curve private key, and the two words
// that end every private-key label.
constexpr std::string_view kPKCS8KeyLabel = "PRIVATE KEY";
constexpr std::string_view kSEC1KeyLabel = "EC PRIVATE KEY";
constexpr std::string_view kPrivateKeyWords = "PRIVATE KEY";

// "-----BEGIN <label>-----".
std::string pemBeginLine(std::string_view label);

// Whether `text` holds "BEGIN <label>" anywhere, its dashes not required: the loose test for text
// that is meant to be a PEM block of that label.
bool mentionsPemBegin(std::string_view text, std::string_view label);

}  // namespace quillbank::platform
