#include "core/request_builder.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/utils.h"
#include "platform/form/form.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace core {

using platform::error::Error;
using platform::form::CheckURL;
using platform::form::Escape;
using platform::form::EscapeQuery;

namespace {

constexpr platform::form::URLRules kServiceURLRules{.control_prefix = "net/url: "};

bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (!platform::text::IsTokenChar(c)) return false;
  }
  return true;
}

class FileReader : public NamedReader {
 public:
  FileReader(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  ~FileReader() override { Close(); }
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    if (file_ == nullptr) return {0, Error("read " + path_ + ": file already closed")};
    size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) return {0, Error("read " + path_ + ": read failed")};
    return {n, {}};
  }
  void Close() override {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  std::string Name() const override { return path_; }

 private:
  std::FILE* file_;
  std::string path_;
};

const std::vector<std::string>* HeaderValues(const HeaderMap& header, const std::string& name) {
  auto it = header.find(name);
  return it == header.end() ? nullptr : &it->second;
}

// The multipart part's content.
Error WritePartContent(const std::string& contentType, const BodyValue& content, std::string* out) {
  if (const auto* reader = std::get_if<std::shared_ptr<platform::io::Reader>>(&content)) {
    if (*reader == nullptr)
      return Error("Error: unable to determine the type of 'content' provided");
    return platform::io::ReadAll(**reader, out);
  }
  if (IsJSONMimeType(contentType) || IsJSONPatchMimeType(contentType)) {
    platform::error::Outcome<std::string> text;
    if (const auto* s = std::get_if<std::string>(&content)) {
      text = platform::json::Write(platform::json::Json(*s));
    } else if (const auto* j = std::get_if<platform::json::Json>(&content)) {
      text = platform::json::Write(*j);
    } else if (const auto* o = std::get_if<platform::json::OrderedJson>(&content)) {
      text = platform::json::Write(*o);
    } else {
      return Error("Error: unable to determine the type of 'content' provided");
    }
    if (!text.ok()) return text.error;
    *out += text.value;
    out->push_back('\n');
    return {};
  }
  if (const auto* s = std::get_if<std::string>(&content)) {
    *out += *s;
    return {};
  }
  return Error("Error: unable to determine the type of 'content' provided");
}

}  // namespace

std::string EscapePathSegment(std::string_view value) {
  // A segment of only "." or ".." would be a dot segment that a server or proxy may resolve
  // against its neighbours; escaped, it stays a name of its own.
  if (value == "." || value == "..") return value.size() == 1 ? "%2E" : "%2E%2E";
  return Escape(value, "-_.~$&+:=@", false);
}

platform::http::HeaderList ToHeaderList(const HeaderMap& headers) {
  platform::http::HeaderList list;
  // Room for the few headers the request pipeline adds (user agent, authorization, compression).
  size_t count = 0;
  for (const auto& entry : headers) count += entry.second.size();
  list.reserve(count + 4);
  for (const auto& [name, values] : headers) {
    for (const auto& value : values) list.push_back({name, value});
  }
  return list;
}

HeaderMap ToHeaderMap(const platform::http::HeaderList& headers) {
  HeaderMap map;
  for (const auto& h : headers) map[h.name].push_back(h.value);
  return map;
}

HeaderMap ToHeaderMap(platform::http::HeaderList&& headers) {
  HeaderMap map;
  for (auto& h : headers) map[std::move(h.name)].push_back(std::move(h.value));
  return map;
}

platform::error::Outcome<std::shared_ptr<NamedReader>> OpenFileReader(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {nullptr, Error("open " + path + ": cannot open the file")};
  return {std::make_shared<FileReader>(file, path), {}};
}

RequestBuilder& RequestBuilder::WithContext(platform::context::Context::Ptr ctx) {
  ctx_ = std::move(ctx);
  return *this;
}

Error RequestBuilder::ResolveRequestURL(std::string_view serviceURL, std::string_view path,
                                        const std::map<std::string, std::string>* pathParams) {
  if (serviceURL.empty()) return Error("service URL is empty");
  // Room for the path as given, a "/" between and a few escaped braces: without parameters the
  // URL is made in one allocation.
  std::string url;
  url.reserve(serviceURL.size() + 1 + path.size() + 8);
  url.append(serviceURL);
  if (!path.empty()) {
    // The path with its placeholders filled in; the path as given when there are no parameters.
    std::string p;
    if (pathParams != nullptr) {
      p = path;
      for (const auto& [name, value] : *pathParams) {
        if (value.empty()) return Error(fmt::format("path parameter '{}' is empty", name));
        const std::string placeholder = "{" + name + "}";
        const std::string escaped = EscapePathSegment(value);
        size_t pos = 0;
        while ((pos = p.find(placeholder, pos)) != std::string::npos) {
          p.replace(pos, placeholder.size(), escaped);
          pos += escaped.size();
        }
      }
    }
    std::string_view rest = pathParams != nullptr ? std::string_view(p) : path;
    if (url.back() == '/') {
      if (rest.front() == '/') rest.remove_prefix(1);
    } else if (rest.front() != '/') {
      url.push_back('/');
    }
    // A placeholder left without a parameter travels escaped.
    url.reserve(url.size() + rest.size() + 8);
    for (char c : rest) {
      if (c == '{' || c == '}') {
        url += c == '{' ? "%7B" : "%7D";
      } else {
        url.push_back(c);
      }
    }
  }
  if (auto err = CheckURL(url, kServiceURLRules))
    return Error("error parsing service URL: " + err.Message());
  URL = std::move(url);
  return {};
}

