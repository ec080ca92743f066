#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/redact/ranges.h"
#include "platform/redact/redact.h"
#include "platform/text/escapes.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

// The pattern rules: URL passwords, secret query values, Basic and Bearer credentials.
namespace platform::redact {
namespace internal {
namespace {

// Where a word of free text ends: white space or a quote.
bool EndsWord(char c) { return c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the ':' at text[at] follows a scheme (a letter, then letters, digits, + - .).
bool SchemeBefore(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && url::IsSchemeByte(text[start - 1])) --start;
  while (start < at && !IsLetter(text[start])) ++start;
  return start < at;
}

}  // namespace

Unit UnitAt(std::string_view text, size_t at) {
  if (text[at] != '\\') return {text[at], 1};
  const text::Escape e = text::ReadJsonEscape(text.substr(at));
  if (e.status == text::Escape::kRead && e.count == 1 &&
      static_cast<unsigned char>(e.bytes[0]) < 0x80)
    return {e.bytes[0], e.size};
  return {'\\', 1};
}

namespace {

// Steps *at over a '/' (written as it is or escaped); false when none stands there.
bool SkipSlash(std::string_view text, size_t* at) {
  if (*at >= text.size()) return false;
  const Unit unit = UnitAt(text, *at);
  if (unit.c != '/') return false;
  *at += unit.size;
  return true;
}

// Where a URL's password lies, and where the search for the next URL goes on.
struct Found {
  std::optional<url::Range> password;
  size_t resume;
};

// Finds the passwords of the URLs of one text, asked for in ascending order of their places.
// Whether a place stands inside a double-quoted string is read from the start of the text on (a
// quotation mark opens a string, the next one that no backslash escapes closes it), and what a
// long run of the text holds (a string, a word) is read once however many URLs start inside it,
// so that the time taken grows with the size of the text alone. A text that is cut (more of it
// followed) may end inside a password whose '@' was cut off: there the password runs to the end.
class PasswordFinder {
 public:
  PasswordFinder(std::string_view text, bool cut) : text_(text), cut_(cut) {}

