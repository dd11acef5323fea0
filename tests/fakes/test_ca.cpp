/*
 * Builds a short-lived certificate authority in memory with OpenSSL and issues server certificates
 * signed by it. newCertificate() fills in the common fields, its callers add issuer and
 * extensions, and signing comes last because the signature covers all of these. The authority's
 * own certificate can then be handed to a client as PEM text, a file or a hashed directory.
 */
#include "fakes/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "fakes/support.h"

namespace quillbank::testing {

namespace {

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + step + " failed");
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context gives OpenSSL the two certificates that computed values such as "hash" and
  // "keyid:always" are derived from.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext() stores a copy, so the extension is freed here whether or not adding it worked,
  // before check() can throw.
  X509_EXTENSION_free(extension);
  check(added, "adding an extension");
}

// A certificate for `key` named `commonName`, without extensions and not yet signed. Serial numbers
// only need to differ between the certificates of one authority.
X509Pointer newCertificate(EVP_PKEY* key, const std::string& commonName, long notBefore, long notAfter) {
  static long serial = 1;
  X509Pointer certificate(X509_new());
  check(certificate != nullptr, "certificate allocation");
  X509* c = certificate.get();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(c, 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(c), serial++) == 1, "serial");
  // Both times are offsets in seconds from now: -86400 and 86400 span a day either side, and a
  // negative notAfter gives an expired certificate.
  check(X509_gmtime_adj(X509_getm_notBefore(c), notBefore) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(c), notAfter) != nullptr, "not after");
  check(X509_set_pubkey(c, key) == 1, "public key");
  check(X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
        "subject");
  return certificate;
}

}  // namespace

TestCA::TestCA(const std::string& name) : key_(keys::generate("EC", "P-256")) {
  certificate_ = newCertificate(key_.get(), name, -86400, 86400);
  X509* c = certificate_.get();
  // The authority is self-signed, so its issuer is its own subject.
  check(X509_set_issuer_name(c, X509_get_subject_name(c)) == 1, "issuer");
  addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() depends on this identifier: "keyid:always" takes it from the authority's certificate
  // and fails without it.
  addExtension(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, key_.get(), EVP_sha256()) > 0, "signing the authority");
}

ServerCertificate TestCA::issue(const std::string& subjectAltName, long notBefore, long notAfter) const {
  ServerCertificate server{nullptr, keys::generate("EC", "P-256")};
  server.certificate = newCertificate(server.key.get(), "quillbank test server", notBefore, notAfter);
  X509* c = server.certificate.get();
  check(X509_set_issuer_name(c, X509_get_subject_name(certificate_.get())) == 1, "issuer");
  addExtension(c, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(c, certificate_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(c, certificate_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(c, certificate_.get(), NID_subject_alt_name, subjectAltName.c_str());
  addExtension(c, certificate_.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the authority's key, while the certificate carries the server's own public key.
  check(X509_sign(c, key_.get(), EVP_sha256()) > 0, "signing the server certificate");
  return server;
}

std::string TestCA::pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, certificate_.get()) == 1, "PEM encoding");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and has no terminating zero, so it is copied by length before the
  // BIO is freed.
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

std::string TestCA::writePEM(const std::string& path) const {
  writeFile(path, pem(), 0644);
  return path;
}

void TestCA::writeHashedDirectory(const std::string& directory) const {
  writePEM(directory + "/test-ca.pem");
  char link[16];
  // OpenSSL finds an authority in a directory by its subject hash as eight hex digits plus an
  // index: 0x1a2b3c gives "001a2b3c.0", which fits the 16 bytes.
  std::snprintf(link, sizeof link, "%08lx.0", X509_subject_name_hash(certificate_.get()));
  // The target is relative, so the link resolves inside the directory. An existing link makes
  // symlink() fail, so a second call for the same directory throws.
  check(::symlink("test-ca.pem", (directory + "/" + link).c_str()) == 0, "hash link");
}

}  // namespace quillbank::testing
