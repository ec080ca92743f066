#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The readers of escapes, one for each kind, shared by the strict JSON reader and the masker:
// each reads the escape at the start of a text and says what it stands for, or why it is none.
//
// The escapes that writers emit for a character, by kind, each with the writers whose
// documentation says they emit them:
//
//   kind                 escapes read                         writers that emit them
//   JSON string          \" \\ \/ \b \f \n \r \t, \uXXXX in   JSON encoders: Go encoding/json,
//                        either case, surrogate pairs joined  Python json, PHP json_encode (\/),
//                                                             Java (Jackson, Gson), .NET
//                                                             (System.Text.Json, Json.NET),
//                                                             JavaScript JSON.stringify
//   string literal       the JSON escapes and \a \v \0 \e,    Python repr (\' \xHH \uXXXX
//                        \xHH, \x{H...}, \NNN (octal), a     \UXXXXXXXX), JavaScript literals (\'
//                        control character in one or two      \xHH \u{...} \0), Go %q and
//                        octal digits where no digit follows  strconv.Quote (\a \b \f \n \r \t \v
//                        (\1 to \37), \UXXXXXXXX, \u{H...};   \\ \" \xHH \uXXXX \UXXXXXXXX, \' of a
//                        YAML's \N (U+0085), \L (U+2028),     rune), Rust {:?} (\0 \' \" \u{...}),
//                        \P (U+2029) and \_ (U+00A0, or '_': octal bytes of git's quoted paths and
//                        see below); CSS's \H... and a blank  GNU ls -b; YAML double-quoted
//                        (see below); and a backslash before  (PyYAML, libyaml: \e \N \_ \L \P
//                        any ASCII byte that is neither a     \xHH, "\ " and "\<tab>"); Perl
//                        letter nor a digit (punctuation, a   Data::Dumper with Useqq (\@ \$ \e,
//                        blank, a control character) stands   \x{e8} of a decoded text, \1 of a
//                        for that byte                        control character); Ruby
//                                                             inspect (\# before $ @ {, \e); bash
//                                                             printf %q (a backslash before each
//                                                             shell metacharacter and blank); Java
//                                                             Properties.store (\: \= \# \!, "\ ",
//                                                             \uXXXX); CSS.escape (a backslash
//                                                             before any other ASCII punctuation,
//                                                             "\31 " of a leading digit, "\1 " of a
//                                                             control character);
//                                                             regular-expression quoting (Perl
//                                                             quotemeta, Python re.escape, Go
//                                                             regexp.QuoteMeta, Ruby Regexp.escape:
//                                                             \. \* \$, "\ ", a backslash before a
//                                                             line break); Markdown and LaTeX
//                                                             escapers (\_ \* \# \& \%); Lucene's
//                                                             query escaper
//   percent              %XX in either case; %uXXXX (a        URL escapers: Go url.QueryEscape and
//                        surrogate pair joined) where text is PathEscape, Python
//                        read (see below)                     urllib.parse.quote, JavaScript
//                                                             encodeURIComponent, Java URLEncoder,
//                                                             .NET Uri.EscapeDataString; JavaScript
//                                                             escape() (%E9 of U+00E9, %u20AC)
//   HTML and XML         named references of the HTML         PHP htmlentities (the HTML 4 set by
//   references           standard that end in ';', decimal    default, the HTML 5 set with
//                        &#NN; and hexadecimal &#xHH; (x in   ENT_HTML5) and htmlspecialchars,
//                        either case) of at most eight digits Python html.escape (&#x27;), Go
//                                                             html/template (&#34; &#39;), XML
//                                                             writers (&apos; &#xA;), OWASP
//                                                             encoders (&#x2f;), .NET
//                                                             WebUtility.HtmlEncode (&#39; &#233;)
//   quotes               inside a quoted text, a doubled      YAML single-quoted scalars (PyYAML,
//                        quote ('' or "") for one; the        libyaml, SnakeYAML), SQL literals
//                        shell's quoting of a single quote    (standard SQL, SQLite quote(),
//                        inside single quotes, '"'"' and      PostgreSQL quote_literal), CSV fields
//                        '\'', for one                        (RFC 4180, Python csv), C# verbatim
//                                                             strings; shlex.quote ('"'"'), jq @sh
//                                                             and bash ${v@Q} ('\'')
//
// Some escapes are meant in two ways, and either may be read (Reading below). \xHH and %XX stand
// for the byte HH below 0x80. At or above it, byte-wise writers (Python's repr of bytes, C and Go
// writers, URL escapers of UTF-8) mean the byte, and writers of text (JavaScript literals and
// escape(), Python's repr of a text, YAML, a URL escaper of Latin-1 text) mean the code point
// U+00HH. Read for bytes, such an escape stands for that byte where it starts a well-formed UTF-8
// sequence written as escapes of its kind, and for U+00HH elsewhere; read for code points, it
// always stands for U+00HH. \_ is U+00A0 to YAML and '_' to Markdown and LaTeX escapers and to
// MySQL's LIKE patterns: read for code points, U+00A0; read for bytes, '_'. A backslash, digits and
// a blank are CSS's escape of a code point in hexadecimal ("\31 ", "\10 ") and, to writers of
// literals, octal digits before a blank: read for code points, the CSS escape (only where its first
// digit is a decimal one, so that \b, \e and \f keep their meaning); read for bytes, the octal.
namespace platform::text {

// The JSON escapes of one letter after the backslash, and the bytes they stand for, in the same
// order.
inline constexpr std::string_view kJsonShortLetters = "\"\\/bfnrt";
inline constexpr std::string_view kJsonShortBytes = "\"\\/\b\f\n\r\t";

// The most bytes that one escape stands for: a named reference of two characters.
inline constexpr size_t kMostEscapedBytes = 8;

// What the escape at the start of a text reads as.
struct Escape {
  enum Status : uint8_t {
    // It stands for bytes[0, count) and takes size bytes.
    kRead,
    // It stands for no character and takes size bytes: a reference to U+0000, to a surrogate or
    // past U+10FFFF, or a \u{...}, \x{...} or \U escape of a surrogate.
    kNoCharacter,
    // A \u (or %u) escape of a high surrogate that no escape of a low one of its kind follows;
    // at: where the low one was looked for and not found.
    kLoneHigh,
    // A \u (or %u) escape of a low surrogate with no high one before it (at 6).
    kLoneLow,
    // The text ends inside it; at: where it ends.
    kCut,
    // No escape of the kind: at is the first byte that fits none, for a backslash escape the
    // letter after the backslash (at 1) or a digit of it.
    kMalformed,
  };
  // For every status but kRead and kNoCharacter, size is 6 where a \u (or %u) escape of a high
  // surrogate was read whole and no low one follows it (kLoneHigh, or kCut or kMalformed in the low
  // one's place), or for kLoneLow: a reader that goes on past a lone surrogate takes those 6 bytes
  // as no character. Else it is 0.
  Status status = kMalformed;
  uint8_t size = 0;
  uint8_t at = 0;
  uint8_t count = 0;
  char bytes[kMostEscapedBytes] = {};
};

// The JSON string escape at the start of s (s[0] is the backslash), as JSON defines it.
Escape ReadJsonEscape(std::string_view s);

// How the escapes meant in two ways are read (see above).
enum class Reading : uint8_t { kBytes, kCodePoints };

// The escape of a string-literal writer at the start of s (s[0] is the backslash): the JSON
// escapes and those of the table above. A backslash before a letter or a digit that starts no
// escape of the table is none (kMalformed at 1), so that "\d" of a pattern and "\8" stay as
// written.
Escape ReadLiteralEscape(std::string_view s, Reading reading = Reading::kBytes);

// The percent escape at the start of s (s[0] is '%') as a URI has it: %XX, the byte XX.
Escape ReadPercentEscape(std::string_view s);

// The percent escape at the start of s (s[0] is '%') as writers of text write it: %XX, read as
// reading says, and JavaScript escape()'s %uXXXX (u in lower case, the digits in either case), a
// surrogate pair of two of them joined, a lone surrogate no character.
Escape ReadPercentEscape(std::string_view s, Reading reading);

// The quoting at the start of s (s[0] is a quote) that stands for one quote inside a quoted text:
// the quote doubled ('' or ""), or the shell's '"'"' or '\'' for a single quote.
Escape ReadQuoteEscape(std::string_view s);

// The HTML character reference at the start of s (s[0] is '&').
Escape ReadReference(std::string_view s);

}  // namespace platform::text
