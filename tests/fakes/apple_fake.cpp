/*
 * Plays Apple's sign-in service and the App Store Connect web API for tests, as a script of
 * expected requests with checks on what the client sends. Each expect method queues one or more
 * requests on the server and returns the fake, so that a flow reads as a chain in the order the
 * client must follow. The init handler computes the SRP values and stores them under the mutex,
 * and the complete handler compares the client's proofs with them. Handlers read account,
 * providers and current when a request arrives, so a change made after queuing still counts.
 */
#include "fakes/apple_fake.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace quillbank::testing {
namespace {

// The SRP server works on hexadecimal text, the way the sign-in formulas are written, so that it
// shares no code with the client it checks.
const char* kPrimeHex =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13DD52312AB4B03310D"
    "CD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B855F97993EC975EEAA80D740ADBF4FF74"
    "7359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D"
    "5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// An empty string counts as zero. BN_hex2bn allocates the number because n starts as null, and the
// returned pointer owns it.
Bn bn(const std::string& hex) {
  BIGNUM* n = nullptr;
  BN_hex2bn(&n, hex.empty() ? "0" : hex.c_str());
  return Bn(n, BN_free);
}
Bn bnNew() { return Bn(BN_new(), BN_free); }

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reads two digits at a time and drops an odd last digit, so callers must keep whole bytes
// together.
std::string bytesOf(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Gives the shortest lowercase text that still holds whole bytes: 000abc is cut to abc and then
// becomes 0abc. Zero gives a single 0.
std::string minimalHex(const BIGNUM* n) {
  char* text = BN_bn2hex(n);
  std::string hex = text;
  OPENSSL_free(text);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t first = hex.find_first_not_of('0');
  hex = first == std::string::npos ? "" : hex.substr(first);
  if (hex.size() % 2 == 1 || hex.empty()) hex = "0" + hex;
  return hex;
}

// Hashes the bytes that the hex text stands for, not its characters. Joining hex strings before
// the call therefore joins their bytes, as long as each part has an even length.
std::string H(const std::string& hex) {
  std::string bytes = bytesOf(hex);
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hexOf(std::string(reinterpret_cast<char*>(digest), 32));
}

// Widens a number to 512 digits, which is 256 bytes, the width of the 2048-bit prime: 02 becomes
// 510 zeros and then 02. Longer input is not allowed, since the unsigned subtraction would wrap.
std::string pad(const std::string& hex) { return std::string(512 - hex.size(), '0') + hex; }

// EVP_EncodeBlock also writes a closing NUL, which is why the buffer has one byte more than the
// text. For 32 bytes the buffer is 4 * 11 + 1 = 45, and the resize leaves 44 characters.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock counts the padding as zero bytes, so these are cut off afterwards. A 256-byte
// value arrives as 344 characters ending in ==, decodes to 258 bytes and is cut to 256. Malformed
// text gives an empty string.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  size_t padding =
      text.size() >= 2 && text.substr(text.size() - 2) == "==" ? 2 : (!text.empty() && text.back() == '=' ? 1 : 0);
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// Takes raw bytes, where H takes hex text; the email address in M1 needs this one.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hexOf(std::string(reinterpret_cast<char*>(digest), 32));
}

// The result is always 14 digits with the largest unit first, so comparing two of these strings
// also compares the times. checkHashcash relies on that.
std::string utcNow(long offsetSeconds = 0) {
  std::time_t now = std::time(nullptr) + offsetSeconds;
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
  return text;
}

// Returns each occurrence of a repeated header by itself, so that the checks can demand an exact
// number of them.
std::vector<std::string> headerValues(const FakeRequest& request, const std::string& name) {
  std::vector<std::string> values;
  auto [first, last] = request.headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

}  // namespace

AppleFake::AppleFake() = default;

std::map<std::string, std::string> AppleFake::env() const {
  return {{"QUILLBANK_APPLE_AUTH_URL", authURL()}, {"QUILLBANK_APPLE_ASC_URL", origin()}};
}

// The public ID is left out entirely when it is empty, not sent as an empty string.
AppleFake::Json AppleFake::provider(long long id, const std::string& name, const std::string& publicID) {
  Json p{{"providerId", id}, {"name", name}};
  if (!publicID.empty()) p["publicProviderId"] = publicID;
  return p;
}

AppleFake::Json AppleFake::phone(long long id, const std::string& masked, const std::string& mode) {
  return Json{{"id", id}, {"numberWithDialCode", masked}, {"pushMode", mode}};
}

// Does the server's half of SRP for the client's public value A, given as raw bytes. It derives
// the verifier from the account's password, draws secrets until B or S has the property that pick
// asks for, and stores both proofs for the complete step. The return value is B exactly as it goes
// to the client. The lock is held throughout, so a reader cannot see a half-updated exchange.
std::string AppleFake::srpInit(const std::string& A) {
  std::lock_guard lock(mutex_);
  Bn N = bn(kPrimeHex), g = bn("02");
  std::string Nhex = minimalHex(N.get()), ghex = "02";
  // The password key and the verifier.
  unsigned char first[32];
  SHA256(reinterpret_cast<const unsigned char*>(account.password.data()), account.password.size(), first);
  std::string prepared(reinterpret_cast<char*>(first), 32);
  // The two protocols differ only here: s2k gives PBKDF2 the 32 raw bytes of the password's
  // SHA-256, and s2k_fo gives it the same digest as 64 hex characters.
  if (account.protocol == "s2k_fo") prepared = hexOf(prepared);
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC(prepared.data(), static_cast<int>(prepared.size()),
                    reinterpret_cast<const unsigned char*>(account.salt.data()), static_cast<int>(account.salt.size()),
                    account.iterations, EVP_sha256(), 32, key);
  std::string saltHex = hexOf(account.salt);
  // x = H(salt | H(":" | key)). 3a is the colon that normally separates the user name from the
  // password; here no name stands before it.
  Bn x = bn(H(saltHex + H("3a" + hexOf(std::string(reinterpret_cast<char*>(key), 32)))));
  BN_CTX* ctx = BN_CTX_new();
  // k = H(N | g) with both at full width, as in SRP-6a. The verifier is v = g^x mod N.
  Bn v = bnNew(), k = bn(H(pad(Nhex) + pad(ghex)));
  BN_mod_exp(v.get(), g.get(), x.get(), N.get(), ctx);

  std::string Ahex = minimalHex(bn(hexOf(A)).get());
  // A leading zero byte turns up in about one value in 172, because N begins with the byte AC
  // (172). The limit is therefore far above what is needed and only keeps the loop finite.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    unsigned char secret[32];
    RAND_bytes(secret, sizeof secret);
    Bn b = bn(hexOf(std::string(reinterpret_cast<char*>(secret), 32)));
    Bn kv = bnNew(), gb = bnNew(), B = bnNew();
    // B = k*v + g^b mod N, in three steps.
    BN_mod_mul(kv.get(), k.get(), v.get(), N.get(), ctx);
    BN_mod_exp(gb.get(), g.get(), b.get(), N.get(), ctx);
    BN_mod_add(B.get(), kv.get(), gb.get(), N.get(), ctx);
    std::string Bhex = minimalHex(B.get());
    // minimalHex gives whole bytes, so fewer than 512 digits means at least one leading zero byte.
    bool shortB = Bhex.size() < 512;
    if (pick == Pick::leadingZeroB && !shortB) continue;
    // B goes out padded to the group's width when it is short, so "as received" differs from minimal.
    std::string Bsent = shortB ? pad(Bhex) : Bhex;
    // Both public values are padded to full width here, unlike in M1 below, where A goes in
    // without leading zeros.
    Bn u = bn(H(pad(Ahex) + pad(Bsent)));
    // With u = 0 the verifier drops out of S, and the password would no longer matter, so another
    // secret is drawn.
    if (BN_is_zero(u.get())) continue;
    Bn vu = bnNew(), base = bnNew(), S = bnNew();
    // The server's form of the shared secret: S = (A * v^u)^b mod N.
    BN_mod_exp(vu.get(), v.get(), u.get(), N.get(), ctx);
    BN_mod_mul(base.get(), bn(Ahex).get(), vu.get(), N.get(), ctx);
    BN_mod_exp(S.get(), base.get(), b.get(), N.get(), ctx);
    std::string Shex = minimalHex(S.get());
    // S is hashed without leading zeros, so a short S shows whether the client strips them as
    // well. With a full-width S both ways give the same K.
    if (pick == Pick::leadingZeroS && Shex.size() >= 512) continue;
    std::string K = H(Shex);
    std::string hN = H(pad(Nhex)), hg = H(pad(ghex)), X;
    for (size_t i = 0; i < 64; i += 2) {
      char byte[3];
      // Two digits are always written, so that small values keep their leading zero; the third
      // character is the closing NUL.
      std::snprintf(byte, sizeof byte, "%02x",
                    std::stoi(hN.substr(i, 2), nullptr, 16) ^ std::stoi(hg.substr(i, 2), nullptr, 16));
      X += byte;
    }
    // M1 = H(H(N) xor H(g) | H(email) | salt | A | B | K). The xor value goes through a number and
    // so loses any leading zero bytes, while B keeps the padding it was sent with.
    std::string M1 = H(minimalHex(bn(X).get()) + sha256Hex(account.email) + saltHex + Ahex + Bsent + K);
    std::string M2 = H(Ahex + M1 + K);
    BN_CTX_free(ctx);
    // The stored values change only once an attempt has succeeded; after a failure they still
    // belong to the previous exchange.
    A_ = A;
    B_ = bytesOf(Bsent);
    expectedM1_ = base64(bytesOf(M1));
    M2_ = base64(bytesOf(M2));
    return B_;
  }
  BN_CTX_free(ctx);
  // Records a failure without stopping the handler, which then answers with an empty b.
  ADD_FAILURE() << "no SRP value with the wanted property";
  return "";
}

