#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The readers of escapes, one for each kind, shared by the strict JSON reader and the masker:
// each reads the escape at the start of a text and says what it stands for, or why it is none.
//
// The escapes that writers emit for a character, by kind:
//
//   kind                 escapes read                         writers that emit them
//   JSON string          \" \\ \/ \b \f \n \r \t, \uXXXX in   JSON encoders: Go encoding/json,
//                        either case, surrogate pairs joined  Python json, PHP json_encode (\/),
//                                                             Java (Jackson, Gson), .NET
//                                                             (System.Text.Json, Json.NET),
//                                                             JavaScript JSON.stringify
//   string literal       the JSON escapes and \' \a \v \0,    Python repr (\' \xHH \uXXXX
//                        \xHH, \NNN (octal), \UXXXXXXXX,      \UXXXXXXXX), JavaScript literals
//                        \u{H...}                             (\' \xHH \u{...} \0), Go %q and
//                                                             strconv.Quote (\a \b \f \n \r \t
//                                                             \v \\ \" \xHH \uXXXX \UXXXXXXXX,
//                                                             \' of a rune), Rust {:?} (\0 \'
//                                                             \" \u{...}), octal bytes of git's
//                                                             quoted paths and GNU ls -b
//   percent              %XX in either case                   URL escapers: Go url.QueryEscape
//                                                             and PathEscape, Python
//                                                             urllib.parse.quote, JavaScript
//                                                             encodeURIComponent, Java
//                                                             URLEncoder, .NET Uri.EscapeDataString
//   HTML and XML         named references of the HTML         PHP htmlentities (the HTML 4 set by
//   references           standard that end in ';', decimal    default, the HTML 5 set with
//                        &#NN; and hexadecimal &#xHH; (x in   ENT_HTML5) and htmlspecialchars,
//                        either case) of at most eight digits Python html.escape (&#x27;), Go
//                                                             html/template (&#34; &#39;), XML
//                                                             writers (&apos; &#xA;), OWASP
//                                                             encoders (&#x2f;), .NET
//                                                             WebUtility.HtmlEncode (&#39; &#233;)
//
// \xHH stands for the byte HH below 0x80. At or above it, both readings are real: Python's repr of
// bytes and byte-wise C writers mean the byte, JavaScript literals and Python's repr of a text
// mean the code point U+00HH. Read for bytes, \xHH at or above 0x80 stands for that byte where it
// starts a well-formed UTF-8 sequence written as \xHH escapes, and for U+00HH elsewhere; read for
// code points, it always stands for U+00HH.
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
    // past U+10FFFF, or a \u{...} or \U escape of a surrogate.
    kNoCharacter,
    // A \u escape of a high surrogate that no \u escape of a low one follows; at: where the low
    // one was looked for and not found.
    kLoneHigh,
    // A \u escape of a low surrogate with no high one before it (at 6).
    kLoneLow,
    // The text ends inside it; at: where it ends.
    kCut,
    // No escape of the kind: at is the first byte that fits none, for a backslash escape the
    // letter after the backslash (at 1) or a digit of it.
    kMalformed,
  };
  // For every status but kRead and kNoCharacter, size is 6 where a \u escape of a high surrogate
  // was read whole and no low one follows it (kLoneHigh, or kCut or kMalformed in the low one's
  // place), or for kLoneLow: a reader that goes on past a lone surrogate takes those 6 bytes as
  // no character. Else it is 0.
  Status status = kMalformed;
  uint8_t size = 0;
  uint8_t at = 0;
  uint8_t count = 0;
  char bytes[kMostEscapedBytes] = {};
};

// The JSON string escape at the start of s (s[0] is the backslash), as JSON defines it.
Escape ReadJsonEscape(std::string_view s);

// How \xHH at or above 0x80 is read (see above).
enum class HexEscapes : uint8_t { kBytes, kCodePoints };

// The escape of a string-literal writer at the start of s (s[0] is the backslash): the JSON
// escapes and those of the table above.
Escape ReadLiteralEscape(std::string_view s, HexEscapes hex = HexEscapes::kBytes);

// The percent escape at the start of s (s[0] is '%').
Escape ReadPercentEscape(std::string_view s);

// The HTML character reference at the start of s (s[0] is '&').
Escape ReadReference(std::string_view s);

}  // namespace platform::text
