#include "platform/pem.h"

#include "platform/crypto.h"
#include "platform/pem_labels.h"
#include "platform/secret.h"

namespace quillbank::platform {
namespace {

// Splits off one line; the returned line has no line feed and no trailing carriage return.
std::string_view takeLine(std::string_view& text) {
  size_t newline = text.find('\n');
  std::string_view line = newline == std::string_view::npos ? text : text.substr(0, newline);
  text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool blankLine(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Position of the next "-----BEGIN " that starts a line, at or after `from`.
size_t findBegin(std::string_view text, size_t from) {
  while (from < text.size()) {
    size_t at = text.find(kPemBegin, from);
    if (at == std::string_view::npos) return at;
    if (at == 0 || text[at - 1] == '\n') return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// Decodes the block whose BEGIN line starts `text`; nothing when it is malformed.
std::optional<PemBlock> decodeAt(std::string_view text) {
  std::string_view beginLine = takeLine(text);
  beginLine.remove_prefix(kPemBegin.size());
  if (beginLine.size() < kPemDashes.size() || !beginLine.ends_with(kPemDashes)) return std::nullopt;
  std::string_view label = beginLine.substr(0, beginLine.size() - kPemDashes.size());

  // Optional RFC 1421 headers ("Name: value" lines) come before the body; they are skipped.
  bool inHeaders = true;
  std::string encoded;
  WipeOnExit wipeEncoded(encoded);  // the base64 of a private key is as secret as its bytes
  while (true) {
    if (text.empty()) return std::nullopt;  // no END line
    std::string_view line = takeLine(text);
    if (line.starts_with(kPemEnd)) {
      std::string_view endLine = line.substr(kPemEnd.size());
      size_t trailing = endLine.find_last_not_of(" \t");
      endLine = trailing == std::string_view::npos ? std::string_view() : endLine.substr(0, trailing + 1);
      if (endLine.size() != label.size() + kPemDashes.size() || !endLine.starts_with(label) ||
          !endLine.ends_with(kPemDashes)) {
        return std::nullopt;
      }
      break;
    }
    if (inHeaders && line.find(':') != std::string_view::npos) continue;
    if (inHeaders && blankLine(line) && encoded.empty()) continue;
    inHeaders = false;
    encoded.append(line);
  }
  auto bytes = decodePemBase64(encoded);
  if (!bytes) return std::nullopt;
  return PemBlock{std::string(label), std::move(*bytes), text};
}

}  // namespace

std::optional<std::string> decodePemBase64(std::string_view text) {
  std::string clean;
  WipeOnExit wipeClean(clean);
  clean.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    clean.push_back(c);
  }
  std::string out;
  if (!decodeBase64Canonical(clean, out)) {
    wipe(out);  // what was decoded before the fault
    return std::nullopt;
  }
  return out;
}

std::optional<PemBlock> firstPemBlock(std::string_view text) {
  for (size_t at = findBegin(text, 0); at != std::string_view::npos; at = findBegin(text, at + 1)) {
    if (auto block = decodeAt(text.substr(at))) return block;
  }
  return std::nullopt;
}

}  // namespace quillbank::platform
