/*
 * Finds the PEM text in a downloaded value by trying the plain form first, then base64 around a
 * JSON string, then base64 around the text itself. Intermediate copies are held in secrets.
 */
#include "appleconnect/key_decoding.h"

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/pem_labels.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace quillbank::appleconnect {
namespace {

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

}  // namespace

std::string decodePrivateKey(std::string_view value) {
  platform::Secret text(platform::trimSpace(value));
  if (platform::mentionsPemBegin(text.view(), platform::kPKCS8KeyLabel) ||
      platform::mentionsPemBegin(text.view(), platform::kSEC1KeyLabel)) {
    return text.text() + "\n";
  }
  // This stands outside the try block, so an error from decoding the base64 goes to the caller and
  // is not taken for "not JSON".
  platform::Secret decoded(platform::base64Decode(text.view()));
  try {
    platform::Json inner = platform::parseJSON(decoded.view());
    if (inner.is_string()) {
      platform::Secret pem(inner.get<std::string>());
      // The parsed Json keeps its own copy of the key, which has to be wiped separately from
      // `pem`.
      platform::wipe(inner.get_ref<std::string&>());
      if (contains(pem.view(), platform::kPrivateKeyWords)) return platform::trimSpace(pem.view()) + "\n";
    }
  } catch (const platform::Error&) {
    // Not JSON: the decoded bytes may be the PEM text itself.
  }
  // Reached also when the bytes were valid JSON but not a string, or a string without the key
  // words.
  platform::Secret trimmed(platform::trimSpace(decoded.view()));
  if (contains(trimmed.view(), platform::kPrivateKeyWords)) return trimmed.text() + "\n";
  platform::fail("downloaded value is not a PEM private key");
}

}  // namespace quillbank::appleconnect
