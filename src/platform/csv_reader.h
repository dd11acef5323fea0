#pragma once
// A reader of comma-separated values in the manner of RFC 4180 over bytes held in memory, which
// reports the line on which each record starts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::platform {

// This class reads records one at a time. Quoted fields may hold commas, doubled quotes and line
// breaks (CR LF inside quotes reads as LF); records end in LF or CR LF; empty lines are skipped;
// every record must have as many fields as the first.
class CsvReader {
 public:
  enum class Result { record, end, fault };

  explicit CsvReader(std::string_view data) : data_(data) {}

  // Reads the next record into `fields` (reusing their storage) and its starting line into
  // `line`. A fault (bad quoting, a different number of fields) is final.
  Result next(std::vector<std::string>& fields, int64_t& line);

  // How many bytes of the data the records read so far took up (and the reader no longer needs).
  size_t offset() const { return pos_; }

 private:
  struct Line {
    std::string_view text;  // without its line break
    bool newline = false;   // ended by LF (not by the end of the data)
  };
  bool readLine(Line& line);
  bool readRecord(std::vector<std::string>& fields, size_t& count, Line line);

  std::string_view data_;
  size_t pos_ = 0;
  int64_t lineNumber_ = 0;
  size_t fieldsPerRecord_ = 0;
  bool failed_ = false;
};

}  // namespace quillbank::platform
