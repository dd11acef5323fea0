// Peers and files that hold a secret inside a broken answer, driven through the real binary on
// every path that reads one: each run fails with its own sentence, and no part of the secret
// reaches standard output or standard error, with --json or without. The echoes are cut short on
// purpose: a parser that quotes what it last read would show a fragment, which the redaction of
// whole secrets cannot catch. Then every kind of secret the runner registers, echoed by a peer in
// each form other writers give it, with the HTTP trace on: none of the forms shows.
#include <fmt/printf.h>

#include <functional>

#include "e2e/google_support.h"
#include "e2e/purchases_support.h"
#include "e2e/setup_support.h"
#include "evidence/store_settings.h"
#include "fakes/app_store_fake.h"
#include "fakes/apple_fake.h"
#include "fakes/leak_check.h"
#include "fakes/play_orders_fake.h"
#include "fakes/revenuecat_fake.h"
#include "platform/crypto.h"
#include "platform/json.h"

namespace quillbank::testing {
namespace {

// All but the last two bytes of a secret, so that the echo is not the secret as registered.
std::string cut(const std::string& secret) { return secret.substr(0, secret.size() - 2); }

// The arguments are taken by value, so the caller's list stays as it was. An empty mode adds
// nothing and gives the plain run.
std::vector<std::string> withMode(std::vector<std::string> args, const std::vector<std::string>& mode) {
  args.insert(args.end(), mode.begin(), mode.end());
  return args;
}

// One path: what it must say, what it must not show, and a run in an output mode ({} or
// {"--json"}) against fresh fakes.
struct Sweep {
  std::string name;
  // This is searched for as a substring in both output modes, so it must hold no character that
  // JSON would escape, such as a double quote. Byte offsets that depend on the length of an echo
  // are left out.
  std::string error;
  // None of these may show even in part. The test hands each one to shownPartOf and expects an
  // empty result.
  std::vector<std::string> secrets;
  // Each call builds its own fakes and directories, so the plain run and the --json run of a path
  // share no state.
  std::function<RunResult(const std::vector<std::string>& mode)> run;
};

// `setup google` with a given access token up to the key creation, whose answer is `keyAnswer`.
RunResult googleKeyCreation(const std::vector<std::string>& mode, const FakeResponse& keyAnswer) {
  SetupFixture s;
  GoogleFake google;
  // The account's address is derived from the app ID. The grant's name and the path of the key
  // request both contain it, so they have to be built from the same value.
  std::string email = GoogleFake::accountEmail(Fake::kAppID);
  s.expectResolveAndConnections();
  google.expectEnable();
  google.expectAccount(Fake::kAppID, true);
  // The account already holds a grant for the package with these permissions. The next request
  // scripted after the user list is the key creation, so the run must get there without changing a
  // grant.
  Json grant{{"name", "developers/" + std::string(GoogleFake::kDeveloperID) + "/users/" + email + "/grants/" +
                          Fake::kPackageName},
             {"appLevelPermissions", {"CAN_VIEW_NON_FINANCIAL_DATA", "CAN_VIEW_FINANCIAL_DATA", "CAN_MANAGE_ORDERS"}}};
  google.expectUsers(Json::array({{{"email", email}, {"grants", {grant}}}}));
  google.expectApi("POST", "/v1/projects/" + std::string(GoogleFake::kProject) + "/serviceAccounts/" + email + "/keys",
                   keyAnswer);
  auto result = s.run(withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject,
                                "--developer-account", GoogleFake::kDeveloperID, "--yes"},
                               mode),
                      Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()},
                                                  {"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}}));
  // Verifying the fake shows that the run really reached the key request. A run that failed
  // earlier would also show no secret and prove nothing.
  google.server().verify();
  return result;
}

// `setup google` whose enable answer is `answer`.
RunResult googleEnable(const std::vector<std::string>& mode, const FakeResponse& answer) {
  SetupFixture s;
  GoogleFake google;
  s.expectResolveAndConnections();
  // The enable call is the first Google request and the last one scripted, so a broken answer has
  // to end the run here.
  google.expectApi("POST", "/v1/projects/" + std::string(GoogleFake::kProject) + "/services:batchEnable", answer,
                   nullptr, false);
  return s.run(withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject,
                         "--developer-account", GoogleFake::kDeveloperID, "--yes"},
                        mode),
               Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()},
                                           {"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}}));
}

// `setup apple` signed in to the Apple fake; `script` adds the steps after the sign-in's start.
RunResult appleSetup(const std::vector<std::string>& mode, const std::function<void(AppleFake&)>& script) {
  SetupFixture s;
  AppleFake apple;
  s.expectResolveAndConnections();
  // The steps are scripted before the program starts, because the fake needs its answers ready
  // when the first request comes in.
  script(apple);
  auto env = Fake::env(s.config.path(), apple.env());
  // The Apple ID and password come from the environment, so the sign-in needs no terminal. They
  // are read from the fake's account, which keeps the two sides in agreement.
  env["QUILLBANK_APPLE_ID"] = apple.account.email;
  env["QUILLBANK_APPLE_PASSWORD"] = apple.account.password;
  auto result = s.run(withMode({"setup", "apple", "--yes"}, mode), env);
  apple.verify();
  return result;
}

