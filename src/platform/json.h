#pragma once
// JSON writing rules shared by every output: records in field order (ordered_json built in field
// order), maps with sorted keys, `<` `>` `&` escaped, invalid UTF-8 replaced by U+FFFD.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace quillbank::platform {

using Json = nlohmann::ordered_json;

struct EncodeOptions {
  bool indent = false;                // two spaces per level, one member per line
  bool escapeLineSeparators = false;  // also write U+2028/U+2029 as \u2028/\u2029
};

// Encodes without a trailing newline.
std::string encodeJSON(const Json& value, EncodeOptions options = {});

// Appends `text` as a JSON string by the same rules, line separators escaped, without building a
// tree: `"` and `\` escaped, control characters escaped, everything else as its UTF-8 bytes (which
// the caller has validated; invalid bytes are not replaced). For hot paths such as the purchase
// submissions.
void appendJSONString(std::string& out, std::string_view text);

// Deepest nesting of arrays and objects that parseJSON accepts. No answer of the services we talk
// to comes near it, and the parser's tree costs far more memory per level than the bracket that
// opened it.
constexpr int kMaxJSONDepth = 512;

// Parses text; throws platform::Error("invalid JSON: ...") when it is not one JSON value, or when
// it nests deeper than kMaxJSONDepth (refused before any of the tree is built). The message gives
// at most a byte offset, never any of the text.
Json parseJSON(std::string_view text);

// Overwrites every string in the tree in place (a parsed answer that held a token or key
// material), so that freeing the tree leaves none of it behind.
void wipeStrings(Json& value);

// Lenient record reading. Throws platform::Error("invalid JSON: wrong type for \"key\"").
[[noreturn]] void wrongType(const char* key);
// The member `key` of `object`, or nullptr when it is missing or null (or `object` is no object).
const Json* member(const Json& object, const char* key);
// Whether `value` holds a record: null is an absent record, anything but an object is refused.
bool isRecord(const Json& value);
// The string member `key`, or "" when it is missing or of any other type: for a text that a peer
// may or may not send, such as the message of an error answer, where a wrong type is no fault.
std::string stringOrEmpty(const Json& object, const char* key);
// A nested record or list: nullptr when missing or null; a value of another type is the wrong type.
const Json* recordMember(const Json& object, const char* key);
const Json* listMember(const Json& object, const char* key);

// Reads the list of records `key` with `read(item, record)`; missing or null leaves `target` as it
// is.
template <typename T, typename Read>
void readRecords(const Json& object, const char* key, std::vector<T>& target, Read read) {
  const Json* list = listMember(object, key);
  if (!list) return;
  target.clear();
  target.reserve(list->size());
  for (const Json& item : *list) {
    T record{};
    read(item, record);
    target.push_back(std::move(record));
  }
}

// Lenient record reading: a missing key or null leaves `target` as it is; a value of the wrong type
// throws platform::Error naming the key.
void readString(const Json& object, const char* key, std::string& target);
void readBool(const Json& object, const char* key, bool& target);
// An unsigned number beyond the largest long long is of the wrong type, not wrapped around.
void readInt(const Json& object, const char* key, long long& target);
// A list of strings; a member that is not a list, or an item that is not a string, is the wrong type.
void readStrings(const Json& object, const char* key, std::vector<std::string>& target);

}  // namespace quillbank::platform
