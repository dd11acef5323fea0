#pragma once
// The invocation's list of secrets to redact: the command flow adds to it while the HTTP trace reads
// it from the import's worker threads, so every access takes the list's lock.
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace quillbank::platform {

inline constexpr std::string_view kRedacted = "[redacted]";

// This class holds the secrets registered for redaction, in the order they were registered, and
// wipes them when it is destroyed. It hands out no copies: readers look at the entries under its
// lock.
class SecretList {
 public:
  SecretList() = default;
  // A fixed list (a test's, say).
  SecretList(std::initializer_list<std::string_view> values);
  ~SecretList();
  SecretList(const SecretList&) = delete;
  SecretList& operator=(const SecretList&) = delete;

  // Registers `value`; empty values are kept but redact nothing.
  void add(std::string_view value);
  size_t size() const;
  // Calls `each` with every entry from index `first` on, in registration order, under the lock;
  // `each` must not add to this list.
  void forEach(const std::function<void(const std::string&)>& each, size_t first = 0) const;

 private:
  mutable std::mutex mutex_;
  // A deque never moves what it holds as it grows, so growing leaves no copy behind unwiped.
  std::deque<std::string> entries_;
};

// The error line's rule: every exact occurrence of each non-empty entry, taken in registration
// order, replaced by "[redacted]". Only the exact bytes: the encoded forms and the rule for short
// secrets belong to the HTTP trace (trace_redaction.h), not to the error line.
std::string redactExactly(std::string text, const SecretList& secrets);

}  // namespace quillbank::platform