// Copies the values under the lock, so that they all come from the same exchange.
AppleFake::Exchange AppleFake::srpExchange() const {
  std::lock_guard lock(mutex_);
  return Exchange{B_, expectedM1_, M2_};
}

// Before two-factor sign-in the session ID and scnt must be empty. Afterwards they must repeat the
// values that the 409 answer in expectSRP handed out.
void AppleFake::checkAuthHeaders(const FakeRequest& request, bool twoFactor) const {
  std::string where = request.method + " " + request.path;
  EXPECT_EQ(request.header("Accept"), "application/json") << where;
  EXPECT_EQ(request.header("Content-Type"), "application/json") << where;
  EXPECT_EQ(request.header("X-Requested-With"), "XMLHttpRequest") << where;
  EXPECT_EQ(request.header("X-Apple-Widget-Key"), kWidgetKey) << where;
  EXPECT_EQ(request.header("X-Apple-ID-Session-Id"), twoFactor ? kSessionID : "") << where;
  EXPECT_EQ(request.header("scnt"), twoFactor ? kSCNT : "") << where;
  // The configuration's cookies come back, the DES one in double quotes.
  std::string cookie = request.header("Cookie");
  EXPECT_NE(cookie.find(std::string(kDESCookie) + "=\"HSARMTKN-1\""), std::string::npos) << where << ": " << cookie;
  EXPECT_NE(cookie.find("dslang=US-EN"), std::string::npos) << where << ": " << cookie;
}

