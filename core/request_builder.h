#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/detailed_response.h"
#include "core/type_name.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace core {

// A readable stream that knows the name of the file it reads (its path).
class NamedReader : public platform::io::Reader {
 public:
  virtual std::string Name() const = 0;
};

// Opens a file for reading as a stream; error when it cannot be opened.
[[nodiscard]] platform::error::Outcome<std::shared_ptr<NamedReader>> OpenFileReader(
    const std::string& path);

// A value that has no use as a body (for the error naming its type).
struct OtherValue {
  std::string type_name;
};

// The contents of a form part or a non-JSON body: absent, a text, a stream, a value written as
// JSON, or another value that cannot be used.
using BodyValue = std::variant<std::monostate, std::string, std::shared_ptr<platform::io::Reader>,
                               platform::json::OrderedJson, platform::json::Json, OtherValue>;

// A value of any other type, for the errors that name it (such as a number, "int64").
template <class T>
BodyValue OtherBodyValue() {
  return OtherValue{ShortTypeName(typeid(T))};
}

struct FormData {
  std::string fileName;
  std::string contentType;
  BodyValue contents;
};

// Collects one HTTP request and builds it.
class RequestBuilder {
 public:
  std::string Method;
  // The parsed request URL (absolute http or https URL text); empty until resolved.
  std::string URL;
  // Request headers; names exactly as written.
  HeaderMap Header;
  // The body; nullptr for none.
  std::shared_ptr<platform::io::Reader> Body;
  std::map<std::string, std::vector<std::string>> Query;
  std::map<std::string, std::vector<FormData>> Form;
  bool EnableGzipCompression = false;

  explicit RequestBuilder(std::string method) : Method(std::move(method)) {}

  RequestBuilder& WithContext(platform::context::Context::Ptr ctx);

  // The URL from a path template: each "{name}" replaced by its value escaped as one path
  // segment, the path joined to serviceURL with exactly one "/" between them.
  [[nodiscard]] platform::error::Error ResolveRequestURL(
      std::string_view serviceURL, std::string_view path,
      const std::map<std::string, std::string>* pathParams);
  [[nodiscard]] platform::error::Error ResolveRequestURL(
      std::string_view serviceURL, std::string_view path,
      const std::map<std::string, std::string>& pathParams) {
    return ResolveRequestURL(serviceURL, path, &pathParams);
  }
  // The older way: segments and parameters appended in turn.
  [[nodiscard]] platform::error::Error ConstructHTTPURL(
      std::string_view serviceURL, const std::vector<std::string>& pathSegments,
      const std::vector<std::string>* pathParameters);

  RequestBuilder& AddQuery(std::string name, std::string value);
  // A JSON list converted with ConvertSlice and added as one value, joined with ",".
  [[nodiscard]] platform::error::Error AddQuerySlice(std::string param,
                                                     const platform::json::Json* slice);
  // Header under exactly name becomes the one value.
  RequestBuilder& AddHeader(std::string name, std::string value);
  RequestBuilder& AddFormData(std::string fieldName, std::string fileName, std::string contentType,
                              BodyValue contents);

  // Body: the JSON text of the value and a line break.
  [[nodiscard]] platform::error::Error SetBodyContentJSON(const platform::json::OrderedJson& body);
  [[nodiscard]] platform::error::Error SetBodyContentJSON(const platform::json::Json& body);
  RequestBuilder& SetBodyContentString(std::string body);
  RequestBuilder& SetBodyContentStream(std::shared_ptr<platform::io::Reader> body);
  // The first present content decides; contentType is not looked at. Errors: "No body content
  // provided", "Invalid type for non-JSON body content: %s".
  [[nodiscard]] platform::error::Error SetBodyContent(
      std::string_view contentType, const platform::json::OrderedJson* jsonContent,
      const platform::json::OrderedJson* jsonPatchContent, const BodyValue& nonJSONContent);

  // The HTTP request: form body, compression, headers, query and context. A multipart part whose
  // field name, file name or content type holds CR, LF or NUL is refused with the error of
  // platform::form::CheckFormPart before any part is written.
  [[nodiscard]] platform::error::Outcome<platform::http::Request> Build();

  const platform::context::Context::Ptr& ctx() const { return ctx_; }

 private:
  platform::context::Context::Ptr ctx_;
};

inline RequestBuilder NewRequestBuilder(std::string method) {
  return RequestBuilder(std::move(method));
}

// One path segment: letters, digits and - _ . ~ $ & + : = @ kept, every other byte %XX; the
// dot segments "." and ".." come out as %2E and %2E%2E.
std::string EscapePathSegment(std::string_view value);
// The canonical form of a header name (first letter and each letter after '-' upper case).
using platform::text::CanonicalHeaderKey;
// Headers as a transport header list, names as written.
platform::http::HeaderList ToHeaderList(const HeaderMap& headers);
HeaderMap ToHeaderMap(const platform::http::HeaderList& headers);
// The same, taking the names and values over from the list.
HeaderMap ToHeaderMap(platform::http::HeaderList&& headers);

}  // namespace core
