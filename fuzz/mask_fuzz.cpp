// The masker: a secret taken from the input is held, and a text from the input is masked by one of
// the maskers, cut to a bound from the input. Whatever the text:
//  - no held secret survives in the output, in any of its views (as given, with its JSON string
//    escapes read, with its percent escapes read, and through one, two and three layers of
//    escapes of every kind: JSON, string literals, percent, HTML references, \xHH, doubled and
//    shell quotes, and of every kind but one), where it stands outside a mark;
//  - no part of a held secret shows at the cut;
//  - no part of a mark is left at the cut;
//  - the output is never longer than its bound plus its note, and the note counts the bytes of the
//    text that are not shown.
// Input: one byte choosing the masker (its top bit: the whole text, no bound; the next one: the
// text is spelled, see below), two bytes of bound, then the secret up to the first NUL byte, then
// the text. A spelled text has the secret written into it as services write it: three bytes
// choose up to three writers (JSON encoders, string-literal and debug writers, URL, HTML and XML
// escapers, quoting writers of YAML, SQL, CSV and shells), one over the other, and each NUL byte of
// the rest stands for the secret so spelled.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/redact/redact.h"
#include "platform/text/generated/html_references.h"
#include "platform/utf8/utf8.h"
#include "testing/writers.h"

namespace {

using platform::redact::Masker;

constexpr std::string_view kNoteStart = "... [";
constexpr std::string_view kNoteEnd = " more bytes left out]";

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsWordText(std::string_view s) {
  for (char c : s) {
    if (!IsWordByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A view of a text: its bytes, and for each byte the bytes [from, to) of the text it came from.
struct View {
  std::string bytes;
  std::vector<size_t> from;
  std::vector<size_t> to;
  void Reserve(size_t n) {
    bytes.reserve(n);
    from.reserve(n);
    to.reserve(n);
  }
  void Add(std::string_view piece, size_t begin, size_t end) {
    for (char c : piece) {
      bytes += c;
      from.push_back(begin);
      to.push_back(end);
    }
  }
};

View AsGiven(std::string_view text) {
  View view;
  view.Reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) view.Add(text.substr(i, 1), i, i + 1);
  return view;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  char bytes[platform::utf8::kMostBytes];
  out->append(bytes, platform::utf8::Encode(cp, bytes));
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsAlnum(char c) { return IsWordByte(static_cast<unsigned char>(c)) && c != '_'; }

// The four hexadecimal digits at text[at], or -1.
long Hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = Hex(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A code point written \Uhhhhhhhh (eight digits), \u{h...} or \x{h...} (one to six digits), as
// string literals of Python, Go, JavaScript, Rust and Perl write it, at text[at]: the code point
// and the bytes the escape takes, or 0 bytes where none of at most U+10FFFF stands there.
std::pair<uint32_t, size_t> LongUnicodeEscape(std::string_view text, size_t at) {
  if (at + 2 >= text.size() || text[at] != '\\') return {0, 0};
  size_t digits_at = at + 2;
  size_t most = 8;
  if ((text[at + 1] == 'u' || text[at + 1] == 'x') && text[at + 2] == '{') {
    digits_at = at + 3;
    most = 6;
  } else if (text[at + 1] != 'U') {
    return {0, 0};
  }
  uint32_t cp = 0;
  size_t end = digits_at;
  while (end < text.size() && end - digits_at < most && Hex(text[end]) >= 0) {
    cp = cp * 16 + static_cast<uint32_t>(Hex(text[end]));
    ++end;
  }
  const size_t digits = end - digits_at;
  if (most == 8) {
    if (digits != 8 || cp > 0x10FFFF) return {0, 0};
    return {cp, end - at};
  }
  if (digits == 0 || end >= text.size() || text[end] != '}' || cp > 0x10FFFF) return {0, 0};
  return {cp, end + 1 - at};
}

// The text with its JSON string escapes read: \" \\ \/ \b \f \n \r \t, and \u in either case, a
// surrogate pair as one character. Anything else stays as it is.
View JsonView(std::string_view text) {
  View view;
  view.Reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      view.Add(text.substr(i, 1), i, i + 1);
      ++i;
      continue;
    }
    const char e = text[i + 1];
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const size_t k = simple.find(e); k != std::string_view::npos) {
      view.Add(meant.substr(k, 1), i, i + 2);
      i += 2;
      continue;
    }
    const long unit = e == 'u' ? Hex4(text, i + 2) : -1;
    if (unit < 0) {
      view.Add(text.substr(i, 1), i, i + 1);
      ++i;
      continue;
    }
    uint32_t cp = static_cast<uint32_t>(unit);
    size_t size = 6;
    if (cp >= 0xD800 && cp < 0xDC00 && text.substr(i + 6, 2) == "\\u") {
      const long low = Hex4(text, i + 8);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        size = 12;
      }
    }
    std::string bytes;
    AppendUtf8(&bytes, cp);
    view.Add(bytes, i, i + size);
    i += size;
  }
  return view;
}

// The text with its percent escapes read (either case), '+' as a blank.
View PercentView(std::string_view text) {
  View view;
  view.Reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      const char c = static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      view.Add(std::string_view(&c, 1), i, i + 3);
      i += 3;
    } else {
      view.Add(text[i] == '+' ? " " : text.substr(i, 1), i, i + 1);
      ++i;
    }
  }
  return view;
}