// A newly made account has this password, and appleSetup signs in with it unchanged, so sweeps()
// can list it as a secret before any fake exists.
const std::string kApplePassword = AppleFake::Account().password;

// `migrate evidence` of one App Store purchase against an App Store host that answers with
// `answer`, made from the request it got (which carries the bearer JWT).
RunResult evidenceAppleEcho(const std::vector<std::string>& mode, const std::string& keyPEM,
                            const std::map<std::string, std::string>& env,
                            const std::function<FakeResponse(const FakeRequest&)>& answer) {
  TempDir dir;
  ScriptedServer appStore;
  // The route answers each GET through the callback, so the answer can quote the very token that
  // the request carried.
  appStore.routeAll("GET", answer);
  // One row means one purchase to look up, which is enough to make the program sign a token and
  // send it.
  writeFile(dir.file("export.csv"), "platform,app_user_id,transaction_id\napple,u1,2000000000000001\n");
  writeFile(dir.file("SubscriptionKey_2X9R4HXF34.p8"), keyPEM);
  // The caller's environment is copied, then the host's address is added under the variable that
  // redirects production lookups to the fake.
  auto all = env;
  all[evidence::kAppleProductionVariable] = appStore.origin();
  return runWithConfig(
      dir.path(),
      withMode({"migrate", "evidence", dir.file("export.csv"), "--output", dir.file("p.csv"), "--bundle-id",
                "com.example.quill", "--key-file", dir.file("SubscriptionKey_2X9R4HXF34.p8"), "--issuer-id",
                "57246542-96fe-1a63-e053-0824d011072a"},
               mode),
      all);
}

// `migrate evidence` of one Play purchase: with a service-account key (`keyPEM`) whose grant
// `play` answers, or, without one, with QUILLBANK_GOOGLE_ACCESS_TOKEN from `env`.
RunResult evidencePlayEcho(const std::vector<std::string>& mode, PlayOrdersFake& play, const std::string& keyPEM,
                           const std::map<std::string, std::string>& env) {
  // The fake belongs to the caller, which scripts its answers before this call; only the files are
  // made here.
  TempDir dir;
  writeFile(dir.file("export.csv"),
            "platform,app_user_id,transaction_id,product_type\ngoogle,u1,GPA.1-2-3,subscription\n");
  std::vector<std::string> args = {"migrate",         "evidence",       dir.file("export.csv"), "--output",
                                   dir.file("p.csv"), "--package-name", "com.example.quill"};
  // An empty keyPEM means that no key file is written and no --service-account flag is passed,
  // which leaves the access token in the environment as the only credential.
  if (!keyPEM.empty()) {
    writeFile(dir.file("play.json"), play.keyFile(keyPEM));
    args.insert(args.end(), {"--service-account", dir.file("play.json")});
  }
  auto all = env;
  all[evidence::kGooglePlayVariable] = play.origin();
  return runWithConfig(dir.path(), withMode(args, mode), all);
}

// The bearer token of a request.
std::string bearerOf(const FakeRequest& request) {
  // "Bearer " is 7 characters long, so "Bearer abc" gives "abc". A value without that prefix is
  // returned whole, and the checks for an echoed token then look for all of it.
  std::string value = request.header("authorization");
  return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : value;
}

const std::string kEvidenceAccessToken = "ya29.sweep-play-token-Qw7xR2";

