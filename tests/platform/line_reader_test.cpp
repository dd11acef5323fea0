/*
 * Feeds byte strings through a pipe to a LineReader and compares a written trace of its statuses
 * with the expected text. The trace shows lines, skipped overlong lines and how reading ended.
 * Cases vary the line bound, buffer size and total bound, so that lines fall within one fill or
 * across several.
 */
#include "platform/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace quillbank::platform {
namespace {

using Status = LineReader::Status;

// What the reader makes of `data` until it ends or fails: each status with its line, and the
// remains after the last LF when it ends.
std::string readAll(const std::string& data, size_t maxLine, size_t buffer, std::optional<size_t> maxTotal) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // Nothing reads yet, so the data must fit in the pipe or this write would block. Closing the
  // write end afterwards lets the reader see the end.
  bool written = ::write(fds[1], data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fds[1]);
  std::string seen;
  if (written) {
    LineReader reader(fds[0], maxLine, buffer, maxTotal);
    std::string line;
    for (;;) {
      auto status = reader.next(line);
      if (status == Status::line) {
        seen += "line:" + line + ";";
      } else if (status == Status::tooLong) {
        seen += "tooLong;";
      } else {
        seen += status == Status::end ? "end+" + std::to_string(reader.remains()) : std::string("failed");
        break;
      }
    }
  }
  ::close(fds[0]);
  return seen;
}

struct Case {
  const char* name;
  std::string data;
  // Counts the LF: with 4, "abc\n" fits and "abcd\n" is too long.
  size_t maxLine;
  size_t buffer;
  std::optional<size_t> maxTotal;
  std::string expected;
};

TEST(LineReaderTest, BoundsLinesAndTotal) {
  // In the last two cases a buffer of 8 takes all 7 bytes at once and fails before giving a line;
  // a buffer of 3 gives "ab" and "cd" before the fill that passes 6.
  const std::vector<Case> cases = {
      {"empty", "", 4, 8, std::nullopt, "end+0"},
      {"line of the bound with its LF", "abc\n", 4, 8, std::nullopt, "line:abc;end+0"},
      {"one byte over the bound", "abcd\nef\n", 4, 8, std::nullopt, "tooLong;line:ef;end+0"},
      {"long line across fills is skipped whole", "abcdefghij\nk\n", 4, 3, std::nullopt, "tooLong;line:k;end+0"},
      {"line across fills", "abc\nde\n", 4, 2, std::nullopt, "line:abc;line:de;end+0"},
      {"cut-off last line", "ab\ncdefgh", 4, 8, std::nullopt, "line:ab;end+6"},
      {"empty lines", "\n\n", 4, 8, std::nullopt, "line:;line:;end+0"},
      {"total exactly the bound", "ab\ncd\n", 4, 8, 6, "line:ab;line:cd;end+0"},
      {"one byte over the total", "ab\ncd\ne", 4, 8, 6, "failed"},
      {"over the total in a later fill", "ab\ncd\ne", 4, 3, 6, "line:ab;line:cd;failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(c.data, c.maxLine, c.buffer, c.maxTotal), c.expected) << c.name;
  }
}

TEST(LineReaderTest, AReadErrorFails) {
  LineReader reader(-1, 4, 8);
  std::string line;
  EXPECT_EQ(reader.next(line), Status::failed);
}

}  // namespace
}  // namespace quillbank::platform
