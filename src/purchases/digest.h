#pragma once
// SHA-256 digests written as 64 lower-case hexadecimal digits: the file digest, row digests,
// identity keys and the app-secret digest all use this one form.
#include <array>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillbank::purchases {

using Digest = std::array<unsigned char, 32>;

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string hashBytes(std::string_view bytes);
// The same digest as its 32 bytes.
Digest digestBytes(std::string_view bytes);
std::string hexDigest(const Digest& digest);

// This class computes the same digest over bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest text; the object starts over afterwards.
  std::string finish();
  Digest finishBytes();

 private:
  evp_md_ctx_st* context_;
};

}  // namespace quillbank::purchases
