#pragma once
// One error type for the whole program: a complete sentence for the user, plus a kind that callers
// may look for however deeply the error was wrapped.
#include <fmt/printf.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quillbank::platform {

enum class ErrorKind {
  plain,
  canceled,          // the invocation's context was cancelled (Ctrl+C)
  deadlineExceeded,  // the context's deadline passed
  status,            // a peer answered with an unwanted HTTP status; see Error::status()
  twoFactorRequired,
  orgPolicy,
  notCreated,  // a new file could not be created (it exists, or the place is not writable)
};

// This class represents a failure with its user-facing message; wrapping keeps the cause's kind.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::plain, int status = 0)
      : std::runtime_error(message), kind_(kind), status_(status) {}

  ErrorKind kind() const { return kind_; }
  // The HTTP status of a status refusal anywhere in the chain, else 0.
  int status() const { return status_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

 private:
  ErrorKind kind_;
  int status_;
};

// "prefix: cause", keeping the cause's kind and status (the %w of the messages).
inline Error wrap(const std::string& prefix, const std::exception& cause) {
  if (auto* e = dynamic_cast<const Error*>(&cause)) {
    return Error(prefix + ": " + e->what(), e->kind(), e->status());
  }
  return Error(prefix + ": " + cause.what());
}

// "operation path: reason" for a system call that failed on `path` with errno `code`.
inline Error systemError(std::string_view operation, const std::string& path, int code,
                         ErrorKind kind = ErrorKind::plain) {
  return Error(std::string(operation) + " " + path + ": " + std::strerror(code), kind);
}

// Throws a plain error with a printf-style message.
template <typename... Args>
[[noreturn]] void fail(const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    throw Error(format);
  } else {
    throw Error(fmt::sprintf(format, args...));
  }
}

}  // namespace quillbank::platform