Error RequestBuilder::ConstructHTTPURL(std::string_view serviceURL,
                                       const std::vector<std::string>& pathSegments,
                                       const std::vector<std::string>* pathParameters) {
  if (serviceURL.empty()) return Error("service URL is empty");
  if (auto err = CheckURL(serviceURL, kServiceURLRules)) {
    return Error("error parsing service URL: " + err.Message());
  }
  // The segments go at the end of the path, before the query and the fragment as the URL
  // splitter finds them.
  const size_t path_end = platform::url::Split(serviceURL).path.end;
  std::string url(serviceURL.substr(0, path_end));
  const std::string_view query_and_fragment = serviceURL.substr(path_end);
  auto append = [&](const std::string& piece) {
    url.push_back('/');
    url += Escape(piece, "-_.~$&+:=@/", false);
  };
  for (size_t i = 0; i < pathSegments.size(); ++i) {
    if (!pathSegments[i].empty()) append(pathSegments[i]);
    if (pathParameters != nullptr && i < pathParameters->size()) {
      if ((*pathParameters)[i].empty()) {
        return Error(fmt::format("path parameter '[{}]' is empty", i));
      }
      append((*pathParameters)[i]);
    }
  }
  URL = url.append(query_and_fragment);
  return {};
}

RequestBuilder& RequestBuilder::AddQuery(std::string name, std::string value) {
  Query[std::move(name)].push_back(std::move(value));
  return *this;
}

Error RequestBuilder::AddQuerySlice(std::string param, const platform::json::Json* slice) {
  auto converted = ConvertSlice(slice);
  if (!converted.ok()) return converted.error;
  std::string joined;
  for (size_t i = 0; i < converted.value.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += converted.value[i];
  }
  AddQuery(std::move(param), std::move(joined));
  return {};
}

RequestBuilder& RequestBuilder::AddHeader(std::string name, std::string value) {
  auto& values = Header[std::move(name)];
  values.clear();
  values.push_back(std::move(value));
  return *this;
}

RequestBuilder& RequestBuilder::AddFormData(std::string fieldName, std::string fileName,
                                            std::string contentType, BodyValue contents) {
  if (fileName.empty()) {
    if (const auto* reader = std::get_if<std::shared_ptr<platform::io::Reader>>(&contents)) {
      if (auto named = std::dynamic_pointer_cast<NamedReader>(*reader)) {
        std::string path = named->Name();
        size_t slash = path.find_last_of('/');
        fileName = slash == std::string::npos ? path : path.substr(slash + 1);
      }
    }
  }
  Form[std::move(fieldName)].push_back(
      FormData{std::move(fileName), std::move(contentType), std::move(contents)});
  return *this;
}

namespace {
// The JSON text and a line break; an empty body when the value has no JSON form.
template <class J>
Error JsonBody(const J& value, std::shared_ptr<platform::io::Reader>* body) {
  auto text = platform::json::Write(value);
  if (!text.ok()) {
    *body = platform::io::FromString("");
    return text.error;
  }
  *body = platform::io::FromString(text.value + "\n");
  return {};
}
}  // namespace

Error RequestBuilder::SetBodyContentJSON(const platform::json::OrderedJson& body) {
  return JsonBody(body, &Body);
}

Error RequestBuilder::SetBodyContentJSON(const platform::json::Json& body) {
  return JsonBody(body, &Body);
}

RequestBuilder& RequestBuilder::SetBodyContentString(std::string body) {
  Body = platform::io::FromString(std::move(body));
  return *this;
}

RequestBuilder& RequestBuilder::SetBodyContentStream(std::shared_ptr<platform::io::Reader> body) {
  Body = std::move(body);
  return *this;
}

Error RequestBuilder::SetBodyContent(std::string_view /*contentType*/,
                                     const platform::json::OrderedJson* jsonContent,
                                     const platform::json::OrderedJson* jsonPatchContent,
                                     const BodyValue& nonJSONContent) {
  if (jsonContent != nullptr) return SetBodyContentJSON(*jsonContent);
  if (jsonPatchContent != nullptr) return SetBodyContentJSON(*jsonPatchContent);
  if (const auto* s = std::get_if<std::string>(&nonJSONContent)) {
    SetBodyContentString(*s);
    return {};
  }
  if (const auto* reader = std::get_if<std::shared_ptr<platform::io::Reader>>(&nonJSONContent)) {
    if (*reader != nullptr) {
      Body = *reader;
      return {};
    }
    return Error("No body content provided");
  }
  if (std::holds_alternative<std::monostate>(nonJSONContent)) {
    return Error("No body content provided");
  }
  std::string type_name = "json";
  if (const auto* other = std::get_if<OtherValue>(&nonJSONContent)) type_name = other->type_name;
  return Error("Invalid type for non-JSON body content: " + type_name);
}

