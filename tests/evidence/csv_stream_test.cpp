// Reading delimiter-separated records from a stream.
#include "evidence/csv_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quillbank::evidence {
namespace {

// What one call of next() showed, copied so that records can be compared after the stream moves
// on.
struct Record {
  int64_t line;
  std::vector<std::string> fields;
  RecordFault fault;
  bool operator==(const Record&) const = default;
};

// `piece` bytes per fill, so that records and fields cross the boundaries of fills.
Fill pieces(const std::string& data, size_t piece) {
  // Holds `data` by reference, so the string must outlive the stream. `pos` lives in the lambda;
  // once it reaches the end, calls return 0.
  return [&data, piece, pos = size_t{0}](char* buffer, size_t size) mutable {
    size_t n = std::min({size, piece, data.size() - pos});
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return n;
  };
}

std::vector<Record> readAll(CsvStream& stream) {
  std::vector<Record> records;
  while (stream.next()) {
    Record r{stream.line(), {}, stream.fault()};
    for (size_t i = 0; i < stream.fieldCount(); ++i) r.fields.emplace_back(stream.field(i));
    records.push_back(r);
  }
  return records;
}

TEST(CsvStream, ReadsRecordsAsRFC4180WritesThem) {
  using F = RecordFault;
  struct Case {
    std::string name, data;
    char delimiter;
    std::vector<Record> want;
  };
  std::vector<Case> cases = {
      {"comma", "a,b\n1,2\n", ',', {{1, {"a", "b"}, F::none}, {2, {"1", "2"}, F::none}}},
      {"semicolon", "a;b\n1;2", ';', {{1, {"a", "b"}, F::none}, {2, {"1", "2"}, F::none}}},
      {"the first of the two chooses", "a;b,c\n1;2,3\n", ';', {{1, {"a", "b,c"}, F::none}, {2, {"1", "2,3"}, F::none}}},
      {"a delimiter inside quotes does not choose", "\"x;y\",b;c\n", ',', {{1, {"x;y", "b;c"}, F::none}}},
      {"no delimiter at all", "one\n", ',', {{1, {"one"}, F::none}}},
      {"CR LF", "a,b\r\n1,2\r\n", ',', {{1, {"a", "b"}, F::none}, {2, {"1", "2"}, F::none}}},
      {"quoted delimiters, quotes and line breaks",
       "h\n\"a,\"\"b\"\"\r\nc\",d\ne\n",
       ',',
       {{1, {"h"}, F::none}, {2, {"a,\"b\"\nc", "d"}, F::none}, {4, {"e"}, F::none}}},
      {"empty lines are skipped but counted", "\na\n\r\n\nb\n", ',', {{2, {"a"}, F::none}, {5, {"b"}, F::none}}},
      {"an empty quoted field is a record", "\"\"\n", ',', {{1, {""}, F::none}}},
      {"empty fields", ",\n", ',', {{1, {"", ""}, F::none}}},
      {"a CR alone stays in the field", "a\rb,c\n", ',', {{1, {"a\rb", "c"}, F::none}}},
      {"a quote inside an unquoted field", "a\"b,c\nd\n", ',', {{1, {"a\"b", "c"}, F::quoting}, {2, {"d"}, F::none}}},
      {"text after a closing quote", "\"a\"b,c\nd\n", ',', {{1, {"ab", "c"}, F::quoting}, {2, {"d"}, F::none}}},
      {"a quote left open", "a\n\"b,c\nd\n", ',', {{1, {"a"}, F::none}, {2, {"b,c\nd\n"}, F::unclosedQuote}}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {1, 2, 3, 1000}) {
      CsvStream stream(pieces(c.data, piece), 1 << 20, 4);
      EXPECT_EQ(readAll(stream), c.want) << c.name << " in pieces of " << piece;
      EXPECT_EQ(stream.delimiter(), c.delimiter) << c.name;
    }
  }
}

TEST(CsvStream, KeepsOnlyTheFieldsAskedFor) {
  std::string data = "a,b,c\n1,\"2\",3\n";
  CsvStream stream(pieces(data, 2), 1 << 20, 4);
  ASSERT_TRUE(stream.next());
  // Set after the first record, this governs the next. The mask has two entries for three columns:
  // the last lies past its end and is emptied like the one marked false, yet both still count as
  // fields.
  stream.keepOnly({false, true});
  ASSERT_TRUE(stream.next());
  EXPECT_EQ(stream.fieldCount(), 3u);
  EXPECT_EQ(stream.field(0), "");
  EXPECT_EQ(stream.field(1), "2");
  EXPECT_EQ(stream.field(2), "");
}

TEST(CsvStream, ARecordOverTheLimitIsAFaultAndReadingGoesOn) {
  std::string data = "a,b\n" + std::string(100, 'x') + ",y\n" + std::string(100, ',') + "\n\"" + std::string(50, 'z') +
                     "\n" + std::string(50, 'z') + "\"\nc,d\n";
  CsvStream stream(pieces(data, 7), 40, 16);
  auto records = readAll(stream);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].fault, RecordFault::none);
  for (size_t i : {1, 2, 3}) {
    EXPECT_EQ(records[i].fault, RecordFault::tooLong) << i;
    for (const auto& f : records[i].fields) EXPECT_EQ(f, "") << i;
  }
  // 100 commas part 101 fields, which are counted even though their texts are dropped.
  EXPECT_EQ(records[2].fields.size(), 101u);
  EXPECT_EQ(records[3].line, 4);
  EXPECT_EQ(records[4], (Record{6, {"c", "d"}, RecordFault::none}));
}

TEST(CsvStream, PeeksAtAndSkipsTheFirstBytes) {
  std::string data =
      "\xEF\xBB\xBF"
      "a\n";
  CsvStream stream(pieces(data, 1), 1 << 20, 4);
  // With one byte per fill, peek has to gather several fills, and it leaves the bytes for skip to
  // remove.
  EXPECT_EQ(stream.peek(3), "\xEF\xBB\xBF");
  stream.skip(3);
  ASSERT_TRUE(stream.next());
  EXPECT_EQ(stream.field(0), "a");
  std::string shortData = "a";
  CsvStream short_(pieces(shortData, 1), 1 << 20, 4);
  // Asking for more than the stream holds gives what there is, and next() still finds it
  // afterwards.
  EXPECT_EQ(short_.peek(3), "a");
  EXPECT_TRUE(short_.next());
}

}  // namespace
}  // namespace quillbank::evidence
