#include "platform/csv_reader.h"

namespace quillbank::platform {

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
