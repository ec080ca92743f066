#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/utf8/utf8.h"

// The writers that services quote a text with, each a small function that escapes as its
// documentation says it does: the JSON encoders of the common languages, string-literal and debug
// writers, writers that put a backslash before punctuation, URL escapers, HTML and XML escapers,
// writers that double a quote or quote it as the shells do, and writers nested in one another. The
// tests of the masker spell a secret with them as a service would. A byte that starts no
// well-formed UTF-8 sequence is written as it is (a URL escaper escapes it as a byte).
namespace test_support::writers {

// What a writer writes of one character: its escape, or nullopt for the character as it is.
using CharRule = std::function<std::optional<std::string>(char32_t)>;

// The text written character by character through rule; a character that the rule keeps is
// copied as its UTF-8 bytes.
inline std::string Written(std::string_view text, const CharRule& rule) {
  std::string out;
  platform::utf8::ForEach(text, [&](size_t at, platform::utf8::CodePoint cp) {
    std::optional<std::string> escape;
    if (cp.value != platform::utf8::kInvalid) escape = rule(static_cast<char32_t>(cp.value));
    out += escape ? *escape : std::string(text.substr(at, cp.size));
  });
  return out;
}

// value in hexadecimal, at least digits of them.
inline std::string Hex(uint32_t value, int digits, bool upper) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, upper ? "%0*X" : "%0*x", digits, value);
  return buffer;
}

// \uXXXX of a character, a surrogate pair of two of them beyond the first plane.
inline std::string UnicodeEscape(char32_t c, bool upper) {
  if (c < 0x10000) return "\\u" + Hex(c, 4, upper);
  const uint32_t v = c - 0x10000;
  return "\\u" + Hex(0xD800 + (v >> 10), 4, upper) + "\\u" + Hex(0xDC00 + (v & 0x3FF), 4, upper);
}

inline bool IsAlnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A backslash before the character, for the characters of chars.
inline std::optional<std::string> Backslashed(char32_t c, std::string_view chars) {
  if (c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos) {
    return std::string("\\") + static_cast<char>(c);
  }
  return std::nullopt;
}

// ---- JSON encoders: what they write between a string's quotes.

// The short escapes of JSON for the quote, the backslash and five control characters.
inline std::optional<std::string> JsonShortEscape(char32_t c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return Backslashed(c, "\"\\");
  }
}

// A JSON encoder: the short escapes, \u00XX for the other control characters, and \uXXXX for
// each character that also_escaped names.
inline CharRule JsonEncoder(bool upper, std::function<bool(char32_t)> also_escaped) {
  return [upper, also_escaped](char32_t c) -> std::optional<std::string> {
    if (auto e = JsonShortEscape(c)) return e;
    if (c < 0x20 || also_escaped(c)) return UnicodeEscape(c, upper);
    return std::nullopt;
  };
}

inline bool IsHtmlSensitive(char32_t c) { return c == '<' || c == '>' || c == '&'; }
inline bool IsLineSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// Go's encoding/json: HTML-safe by default (<, > and & as \u003c, \u003e, \u0026), and the two
// line separators escaped.
inline std::string GoJson(std::string_view s) {
  return Written(
      s, JsonEncoder(false, [](char32_t c) { return IsHtmlSensitive(c) || IsLineSeparator(c); }));
}
// Python's json.dumps with ensure_ascii: every character outside ' '..'~' as \uxxxx.
inline std::string PythonJson(std::string_view s) {
  return Written(s, JsonEncoder(false, [](char32_t c) { return c > 0x7E; }));
}
// PHP's json_encode with its default flags: '/' as "\/", every character beyond ASCII as \uxxxx.
inline std::string PhpJson(std::string_view s) {
  const CharRule json = JsonEncoder(false, [](char32_t c) { return c > 0x7F; });
  return Written(s, [&json](char32_t c) -> std::optional<std::string> {
    if (c == '/') return "\\/";
    return json(c);
  });
}
// Jackson: the short escapes, other control characters as \u00XX in upper case.
inline std::string JacksonJson(std::string_view s) {
  return Written(s, JsonEncoder(true, [](char32_t) { return false; }));
}
// Gson, HTML-safe by default: < > & = ' as \u003c \u003e \u0026 \u003d \u0027.
inline std::string GsonJson(std::string_view s) {
  return Written(s, JsonEncoder(false, [](char32_t c) {
                   return IsHtmlSensitive(c) || c == '=' || c == '\'' || IsLineSeparator(c);
                 }));
}
// .NET's System.Text.Json with its default encoder: the HTML-sensitive characters " & ' + < > `
// and everything beyond ASCII as \uXXXX in upper case (a surrogate pair beyond the first plane);
// only the backslash keeps its short escape among the printable ones.
inline std::string DotnetJson(std::string_view s) {
  return Written(s, JsonEncoder(true, [](char32_t c) {
                   return c == '"' || c == '&' || c == '\'' || c == '+' || c == '<' || c == '>' ||
                          c == '`' || c > 0x7E;
                 }));
}
// Json.NET: the short escapes, and the other control characters, U+0085 and the line separators
// as \u.
inline std::string NewtonsoftJson(std::string_view s) {
  return Written(s, JsonEncoder(false, [](char32_t c) { return c == 0x85 || IsLineSeparator(c); }));
}
// JavaScript's JSON.stringify: the short escapes, and other control characters as \u00xx.
inline std::string JavaScriptJson(std::string_view s) {
  return Written(s, JsonEncoder(false, [](char32_t) { return false; }));
}

