/*
 * Turns a transfer whose head has arrived into the caller's Response and serves its body on
 * demand. AnswerOf takes the head, decides whether to gunzip, and stacks the readers: the
 * transfer, then AnswerBody, then the optional bound. Drain handles an answer whose body nobody
 * wants.
 */
#include "platform/http/answer.h"

#include <utility>

#include "platform/http/body_limit.h"
#include "platform/http/transfer.h"
#include "platform/text/text.h"

namespace platform::http::internal {

using error::Error;

Response AnswerOf(std::shared_ptr<Transfer> transfer, const ClientOptions& o) {
  Response response;
  response.status_code = transfer->status_code();
  response.reason = transfer->reason();
  response.http_version = transfer->http_version();
  response.headers = transfer->TakeHeaders();
  bool gunzip = false;
  if (transfer->hop().added_gzip) {
    auto encoding = FindHeader(response.headers, "Content-Encoding");
    if (encoding && text::EqualFold(*encoding, "gzip")) {
      gunzip = true;
      // Both headers describe the packed bytes, which the caller never sees.
      std::erase_if(response.headers, [](const Header& h) {
        return text::EqualFold(h.name, "Content-Encoding") ||
               text::EqualFold(h.name, "Content-Length");
      });
    }
  }
  response.body = OpenBody(std::move(transfer), gunzip);
  if (o.max_body_bytes > 0) {
    // The bound wraps the gunzipping reader, so it counts decoded bytes.
    response.body = std::make_shared<BoundedBody>(response.body, o.max_body_bytes);
  }
  return response;
}

std::shared_ptr<io::Reader> OpenBody(std::shared_ptr<Transfer> transfer, bool gunzip) {
  // The address is taken before the pointer is moved from below.
  AnswerBody* body = &transfer->body_;
  body->gunzip_ = gunzip;
  // Shares the transfer's ownership: the transfer lives while its body is held.
  return std::shared_ptr<io::Reader>(std::move(transfer), body);
}

io::ReadResult AnswerBody::Read(char* buffer, size_t size) {
  if (closed_) return {0, {}};
  if (!gunzip_) return transfer_->Read(buffer, size);
  return Inflate(buffer, size);
}

void AnswerBody::Close() {
  if (closed_) return;
  closed_ = true;
  transfer_->Close();
}

io::ReadResult AnswerBody::Inflate(char* buffer, size_t size) {
  if (failure_) return {0, failure_};
  if (size == 0) return {0, {}};
  for (;;) {
    // The inflater reads straight from input_, so the buffer may be refilled only once its content
    // is used up.
    if (inflater_.NeedsInput() && !input_end_) {
      io::ReadResult r = transfer_->Read(input_, sizeof input_);
      if (r.error) return {0, r.error};
      if (r.n == 0) {
        input_end_ = true;
      } else {
        inflater_.Feed(input_, r.n);
      }
    }
    if (inflater_.NeedsInput() && input_end_) {
      // An empty body and the end after a whole gzip member both read as the end.
      if (inflater_.AtBoundary()) return {0, {}};
      return Fail("unexpected EOF");
    }
    auto step = inflater_.Inflate(buffer, size);
    if (step.error) return Fail(step.error.Message());
    // Zero bytes are not passed on, since a reader would take them for the end of the body.
    if (step.value > 0) return {step.value, {}};
  }
}

io::ReadResult AnswerBody::Fail(const std::string& text) {
  failure_ = Error(text, std::make_shared<TransportFailure>(FailureKind::kOther));
  // closed_ stays false, so that later reads give the kept failure and not a plain end.
  transfer_->Close();
  return {0, failure_};
}

void Drain(Transfer& transfer) {
  char scrap[2048];
  // At most 2048 bytes are read in total: after 1500, the next read asks for 548.
  for (size_t total = 0; total < sizeof scrap;) {
    io::ReadResult r = transfer.Read(scrap, sizeof scrap - total);
    if (r.error || r.n == 0) break;
    total += r.n;
  }
  transfer.Close();
}

}  // namespace platform::http::internal
