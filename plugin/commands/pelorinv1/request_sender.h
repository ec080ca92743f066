#pragma once

#include <any>
#include <memory>

#include "core/detailed_response.h"
#include "platform/error/error.h"

namespace plugin::commands::pelorinv1 {

// What a request sender gives back: the operation's result model (a shared_ptr of the model
// type), its detailed response and its error, unchanged.
struct SendResult {
  std::any result;
  std::shared_ptr<core::DetailedResponse> response;
  platform::error::Error error;
};

// The seam between a command's runner and one operation of the database client.
class RequestSender {
 public:
  virtual ~RequestSender() = default;
  // options holds a std::shared_ptr to the sender's option record; any other type is a fault of
  // the program and stops it.
  virtual SendResult Send(const std::any& options) = 0;
};

class GetCapacityThroughputInformationRequestSender : public RequestSender {
 public:
  SendResult Send(const std::any& options) override;
};

class PutCapacityThroughputConfigurationRequestSender : public RequestSender {
 public:
  SendResult Send(const std::any& options) override;
};

class GetTrevalonEventsRequestSender : public RequestSender {
 public:
  SendResult Send(const std::any& options) override;
};

class PostTrevalonEventsRequestSender : public RequestSender {
 public:
  SendResult Send(const std::any& options) override;
};

class GetCurrentThroughputInformationRequestSender : public RequestSender {
 public:
  SendResult Send(const std::any& options) override;
};

}  // namespace plugin::commands::pelorinv1
