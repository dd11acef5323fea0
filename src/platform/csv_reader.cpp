#include "platform/csv_reader.h"

#include <algorithm>

#include "platform/text.h"
#include "platform/valid_text.h"

namespace quillbank::platform {

namespace {

// Spreadsheet programs start UTF-8 files with one; it is no part of the first field.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

CsvReader::CsvReader(std::string_view data)
    : data_(data), pos_(data.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0) {}

bool CsvReader::readLine(Line& line) {
  if (pos_ >= data_.size()) return false;
  ++lineNumber_;
  size_t end = data_.find('\n', pos_);
  if (end == std::string_view::npos) {
    line.text = data_.substr(pos_);
    line.newline = false;
    pos_ = data_.size();
  } else {
    line.text = data_.substr(pos_, end - pos_);
    line.newline = true;
    pos_ = end + 1;
  }
  // CR LF ends a line like LF; a CR just before the end of the data is dropped too.
  if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
  return true;
}

CsvReader::Result CsvReader::next(std::vector<std::string>& fields, int64_t& lineNumber) {
  if (failed_) return Result::fault;
  Line line;
  do {
    if (!readLine(line)) return Result::end;
  } while (line.text.empty());
  lineNumber = lineNumber_;

  size_t count = 0;
  if (!readRecord(fields, count, line) || (fieldsPerRecord_ != 0 && count != fieldsPerRecord_)) {
    failed_ = true;
    return Result::fault;
  }
  if (fieldsPerRecord_ == 0) fieldsPerRecord_ = count;
  fields.resize(count);
  return Result::record;
}

CsvHeader CsvReader::readHeader(std::span<int> positions, const std::function<int(std::string_view)>& columnOf) {
  CsvHeader header;
  std::vector<std::string> fields;
  if (next(fields, header.line) != Result::record) {
    header.fault = CsvHeader::Fault::missing;
    return header;
  }
  std::fill(positions.begin(), positions.end(), -1);
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string lowered = toLower(fields[i]);
    int column = columnOf(trimView(lowered));
    header.fieldNumber = i + 1;
    if (column < 0 || static_cast<size_t>(column) >= positions.size()) {
      header.fault = CsvHeader::Fault::unknownColumn;
      return header;
    }
    if (positions[column] >= 0) {
      header.fault = CsvHeader::Fault::repeatedColumn;
      header.column = column;
      return header;
    }
    positions[column] = static_cast<int>(i);
  }
  header.fieldNumber = 0;
  return header;
}

// Splits one record, reading further lines while a quoted field is open. Returns false on bad
// quoting.
bool CsvReader::readRecord(std::vector<std::string>& fields, size_t& count, Line line) {
  std::string_view rest = line.text;
  auto nextField = [&]() -> std::string& {
    if (fields.size() <= count) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    return field;
  };

  while (true) {
    std::string& field = nextField();
    if (rest.empty() || rest.front() != '"') {
      size_t comma = rest.find(',');
      std::string_view text = rest.substr(0, comma);
      if (text.find('"') != std::string_view::npos) return false;  // a quote inside a bare field
      field.assign(text);
      if (comma == std::string_view::npos) return true;
      rest.remove_prefix(comma + 1);
      continue;
    }

    rest.remove_prefix(1);
    while (true) {
      size_t quote = rest.find('"');
      if (quote != std::string_view::npos) {
        field.append(rest.substr(0, quote));
        rest.remove_prefix(quote + 1);
        if (!rest.empty() && rest.front() == '"') {  // a doubled quote stands for one
          field += '"';
          rest.remove_prefix(1);
        } else if (!rest.empty() && rest.front() == ',') {
          rest.remove_prefix(1);
          break;  // next field
        } else if (rest.empty()) {
          return true;  // end of the record
        } else {
          return false;  // the closing quote is followed by something else
        }
      } else if (!rest.empty() || line.newline) {
        // The field goes on past the end of this line.
        field.append(rest);
        if (line.newline) field += '\n';
        if (!readLine(line)) return false;
        rest = line.text;
      } else {
        return false;  // the data ends inside quotes
      }
    }
  }
}

}  // namespace quillbank::platform
