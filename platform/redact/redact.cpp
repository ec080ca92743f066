#include "platform/redact/redact.h"

#include <algorithm>
#include <array>

#include "platform/text/text.h"

namespace platform::redact {

namespace {

// Headers of the protocol and of this system that never carry a credential. Whatever is not
// listed is masked, so that a header added later cannot leak by being forgotten here.
constexpr std::array<std::string_view, 47> kShownHeaders = {
    "Accept",
    "Accept-Charset",
    "Accept-Encoding",
    "Accept-Language",
    "Accept-Ranges",
    "Age",
    "Allow",
    "Cache-Control",
    "Connection",
    "Content-Disposition",
    "Content-Encoding",
    "Content-Language",
    "Content-Length",
    "Content-Location",
    "Content-Range",
    "Content-Type",
    "Date",
    "ETag",
    "Expect",
    "Expires",
    "Host",
    "If-Match",
    "If-Modified-Since",
    "If-None-Match",
    "If-Range",
    "If-Unmodified-Since",
    "Keep-Alive",
    "Last-Modified",
    "Link",
    "Location",
    "Max-Forwards",
    "Pragma",
    "Range",
    "Referer",
    "Retry-After",
    "Server",
    "TE",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
    "User-Agent",
    "Vary",
    "Via",
    "Warning",
    "WWW-Authenticate",
    "X-Halcyr-SDK-Analytics",
    "X-Original-User-Agent",
};

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Where the authority of a URL inside free text ends: its path, query or fragment, white space,
// or the quote that an error text puts around the URL.
bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '"' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n';
}

// True when the ':' at text[at] follows a scheme (a letter, then letters, digits, + - .).
bool SchemeBefore(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && IsSchemeChar(text[start - 1])) --start;
  while (start < at && !IsLetter(text[start])) ++start;
  return start < at;
}

// One character of a text that may be JSON, and how many bytes it takes: "\/", "\"", "\\",
// the escapes of control characters and "\u" with four hexadecimal digits of an ASCII character
// stand for that character, so that a URL written inside a JSON string is read as the URL.
struct Unit {
  char c;
  size_t size;
};

Unit UnitAt(std::string_view text, size_t at) {
  if (text[at] != '\\' || at + 1 >= text.size()) return {text[at], 1};
  // The one-letter escapes and what each stands for.
  static constexpr std::string_view kEscapes = "/\"\\bfnrt";
  static constexpr std::string_view kMeanings = "/\"\\\b\f\n\r\t";
  if (size_t k = kEscapes.find(text[at + 1]); k != std::string_view::npos) {
    return {kMeanings[k], 2};
  }
  if (text[at + 1] == 'u' && at + 6 <= text.size()) {
    int value = 0;
    for (size_t i = at + 2; i < at + 6 && value >= 0; ++i) {
      const int digit = text::HexValue(text[i]);
      value = digit < 0 ? -1 : value * 16 + digit;
    }
    if (value >= 0 && value < 0x80) return {static_cast<char>(value), 6};
  }
  return {'\\', 1};
}

// Steps *at over a '/' (written as it is or escaped); false when none stands there.
bool SkipSlash(std::string_view text, size_t* at) {
  if (*at >= text.size()) return false;
  const Unit unit = UnitAt(text, *at);
  if (unit.c != '/') return false;
  *at += unit.size;
  return true;
}

bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!text::IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// One line without its terminator. *masked says whether the line's header was masked, so that a
// folded continuation line of a masked header is masked too.
void AppendLine(std::string* out, std::string_view line, bool* masked) {
  std::string_view cr;
  if (!line.empty() && line.back() == '\r') {
    cr = line.substr(line.size() - 1);
    line.remove_suffix(1);
  }
  if (!line.empty() && IsBlank(line.front()) && *masked) {
    size_t blanks = line.find_first_not_of(" \t");
    out->append(line.substr(0, blanks == std::string_view::npos ? line.size() : blanks));
    out->append(kMark);
    out->append(cr);
    return;
  }
  size_t colon = line.find(':');
  std::string_view name = colon == std::string_view::npos ? "" : line.substr(0, colon);
  if (!IsHeaderName(name)) {
    *masked = false;
    out->append(URLs(line));
    out->append(cr);
    return;
  }
  std::string_view rest = line.substr(colon + 1);
  size_t blanks = rest.find_first_not_of(" \t");
  if (blanks == std::string_view::npos) blanks = rest.size();
  out->append(line.substr(0, colon + 1));
  out->append(rest.substr(0, blanks));
  *masked = !IsShownHeader(name);
  out->append(HeaderValue(name, rest.substr(blanks)));
  out->append(cr);
}

// Names of JSON members whose values are secrets wherever they appear in a body: the IAM API key
// of a replication database, passwords and tokens.
constexpr std::array<std::string_view, 7> kSecretMembers = {
    "access_token", "api_key", "apikey", "client_secret", "password", "refresh_token", "token",
};

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipJsonBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsJsonBlank(text[at])) ++at;
  return at;
}

// The index after the closing quote of the JSON string that opens at text[at]; npos when the
// text ends inside it.
size_t JsonStringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at text[at]: a string, or a number, literal or other word up
// to the next separator. An object or an array is no secret of its own: at itself.
size_t SecretValueEnd(std::string_view text, size_t at) {
  if (text[at] == '"') {
    size_t end = JsonStringEnd(text, at);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text[at] == '{' || text[at] == '[') return at;
  size_t end = at;
  while (end < text.size() && !IsJsonBlank(text[end]) && text[end] != ',' && text[end] != '}' &&
         text[end] != ']') {
    ++end;
  }
  return end;
}

bool IsSecretMember(std::string_view name) {
  for (std::string_view secret : kSecretMembers) {
    if (text::EqualFold(name, secret)) return true;
  }
  return false;
}

