#pragma once
// A reader of delimiter-separated records in the manner of RFC 4180 over a stream of bytes, for
// exports far larger than memory: it holds one input chunk and the current record, never more.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbank::evidence {

// Fills up to `size` bytes of `buffer` and returns how many: 0 at the end. It may throw to stop.
using Fill = std::function<size_t(char* buffer, size_t size)>;

// What is wrong with a record. A faulty record is still handed out whole, so that reading goes on
// with the next one.
enum class RecordFault {
  none,
  quoting,        // a quote inside an unquoted field, or text after a closing quote
  unclosedQuote,  // the data ended inside a quoted field
  tooLong,        // the record is longer than the limit; its fields read as empty
};

// This class reads records one at a time. The delimiter is `,` or `;`: whichever of the two comes
// first outside quotes in the first record (`,` when neither does). A quoted field may hold
// delimiters, doubled quotes and line breaks (CR LF inside quotes reads as LF); records end in LF or
// CR LF; empty lines are skipped. A byte-order mark is the caller's to drop.
class CsvStream {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;

  CsvStream(Fill fill, size_t maxRecordBytes, size_t chunkSize = kChunkSize);

  // Reads the next record; false at the end of the data.
  bool next();

  // The record read last: the line it begins on (from 1), its fields and its fault.
  int64_t line() const { return recordLine_; }
  size_t fieldCount() const { return fieldCount_; }
  // A field's text; a field that is not kept (see keepOnly) or beyond the record reads as empty.
  std::string_view field(size_t index) const;
  RecordFault fault() const { return fault_; }

  // `,` or `;` once the first record is read, 0 before.
  char delimiter() const { return delimiter_; }
  // Keeps only the fields whose `keep[i]` is true (and none past the list) from the next record on,
  // so that the columns nobody reads are not copied.
  void keepOnly(std::vector<bool> keep);

  // The first `count` bytes of the data not yet read (fewer at its end), and dropping them: for a
  // byte-order mark, before the first record.
  std::string_view peek(size_t count);
  void skip(size_t count);

 private:
  enum class State { fieldStart, unquoted, quoted, afterQuote, afterQuoteCR };

  bool refill();
  void startRecord();
  void begin();
  bool isDelimiter(char c) const { return delimiter_ ? c == delimiter_ : c == ',' || c == ';'; }
  void fixDelimiter(char c);
  bool withinLimit();
  void append(const char* bytes, size_t size);
  void dropCR();
  void endField();
  bool endLine();
  bool finishAtEnd();
  void setFault(RecordFault fault);
  bool kept() const;

  Fill fill_;
  size_t maxRecordBytes_;
  std::string buffer_;
  size_t pos_ = 0, end_ = 0;
  uint64_t consumedBefore_ = 0;  // bytes of the data before the buffer's
  bool eof_ = false;
  char delimiter_ = 0;
  bool special_[256] = {};  // the bytes that end a run of an unquoted field
  std::vector<bool> keep_;
  bool keepAll_ = true;

  // The record being read.
  State state_ = State::fieldStart;
  bool started_ = false;
  int64_t line_ = 1;
  int64_t recordLine_ = 0;
  uint64_t recordStart_ = 0;
  std::string storage_;
  std::vector<std::pair<uint32_t, uint32_t>> fields_;
  size_t fieldCount_ = 0;
  size_t fieldBegin_ = 0;
  size_t fieldLength_ = 0;
  bool quotedField_ = false;
  bool pendingCR_ = false;
  bool storing_ = true;
  RecordFault fault_ = RecordFault::none;
};

}  // namespace quillbank::evidence
