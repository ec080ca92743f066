#include "platform/form/form.h"

#include <optional>
#include <random>

#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace platform::form {
namespace {

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 30; ++i) {
    unsigned v = device() & 0xff;
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

}  // namespace

std::string Escape(std::string_view value, std::string_view keep, bool space_as_plus) {
  return text::PercentEscaped(value, keep, space_as_plus);
}

std::string EscapeQuery(std::string_view value) { return Escape(value, "-_.~", true); }

std::string Encode(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const std::string& value : list) {
      if (!out.empty()) out.push_back('&');
      out += EscapeQuery(name);
      out.push_back('=');
      out += EscapeQuery(value);
    }
  }
  return out;
}

void ParseQuery(std::string_view query, Values* values) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string name, value;
    if (!text::UnescapeQuery(pair.substr(0, eq), &name)) continue;
    if (eq != std::string_view::npos && !text::UnescapeQuery(pair.substr(eq + 1), &value)) {
      continue;
    }
    (*values)[name].push_back(std::move(value));
  }
}

std::string MergeQuery(std::string_view url, const Values& more, bool keep_fragment) {
  const url::Parts parts = url::Split(url);
  Values values;
  if (parts.query) ParseQuery(parts.query->Of(url), &values);
  for (const auto& [name, list] : more) {
    for (const std::string& value : list) values[name].push_back(value);
  }
  std::string out(url.substr(0, parts.path.end));
  const std::string encoded = Encode(values);
  if (!encoded.empty()) out.append("?").append(encoded);
  if (keep_fragment && parts.fragment) out.append(url.substr(parts.fragment->begin - 1));
  return out;
}

error::Error CheckURL(std::string_view url, URLRules rules) {
  // Every request's URL passes here: the text is made only for a failure. It quotes the URL with
  // its password masked.
  auto fail = [url](std::string_view detail) {
    std::string text = "parse \"";
    text.append(redact::Bounded(redact::Masker::kURL, url)).append("\": ").append(detail);
    return error::Error(std::move(text));
  };
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) {
      return fail(std::string(rules.control_prefix) + "invalid control character in URL");
    }
  }
  // Before the query and the fragment as the URL splitter finds them.
  const std::string_view escaped =
      rules.escapes_in_query ? url : url.substr(0, url::Split(url).path.end);
  for (size_t i = escaped.find('%'); i != std::string_view::npos; i = escaped.find('%', i + 1)) {
    if (i + 2 >= escaped.size() || text::HexValue(escaped[i + 1]) < 0 ||
        text::HexValue(escaped[i + 2]) < 0) {
      // An escape that touches the password is not shown either, so that no byte of it reaches
      // the text.
      const std::string_view escape = escaped.substr(i, 3);
      const std::optional<url::Range> password = redact::URLPassword(url);
      const bool secret = password && i < password->end && i + escape.size() > password->begin;
      return fail("invalid URL escape \"" + std::string(secret ? redact::kPasswordMark : escape) +
                  "\"");
    }
  }
  return {};
}

std::string EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

error::Error CheckFormPart(std::string_view field, std::string_view filename,
                           std::string_view content_type) {
  const std::pair<std::string_view, std::string_view> kParts[] = {
      {"field name", field}, {"file name", filename}, {"content type", content_type}};
  for (const auto& [what, value] : kParts) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) continue;
    return error::Error("multipart form part: the " + std::string(what) + " " + text::Quote(value) +
                        " holds a CR, LF or NUL character");
  }
  return {};
}

MultipartWriter::MultipartWriter() : boundary_(RandomBoundary()) {}

MultipartWriter::MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

std::string MultipartWriter::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string* MultipartWriter::CreateFormPart(std::string_view field, std::string_view filename,
                                             std::string_view content_type) {
  body_ += body_.empty() ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: form-data; name=\"";
  body_ += EscapeQuotes(field);
  body_ += '"';
  if (!filename.empty()) {
    body_ += "; filename=\"";
    body_ += EscapeQuotes(filename);
    body_ += '"';
  }
  body_ += "\r\n";
  if (!content_type.empty()) {
    body_ += "Content-Type: ";
    body_ += content_type;
    body_ += "\r\n";
  }
  body_ += "\r\n";
  return &body_;
}

std::string MultipartWriter::Finish() {
  body_ += body_.empty() ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "--\r\n";
  return std::move(body_);
}

}  // namespace platform::form