// ---- String-literal and debug writers: a whole literal, quotes included.

// Printable as Python's str.isprintable and Go's strconv.IsPrint take it, for the characters of
// the tests: not a control character (C0, DEL, C1), not the no-break space, not the soft hyphen.
inline bool IsPrintable(char32_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0xA0) && c != 0xAD;
}

// An unprintable character as \xhh, \uhhhh or \Uhhhhhhhh (Python, Go).
inline std::string ShortestHexEscape(char32_t c, uint32_t x_below) {
  if (c < x_below) return "\\x" + Hex(c, 2, false);
  if (c < 0x10000) return "\\u" + Hex(c, 4, false);
  return "\\U" + Hex(c, 8, false);
}

// Python's repr of a str: in single quotes, or in double quotes when the text holds a single
// quote and no double quote; the quote used escaped as \' or \", the backslash as \\, \t \n \r,
// other unprintable characters as \xhh, \uxxxx or \Uxxxxxxxx. With ascii, every character beyond
// ASCII is escaped that way too (Python's ascii()).
inline std::string PythonRepr(std::string_view s, bool ascii) {
  const bool double_quoted =
      s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
  const std::string quote = double_quoted ? "\"" : "'";
  return quote +
         Written(s,
                 [&quote, ascii](char32_t c) -> std::optional<std::string> {
                   if (auto e = Backslashed(c, quote + "\\")) return e;
                   if (c == '\t') return "\\t";
                   if (c == '\n') return "\\n";
                   if (c == '\r') return "\\r";
                   if (IsPrintable(c) && !(ascii && c > 0x7E)) return std::nullopt;
                   return ShortestHexEscape(c, 0x100);
                 }) +
         quote;
}

// A JavaScript literal as jsesc writes it by default: in single quotes, \' and \\, the short
// escapes \b \f \n \r \t, and every character beyond printable ASCII as \xHH, \uHHHH (upper-case
// digits; a surrogate pair beyond the first plane) or, with es6, \u{HHHHH}.
inline std::string JavaScriptLiteral(std::string_view s, bool es6) {
  return "'" +
         Written(s,
                 [es6](char32_t c) -> std::optional<std::string> {
                   if (c == '"') return std::nullopt;
                   if (c == '\'') return "\\'";
                   if (auto e = JsonShortEscape(c)) return e;
                   if (c >= 0x20 && c <= 0x7E) return std::nullopt;
                   if (c < 0x100) return "\\x" + Hex(c, 2, true);
                   if (c >= 0x10000 && es6) return "\\u{" + Hex(c, 1, true) + "}";
                   return UnicodeEscape(c, true);
                 }) +
         "'";
}

// Go's %q (strconv.Quote): in double quotes, \" and \\, \a \b \f \n \r \t \v, other unprintable
// characters as \xhh, \uhhhh or \Uhhhhhhhh. With ascii (%+q, strconv.QuoteToASCII) every
// character beyond ASCII is escaped that way too.
inline std::string GoQuote(std::string_view s, bool ascii) {
  return "\"" +
         Written(s,
                 [ascii](char32_t c) -> std::optional<std::string> {
                   if (c == '\a') return "\\a";
                   if (c == '\v') return "\\v";
                   if (c == '"' || c == '\\' || c < 0x20) {
                     if (auto e = JsonShortEscape(c)) return e;
                   }
                   if (IsPrintable(c) && !(ascii && c > 0x7E)) return std::nullopt;
                   return ShortestHexEscape(c, 0x80);
                 }) +
         "\"";
}

