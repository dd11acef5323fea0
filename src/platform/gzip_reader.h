#pragma once
// A streaming reader that inflates gzip data (RFC 1952) or passes other bytes through unchanged, so
// that a file of either kind is read the same way, a chunk at a time, never whole.
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace quillbank::platform {

// Fills up to `size` bytes of `buffer` and returns how many it filled: 0 at the end of the data, -1
// with errno set when reading failed.
using ByteSource = std::function<ssize_t(char* buffer, size_t size)>;

// Reads the file descriptor (not owned), resuming after interruptions.
ByteSource fileDescriptorSource(int fd);
// Hands out `bytes` (which must outlive the source) at most `piece` bytes per call: tests use small
// pieces to put chunk boundaries anywhere.
ByteSource memorySource(std::string_view bytes, size_t piece = SIZE_MAX);

// Why a read returned no more bytes before the end of the data; each caller words its own message.
enum class GzipFault {
  none,
  read,       // the source failed; see GzipReader::error()
  truncated,  // the data ended inside a gzip member
  corrupt,    // the data is not a valid gzip stream (after a member, too: only members may follow)
};

// This class reads the bytes of a source, inflated when they begin with the gzip magic bytes 1f 8b.
// Several gzip members in a row (what `cat a.gz b.gz` or a parallel compressor writes) read as one
// stream. Memory is one input chunk and zlib's window, whatever the size of the data.
class GzipReader {
 public:
  static constexpr size_t kChunkSize = 64 * 1024;

  explicit GzipReader(ByteSource source, size_t chunkSize = kChunkSize);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Fills up to `size` bytes of `out` and returns how many: 0 at the end of the data or on a fault
  // (see fault()), which is final.
  size_t read(char* out, size_t size);

  // Whether the data is gzip; known after the first read.
  bool compressed() const { return mode_ == Mode::gzip; }
  GzipFault fault() const { return fault_; }
  // The errno of a read fault.
  int error() const { return error_; }

 private:
  enum class Mode { unknown, plain, gzip };
  bool fill();
  void detect();
  size_t readPlain(char* out, size_t size);
  size_t readGzip(char* out, size_t size);
  size_t failWith(GzipFault fault);

  ByteSource source_;
  std::string input_;  // one chunk of the source
  size_t begin_ = 0, end_ = 0;
  bool sourceEnded_ = false;
  Mode mode_ = Mode::unknown;
  std::unique_ptr<z_stream_s> stream_;
  bool memberEnded_ = false;  // the last member ended; more input must start a new one
  GzipFault fault_ = GzipFault::none;
  int error_ = 0;
};

}  // namespace quillbank::platform
