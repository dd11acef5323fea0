#pragma once
// A holder for secret bytes (passwords, codes, tokens, private keys) that wipes them when it is done.
#include <openssl/crypto.h>

#include <string>
#include <string_view>
#include <utility>

namespace quillbank::platform {

// Overwrites every byte that `text` holds, its spare capacity included (a moved-from short string
// leaves its old characters there), then empties it. OPENSSL_cleanse cannot be optimized away.
inline void wipe(std::string& text) {
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// This class owns a copy of a secret and wipes it on every way out; it can be moved, never copied.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret() { wipe(text_); }
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }
  // For filling in place (a read into a reserved buffer); the holder still wipes what it holds.
  std::string& mutableText() { return text_; }

 private:
  std::string text_;
};

// This class wipes a string it does not own (a secret inside a request, say) when the scope ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace quillbank::platform
