#pragma once
// Finding and decoding the first PEM block (RFC 7468 text encoding) in a text: the one PEM decoder
// every key-file reader goes through. The framing and the labels are in platform/pem_labels.h.
#include <optional>
#include <string>
#include <string_view>

namespace quillbank::platform {

// One decoded PEM block: its label, its bytes and the text after its END line.
struct PemBlock {
  std::string label;
  std::string bytes;
  std::string_view rest;
};

// Returns the first well-formed block, ignoring any text before it (a malformed candidate is
// skipped and the search goes on), or nothing when the text holds none.
std::optional<PemBlock> firstPemBlock(std::string_view text);

// The base64 body of a PEM block: standard base64 with padding, strict about both, with spaces,
// tabs, CR and LF between characters ignored.
std::optional<std::string> decodePemBase64(std::string_view text);

}  // namespace quillbank::platform
