#pragma once
// Certificates for the fakes' HTTPS: a certificate authority made at run time with OpenSSL and the
// server certificates it signs, so that tests exercise real TLS verification without a key kept in
// the repository.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "fakes/test_keys.h"

namespace quillbank::testing {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;

// This record is a server's certificate with its private key, ready for a TLS server.
struct ServerCertificate {
  X509Pointer certificate;
  KeyPointer key;
};

// This class is a throw-away certificate authority (P-256, valid for a day around now).
class TestCA {
 public:
  explicit TestCA(const std::string& name = "QuillBank Test CA");

  // A server certificate signed by this authority. `subjectAltName` in OpenSSL's configuration
  // syntax ("IP:127.0.0.1", "DNS:example.invalid"); validity in seconds relative to now.
  ServerCertificate issue(const std::string& subjectAltName = "IP:127.0.0.1", long notBefore = -3600,
                          long notAfter = 86400) const;

  // The authority's certificate in PEM.
  std::string pem() const;
  // Writes the PEM to `path` and returns the path.
  std::string writePEM(const std::string& path) const;
  // Makes `directory` a certificate directory as OpenSSL looks one up: the PEM under a name of its
  // own and a link to it named by the subject's hash ("1a2b3c4d.0"), as `openssl rehash` does.
  void writeHashedDirectory(const std::string& directory) const;

 private:
  KeyPointer key_;
  X509Pointer certificate_;
};

}  // namespace quillbank::testing