// Rust's {:?} of a str: in double quotes, \" and \\ (a single quote as it is), \t \r \n \0, and
// unprintable characters as \u{hex}.
inline std::string RustDebug(std::string_view s) {
  return "\"" +
         Written(s,
                 [](char32_t c) -> std::optional<std::string> {
                   if (auto e = Backslashed(c, "\"\\")) return e;
                   if (c == '\t') return "\\t";
                   if (c == '\r') return "\\r";
                   if (c == '\n') return "\\n";
                   if (c == 0) return "\\0";
                   if (IsPrintable(c)) return std::nullopt;
                   return "\\u{" + Hex(c, 1, false) + "}";
                 }) +
         "\"";
}

// A C string literal as git writes a quoted path and GNU ls -b a name: in double quotes, \" and
// \\, \a \b \t \n \v \f \r, and every other byte that is not printable ASCII, each byte of a
// character beyond ASCII among them, as three octal digits (\303\251).
inline std::string OctalQuote(std::string_view s) {
  std::string out = "\"";
  for (char byte : s) {
    const auto b = static_cast<unsigned char>(byte);
    const std::string_view letters = "abtnvfr";
    if (b >= 0x07 && b <= 0x0D) {
      out += std::string("\\") + letters[b - 0x07];
    } else if (b == '"' || b == '\\') {
      out += std::string("\\") + byte;
    } else if (b < 0x20 || b >= 0x7F) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "\\%03o", b);
      out += digits;
    } else {
      out += byte;
    }
  }
  return out + "\"";
}

// ---- URL escapers: each byte that the escaper does not keep as %XX, every byte of a character
// beyond ASCII among them.

inline std::string PercentEscaped(std::string_view s, std::string_view kept, bool blank_as_plus,
                                  bool upper = true) {
  std::string out;
  for (char byte : s) {
    const auto b = static_cast<unsigned char>(byte);
    if (IsAlnum(b) || (b < 0x80 && kept.find(byte) != std::string_view::npos)) {
      out += byte;
    } else if (b == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += "%" + Hex(b, 2, upper);
    }
  }
  return out;
}

// Go's url.QueryEscape and Python's urllib.parse.quote_plus: the unreserved characters kept, a
// blank as '+'.
inline std::string QueryEscape(std::string_view s) { return PercentEscaped(s, "-_.~", true); }
// Go's url.PathEscape: one path segment, so '/' escaped; the sub-delimiters and ':' '@' kept.
inline std::string GoPathEscape(std::string_view s) {
  return PercentEscaped(s, "-_.~$&+,:;=@", false);
}
// Python's urllib.parse.quote with its default safe '/'.
inline std::string PythonQuote(std::string_view s) { return PercentEscaped(s, "-_.~/", false); }
// JavaScript's encodeURIComponent.
inline std::string EncodeURIComponent(std::string_view s) {
  return PercentEscaped(s, "-_.!~*'()", false);
}
// Java's URLEncoder.encode: . - * _ kept, a blank as '+'.
inline std::string JavaURLEncoder(std::string_view s) { return PercentEscaped(s, ".-*_", true); }
// PHP's urlencode: - _ . kept, a blank as '+'.
inline std::string PhpUrlencode(std::string_view s) { return PercentEscaped(s, "-_.", true); }
// PHP's rawurlencode: the unreserved characters kept, a blank as %20.
inline std::string PhpRawurlencode(std::string_view s) { return PercentEscaped(s, "-_.~", false); }
// .NET's HttpUtility.UrlEncode: - _ . ! * ( ) kept, a blank as '+', lower-case digits.
inline std::string DotnetUrlEncode(std::string_view s) {
  return PercentEscaped(s, "-_.!*()", true, false);
}

// ---- HTML and XML escapers.

// An escaper that replaces the characters it names by the references it gives.
inline std::string Referenced(std::string_view s,
                              std::initializer_list<std::pair<char32_t, std::string_view>> table) {
  const std::vector<std::pair<char32_t, std::string_view>> names(table);
  return Written(s, [&names](char32_t c) -> std::optional<std::string> {
    for (const auto& [from, to] : names) {
      if (from == c) return std::string(to);
    }
    return std::nullopt;
  });
}

