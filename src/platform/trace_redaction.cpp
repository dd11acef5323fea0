#include "platform/trace_redaction.h"

#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "platform/secret_forms.h"
#include "platform/url.h"

namespace quillbank::platform {

namespace {

// The headers that carry a credential or a session: the bearer tokens of QuillBank's receipts,
// RevenueCat and Google, the QuillBank session cookie, Apple's cookies and sign-in session.
constexpr std::array<std::string_view, 6> kSecretHeaders = {"Authorization", "Proxy-Authorization",   "Cookie",
                                                            "Set-Cookie",    "X-Apple-ID-Session-Id", "scnt"};

// The names under which the program's peers send or receive secrets: the QuillBank password,
// uploaded key and new app secret; Apple's two-factor code, SRP proofs and downloaded key; Google's
// OAuth code, verifier, client secret and tokens, and its created key; the evidence a fetch gets
// (App Store signed transactions, Play purchase tokens) and the service-account grant's signed
// assertion; and the usual names of tokens and keys in query strings.
constexpr std::array<std::string_view, 20> kSecretFields = {"password",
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
                                                            "m2",
                                                            "signedTransactionInfo",
                                                            "purchaseToken",
                                                            "assertion"};

bool listed(std::string_view name, const auto& list) {
  return std::any_of(list.begin(), list.end(),
                     [name](std::string_view entry) { return equalsIgnoringASCIICase(name, entry); });
}

// "name=value&..." (a query or a form body) with each secret field's value, and each value that
// is or holds a known secret (decoded or as written), replaced; the other pairs stay as they were written.
std::string redactPairs(std::string_view pairs, const TraceSecrets& secrets) {
  std::string out;
  while (true) {
    auto amp = pairs.find('&');
    std::string_view pair = pairs.substr(0, amp);
    auto equals = pair.find('=');
    Query decoded = parseQuery(pair);
    if (decoded.size() == 1 && equals != std::string_view::npos) {
      auto& [name, values] = *decoded.begin();
      const std::string& first = values.front();
      std::string_view raw = pair.substr(equals + 1);
      if (isSecretField(name) || secrets.occursIn(first) || secrets.isWhole(first) || secrets.isWhole(raw)) {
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

// Redacts secret members (text or structure; a number or a flag carries no secret), strings that
// are a known secret, and long known secrets inside strings; returns whether anything changed.
bool redactJSON(Json& value, const TraceSecrets& secrets) {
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
    if (secrets.isWhole(text)) {
      wipe(text);
      text = std::string(kRedacted);
      changed = true;
    } else if (secrets.occursIn(text)) {
      std::string replaced = secrets.hide(text);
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

TraceSecrets::TraceSecrets(std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) add(secret);
}

TraceSecrets::~TraceSecrets() { clear(); }

void TraceSecrets::add(std::string_view secret) {
  bool shortSecret = isShortSecret(secret);
  for (auto& form : secretForms(secret)) {
    bool known = std::find(anywhere_.begin(), anywhere_.end(), form) != anywhere_.end() ||
                 std::find(wholeOnly_.begin(), wholeOnly_.end(), form) != wholeOnly_.end();
    // A form is short when its secret is, or when it is itself (a trimmed one).
    if (!known) (shortSecret || isShortSecret(form) ? wholeOnly_ : anywhere_).push_back(form);
    wipe(form);
  }
}

void TraceSecrets::clear() {
  for (auto& form : anywhere_) wipe(form);
  for (auto& form : wholeOnly_) wipe(form);
  anywhere_.clear();
  wholeOnly_.clear();
}

bool TraceSecrets::occursIn(std::string_view text) const {
  return std::any_of(anywhere_.begin(), anywhere_.end(),
                     [text](const std::string& form) { return text.find(form) != std::string_view::npos; });
}

bool TraceSecrets::isWhole(std::string_view value) const {
  auto is = [value](const std::string& form) { return value == form; };
  return std::any_of(anywhere_.begin(), anywhere_.end(), is) || std::any_of(wholeOnly_.begin(), wholeOnly_.end(), is);
}

std::string TraceSecrets::hide(std::string_view text) const {
  std::vector<bool> hidden;
  for (const auto& form : anywhere_) {
    for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
      if (hidden.empty()) hidden.resize(text.size());
      std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                hidden.begin() + static_cast<std::ptrdiff_t>(at + form.size()), true);
    }
  }
  if (hidden.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out.append(kRedacted);
    }
  }
  return out;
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

std::string redactURL(const std::string& url, const TraceSecrets& secrets) {
  auto question = url.find('?');
  if (question == std::string::npos) return secrets.hide(url);
  auto hash = url.find('#', question);
  std::string_view query =
      std::string_view(url).substr(question + 1, hash == std::string::npos ? hash : hash - question - 1);
  std::string text = url.substr(0, question + 1) + redactPairs(query, secrets);
  if (hash != std::string::npos) text += url.substr(hash);
  std::string shown = secrets.hide(text);
  wipe(text);
  return shown;
}

std::string redactHeaderValue(std::string_view name, const std::string& value, const TraceSecrets& secrets) {
  if (isSecretHeader(name) || secrets.isWhole(value)) return std::string(kRedacted);
  // A redirect's target is a URL: its query parameters are whole values.
  if (equalsIgnoringASCIICase(name, "Location") || equalsIgnoringASCIICase(name, "Content-Location")) {
    return redactURL(value, secrets);
  }
  return secrets.hide(value);
}

std::string redactBody(const std::string& body, std::string_view contentType, const TraceSecrets& secrets) {
  if (isForm(contentType)) {
    std::string pairs = redactPairs(body, secrets);
    std::string shown = secrets.hide(pairs);
    wipe(pairs);
    return shown;
  }
  Json document;
  try {
    document = parseJSON(body);
  } catch (const std::exception&) {
    return secrets.hide(body);
  }
  // An answer without secrets is shown as it came, not as re-encoded.
  bool changed = redactJSON(document, secrets);
  std::string text = changed ? encodeJSON(document) : "";
  wipeStrings(document);
  if (!changed) return secrets.hide(body);
  std::string shown = secrets.hide(text);
  wipe(text);
  return shown;
}

}  // namespace quillbank::platform
