/*
 * Keeps secrets in registration order under a mutex and replaces them in text, with redactExactly
 * working on its own string through a callback that runs while the list is locked.
 */
#include "platform/secret_list.h"

#include "platform/secret.h"

namespace quillbank::platform {

SecretList::SecretList(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) entries_.emplace_back(value);
}

SecretList::~SecretList() {
  for (auto& entry : entries_) wipe(entry);
}

void SecretList::add(std::string_view value) {
  std::lock_guard lock(mutex_);
  entries_.emplace_back(value);
}

size_t SecretList::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void SecretList::forEach(const std::function<void(const std::string&)>& each, size_t first) const {
  std::lock_guard lock(mutex_);
  for (size_t i = first; i < entries_.size(); ++i) each(entries_[i]);
}

std::string redactExactly(std::string text, const SecretList& secrets) {
  secrets.forEach([&text](const std::string& secret) {
    if (secret.empty()) return;
    // The search resumes after the inserted marker, so a secret that is itself part of it, such as
    // "red", cannot match there again and loop forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  });
  return text;
}

}  // namespace quillbank::platform
