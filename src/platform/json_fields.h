#pragma once
// Records mapped to JSON through one list of fields, so that writing and reading a record cannot
// drift apart: members are written in the list's order, and read leniently by the rules of json.h.
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/json.h"

namespace quillbank::platform {

// This struct binds one member of a record to its JSON key.
template <typename Record, typename Value>
struct Field {
  const char* key;
  Value Record::*member;
  bool omitEmpty = false;  // left out when "", 0, false or an empty list
};

template <typename Record, typename Value>
constexpr Field<Record, Value> field(const char* key, Value Record::*member) {
  return {key, member, false};
}

template <typename Record, typename Value>
constexpr Field<Record, Value> optionalField(const char* key, Value Record::*member) {
  return {key, member, true};
}

namespace detail {

template <typename Value>
bool isEmpty(const Value& value) {
  if constexpr (std::is_arithmetic_v<Value>) {
    return value == Value{};
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;  // a nested record is always written
  }
}

inline void readMember(const Json& j, const char* key, std::string& target) { readString(j, key, target); }
inline void readMember(const Json& j, const char* key, bool& target) { readBool(j, key, target); }
inline void readMember(const Json& j, const char* key, long long& target) { readInt(j, key, target); }
inline void readMember(const Json& j, const char* key, std::vector<std::string>& target) {
  readStrings(j, key, target);
}

// A list of records: each item through the record's own from_json.
template <typename Item>
void readMember(const Json& j, const char* key, std::vector<Item>& target) {
  readRecords(j, key, target, [](const Json& item, Item& record) { from_json(item, record); });
}

// A nested record: the record's own from_json decides what a wrong type is.
template <typename Nested>
void readMember(const Json& j, const char* key, Nested& target) {
  if (const Json* value = member(j, key)) from_json(*value, target);
}

}  // namespace detail

template <typename Record, typename... Fields>
void writeFields(Json& j, const Record& record, const std::tuple<Fields...>& fields) {
  j = Json::object();
  std::apply(
      [&](const auto&... f) {
        ((f.omitEmpty && detail::isEmpty(record.*(f.member)) ? void() : void(j[f.key] = record.*(f.member))), ...);
      },
      fields);
}

template <typename Record, typename... Fields>
void readFields(const Json& j, Record& record, const std::tuple<Fields...>& fields) {
  std::apply([&](const auto&... f) { (detail::readMember(j, f.key, record.*(f.member)), ...); }, fields);
}

}  // namespace quillbank::platform
