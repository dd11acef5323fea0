// Store connections (credentials sealed at rest, never returned) and the connected stores' products.
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "catalogimport/text_rules.h"
#include "platform/pem_labels.h"
#include "sandbox/server.h"

namespace quillbank::sandbox {

namespace {

constexpr size_t kPageSize = 100;
// For Apple this bounds the PEM text, for Google the whole encoded key file.
constexpr size_t kMaxCredentialBytes = 64 * 1024;
constexpr const char* kCursorPrefix = "offset-";

// Ties a sealed credential to its app and store. The zero byte keeps the two parts apart. Sealing
// and unsealing must build the same context, so a change to this form affects credentials already
// stored.
std::string sealContext(const std::string& appID, const std::string& platform) { return appID + '\0' + platform; }

// Encrypted keys are refused: a service never asks for a passphrase (OpenSSL's default would read
// one from the terminal).
int noPassphrase(char*, int, int, void*) { return 0; }

// The private key of a PEM text, or nothing.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> readPrivateKey(const std::string& pem) {
  // The memory BIO reads from pem's buffer without copying it, so pem must outlive the read.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
  return {key, &EVP_PKEY_free};
}

// The key must not be null. The type is tested first, since the group name is a property of EC
// keys; OpenSSL names this curve prime256v1.
bool isP256(const EVP_PKEY* key) {
  char curve[64] = {0};
  size_t length = 0;
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) == 1 &&
         std::string(curve, length) == "prime256v1";
}

// Accepts the 8-4-4-4-12 layout with hex digits in either case; the version and variant digits are
// not checked.
bool isUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool isAppleKeyID(const std::string& text) {
  if (text.size() != 10) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Only the last characters stay readable; the mask does not tell the length.
std::string masked(const std::string& text, size_t visible) {
  // With visible at 4, a ten-character ID ending in 2345 becomes ****2345, while a text of four
  // characters or fewer is hidden entirely.
  if (text.size() <= visible) return "****";
  return "****" + text.substr(text.size() - visible);
}

// Keeps up to two characters before the @ and everything from the @ on: a local part robot becomes
// ro***. Text without an @ falls back to masked.
std::string maskedEmail(const std::string& email) {
  auto at = email.find('@');
  if (at == std::string::npos) return masked(email, 4);
  std::string local = email.substr(0, at);
  return local.substr(0, std::min<size_t>(2, local.size())) + "***" + email.substr(at);
}

// Whoever receives this must wipe plaintext once it is sealed; accountHint is the part that is
// stored and shown in readable form.
struct Credential {
  std::string plaintext;  // what is sealed
  std::string accountHint;
};

Credential appleCredential(const Json& body) {
  std::string issuer = stringMember(body, "issuer_id");
  std::string keyID = stringMember(body, "key_id");
  platform::Secret pem(stringMember(body, "private_key_pem"));
  if (!isUUID(issuer)) refuse(400, "issuer_id must be the App Store Connect issuer ID (a UUID)");
  if (!isAppleKeyID(keyID)) refuse(400, "key_id must be the 10-character App Store key ID");
  // The size limit also keeps the length cast to int in readPrivateKey within range.
  if (pem.text().empty() || pem.text().size() > kMaxCredentialBytes) {
    refuse(400, "private_key_pem must hold the .p8 key's PEM text");
  }
  auto key = readPrivateKey(pem.text());
  // OpenSSL's reader takes other PEM key forms as well, such as the EC-specific one, so parsing
  // alone does not show that the key is PKCS #8.
  bool pkcs8 = pem.text().find(platform::pemBeginLine(platform::kPKCS8KeyLabel)) != std::string::npos;
  // The null test comes first so that isP256 is not called without a key.
  if (!key || !pkcs8 || !isP256(key.get())) {
    refuse(400, "private_key_pem must be a P-256 private key in PKCS #8 PEM form");
  }
  Json sealed{{"issuer_id", issuer}, {"key_id", keyID}, {"private_key_pem", pem.text()}};
  Credential credential{platform::encodeJSON(sealed), "key " + masked(keyID, 4) + ", issuer " + masked(issuer, 4)};
  // The JSON object holds its own copy of the PEM text, apart from the one in pem and the one in
  // the encoded plaintext, so it is wiped separately.
  platform::wipe(sealed["private_key_pem"].get_ref<std::string&>());
  return credential;
}

Credential googleCredential(const Json& body) {
  auto it = body.find("service_account_json");
  if (it == body.end() || !it->is_object()) refuse(400, "service_account_json must be the key file's JSON object");
  std::string type = stringMember(*it, "type");
  std::string email = stringMember(*it, "client_email");
  platform::Secret pem(stringMember(*it, "private_key"));
  if (type != "service_account" || !plausibleEmail(email)) {
    refuse(400, "service_account_json must be a service-account key file with its client_email");
  }
  // The key is parsed only to prove that it can be read, then freed. What gets sealed is the whole
  // JSON object, including fields not checked here.
  if (!readPrivateKey(pem.text())) refuse(400, "service_account_json must hold the key's private_key in PEM form");
  Credential credential{platform::encodeJSON(*it), maskedEmail(email)};
  if (credential.plaintext.size() > kMaxCredentialBytes) refuse(400, "the service-account key file is too large");
  return credential;
}

Json connectionRecord(const std::string& platform, const std::string& source, const std::string& hint,
                      const std::string& updatedAt) {
  return Json{{"platform", platform}, {"source", source}, {"accountHint", hint}, {"updatedAt", updatedAt}};
}

void listConnections(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  AppAccess app = requireApp(sandbox, caller, request.matches[1], false);
  auto rows = sandbox.db.query(
      "SELECT platform, source, account_hint, updated_at FROM store_connections WHERE app_id = ? ORDER BY platform",
      app.id);
  replyList(response, "storeConnections", rows,
            [](const Statement& row) { return connectionRecord(row.text(0), row.text(1), row.text(2), row.text(3)); });
}

void putConnection(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  AppAccess app = requireApp(sandbox, caller, request.matches[1], true);
  std::string platform = request.matches[2];
  // A connection needs the app's identity in that store, which storeProducts later uses to look up
  // products.
  if (platform == "apple" && app.appleBundleID.empty()) refuse(409, "add this app's Apple bundle ID first");
  if (platform == "google" && app.googlePackageName.empty()) refuse(409, "add this app's Google package name first");

  Json body = jsonBody(request);
  Credential credential = platform == "apple" ? appleCredential(body) : googleCredential(body);
  std::string sealed = sandbox.sealer.seal(credential.plaintext, sealContext(app.id, platform));
  platform::wipe(credential.plaintext);

  // Taken once so that the stored row and the answer carry the same time.
  std::string updatedAt = nowText();
  // One row per app and platform: a second PUT replaces the credential, hint and time of the
  // first.
  sandbox.db
      .query(
          "INSERT INTO store_connections (app_id, platform, source, account_hint, sealed_credential, updated_at) "
          "VALUES (?, ?, 'managed', ?, ?, ?) ON CONFLICT (app_id, platform) DO UPDATE SET "
          "source = excluded.source, account_hint = excluded.account_hint, "
          "sealed_credential = excluded.sealed_credential, updated_at = excluded.updated_at",
          app.id, platform, credential.accountHint, Blob{sealed}, updatedAt)
      .run();
  reply(response, 200, connectionRecord(platform, "managed", credential.accountHint, updatedAt));
}

// No cursor means the first page, and offset-100 gives 100. A missing prefix leaves digits empty,
// which is refused just like a non-digit. The limit of nine digits keeps stoul from overflowing.
size_t readCursor(const std::string& cursor) {
  if (cursor.empty()) return 0;
  std::string digits = cursor.rfind(kCursorPrefix, 0) == 0 ? cursor.substr(std::string(kCursorPrefix).size()) : "";
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    refuse(400, "unknown cursor; start again from the first page");
  }
  return std::stoul(digits);
}

