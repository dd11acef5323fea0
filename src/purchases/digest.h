#pragma once
// SHA-256 digests written as 64 lower-case hexadecimal digits: the file digest, row digests,
// identity keys and the app-secret digest all use this one form.
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillbank::purchases {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string hashBytes(std::string_view bytes);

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

 private:
  evp_md_ctx_st* context_;
};

}  // namespace quillbank::purchases
