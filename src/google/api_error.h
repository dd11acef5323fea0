#pragma once
// Google's error answers: {"error":{"code","message","status","errors":[...]}}.
#include <string>

#include "platform/error.h"
#include "platform/http.h"

namespace quillbank::google {

// This class is a refusal by a Google API, with the status and Google's own message; its kind is
// `status`, so status() gives the HTTP status through any wrapping.
class ApiError : public platform::Error {
 public:
  ApiError(int code, std::string message, std::string reason);
  int code() const { return status(); }
  const std::string& googleMessage() const { return message_; }

 private:
  std::string message_;
};

// Reads an unsuccessful answer into an ApiError. The raw body is never quoted, since a peer may
// echo what it was sent.
ApiError readApiError(int status, const std::string& body);

}  // namespace quillbank::google
