#include "platform/gzip_reader.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quillbank::platform {
namespace {

// zlib counts in unsigned int; a larger request is served in pieces.
constexpr size_t kMaxZlibCount = UINT_MAX;
// Window bits for gzip framing only (15 + 16): a member must carry its header and trailer.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

ByteSource fileDescriptorSource(int fd) {
  return [fd](char* buffer, size_t size) -> ssize_t {
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
}

ByteSource memorySource(std::string_view bytes, size_t piece) {
  return [bytes, piece, pos = size_t{0}](char* buffer, size_t size) mutable -> ssize_t {
    size_t n = std::min({size, piece, bytes.size() - pos});
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  };
}

GzipReader::GzipReader(ByteSource source, size_t chunkSize)
    : source_(std::move(source)), input_(std::max<size_t>(chunkSize, 2), '\0') {}

GzipReader::~GzipReader() {
  if (stream_) inflateEnd(stream_.get());
}

size_t GzipReader::failWith(GzipFault fault) {
  fault_ = fault;
  return 0;
}

// Reads more of the source behind the bytes not yet used; false at its end or on a fault.
bool GzipReader::fill() {
  if (sourceEnded_ || fault_ != GzipFault::none) return false;
  if (begin_ > 0) {
    std::memmove(input_.data(), input_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == input_.size()) return true;
  ssize_t n = source_(input_.data() + end_, input_.size() - end_);
  if (n < 0) {
    error_ = errno;
    failWith(GzipFault::read);
    return false;
  }
  if (n == 0) {
    sourceEnded_ = true;
    return false;
  }
  end_ += static_cast<size_t>(n);
  return true;
}

// The magic bytes may arrive in separate reads of the source, so reading goes on until two are there.
void GzipReader::detect() {
  while (end_ - begin_ < 2 && fill()) {
  }
  if (fault_ != GzipFault::none) return;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(input_[begin_ + i]); };
  if (end_ - begin_ < 2 || byte(0) != 0x1f || byte(1) != 0x8b) {
    mode_ = Mode::plain;
    return;
  }
  stream_ = std::make_unique<z_stream_s>();
  if (inflateInit2(stream_.get(), kGzipWindowBits) != Z_OK) {
    stream_.reset();
    failWith(GzipFault::corrupt);
    return;
  }
  mode_ = Mode::gzip;
}

size_t GzipReader::read(char* out, size_t size) {
  if (size == 0 || fault_ != GzipFault::none) return 0;
  if (mode_ == Mode::unknown) detect();
  if (fault_ != GzipFault::none) return 0;
  return mode_ == Mode::plain ? readPlain(out, size) : readGzip(out, std::min(size, kMaxZlibCount));
}

size_t GzipReader::readPlain(char* out, size_t size) {
  if (begin_ < end_) {
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(out, input_.data() + begin_, n);
    begin_ += n;
    return n;
  }
  if (sourceEnded_) return 0;
  // Past the first chunk, plain bytes go straight to the caller.
  ssize_t n = source_(out, size);
  if (n < 0) {
    error_ = errno;
    return failWith(GzipFault::read);
  }
  if (n == 0) sourceEnded_ = true;
  return static_cast<size_t>(n);
}

size_t GzipReader::readGzip(char* out, size_t size) {
  z_stream_s& z = *stream_;
  z.next_out = reinterpret_cast<Bytef*>(out);
  z.avail_out = static_cast<uInt>(size);
  // Until some output is there: a chunk may hold only a member's header, or the end of one member.
  while (z.avail_out == size) {
    if (begin_ == end_ && !fill()) {
      if (fault_ != GzipFault::none) return 0;
      return memberEnded_ ? 0 : failWith(GzipFault::truncated);
    }
    if (memberEnded_) {
      // Bytes after a member: they must be the next member, which inflate checks from its header on.
      if (inflateReset(&z) != Z_OK) return failWith(GzipFault::corrupt);
      memberEnded_ = false;
    }
    z.next_in = reinterpret_cast<Bytef*>(input_.data() + begin_);
    size_t given = std::min(end_ - begin_, kMaxZlibCount);
    z.avail_in = static_cast<uInt>(given);
    int status = inflate(&z, Z_NO_FLUSH);
    begin_ += given - z.avail_in;
    if (status == Z_STREAM_END) {
      memberEnded_ = true;
    } else if (status == Z_BUF_ERROR && z.avail_in == 0) {
      // All input used and more is needed: the next round reads it.
    } else if (status != Z_OK) {
      return failWith(GzipFault::corrupt);
    }
  }
  return size - z.avail_out;
}

}  // namespace quillbank::platform
