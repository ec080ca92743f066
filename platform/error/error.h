#pragma once

#include <memory>
#include <string>
#include <utility>

namespace platform::error {

// Base of the typed payloads an Error can carry (an authentication failure's detailed response,
// a transport failure's kind, the kit's identity-service errors). Read back with Error::Payload<T>.
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
};

// The one error value of every layer. Empty means success; a failure carries its text and,
// optionally, a typed payload. Cheap to copy: the state is shared and immutable.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  Error(std::string message, std::shared_ptr<const ErrorPayload> payload);

  // True when this is a failure.
  explicit operator bool() const { return state_ != nullptr; }
  bool ok() const { return state_ == nullptr; }

  // The failure's text; empty for success. A failure may also have an empty text.
  const std::string& Message() const;

  const std::shared_ptr<const ErrorPayload>& PayloadBase() const;

  // The payload when it is of type T (or derived from it), else nullptr.
  template <class T>
  std::shared_ptr<const T> Payload() const {
    return std::dynamic_pointer_cast<const T>(PayloadBase());
  }

  // A failure with the same payload and a new text.
  Error WithMessage(std::string message) const;

 private:
  struct State {
    std::string message;
    std::shared_ptr<const ErrorPayload> payload;
  };
  std::shared_ptr<const State> state_;
};

// A value beside its error, for fallible calls that produce one value. On failure the value is
// whatever the call could produce (often default-constructed).
template <class T>
struct [[nodiscard]] Outcome {
  T value{};
  Error error;

  bool ok() const { return error.ok(); }
};

template <class T>
Outcome<T> Ok(T value) {
  return Outcome<T>{std::move(value), Error()};
}

template <class T>
Outcome<T> Fail(Error error) {
  return Outcome<T>{T{}, std::move(error)};
}

}  // namespace platform::error