// The HTML 4 names of U+00A0 to U+00FF, in order.
inline constexpr std::string_view kLatin1Names[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The HTML 4 names of the Greek capitals U+0391 to U+03A9 (U+03A2 has none); the small letters
// U+03B1 to U+03C9 have the same names in lower case, with "sigmaf" for U+03C2.
inline constexpr std::string_view kGreekNames[] = {
    "Alpha", "Beta",   "Gamma",   "Delta", "Epsilon", "Zeta",    "Eta",  "Theta", "Iota",
    "Kappa", "Lambda", "Mu",      "Nu",    "Xi",      "Omicron", "Pi",   "Rho",   "",
    "Sigma", "Tau",    "Upsilon", "Phi",   "Chi",     "Psi",     "Omega"};

// The HTML 4 named reference of a character of the Latin-1 or the Greek block (the tests spell no
// other character that the set names), or nullopt.
inline std::optional<std::string> Html4Name(char32_t c) {
  if (c >= 0xA0 && c <= 0xFF) return "&" + std::string(kLatin1Names[c - 0xA0]) + ";";
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) {
    return "&" + std::string(kGreekNames[c - 0x391]) + ";";
  }
  if (c == 0x3C2) return std::string("&sigmaf;");
  if (c >= 0x3B1 && c <= 0x3C9) {
    std::string name(kGreekNames[c - 0x3B1]);
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return "&" + name + ";";
  }
  return std::nullopt;
}

// Go's html.EscapeString.
inline std::string GoHtmlEscape(std::string_view s) {
  return Referenced(
      s, {{'<', "&lt;"}, {'>', "&gt;"}, {'&', "&amp;"}, {'\'', "&#39;"}, {'"', "&#34;"}});
}
// Go's html/template in the text of an HTML element: '+' as well.
inline std::string GoHtmlTemplate(std::string_view s) {
  return Referenced(s, {{'"', "&#34;"},
                        {'&', "&amp;"},
                        {'\'', "&#39;"},
                        {'+', "&#43;"},
                        {'<', "&lt;"},
                        {'>', "&gt;"}});
}
// Python's html.escape, quotes escaped.
inline std::string PythonHtmlEscape(std::string_view s) {
  return Referenced(
      s, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#x27;"}});
}
// PHP's htmlspecialchars with its default flags (quotes escaped, HTML 4.01).
inline std::string PhpHtmlspecialchars(std::string_view s) {
  return Referenced(
      s, {{'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&#039;"}, {'<', "&lt;"}, {'>', "&gt;"}});
}
// The references of " & < > by their names, for the escapers below that name them so.
inline std::optional<std::string> MarkupName(char32_t c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return std::nullopt;
  }
}
// PHP's htmlentities with its default flags: as htmlspecialchars, and every character that the
// HTML 4.01 set names by its name.
inline std::string PhpHtmlentities(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (c == '\'') return "&#039;";
    if (auto name = MarkupName(c)) return name;
    return Html4Name(c);
  });
}
// Apache Commons Text's escapeHtml4: " & < > and every character the HTML 4 set names; a single
// quote as it is.
inline std::string CommonsEscapeHtml4(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (auto name = MarkupName(c)) return name;
    return Html4Name(c);
  });
}
// An XML escaper of the five predefined entities (.NET's SecurityElement.Escape, Commons Text's
// escapeXml10).
inline std::string XmlEscape(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (c == '\'') return "&apos;";
    return MarkupName(c);
  });
}
// What the OWASP cheat sheet for HTML text asks to escape: & < > " ' and '/'.
inline std::string OwaspHtmlEscape(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (c == '\'') return "&#x27;";
    if (c == '/') return "&#x2F;";
    return MarkupName(c);
  });
}
// ESAPI's encodeForHTML: letters, digits, ',', '.', '-', '_' and the blank kept; a character of
// the HTML 4 set by its name; anything else as &#xhh; in lower case.
inline std::string EsapiEncodeForHtml(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (IsAlnum(c) || c == ',' || c == '.' || c == '-' || c == '_' || c == ' ') return std::nullopt;
    if (auto name = MarkupName(c)) return name;
    if (auto name = Html4Name(c)) return name;
    return "&#x" + Hex(c, 1, false) + ";";
  });
}
// The HTML5 names of the ASCII characters that the set names ('-' and '~' have none).
inline std::optional<std::string> Html5AsciiName(char32_t c) {
  static constexpr std::string_view kNamed = "!\"#$%&'()*+,./:;<=>?@[\\]^_`{|}";
  static constexpr std::string_view kNames[] = {
      "excl", "quot",   "num",   "dollar", "percnt", "amp",  "apos",  "lpar",
      "rpar", "ast",    "plus",  "comma",  "period", "sol",  "colon", "semi",
      "lt",   "equals", "gt",    "quest",  "commat", "lsqb", "bsol",  "rsqb",
      "Hat",  "lowbar", "grave", "lcub",   "verbar", "rcub"};
  static_assert(std::size(kNames) == kNamed.size());
  if (c >= 0x80) return std::nullopt;
  const size_t k = kNamed.find(static_cast<char>(c));
  if (k == std::string_view::npos) return std::nullopt;
  return "&" + std::string(kNames[k]) + ";";
}
// PHP's htmlentities with ENT_HTML5 (and quotes escaped): every character that the HTML5 set
// names by its name, the ASCII punctuation among them ("&percnt;", "&sol;", "&apos;").
inline std::string PhpHtmlentitiesHtml5(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (auto name = Html5AsciiName(c)) return name;
    return Html4Name(c);
  });
}
// An escaper that writes every character as a reference (the "he" library's encodeEverything
// with useNamedReferences): a character beyond ASCII by its name where it has one, every other
// one as &#xHH; in upper case.
inline std::string HtmlEverything(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (auto name = c < 0x80 ? MarkupName(c) : Html4Name(c)) return name;
    return "&#x" + Hex(c, 1, true) + ";";
  });
}

