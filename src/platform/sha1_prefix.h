#pragma once
// SHA-1 over many texts that share a long prefix, as proof-of-work searches need: the prefix is
// hashed once and each text costs only its own tail.
#include <array>
#include <string_view>

struct evp_md_ctx_st;

namespace quillbank::platform {

using Sha1Digest = std::array<unsigned char, 20>;

// This class holds the SHA-1 state after a fixed prefix and hashes prefix + tail from a copy of it.
class Sha1Prefix {
 public:
  explicit Sha1Prefix(std::string_view prefix);
  ~Sha1Prefix();
  Sha1Prefix(const Sha1Prefix&) = delete;
  Sha1Prefix& operator=(const Sha1Prefix&) = delete;

  // SHA-1 of the prefix followed by `tail`; throws platform::Error when OpenSSL fails.
  Sha1Digest digest(std::string_view tail);

 private:
  evp_md_ctx_st* prefix_ = nullptr;
  evp_md_ctx_st* work_ = nullptr;
};

}  // namespace quillbank::platform