// What the named reference at the start of text (after its '&') stands for: a name of the HTML
// standard's table, then ';'.
std::optional<std::string_view> NamedReference(std::string_view text) {
  const size_t end = text.find(';');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const std::string_view name = text.substr(0, end);
  const auto* first = std::begin(platform::text::generated::kNamedReferences);
  const auto* last = std::end(platform::text::generated::kNamedReferences);
  const auto* it = std::lower_bound(first, last, name,
                                    [](const auto& r, std::string_view n) { return r.name < n; });
  if (it == last || it->name != name) return std::nullopt;
  return it->text;
}

// The most bytes of the text that an escape may be read from for each byte it stands for: six
// through each of three layers, as "\u00XX" of each byte makes.
constexpr size_t kMostSpelledPerByte = 216;

// How a layer reads \xHH or %XX of 80 to FF: as that byte where it starts a UTF-8 sequence of
// escapes of its kind, else as the code point (C, Go, URL escapers), or always as the code point
// U+0080 to U+00FF (Python, JavaScript, YAML); and \_ as '_' (Markdown) or U+00A0 (YAML).
enum class HexEscape { kByte, kCodePoint };

// The byte escape (prefix and two hexadecimal digits) at t[i] and those after it that spell one
// UTF-8 sequence, read as hex says: the bytes they stand for and the bytes they take, or 0 bytes.
std::pair<std::string, size_t> ByteEscapes(std::string_view t, size_t i, std::string_view prefix,
                                           HexEscape hex) {
  const size_t unit = prefix.size() + 2;
  const auto byte_at = [&](size_t at) -> int {
    if (at + unit > t.size() || t.substr(at, prefix.size()) != prefix) return -1;
    const int high = Hex(t[at + prefix.size()]);
    const int low = Hex(t[at + prefix.size() + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
  };
  const int lead = byte_at(i);
  if (lead < 0) return {"", 0};
  std::string bytes;
  if (lead < 0x80) return {std::string(1, static_cast<char>(lead)), unit};
  const size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (hex == HexEscape::kByte && size > 1) {
    std::string run(1, static_cast<char>(lead));
    for (size_t n = 1; n < size; ++n) {
      const int next = byte_at(i + unit * n);
      if (next < 0) break;
      run += static_cast<char>(next);
    }
    const platform::utf8::CodePoint cp = platform::utf8::At(run, 0);
    if (run.size() == size && cp.value != platform::utf8::kInvalid && cp.size == size) {
      return {run, unit * size};
    }
  }
  AppendUtf8(&bytes, static_cast<uint32_t>(lead));
  return {bytes, unit};
}

// A \uXXXX or %uXXXX escape at t[i] (lead is '\\' or '%'), a surrogate pair of two joined: the
// code point and the bytes it takes, the code point a lone surrogate's; 0 bytes for none.
std::pair<uint32_t, size_t> Unicode4(std::string_view t, size_t i, char lead) {
  if (i + 1 >= t.size() || t[i] != lead || t[i + 1] != 'u') return {0, 0};
  const long unit = Hex4(t, i + 2);
  if (unit < 0) return {0, 0};
  uint32_t cp = static_cast<uint32_t>(unit);
  if (cp >= 0xD800 && cp < 0xDC00 && i + 8 <= t.size() && t[i + 6] == lead && t[i + 7] == 'u') {
    const long low = Hex4(t, i + 8);
    if (low >= 0xDC00 && low < 0xE000) {
      return {0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00), 12};
    }
  }
  return {cp, 6};
}

// CSS's escape of a code point at t[i], as CSS.escape writes a leading digit or a control
// character: a backslash, one to six hexadecimal digits (the first a decimal one here, so that no
// letter escape is taken for one) and a blank; the code point and the bytes it takes, 0 for none.
std::pair<uint32_t, size_t> CssEscape(std::string_view t, size_t i) {
  if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] < '0' || t[i + 1] > '9') return {0, 0};
  uint32_t cp = 0;
  size_t end = i + 1;
  while (end < t.size() && end - (i + 1) < 6 && Hex(t[end]) >= 0) {
    cp = cp * 16 + static_cast<uint32_t>(Hex(t[end]));
    ++end;
  }
  if (end >= t.size() || t[end] != ' ' || cp == 0 || cp > 0x10FFFF) return {0, 0};
  return {cp, end + 1 - i};
}