// ---- Writers that put a backslash before punctuation.

// A character as two octal digits or fewer where no digit follows it, else as three (Perl's
// Data::Dumper for control characters).
inline std::string ShortOctal(uint32_t c, bool digit_follows) {
  char digits[8];
  std::snprintf(digits, sizeof digits, digit_follows ? "\\%03o" : "\\%o", c);
  return digits;
}

// The escape of Perl's and Ruby's for a control character that has a letter of its own: \a \b \t
// \n \v \f \r \e (v only where with_v).
inline std::optional<std::string> ControlLetter(char32_t c, bool with_v) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return with_v ? std::optional<std::string>("\\v") : std::nullopt;
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case 0x1B:
      return "\\e";
    default:
      return std::nullopt;
  }
}

// Perl's Data::Dumper with Useqq (its qquote): in double quotes, a backslash before \ " @ $, the
// control characters with a letter as \a \b \t \n \f \r \e, the others and DEL in octal (the C0
// controls in as few digits as they need where no digit follows); of a decoded text, each
// character beyond ASCII as \x{hex} in lower case, of a string of bytes, each byte beyond ASCII
// as three octal digits.
inline std::string PerlDumperUseqq(std::string_view s, bool decoded) {
  std::string out = "\"";
  platform::utf8::ForEach(s, [&](size_t at, platform::utf8::CodePoint cp) {
    const auto b = static_cast<unsigned char>(s[at]);
    const bool digit_follows =
        at + cp.size < s.size() && s[at + cp.size] >= '0' && s[at + cp.size] <= '9';
    if (b >= 0x80) {
      if (decoded && cp.value != platform::utf8::kInvalid) {
        out += "\\x{" + Hex(static_cast<uint32_t>(cp.value), 1, false) + "}";
      } else {
        for (size_t k = 0; k < cp.size; ++k) {
          out += ShortOctal(static_cast<unsigned char>(s[at + k]), true);
        }
      }
      return;
    }
    if (auto e = Backslashed(b, "\\\"@$")) {
      out += *e;
    } else if (auto letter = ControlLetter(b, false)) {
      out += *letter;
    } else if (b < 0x20) {
      out += ShortOctal(b, digit_follows);
    } else if (b == 0x7F) {
      out += ShortOctal(b, true);
    } else {
      out += static_cast<char>(b);
    }
  });
  return out + "\"";
}

// Ruby's String#inspect of a UTF-8 text: in double quotes, \" and \\, \# before $ @ and {, the
// control characters with a letter as \n \r \t \f \v \b \a \e, and every other character that is
// not printable as \uXXXX (upper-case digits) or, beyond the first plane, \u{X...}.
inline std::string RubyInspect(std::string_view s) {
  std::string out = "\"";
  platform::utf8::ForEach(s, [&](size_t at, platform::utf8::CodePoint cp) {
    if (cp.value == platform::utf8::kInvalid) {
      out += "\\x" + Hex(static_cast<unsigned char>(s[at]), 2, true);
      return;
    }
    const auto c = static_cast<char32_t>(cp.value);
    const char next = at + cp.size < s.size() ? s[at + cp.size] : '\0';
    if (c == '#' && (next == '$' || next == '@' || next == '{')) {
      out += "\\#";
    } else if (auto e = Backslashed(c, "\"\\")) {
      out += *e;
    } else if (auto letter = ControlLetter(c, true)) {
      out += *letter;
    } else if (!IsPrintable(c)) {
      out += c < 0x10000 ? "\\u" + Hex(c, 4, true) : "\\u{" + Hex(c, 1, true) + "}";
    } else {
      out += s.substr(at, cp.size);
    }
  });
  return out + "\"";
}

