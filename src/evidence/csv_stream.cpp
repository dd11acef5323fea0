/*
 * Reads CSV from a fill callback in chunks and hands out one record at a time. next runs a state
 * machine over the buffer; the state outlives a refill, so a field, a quote pair or a CR LF may be
 * split between chunks. Field text gathers in storage_, with fields_ holding each field's begin
 * and end there, and columns left out by keepOnly are not copied. Malformed or oversized records
 * are still returned, with a fault set. The first record settles the delimiter for the rest of the
 * stream.
 */
#include "evidence/csv_stream.h"

#include <algorithm>
#include <cstring>

namespace quillbank::evidence {

CsvStream::CsvStream(Fill fill, size_t maxRecordBytes, size_t chunkSize)
    : fill_(std::move(fill)), maxRecordBytes_(maxRecordBytes), buffer_(std::max<size_t>(chunkSize, 4), '\0') {
  for (unsigned char c : {'"', '\n', '\r', ',', ';'}) special_[c] = true;
}

// Columns are matched by position, and those past the end of the list are dropped. A dropped
// column still gets an empty entry in fields_, so indexes do not shift.
void CsvStream::keepOnly(std::vector<bool> keep) {
  keep_ = std::move(keep);
  keepAll_ = false;
}

std::string_view CsvStream::field(size_t index) const {
  if (index >= fields_.size()) return {};
  // The view points into storage_, so it dies at the following call of next.
  return std::string_view(storage_).substr(fields_[index].first, fields_[index].second - fields_[index].first);
}

bool CsvStream::refill() {
  if (eof_) return false;
  // Correct only when the whole buffer has been used up, as next ensures. consumedBefore_ plus
  // pos_ is thus the offset in the stream, on which the record limit relies.
  consumedBefore_ += end_;
  pos_ = end_ = 0;
  end_ = fill_(buffer_.data(), buffer_.size());
  if (end_ == 0) eof_ = true;
  return end_ > 0;
}

std::string_view CsvStream::peek(size_t count) {
  count = std::min(count, buffer_.size());
  if (end_ - pos_ < count && !eof_) {
    // Unread bytes move to the front and the pos_ bytes before them count as consumed, so stream
    // offsets stay right and next still reads what was peeked.
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    consumedBefore_ += pos_;
    end_ -= pos_;
    pos_ = 0;
    while (end_ < count) {
      size_t n = fill_(buffer_.data() + end_, buffer_.size() - end_);
      if (n == 0) {
        eof_ = true;
        break;
      }
      end_ += n;
    }
  }
  return std::string_view(buffer_).substr(pos_, std::min(count, end_ - pos_));
}

void CsvStream::skip(size_t count) { pos_ += std::min(count, end_ - pos_); }

void CsvStream::startRecord() {
  // delimiter_, special_ and line_ are left alone because they belong to the stream, not to a
  // record.
  state_ = State::fieldStart;
  started_ = false;
  recordLine_ = 0;
  storage_.clear();
  fields_.clear();
  fieldCount_ = 0;
  fieldBegin_ = 0;
  fieldLength_ = 0;
  quotedField_ = false;
  pendingCR_ = false;
  storing_ = true;
  fault_ = RecordFault::none;
}

// The record begins with the first byte that is not part of an empty line.
void CsvStream::begin() {
  if (started_) return;
  started_ = true;
  recordLine_ = line_;
  recordStart_ = consumedBefore_ + pos_;
}

void CsvStream::fixDelimiter(char c) {
  if (delimiter_) return;
  delimiter_ = c;
  special_[static_cast<unsigned char>(c == ',' ? ';' : ',')] = false;
}

void CsvStream::setFault(RecordFault fault) {
  // The first fault stays, except that tooLong replaces it, since the fields are gone by then.
  if (fault_ == RecordFault::none || fault == RecordFault::tooLong) fault_ = fault;
}

bool CsvStream::kept() const {
  if (keepAll_) return true;
  return fieldCount_ < keep_.size() && keep_[fieldCount_];
}

// Past the limit a record is no transaction: what it holds is dropped, so memory stays bounded.
bool CsvStream::withinLimit() {
  if (!storing_) return false;
  // Counts raw bytes, with quotes, delimiters and the line break, from the record's start to pos_.
  // Callers therefore move pos_ past the bytes before they append them.
  if (consumedBefore_ + pos_ - recordStart_ <= maxRecordBytes_) return true;
  setFault(RecordFault::tooLong);
  storing_ = false;
  storage_.clear();
  fields_.clear();
  return false;
}

void CsvStream::append(const char* bytes, size_t size) {
  fieldLength_ += size;
  if (withinLimit() && kept()) storage_.append(bytes, size);
}

// A CR that turned out to begin a CR LF line break is not the field's.
void CsvStream::dropCR() {
  pendingCR_ = false;
  --fieldLength_;
  if (storing_ && kept() && storage_.size() > fieldBegin_) storage_.pop_back();
}

void CsvStream::endField() {
  if (withinLimit()) fields_.emplace_back(static_cast<uint32_t>(fieldBegin_), static_cast<uint32_t>(storage_.size()));
  ++fieldCount_;
  fieldBegin_ = storage_.size();
  fieldLength_ = 0;
  quotedField_ = false;
  pendingCR_ = false;
}

// A line break outside quotes: the end of the record, or of an empty line, which is no record.
bool CsvStream::endLine() {
  ++line_;
  // quotedField_ tells a line holding just "" from an empty one: it is a record with one empty
  // field.
  if (!started_ || (fieldCount_ == 0 && fieldLength_ == 0 && !quotedField_)) {
    startRecord();
    return false;
  }
  endField();
  if (!delimiter_) delimiter_ = ',';
  return true;
}

bool CsvStream::finishAtEnd() {
  if (state_ == State::quoted) setFault(RecordFault::unclosedQuote);
  if (pendingCR_ && state_ == State::unquoted) dropCR();
  if (!started_ || (fieldCount_ == 0 && fieldLength_ == 0 && !quotedField_)) return false;
  endField();
  if (!delimiter_) delimiter_ = ',';
  state_ = State::fieldStart;
  started_ = false;
  return true;
}

bool CsvStream::next() {
  startRecord();
  for (;;) {
    if (pos_ == end_ && !refill()) return finishAtEnd();
    const char* data = buffer_.data();
    switch (state_) {
      case State::fieldStart: {
        char c = data[pos_];
        if (c == '\n') {
          ++pos_;
          if (endLine()) return true;
        } else if (c == '"') {
          begin();
          ++pos_;
          quotedField_ = true;
          state_ = State::quoted;
        } else if (isDelimiter(c)) {
          begin();
          ++pos_;
          fixDelimiter(c);
          endField();
        } else {
          state_ = State::unquoted;  // the byte is read there
        }
        break;
      }
      case State::unquoted: {
        begin();
        size_t run = pos_;
        while (run < end_ && !special_[static_cast<unsigned char>(data[run])]) ++run;
        if (run > pos_) {
          size_t from = pos_;
          pos_ = run;
          append(data + from, run - from);
          pendingCR_ = false;
          if (pos_ == end_) break;
        }
        char c = data[pos_++];
        if (c == '\r') {
          // The byte after it may be in the next chunk, so the CR is stored now and taken back if
          // LF follows.
          append("\r", 1);
          pendingCR_ = true;
        } else if (c == '\n') {
          if (pendingCR_) dropCR();
          if (endLine()) return true;
          state_ = State::fieldStart;
        } else if (c == '"') {
          setFault(RecordFault::quoting);
          append("\"", 1);
          pendingCR_ = false;
        } else if (isDelimiter(c)) {
          fixDelimiter(c);
          endField();
          state_ = State::fieldStart;
        } else {
          // A semicolon also lands here when the first record had a single field, since endLine
          // then chose the comma without clearing special_.
          append(&c, 1);  // the other candidate delimiter, once the first chose
          pendingCR_ = false;
        }
        break;
      }
      case State::quoted: {
        size_t run = pos_;
        while (run < end_ && data[run] != '"' && data[run] != '\n' && data[run] != '\r') ++run;
        if (run > pos_) {
          size_t from = pos_;
          pos_ = run;
          append(data + from, run - from);
          pendingCR_ = false;
          if (pos_ == end_) break;
        }
        char c = data[pos_++];
        if (c == '"') {
          state_ = State::afterQuote;
        } else if (c == '\n') {
          ++line_;
          // CR LF inside quotes is stored as LF, and the line above still counts it, so
          // recordLine_ of later records matches the input.
          if (pendingCR_) dropCR();
          append("\n", 1);
          pendingCR_ = false;
        } else {
          append("\r", 1);
          pendingCR_ = true;
        }
        break;
      }
      case State::afterQuote: {
        char c = data[pos_];
        // A doubled quote stands for one: "a""b" yields a"b.
        if (c == '"') {
          ++pos_;
          append("\"", 1);
          pendingCR_ = false;
          state_ = State::quoted;
        } else if (c == '\n') {
          ++pos_;
          if (endLine()) return true;
        } else if (c == '\r') {
          ++pos_;
          state_ = State::afterQuoteCR;
        } else if (isDelimiter(c)) {
          ++pos_;
          fixDelimiter(c);
          endField();
          state_ = State::fieldStart;
        } else {
          // For "ab"c the field becomes abc, and the record is marked.
          setFault(RecordFault::quoting);
          state_ = State::unquoted;  // the rest of the field is taken as it is written
        }
        break;
      }
      case State::afterQuoteCR: {
        if (data[pos_] == '\n') {
          ++pos_;
          if (endLine()) return true;
        } else {
          // The CR was no line break, so it is put back as text.
          setFault(RecordFault::quoting);
          append("\r", 1);
          state_ = State::unquoted;
        }
        break;
      }
    }
  }
}

}  // namespace quillbank::evidence
