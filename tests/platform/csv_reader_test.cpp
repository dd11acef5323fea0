/*
 * Checks how CsvReader cuts text into records, numbers them by line and stops at a fault, and how
 * readHeader maps a header's names to columns. For the record tables, readAll calls next until the
 * end or a fault and returns one list that can be compared whole. The header table calls
 * readHeader on a new reader for each case and compares the result field by field.
 */
#include "platform/csv_reader.h"

#include <gtest/gtest.h>

#include <array>

namespace quillbank::platform {
namespace {

struct Record {
  // The line on which the record starts, counted from 1; quoted line breaks can carry the record
  // over several more.
  int64_t line;
  std::vector<std::string> fields;
  bool operator==(const Record&) const = default;
};

// Reads everything; a fault is recorded as a record on line -1 with no fields.
std::vector<Record> readAll(std::string_view data) {
  CsvReader reader(data);
  std::vector<Record> records;
  std::vector<std::string> fields;
  int64_t line = 0;
  while (true) {
    // next replaces the contents of fields instead of adding to them, so one vector serves every
    // call and is copied into each record.
    auto result = reader.next(fields, line);
    if (result == CsvReader::Result::end) break;
    // The loop has to stop here: after a fault, next returns the fault again and never the end.
    if (result == CsvReader::Result::fault) {
      records.push_back({-1, {}});
      break;
    }
    records.push_back({line, fields});
  }
  return records;
}

struct Case {
  const char* name;
  std::string data;
  std::vector<Record> records;
};

TEST(CsvReaderTest, ReadsRecordsAndTheirStartingLines) {
  const Record fault{-1, {}};
  std::vector<Case> cases = {
      {"plain", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"no final line break", "a,b\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"CR LF endings", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"final CR dropped", "a,b\nc,d\r", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"lone CR inside a field kept", "a\rb,c\n", {{1, {"a\rb", "c"}}}},
      {"empty lines skipped but counted", "\na,b\n\r\n\nc,d\n", {{2, {"a", "b"}}, {5, {"c", "d"}}}},
      {"white space line is a record", "a\n \n", {{1, {"a"}}, {2, {" "}}}},
      {"leading spaces kept", " a, b\n", {{1, {" a", " b"}}}},
      {"empty fields", ",\n,\n", {{1, {"", ""}}, {2, {"", ""}}}},
      {"quoted comma and doubled quote", "\"a,\"\"b\"\"\",c\n", {{1, {"a,\"b\"", "c"}}}},
      {"empty quoted field", "\"\",x\n", {{1, {"", "x"}}}},
      {"quoted line breaks", "\"a\nb\r\nc\",d\ne,f\n", {{1, {"a\nb\nc", "d"}}, {4, {"e", "f"}}}},
      {"quoted empty lines kept", "\"a\n\n\",b\nc,d\n", {{1, {"a\n\n", "b"}}, {4, {"c", "d"}}}},
      {"quoted field at end of data", "a,\"b\"", {{1, {"a", "b"}}}},
      {"bare quote", "a,b\"c\n", {fault}},
      {"text after closing quote", "\"a\"b,c\n", {fault}},
      {"space after closing quote", "\"a\" ,c\n", {fault}},
      {"unterminated quote", "a,\"b\nc\n", {fault}},
      {"fewer fields", "a,b\nc\n", {{1, {"a", "b"}}, fault}},
      {"more fields", "a,b\nc,d,e\n", {{1, {"a", "b"}}, fault}},
      {"nothing", "", {}},
      {"only line breaks", "\n\r\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(c.data), c.records) << c.name;
  }
}

TEST(CsvReaderTest, FaultIsFinal) {
  CsvReader reader("a\nb\"\nc\n");
  std::vector<std::string> fields;
  int64_t line = 0;
  EXPECT_EQ(reader.next(fields, line), CsvReader::Result::record);
  EXPECT_EQ(reader.next(fields, line), CsvReader::Result::fault);
  EXPECT_EQ(reader.next(fields, line), CsvReader::Result::fault);
}

TEST(CsvReaderTest, ByteOrderMarkIsSkippedOnlyAtTheStart) {
  // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
  // would become part of \xBF.
  CsvReader reader(
      "\xEF\xBB\xBF"
      "a,b\n");
  std::vector<std::string> fields;
  int64_t line = 0;
  ASSERT_EQ(reader.next(fields, line), CsvReader::Result::record);
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(line, 1);
  // Three bytes of the mark and four of "a,b\n".
  EXPECT_EQ(reader.offset(), 7u) << "the offset counts the mark";
  // Further on, the same three bytes are ordinary data and stay in the field.
  EXPECT_EQ(readAll("a\n\xEF\xBB\xBF"
                    "b\n"),
            (std::vector<Record>{{1, {"a"}},
                                 {2,
                                  {"\xEF\xBB\xBF"
                                   "b"}}}));
}

TEST(CsvReaderTest, HeaderNamesColumnsInAnyCaseAndSpacing) {
  // Two columns, the second also known as "title".
  auto columnOf = [](std::string_view name) {
    // Names arrive trimmed and in lower case, so " Title" followed by a no-break space is looked
    // up as "title". The answer is a column index, or -1 for a name that is not known.
    if (name == "id") return 0;
    return name == "name" || name == "title" ? 1 : -1;
  };
  using Fault = CsvHeader::Fault;
  struct HeaderCase {
    const char* name;
    std::string data;
    // Its values are the fault, the header's line, the number of the offending field from 1, and
    // the repeated column or -1. In "name,id,title" field 3 names column 1 again.
    CsvHeader expected;
    // Indexed by column and holding the field's index from 0, or -1 for an absent column.
    // "Title,ID" gives {1, 0}: id is the second field, the title the first.
    std::array<int, 2> positions;  // when there is no fault
  };
  std::vector<HeaderCase> cases = {
      {"folded and trimmed", "\n Title\xC2\xA0,ID\n", {Fault::none, 2, 0, -1}, {1, 0}},
      {"absent column", "id\n", {Fault::none, 1, 0, -1}, {0, -1}},
      {"unknown column", "id,price,name\n", {Fault::unknownColumn, 1, 2, -1}, {}},
      {"repeated through an alias", "name,id,title\n", {Fault::repeatedColumn, 1, 3, 1}, {}},
      {"no record", "\n", {Fault::missing, 0, 0, -1}, {}},
      {"bad quoting", "\"id\"x\n", {Fault::missing, 0, 0, -1}, {}},
  };
  for (const auto& c : cases) {
    CsvReader reader(c.data);
    // Starts as zeros, so the -1 of an absent column must come from readHeader.
    std::array<int, 2> positions{};
    CsvHeader header = reader.readHeader(positions, columnOf);
    EXPECT_EQ(header.fault, c.expected.fault) << c.name;
    EXPECT_EQ(header.fieldNumber, c.expected.fieldNumber) << c.name;
    EXPECT_EQ(header.column, c.expected.column) << c.name;
    if (c.expected.fault == Fault::none) {
      EXPECT_EQ(header.line, c.expected.line) << c.name;
      EXPECT_EQ(positions, c.positions) << c.name;
    }
  }
}

}  // namespace
}  // namespace quillbank::platform
