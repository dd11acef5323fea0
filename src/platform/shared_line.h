#pragma once
// The error stream is written from several threads during a parallel import: the HTTP trace's
// blocks, the import's notes, and its progress line, which a terminal rewrites in place. Writers
// take one lock, and a block steps around the rewritten line: the line is cleared before the block
// and drawn again after it, so that a block always starts on a line of its own.
#include <mutex>
#include <ostream>
#include <string_view>

namespace quillbank::platform {

// The lock of every write to a stream that a SharedLine may be kept on. Whoever holds it takes no
// other lock: code that holds a lock of its own (the import's) may then take it safely.
std::mutex& streamLock();

// This interface is a line kept on a stream and rewritten in place (a progress line). Both calls
// come with streamLock() held, and must take no lock.
class SharedLine {
 public:
  virtual ~SharedLine() = default;
  // Takes the line off the screen, leaving the cursor at the start of its empty line; nothing when
  // no line is shown.
  virtual void clear() = 0;
  // Draws the line again as it was before clear().
  virtual void redraw() = 0;
};

// This class registers `line` as the line kept on `stream` for its lifetime (one at a time; a
// nested registration hides the outer one until it ends).
class SharedLineScope {
 public:
  SharedLineScope(std::ostream& stream, SharedLine& line);
  ~SharedLineScope();
  SharedLineScope(const SharedLineScope&) = delete;
  SharedLineScope& operator=(const SharedLineScope&) = delete;

 private:
  std::ostream* previousStream_;
  SharedLine* previousLine_;
};

// Writes `text`, whole lines, to `stream` in one piece under streamLock() and flushes it; the line
// kept on that stream, if any, is cleared first and drawn again after.
void writeBlock(std::ostream& stream, std::string_view text);

}  // namespace quillbank::platform