void AppleFake::checkIrisHeaders(const FakeRequest& request, const std::string& referer, bool contentType) const {
  std::string where = request.method + " " + request.path;
  // Two separate Accept headers are required, in this order; a single merged header fails the
  // comparison.
  EXPECT_EQ(headerValues(request, "accept"),
            (std::vector<std::string>{"application/json", "application/vnd.api+json, application/json"}))
      << where;
  std::vector<std::string> types = headerValues(request, "content-type");
  // A request with a body must carry Content-Type twice, and one without a body once. When
  // contentType is false the header must be missing altogether.
  if (contentType) {
    std::vector<std::string> want{"application/json"};
    if (!request.body.empty()) want.push_back("application/json");
    EXPECT_EQ(types, want) << where;
  } else {
    EXPECT_TRUE(types.empty()) << where;
  }
  EXPECT_EQ(request.header("Origin"), origin()) << where;
  EXPECT_EQ(request.header("Referer"), referer) << where;
  EXPECT_EQ(request.header("X-CSRF-ITC"), "[asc-ui]") << where;
}

void AppleFake::checkHashcash(const std::string& stamp) const {
  // 1:bits:date:challenge::counter
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at each colon, and the piece after the last colon is added below the loop.
  // 1:10:20260102030405:abc::42 gives six parts, the fifth empty because of the double colon.
  for (size_t colon; (colon = stamp.find(':', start)) != std::string::npos; start = colon + 1) {
    parts.push_back(stamp.substr(start, colon - start));
  }
  parts.push_back(stamp.substr(start));
  // Leaves this function when the count is wrong, as the lines below index up to parts[5].
  ASSERT_EQ(parts.size(), 6u) << stamp;
  EXPECT_EQ(parts[0], "1");
  EXPECT_EQ(parts[1], std::to_string(hashcashBits));
  EXPECT_EQ(parts[3], hashcashChallenge);
  EXPECT_EQ(parts[4], "");
  EXPECT_EQ(parts[2].size(), 14u) << stamp;
  // Allows five minutes either way, so a slow run or a turn of the minute does not fail the test.
  EXPECT_GE(parts[2], utcNow(-300)) << "the stamp's date is UTC now: " << stamp;
  EXPECT_LE(parts[2], utcNow(300)) << "the stamp's date is UTC now: " << stamp;
  EXPECT_FALSE(parts[5].empty());
  EXPECT_EQ(parts[5].find_first_not_of("0123456789"), std::string::npos) << stamp;
  unsigned char digest[20];
  SHA1(reinterpret_cast<const unsigned char*>(stamp.data()), stamp.size(), digest);
  // Counts from the highest bit of the first byte: bit 9 is read from digest[1] shifted right by
  // 6. A value of 0 asks for no zero bits.
  for (int bit = 0; bit < hashcashBits; ++bit) {
    ASSERT_EQ((digest[bit / 8] >> (7 - bit % 8)) & 1, 0) << "bit " << bit << " of the stamp's digest: " << stamp;
  }
}

