#include "platform/error/error.h"

namespace platform::error {

Error::Error(std::string message)
    : state_(std::make_shared<const State>(State{std::move(message), nullptr})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorPayload> payload)
    : state_(std::make_shared<const State>(State{std::move(message), std::move(payload)})) {}

const std::string& Error::Message() const {
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

const std::shared_ptr<const ErrorPayload>& Error::PayloadBase() const {
  static const std::shared_ptr<const ErrorPayload> kNone;
  return state_ ? state_->payload : kNone;
}

Error Error::WithMessage(std::string message) const {
  return Error(std::move(message), PayloadBase());
}

}  // namespace platform::error