namespace {

using FormFields = std::map<std::string, std::vector<FormData>>;

// The url-encoded form: every value of every field, all of them texts.
Error UrlEncodedFormBody(const FormFields& form, std::string* out) {
  platform::form::Values fields;
  for (const auto& [name, parts] : form) {
    for (const auto& part : parts) {
      const auto* text = std::get_if<std::string>(&part.contents);
      if (text == nullptr) {
        return Error("Error: unable to determine the type of 'content' provided");
      }
      fields[name].push_back(*text);
    }
  }
  *out = platform::form::Encode(fields);
  return {};
}

// The multipart form and its content type. A name or type that would end a part's header line
// early is refused before any part is written.
Error MultipartFormBody(const FormFields& form, std::string* out, std::string* content_type) {
  for (const auto& [name, parts] : form) {
    for (const auto& part : parts) {
      if (auto err = platform::form::CheckFormPart(name, part.fileName, part.contentType)) {
        return err;
      }
    }
  }
  platform::form::MultipartWriter writer;
  for (const auto& [name, parts] : form) {
    for (const auto& part : parts) {
      std::string* content = writer.CreateFormPart(name, part.fileName, part.contentType);
      if (auto err = WritePartContent(part.contentType, part.contents, content)) return err;
    }
  }
  *content_type = writer.ContentType();
  *out = writer.Finish();
  return {};
}

// A form replaces the body: url-encoded under exactly that content type, else multipart (which
// sets the content type). A failure leaves the body and the headers as they were.
Error SetFormBody(const FormFields& form, HeaderMap& header,
                  std::shared_ptr<platform::io::Reader>& body) {
  if (form.empty()) return {};
  std::string text;
  const auto* type = HeaderValues(header, "Content-Type");
  if (type != nullptr && !type->empty() && (*type)[0] == "application/x-www-form-urlencoded") {
    if (auto err = UrlEncodedFormBody(form, &text)) return err;
  } else {
    std::string content_type;
    if (auto err = MultipartFormBody(form, &text, &content_type)) return err;
    header["Content-Type"] = {std::move(content_type)};
  }
  body = platform::io::FromString(std::move(text));
  return {};
}

// A body held in memory declares its length; a stream does not.
std::optional<int64_t> DeclaredBodyLength(const std::shared_ptr<platform::io::Reader>& body) {
  if (auto* in_memory = dynamic_cast<platform::io::StringReader*>(body.get())) {
    return static_cast<int64_t>(in_memory->data().size());
  }
  return std::nullopt;
}

// With compression on, a body not already gzip-encoded is compressed while it is sent, so its
// length is no longer known.
void CompressBody(bool enabled, HeaderMap& header, std::shared_ptr<platform::io::Reader>& body,
                  std::optional<int64_t>& length) {
  if (body == nullptr || !enabled) return;
  const auto* encodings = HeaderValues(header, "Content-Encoding");
  if (encodings != nullptr && SliceContains(*encodings, "gzip")) return;
  body = NewGzipCompressionReader(body).value;
  length.reset();
  header["Content-Encoding"].push_back("gzip");
}

// The method must be a token, and the URL must have been resolved.
Error CheckRequestLine(const std::string& method, const std::string& url) {
  if (!ValidMethod(method)) return Error(fmt::format("net/http: invalid method \"{}\"", method));
  if (url.empty()) return Error("net/http: nil Context or URL");
  return {};
}

}  // namespace

platform::error::Outcome<platform::http::Request> RequestBuilder::Build() {
  using platform::error::Fail;
  if (auto err = SetFormBody(Form, Header, Body)) return Fail<platform::http::Request>(err);
  std::shared_ptr<platform::io::Reader> body = Body;
  std::optional<int64_t> length = DeclaredBodyLength(body);
  CompressBody(EnableGzipCompression, Header, body, length);
  std::string method = Method.empty() ? "GET" : Method;
  if (auto err = CheckRequestLine(method, URL)) return Fail<platform::http::Request>(err);

  platform::http::Request req;
  req.method = std::move(method);
  // Query: the URL's own values, then the builder's, sorted by name; the fragment is not sent.
  req.url = platform::form::MergeQuery(URL, Query, /*keep_fragment=*/false);
  req.headers = ToHeaderList(Header);
  req.body = std::move(body);
  req.content_length = length;
  req.ctx = ctx_ ? ctx_ : platform::context::Context::Background();
  return platform::error::Ok(std::move(req));
}

}  // namespace core
