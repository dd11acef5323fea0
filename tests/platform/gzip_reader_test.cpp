// Reading gzip streams and plain bytes alike.
#include "platform/gzip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace quillbank::platform {
namespace {

// One gzip member of `text`, as gzip(1) writes it.
std::string gzipMember(const std::string& text) {
  z_stream z{};
  // Window bits of 15 mean the largest window, and the added 16 asks zlib for a gzip header and
  // trailer instead of its own wrapper.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound, with 32 bytes of slack, lets one deflate call with Z_FINISH complete the member.
  // With too little room it would return Z_OK, not the Z_STREAM_END expected below.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the unused tail off; left in place, its NULs would read as padding after the member,
  // which the reader reports as corrupt.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What one full read yields. The case table fills it by position, so the order of the fields
// matters.
struct GzipOutcome {
  std::string bytes;
  GzipFault fault = GzipFault::none;
  bool compressed = false;
};

// Drains the source through a reader. A read of 0 ends the loop on a fault as well as at a proper
// end, so the fault is asked for only afterwards.
GzipOutcome readAll(ByteSource source, size_t chunk = GzipReader::kChunkSize, size_t outPiece = 4096) {
  GzipReader reader(std::move(source), chunk);
  GzipOutcome outcome;
  std::vector<char> buffer(outPiece);
  for (size_t n; (n = reader.read(buffer.data(), buffer.size())) > 0;) outcome.bytes.append(buffer.data(), n);
  outcome.fault = reader.fault();
  outcome.compressed = reader.compressed();
  EXPECT_EQ(reader.read(buffer.data(), buffer.size()), 0u) << "the end is final";
  return outcome;
}

// Text that deflate cannot shrink much, so that a member spans many chunks.
std::string noise(size_t size) {
  std::string text(size, '\0');
  unsigned state = 12345;
  for (char& c : text) {
    // Unsigned arithmetic wraps by definition, and the fixed seed gives the same text on every
    // run. The letter comes from the upper bits of the state.
    state = state * 1103515245 + 12345;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

TEST(GzipReader, ReadsPlainBytesAndGzipMembers) {
  const std::string csv = "platform,app_user_id,transaction_id\napple,u1,2000000000000001\n";
  const std::string big = noise(300000);
  const std::string one = gzipMember(csv);
  std::string badCRC = one;
  // The trailer is the last eight bytes, so size - 5 is the last byte of the checksum. The data
  // and the length stay intact, and only the checksum comparison can fail.
  badCRC[badCRC.size() - 5] ^= 0x01;  // the trailer: CRC-32, then the length
  std::string badData = gzipMember(big);
  badData[badData.size() / 2] ^= 0x55;
  struct Case {
    std::string name, input;
    GzipOutcome want;
  };
  // One magic byte alone is still plain input, while both bytes commit the reader to gzip, so
  // nothing after them counts as truncation.
  std::vector<Case> cases = {
      {"plain", csv, {csv, GzipFault::none, false}},
      {"empty", "", {"", GzipFault::none, false}},
      {"one byte of the magic", "\x1f", {"\x1f", GzipFault::none, false}},
      {"the first magic byte then others", "\x1f\x8c rest", {"\x1f\x8c rest", GzipFault::none, false}},
      {"one member", one, {csv, GzipFault::none, true}},
      {"two members are one stream", one + gzipMember("second\n"), {csv + "second\n", GzipFault::none, true}},
      {"an empty member between two", one + gzipMember("") + one, {csv + csv, GzipFault::none, true}},
      {"a member over many chunks", gzipMember(big), {big, GzipFault::none, true}},
      {"truncated in the data", one.substr(0, one.size() / 2), {"", GzipFault::truncated, true}},
      {"truncated in the trailer", one.substr(0, one.size() - 1), {csv, GzipFault::truncated, true}},
      {"only the magic bytes", "\x1f\x8b", {"", GzipFault::truncated, true}},
      {"a wrong checksum", badCRC, {csv, GzipFault::corrupt, true}},
      {"damaged data", badData, {"", GzipFault::corrupt, true}},
      {"bytes after a member that are no member", one + "trailing", {csv, GzipFault::corrupt, true}},
      {"zero padding after a member", one + std::string(8, '\0'), {csv, GzipFault::corrupt, true}},
  };
  for (const auto& c : cases) {
    GzipOutcome got = readAll(memorySource(c.input));
    EXPECT_EQ(got.fault, c.want.fault) << c.name;
    EXPECT_EQ(got.compressed, c.want.compressed) << c.name;
    // Before a fault, damaged data may inflate to anything: only the fault is the caller's to trust.
    if (c.want.fault == GzipFault::none) {
      EXPECT_EQ(got.bytes, c.want.bytes) << c.name;
    }
  }
}

// Chunk boundaries anywhere: in the magic bytes, a member's header, its data, its trailer and
// between members; the output asked for in odd sizes too.
TEST(GzipReader, ChunkBoundariesFallAnywhere) {
  const std::string text = noise(5000) + "\nend\n";
  const std::string twoMembers = gzipMember(text) + gzipMember(text);
  // The chunk goes to the reader, the piece to the source, and outPiece sizes the caller's buffer:
  // 5 * 3 * 3 = 45 combinations over the same two members.
  for (size_t chunk : {2, 3, 7, 64, 1000}) {
    for (size_t piece : {1, 5, 4096}) {
      for (size_t outPiece : {1, 13, 65536}) {
        GzipOutcome got = readAll(memorySource(twoMembers, piece), chunk, outPiece);
        ASSERT_EQ(got.fault, GzipFault::none) << chunk << " " << piece << " " << outPiece;
        ASSERT_EQ(got.bytes, text + text) << chunk << " " << piece << " " << outPiece;
      }
    }
    GzipOutcome plain = readAll(memorySource(text, 1), chunk, 13);
    EXPECT_EQ(plain.bytes, text) << chunk;
  }
}

TEST(GzipReader, ReportsAFailingSource) {
  // The first call hands over all but the last byte, "plai" or a member short of its trailer's
  // end, and the second fails. Both the plain and the gzip path must report the read error, not an
  // end or a truncation.
  for (const std::string& first : {std::string("plain"), gzipMember("x")}) {
    int calls = 0;
    ByteSource failing = [&](char* buffer, size_t size) -> ssize_t {
      if (calls++ == 0) {
        size_t n = std::min(size, first.size() - 1);
        std::copy(first.begin(), first.begin() + static_cast<ptrdiff_t>(n), buffer);
        return static_cast<ssize_t>(n);
      }
      errno = EIO;
      return -1;
    };
    GzipReader reader(failing, 64);
    std::string out;
    char buffer[64];
    for (size_t n; (n = reader.read(buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    EXPECT_EQ(reader.fault(), GzipFault::read);
    EXPECT_EQ(reader.error(), EIO);
  }
}

TEST(GzipReader, ReadsAFileDescriptor) {
  char path[] = "/tmp/gzip_reader_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = noise(200000);
  const std::string data = gzipMember(text);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Writing left the offset at the end of the file. Without the rewind the reader would see empty
  // input, which counts as plain and without fault.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  GzipOutcome got = readAll(fileDescriptorSource(fd));
  close(fd);
  unlink(path);
  EXPECT_EQ(got.fault, GzipFault::none);
  EXPECT_TRUE(got.compressed);
  EXPECT_EQ(got.bytes, text);
}

}  // namespace
}  // namespace quillbank::platform
