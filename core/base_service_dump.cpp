#include <fmt/format.h>

#include <algorithm>

#include "core/base_service.h"
#include "core/base_service_internal.h"
#include "core/logger.h"
#include "core/utils.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/url/url.h"

namespace core {

using platform::error::Error;
namespace http = platform::http;
namespace redact = platform::redact;

using internal::FailingAfter;
using internal::PrefixedReader;

namespace {

struct UrlParts {
  std::string host;    // host[:port], without user information
  std::string target;  // path and query, "/" when empty
};

// The host and target of a URL as a dump shows them: the URL's password is first hidden as the
// masker reads it, so that no part of it can land in either, whatever bytes it holds.
UrlParts SplitURL(std::string_view given) {
  const std::string masked = redact::Bounded(redact::Masker::kURL, given);
  const std::string_view url = masked;
  const platform::url::Parts split = platform::url::Split(url);
  UrlParts parts;
  // The user information (its password already hidden) is not part of the Host line.
  if (split.authority) {
    const size_t host_end = split.port ? split.port->end : split.host.end;
    parts.host = std::string(url.substr(split.host.begin, host_end - split.host.begin));
  }
  const size_t end = split.query ? split.query->end : split.path.end;
  const std::string_view target = url.substr(split.path.begin, end - split.path.begin);
  parts.target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return parts;
}

void AppendHeaders(std::string* out, const http::HeaderList& headers) {
  for (const auto& h : headers) {
    *out += h.name;
    *out += ": ";
    *out += redact::HeaderValue(h.name, h.value);
    *out += "\r\n";
  }
}

// A bounded prefix of a dumped body, masked as a whole before the cut, so that a cut can never
// show part of a secret.
void AppendBody(std::string* out, const std::string* body) {
  if (body == nullptr) return;
  *out += redact::Bounded(redact::Masker::kBody, *body, platform::text::kDumpBodyPrefix);
}

// The request line and headers of a request dump, with the empty line that ends them.
std::string RequestHead(const http::Request& req) {
  UrlParts parts = SplitURL(req.url);
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", req.method.empty() ? "GET" : req.method,
                                redact::Bounded(redact::Masker::kText, parts.target));
  out += "Host: " + parts.host + "\r\n";
  AppendHeaders(&out, req.headers);
  if (req.body != nullptr) {
    if (req.content_length) {
      out += fmt::format("Content-Length: {}\r\n", *req.content_length);
    } else {
      out += "Transfer-Encoding: chunked\r\n";
    }
  }
  if (req.method != "HEAD" && !http::FindHeader(req.headers, "Accept-Encoding") &&
      !http::FindHeader(req.headers, "Range")) {
    out += "Accept-Encoding: gzip\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace

std::string DumpRequest(const http::Request& req, const std::string* body) {
  std::string out = RequestHead(req);
  AppendBody(&out, body);
  return out;
}

std::string DumpResponse(const http::Response& resp, const std::string* body) {
  std::string out =
      fmt::format("{} {} {}\r\n", resp.http_version.empty() ? "HTTP/1.1" : resp.http_version,
                  resp.status_code, resp.reason);
  AppendHeaders(&out, resp.headers);
  out += "\r\n";
  AppendBody(&out, body);
  return out;
}

namespace {

// Reads from reader until out holds limit bytes, the stream ends or a read fails.
Error ReadAhead(platform::io::Reader& reader, size_t limit, std::string* out) {
  std::vector<char> buffer(32 * 1024);
  while (out->size() < limit) {
    auto r = reader.Read(buffer.data(), std::min(buffer.size(), limit - out->size()));
    if (r.error) return r.error;
    if (r.n == 0) break;
    out->append(buffer.data(), r.n);
  }
  return {};
}

// What the dump of a streamed body shows in place of what follows its bound.
constexpr std::string_view kStreamLeftOut = "... [the rest of the stream left out of the dump]";

// The line that stands in place of the body in the dump of an answer handed on as a stream.
constexpr std::string_view kStreamAnswerNote =
    "[body not read: the answer is a stream left to the caller]";

}  // namespace

namespace internal {

// Dump: at Debug, the request in its wire form, without changing what is sent. A body held in
// memory is shown from its text; a compressed body from its plain source, as its text before
// compression (the reader compresses only once it is read); a streamed body by at most the dump's
// bound of it: the masker's stream window for the bound is read ahead (the bound and the longest
// held secret more, within the masker's limit, so that one that starts before the bound is masked
// whole), and one byte more, to know whether more follows; the bytes read are put back in front
// of the rest of the stream. When the stream fails while it is read ahead, the body becomes those
// bytes followed by that failure, and no dump is written.
void DumpOutbound(Logger& logger, http::Request* req) {
  if (!req->body) {
    logger.Debug("Request:\n%s\n", DumpRequest(*req, nullptr));
    return;
  }
  auto* compressed = dynamic_cast<GzipCompressionReader*>(req->body.get());
  std::shared_ptr<platform::io::Reader> plain = compressed ? compressed->Source() : req->body;
  if (plain == nullptr) {
    // Compression already began: nothing of the text can be shown without changing the body.
    logger.Debug("Request:\n%s\n", RequestHead(*req));
    return;
  }
  if (auto* text = dynamic_cast<platform::io::StringReader*>(plain.get())) {
    logger.Debug("Request:\n%s\n", DumpRequest(*req, &text->data()));
    return;
  }
  const size_t bound = platform::text::kDumpBodyPrefix;
  const size_t window = redact::StreamWindow(bound);
  std::string ahead;
  Error err = ReadAhead(*plain, window + 1, &ahead);
  const bool more = !err && ahead.size() > bound;
  std::string shown;
  if (!err) {
    shown = redact::MaskPrefix(redact::Masker::kBody, std::string_view(ahead).substr(0, window),
                               bound, ahead.size() > window)
                .text;
  }
  auto put_back = err ? FailingAfter(std::move(ahead), err)
                      : std::make_shared<PrefixedReader>(std::move(ahead), plain);
  if (compressed) {
    compressed->ReplaceSource(std::move(put_back));
  } else {
    req->body = std::move(put_back);
  }
  if (err) {
    logger.Debug("error while attempting to log outbound request: %s", err.Message());
    return;
  }
  std::string dump = RequestHead(*req);
  dump += shown;
  if (more) dump += kStreamLeftOut;
  logger.Debug("Request:\n%s\n", dump);
}

// Dump: at Debug, the answer as received.
void DumpInbound(Logger& logger, http::Response* resp, AnswerBody body) {
  if (body == AnswerBody::kOmitted) {
    logger.Debug("Response:\n%s\n", DumpResponse(*resp, nullptr));
    return;
  }
  if (body == AnswerBody::kLeftToCaller) {
    logger.Debug("Response:\n%s\n", DumpResponse(*resp, nullptr) + std::string(kStreamAnswerNote));
    return;
  }
  std::string data;
  Error err = platform::io::ReadAll(*resp->body, &data);
  resp->body->Close();
  if (err) {
    resp->body = FailingAfter(std::move(data), err);
    logger.Debug("error while attempting to log inbound response: %s", err.Message());
    return;
  }
  logger.Debug("Response:\n%s\n", DumpResponse(*resp, &data));
  resp->body = platform::io::FromString(std::move(data));
}

}  // namespace internal

}  // namespace core
