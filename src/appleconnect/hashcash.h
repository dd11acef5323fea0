#pragma once
// The proof of work that Apple's sign-in service may ask for: a stamp whose SHA-1 digest starts
// with a given number of zero bits.
#include <string>
#include <string_view>

#include "platform/context.h"

namespace quillbank::appleconnect {

// The first stamp "1:<bits>:<date>:<challenge>::<counter>", counting from 0, whose SHA-1 digest
// starts with `bits` zero bits. The context is checked every 4096 attempts (0 included) and its
// error thrown when it is done. `date` is the UTC time as 14 digits (YYYYMMDDhhmmss).
std::string solveHashcash(const platform::Context& ctx, int bits, std::string_view date, std::string_view challenge);

// Whether the first `bits` bits of `digest` are zero.
bool leadingZeroBits(const unsigned char* digest, size_t size, int bits);

// The current UTC time as 14 digits.
std::string hashcashDate();

}  // namespace quillbank::appleconnect
