// The JSON reader on arbitrary bytes: a value or an "invalid JSON" error, never a crash, and never
// a tree nested deeper than the limit; what it accepts encodes and reads back to the same value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace {

using quillbank::platform::Json;

int depthOf(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  try {
    value = quillbank::platform::parseJSON(text);
  } catch (const quillbank::platform::Error& e) {
    if (std::string_view(e.what()).rfind("invalid JSON: ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (depthOf(value) > quillbank::platform::kMaxJSONDepth) __builtin_trap();
  // Valid input is valid UTF-8, so encoding replaces nothing and the value survives a round trip.
  if (quillbank::platform::parseJSON(quillbank::platform::encodeJSON(value)) != value) __builtin_trap();
  return 0;
}
