/*
 * Turns a URL text into byte ranges. Split finds the scheme and slashes, feeds the authority to an
 * AuthorityReading to place the user information, and leaves the rest to SplitHostAndPort and
 * SplitPathOn. SplitSetting runs Split again behind a guessed scheme and shifts the ranges back.
 */
#include "platform/url/url.h"

namespace platform::url {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Where the authority that starts at start ends: at the first '/', '?' or '#', or the text's end.
size_t AuthorityEnd(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && !EndsAuthority(text[end])) ++end;
  return end;
}

// The host and port of [begin, end) into parts.
void SplitHostAndPort(std::string_view text, size_t begin, size_t end, Parts* parts) {
  size_t host_end = begin;
  if (begin < end && text[begin] == '[') {
    // The port's ':' is sought after the bracket, so those inside "[::1]:80" don't count. Without
    // a ']' everything is host.
    const size_t close = text.find(']', begin);
    host_end = close == std::string_view::npos || close >= end ? end : close + 1;
  }
  // Cutting only the tail keeps positions those of the whole text.
  const size_t colon = text.substr(0, end).find(':', host_end);
  host_end = colon == std::string_view::npos ? end : colon;
  parts->host = Range{begin, host_end};
  if (colon != std::string_view::npos) parts->port = Range{colon + 1, end};
}

// The path, query and fragment of text from start on into parts.
void SplitPathOn(std::string_view text, size_t start, Parts* parts) {
  // The '#' comes first because a '?' after it belongs to the fragment: "/a#b?c" has no query.
  size_t hash = text.find('#', start);
  if (hash == std::string_view::npos) hash = text.size();
  size_t question = text.substr(0, hash).find('?', start);
  if (question == std::string_view::npos) question = hash;
  parts->path = Range{start, question};
  if (question < hash) parts->query = Range{question + 1, hash};
  if (hash < text.size()) parts->fragment = Range{hash + 1, text.size()};
}

}  // namespace

bool IsSchemeByte(char c) {
  return IsAlpha(c) || IsDigitChar(c) || c == '+' || c == '-' || c == '.';
}

size_t SchemeSize(std::string_view text) {
  // The count may reach kLongestScheme + 1, which is how a run that is too long shows.
  size_t i = 0;
  while (i < text.size() && i <= kLongestScheme && IsSchemeByte(text[i])) ++i;
  return i <= kLongestScheme && i < text.size() && text[i] == ':' ? i : 0;
}

bool ReadsAsHostAndPort(std::string_view text) {
  AuthorityReading reading;
  for (size_t i = 0; i < text.size(); ++i) reading.Read(text[i], i, i + 1);
  return reading.ReadsAsHostAndPort();
}

Parts Split(std::string_view text) {
  Parts parts;
  size_t start = 0;
  if (const size_t scheme = SchemeSize(text); scheme > 0) {
    parts.scheme = Range{0, scheme};
    start = scheme + 1;
    size_t slashes = start;
    while (slashes < text.size() && text[slashes] == '/') ++slashes;
    // Without an authority, all that follows the ':' is path.
    if (slashes == start || slashes - start > kMostSlashes) {
      SplitPathOn(text, start, &parts);
      return parts;
    }
    parts.slashes = Range{start, slashes};
    start = slashes;
  } else if (text.starts_with("//")) {
    parts.slashes = Range{0, 2};
    start = 2;
  } else {
    SplitPathOn(text, 0, &parts);
    return parts;
  }
  size_t end = AuthorityEnd(text, start);
  AuthorityReading reading;
  for (size_t i = start; i < end; ++i) reading.Read(text[i], i, i + 1);
  size_t at = reading.LastAt();
  if (reading.RunsOn()) {
    at = text.rfind('@');
    if (at == std::string_view::npos || at < end) {
      at = std::string_view::npos;
    } else {
      end = AuthorityEnd(text, at + 1);
    }
  }
  parts.authority = Range{start, end};
  size_t host = start;
  if (at != std::string_view::npos) {
    const size_t colon = reading.Colon();
    // A ':' after the '@' introduces the port, as in "admin@h:5984".
    if (colon == std::string_view::npos || colon > at) {
      parts.user = Range{start, at};
    } else {
      parts.user = Range{start, colon};
      parts.password = Range{reading.AfterColon(), at};
    }
    host = at + 1;
  }
  SplitHostAndPort(text, host, end, &parts);
  SplitPathOn(text, end, &parts);
  return parts;
}

Parts SplitSetting(std::string_view text) {
  // "u:p@h" finds no authority here, since "u" reads as a scheme.
  Parts parts = Split(text);
  if (parts.authority) return parts;
  constexpr std::string_view kGuessed = "http://";
  const std::string guessed = std::string(kGuessed).append(text);
  parts = Split(guessed);
  // Back to the ranges of text.
  auto back = [&](Range& r) {
    r.begin -= kGuessed.size();
    r.end -= kGuessed.size();
  };
  // These lie in the guessed prefix, so shifting them would wrap below zero.
  parts.scheme.reset();
  parts.slashes = Range{};
  for (std::optional<Range>* r : {&parts.authority, &parts.user, &parts.password, &parts.port,
                                  &parts.query, &parts.fragment}) {
    if (*r) back(**r);
  }
  // Needs no check: text starts with at most one '/' here, so the second Split finds an authority
  // and the host lies past the prefix.
  back(parts.host);
  back(parts.path);
  return parts;
}

}  // namespace platform::url
