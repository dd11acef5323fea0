#pragma once
// What an HTTP trace may show: every credential, session and known secret in a URL, a header or a
// body replaced by "[redacted]" before anything is written.
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret_list.h"

namespace quillbank::platform {

// This class holds what the trace hides: every form of each known secret (secret_forms.h), made
// once when the secret is added. The forms of a secret of six characters or more are hidden
// wherever they occur; those of a shorter one only where one stands as a whole value (a header's
// value, a JSON string, a form field's or query parameter's value). It wipes what it holds.
class TraceSecrets {
 public:
  TraceSecrets() = default;
  TraceSecrets(std::initializer_list<std::string_view> secrets);
  ~TraceSecrets();
  TraceSecrets(const TraceSecrets&) = delete;
  TraceSecrets& operator=(const TraceSecrets&) = delete;

  // Adds the forms of `secret` that are not known yet; an empty secret adds nothing.
  void add(std::string_view secret);
  // Forgets every secret.
  void clear();

  // Whether a form of a long secret occurs in `text`.
  bool occursIn(std::string_view text) const;
  // Whether `value` as a whole is a form of a secret, long or short.
  bool isWhole(std::string_view value) const;
  // `text` with every occurrence of a long secret's form hidden: each run of bytes that belongs to
  // one occurrence or more becomes one "[redacted]", so that a secret inside or across another
  // leaves no byte of either showing, whatever the order of the forms.
  std::string hide(std::string_view text) const;

 private:
  std::deque<std::string> anywhere_;  // a deque never moves what it holds, so nothing is left unwiped
  std::deque<std::string> wholeOnly_;
};

// Whether a header's value is a credential or a session: Authorization, cookies, and the session
// headers of Apple's sign-in. Names compare without regard to ASCII case.
bool isSecretHeader(std::string_view name);
// Whether a JSON member, form field or query parameter of this name carries a secret (passwords,
// private keys, tokens, codes and verifiers, client secrets, SRP proofs).
bool isSecretField(std::string_view name);

// The credentials inside the secret headers among `headers`, for redaction wherever else they show
// (a peer that repeats a session it set, say): a bearer token, each cookie's value, a session
// header's value. Values shorter than 8 bytes are left out: they are no credential, and hiding
// them everywhere would blank out ordinary text.
std::vector<std::string> secretHeaderValues(const std::vector<std::pair<std::string, std::string>>& headers);

// The URL with the values of secret query parameters, and of parameters holding a known secret,
// redacted; then every long known secret elsewhere in it.
std::string redactURL(const std::string& url, const TraceSecrets& secrets);
// A header's value: "[redacted]" for a secret header or a value that is a known secret; a
// redirect's target as a URL; else the value with long known secrets hidden.
std::string redactHeaderValue(std::string_view name, const std::string& value, const TraceSecrets& secrets);
// A text body by its type: a form field by field, valid JSON member by member (nested ones
// included), anything else by the long known secrets alone.
std::string redactBody(const std::string& body, std::string_view contentType, const TraceSecrets& secrets);

}  // namespace quillbank::platform