void storeProducts(Sandbox& sandbox, const httplib::Request& request, httplib::Response& response) {
  Caller caller = requireCaller(sandbox, request);
  AppAccess app = requireApp(sandbox, caller, request.matches[1], true);
  std::string store = request.matches[2];
  std::string identity = store == "apple" ? app.appleBundleID : app.googlePackageName;
  if (identity.empty()) refuse(409, "the app has no identity in this store");
  auto connection = sandbox.db.query(
      "SELECT sealed_credential FROM store_connections WHERE app_id = ? AND platform = ?", app.id, store);
  if (!connection.step()) refuse(409, "connect this store first with quillbank setup " + store);
  // The stand-in store needs no credential, but reading it proves the sealed copy is intact.
  platform::Secret credential(sandbox.sealer.unseal(connection.blob(0), sealContext(app.id, store)));

  size_t offset = readCursor(stringMember(jsonBody(request), "cursor"));
  const auto& products = sandbox.fixture.products(store, identity);
  // An offset equal to the size passes and gives an empty last page; a larger one would put the
  // iterators below past the end.
  if (offset > products.size()) refuse(400, "unknown cursor; start again from the first page");
  catalogimport::StorePage page;
  // With 250 products, offset 0 covers 0 to 99 and returns offset-100; offset 200 ends at 250 and
  // returns no cursor.
  size_t end = std::min(products.size(), offset + kPageSize);
  page.products.assign(products.begin() + static_cast<std::ptrdiff_t>(offset),
                       products.begin() + static_cast<std::ptrdiff_t>(end));
  if (end < products.size()) page.nextCursor = kCursorPrefix + std::to_string(end);
  page.notes.push_back("Products come from the sandbox's store fixture, not from a live store.");
  Json answer;
  catalogimport::to_json(answer, page);
  reply(response, 200, answer);
}

}  // namespace

// Capture 1 is the app ID and capture 2 the store. Other store names match neither pattern, and
// the handlers rely on that when they treat a store that is not apple as google.
void installConnectionRoutes(Router& router) {
  router.get(R"(/dashboard/apps/([^/]+)/store-connections)", listConnections);
  router.put(R"(/dashboard/apps/([^/]+)/store-connections/(apple|google))", putConnection);
  router.post(R"(/dashboard/apps/([^/]+)/store-products/(apple|google))", storeProducts);
}

}  // namespace quillbank::sandbox