// Describes the provider that is current at the time of the call, so an answer built after a
// switch shows the new one.
AppleFake::Json AppleFake::sessionAnswer() const {
  Json answer{{"provider", providers.at(current)}, {"availableProviders", providers}};
  answer["user"] = Json{{"emailAddress", account.email}};
  return answer;
}

AppleFake& AppleFake::expectConfig() {
  server_.expect(
      "GET", "/olympus/v1/app/config",
      [] {
        // The key is sent with a space on each side, and checkAuthHeaders expects it bare, so the
        // client has to trim it.
        FakeResponse response = jsonResponse(Json{{"authServiceKey", std::string(" ") + kWidgetKey + " "}}.dump());
        // The cookie's value goes out without quotes. checkAuthHeaders wants it back in double
        // quotes, so adding them is up to the client.
        response.headers = {{"Set-Cookie", std::string(kDESCookie) + "=HSARMTKN-1; Path=/; HttpOnly"},
                            {"Set-Cookie", "dslang=US-EN; Path=/"}};
        return response;
      }(),
      [](const FakeRequest& request) {
        EXPECT_EQ(request.query, "hostname=itunesconnect.apple.com");
        EXPECT_EQ(request.header("Accept"), "application/json");
      });
  return *this;
}

// Queues three requests: init, the fetch that may offer a hashcash challenge, and complete. The
// status and sessionHeaders arguments affect only the last answer, and only when the client's
// proof is right.
AppleFake& AppleFake::expectSRP(int status, bool sessionHeaders) {
  server_.expectHandler("POST", "/appleauth/auth/signin/init", [this](const FakeRequest& request) {
    checkAuthHeaders(request, false);
    Json body = Json::parse(request.body);
    EXPECT_EQ(body["accountName"], account.email);
    EXPECT_EQ(body["protocols"], Json::array({"s2k", "s2k_fo"}));
    std::string A = unbase64(body["a"].get<std::string>());
    // Also catches a value that could not be decoded, because the first character of an empty
    // string reads as NUL.
    EXPECT_NE(A[0], '\0') << "A is sent as its minimal bytes";
    std::string B = srpInit(A);
    // The value under c has no meaning for the client, which must return it unchanged in the
    // complete step.
    return jsonResponse(Json{{"iteration", account.iterations},
                             {"salt", base64(account.salt)},
                             {"protocol", account.protocol},
                             {"b", base64(B)},
                             {"c", Json{{"d", "opaque-1"}, {"n", 7}}}}
                            .dump());
  });
  server_.expectHandler("GET", "/appleauth/auth/signin", [this](const FakeRequest& request) {
    EXPECT_EQ(request.param("widgetKey"), kWidgetKey);
    EXPECT_EQ(request.header("X-Apple-Widget-Key"), "") << "the challenge fetch carries no sign-in headers";
    FakeResponse response = jsonResponse("<html></html>");
    response.contentType = "text/html";
    std::lock_guard lock(mutex_);
    // A negative bit count means that no challenge is offered, and the complete step then requires
    // the stamp header to be empty. Zero still sends the headers.
    hashcashOffered_ = hashcashBits >= 0;
    if (hashcashOffered_) {
      response.headers = {{"X-Apple-HC-Bits", std::to_string(hashcashBits)},
                          {"X-Apple-HC-Challenge", hashcashChallenge}};
    }
    return response;
  });
  server_.expectHandler(
      "POST", "/appleauth/auth/signin/complete", [this, status, sessionHeaders](const FakeRequest& request) {
        checkAuthHeaders(request, false);
        EXPECT_EQ(request.query, "isRememberMeEnabled=false");
        if (hashcashOffered_) {
          checkHashcash(request.header("X-Apple-HC"));
        } else {
          EXPECT_EQ(request.header("X-Apple-HC"), "");
        }
        Json body = Json::parse(request.body);
        EXPECT_EQ(body["accountName"], account.email);
        EXPECT_EQ(body["c"], (Json{{"d", "opaque-1"}, {"n", 7}}));
        EXPECT_EQ(body["rememberMe"], false);
        Exchange exchange = srpExchange();
        // A wrong proof is an answer and not a test failure, so tests can try a wrong password.
        // The message contains the real password, which lets them check that the program does not
        // print it.
        if (body["m1"] != exchange.expectedM1) {
          return jsonResponse(Json{{"serviceErrors", {{{"message", "wrong password " + account.password}}}}}.dump(),
                              401);
        }
        // The client sends its own M2 as well, so both proofs are checked in one request.
        EXPECT_EQ(body["m2"], exchange.M2);
        FakeResponse response = jsonResponse(status == 200 ? R"({"authType":"hsa2"})" : R"({})", status);
        // A 409 leads on to the two-factor steps, whose header checks need these two values.
        // Turning sessionHeaders off gives the same status without them.
        if (status == 409 && sessionHeaders)
          response.headers = {{"X-Apple-ID-Session-Id", kSessionID}, {"scnt", kSCNT}};
        if (status == 200) response.headers = {{"Set-Cookie", "myacinfo=signed-in; Path=/"}};
        return response;
      });
  return *this;
}

