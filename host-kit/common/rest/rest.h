#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error/error.h"
#include "platform/form/form.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

// A small REST client over the platform's HTTP client, used by the kit's token clients: a
// request builder for headers, query values, form fields, files and a body, and a client that
// completes the headers, sends and reads a JSON answer.
namespace host_kit::common::rest {

// Header name (canonical form, "Content-Type") to its values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;
// Query or form name to its values, in the order added.
using Values = platform::form::Values;

// One file of a multipart body.
struct File {
  std::string Name;                               // the file name sent
  std::shared_ptr<platform::io::Reader> Content;  // the bytes; closed once the body is built
  std::string Type;                               // empty means "application/octet-stream"
};

class Request {
 public:
  explicit Request(std::string url);

  Request& Method(std::string method);
  // Appends a header value.
  Request& Add(std::string_view name, std::string value);
  // Replaces all values of a header.
  Request& Set(std::string_view name, std::string value);
  Request& Query(std::string name, std::string value);
  Request& Field(std::string name, std::string value);
  Request& File(std::string field_name, rest::File file);
  // The custom body: bytes or text sent unchanged, a stream sent as read, or a JSON value sent
  // in compact form.
  Request& Body(std::string bytes);
  Request& Body(std::shared_ptr<platform::io::Reader> stream);
  Request& Body(platform::json::OrderedJson value);
  // The request is a credential (its body carries a key, a password or a refresh token): a
  // redirect to another origin is not followed and the exchange ends with an error naming the
  // refused address (platform::http::Request::same_origin_redirects_only).
  Request& SameOriginRedirectsOnly();
  // The request carries a credential of the platform (the host user's tokens, the UAA tokens, their
  // refresh): the transport sends it only over https, or over http to a loopback address with no
  // proxy off the loopback, and refuses it before anything is sent otherwise
  // (platform::http::Request::carries_platform_credential).
  Request& CarriesPlatformCredential();

  // The HTTP request. The files' streams are read and closed (also when the build fails). A
  // multipart body whose field names, file names or content types hold CR, LF or NUL is refused.
  [[nodiscard]] platform::error::Outcome<platform::http::Request> Build();

  const std::string& method() const { return method_; }
  const std::string& url() const { return raw_url_; }
  const HeaderMap& header() const { return header_; }
  const Values& form_params() const { return form_params_; }
  bool same_origin_redirects_only() const { return same_origin_redirects_only_; }
  bool carries_platform_credential() const { return carries_platform_credential_; }

 private:
  platform::error::Error BuildBody(std::string* body, bool* has_body,
                                   std::shared_ptr<platform::io::Reader>* stream);
  platform::error::Error CheckFormParts() const;
  platform::error::Error BuildFormMultipart(std::string* body);

  std::string method_;
  std::string raw_url_;
  HeaderMap header_;
  Values query_params_;
  Values form_params_;
  std::map<std::string, std::vector<rest::File>> files_;
  std::variant<std::monostate, std::string, std::shared_ptr<platform::io::Reader>,
               platform::json::OrderedJson>
      body_;
  bool same_origin_redirects_only_ = false;
  bool carries_platform_credential_ = false;
};

Request NewRequest(std::string url);
Request GetRequest(std::string url);
Request PostRequest(std::string url);

// The error of an answer whose status is outside 200 to 299.
struct ErrorResponse : platform::error::ErrorPayload {
  int StatusCode = 0;
  std::string Message;  // the whole answer body (at most platform::http::kMaxTokenAnswerBytes)
  // "Error response from server. Status code: <code>; message: <body>", the body cut to
  // platform::text::kErrorBodyPrefix bytes (see platform::text::BoundedPrefix).
  std::string Text() const;
};

// "empty response body": a successful answer without a body where a JSON value was expected.
extern const platform::error::Error ErrEmptyResponseBody;
bool IsEmptyResponseBody(const platform::error::Error& err);

// Where Do puts a successful answer: a decoder of its first JSON value, or a sink that receives
// the body unchanged.
struct ResultHolder {
  std::function<platform::error::Error(const platform::json::Json&)> decode;
  std::string* writer = nullptr;
};

// Receives an error answer's body decoded as JSON; an error from it means it does not fit.
using ErrorHolder = std::function<platform::error::Error(const platform::json::Json&)>;

struct DoResult {
  // Absent when the request could not be built or sent. Its body has been read and closed.
  std::optional<platform::http::Response> response;
  platform::error::Error error;
};

class Client {
 public:
  // The client to send with; absent means the platform's default client.
  std::shared_ptr<platform::http::Client> HTTPClient;
  // Added to every request that lacks the name.
  HeaderMap DefaultHeader;

  // Builds and sends the request and reads the answer. Every answer body that is read (success,
  // error answer, writer) is bounded by platform::http::kMaxTokenAnswerBytes; past it Do fails
  // with the bound's error (after "Error reading response: " for an error answer).
  [[nodiscard]] DoResult Do(Request& request, const ResultHolder* result,
                            const ErrorHolder* error_holder) const;
};

// A client on the platform's default HTTP client with no default headers.
std::shared_ptr<Client> NewClient();

// The overall time limit of the default HTTP client's exchanges, body included.
inline constexpr std::chrono::seconds kDefaultTimeout{30};

// The process's default HTTP client: certificate checks on, proxies from the environment, and
// kDefaultTimeout for the whole exchange, so that a silent token service cannot hold a refresh
// for ever.
std::shared_ptr<platform::http::Client> DefaultHTTPClient();

}  // namespace host_kit::common::rest