std::vector<Sweep> sweeps() {
  // Being static, these can be named in the lambdas without a capture and are still there when the
  // lambdas run, after this function has returned. The local `token` is copied into the lambdas
  // that need it.
  static const std::string kGoogleKey =
      platform::base64Encode(GoogleFake::keyFile(GoogleFake::accountEmail(Fake::kAppID)));
  static const std::string kApplePEM = keys::p256();
  static const std::string kAppleKey = platform::base64Encode(kApplePEM);
  static const std::string kRSA = keys::rsa();
  const std::string token = GoogleFake::kAccessToken;
  return {
      {"a Google key answer cut inside the key material",
       "create service account key: invalid JSON: syntax error at byte",
       {kGoogleKey, token},
       [](const auto& mode) {
         // The body stops after 300 characters of the encoded key, with the string and the object
         // still open. The parser fails right behind key material, where quoting the last token
         // read would show it.
         return googleKeyCreation(
             mode, jsonResponse(std::string(R"({"name":"k","privateKeyData":")") + kGoogleKey.substr(0, 300)));
       }},
      {"a Google key answer echoing most of the token",
       "create service account key: invalid JSON: syntax error at byte",
       {token},
       [token](const auto& mode) {
         // The token lacks its last two characters, so a redaction that looks for the whole token
         // finds no match. The error message itself must leave the text out.
         return googleKeyCreation(mode, jsonResponse(R"({"name":"k","echo":")" + cut(token)));
       }},
      {"a Google enable answer that is a page echoing the token",
       "enable APIs: invalid JSON: syntax error at byte 1",
       {token},
       [token](const auto& mode) { return googleEnable(mode, jsonResponse(cut(token) + "<br>")); }},
      {"an Apple key download cut inside the key",
       "download Apple in_app_purchase key 7QK2M9XW4B: invalid JSON: syntax error at byte",
       {kAppleKey, kApplePEM, kApplePassword},
       [](const auto& mode) {
         // The steps run in the order the program takes them, from sign-in to app lookup, key
         // access and key creation. Only the download is broken: it ends after 200 characters of
         // the encoded key.
         return appleSetup(mode, [](AppleFake& apple) {
           apple.expectSignIn();
           apple.expectAppLookup(Fake::kBundleID, true).expectKeyAccess().expectCreateKey(true);
           apple.server().expect(
               "GET", std::string("/iris/v1/subscriptionKeys/") + AppleFake::kKeyID,
               jsonResponse(std::string(R"({"data":{"attributes":{"privateKey":")") + kAppleKey.substr(0, 200)));
         });
       }},
      {"an Apple session answer echoing most of the password",
       "get App Store Connect session: invalid JSON: syntax error at byte",
       {kApplePassword},
       [](const auto& mode) {
         // The sign-in itself succeeds. The broken answer is the session request that follows it,
         // when the password has already been used.
         return appleSetup(mode, [](AppleFake& apple) {
           apple.expectConfig();
           apple.expectSRP(200);
           apple.server().expect("GET", "/olympus/v1/session",
                                 jsonResponse(R"({"user":{"emailAddress":")" + cut(apple.account.password)));
         });
       }},
      {"a QuillBank answer echoing most of the session",
       "QuillBank returned an invalid response",
       {Fake::kSession},
       [](const auto& mode) {
         SetupFixture s;
         // The session is sent with this request, so a peer could well echo it. The answer stops
         // inside the id string.
         s.fake.expect("GET", "/dashboard/projects", jsonResponse(R"({"projects":[{"id":")" + cut(Fake::kSession)));
         return s.run(withMode({"projects", "list"}, mode));
       }},
      {"a RevenueCat answer echoing most of the key",
       "RevenueCat returned an invalid response",
       {"sk_sweep_Wq4zR8tY2uV6"},
       [](const auto& mode) {
         // The lambda captures nothing, so the key is written again here. It must stay equal to
         // the secret listed just above, or the check would look for a value that was never sent.
         const std::string key = "sk_sweep_Wq4zR8tY2uV6";
         SetupFixture s;
         RevenueCatFake revenuecat(key);
         revenuecat.addProject("proj1", "Demo");
         s.fake.expectResolveApp();
         // The project is known to the fake, so the run gets past choosing its source and fails on
         // the list of apps, where the key is echoed.
         revenuecat.script("/v2/projects/proj1/apps", jsonResponse(R"({"items":[{"id":")" + cut(key)));
         return s.run(withMode({"migrate", "revenuecat", Fake::kAppID, "--source-project", "proj1"}, mode),
                      Fake::env(s.config.path(), {{"QUILLBANK_REVENUECAT_API_KEY", key},
                                                  {"QUILLBANK_REVENUECAT_API_URL", revenuecat.origin()}}));
       }},
      {"a receipt answer echoing most of the app secret",
       "unconfirmed receipt response; resume to retry",
       {ReceiptFake::kSecret},
       [](const auto& mode) {
         purchases_e2e::ImportSetup import;
         import.writeCSV(purchases_e2e::googleCSV({"tok-sweep-1"}));
         import.fake.answer("tok-sweep-1", jsonResponse(R"({"event_id":")" + cut(ReceiptFake::kSecret)));
         // The secret is passed in the environment and the fake echoes the same constant, cut, in
         // its answer for the single token of the CSV.
         return runWithConfig(import.config, withMode(import.applyArgs(), mode),
                              {{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}});
       }},
      {"a profile cut inside the session",
       "profile is invalid; use a new --profile to sign in",
       {Fake::kSession},
       [](const auto& mode) {
         TempDir config;
         // Here the broken input is a local file. No profile is named, so staging, the default
         // shown in the help, is read; it ends inside the session string and must be refused
         // without quoting it.
         writeFile(config.file("staging.json"), R"({"api":"http://127.0.0.1:9","session":")" + cut(Fake::kSession));
         return runWithConfig(config.path(), withMode({"projects", "list"}, mode));
       }},
      {"a service-account file cut inside the private key",
       "use a Google service-account JSON file with client_email, private_key, and the standard Google token_uri",
       {kRSA},
       [](const auto& mode) {
         SetupFixture s;
         s.expectResolveAndConnections();
         std::string file = keys::serviceAccountFile(kRSA);
         // The cut is counted from the start of "PRIVATE KEY-----", which is 16 characters long,
         // so 184 characters after the header remain. The file ends inside the key and is not
         // valid JSON.
         std::string path = s.writeKey("key.json", file.substr(0, file.find("PRIVATE KEY-----") + 200));
         return s.run(withMode({"setup", "google", "--service-account", path, "--yes"}, mode));
       }},
      {"an OAuth client file cut inside the client secret",
       "--oauth-client must be a Google Desktop app OAuth client JSON file",
       {GoogleFake::kClientSecret},
       [](const auto& mode) {
         SetupFixture s;
         GoogleFake google;
         s.expectResolveAndConnections();
         // The client secret loses its last two characters and the JSON its closing quote and
         // braces, so the file is refused before any Google request is scripted.
         std::string path = s.writeKey(
             "client.json", R"({"installed":{"client_id":"id","client_secret":")" + cut(GoogleFake::kClientSecret));
         return s.run(withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject,
                                "--developer-account", GoogleFake::kDeveloperID, "--oauth-client", path, "--yes"},
                               mode),
                      Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()}}));
       }},
      {"an App Store answer echoing most of the bearer token and the key",
       "the App Store Server API did not accept the token (HTTP 401)",
       {kApplePEM},
       [](const auto& mode) {
         // The program signs this token during the run, so it cannot be listed among the secrets
         // above. The callback records it from the request and the checks below use it.
         std::string jwt;
         auto result = evidenceAppleEcho(mode, kApplePEM, {}, [&jwt](const FakeRequest& request) {
           jwt = bearerOf(request);
           // Two secrets are echoed at once: the token, and the key as it looks inside a JSON
           // string. Each lacks its last two characters.
           return jsonResponse(
               R"({"errorCode":4010000,"errorMessage":")" + cut(jwt) + " " + cut(keys::jsonEscaped(kApplePEM)), 401);
         });
         // An empty token would make the next check pass without testing anything, so this first
         // proves that a request with a token arrived.
         EXPECT_FALSE(jwt.empty());
         EXPECT_EQ(shownPartOf(result.all(), jwt), "") << result.all();
         return result;
       }},
      {"a token endpoint answer echoing most of the service-account key",
       "Google refused the service account's token request (HTTP 401): check the key file",
       {kRSA},
       [](const auto& mode) {
         PlayOrdersFake play("com.example.quill", {.keyPEM = kRSA});
         // The token request is refused, so the run ends before it asks for any order.
         play.answerNextGrant(jsonResponse(
             R"({"error":"unauthorized_client","error_description":")" + cut(keys::jsonEscaped(kRSA)), 401));
         return evidencePlayEcho(mode, play, kRSA, {});
       }},
      {"an Orders answer echoing most of the access token",
       "Google Play refused access to the app's orders (HTTP 401)",
       {kEvidenceAccessToken},
       [](const auto& mode) {
         // The fake is built with a key, but the empty keyPEM passed below makes the program use
         // the given access token. The echo is then in the answer to the first batch of orders.
         PlayOrdersFake play("com.example.quill", {.keyPEM = kRSA});
         play.acceptToken(kEvidenceAccessToken);
         play.answerNextBatch(jsonResponse(R"({"error":{"code":401,"message":")" + cut(kEvidenceAccessToken), 401));
         return evidencePlayEcho(mode, play, "", {{"QUILLBANK_GOOGLE_ACCESS_TOKEN", kEvidenceAccessToken}});
       }},
  };
}

TEST(EchoSweep, NoPartOfAnEchoedSecretIsShownInEitherOutputMode) {
  for (const Sweep& sweep : sweeps()) {
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
      SCOPED_TRACE(sweep.name + (mode.empty() ? "" : " with --json"));
      RunResult result = sweep.run(mode);
      // The exit status and the sentence are checked before the secrets. Together they show that
      // the run failed at the intended place and not on some earlier problem that echoes nothing.
      EXPECT_EQ(result.status, 1) << result.all();
      EXPECT_NE(result.all().find(sweep.error), std::string::npos) << result.all();
      for (const std::string& secret : sweep.secrets) {
        EXPECT_EQ(shownPartOf(result.all(), secret), "") << result.all();
      }
    }
  }
}

// The echo sweep with the trace on.

// A password with every character whose forms differ: a space, a quote, a backslash, <, &, %, +,
// a slash, a two-byte and a four-byte character.
const std::string kTrickyPassword = "Pw \"\\<&%+ \xC3\xA9/\xF0\x9F\x98\x80 end";

// The forms an echoing peer returns, written here apart from the program's own table.
std::string jsonPlain(const std::string& secret) {
  // dump() puts quotes around the text, and these are taken off again: a"b becomes "a\"b" and then
  // a\"b. Characters beyond ASCII and the slash stay as they are.
  std::string quoted = Json(secret).dump();
  return quoted.substr(1, quoted.size() - 2);
}

// Escaped the way ASCII-only, HTML-safe writers do: upper-case \u escapes (surrogate pairs beyond
// the first plane), <, > and & escaped, "/" as "\/".
std::string jsonASCII(const std::string& secret) {
  // The input must be well-formed UTF-8: the length of a character is taken from its first byte,
  // and the bytes after it are read without a check.
  std::string out;
  auto unit = [&out](unsigned value) { out += fmt::sprintf("\\u%04X", value); };
  for (size_t i = 0; i < secret.size();) {
    auto byte = static_cast<unsigned char>(secret[i]);
    if (byte < 0x80) {
      ++i;
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte == '/') {
        out += "\\/";
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
        unit(byte);
      } else {
        out += static_cast<char>(byte);
      }
      continue;
    }
    // The first byte tells the length of the sequence: 0xC3 starts two bytes and 0xF0 starts four.
    int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // The shift leaves just the payload bits of the first byte; each following byte adds six more.
    // For C3 A9 the mask is 0x1F, so 3 shifted by six, with 0x29 added, gives 0xE9.
    unsigned rune = byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) rune = (rune << 6) | (static_cast<unsigned char>(secret[i + k]) & 0x3F);
    i += length;
    // A value that does not fit in 16 bits is written as two escapes. For U+1F600, subtracting
    // 0x10000 leaves 0xF600; its upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
    if (rune >= 0x10000) {
      unit(0xD800 + ((rune - 0x10000) >> 10));
      unit(0xDC00 + ((rune - 0x10000) & 0x3FF));
    } else {
      unit(rune);
    }
  }
  return out;
}

std::string percent(const std::string& secret, bool upper, bool plus) {
  std::string out;
  for (char c : secret) {
    // The cast is needed because isalnum is undefined for negative values, which bytes beyond
    // ASCII have where char is signed. The characters that pass are the ones URLs leave unescaped.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      // A literal plus sign does not pass, so it is written as %2B and cannot be mistaken for the
      // + that stands for a space in the `plus` form.
      out += c;
    } else if (c == ' ' && plus) {
      out += '+';
    } else {
      // Encoding works byte by byte, so a two-byte character gives two escapes: C3 A9 becomes
      // %C3%A9, or %c3%a9 in lower case.
      out += upper ? fmt::sprintf("%%%02X", static_cast<unsigned char>(c))
                   : fmt::sprintf("%%%02x", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Each line-end character becomes its own space, so a CR LF pair gives two and the length does not
// change.
std::string lineEndsAsSpaces(std::string secret) {
  for (char& c : secret) c = c == '\n' || c == '\r' ? ' ' : c;
  return secret;
}

// Both the echoing answer and the final check use this list, so a form added here is sent and
// looked for at once. For a secret of letters and digits the seven entries are the same text.
std::vector<std::string> echoedForms(const std::string& secret) {
  return {secret,
          jsonPlain(secret),
          jsonASCII(secret),
          percent(secret, true, false),
          percent(secret, false, true),
          percent(secret, true, true),
          lineEndsAsSpaces(secret)};
}

// How the peer echoes: inside an answer its client cannot read (cut JSON), inside a valid JSON
// refusal of no known shape (a list of strings), or in headers and the target of a redirect.
enum class EchoShape { cutJSON, json, redirect };

FakeResponse echoAnswer(EchoShape shape, const std::vector<std::string>& secrets) {
  FakeResponse answer;
  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    // The forms are collected in one flat list, which the cut JSON and the redirect share. The
    // valid JSON shape builds its own list below.
    for (auto& form : echoedForms(secret)) forms.push_back(form);
  }
  switch (shape) {
    case EchoShape::cutJSON:
      // Neither the string nor the object is ever closed, so the client cannot parse the body,
      // whatever characters the forms bring along.
      answer.body = R"({"detail":"echo)";
      for (const auto& form : forms) answer.body += " | " + form;
      break;
    case EchoShape::json: {
      answer.status = 400;
      answer.body = "[";
      for (const auto& secret : secrets) {
        // Only the forms that are valid inside a JSON string, as a peer would write them.
        for (const auto& form :
             {jsonPlain(secret), jsonASCII(secret), percent(secret, true, false), percent(secret, false, true)}) {
          // Each form appears twice, once inside a longer string and once as a whole string, so
          // both a partial and an exact match have to be redacted.
          answer.body += "\"seen " + form + "\",\"" + form + "\",";
        }
      }
      // The last comma is overwritten with the closing bracket. This needs at least one secret,
      // since with none the opening bracket would be overwritten instead.
      answer.body.back() = ']';
      break;
    }
    case EchoShape::redirect:
      answer.status = 302;
      for (size_t i = 0; i < forms.size(); ++i) {
        // A header holds no line end: a peer that echoes one folds it into a space.
        answer.headers.emplace_back("X-Echo-" + std::to_string(i), lineEndsAsSpaces(forms[i]));
      }
      // The target repeats the first secret in the query in two percent forms, because a trace may
      // print the address as well as the headers. The list must not be empty here either.
      answer.headers.emplace_back("Location", "http://127.0.0.1:9/cb?detail=" + percent(secrets.front(), true, false) +
                                                  "&again=" + percent(secrets.front(), false, true));
      break;
  }
  return answer;
}

// One run of a kind of secret: the output mode, the trace setting and the echoing answer.
struct Echo {
  std::vector<std::string> mode;
  // This becomes the value of QUILLBANK_DEBUG; the test runs both "api" and "1".
  std::string debug;
  FakeResponse answer;

  // The kinds build their environment through this, so the trace setting reaches each run. The map
  // is taken by value and returned with the setting added.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra) const {
    extra["QUILLBANK_DEBUG"] = debug;
    return extra;
  }
};

struct EchoedKind {
  std::string name;
  std::vector<std::string> secrets;  // echoed by the peer in every form, none of which may show
  // What must not show even in part; the secrets themselves when empty. A key file's own lines, say,
  // since its JSON skeleton ("type": ...) is ordinary text.
  std::vector<std::string> pieces;
  std::function<RunResult(const Echo& echo)> run;
};

RunResult quillbankLogin(const Echo& echo, const std::string& password, bool fromStdin) {
  TempDir config;
  QuillBankFake fake;
  // The login request itself gets the echoing answer, so the password is still in use when it
  // comes back.
  fake.server().expect("POST", "/auth/login", echo.answer);
  RunOptions options;
  options.args = withMode({"auth", "login", "--api-url", fake.origin(), "--email", "dev@example.com"}, echo.mode);
  options.env = echo.env({{"QUILLBANK_CONFIG_DIR", config.path()}});
  if (fromStdin) {
    options.args.push_back("--password-stdin");
    // The added line feed ends the input as a shell's echo would. It is not part of the password,
    // so the secret looked for is the text without it.
    options.stdinData = password + "\n";
  } else {
    options.env["QUILLBANK_PASSWORD"] = password;
  }
  auto result = run(options);
  fake.verify();
  return result;
}

// `setup apple` with `password`, signed in up to `script`'s steps.
RunResult appleEcho(const Echo& echo, const std::string& password, const std::function<void(AppleFake&)>& script,
                    const std::function<void(SetupFixture&)>& quillbank = nullptr) {
  SetupFixture s;
  AppleFake apple;
  // The password has to be set before the steps are scripted and the environment is built, since
  // both take it from this account.
  apple.account.password = password;
  s.expectResolveAndConnections();
  script(apple);
  // Only the Apple key kind passes this step, to script the upload to QuillBank. The default null
  // function counts as false and is skipped.
  if (quillbank) quillbank(s);
  auto env = Fake::env(s.config.path(), apple.env());
  env["QUILLBANK_APPLE_ID"] = apple.account.email;
  env["QUILLBANK_APPLE_PASSWORD"] = apple.account.password;
  // Having the code in the environment keeps the sign-in from asking for it. The verification-code
  // kind expects the same digits at the fake.
  env["QUILLBANK_APPLE_2FA_CODE"] = "731946";
  auto result = s.run(withMode({"setup", "apple", "--yes"}, echo.mode), echo.env(env));
  apple.verify();
  s.fake.verify();
  return result;
}

// Every line of a PEM body: what a trace would show of a key first.
std::vector<std::string> pemLines(const std::string& pem) {
  std::vector<std::string> lines;
  // The walk begins after the first line feed, which skips the BEGIN line. A text without one
  // wraps npos + 1 to 0, finds no line end and gives an empty list.
  for (size_t start = pem.find('\n') + 1, end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1) {
    // The END line is left out by its dashes. For a body of the lines AB and CD the result is
    // those two, without their line feeds.
    if (pem.compare(start, 5, "-----") != 0) lines.push_back(pem.substr(start, end - start));
  }
  return lines;
}

std::vector<EchoedKind> echoedKinds() {
  static const std::string kApplePEM = keys::p256();
  static const std::string kRSA = keys::rsa();
  // The file holds the same RSA key inside JSON. Escaping changes its line ends but not the base64
  // lines, so pemLines(kRSA) finds its pieces in the file as well.
  static const std::string kServiceAccount = keys::serviceAccountFile(kRSA);
  // The +, / and = are there because percent encoding changes them, which makes the encoded forms
  // of this key differ from the plain one.
  const std::string revenuecatKey = "sk_sweep+Wq4/zR8=tY2uV6";
  // The line feed inside this password shows up differently in the forms: as \n in JSON, as %0A or
  // %0a in a query, and as a space in a header.
  const std::string stdinPassword = kTrickyPassword + "\nsecond line";
  return {
      {"the QuillBank password from the environment",
       {kTrickyPassword},
       {},
       [](const Echo& echo) { return quillbankLogin(echo, kTrickyPassword, false); }},
      {"the QuillBank password from standard input",
       {stdinPassword},
       {},
       [stdinPassword](const Echo& echo) { return quillbankLogin(echo, stdinPassword, true); }},
      {"the QuillBank session",
       {Fake::kSession},
       {},
       [](const Echo& echo) {
         SetupFixture s;
         s.fake.expect("GET", "/dashboard/projects", echo.answer);
         auto result = s.run(withMode({"projects", "list"}, echo.mode), echo.env(Fake::env(s.config.path())));
         s.fake.verify();
         return result;
       }},
      {"the app secret",
       {ReceiptFake::kSecret},
       {},
       [](const Echo& echo) {
         // One purchase with one token keeps the run to a single receipt, whose answer is the
         // echo.
         purchases_e2e::ImportSetup import;
         import.writeCSV(purchases_e2e::googleCSV({"tok-sweep-1"}));
         import.fake.answer("tok-sweep-1", echo.answer);
         return runWithConfig(import.config, withMode(import.applyArgs(), echo.mode),
                              echo.env({{"QUILLBANK_APP_SECRET", ReceiptFake::kSecret}}));
       }},
      {"the RevenueCat key",
       {revenuecatKey},
       {},
       [revenuecatKey](const Echo& echo) {
         SetupFixture s;
         RevenueCatFake revenuecat(revenuecatKey);
         revenuecat.addProject("proj1", "Demo");
         s.fake.expectResolveApp();
         revenuecat.script("/v2/projects/proj1/apps", echo.answer);
         return s.run(withMode({"migrate", "revenuecat", Fake::kAppID, "--source-project", "proj1"}, echo.mode),
                      echo.env(Fake::env(s.config.path(), {{"QUILLBANK_REVENUECAT_API_KEY", revenuecatKey},
                                                           {"QUILLBANK_REVENUECAT_API_URL", revenuecat.origin()}})));
       }},
      {"the Apple password",
       {kTrickyPassword},
       {},
       [](const Echo& echo) {
         // The sign-in accepts the tricky password first. The echo comes with the session request,
         // so the password must still be known to the redaction after its use.
         return appleEcho(echo, kTrickyPassword, [&echo](AppleFake& apple) {
           apple.expectConfig();
           apple.expectSRP(200);
           apple.server().expect("GET", "/olympus/v1/session", echo.answer);
         });
       }},
      {"the Apple verification code",
       {"731946"},
       {},
       [](const Echo& echo) {
         return appleEcho(echo, kApplePassword, [&echo](AppleFake& apple) {
           // The 409 makes the sign-in go on to the second step: the options are read, the code
           // from the environment is sent and the browser is trusted. The length of 6 given in the
           // options fits that code.
           apple.expectConfig().expectSRP(409);
           apple.expectOptions(Json{{"trustedPhoneNumbers", Json::array({AppleFake::phone(1, "+1 (•••) •••-••12")})},
                                    {"securityCode", {{"length", 6}}}});
           apple.expectCode("731946").expectTrust();
           // The code is echoed by the first request after the sign-in, when it has done its work;
           // it still has to be redacted.
           apple.server().expect("GET", "/iris/v1/apps", echo.answer);
         });
       }},
      {"the Apple key",
       {kApplePEM},
       pemLines(kApplePEM),
       [](const Echo& echo) {
         return appleEcho(
             echo, kApplePassword,
             [](AppleFake& apple) {
               // The Apple steps all succeed here, so that the program really holds the downloaded
               // key when it turns to QuillBank.
               apple.expectSignIn();
               apple.expectAppLookup(Fake::kBundleID, true)
                   .expectKeyAccess()
                   .expectCreateKey(true, std::string("QuillBank ") + std::string(Fake::kAppID).substr(0, 8))
                   .expectDownload(kApplePEM);
             },
             [&echo](SetupFixture& s) {
               // The key is sent to QuillBank in this request, and the same request's answer
               // echoes it, so the trace could show it in both directions.
               s.fake.expect("PUT", Fake::appPath() + "/store-connections/apple", echo.answer);
             });
       }},
      {"the Google service-account key",
       {kServiceAccount},
       pemLines(kRSA),
       [](const Echo& echo) {
         SetupFixture s;
         s.expectResolveAndConnections();
         // The whole key file is uploaded here. The check for parts uses the key's own lines,
         // while the check for forms covers the complete file.
         s.fake.expect("PUT", Fake::appPath() + "/store-connections/google", echo.answer);
         std::string path = s.writeKey("key.json", kServiceAccount);
         auto result = s.run(withMode({"setup", "google", "--service-account", path, "--yes"}, echo.mode),
                             echo.env(Fake::env(s.config.path())));
         s.fake.verify();
         return result;
       }},
      {"the Google access token",
       {GoogleFake::kAccessToken},
       {},
       [](const Echo& echo) {
         SetupFixture s;
         GoogleFake google;
         s.expectResolveAndConnections();
         // The access token is sent with the first Google request, which is also the one that
         // echoes it.
         google.expectApi("POST", "/v1/projects/" + std::string(GoogleFake::kProject) + "/services:batchEnable",
                          echo.answer, nullptr, false);
         return s.run(
             withMode({"setup", "google", Fake::kAppID, "--cloud-project", GoogleFake::kProject, "--developer-account",
                       GoogleFake::kDeveloperID, "--yes"},
                      echo.mode),
             echo.env(Fake::env(s.config.path(), {{"QUILLBANK_GOOGLE_API_URL", google.origin()},
                                                  {"QUILLBANK_GOOGLE_ACCESS_TOKEN", GoogleFake::kAccessToken}})));
       }},
      {"the App Store key and the bearer tokens it signs",
       {kApplePEM},
       pemLines(kApplePEM),
       [](const Echo& echo) {
         std::string jwt;
         auto result = evidenceAppleEcho(echo.mode, kApplePEM, echo.env({}), [&](const FakeRequest& request) {
           jwt = bearerOf(request);
           // A refusal, so that the fetch stops at once instead of retrying for seconds.
           FakeResponse answer = echo.answer;
           // The status replaces the one chosen by the shape, so even the redirect answer arrives
           // as a 401 and its Location header is only shown, not followed.
           answer.status = 401;
           // The token exists only once the request has come in, so it is added here and not by
           // echoAnswer, which ran before the program started.
           answer.headers.emplace_back("X-Echo-Token", jwt);
           return answer;
         });
         // As in the sweep without a trace, this proves that a token was sent, so the search below
         // has something to look for.
         EXPECT_FALSE(jwt.empty());
         EXPECT_EQ(result.all().find(jwt), std::string::npos) << result.all();
         return result;
       }},
      {"the service-account key of migrate evidence and its assertion",
       {kRSA},
       pemLines(kRSA),
       [](const Echo& echo) {
         PlayOrdersFake play("com.example.quill", {.keyPEM = kRSA});
         FakeResponse answer = echo.answer;
         answer.status = 401;  // a refusal: the fetch stops at once
         play.answerNextGrant(answer);
         auto result = evidencePlayEcho(echo.mode, play, kRSA, echo.env({}));
         // The signed assertion is not known to the test, but a JWT begins with eyJ, the base64 of
         // an opening brace and quote. Finding that after the field name would mean the trace
         // printed the request's body as sent.
         EXPECT_EQ(result.all().find("assertion=eyJ"), std::string::npos) << result.all();
         return result;
       }},
      {"the access token of migrate evidence",
       {kEvidenceAccessToken},
       {},
       [](const Echo& echo) {
         PlayOrdersFake play("com.example.quill", {.keyPEM = kRSA});
         // The fake accepts the token as valid; the refusal comes only from the scripted answer,
         // whose body still has the echo's shape.
         play.acceptToken(kEvidenceAccessToken);
         FakeResponse answer = echo.answer;
         answer.status = 401;  // a refusal: the fetch stops at once
         play.answerNextBatch(answer);
         return evidencePlayEcho(echo.mode, play, "",
                                 echo.env({{"QUILLBANK_GOOGLE_ACCESS_TOKEN", kEvidenceAccessToken}}));
       }},
  };
}

TEST(EchoSweep, NoFormOfAnEchoedSecretIsShownInTheTrace) {
  const std::pair<EchoShape, const char*> shapes[] = {
      {EchoShape::cutJSON, "cut JSON"}, {EchoShape::json, "JSON"}, {EchoShape::redirect, "headers and a redirect"}};
  for (const EchoedKind& kind : echoedKinds()) {
    for (const auto& [shape, shapeName] : shapes) {
      // Three shapes, two trace settings and two output modes make twelve runs for each kind of
      // secret, each with a new answer and new fakes.
      for (const char* debug : {"api", "1"}) {
        for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
          SCOPED_TRACE(kind.name + ", " + shapeName + ", QUILLBANK_DEBUG=" + debug + (mode.empty() ? "" : ", --json"));
          RunResult result = kind.run({mode, debug, echoAnswer(shape, kind.secrets)});
          // This guards the checks below: without a trace on standard error there would be nothing
          // to redact, and they would pass without testing it.
          EXPECT_NE(result.err.find("> "), std::string::npos) << "traced: " << result.err;
          for (const std::string& secret : kind.secrets) {
            // The encoded forms are looked for whole, in both output streams together. The loop
            // after this one is stricter but looks only at the plain text.
            for (const std::string& form : echoedForms(secret)) {
              EXPECT_EQ(result.all().find(form), std::string::npos) << form << " in\n" << result.all();
            }
          }
          // A kind without pieces falls back to its secrets, so no kind goes without this check.
          // Here even a fragment counts as shown.
          for (const std::string& piece : kind.pieces.empty() ? kind.secrets : kind.pieces) {
            EXPECT_EQ(shownPartOf(result.all(), piece), "") << result.all();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillbank::testing
