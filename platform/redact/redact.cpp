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

// True when text[at] starts "://" after a scheme (a letter, then letters, digits, + - .).
bool SchemeBefore(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && IsSchemeChar(text[start - 1])) --start;
  while (start < at && !IsLetter(text[start])) ++start;
  return start < at;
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

std::string HeaderLines(std::string_view lines) {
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

std::string URLs(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t sep = text.find("://"); sep != std::string_view::npos;
       sep = text.find("://", sep + 3)) {
    if (!SchemeBefore(text, sep)) continue;
    size_t start = sep + 3;
    size_t end = start;
    while (end < text.size() && !EndsAuthority(text[end])) ++end;
    size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string_view::npos || at < start) continue;
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos || colon > at) continue;  // a user name alone
    out.append(text.substr(copied, colon + 1 - copied));
    out.append(kPasswordMark);
    copied = at;
    sep = end - 3;  // the next search starts after this authority
  }
  out.append(text.substr(copied));
  return out;
}

std::string JsonSecrets(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t copied = 0;
  for (size_t quote = body.find('"'); quote != std::string_view::npos;) {
    const size_t end = JsonStringEnd(body, quote);
    if (end == std::string_view::npos) break;
    const size_t colon = SkipJsonBlanks(body, end);
    if (colon >= body.size() || body[colon] != ':' ||
        !IsSecretMember(body.substr(quote + 1, end - quote - 2))) {
      quote = body.find('"', end);
      continue;
    }
    const size_t value = SkipJsonBlanks(body, colon + 1);
    const size_t value_end = value < body.size() ? SecretValueEnd(body, value) : value;
    if (value_end > value) {
      out.append(body.substr(copied, value - copied));
      out += '"';
      out.append(kMark);
      out += '"';
      copied = value_end;
    }
    quote = value_end >= body.size() ? std::string_view::npos : body.find('"', value_end);
  }
  out.append(body.substr(std::min(copied, body.size())));
  return out;
}

}  // namespace platform::redact