// Perl's octal of a control character in one or two digits (\1 to \37) at t[i], where no digit
// follows: the bytes it takes, 0 for none.
size_t ShortOctal(std::string_view t, size_t i) {
  if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] < '1' || t[i + 1] > '7') return 0;
  size_t end = i + 2;
  if (t[i + 1] <= '3' && end < t.size() && IsOctal(t[end])) ++end;
  if (end < t.size() && t[end] >= '0' && t[end] <= '9') return 0;
  return end - i;
}

// The quoting at t[i] that stands for one quote: a doubled quote, '"'"' or '\''; 0 for none.
size_t QuoteEscape(std::string_view t, size_t i) {
  if (t[i] != '\'' && t[i] != '"') return 0;
  for (std::string_view form : {"''", "\"\"", "'\"'\"'", "'\\''"}) {
    if (t.substr(i, form.size()) == form) return form.size();
  }
  return 0;
}

// A kind of escapes that a layer may leave as written: a held secret may hold an escape of one kind
// as written, and be escaped by writers of the others.
enum class Kind { kNone, kPercent, kBackslash, kReference };

// True when c starts an escape of kind.
bool StartsKind(char c, Kind kind) {
  return (kind == Kind::kPercent && c == '%') || (kind == Kind::kBackslash && c == '\\') ||
         (kind == Kind::kReference && c == '&');
}

