#include "host-kit/common/rest/rest.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/form/form.h"
#include "platform/http/token_timeout.h"
#include "platform/redact/redact.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"

namespace host_kit::common::rest {

using platform::error::Error;
using platform::error::Outcome;
using platform::text::EqualFold;

const Error ErrEmptyResponseBody("empty response body");

namespace {

bool AllBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Request::Request(std::string url) : raw_url_(std::move(url)) {}

Request& Request::Method(std::string method) {
  method_ = std::move(method);
  return *this;
}

Request& Request::Add(std::string_view name, std::string value) {
  header_[platform::text::CanonicalHeaderKey(name)].push_back(std::move(value));
  return *this;
}

Request& Request::Set(std::string_view name, std::string value) {
  header_[platform::text::CanonicalHeaderKey(name)] = {std::move(value)};
  return *this;
}

Request& Request::Query(std::string name, std::string value) {
  query_params_[std::move(name)].push_back(std::move(value));
  return *this;
}

Request& Request::Field(std::string name, std::string value) {
  form_params_[std::move(name)].push_back(std::move(value));
  return *this;
}

Request& Request::File(std::string field_name, rest::File file) {
  files_[std::move(field_name)].push_back(std::move(file));
  return *this;
}

Request& Request::Body(std::string bytes) {
  body_ = std::move(bytes);
  return *this;
}

Request& Request::Body(std::shared_ptr<platform::io::Reader> stream) {
  body_ = std::move(stream);
  return *this;
}

Request& Request::Body(platform::json::OrderedJson value) {
  body_ = std::move(value);
  return *this;
}

Request& Request::SameOriginRedirectsOnly() {
  same_origin_redirects_only_ = true;
  return *this;
}

Request& Request::CarriesPlatformCredential() {
  carries_platform_credential_ = true;
  return *this;
}

// A field name, file name or content type that would break a part's header lines is refused
// before any part is written.
Error Request::CheckFormParts() const {
  for (const auto& [field, files] : files_) {
    for (const rest::File& file : files) {
      if (Error err = platform::form::CheckFormPart(field, file.Name, file.Type)) return err;
    }
  }
  for (const auto& [name, values] : form_params_) {
    if (Error err = platform::form::CheckFormPart(name, "", "")) return err;
  }
  return Error();
}

Error Request::BuildFormMultipart(std::string* body) {
  platform::form::MultipartWriter writer;
  Error failure = CheckFormParts();
  for (auto& [field, files] : files_) {
    for (rest::File& file : files) {
      if (failure) break;
      std::string* content = writer.CreateFormPart(
          field, file.Name, file.Type.empty() ? "application/octet-stream" : file.Type);
      if (file.Content) failure = platform::io::ReadAll(*file.Content, content);
    }
  }
  if (!failure) {
    for (const auto& [name, values] : form_params_) {
      for (const std::string& value : values) *writer.CreateFormPart(name, "", "") += value;
    }
    *body = writer.Finish();
    header_["Content-Type"] = {writer.ContentType()};
  }
  // Every file is closed once, whether the body could be written or not.
  for (auto& [field, files] : files_) {
    for (rest::File& file : files) {
      if (file.Content) file.Content->Close();
    }
  }
  return failure;
}

Error Request::BuildBody(std::string* body, bool* has_body,
                         std::shared_ptr<platform::io::Reader>* stream) {
  *has_body = false;
  if (!files_.empty()) {
    *has_body = true;
    return BuildFormMultipart(body);
  }
  if (!form_params_.empty()) {
    *has_body = true;
    *body = platform::form::Encode(form_params_);
    header_["Content-Type"] = {"application/x-www-form-urlencoded"};
    return Error();
  }
  if (auto* bytes = std::get_if<std::string>(&body_)) {
    *has_body = true;
    *body = *bytes;
  } else if (auto* reader = std::get_if<std::shared_ptr<platform::io::Reader>>(&body_)) {
    *stream = *reader;
  } else if (auto* value = std::get_if<platform::json::OrderedJson>(&body_)) {
    auto encoded = platform::json::Write(*value);
    if (!encoded.ok()) return Error("Invalid JSON request: " + encoded.error.Message());
    *has_body = true;
    *body = std::move(encoded.value);
  }
  return Error();
}

Outcome<platform::http::Request> Request::Build() {
  platform::http::Request out;
  out.method = method_;
  out.url = raw_url_;
  out.same_origin_redirects_only = same_origin_redirects_only_;
  out.carries_platform_credential = carries_platform_credential_;
  if (!raw_url_.empty() && !query_params_.empty()) {
    if (Error err =
            platform::form::CheckURL(raw_url_, {.control_prefix = "", .escapes_in_query = false}))
      return platform::error::Fail<platform::http::Request>(err);
    out.url = platform::form::MergeQuery(raw_url_, query_params_, /*keep_fragment=*/true);
  }
  std::string body;
  bool has_body = false;
  std::shared_ptr<platform::io::Reader> stream;
  if (Error err = BuildBody(&body, &has_body, &stream)) {
    return platform::error::Fail<platform::http::Request>(err);
  }
  if (has_body) {
    out.content_length = static_cast<int64_t>(body.size());
    out.body = platform::io::FromString(std::move(body));
  } else if (stream) {
    out.body = stream;
  }
  for (const auto& [name, values] : header_) {
    for (const std::string& value : values) out.headers.push_back({name, value});
  }
  return platform::error::Ok(std::move(out));
}

Request NewRequest(std::string url) { return Request(std::move(url)); }
Request GetRequest(std::string url) { return Request(std::move(url)).Method("GET"); }
Request PostRequest(std::string url) { return Request(std::move(url)).Method("POST"); }

std::string ErrorResponse::Text() const {
  return fmt::format("Error response from server. Status code: {}; message: {}", StatusCode,
                     platform::redact::Bounded(platform::redact::Masker::kHeld, Message,
                                               platform::text::kErrorBodyPrefix));
}

bool IsEmptyResponseBody(const Error& err) {
  return err && err.Message() == ErrEmptyResponseBody.Message() && !err.PayloadBase();
}

std::shared_ptr<platform::http::Client> DefaultHTTPClient() {
  static const std::shared_ptr<platform::http::Client> client = [] {
    platform::http::ClientOptions options;
    options.timeout = platform::http::TokenTimeout(kDefaultTimeout);
    return std::make_shared<platform::http::Client>(std::move(options));
  }();
  return client;
}

std::shared_ptr<Client> NewClient() { return std::make_shared<Client>(); }

namespace {

// Each default header that the request lacks under any letter case, with all its values; then
// Accept and Content-Type "application/json" where absent, also for a request without a body.
void CompleteHeaders(const HeaderMap& defaults, platform::http::HeaderList& headers) {
  for (const auto& entry : defaults) {
    const std::string& name = entry.first;
    const auto& values = entry.second;
    const bool present = std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
      return EqualFold(header.name, name);
    });
    if (present) continue;
    for (const std::string& value : values) headers.push_back({name, value});
  }
  if (!platform::http::FindHeader(headers, "Accept")) {
    headers.push_back({"Accept", "application/json"});
  }
  if (!platform::http::FindHeader(headers, "Content-Type")) {
    headers.push_back({"Content-Type", "application/json"});
  }
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The answer's bytes, as far as they could be read.
struct AnswerBytes {
  std::string bytes;
  Error read_error;
};

// Reads the body of an error answer, or of a success when a holder wants it; closes it in every
// case. Token answers are small; a bound keeps a hostile or broken service (a gzip answer that
// unpacks to gigabytes, an endless error page) from filling memory or the error text.
AnswerBytes ReadAnswer(platform::http::Response& response, bool wanted) {
  AnswerBytes out;
  if (!response.body) return out;
  std::shared_ptr<platform::io::Reader> body =
      platform::http::BoundBody(response.body, platform::http::kMaxTokenAnswerBytes);
  if (wanted) out.read_error = platform::io::ReadAll(*body, &out.bytes);
  body->Close();
  return out;
}

// An error answer: a JSON body that the error holder takes is no error (the caller inspects its
// holder); anything else is an ErrorResponse.
Error ErrorAnswer(int status, AnswerBytes answer, const ErrorHolder* error_holder) {
  if (answer.read_error) {
    return Error("Error reading response: " + answer.read_error.Message(),
                 answer.read_error.PayloadBase());
  }
  if (!answer.bytes.empty() && error_holder != nullptr && *error_holder) {
    auto parsed = platform::json::Parse(answer.bytes);
    if (parsed.ok() && !(*error_holder)(parsed.value)) return Error();
  }
  auto payload = std::make_shared<ErrorResponse>();
  payload->StatusCode = status;
  payload->Message = std::move(answer.bytes);
  return Error(payload->Text(), payload);
}

// A successful answer goes to the result holder: unchanged to a writer, else its first JSON value
// to the decoder.
Error SuccessAnswer(const AnswerBytes& answer, const ResultHolder* result) {
  if (result == nullptr) return Error();
  if (answer.read_error) return answer.read_error;
  if (result->writer != nullptr) {
    result->writer->append(answer.bytes);
    return Error();
  }
  if (AllBlank(answer.bytes)) return ErrEmptyResponseBody;
  auto parsed = platform::json::ParseFirst(answer.bytes);
  if (!parsed.ok()) return parsed.error;
  return result->decode ? result->decode(parsed.value) : Error();
}

}  // namespace

DoResult Client::Do(Request& request, const ResultHolder* result,
                    const ErrorHolder* error_holder) const {
  DoResult out;
  auto built = request.Build();
  if (!built.ok()) {
    out.error = built.error;
    return out;
  }
  CompleteHeaders(DefaultHeader, built.value.headers);
  std::shared_ptr<platform::http::Client> client = HTTPClient ? HTTPClient : DefaultHTTPClient();
  auto sent = client->Send(std::move(built.value));
  if (!sent.ok()) {
    out.error = sent.error;
    return out;
  }
  out.response = std::move(sent.value);
  const int status = out.response->status_code;
  const bool success = IsSuccess(status);
  AnswerBytes answer = ReadAnswer(*out.response, /*wanted=*/!success || result != nullptr);
  out.error = success ? SuccessAnswer(answer, result)
                      : ErrorAnswer(status, std::move(answer), error_holder);
  return out;
}

}  // namespace host_kit::common::rest
