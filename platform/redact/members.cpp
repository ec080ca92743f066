#include <optional>
#include <string>
#include <vector>

#include "platform/redact/ranges.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

// The member rules of the body masker: secret members' values and headers maps.
namespace platform::redact::internal {
namespace {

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

// The NameUse bits of a member whose name is written (between its quotes) as raw, its escapes
// read first: "pass\u0077ord" is "password". A name that is no JSON text, or longer than any of
// the table, has none.
uint8_t MemberUses(std::string_view raw) {
  std::string name;
  for (size_t at = 0; at < raw.size();) {
    if (name.size() > LongestName()) return 0;
    if (raw[at] != '\\') {
      name += raw[at++];
      continue;
    }
    const Unit unit = UnitAt(raw, at);
    if (unit.size > 1) {
      name += unit.c;
    } else if (raw.substr(at + 1, 1) == "u" && raw.size() >= at + 6) {
      // An escape of a character beyond ASCII, which no name of the table holds.
      bool hex = true;
      for (size_t i = at + 2; i < at + 6; ++i) hex = hex && text::HexValue(raw[i]) >= 0;
      if (!hex) return 0;
      name += '\x80';
      at += 6;
      continue;
    } else {
      return 0;
    }
    at += unit.size;
  }
  return UsesOf(name);
}

// True when a JSON value may end at text[at]: at the end of the text, white space or a separator.
bool EndsValue(std::string_view text, size_t at) {
  return at >= text.size() || IsJsonBlank(text[at]) || text[at] == ',' || text[at] == '}' ||
         text[at] == ']';
}

// True when what follows a number or a literal that ends at text[at] goes on as JSON does: a
// separator after blanks, or the end of the text. Words after it make it a plain word.
bool JsonGoesOn(std::string_view text, size_t at) {
  at = SkipJsonBlanks(text, at);
  return at >= text.size() || text[at] == ',' || text[at] == '}' || text[at] == ']';
}

// The end of the string, number, true, false or null that starts at text[at]; one cut off by the
// end of the text ends there. Nullopt where no such value stands: an object, an array, words that
// are no JSON, or a number or literal that words follow ("token": 5 seconds).
std::optional<size_t> ScalarEnd(std::string_view text, size_t at) {
  const char c = text[at];
  if (c == '"') {
    const size_t end = JsonStringEnd(text, at);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (c == '-' || IsDigit(c)) {
    size_t end = at + 1;
    while (end < text.size() && (IsDigit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    if (JsonGoesOn(text, end)) return end;
    return std::nullopt;
  }
  for (std::string_view literal : {"true", "false", "null"}) {
    if (literal.front() != c) continue;
    const std::string_view given = text.substr(at, literal.size());
    if (given.size() < literal.size() && literal.starts_with(given)) return text.size();
    if (given == literal && JsonGoesOn(text, at + literal.size())) return at + literal.size();
    return std::nullopt;
  }
  return std::nullopt;
}

// The end of the whole value that starts at text[at], whatever its kind: a string, an object or
// an array with everything inside it, or a number, literal or other word up to the next
// separator; the end of the text when the value is cut off.
size_t JsonValueEnd(std::string_view text, size_t at) {
  if (text[at] == '"') {
    const size_t end = JsonStringEnd(text, at);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text[at] != '{' && text[at] != '[') {
    size_t end = at;
    while (!EndsValue(text, end)) ++end;
    return end;
  }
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

// Collects the values of a text that are replaced by the quoted mark.
class ValueMarks {
 public:
  explicit ValueMarks(std::vector<Range>* out) : out_(out) {}
  void Mask(size_t begin, size_t end) { out_->push_back(Range{begin, end, Mark::kQuoted}); }

 private:
  std::vector<Range>* out_;
};

// Masks the value of every member of the object that opens at text[open]; gives where the scan
// of the text goes on: after the object (*closed is then set), or where it stops being an object
// as JSON writes it.
size_t MaskMemberValues(std::string_view text, size_t open, ValueMarks* masker, bool* closed) {
  *closed = false;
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
  if (at < text.size() && text[at] == '}') {
    *closed = true;
    return at + 1;
  }
  return at;
}

// The number of backslashes right before text[at].
size_t BackslashesBefore(std::string_view text, size_t at) {
  size_t n = 0;
  while (n < at && text[at - 1 - n] == '\\') ++n;
  return n;
}

// Members written inside a JSON string: their quotes are written \" (one backslash before the
// quote), a quote inside their strings \\\" (three), and a quote with no backslash or two before
// it ends the string they stand in.
enum class EscapedQuote { kNone, kDelimiter, kInner, kOuter };

EscapedQuote QuoteAt(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '"') return EscapedQuote::kNone;
  switch (BackslashesBefore(text, at) % 4) {
    case 1:
      return EscapedQuote::kDelimiter;
    case 3:
      return EscapedQuote::kInner;
    default:
      return EscapedQuote::kOuter;
  }
}

// Skips blanks inside a JSON string: as they are, or written as the escapes \n, \r and \t.
size_t SkipEscapedBlanks(std::string_view text, size_t at) {
  for (;;) {
    if (at < text.size() && IsJsonBlank(text[at])) {
      ++at;
    } else if (at + 1 < text.size() && text[at] == '\\' &&
               (text[at + 1] == 'n' || text[at + 1] == 'r' || text[at + 1] == 't')) {
      at += 2;
    } else {
      return at;
    }
  }
}

// The index of the delimiter quote that ends the escaped string whose text starts at at; where
// the string it stands in ends first (or the text does), the index where the escaped one is cut
// off, and *closed false.
size_t EscapedStringEnd(std::string_view text, size_t at, bool* closed) {
  *closed = false;
  for (size_t q = text.find('"', at); q != std::string_view::npos; q = text.find('"', q + 1)) {
    switch (QuoteAt(text, q)) {
      case EscapedQuote::kDelimiter:
        *closed = true;
        return q;
      case EscapedQuote::kOuter:
        return q;
      default:
        break;
    }
  }
  return text.size();
}

// The name of an escaped member, written between its escaped quotes as raw, with one level of
// escapes read (\\ and \" first, then those of the member's own JSON).
uint8_t EscapedMemberUses(std::string_view raw) {
  std::string once;
  for (size_t at = 0; at < raw.size(); ++at) {
    if (once.size() > 6 * LongestName()) return 0;
    if (raw[at] == '\\' && at + 1 < raw.size() && (raw[at + 1] == '\\' || raw[at + 1] == '"')) ++at;
    once += raw[at];
  }
  return MemberUses(once);
}

// Adds the value of every secret member written inside a JSON string (\"password\":\"pw-1\"):
// a string's text between its escaped quotes, or a number, true, false or null, each masked with
// the plain mark so that the string they stand in still reads.
void AddEscapedMemberRanges(std::string_view text, std::vector<Range>* out) {
  for (size_t open = text.find("\\\""); open != std::string_view::npos;
       open = text.find("\\\"", open + 1)) {
    const size_t name = open + 2;
    if (QuoteAt(text, open + 1) != EscapedQuote::kDelimiter) continue;
    bool closed = false;
    const size_t name_end = EscapedStringEnd(text, name, &closed);
    if (!closed) continue;
    const size_t colon = SkipEscapedBlanks(text, name_end + 1);
    if (colon >= text.size() || text[colon] != ':') continue;
    if (!(EscapedMemberUses(text.substr(name, name_end - 1 - name)) & kSecretMember)) {
      open = name_end - 1;  // the next member's name may start at the closing quote
      continue;
    }
    const size_t value = SkipEscapedBlanks(text, colon + 1);
    if (value >= text.size()) continue;
    if (text[value] == '\\' && QuoteAt(text, value + 1) == EscapedQuote::kDelimiter) {
      const size_t begin = value + 2;
      const size_t end = EscapedStringEnd(text, begin, &closed);
      // The delimiter's backslash is not part of the value.
      out->push_back(Range{begin, closed ? end - 1 : end, Mark::kPlain});
      open = closed ? end - 1 : end;
      continue;
    }
    size_t end = value;
    while (end < text.size() && !IsJsonBlank(text[end]) && text[end] != ',' && text[end] != '}' &&
           text[end] != ']' && text[end] != '\\' && text[end] != '"') {
      ++end;
    }
    const std::string_view word = text.substr(value, end - value);
    const bool number = !word.empty() && (word[0] == '-' || IsDigit(word[0]));
    const bool literal = word == "true" || word == "false" || word == "null";
    const size_t next = SkipEscapedBlanks(text, end);
    const bool goes_on = next >= text.size() || text[next] == ',' || text[next] == '}' ||
                         text[next] == ']' || text[next] == '"' || text[next] == '\\';
    if ((number || literal) && goes_on) out->push_back(Range{value, end, Mark::kPlain});
  }
}

}  // namespace

// Adds what the member rules of Body mask. The scan follows the objects and arrays that are open,
// so that a headers map is known by where it stands.
void AddMemberRanges(std::string_view text, std::vector<Range>* out) {
  ValueMarks masker(out);
  // For each object or array open at the scan, whether it is a kHeadersHolder member's object.
  std::vector<bool> holders;
  for (size_t at = text.find_first_of("\"{}[]"); at != std::string_view::npos;
       at = text.find_first_of("\"{}[]", at)) {
    const char c = text[at];
    if (c != '"') {
      if (c == '{' || c == '[') {
        holders.push_back(false);
      } else if (!holders.empty()) {
        holders.pop_back();
      }
      ++at;
      continue;
    }
    const size_t name_end = JsonStringEnd(text, at);
    if (name_end == std::string_view::npos) break;
    const size_t colon = SkipJsonBlanks(text, name_end);
    const size_t value = colon < text.size() && text[colon] == ':' ? SkipJsonBlanks(text, colon + 1)
                                                                   : std::string_view::npos;
    const size_t name = at + 1;
    at = name_end;
    if (value == std::string_view::npos || value >= text.size()) continue;
    const uint8_t uses = MemberUses(text.substr(name, name_end - 1 - name));
    if (uses & kSecretMember) {
      if (const std::optional<size_t> end = ScalarEnd(text, value)) {
        masker.Mask(value, *end);
        at = *end;
        continue;
      }
    }
    if (text[value] != '{') continue;
    if ((uses & kHeadersMap) && !holders.empty() && holders.back()) {
      bool closed = false;
      at = MaskMemberValues(text, value, &masker, &closed);
      if (!closed) holders.push_back(false);  // the map's own brace closes later
    } else if (uses & kHeadersHolder) {
      holders.push_back(true);
      at = value + 1;
    }
  }
  AddEscapedMemberRanges(text, out);
}

}  // namespace platform::redact::internal