// One layer of escapes read over a view, every kind at once but left_out: JSON string escapes and
// those of string literals (\a \v \e, \Uhhhhhhhh, \u{h...}, \x{h...}, a byte as \NNN in octal, a
// control character as \N or \NN, CSS's \HH and a blank where hex reads code points,
// YAML's \N \L \P \_, a backslash before any other ASCII byte that is no letter or digit; a lone
// surrogate as no character), percent escapes (%uXXXX too), HTML references (every named one of
// the standard's table that ends in ';', decimal and hexadecimal of at most eight digits, a
// reference to no code point as no character), \xHH and %XX, read as hex and percent say, and
// quotes ('' and "" for one where both were read from the same bytes of the text, '"'"' and '\''
// for a single quote); an escape read from more than
// kMostSpelledPerByte bytes of the text for each byte it stands for as written. No character reads
// as a NUL byte, which no held secret holds; each byte comes from the text's bytes of all that it
// was read from.
View LayerOver(std::string_view text, const View& under, HexEscape hex, HexEscape percent,
               Kind left_out = Kind::kNone) {
  const std::string& t = under.bytes;
  View view;
  view.Reserve(t.size());
  const auto add = [&](std::string_view bytes, size_t at, size_t size) {
    view.Add(bytes, under.from[at], under.to[at + size - 1]);
  };
  for (size_t i = 0; i < t.size();) {
    std::string bytes;
    size_t size = 0;
    bool none = false;
    const auto code_point = [&](uint32_t cp) {
      if (cp >= 0xD800 && cp < 0xE000) {
        none = true;
      } else {
        AppendUtf8(&bytes, cp);
      }
    };
    if (StartsKind(t[i], left_out)) {
      // Left as written.
    } else if (const auto [cp, escape] = Unicode4(t, i, '%'); escape > 0) {
      size = escape;
      code_point(cp);
    } else if (t[i] == '%') {
      std::tie(bytes, size) = ByteEscapes(t, i, "%", percent);
    } else if (t[i] == '\\' && i + 3 < t.size() && t[i + 1] == 'x' && Hex(t[i + 2]) >= 0 &&
               Hex(t[i + 3]) >= 0) {
      std::tie(bytes, size) = ByteEscapes(t, i, "\\x", hex);
    } else if (const auto [css, css_size] = CssEscape(t, i);
               hex == HexEscape::kCodePoint && css_size > 0) {
      size = css_size;
      code_point(css);
    } else if (t[i] == '\\' && i + 3 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '3' &&
               IsOctal(t[i + 2]) && IsOctal(t[i + 3])) {
      bytes = std::string(
          1, static_cast<char>((t[i + 1] - '0') << 6 | (t[i + 2] - '0') << 3 | (t[i + 3] - '0')));
      size = 4;
    } else if (const size_t octal = ShortOctal(t, i); octal > 0) {
      bytes = std::string(1, static_cast<char>(std::stoi(t.substr(i + 1, octal - 1), nullptr, 8)));
      size = octal;
    } else if (t[i] == '\\' && i + 1 < t.size()) {
      const char e = t[i + 1];
      const std::string_view simple = "bfnrtave";
      const std::string_view meant = "\b\f\n\r\t\a\v\x1b";
      if (const size_t k = simple.find(e); k != std::string_view::npos) {
        bytes = std::string(meant.substr(k, 1));
        size = 2;
      } else if (e == 'N' || e == 'L' || e == 'P' || (e == '_' && hex == HexEscape::kCodePoint)) {
        AppendUtf8(&bytes, e == 'N' ? 0x85 : e == 'L' ? 0x2028 : e == 'P' ? 0x2029 : 0xA0);
        size = 2;
      } else if (const auto [cp, escape] = LongUnicodeEscape(t, i); escape > 0) {
        size = escape;
        code_point(cp);
      } else if (const auto [cp4, escape4] = Unicode4(t, i, '\\'); escape4 > 0) {
        size = escape4;
        code_point(cp4);
      } else if (static_cast<unsigned char>(e) < 0x80 && !IsAlnum(e)) {
        bytes = std::string(1, e);
        size = 2;
      }
    } else if (t[i] == '&') {
      const std::string_view rest = std::string_view(t).substr(i + 1);
      if (const std::optional<std::string_view> named = NamedReference(rest)) {
        bytes = std::string(*named);
        size = rest.find(';') + 2;
      } else if (rest.starts_with("#")) {
        size_t at = i + 2;
        const bool hex = at < t.size() && (t[at] == 'x' || t[at] == 'X');
        if (hex) ++at;
        uint64_t cp = 0;
        size_t digits = 0;
        while (at < t.size() && digits < 8 &&
               (hex ? Hex(t[at]) >= 0 : (t[at] >= '0' && t[at] <= '9'))) {
          cp = cp * (hex ? 16 : 10) + static_cast<uint64_t>(hex ? Hex(t[at]) : t[at] - '0');
          ++at;
          ++digits;
        }
        if (digits > 0 && at < t.size() && t[at] == ';') {
          const size_t whole = at + 1 - i;
          if (cp == 0 || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) {
            none = true;
            size = whole;
          } else {
            AppendUtf8(&bytes, static_cast<uint32_t>(cp));
            size = whole;
          }
        }
      }
    } else if (const size_t quoted = QuoteEscape(t, i); quoted > 0) {
      // A doubled quote whose quotes were read from unlike bytes of the text stays as written.
      const auto written = [&](size_t k) {
        return text.substr(under.from[k], under.to[k] - under.from[k]);
      };
      // Nor one right after a backslash of this layer, in a layer that reads backslash escapes.
      const bool after_backslash =
          left_out != Kind::kBackslash && !view.bytes.empty() && view.bytes.back() == '\\';
      if (quoted != 2 || (written(i) == written(i + 1) && !after_backslash)) {
        bytes = std::string(1, t[i]);
        size = quoted;
      }
    }
    // An escape read from more than kMostSpelledPerByte bytes of the text for each byte it
    // stands for is read as written.
    if (size > 0 && !none &&
        under.to[i + size - 1] - under.from[i] > kMostSpelledPerByte * bytes.size()) {
      size = 0;
    }
    if (size == 0) {
      add(std::string_view(t).substr(i, 1), i, 1);
      ++i;
      continue;
    }
    add(none ? std::string_view("\0", 1) : std::string_view(bytes), i, size);
    i += size;
  }
  return view;
}