// Printable as glibc's iswprint takes it in a UTF-8 locale, for the characters of the tests: not
// a control character (C0, DEL, C1); the no-break space is.
inline bool IsPrintableInLocale(char32_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0);
}

// bash's ANSI-C quoting, $'...': \' and \\, the control characters with a letter as \a \b \e \f
// \n \r \t \v, and every other byte of a character that is not printable as three octal digits.
inline std::string AnsiCQuoted(std::string_view s) {
  std::string out = "$'";
  platform::utf8::ForEach(s, [&](size_t at, platform::utf8::CodePoint cp) {
    const auto c = static_cast<char32_t>(cp.value);
    if (cp.value == platform::utf8::kInvalid || !IsPrintableInLocale(c)) {
      if (auto letter = ControlLetter(c, true); letter && cp.value != platform::utf8::kInvalid) {
        out += *letter;
        return;
      }
      for (size_t k = 0; k < cp.size; ++k) {
        out += ShortOctal(static_cast<unsigned char>(s[at + k]), true);
      }
      return;
    }
    if (auto e = Backslashed(c, "'\\")) {
      out += *e;
    } else {
      out += s.substr(at, cp.size);
    }
  });
  return out + "'";
}

// True when the text holds a character that a shell would not show as it is.
inline bool HoldsUnprintable(std::string_view s) {
  bool found = false;
  platform::utf8::ForEach(s, [&](size_t, platform::utf8::CodePoint cp) {
    found = found || cp.value == platform::utf8::kInvalid ||
            !IsPrintableInLocale(static_cast<char32_t>(cp.value));
  });
  return found;
}

// bash's printf %q: a text holding a character that is not printable in ANSI-C quoting; any
// other with a backslash before each blank, quote and shell metacharacter (| & ; ( ) < > ! { } * [
// ? ] ^ $ ` ,), before '#' at the start and '~' at the start or after '=' or ':'.
inline std::string BashPrintfQ(std::string_view s) {
  if (s.empty()) return "''";
  if (HoldsUnprintable(s)) return AnsiCQuoted(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool first = i == 0;
    if (std::string_view(" \t'\"\\|&;()<>!{}*[?]^$`,").find(c) != std::string_view::npos ||
        (c == '#' && first) || (c == '~' && (first || s[i - 1] == '=' || s[i - 1] == ':'))) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Java's Properties.store of a value: \\, \t \n \r \f, a backslash before = : # !, a blank at the
// start as "\ ", and every other UTF-16 unit outside ' '..'~' as \uXXXX in upper case.
inline std::string JavaPropertiesValue(std::string_view s) {
  std::string out;
  bool first = true;
  platform::utf8::ForEach(s, [&](size_t at, platform::utf8::CodePoint cp) {
    const auto c = static_cast<char32_t>(cp.value);
    if (cp.value == platform::utf8::kInvalid) {
      out += s.substr(at, cp.size);
    } else if (c == ' ') {
      out += first ? "\\ " : " ";
    } else if (auto e = Backslashed(c, "\\=:#!")) {
      out += *e;
    } else if (c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      out += *JsonShortEscape(c);
    } else if (c < 0x20 || c > 0x7E) {
      out += UnicodeEscape(c, true);
    } else {
      out += static_cast<char>(c);
    }
    first = false;
  });
  return out;
}

// CSS.escape: a NUL as U+FFFD; a control character or DEL, a digit at the start, or a digit
// after a '-' at the start, as a backslash, its code point in lower-case hexadecimal and a blank;
// a '-' alone as "\-"; letters, digits, '-', '_' and every character beyond ASCII as they are; a
// backslash before any other character.
inline std::string CssEscape(std::string_view s) {
  std::string out;
  size_t index = 0;
  platform::utf8::ForEach(s, [&](size_t at, platform::utf8::CodePoint cp) {
    const auto c = static_cast<char32_t>(cp.value);
    const bool digit = c >= '0' && c <= '9';
    if (cp.value == platform::utf8::kInvalid || c >= 0x80) {
      out += s.substr(at, cp.size);
    } else if (c == 0) {
      out += "\xef\xbf\xbd";
    } else if (c < 0x20 || c == 0x7F || (index == 0 && digit) ||
               (index == 1 && digit && s[0] == '-')) {
      out += "\\" + Hex(c, 1, false) + " ";
    } else if (index == 0 && c == '-' && s.size() == 1) {
      out += "\\-";
    } else if (IsAlnum(c) || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += std::string("\\") + static_cast<char>(c);
    }
    ++index;
  });
  return out;
}

// ---- Writers that double a quote, or quote a single quote as the shells do.

// A text in quotes, each quote of it doubled: a YAML single-quoted scalar (PyYAML, libyaml and
// SnakeYAML write one for a text holding ": " or " #"), an SQL literal (standard SQL, SQLite's
// quote()), a CSV field (RFC 4180, Python's csv), a C# verbatim string after its '@'.
inline std::string QuoteDoubled(std::string_view s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    out += c;
    if (c == quote) out += c;
  }
  return out + quote;
}

// A text in single quotes, each single quote of it closing the quotes, quoted as the shell would
// read it (quote_as: '"'"' or '\''), and opening them again.
inline std::string ShellSingleQuoted(std::string_view s, std::string_view quote_as) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += quote_as;
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Python's shlex.quote: a text of ASCII letters, digits and @ % + = : , . / - _ alone as it is, an
// empty one as '', any other in single quotes with each single quote as '"'"'.
inline std::string ShlexQuote(std::string_view s) {
  const bool safe = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlnum(static_cast<unsigned char>(c)) ||
           std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
  });
  return safe ? std::string(s) : ShellSingleQuoted(s, "'\"'\"'");
}
// The quoting shlex.quote gives a text that needs it.
inline std::string ShlexQuoted(std::string_view s) { return ShellSingleQuoted(s, "'\"'\"'"); }

