#include "platform/json.h"

#include <limits>

#include "platform/error.h"

namespace quillbank::platform {

std::string encodeJSON(const Json& value, EncodeOptions options) {
  std::string text = value.dump(options.indent ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  // `<`, `>`, `&` and the line separators only occur inside strings, so a textual pass is safe.
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (options.escapeLineSeparators && c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// True when arrays and objects open more than kMaxJSONDepth levels at some point; brackets inside
// strings do not count. For valid JSON this is exactly the nesting depth, and any text that the
// parser would nest deeper has such a prefix, so the scan never refuses what the parser accepts
// and stops at the first bracket too many.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJSONDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Json parseJSON(std::string_view text) {
  if (nestsTooDeep(text)) {
    throw Error("invalid JSON: nested deeper than " + std::to_string(kMaxJSONDepth) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    throw Error(std::string("invalid JSON: ") + e.what());
  }
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void wrongType(const char* key) { throw Error(std::string("invalid JSON: wrong type for \"") + key + "\""); }

bool isRecord(const Json& value) {
  if (value.is_null()) return false;
  if (!value.is_object()) throw Error("invalid JSON: a record must be an object");
  return true;
}

const Json* recordMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value && !value->is_object()) wrongType(key);
  return value;
}

const Json* listMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value && !value->is_array()) wrongType(key);
  return value;
}

void readString(const Json& object, const char* key, std::string& target) {
  if (auto* v = member(object, key)) {
    if (!v->is_string()) wrongType(key);
    target = v->get<std::string>();
  }
}

void readBool(const Json& object, const char* key, bool& target) {
  if (auto* v = member(object, key)) {
    if (!v->is_boolean()) wrongType(key);
    target = v->get<bool>();
  }
}

void readInt(const Json& object, const char* key, long long& target) {
  if (auto* v = member(object, key)) {
    // An unsigned number beyond the largest long long is refused rather than wrapped around.
    bool fits = v->is_number_integer() && !(v->is_number_unsigned() &&
                                            v->get<unsigned long long>() >
                                                static_cast<unsigned long long>(std::numeric_limits<long long>::max()));
    if (!fits) wrongType(key);
    target = v->get<long long>();
  }
}

void readStrings(const Json& object, const char* key, std::vector<std::string>& target) {
  const Json* v = listMember(object, key);
  if (!v) return;
  target.clear();
  target.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string()) wrongType(key);
    target.push_back(item.get<std::string>());
  }
}

}  // namespace quillbank::platform