// The text read through one, two and three layers of escapes of every kind, \xHH and %XX read
// for bytes in all of them, then for code points; then through one, two and three layers of every
// kind but one, for each kind, \xHH read for code points and %XX for bytes: each view given to
// each in turn, only the last one kept.
void EachLayeredView(std::string_view text, const std::function<void(const View&)>& each) {
  const auto layers = [&](HexEscape hex, HexEscape percent, Kind left_out) {
    View view = LayerOver(text, AsGiven(text), hex, percent, left_out);
    each(view);
    for (size_t layer = 1; layer < 3; ++layer) {
      view = LayerOver(text, view, hex, percent, left_out);
      each(view);
    }
  };
  layers(HexEscape::kByte, HexEscape::kByte, Kind::kNone);
  layers(HexEscape::kCodePoint, HexEscape::kCodePoint, Kind::kNone);
  for (Kind left_out : {Kind::kPercent, Kind::kBackslash, Kind::kReference}) {
    layers(HexEscape::kCodePoint, HexEscape::kByte, left_out);
  }
}

// The text with every '+' read as a blank, as the masker reads it beside a '+' of a held text.
View PlusAsBlank(View view) {
  std::replace(view.bytes.begin(), view.bytes.end(), '+', ' ');
  return view;
}

// The places of the output that its marks take.
std::vector<std::pair<size_t, size_t>> MarkPlaces(std::string_view out) {
  std::vector<std::pair<size_t, size_t>> places;
  for (std::string_view mark : {std::string_view("\"[REDACTED]\""), platform::redact::kMark,
                                platform::redact::kPasswordMark}) {
    for (size_t at = out.find(mark); at != std::string_view::npos; at = out.find(mark, at + 1)) {
      places.emplace_back(at, at + mark.size());
    }
  }
  return places;
}

// Breaks when secret stands in the view of out outside every mark (a word secret: as a whole word
// of the view).
void CheckView(const View& view, std::string_view out, const std::string& secret,
               const std::vector<std::pair<size_t, size_t>>& marks, const char* name) {
  const bool word = IsWordText(secret);
  for (size_t at = view.bytes.find(secret); at != std::string::npos;
       at = view.bytes.find(secret, at + 1)) {
    const size_t end = at + secret.size();
    if (word &&
        ((at > 0 && IsWordByte(static_cast<unsigned char>(view.bytes[at - 1]))) ||
         (end < view.bytes.size() && IsWordByte(static_cast<unsigned char>(view.bytes[end]))))) {
      continue;
    }
    const size_t from = view.from[at];
    const size_t to = view.to[end - 1];
    bool in_mark = false;
    for (const auto& [begin, finish] : marks) in_mark = in_mark || (from < finish && begin < to);
    if (!in_mark) fuzz::Broken(name, std::string(out));
  }
}

void CheckHeld(std::string_view out, const std::string& secret) {
  if (secret.size() < platform::redact::kMinHeldSecret) return;
  const auto marks = MarkPlaces(out);
  CheckView(AsGiven(out), out, secret, marks, "a held secret survives as given");
  CheckView(JsonView(out), out, secret, marks, "a held secret survives with JSON escapes read");
  CheckView(PercentView(out), out, secret, marks,
            "a held secret survives with percent escapes read");
  // The layered views, a '+' read as a blank where the secret holds a blank.
  std::string folded = secret;
  std::replace(folded.begin(), folded.end(), '+', ' ');
  EachLayeredView(out, [&](const View& view) {
    CheckView(view, out, secret, marks, "a held secret survives through layers of escapes");
    CheckView(PlusAsBlank(view), out, folded, marks,
              "a held secret survives through layers of escapes, a '+' read as a blank");
  });
}

