#pragma once
// Terminal and standard-input facilities: interactive-terminal detection, a buffered line reader
// shared by every plain prompt, and a hidden read with echo restored on every way out.
#include <optional>
#include <string>

namespace quillbank::platform {

bool isTerminal(int fd);

// This class reads the answers to plain prompts line by line from one file descriptor (standard
// input) through one 4096-byte buffer, so successive prompts never lose buffered bytes.
class PromptLineReader {
 public:
  explicit PromptLineReader(int fd) : fd_(fd) {}
  // Reads up to and including the next line feed. Returns false on end of input before a line feed
  // (even if some bytes were read) or on a read error.
  bool readLine(std::string& line);

 private:
  int fd_;
  char buffer_[4096];
  size_t start_ = 0, end_ = 0;
};

// Reads one line from the terminal `fd` with echo switched off, without its terminator. Echo is
// restored however the read ends (an interrupt included) and the read buffer is wiped. Returns
// nothing when the read failed or was interrupted.
std::optional<std::string> readHiddenLine(int fd);

}  // namespace quillbank::platform