// The answer is built when the request arrives, not when it is queued, so it reflects a switch
// made in between. A non-empty email replaces the account's address in this one answer.
AppleFake& AppleFake::expectSession(const std::string& email) {
  server_.expectHandler("GET", "/olympus/v1/session", [this, email](const FakeRequest& request) {
    EXPECT_EQ(request.header("Accept"), "application/json");
    Json answer = sessionAnswer();
    if (!email.empty()) answer["user"]["emailAddress"] = email;
    return jsonResponse(answer.dump());
  });
  return *this;
}

AppleFake& AppleFake::expectSignIn() { return expectConfig().expectSRP(200).expectSession(); }

AppleFake& AppleFake::expectOptions(Json options) {
  server_.expect("GET", "/appleauth/auth", jsonResponse(options.dump()),
                 [this](const FakeRequest& request) { checkAuthHeaders(request, true); });
  return *this;
}

AppleFake& AppleFake::expectPhoneCode(long long id, const std::string& mode) {
  server_.expect("PUT", "/appleauth/auth/verify/phone", jsonResponse(R"({"ok":true})"),
                 [this, id, mode](const FakeRequest& request) {
                   checkAuthHeaders(request, true);
                   EXPECT_EQ(Json::parse(request.body), (Json{{"phoneNumber", {{"id", id}}}, {"mode", mode}}));
                 });
  return *this;
}