  // The password of the URL whose scheme ends with the ':' at sep and whose authority starts at
  // start.
  Found At(size_t sep, size_t start) {
    return InStringAt(sep) ? InString(start) : InFreeText(start, text_.size());
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;

  // A stretch of the text read once: [begin, end), the last '@' in it, and the limit it was
  // read to.
  struct Run {
    size_t begin = 0;
    size_t end = 0;
    size_t last_at = kNone;
    size_t limit = kNone;
  };

  bool InStringAt(size_t at) {
    while (read_ < at) {
      const char c = text_[read_];
      if (inside_ && c == '\\') {
        read_ += 2;
        continue;
      }
      if (c == '"') inside_ = !inside_;
      ++read_;
    }
    return inside_;
  }

  // True where a run that ends at end was cut off with the text.
  bool CutAt(size_t end) const { return cut_ && end >= text_.size(); }

  // The last '@' of a run at or after from.
  static size_t LastAtFrom(const Run& run, size_t from) {
    return run.last_at != kNone && run.last_at >= from ? run.last_at : kNone;
  }

  // From text[from] to the quotation mark that ends the string it stands in (a backslash escapes
  // the byte after it), or to the end of the text.
  const Run& StringFrom(size_t from) {
    if (from >= string_.begin && from < string_.end) return string_;
    string_ = Run{from, text_.size(), kNone, text_.size()};
    for (size_t i = from; i < text_.size();) {
      const char c = text_[i];
      if (c == '"') {
        string_.end = i;
        break;
      }
      if (c == '\\') {
        const Unit unit = UnitAt(text_, i);
        if (unit.c == '@' && unit.size > 1) string_.last_at = i;
        i += unit.size > 2 ? unit.size : 2;
        continue;
      }
      if (c == '@') string_.last_at = i;
      ++i;
    }
    return string_;
  }

  // From text[from] to the end of the word of free text it stands in, or to limit.
  const Run& WordFrom(size_t from, size_t limit) {
    if (from >= word_.begin && from < word_.end && limit == word_.limit) return word_;
    word_ = Run{from, limit, kNone, limit};
    for (size_t i = from; i < limit;) {
      const Unit unit = UnitAt(text_, i);
      if (EndsWord(unit.c)) {
        word_.end = i;
        break;
      }
      if (unit.c == '@') word_.last_at = i;
      i += unit.size;
    }
    return word_;
  }

  // Reads the authority of the URL whose slashes end at start, its escapes read as UnitAt reads
  // them, into reading: up to the first '/', '?' or '#' (url::EndsAuthority) or limit, and in free
  // text to the end of the word (white space, or the quote that an error text puts around the
  // URL). Gives back where it ends, and where the first byte that ends a word stands (kNone for
  // none) in *word_end.
  size_t ReadAuthority(size_t start, size_t limit, bool free_text, url::AuthorityReading* reading,
                       size_t* word_end = nullptr) const {
    size_t at = start;
    while (at < limit) {
      const Unit unit = UnitAt(text_, at);
      if (url::EndsAuthority(unit.c)) break;
      if (EndsWord(unit.c)) {
        if (free_text) break;
        if (word_end != nullptr && *word_end == kNone) *word_end = at;
      }
      reading->Read(unit.c, at, at + unit.size);
      at += unit.size;
    }
    return at;
  }

  // In free text that ends at limit: up to the last '@' of the authority; where the authority
  // holds no '@' and its user information runs on (url::AuthorityReading::RunsOn), up to the last
  // '@' before the word ends.
  Found InFreeText(size_t start, size_t limit) {
    url::AuthorityReading reading;
    const size_t end = ReadAuthority(start, limit, true, &reading);
    const size_t password = reading.AfterColon();
    if (const size_t at = reading.LastAt(); at != kNone) {
      // A user name alone has no ':' before its '@'.
      if (reading.Colon() < at) return {url::Range{password, at}, end};
      return {std::nullopt, end};
    }
    if (password == kNone) return {std::nullopt, end};
    if (end >= limit) {
      if (CutAt(end)) return {url::Range{password, end}, end};
      return {std::nullopt, end};
    }
    if (!reading.RunsOn()) return {std::nullopt, end};
    const Run& word = WordFrom(end, limit);
    const size_t at = LastAtFrom(word, end);
    if (at != kNone) return {url::Range{password, at}, at};
    if (CutAt(word.end)) return {url::Range{password, word.end}, word.end};
    return {std::nullopt, end};
  }

  // Inside a double-quoted string, the authority runs to its first '/', '?' or '#' or the string's
  // end, blanks and escaped quotes included: where it holds an '@', the user information ends at
  // the last one there; else, where it reads as a host and port, there is none; else the user
  // information runs to the last '@' before the string ends, where the user name before the first
  // ':' holds nothing that ends a word. Else as in free text, within the string.
  Found InString(size_t start) {
    const Run& string = StringFrom(start);
    const size_t limit = string.end;
    const size_t last_at = string.last_at;
    url::AuthorityReading reading;
    size_t word_end = kNone;
    const size_t host_end =
        std::min(ReadAuthority(start, limit, false, &reading, &word_end), limit);
    if (const size_t at = reading.LastAt(); at != kNone) {
      if (reading.Colon() < at) return {url::Range{reading.AfterColon(), at}, at};
      return {std::nullopt, host_end};  // a user name alone
    }
    if (reading.ReadsAsHostAndPort() && !(host_end >= limit && CutAt(limit))) {
      return {std::nullopt, host_end};
    }
    if (const size_t colon = reading.Colon(); colon != kNone && word_end > colon) {
      const size_t password = reading.AfterColon();
      if (last_at != kNone && last_at >= password) return {url::Range{password, last_at}, last_at};
      if (CutAt(limit)) return {url::Range{password, limit}, limit};
    }
    return InFreeText(start, limit);
  }

  std::string_view text_;
  bool cut_;
  size_t read_ = 0;  // how far InStringAt has read
  bool inside_ = false;
  Run string_;
  Run word_;
};

// Adds the password of every URL (see Text).
void AddPasswordRanges(std::string_view text, bool cut, std::vector<Range>* out) {
  PasswordFinder finder(text, cut);
  for (size_t sep = text.find(':'); sep != std::string_view::npos; sep = text.find(':', sep)) {
    // One to three slashes after the scheme, as a URL reader takes them ("http:/h", "http:///h").
    size_t start = sep + 1;
    size_t slashes = 0;
    while (slashes <= url::kMostSlashes && SkipSlash(text, &start)) ++slashes;
    if (slashes == 0 || slashes > url::kMostSlashes || !SchemeBefore(text, sep)) {
      ++sep;
      continue;
    }
    const Found found = finder.At(sep, start);
    if (found.password) {
      out->push_back(Range{found.password->begin, found.password->end, Mark::kPassword});
    }
    sep = std::max(found.resume, start);  // the next search starts after this authority
  }
}

// A byte of a query parameter's name.
bool IsQueryNameChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '~' || c == '%';
}
// Where a query parameter's value ends: the next parameter, the fragment, white space or a quote.
bool EndsQueryValue(char c) { return c == '&' || c == '#' || EndsWord(c); }

}  // namespace

void AddQueryRanges(std::string_view text, std::vector<Range>* out) {
  for (size_t at = text.find_first_of("?&#\\"); at != std::string_view::npos;
       at = text.find_first_of("?&#\\", at)) {
    const Unit sep = UnitAt(text, at);
    if (sep.c != '?' && sep.c != '&' && sep.c != '#') {
      at += sep.size;
      continue;
    }
    const size_t name = at + sep.size;
    size_t eq = name;
    while (eq < text.size() && IsQueryNameChar(text[eq])) ++eq;
    at = eq;
    if (eq == name || eq >= text.size() || text[eq] != '=' ||
        !(UsesOf(text.substr(name, eq - name)) & kSecretQuery)) {
      continue;
    }
    size_t end = eq + 1;
    while (end < text.size()) {
      const Unit unit = UnitAt(text, end);
      if (EndsQueryValue(unit.c)) break;
      end += unit.size;
    }
    if (end == eq + 1) continue;  // an empty value hides nothing
    out->push_back(Range{eq + 1, end, Mark::kPlain});
    at = end;
  }
}

namespace {

// A byte of the value of a Basic or Bearer credential (token68, before its '=' padding).
bool IsCredentialChar(char c) {
  return IsLetter(c) || IsDigit(c) || std::string_view("-._~+/").find(c) != std::string_view::npos;
}

// True when a value after "Basic " or "Bearer " reads as a credential rather than a word of a
// sentence ("Basic authentication", "Bearer realm=..."): it holds a digit, one of - . _ ~ + /, an
// upper-case letter after a lower-case one, or '=' padding that fills it to whole groups of four.
bool LooksLikeCredential(std::string_view value, size_t padding) {
  bool lower = false;
  for (char c : value) {
    if (IsDigit(c) || !IsLetter(c)) return true;
    if (c >= 'a' && c <= 'z') lower = true;
    if (c >= 'A' && c <= 'Z' && lower) return true;
  }
  return padding > 0 && (value.size() + padding) % 4 == 0;
}

// True when a Basic value decodes, as base64 of either alphabet with or without its padding, to a
// text that holds the ':' between a user name and a password. The bytes are decoded as the digits
// are read, without keeping them: a sentence's "Basic authentication" costs one look.
bool DecodesToUserAndPassword(std::string_view value) {
  size_t digits = value.size();
  while (digits > 0 && value[digits - 1] == '=') --digits;
  const size_t padding = value.size() - digits;
  // A last group of one digit is no base64; padding fills the last group to four, at most two.
  if (digits % 4 == 1 || padding > 2 || (padding > 0 && value.size() % 4 != 0)) return false;
  for (const base64::Alphabet alphabet : {base64::Alphabet::kStandard, base64::Alphabet::kUrl}) {
    uint32_t bits = 0;
    int held = 0;
    bool colon = false;
    size_t i = 0;
    for (; i < digits; ++i) {
      const int digit = base64::Digit(value[i], alphabet);
      if (digit < 0) break;
      bits = (bits << 6 | static_cast<uint32_t>(digit)) & 0xFFFF;
      held += 6;
      if (held >= 8) {
        held -= 8;
        colon = colon || ((bits >> held) & 0xFF) == ':';
      }
    }
    if (i == digits && colon) return true;
  }
  return false;
}

// Adds the value of every "Basic <value>" and "Bearer <value>" (the scheme in any case, as a word
// of its own, then blanks), wherever it stands: a peer may quote the header it was sent. The value
// is a token68 without the periods that end it (a sentence's "Bearer token." ends with its
// period), and it is masked where it reads as a credential: a Basic value that decodes to a user
// name and a password, a Bearer value that LooksLikeCredential, whatever its size.
void AddCredentialRanges(std::string_view text, std::vector<Range>* out) {
  for (size_t at = text.find_first_of("bB"); at != std::string_view::npos;
       at = text.find_first_of("bB", at + 1)) {
    if (at > 0 && (IsLetter(text[at - 1]) || IsDigit(text[at - 1]) || text[at - 1] == '_')) {
      continue;
    }
    size_t end = at;
    bool basic = false;
    for (std::string_view scheme : {"basic", "bearer"}) {
      if (text::EqualFold(text.substr(at, scheme.size()), scheme)) {
        end = at + scheme.size();
        basic = scheme == "basic";
      }
    }
    if (end == at || end >= text.size() || !IsBlank(text[end])) continue;
    const size_t value = text.find_first_not_of(" \t", end);
    if (value == std::string_view::npos) continue;
    size_t value_end = value;
    while (value_end < text.size() && IsCredentialChar(text[value_end])) ++value_end;
    size_t padded = value_end;
    while (padded < text.size() && text[padded] == '=') ++padded;
    if (padded == value_end) {
      while (value_end > value && text[value_end - 1] == '.') --value_end;
      padded = value_end;
    }
    if (value_end == value) continue;
    const std::string_view token = text.substr(value, padded - value);
    const bool credential =
        basic ? DecodesToUserAndPassword(token)
              : LooksLikeCredential(text.substr(value, value_end - value), padded - value_end);
    if (!credential) continue;
    out->push_back(Range{value, padded, Mark::kPlain});
    at = padded - 1;
  }
}

}  // namespace

void AddURLRanges(std::string_view text, bool cut, std::vector<Range>* out, size_t offset) {
  const size_t first = out->size();
  AddPasswordRanges(text, cut, out);
  AddQueryRanges(text, out);
  AddCredentialRanges(text, out);
  for (size_t i = first; i < out->size(); ++i) {
    (*out)[i].begin += offset;
    (*out)[i].end += offset;
  }
}

}  // namespace internal

std::optional<url::Range> URLPassword(std::string_view url) { return url::Split(url).password; }

}  // namespace platform::redact
