#pragma once
// Apple's variant of the SRP-6a password exchange (RFC 5054 2048-bit group, g = 2, SHA-256): the
// password never leaves the computer, only a proof that it was known.
#include <string>
#include <string_view>

namespace quillbank::appleconnect {

// The bytes that enter PBKDF2: SHA-256 of the password, raw ("s2k") or as 64 lower-case hex
// characters ("s2k_fo"). Throws "unsupported Apple SRP protocol %q" for any other word.
std::string preparePassword(std::string_view password, std::string_view protocol);

// The client's ephemeral pair: the private value a and A = g^a mod N, both as minimal big-endian
// bytes; a is wiped when the pair goes.
struct SrpClientKeys {
  std::string a;
  std::string A;
  ~SrpClientKeys();
};
// a from 256 random bytes.
SrpClientKeys srpClientKeys();
// A for a given a (tests use fixed values).
SrpClientKeys srpClientKeys(std::string_view a);

// The two proofs, standard base64 with padding.
struct SrpProof {
  std::string m1;
  std::string m2;
};

// M1 and M2 for the server value `B` (bytes as received), the 32-byte password key and the salt.
// Throws "invalid Apple SRP scrambling parameter" or "invalid Apple SRP server value".
SrpProof calculateProof(std::string_view accountName, const SrpClientKeys& keys, std::string_view B,
                        std::string_view passwordKey, std::string_view salt);

// The group's prime N as minimal big-endian bytes, for tests and benchmarks (the Apple fake keeps
// its own copy, so that it shares no code with the client).
std::string srpPrime();

}  // namespace quillbank::appleconnect
