#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

// The one place that decides what of a request or an answer may be shown. Every dump, trace line
// and error text that can carry a header or a URL passes through these functions, so that no
// credential reaches a log, a terminal or an error. Every function here that gives back a text
// masks the held secrets (Secrets below) in it too: every rule finds ranges of the text as given
// (the held pass also reads the text's escapes, and marks the bytes a match was read from), and
// the union of what they find is masked, so that no rule keeps another from what it masks.
namespace platform::redact {

// What stands in place of a header value that is not shown.
inline constexpr std::string_view kMark = "[REDACTED]";
// What stands in place of the password of a URL's user information: scheme://user:xxxxx@host.
inline constexpr std::string_view kPasswordMark = "xxxxx";

// The shortest text that is held as a secret: a shorter one would mask ordinary words ("admin").
// The pattern rules below still mask a shorter one where it stands as a credential.
inline constexpr size_t kMinHeldSecret = 8;

// Where a name of the masker's table takes effect. Names are compared without case; a JSON
// member's name after its escapes are read.
enum NameUse : uint8_t {
  // A header whose value is shown. Every other header's value is masked, so that a header added
  // later cannot leak by being forgotten here.
  kShownHeader = 1 << 0,
  // A JSON member whose value, a string, number, true, false or null, is masked (an object or an
  // array value is left for its own members).
  kSecretMember = 1 << 1,
  // A query or fragment parameter ("?name=", "&name=" or "#name=", in a URL or a request target)
  // whose value is masked.
  kSecretQuery = 1 << 2,
  // A JSON member whose object value is a headers map, every member's value masked whatever its
  // kind, where the member stands directly in an object that is a kHeadersHolder member's value.
  kHeadersMap = 1 << 3,
  // A JSON member whose object value may hold a headers map: a replication document's source and
  // target.
  kHeadersHolder = 1 << 4,
};

// True when the table gives name (compared without case) the use: a client that sends a form
// holds the values of its secret fields (kSecretQuery) as it sends them.
bool HasUse(std::string_view name, NameUse use);

// Secrets the program holds: keys, passwords, client secrets, tokens, encoded basic credentials,
// the passwords of proxy settings and of the service URL as written. While some Secrets object
// holds one, every text that a function of this module gives back shows kMark in its place,
// whatever text carries it (a peer's echo, libcurl's own words), beside the pattern rules below:
// the held secrets and the rules are found in the text, and the union of what they find is
// masked.
//
// Each secret is held once, as given, and found in views of a text:
//  - the text as given;
//  - the text with its JSON string escapes read alone, and with its percent escapes read alone
//    (%XX, the byte XX, as a URI has it);
//  - the text read through one, two and three layers of escapes, each layer reading the one below
//    it (the text as given at the bottom) with every kind of escape at once, as the readers of
//    platform/text/escapes.h read them: JSON string escapes (\" \\ \/ \b \f \n \r \t, and \u with
//    four hexadecimal digits in either case, a surrogate pair read as the one character it stands
//    for), the escapes of string-literal writers (\a \v \0 \e, \xHH, \x{...}, octal \NNN and a
//    control character's \1 to \37 where no digit follows, \UXXXXXXXX, \u{...}, YAML's \N \L \P
//    \_, and a backslash before any other ASCII byte that is no letter or digit, which stands for
//    that byte: \' \$ \@ \# "\ "), percent escapes (%XX in
//    either case, and JavaScript's %uXXXX), HTML character references (every named reference of
//    the HTML standard that ends in ';', decimal &#60; and hexadecimal &#x3c; of at most eight
//    digits) and quotes (a doubled quote, '' or "", for one where both quotes were read from the
//    same bytes of the text and not right after a backslash that the layer read; the shells'
//    '"'"' and '\'' for a single quote). \xHH and %XX at or above 0x80 are read for bytes (the
//    byte where they start a UTF-8 sequence of such escapes, else U+00HH) and \_ as '_'; and again,
//    in the same three views, for code points (always U+00HH, as Python's repr of a text,
//    JavaScript's literals and escape() mean them) with \_ as U+00A0, as YAML means it, and CSS's
//    escape of a code point, a backslash, hexadecimal digits (the first a decimal one) and a blank
//    ("\31 ", "\1 ");
//  - beside them, for each of percent escapes, HTML references and backslash escapes, every kind
//    but that one through one, two and three layers (\xHH read for code points): a held text may
//    hold an escape of one kind as written ("e%41>", of which an HTML escaper writes "e%41&gt;"),
//    which a view that reads that kind reads away.
// An escape whose bytes were read from more than 216 bytes of the text for each byte it stands
// for (what "\u00XX" of each byte makes through three layers) is read as written, so that the
// bytes one match covers stay bounded (LongestHeld). So three layers reach "CORP\\\\Secret",
// "%2520" and "\u002541". A text that starts no such escape is read as itself; a lone surrogate,
// or a reference to no character (&#0;, &#xd800;), reads as no character.
// In every view a '+' and a blank are read alike, so that a '+' of the text matches a '+' and a
// blank of the secret (a blank of the text matches a '+' of the secret too). A match in a view
// masks the bytes of the text as given that it was read from; an escape only partly inside the
// match is masked whole. A secret beyond ASCII is held in its composed and its decomposed normal
// form as well (NFC and NFD). A secret that holds a backslash is held as well with each quote
// doubled, with each single quote as the shells quote it ('"'"' and '\''), and each of those and
// the secret with \\ and \" for its backslashes and double quotes, as a JSON encoder writes them:
// a writer of those that leaves the secret's own escapes as written, inside a layer that reads
// them, is then read one layer fewer. Where a mark changes how the text beside it reads (a held
// word that ran on into the masked run stands alone, an escape that began in the run no longer
// takes the bytes after it), a held secret that shows beside the mark is masked too. A secret made
// of letters, digits and '_' alone is masked only where it stands as a whole word in the view where
// it is found: after and before a byte of none of those, or what reads as no character (a blank
// that an escape stands for counts, in the view that reads it), or after the letter of a backslash
// escape (\n, \u); and where the text shown is cut right after it, or inside an escape right after
// it (the bytes left of the escape read as themselves), since a reader cannot see that it goes on.
// Several objects may hold the same text; it is masked until the last of them lets it go. Holding
// costs a small constant for each byte held, and a text is read once whatever is held, each view
// resting where it reads as the text as given. Safe to use from many threads; one object is guarded
// by its own lock.
class Secrets {
 public:
  Secrets() = default;
  ~Secrets();
  // A copy holds the same secrets again, for as long as it lives.
  Secrets(const Secrets& other);
  Secrets& operator=(const Secrets& other);
  // A move hands the secrets over: they stay held throughout, and other holds none afterwards.
  Secrets(Secrets&& other) noexcept;
  Secrets& operator=(Secrets&& other) noexcept;