// The end of the whole value that starts at text[at], whatever its kind: a string, an object or
// an array with everything inside it, or a number, literal or other word up to the next
// separator; the end of the text when the value is cut off.
size_t JsonValueEnd(std::string_view text, size_t at) {
  if (text[at] != '{' && text[at] != '[') return SecretValueEnd(text, at);
  size_t depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = JsonStringEnd(text, i);
      if (i == std::string_view::npos) return text.size();
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// Copies a text with some of its values replaced by the quoted mark, in ascending order.
class Masker {
 public:
  explicit Masker(std::string_view text) : text_(text) { out_.reserve(text.size()); }
  void Mask(size_t begin, size_t end) {
    out_.append(text_.substr(copied_, begin - copied_));
    out_ += '"';
    out_.append(kMark);
    out_ += '"';
    copied_ = end;
  }
  std::string Finish() {
    out_.append(text_.substr(std::min(copied_, text_.size())));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;
};

// Masks the value of every member of the object that opens at text[open]; gives where the scan
// of the text goes on: after the object, or where it stops being an object as JSON writes it.
size_t MaskMemberValues(std::string_view text, size_t open, Masker* masker) {
  size_t at = open + 1;
  for (;;) {
    at = SkipJsonBlanks(text, at);
    if (at >= text.size() || text[at] != '"') break;
    const size_t name_end = JsonStringEnd(text, at);
    if (name_end == std::string_view::npos) return text.size();
    const size_t colon = SkipJsonBlanks(text, name_end);
    if (colon >= text.size() || text[colon] != ':') return colon;
    const size_t value = SkipJsonBlanks(text, colon + 1);
    if (value >= text.size()) return value;
    const size_t value_end = JsonValueEnd(text, value);
    if (value_end == value) return value;
    masker->Mask(value, value_end);
    at = SkipJsonBlanks(text, value_end);
    if (at >= text.size() || text[at] != ',') break;
    ++at;
  }
  if (at < text.size() && text[at] == '}') return at + 1;
  return at;
}

}  // namespace

bool IsShownHeader(std::string_view name) {
  for (std::string_view shown : kShownHeaders) {
    if (text::EqualFold(name, shown)) return true;
  }
  return false;
}

std::string HeaderValue(std::string_view name, std::string_view value) {
  if (!IsShownHeader(name)) return std::string(kMark);
  return URLs(value);
}

std::string HeaderLines(std::string_view given) {
  const std::string held = HeldSecrets(given);
  std::string_view lines = held;
  std::string out;
  out.reserve(lines.size());
  bool masked = false;
  while (!lines.empty()) {
    size_t lf = lines.find('\n');
    if (lf == std::string_view::npos) {
      AppendLine(&out, lines, &masked);
      break;
    }
    AppendLine(&out, lines.substr(0, lf), &masked);
    out += '\n';
    lines.remove_prefix(lf + 1);
  }
  return out;
}

std::string URLs(std::string_view given) {
  const std::string held = HeldSecrets(given);
  const std::string_view text = held;
  std::string out;
  size_t copied = 0;
  for (size_t sep = text.find(':'); sep != std::string_view::npos; sep = text.find(':', sep)) {
    size_t start = sep + 1;
    if (!SkipSlash(text, &start) || !SkipSlash(text, &start) || !SchemeBefore(text, sep)) {
      ++sep;
      continue;
    }
    // The authority: where the password begins (after the first ':') and the last '@'.
    size_t password = std::string_view::npos;
    size_t at = std::string_view::npos;
    size_t end = start;
    while (end < text.size()) {
      const Unit unit = UnitAt(text, end);
      if (EndsAuthority(unit.c)) break;
      if (unit.c == ':' && password == std::string_view::npos) password = end + unit.size;
      if (unit.c == '@') at = end;
      end += unit.size;
    }
    // A user name alone has no ':' before its '@'.
    if (at != std::string_view::npos && password != std::string_view::npos && password <= at) {
      out.append(text.substr(copied, password - copied));
      out.append(kPasswordMark);
      copied = at;
    }
    sep = end;  // the next search starts after this authority
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<Span> URLPassword(std::string_view url) {
  size_t rest = 0;
  if (!url.empty() && IsLetter(url[0])) {
    size_t i = 1;
    while (i < url.size() && IsSchemeChar(url[i])) ++i;
    if (i < url.size() && url[i] == ':') rest = i + 1;
  }
  if (url.substr(rest, 2) != "//") return std::nullopt;
  const size_t start = rest + 2;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::nullopt;
  return Span{start + colon + 1, start + at};
}

std::string URL(std::string_view given) {
  const std::string held = HeldSecrets(given);
  const std::string_view url = held;
  const std::optional<Span> password = URLPassword(url);
  if (!password) return std::string(url);
  std::string out(url.substr(0, password->begin));
  out.append(kPasswordMark);
  out.append(url.substr(password->end));
  return out;
}

std::string Body(std::string_view body) {
  const std::string text = URLs(body);
  Masker masker(text);
  for (size_t quote = text.find('"'); quote != std::string::npos;) {
    const size_t end = JsonStringEnd(text, quote);
    if (end == std::string::npos) break;
    const size_t colon = SkipJsonBlanks(text, end);
    if (colon >= text.size() || text[colon] != ':') {
      quote = text.find('"', end);
      continue;
    }
    const std::string_view name = std::string_view(text).substr(quote + 1, end - quote - 2);
    const size_t value = SkipJsonBlanks(text, colon + 1);
    size_t next = end;
    if (value < text.size()) {
      if (IsSecretMember(name)) {
        const size_t value_end = SecretValueEnd(text, value);
        if (value_end > value) {
          masker.Mask(value, value_end);
          next = value_end;
        }
      } else if (text::EqualFold(name, "headers") && text[value] == '{') {
        next = MaskMemberValues(text, value, &masker);
      }
    }
    quote = next >= text.size() ? std::string::npos : text.find('"', next);
  }
  return masker.Finish();
}

}  // namespace platform::redact
