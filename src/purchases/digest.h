#pragma once
// SHA-256 digests written as 64 lower-case hexadecimal digits: the file digest, row digests,
// identity keys and the app-secret digest all use this one form.
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace quillbank::purchases {

using platform::Digest;
using platform::digestBytes;
using platform::hexDigest;
using platform::Sha256;

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
inline std::string hashBytes(std::string_view bytes) { return platform::sha256Hex(bytes); }

}  // namespace quillbank::purchases