// jq's @sh of a string: in single quotes, each single quote as '\''.
inline std::string JqSh(std::string_view s) { return ShellSingleQuoted(s, "'\\''"); }

// bash's ${v@Q}: a text holding a character that is not printable in ANSI-C quoting, any other in
// single quotes with each single quote as '\''.
inline std::string BashQuoteOperator(std::string_view s) {
  return HoldsUnprintable(s) ? AnsiCQuoted(s) : ShellSingleQuoted(s, "'\\''");
}

// ---- Writers of text beside the others.

// JavaScript's escape(): letters, digits and @ * _ + - . / kept, every other UTF-16 unit below
// U+0100 as %XX, the others as %uXXXX, in upper case (a surrogate pair beyond the first plane).
inline std::string JavaScriptEscape(std::string_view s) {
  return Written(s, [](char32_t c) -> std::optional<std::string> {
    if (c < 0x80 && (IsAlnum(c) || std::string_view("@*_+-./").find(static_cast<char>(c)) !=
                                       std::string_view::npos))
      return std::nullopt;
    if (c < 0x100) return "%" + Hex(c, 2, true);
    std::string out = UnicodeEscape(c, true);
    for (size_t at = 0; (at = out.find("\\u", at)) != std::string::npos;) out[at] = '%';
    return out;
  });
}

// PyYAML's double-quoted scalar with its default allow_unicode off: in double quotes, \" and \\,
// \0 \a \b \t \n \v \f \r \e, \N \_ \L \P for U+0085, U+00A0, U+2028 and U+2029, and every other
// character outside ' '..'~' as \xXX, \uXXXX or \UXXXXXXXX in upper case.
inline std::string PyYamlDoubleQuoted(std::string_view s) {
  return "\"" +
         Written(s,
                 [](char32_t c) -> std::optional<std::string> {
                   static constexpr std::pair<char32_t, std::string_view> kNamed[] = {
                       {0, "\\0"},    {'\a', "\\a"},   {'\b', "\\b"},  {'\t', "\\t"},
                       {'\n', "\\n"}, {'\v', "\\v"},   {'\f', "\\f"},  {'\r', "\\r"},
                       {0x1B, "\\e"}, {'"', "\\\""},   {'\\', "\\\\"}, {0x85, "\\N"},
                       {0xA0, "\\_"}, {0x2028, "\\L"}, {0x2029, "\\P"}};
                   for (const auto& [from, to] : kNamed) {
                     if (from == c) return std::string(to);
                   }
                   if (c >= 0x20 && c <= 0x7E) return std::nullopt;
                   if (c <= 0xFF) return "\\x" + Hex(c, 2, true);
                   if (c <= 0xFFFF) return "\\u" + Hex(c, 4, true);
                   return "\\U" + Hex(c, 8, true);
                 }) +
         "\"";
}

// ---- Writers nested in one another.

// A JSON error document written by Python's json.dumps, holding s.
inline std::string PythonJsonDocument(std::string_view s) {
  return R"({"error": "unauthorized", "reason": ")" + PythonJson(s) + R"("})";
}
// A retry link that carries s in its query, escaped by Go's url.QueryEscape.
inline std::string RetryLink(std::string_view s) {
  return "https://example.test/retry?user=user-1&hint=" + QueryEscape(s);
}

