/*
 * Keeps one process-wide pair of stream and line, which scopes swap in and out and writeBlock
 * consults, all under one mutex.
 */
#include "platform/shared_line.h"

namespace quillbank::platform {

namespace {

// The registered line and its stream; read and written under streamLock().
std::ostream* keptStream = nullptr;
SharedLine* keptLine = nullptr;

}  // namespace

std::mutex& streamLock() {
  static std::mutex lock;
  return lock;
}

SharedLineScope::SharedLineScope(std::ostream& stream, SharedLine& line) {
  std::lock_guard lock(streamLock());
  previousStream_ = keptStream;
  previousLine_ = keptLine;
  keptStream = &stream;
  keptLine = &line;
}

// Puts back what the constructor saved, so nested scopes must end in the reverse order of their
// creation.
SharedLineScope::~SharedLineScope() {
  std::lock_guard lock(streamLock());
  keptStream = previousStream_;
  keptLine = previousLine_;
}

void writeBlock(std::ostream& stream, std::string_view text) {
  std::lock_guard lock(streamLock());
  // A line kept on another stream is left alone.
  SharedLine* line = keptStream == &stream ? keptLine : nullptr;
  if (line) line->clear();
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (line) line->redraw();
  stream.flush();
}

}  // namespace quillbank::platform