  // Holds secret; an empty text, or one shorter than kMinHeldSecret, is not held.
  void Hold(std::string_view secret);
  // Holds password and the value that HTTP Basic authentication sends of user and password (the
  // base64 of "user:password", after "Basic "), which is held whatever its size, in its four
  // spellings: the standard or the URL-safe alphabet, with or without its '=' padding. A user name
  // alone (an empty password) still makes a value.
  void HoldBasic(std::string_view user, std::string_view password);
  // Holds each of secrets in place of what this object held; one kept by both stays held
  // throughout.
  void Reset(std::initializer_list<std::string_view> secrets);
  // Lets go of what this object held.
  void Clear();

 private:
  void ClearLocked();
  mutable std::mutex mu_;
  std::vector<std::string> texts_;  // the texts this object added to the process-wide set
};

// The most bytes of a text that one match of a held secret can cover (0 when none is held): 216
// bytes of the text for each byte of the match, as a JSON writer that writes every byte as
// "\u00XX" spells it in each of the three layers of escapes, and as many for each of the at most
// eight bytes that an escape only partly inside the match stands for, at either end: 216(n + 16)
// for the longest held text of n bytes. A text cut to a bound before it is masked keeps this many
// bytes more, so that a held secret across the cut is still found whole, however it is escaped.
size_t LongestHeld();

// The value of a header as a dump shows it: kMark for a header whose value is not shown (every
// header but those the table names kShownHeader: Authorization, Cookie and Set-Cookie among them),
// else the value as Masker::kText masks it (a Location may carry a password or a token).
std::string HeaderValue(std::string_view name, std::string_view value);

// The password of one URL text as url::Split reads it: after "scheme:" and one to three slashes
// (or a leading "//"), the authority up to the first '/', '?' or '#', its user information up to
// the last '@' there, the password after the first ':' of that. Where the authority holds no '@'
// and does not read as a host and port ("user:pa" of "http://user:pa/ss@host/") and an '@'
// follows, the password runs to the last '@' of the text, as its user meant it. Any byte may
// stand in it, a control character or a bad escape among them. Nullopt when the URL has no
// password; else the bytes [begin, end) of url that it takes.
std::optional<url::Range> URLPassword(std::string_view url);

// The maskers, each a choice of the rules that see a text: every function of this module that
// masks goes through MaskPrefix with one of them. Every masker masks the held secrets (Secrets).
enum class Masker {
  // The held secrets alone, found in the views that Secrets describes. The text is read once,
  // whatever is held, and each masked run is one range.
  kHeld,
  // Free text of any origin (a log line, an error text, a peer's words): held secrets, and the
  // rules below. No JSON member rule applies, so plain words stay whole.
  //
  // The text with the password of every URL's user information replaced by kPasswordMark
  // ("https://me:pa55@host/x" becomes "https://me:xxxxx@host/x"), the value of every secret
  // query or fragment parameter (kSecretQuery: "?token=abc", "&token=abc" or "#token=abc", with
  // or without a URL around it) replaced by kMark, and so the value of every "Basic <value>" and
  // "Bearer <value>" (the scheme in any case, as a word of its own) where the value reads as a
  // credential. The value is a token68 (letters, digits, - . _ ~ + /, then '=' padding) without
  // the periods that end it; a Basic value reads as a credential where it decodes, as base64 of
  // either alphabet with or without its padding, to a text that holds ':'; a Bearer value,
  // whatever its size, where it holds a digit, one of - . _ ~ + /, an upper-case letter after a
  // lower-case one, or '=' padding to whole groups of four ("Basic authentication failed", "a
  // basic 2-step process", "Missing Bearer token." stay whole). A URL inside a JSON string is
  // found too: "\/" and "\u" escapes of ASCII characters are read as the characters they stand
  // for ("https:\/\/me:pa55@host" becomes "https:\/\/me:xxxxx@host").
  //
  // A URL starts with a scheme (a letter, then letters, digits, + - .) and ':' followed by one to
  // three slashes, as a URL reader takes them ("http:/me:pa55@host" and "http:///me:pa55@host" name
  // the host "host" with a password). Where the user information ends:
  //  - where the text after the slashes up to its first '/', '?' or '#' (in free text: or a blank
  //    or a quote; inside a string: or the string's end) holds an '@', at the last '@' there, in
  //    quotes or not ("login to http://user:pw@db.example.test/x failed; mail ops@example.test"
  //    masks "pw" alone);
  //  - else, where that text reads as a host (letters, digits, - . _ ~ % ! $ & ' ( ) * + , ; =, or
  //    an address in brackets) with an optional port of digits, there is none: an '@' after it, in
  //    a path ("http://h:1/db/john@example.com") or later in a sentence, never makes user
  //    information;
  //  - else, inside a double-quoted string (a JSON string, or a quoted URL of an error text), at
  //    the last '@' before the string ends, so that a password holding '/', '?', '#', a blank or
  //    an escaped quote is masked whole; the user name before the password's ':' holds none of
  //    those;
  //  - else, in free text, where an '@' follows before a blank or a quote, at the last such '@'
  //    ("http://user:pa/ssSECRET@host/").
  // User information without a password stays as it is ("http://admin@db.example.test:5984/src").
  kText,
  // One URL text: its password (as URLPassword finds it) replaced by kPasswordMark and the values
  // of its secret query and fragment parameters by kMark.
  kURL,
  // The one masker of request and answer bodies, and of any other text that may hold one (a trace
  // line, an error text): what kText masks; the value of every kSecretMember member where a JSON
  // value follows its ':' (a string, a number, true, false or null; one cut off by the end of the
  // text is masked to the end); the same of a member written inside a JSON string, its quotes
  // escaped (\"password\":\"...\" of a body quoted in a service's error text), whose value is
  // written as [REDACTED] between the escaped quotes; and the value of every member of a headers
  // map (kHeadersMap) that stands directly in the object value of a kHeadersHolder member
  // ({"source":{"headers":{...}}}), whatever their kind. Each value of a member as written is
  // written as "[REDACTED]". Any text is taken: only a quoted name followed by ':' counts as a
  // member, and words that are no JSON value after the ':' (field "password": must be set) stay
  // whole.
  kBody,
  // The value of a JSON string (its escapes read, as a table cell shows it), masked as kBody masks
  // it where it stands in a body: inside its quotes, so that the rules for a URL or a member
  // inside a string apply. A mark covers every character whose written form it touches. As the
  // value of a member whose name the table gives kSecretMember, it is masked whole.
  kStringValue,
  // A number, true, false or null as the JSON writer writes it (a table cell), masked as kBody
  // masks it (a held secret may be all digits); as the value of a member whose name the table
  // gives kSecretMember, masked whole.
  kScalarValue,
};

// A bound that keeps the whole text.
inline constexpr size_t kWhole = std::string_view::npos;

// A masked beginning of a text and how many bytes of that text it covers.
struct MaskedPrefix {
  std::string text;
  size_t covered = 0;
};

// The beginning of text masked as masker masks it, at most bound bytes. Every rule sees the text
// first, as far as what it finds can show (the held pass as far as a held secret that starts before
// the cut can reach, the other rules at most 64 KiB past the cut, masking what runs to the end of
// that to its end); then the text is cut on its own positions: the result is text[0, covered) with
// what the rules found in it replaced by marks, at most bound bytes, never the start of a range
// without its mark nor part of a mark, never inside a UTF-8 sequence. No byte of text past bound is
// shown; a range that starts before it is shown as its mark where the mark fits (covered is then
// its end) and left out whole where it does not. more says that more followed text: a URL password
// or a member's value that runs to its end is masked to the end then, since its '@' or its end may
// follow, and no byte of the last LongestHeld() bytes of text is shown, so that a held secret that
// starts before covered is found whole. member names the JSON member whose value text is, for the
// maskers of values (kStringValue, kScalarValue); empty for none.
MaskedPrefix MaskPrefix(Masker masker, std::string_view text, size_t bound, bool more,
                        std::string_view member = {});

// The bytes of a text that Bounded reads to show at most bound bytes of it: bound and
// LongestHeld() more, so that a held secret that starts before the bound is found whole (kWhole
// for kWhole).
size_t Window(size_t bound);

// The most bytes past its bound that a reader of a stream holds in memory to mask what it shows.
inline constexpr size_t kMostStreamReadAhead = 8 << 20;

// The bytes that a reader of a stream reads ahead to show at most bound bytes of it, and one byte
// more to know whether more follows; it masks them with MaskPrefix as Bounded does: Window(bound),
// but at most kMostStreamReadAhead past the bound, so that a long held secret (each of its bytes
// may be spelled in up to 216) does not make a stream's dump buffer hundreds of megabytes. Where
// the longest spelling of a held secret is longer than that, MaskPrefix shows less of what was
// read (nothing of its last LongestHeld() bytes), never a part of a secret.
size_t StreamWindow(size_t bound);

// Where a text laid out of what the maskers gave (a table of masked cells) is cut to show at most
// bound bytes: never inside a mark of the maskers ("[REDACTED]" with or without its quotes,
// kPasswordMark), which is shown whole or not at all, nor inside a UTF-8 sequence.
size_t MaskedCut(std::string_view masked, size_t bound);

// The text masked as masker masks it, cut to bound as MaskPrefix cuts it, followed by
// "... [N more bytes left out]" (N counting the bytes of text not shown) when it is cut. Only the
// text's first Window(bound) bytes are read, so that the cost follows the bound, and a held secret
// across the bound is still masked whole. kWhole masks all of text. member is as for MaskPrefix.
std::string Bounded(Masker masker, std::string_view text, size_t bound = kWhole,
                    std::string_view member = {});

}  // namespace platform::redact
