#pragma once
// The message of the error that an action throws, for tests that compare messages exactly.
#include <functional>
#include <string>

#include "platform/error.h"

namespace quillbank::testing {

// Runs `action` and returns the message of the platform::Error it throws, or "" when it throws none.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Error& e) {
    return e.what();
  }
  return "";
}

// The same, or "ok" when `action` throws nothing: for tables that mix accepted and refused cases.
inline std::string outcomeOf(const std::function<void()>& action) {
  std::string error = errorOf(action);
  return error.empty() ? "ok" : error;
}

}  // namespace quillbank::testing
