#pragma once

// Internal to platform/http: what becomes of a hop's answer. The final one goes to the caller with
// its body readable from the transfer (gunzipped when this side asked for gzip, bounded by the
// client's bound); a redirect's is let go before the next hop.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/error/error.h"
#include "platform/gzip/gzip.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"

namespace platform::http::internal {

class Transfer;

// The answer body as the caller reads it, gunzipped when this side asked for gzip. It lives inside
// its transfer (see OpenBody), so that an answer costs one allocation for both.
class AnswerBody : public io::Reader {
 public:
  explicit AnswerBody(Transfer* transfer) : transfer_(transfer) {}

  io::ReadResult Read(char* buffer, size_t size) override;
  void Close() override;

 private:
  friend std::shared_ptr<io::Reader> OpenBody(std::shared_ptr<Transfer> transfer, bool gunzip);
  io::ReadResult Inflate(char* buffer, size_t size);
  io::ReadResult Fail(const std::string& text);

  Transfer* transfer_;
  bool gunzip_ = false;
  bool closed_ = false;
  gzip::Inflater inflater_;
  bool input_end_ = false;
  char input_[16384];
  error::Error failure_;
};

// The transfer's answer body for the caller; it keeps the transfer alive while it is held.
std::shared_ptr<io::Reader> OpenBody(std::shared_ptr<Transfer> transfer, bool gunzip);

// The final answer for the caller: its head, and its body (gunzipped when this side asked for
// gzip, bounded by the client's bound) reading from the transfer.
Response AnswerOf(std::shared_ptr<Transfer> transfer, const ClientOptions& options);

// Lets a short body go, so that the connection can serve the next hop, and ends the exchange.
void Drain(Transfer& transfer);

}  // namespace platform::http::internal