// A positive phone ID selects the phone route and adds the phone and the mode to the expected
// body. Zero or less means a code from a trusted device, with the code alone in the body.
AppleFake& AppleFake::expectCode(const std::string& code, long long phoneID, const std::string& mode) {
  std::string path =
      phoneID > 0 ? "/appleauth/auth/verify/phone/securitycode" : "/appleauth/auth/verify/trusteddevice/securitycode";
  server_.expectHandler("POST", path, [this, code, phoneID, mode](const FakeRequest& request) {
    checkAuthHeaders(request, true);
    Json body = Json::parse(request.body);
    Json want{{"securityCode", {{"code", code}}}};
    if (phoneID > 0) {
      want["phoneNumber"] = Json{{"id", phoneID}};
      want["mode"] = mode;
    }
    std::string received = body["securityCode"].value("code", "");
    // A wrong code gets a 400 without a test failure, so the retry path can be tested. The full
    // body is compared only when the code is right.
    if (received != code) {
      // Echoes what it got, as careless services do; the program must not show it.
      return jsonResponse(
          Json{{"serviceErrors",
                {{{"code", "-21669"},
                  {"message", "Incorrect verification code " + received + " for " + account.password}}}}}
              .dump(),
          400);
    }
    EXPECT_EQ(body, want);
    return jsonResponse("", 204);
  });
  return *this;
}

// The session is fetched again after the trust request, so both are queued together.
AppleFake& AppleFake::expectTrust() {
  server_.expect("GET", "/appleauth/auth/2sv/trust", jsonResponse(""),
                 [this](const FakeRequest& request) { checkAuthHeaders(request, true); });
  return expectSession();
}

AppleFake& AppleFake::expectSwitch(long long id, long long reported) {
  server_.expectHandler("POST", "/olympus/v1/session", [this, id, reported](const FakeRequest& request) {
    EXPECT_EQ(Json::parse(request.body), (Json{{"provider", {{"providerId", id}}}}));
    EXPECT_EQ(headerValues(request, "x-requested-with"), std::vector<std::string>{"olympus-ui"});
    // A reported value of zero or more makes the fake land on another provider than the one asked
    // for. With id 20 and reported 10, the session that follows names provider 10, and the client
    // must notice.
    long long now = reported >= 0 ? reported : id;
    // If no provider has the wanted ID, current stays as it was.
    for (size_t i = 0; i < providers.size(); ++i) {
      if (providers[i]["providerId"] == now) current = i;
    }
    return jsonResponse("", 204);
  });
  return expectSession();
}

// Short form for a team that has exactly the app asked for, or no app at all.
AppleFake& AppleFake::expectAppLookup(const std::string& bundleID, bool found) {
  return expectAppLookup(bundleID, found ? std::vector<std::string>{bundleID} : std::vector<std::string>{});
}

