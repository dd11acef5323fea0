#include "platform/trace_redaction.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "platform/url.h"

namespace quillbank::platform {

namespace {

// The headers that carry a credential or a session: the bearer tokens of QuillBank's receipts,
// RevenueCat and Google, the QuillBank session cookie, Apple's cookies and sign-in session.
constexpr std::array<std::string_view, 6> kSecretHeaders = {"Authorization", "Proxy-Authorization",   "Cookie",
                                                            "Set-Cookie",    "X-Apple-ID-Session-Id", "scnt"};

// The names under which the program's peers send or receive secrets: the QuillBank password,
// uploaded key and new app secret; Apple's two-factor code, SRP proofs and downloaded key; Google's
// OAuth code, verifier, client secret and tokens, and its created key; and the usual names of
// tokens and keys in query strings.
constexpr std::array<std::string_view, 17> kSecretFields = {"password",
                                                            "private_key_pem",
                                                            "service_account_json",
                                                            "private_key",
                                                            "secretKey",
                                                            "privateKey",
                                                            "privateKeyData",
                                                            "code",
                                                            "code_verifier",
                                                            "client_secret",
                                                            "access_token",
                                                            "refresh_token",
                                                            "id_token",
                                                            "token",
                                                            "key",
                                                            "m1",
                                                            "m2"};

bool listed(std::string_view name, const auto& list) {
  return std::any_of(list.begin(), list.end(),
                     [name](std::string_view entry) { return equalsIgnoringASCIICase(name, entry); });
}

bool holdsSecret(std::string_view text, const std::vector<std::string>& secrets) {
  return std::any_of(secrets.begin(), secrets.end(), [text](const std::string& secret) {
    return !secret.empty() && text.find(secret) != std::string_view::npos;
  });
}

// "name=value&..." (a query or a form body) with each secret field's value, and each value that
// holds a known secret, replaced; the other pairs stay as they were written.
std::string redactPairs(std::string_view pairs, const std::vector<std::string>& secrets) {
  std::string out;
  while (true) {
    auto amp = pairs.find('&');
    std::string_view pair = pairs.substr(0, amp);
    auto equals = pair.find('=');
    Query decoded = parseQuery(pair);
    if (decoded.size() == 1 && equals != std::string_view::npos) {
      auto& [name, values] = *decoded.begin();
      if (isSecretField(name) || holdsSecret(values.front(), secrets)) {
        out.append(pair.substr(0, equals + 1)).append(kRedacted);
      } else {
        out.append(pair);
      }
      for (auto& value : values) wipe(value);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    pairs.remove_prefix(amp + 1);
  }
  return out;
}

// Redacts secret members (text or structure; a number or a flag carries no secret) and known
// secrets inside strings; returns whether anything changed.
bool redactJSON(Json& value, const std::vector<std::string>& secrets) {
  bool changed = false;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      Json& member = it.value();
      if (isSecretField(it.key()) && (member.is_string() || member.is_structured())) {
        if (member.is_string()) wipe(member.get_ref<std::string&>());
        member = std::string(kRedacted);
        changed = true;
      } else {
        changed = redactJSON(member, secrets) || changed;
      }
    }
  } else if (value.is_array()) {
    for (Json& item : value) changed = redactJSON(item, secrets) || changed;
  } else if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    if (holdsSecret(text, secrets)) {
      std::string replaced = replaceSecrets(text, secrets);
      wipe(text);
      text = std::move(replaced);
      changed = true;
    }
  }
  return changed;
}

bool isForm(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return equalsIgnoringASCIICase(type, "application/x-www-form-urlencoded");
}

}  // namespace

std::string replaceSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

bool isSecretHeader(std::string_view name) { return listed(name, kSecretHeaders); }

bool isSecretField(std::string_view name) { return listed(name, kSecretFields); }

std::vector<std::string> secretHeaderValues(const std::vector<std::pair<std::string, std::string>>& headers) {
  constexpr size_t kShortest = 8;
  std::vector<std::string> values;
  auto keep = [&values](std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.remove_suffix(1);
    if (value.size() >= kShortest) values.emplace_back(value);
  };
  for (const auto& [name, value] : headers) {
    if (!isSecretHeader(name)) continue;
    std::string_view text = value;
    bool cookies = equalsIgnoringASCIICase(name, "Cookie") || equalsIgnoringASCIICase(name, "Set-Cookie");
    if (!cookies) {
      keep(text);
      if (auto space = text.find(' '); space != std::string_view::npos) keep(text.substr(space + 1));  // after "Bearer"
      continue;
    }
    // "a=1; b=2" sends several cookies; "a=1; Path=/" sets one, whose attributes hold nothing secret.
    bool setting = equalsIgnoringASCIICase(name, "Set-Cookie");
    while (!text.empty()) {
      std::string_view piece = text.substr(0, text.find(';'));
      if (auto equals = piece.find('='); equals != std::string_view::npos) keep(piece.substr(equals + 1));
      if (setting || piece.size() == text.size()) break;
      text.remove_prefix(piece.size() + 1);
    }
  }
  return values;
}

std::string redactURL(const std::string& url, const std::vector<std::string>& secrets) {
  auto question = url.find('?');
  if (question == std::string::npos) return replaceSecrets(url, secrets);
  auto hash = url.find('#', question);
  std::string_view query =
      std::string_view(url).substr(question + 1, hash == std::string::npos ? hash : hash - question - 1);
  std::string text = url.substr(0, question + 1) + redactPairs(query, secrets);
  if (hash != std::string::npos) text += url.substr(hash);
  return replaceSecrets(std::move(text), secrets);
}

std::string redactHeaderValue(std::string_view name, const std::string& value,
                              const std::vector<std::string>& secrets) {
  if (isSecretHeader(name)) return std::string(kRedacted);
  return replaceSecrets(value, secrets);
}

std::string redactBody(const std::string& body, std::string_view contentType, const std::vector<std::string>& secrets) {
  if (isForm(contentType)) return replaceSecrets(redactPairs(body, secrets), secrets);
  Json document;
  try {
    document = parseJSON(body);
  } catch (const std::exception&) {
    return replaceSecrets(body, secrets);
  }
  // An answer without secrets is shown as it came, not as re-encoded.
  if (!redactJSON(document, secrets)) return replaceSecrets(body, secrets);
  return replaceSecrets(encodeJSON(document), secrets);
}

}  // namespace quillbank::platform