bool EndsInAMark(std::string_view shown) {
  return shown.ends_with(platform::redact::kMark) || shown.ends_with("\"[REDACTED]\"") ||
         shown.ends_with(platform::redact::kPasswordMark);
}

// Breaks when shown ends in a proper beginning of a mark that the text's own bytes do not end in
// (a whole mark at the end, such as the plain mark after a quote of the text, is no part).
void CheckNoPartOfAMark(std::string_view shown, std::string_view text_shown) {
  constexpr std::string_view kMarks[] = {"\"[REDACTED]\"", platform::redact::kMark,
                                         platform::redact::kPasswordMark};
  for (std::string_view mark : kMarks) {
    if (shown.ends_with(mark)) return;
  }
  for (std::string_view mark : kMarks) {
    for (size_t n = 1; n < mark.size(); ++n) {
      const std::string_view part = mark.substr(0, n);
      if (shown.ends_with(part) && !text_shown.ends_with(part)) {
        fuzz::Broken("no part of a mark is left at the cut", shown);
      }
    }
  }
}

// Breaks when secret stands in the view of the text across covered, the cut (a word secret: as a
// whole word of the view): its first bytes would show.
void CheckViewAcrossTheCut(const View& view, std::string_view text, size_t covered,
                           const std::string& secret, const char* name) {
  const bool word = IsWordText(secret);
  for (size_t at = view.bytes.find(secret); at != std::string::npos;
       at = view.bytes.find(secret, at + 1)) {
    const size_t end = at + secret.size();
    if (view.from[at] >= covered) break;
    if (view.to[end - 1] <= covered) continue;
    if (word &&
        ((at > 0 && IsWordByte(static_cast<unsigned char>(view.bytes[at - 1]))) ||
         (end < view.bytes.size() && IsWordByte(static_cast<unsigned char>(view.bytes[end]))))) {
      continue;
    }
    fuzz::Broken(name, text.substr(0, view.to[end - 1]));
  }
}

// The same across each of cuts.
void CheckViewAcrossTheCut(const View& view, std::string_view text, const std::vector<size_t>& cuts,
                           const std::string& secret, const char* name) {
  for (const size_t covered : cuts) CheckViewAcrossTheCut(view, text, covered, secret, name);
}

// Breaks when a held secret stands across a cut of the text, one of cuts, so that a shown text,
// covering text[0, cut) and ending in plain bytes of it, shows the secret's first bytes. (A cut
// after a mark may fall inside a secret that the mark hides.)
void CheckNothingAcrossTheCut(std::string_view text, const std::vector<size_t>& cuts,
                              const std::string& secret) {
  if (cuts.empty() || secret.size() < platform::redact::kMinHeldSecret) return;
  CheckViewAcrossTheCut(AsGiven(text), text, cuts, secret,
                        "no part of a held secret as given shows at the cut");
  CheckViewAcrossTheCut(JsonView(text), text, cuts, secret,
                        "no part of a held secret with JSON escapes read shows at the cut");
  CheckViewAcrossTheCut(PercentView(text), text, cuts, secret,
                        "no part of a held secret with percent escapes read shows at the cut");
  EachLayeredView(text, [&](const View& view) {
    CheckViewAcrossTheCut(view, text, cuts, secret,
                          "no part of a held secret through layers of escapes shows at the cut");
  });
}

// The writers a service quotes a secret with, over one another: choices holds one byte for each
// layer, the first one innermost, each naming a writer by its place in the table or, past its
// end, none.
std::string Spelled(std::string_view secret, std::string_view choices) {
  const std::vector<test_support::writers::Writer>& writers = test_support::writers::Writers();
  std::string spelled(secret);
  for (char choice : choices) {
    const auto k = static_cast<unsigned char>(choice);
    if (k < writers.size()) spelled = writers[k].spell(spelled);
  }
  return spelled;
}