struct Writer {
  std::string name;
  // The writer's whole spelling of a text, as a text quotes it.
  std::function<std::string(std::string_view)> spell;
  // A JSON encoder: spell gives what it writes between a string's quotes.
  bool json = false;
  // For a writer that quotes a text only where it needs quoting: its spelling of a text that
  // does (every secret of the tests does, and a text of letters and digits does not); empty where
  // spell is it.
  std::function<std::string(std::string_view)> spell_quoted = {};
};

// The writers, one of each documented spelling; the nested ones stack two layers. A new writer
// goes at the end, so that the saved fuzz cases, which name writers by their place, keep theirs.
inline const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"go-json", GoJson, true},
      {"python-json", PythonJson, true},
      {"php-json", PhpJson, true},
      {"jackson-json", JacksonJson, true},
      {"gson-json", GsonJson, true},
      {"dotnet-json", DotnetJson, true},
      {"newtonsoft-json", NewtonsoftJson, true},
      {"javascript-json", JavaScriptJson, true},
      {"python-repr", [](std::string_view s) { return PythonRepr(s, false); }},
      {"python-ascii", [](std::string_view s) { return PythonRepr(s, true); }},
      {"javascript-literal", [](std::string_view s) { return JavaScriptLiteral(s, false); }},
      {"javascript-es6-literal", [](std::string_view s) { return JavaScriptLiteral(s, true); }},
      {"go-quote", [](std::string_view s) { return GoQuote(s, false); }},
      {"go-quote-ascii", [](std::string_view s) { return GoQuote(s, true); }},
      {"rust-debug", RustDebug},
      {"query-escape", QueryEscape},
      {"go-path-escape", GoPathEscape},
      {"python-quote", PythonQuote},
      {"javascript-uri-component", EncodeURIComponent},
      {"java-url-encoder", JavaURLEncoder},
      {"php-urlencode", PhpUrlencode},
      {"php-rawurlencode", PhpRawurlencode},
      {"dotnet-url-encode", DotnetUrlEncode},
      {"go-html-escape", GoHtmlEscape},
      {"go-html-template", GoHtmlTemplate},
      {"python-html-escape", PythonHtmlEscape},
      {"php-htmlspecialchars", PhpHtmlspecialchars},
      {"php-htmlentities", PhpHtmlentities},
      {"commons-escape-html4", CommonsEscapeHtml4},
      {"xml-escape", XmlEscape},
      {"owasp-html-escape", OwaspHtmlEscape},
      {"esapi-encode-for-html", EsapiEncodeForHtml},
      {"php-htmlentities-html5", PhpHtmlentitiesHtml5},
      {"html-everything", HtmlEverything},
      {"json-in-json",
       [](std::string_view s) { return "\"" + GoJson(PythonJsonDocument(s)) + "\""; }},
      {"html-around-json",
       [](std::string_view s) {
         return "<pre>" + PythonHtmlEscape(PythonJsonDocument(s)) + "</pre>";
       }},
      {"url-in-json", [](std::string_view s) { return "\"" + PhpJson(RetryLink(s)) + "\""; }},
      {"url-in-html",
       [](std::string_view s) {
         return "<a href=\"" + GoHtmlTemplate(RetryLink(s)) + "\">retry</a>";
       }},
      {"octal-quote", OctalQuote},
      {"perl-dumper-useqq", [](std::string_view s) { return PerlDumperUseqq(s, false); }},
      {"perl-dumper-useqq-decoded", [](std::string_view s) { return PerlDumperUseqq(s, true); }},
      {"ruby-inspect", RubyInspect},
      {"bash-printf-q", BashPrintfQ},
      {"java-properties-store", JavaPropertiesValue},
      {"css-escape", CssEscape},
      {"yaml-single-quoted", [](std::string_view s) { return QuoteDoubled(s, '\''); }},
      {"sql-literal", [](std::string_view s) { return QuoteDoubled(s, '\''); }},
      {"csv-field", [](std::string_view s) { return QuoteDoubled(s, '"'); }},
      {"csharp-verbatim",
       [](std::string_view s) {
         // Appended: g++ 12 warns falsely (-Wrestrict) on "@" + QuoteDoubled(...) at -O3.
         std::string out = "@";
         return out.append(QuoteDoubled(s, '"'));
       }},
      {"shlex-quote", ShlexQuote, false, ShlexQuoted},
      {"jq-sh", JqSh},
      {"bash-quote-operator", BashQuoteOperator},
      {"javascript-escape", JavaScriptEscape},
      {"pyyaml-double-quoted", PyYamlDoubleQuoted},
  };
  return writers;
}

}  // namespace test_support::writers