AppleFake& AppleFake::expectAppLookup(const std::string& bundleID, const std::vector<std::string>& teamApps) {
  server_.expectHandler("GET", "/iris/v1/apps", [this, bundleID, teamApps](const FakeRequest& request) {
    checkIrisHeaders(request, origin() + "/", true);
    EXPECT_EQ(request.param("filter[bundleId]"), bundleID);
    // Looks at the raw query, because the decoded parameter cannot show whether the brackets were
    // percent-encoded. The filter must also come first.
    EXPECT_EQ(request.query.rfind("filter%5BbundleId%5D=", 0), 0u) << request.query;
    // Like App Store Connect, the filter matches every bundle ID that contains the one asked for,
    // and at most `limit` entries come back.
    std::string filter = request.param("filter[bundleId]");
    // Text that is not a number reads as 0, which gives an empty list.
    size_t limit = std::strtoul(request.param("limit").c_str(), nullptr, 10);
    Json data = Json::array();
    // IDs follow the position in teamApps, not in the answer. For com.a.b, com.x and com.a with
    // the filter com.a and a limit of 2, the IDs end in 890 and 892.
    for (size_t i = 0; i < teamApps.size() && data.size() < limit; ++i) {
      if (teamApps[i].find(filter) == std::string::npos) continue;
      data.push_back(
          Json{{"type", "apps"}, {"id", std::to_string(1234567890 + i)}, {"attributes", {{"bundleId", teamApps[i]}}}});
    }
    return jsonResponse(Json{{"data", data}}.dump());
  });
  return *this;
}

// Any status other than 200 gets the same Forbidden body, whose inner status stays 403.
AppleFake& AppleFake::expectKeyAccess(int status) {
  std::string body =
      status == 200
          ? R"({"data":[]})"
          : R"({"errors":[{"status":"403","title":"Forbidden","detail":"The user is not allowed to manage keys"}]})";
  server_.expect("GET", "/iris/v1/subscriptionKeys", jsonResponse(body, status), [this](const FakeRequest& request) {
    checkIrisHeaders(request, origin() + "/access/integrations/api", false);
    EXPECT_EQ(request.query, "limit=1");
  });
  return *this;
}

AppleFake& AppleFake::expectCreateKey(bool canDownload, const std::string& nickname) {
  Json answer{{"data", {{"type", "subscriptionKeys"}, {"id", kKeyID}, {"attributes", {{"canDownload", canDownload}}}}}};
  server_.expect("POST", "/iris/v1/subscriptionKeys", jsonResponse(answer.dump(), 201),
                 [this, nickname](const FakeRequest& request) {
                   checkIrisHeaders(request, origin() + "/access/integrations/api", true);
                   Json body = Json::parse(request.body);
                   EXPECT_EQ(body["data"]["type"], "subscriptionKeys");
                   // An empty nickname leaves the attributes unchecked, for tests that do not care
                   // about the name.
                   if (!nickname.empty()) {
                     EXPECT_EQ(body["data"]["attributes"], (Json{{"nickname", nickname}}));
                   }
                 });
  return *this;
}

// The value is placed in the answer as given, so a test can also hand out a malformed key.
// Although this GET has no body, one Content-Type header is required.
AppleFake& AppleFake::expectDownload(const std::string& value) {
  Json answer{{"data", {{"type", "subscriptionKeys"}, {"id", kKeyID}, {"attributes", {{"privateKey", value}}}}}};
  server_.expect("GET", std::string("/iris/v1/subscriptionKeys/") + kKeyID, jsonResponse(answer.dump()),
                 [this](const FakeRequest& request) {
                   checkIrisHeaders(request, origin() + "/access/integrations/api", true);
                   EXPECT_EQ(request.query, "fields%5BsubscriptionKeys%5D=privateKey");
                 });
  return *this;
}

}  // namespace quillbank::testing
