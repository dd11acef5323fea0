#include "cli/runner.h"

#include <algorithm>

#include "platform/secret.h"

namespace quillbank::cli {

Runner::~Runner() {
  for (auto& secret : secrets) platform::wipe(secret);
  secrets.clear();
}

void Runner::addSecret(const std::string& value) {
  if (secrets.size() == secrets.capacity()) {
    // The vector would move its strings to larger storage and free the old one unwiped (a short
    // string lives inside that storage), so grow it here: copy, then wipe the originals.
    std::vector<std::string> larger;
    larger.reserve(std::max<size_t>(8, secrets.capacity() * 2));
    for (auto& secret : secrets) {
      larger.push_back(secret);
      platform::wipe(secret);
    }
    secrets.swap(larger);
  }
  secrets.push_back(value);
}

}  // namespace quillbank::cli
