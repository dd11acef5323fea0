/*
 * Builds or searches for a PEM block's opening words, both from the header's shared constants.
 */
#include "platform/pem_labels.h"

namespace quillbank::platform {

std::string pemBeginLine(std::string_view label) { return std::string(kPemBegin).append(label).append(kPemDashes); }

bool mentionsPemBegin(std::string_view text, std::string_view label) {
  // Cutting the five dashes leaves "BEGIN " before the label.
  std::string words = std::string(kPemBegin.substr(kPemDashes.size())).append(label);
  return text.find(words) != std::string_view::npos;
}

}  // namespace quillbank::platform