// A text made of a template that the secret's spelling fills: three bytes choosing the writers
// (Spelled), then the template, in which each NUL byte stands for the spelling.
std::string SpelledInto(std::string_view input, std::string_view secret) {
  const std::string_view choices = input.substr(0, std::min<size_t>(3, input.size()));
  const std::string spelling = Spelled(secret, choices);
  std::string text;
  for (char c : input.substr(choices.size())) {
    if (c == '\0') {
      text += spelling;
    } else {
      text += c;
    }
  }
  return text;
}

// A note "... [N more bytes left out]" at the end of an output: where it starts, and N.
struct Note {
  size_t at;
  size_t left_out;
};

std::optional<Note> TrailingNote(std::string_view out) {
  const size_t at = out.rfind(kNoteStart);
  if (!out.ends_with(kNoteEnd) || at == std::string_view::npos) return std::nullopt;
  const size_t count_at = at + kNoteStart.size();
  if (count_at + kNoteEnd.size() > out.size()) return std::nullopt;
  const std::string count(out.substr(count_at, out.size() - kNoteEnd.size() - count_at));
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
      count.size() >= 12) {
    return std::nullopt;
  }
  return Note{at, static_cast<size_t>(std::stoull(count))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  constexpr Masker kMaskers[] = {Masker::kHeld, Masker::kText,        Masker::kBody,
                                 Masker::kURL,  Masker::kScalarValue, Masker::kStringValue};
  const Masker masker = kMaskers[(data[0] & 0x3F) % 6];
  const bool whole = (data[0] & 0x80) != 0;
  const bool spelled = (data[0] & 0x40) != 0;
  const std::string_view rest = fuzz::AsText(data + 3, size - 3);
  const auto parts = fuzz::Split(rest, '\0', 2);
  const std::string secret = parts.size() > 1 ? parts[0] : "";
  const std::string text = spelled ? SpelledInto(parts.back(), secret) : parts.back();
  const size_t bound = whole ? platform::redact::kWhole : (data[1] | (data[2] << 8)) % 8192;

  platform::redact::Secrets held;
  held.Hold(secret);

  const std::string out = platform::redact::Bounded(masker, text, bound);
  std::string_view shown = out;
  size_t covered = text.size();
  std::vector<size_t> cuts;
  const std::optional<Note> note = TrailingNote(out);
  // A text that ends in words like a note's is not told apart from a cut one: only its held
  // secrets are checked, outside what may be the masker's own note (a secret made of the note's
  // words shows in every note).
  const bool noted = !whole && text.find(kNoteEnd) == std::string::npos;
  if (!noted) {
    CheckHeld(std::string_view(out).substr(0, note ? note->at : out.size()), secret);
    return 0;
  }
  if (note) {
    // The note's count: every byte of the text that is not shown.
    if (note->left_out == 0 || note->left_out > text.size())
      fuzz::Broken("the note counts text left out", out);
    shown = std::string_view(out).substr(0, note->at);
    covered = text.size() - note->left_out;
  }
  if (covered == text.size() && shown.size() != out.size())
    fuzz::Broken("a note follows a cut", out);
  if (shown.size() > bound) fuzz::Broken("the output is at most its bound and its note", out);
  if (covered > bound && !EndsInAMark(shown)) {
    fuzz::Broken("no byte of the text past the bound is shown", out);
  }
  if (covered < text.size()) {
    CheckNoPartOfAMark(shown, std::string_view(text).substr(0, covered));
    if (!EndsInAMark(shown)) cuts.push_back(covered);
  }
  CheckHeld(shown, secret);

  // A prefix read ahead of more text keeps the same properties.
  const platform::redact::MaskedPrefix prefix =
      platform::redact::MaskPrefix(masker, text, bound, true);
  if (prefix.text.size() > bound || prefix.covered > text.size() ||
      (prefix.covered > bound && !EndsInAMark(prefix.text))) {
    fuzz::Broken("a prefix is at most its bound", prefix.text);
  }
  CheckNoPartOfAMark(prefix.text, std::string_view(text).substr(0, prefix.covered));
  if (!EndsInAMark(prefix.text)) cuts.push_back(prefix.covered);
  CheckHeld(prefix.text, secret);
  // The cuts of both, read through the text's views once.
  CheckNothingAcrossTheCut(text, cuts, secret);
  return 0;
}
