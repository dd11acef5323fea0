#pragma once
// A reader of comma-separated values in the manner of RFC 4180 over bytes held in memory, which
// reports the line on which each record starts, and maps a header record to known columns.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbank::platform {

// What reading a header record found: where it starts, or its first fault in field order.
struct CsvHeader {
  enum class Fault { none, missing, unknownColumn, repeatedColumn };
  Fault fault = Fault::none;
  int64_t line = 0;        // the line on which the header starts
  size_t fieldNumber = 0;  // the field at fault, counted from 1
  int column = -1;         // the column that a repeatedColumn field names again
};

// This class reads records one at a time. A UTF-8 byte-order mark at the start of the data is
// skipped. Quoted fields may hold commas, doubled quotes and line breaks (CR LF inside quotes reads
// as LF); records end in LF or CR LF; empty lines are skipped; every record must have as many
// fields as the first.
class CsvReader {
 public:
  enum class Result { record, end, fault };

  explicit CsvReader(std::string_view data);

  // Reads the next record into `fields` (reusing their storage) and its starting line into
  // `line`. A fault (bad quoting, a different number of fields) is final.
  Result next(std::vector<std::string>& fields, int64_t& line);

  // Reads the next record as the header: `columnOf` gives the column a field names (its text
  // lower-cased and trimmed of Unicode White_Space), -1 for none, and `positions[c]` receives the
  // field of column c, -1 when no field names it. `missing`: no record could be read.
  CsvHeader readHeader(std::span<int> positions, const std::function<int(std::string_view)>& columnOf);

  // How many bytes of the data (a skipped byte-order mark included) the records read so far took
  // up, and the reader no longer needs.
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
