/*
 * Checks the escape readers with tables of rows, each holding a reader, an input and the outcome
 * that reader must give. The tables go through ExpectEscapeRows, which calls the row's reader once
 * and compares the returned Escape with the row. Since the reader is part of the row, one table
 * can set two readings of the same input side by side. The last test works without such a table:
 * it checks the order of the generated reference names, then reads two of them back through
 * ReadReference. The tests share no state and can run in any order.
 */
#include "platform/text/escapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/generated/html_references.h"

namespace platform::text {
namespace {

using Reader = Escape (*)(std::string_view);

// Rows are filled by position, so the order of these fields is part of every table below; a new
// field belongs at the end, with a default, or each row has to change. Rows for kRead and
// kNoCharacter leave out the last field, which is then not compared.
struct EscapeRow {
  const char* name;
  // A plain function pointer, so only a function of this exact signature or a lambda without
  // captures fits. A reader that takes a Reading as well has to be wrapped in a lambda that fixes
  // it.
  Reader read;
  std::string in;
  Escape::Status status;
  // For a fault this is 0, except where a whole surrogate escape was read first: then it stays 6
  // even if reading stopped further on, at 7, 10 or 12.
  size_t size;        // the bytes taken (kRead, kNoCharacter; a lone surrogate's 6)
  // A std::string and not a C string, because an escape may stand for a NUL: std::string(1, '\0')
  // has length 1, while the literal "\0" would convert to an empty string.
  std::string bytes;  // what it stands for (kRead)
  size_t at = 0;      // where reading stopped (the faults)
};

// Runs the rows in order and stops at the first one with a wrong status, so later rows go
// unchecked until that one passes; a wrong size, text or position is reported and the run goes on.
// It must return void, as ASSERT_EQ returns from the function it stands in.
void ExpectEscapeRows(const std::vector<EscapeRow>& rows) {
  for (const EscapeRow& row : rows) {
    // Adds the row's name to any failure below; without it a message would show only values, as
    // all rows fail on the same few source lines.
    SCOPED_TRACE(row.name);
    const Escape e = row.read(row.in);
    ASSERT_EQ(e.status, row.status);
    EXPECT_EQ(e.size, row.size);
    // Built from pointer and count, so a NUL among the bytes is compared and does not end the
    // text. Rows that read nothing give "", which also demands a count of 0.
    EXPECT_EQ(std::string(e.bytes, e.count), row.bytes);
    if (row.status != Escape::kRead && row.status != Escape::kNoCharacter) {
      EXPECT_EQ(e.at, row.at);
    }
  }
}

// The JSON reading: what JSON defines, each fault at the byte where it is found.
TEST(EscapesTest, JsonEscapes) {
  // Takes the function without a wrapper, as its signature is that of Reader.
  const Reader json = ReadJsonEscape;
  ExpectEscapeRows({
      {"a short escape", json, R"(\nrest)", Escape::kRead, 2, "\n"},
      {"a solidus", json, R"(\/)", Escape::kRead, 2, "/"},
      {"\\u in upper case", json, R"(\u00E9x)", Escape::kRead, 6, "\xc3\xa9"},
      {"a surrogate pair", json, R"(\ud83d\uDE00)", Escape::kRead, 12, "\xf0\x9f\x98\x80"},
      {"a NUL", json, R"(\u0000)", Escape::kRead, 6, std::string(1, '\0')},
      {"no letter", json, "\\", Escape::kCut, 0, "", 1},
      {"a letter JSON lacks", json, R"(\')", Escape::kMalformed, 0, "", 1},
      {"a bad digit", json, R"(\u00g0)", Escape::kMalformed, 0, "", 4},
      {"cut digits", json, R"(\u00)", Escape::kCut, 0, "", 4},
      {"a lone low surrogate", json, R"(\udc00x)", Escape::kLoneLow, 6, "", 6},
      {"a high surrogate before text", json, R"(\ud800ab)", Escape::kLoneHigh, 6, "", 6},
      {"a high surrogate before another", json, R"(\ud800\u0041)", Escape::kLoneHigh, 6, "", 12},
      {"a high surrogate at the end", json, R"(\ud800)", Escape::kCut, 6, "", 6},
      {"a high surrogate, then a cut backslash", json, R"(\ud800\)", Escape::kCut, 6, "", 7},
      {"a high surrogate, then a bad digit", json, R"(\ud800\u12x4)", Escape::kMalformed, 6, "",
       10},
      {"braces are no JSON", json, R"(\u{41})", Escape::kMalformed, 0, "", 2},
  });
}

// The escapes of string-literal writers, JSON's among them.
TEST(EscapesTest, LiteralEscapes) {
  // Reads with no Reading named. The rows show that this takes \x escapes as bytes: \xc3\xA9 is
  // one character of 8 input bytes, and \_ is an underscore.
  const Reader literal = [](std::string_view s) { return ReadLiteralEscape(s); };
  // The same reader told to take each \xHH as a code point: \xc3\xA9 then yields U+00C3 alone,
  // from 4 input bytes, and \_ is U+00A0.
  const Reader code_points = [](std::string_view s) {
    return ReadLiteralEscape(s, Reading::kCodePoints);
  };
  ExpectEscapeRows({
      {"a JSON escape", literal, R"(\t)", Escape::kRead, 2, "\t"},
      {"a surrogate pair", literal, R"(\uD83D\uDE00)", Escape::kRead, 12, "\xf0\x9f\x98\x80"},
      {"an apostrophe", literal, R"(\'s)", Escape::kRead, 2, "'"},
      {"a bell", literal, R"(\a)", Escape::kRead, 2, "\a"},
      {"a vertical tab", literal, R"(\v)", Escape::kRead, 2, "\v"},
      {"a NUL", literal, R"(\0x)", Escape::kRead, 2, std::string(1, '\0')},
      {"a NUL before a digit that is no octal", literal, R"(\09)", Escape::kRead, 2,
       std::string(1, '\0')},
      {"three octal digits", literal, R"(\303)", Escape::kRead, 4, "\xc3"},
      {"an octal NUL", literal, R"(\000)", Escape::kRead, 4, std::string(1, '\0')},
      {"\\x of ASCII", literal, R"(\x41)", Escape::kRead, 4, "A"},
      {"\\x of UTF-8", literal, R"(\xc3\xA9!)", Escape::kRead, 8, "\xc3\xa9"},
      {"\\x of four UTF-8 bytes", literal, R"(\xf0\x9f\x98\x80)", Escape::kRead, 16,
       "\xf0\x9f\x98\x80"},
      {"\\x of a character below U+0100", literal, R"(\xE9x)", Escape::kRead, 4, "\xc3\xa9"},
      {"\\x of a cut sequence", literal, R"(\xc3\x41)", Escape::kRead, 4, "\xc3\x83"},
      {"\\x of a lone continuation", literal, R"(\xa0)", Escape::kRead, 4, "\xc2\xa0"},
      {"\\U", literal, R"(\U0001f600)", Escape::kRead, 10, "\xf0\x9f\x98\x80"},
      {"\\u in braces", literal, R"(\u{1F600})", Escape::kRead, 9, "\xf0\x9f\x98\x80"},
      {"\\u in braces, one digit", literal, R"(\u{9})", Escape::kRead, 5, "\t"},
      {"\\u in braces, six digits", literal, R"(\u{01F600})", Escape::kRead, 10,
       "\xf0\x9f\x98\x80"},
      {"a surrogate in braces", literal, R"(\u{d800})", Escape::kNoCharacter, 8, ""},
      {"\\U of a surrogate", literal, R"(\U0000DC00)", Escape::kNoCharacter, 10, ""},
      {"braces past U+10FFFF", literal, R"(\u{110000})", Escape::kMalformed, 0, "", 9},
      {"seven digits in braces", literal, R"(\u{0000041})", Escape::kMalformed, 0, "", 9},
      {"empty braces", literal, R"(\u{})", Escape::kMalformed, 0, "", 3},
      {"\\U past U+10FFFF", literal, R"(\U00110000)", Escape::kMalformed, 0, "", 2},
      {"\\U cut", literal, R"(\U0001f6)", Escape::kCut, 0, "", 8},
      {"a letter of no escape", literal, R"(\q)", Escape::kMalformed, 0, "", 1},
      {"\\x without digits", literal, R"(\xg1)", Escape::kMalformed, 0, "", 2},
      // Perl's braced \x, read as \u{...} is.
      {"\\x in braces", literal, R"(\x{e8}s)", Escape::kRead, 6, "\xc3\xa8"},
      {"\\x in braces beyond the first plane", literal, R"(\x{1F600})", Escape::kRead, 9,
       "\xf0\x9f\x98\x80"},
      {"\\x in braces, six digits", literal, R"(\x{0000e8})", Escape::kRead, 10, "\xc3\xa8"},
      {"\\x in braces, seven digits", literal, R"(\x{00000e8})", Escape::kMalformed, 0, "", 9},
      {"\\x in braces of a surrogate", literal, R"(\x{dc00})", Escape::kNoCharacter, 8, ""},
      {"\\x in empty braces", literal, R"(\x{})", Escape::kMalformed, 0, "", 3},
      {"\\x in braces left open", literal, R"(\x{e8)", Escape::kCut, 0, "", 5},
      // YAML's named escapes.
      {"an escape character", literal, R"(\e)", Escape::kRead, 2, "\x1b"},
      {"a next line", literal, R"(\N)", Escape::kRead, 2, "\xc2\x85"},
      {"a line separator", literal, R"(\L)", Escape::kRead, 2, "\xe2\x80\xa8"},
      {"a paragraph separator", literal, R"(\P)", Escape::kRead, 2, "\xe2\x80\xa9"},
      {"an underscore read for bytes", literal, R"(\_)", Escape::kRead, 2, "_"},
      {"a no-break space read for code points", code_points, R"(\_)", Escape::kRead, 2, "\xc2\xa0"},
      // A backslash before any other ASCII byte that is no letter or digit.
      {"a backslash before an at sign", literal, R"(\@ss)", Escape::kRead, 2, "@"},
      {"a backslash before a dollar sign", literal, R"(\$2024)", Escape::kRead, 2, "$"},
      {"a backslash before a hash sign", literal, R"(\#{x})", Escape::kRead, 2, "#"},
      {"a backslash before a colon", literal, R"(\:)", Escape::kRead, 2, ":"},
      {"a backslash before a tilde", literal, R"(\~)", Escape::kRead, 2, "~"},
      {"a backslash before a blank", literal, "\\ x", Escape::kRead, 2, " "},
      {"a backslash before a tab", literal, "\\\tx", Escape::kRead, 2, "\t"},
      {"a backslash before a line break", literal, "\\\nx", Escape::kRead, 2, "\n"},
      {"a backslash before a DEL", literal, "\\\x7f", Escape::kRead, 2, "\x7f"},
      {"a backslash before a percent sign", literal, R"(\%41)", Escape::kRead, 2, "%"},
      {"a backslash before an ampersand", literal, R"(\&amp;)", Escape::kRead, 2, "&"},
      // Data::Dumper's octal of a control character in as few digits as it needs.
      {"one octal digit", literal, R"(\1Kq7)", Escape::kRead, 2, "\x01"},
      {"two octal digits", literal, R"(\37x)", Escape::kRead, 3, "\x1f"},
      {"two octal digits at the end", literal, R"(\12)", Escape::kRead, 3, "\n"},
      {"one octal digit before a blank", literal, "\\1 ", Escape::kRead, 2, "\x01"},
      {"one octal digit past \\3 before another", literal, R"(\47)", Escape::kMalformed, 0, "", 1},
      {"short octal before a digit", literal, R"(\19)", Escape::kMalformed, 0, "", 1},
      // Read for code points, CSS's escape of a code point and its blank.
      {"CSS's leading digit", code_points, R"(\39 pa)", Escape::kRead, 4, "9"},
      {"CSS's control character", code_points, R"(\1 x)", Escape::kRead, 3, "\x01"},
      {"CSS's DEL", code_points, R"(\7f x)", Escape::kRead, 4, "\x7f"},
      {"CSS of six digits", code_points, R"(\01F600 )", Escape::kRead, 8, "\xf0\x9f\x98\x80"},
      {"CSS's hex read for bytes is octal", literal, R"(\10 )", Escape::kRead, 3, "\x08"},
      {"CSS without its blank is octal", code_points, R"(\10x)", Escape::kRead, 3, "\x08"},
      {"CSS of a letter digit first is none", code_points, R"(\d )", Escape::kMalformed, 0, "", 1},
      {"CSS of seven digits is none, its first three octal", code_points, R"(\1000000 )",
       Escape::kRead, 4, "@"},
      // A letter or a digit keeps its meaning: a pattern's \d is none.
      {"a pattern's digit class", literal, R"(\d+)", Escape::kMalformed, 0, "", 1},
      {"a digit that is no octal", literal, R"(\8)", Escape::kMalformed, 0, "", 1},
      {"a capital letter of no escape", literal, R"(\Q)", Escape::kMalformed, 0, "", 1},
      {"a byte beyond ASCII", literal, "\\\xc3\xa9", Escape::kMalformed, 0, "", 1},
      // Read for code points, \xHH that spells UTF-8 is two characters, as Python's repr of a
      // text and JavaScript literals mean it.
      {"\\x of UTF-8 read for code points", code_points, R"(\xc3\xA9!)", Escape::kRead, 4,
       "\xc3\x83"},
      {"\\x of ASCII read for code points", code_points, R"(\x41)", Escape::kRead, 4, "A"},
      {"another escape read for code points", code_points, R"(\u00e9)", Escape::kRead, 6,
       "\xc3\xa9"},
  });
}

// Sets three ways of reading percent escapes beside the reading of HTML and XML references. The
// same input may differ in status as well as in text, so a change to one reading should be checked
// against the rows of the others.
TEST(EscapesTest, PercentEscapesAndReferences) {
  // The reading of a URI: one %XX gives one raw byte, whatever follows, and %u is a fault.
  // UnescapeQuery and PercentDecoded call it in this form and take just the first byte of the
  // result.
  const Reader percent = [](std::string_view s) { return ReadPercentEscape(s); };
  // Reads percent escapes as text. Neighbours that spell UTF-8 join, so %C3%A9 takes 6 bytes; %E9
  // before a t does not, and becomes U+00E9, two bytes of UTF-8.
  const Reader text_bytes = [](std::string_view s) {
    return ReadPercentEscape(s, Reading::kBytes);
  };
  // Here each %XX is a code point of its own, so %C3%A9 stops after 3 bytes with U+00C3.
  const Reader text_code_points = [](std::string_view s) {
    return ReadPercentEscape(s, Reading::kCodePoints);
  };
  // A name needs its ';' and may stand for two characters: &NotEqualTilde; gives U+2242 and
  // U+0338, five bytes in all. A number may have eight digits; a ninth is the fault, at 10.
  const Reader reference = ReadReference;
  ExpectEscapeRows({
      {"a percent escape", percent, "%2fx", Escape::kRead, 3, "/"},
      {"a percent escape of a high byte", percent, "%C3", Escape::kRead, 3, "\xc3"},
      {"a bad percent escape", percent, "%2g", Escape::kMalformed, 0, "", 2},
      {"a cut percent escape", percent, "%2", Escape::kCut, 0, "", 2},
      {"no %u in a URI", percent, "%u20AC", Escape::kMalformed, 0, "", 1},
      // As writers of text write them: JavaScript's escape().
      {"%u", text_bytes, "%u20AC", Escape::kRead, 6, "\xe2\x82\xac"},
      {"%u in lower case", text_bytes, "%u20ac", Escape::kRead, 6, "\xe2\x82\xac"},
      {"%u of a surrogate pair", text_bytes, "%uD83D%uDE00", Escape::kRead, 12, "\xf0\x9f\x98\x80"},
      {"%u of a lone low surrogate", text_bytes, "%uDC00x", Escape::kLoneLow, 6, "", 6},
      {"%u of a high surrogate before text", text_bytes, "%uD83Dab", Escape::kLoneHigh, 6, "", 6},
      {"%u of a high surrogate at the end", text_bytes, "%uD83D", Escape::kCut, 6, "", 6},
      {"%u of a high surrogate before a \\u escape", text_bytes, R"(%uD83D\uDE00)",
       Escape::kLoneHigh, 6, "", 6},
      {"a capital U", text_bytes, "%U20AC", Escape::kMalformed, 0, "", 1},
      {"%u cut", text_bytes, "%u20", Escape::kCut, 0, "", 4},
      {"%XX of ASCII", text_bytes, "%2F", Escape::kRead, 3, "/"},
      {"%XX of UTF-8", text_bytes, "%C3%A9", Escape::kRead, 6, "\xc3\xa9"},
      {"%XX of a Latin-1 character", text_bytes, "%E9t", Escape::kRead, 3, "\xc3\xa9"},
      {"%XX of UTF-8 read for code points", text_code_points, "%C3%A9", Escape::kRead, 3,
       "\xc3\x83"},
      {"a named reference", reference, "&eacute;x", Escape::kRead, 8, "\xc3\xa9"},
      {"a name of the XML set", reference, "&apos;", Escape::kRead, 6, "'"},
      {"a reference to two characters", reference, "&NotEqualTilde;", Escape::kRead, 15,
       "\xe2\x89\x82\xcc\xb8"},
      {"an old name without ';'", reference, "&eacute x", Escape::kMalformed, 0, "", 7},
      {"an unknown name", reference, "&ecute;", Escape::kMalformed, 0, "", 1},
      {"a name cut", reference, "&eacu", Escape::kCut, 0, "", 5},
      {"a name longer than any", reference, "&" + std::string(40, 'a') + ";", Escape::kMalformed, 0,
       "", 32},
      {"decimal", reference, "&#233;", Escape::kRead, 6, "\xc3\xa9"},
      {"hexadecimal, upper-case X", reference, "&#X2F;", Escape::kRead, 6, "/"},
      {"a reference to U+0000", reference, "&#0;", Escape::kNoCharacter, 4, ""},
      {"a reference to a surrogate", reference, "&#xd800;", Escape::kNoCharacter, 8, ""},
      {"past U+10FFFF", reference, "&#x110000;", Escape::kNoCharacter, 10, ""},
      {"eight digits", reference, "&#00000047;", Escape::kRead, 11, "/"},
      {"nine digits", reference, "&#000000047;", Escape::kMalformed, 0, "", 10},
      {"no digits", reference, "&#x;", Escape::kMalformed, 0, "", 3},
  });
}

// A doubled quote, and the shell's quoting of a single quote inside single quotes.
TEST(EscapesTest, QuoteEscapes) {
  // Both shell forms close the single quotes, add one quote by other means and open them again. In
  // '"'"' the middle three bytes are a single quote inside double quotes, so 5 bytes stand for
  // one; in '\'' a backslash does the same in 4.
  const Reader quote = ReadQuoteEscape;
  // The trailing letters show that the reader stops at the end of the escape. For a fault the
  // position tells how far the longer forms still matched: '"'x fails at 3, while 's fails at
  // once, at 1.
  ExpectEscapeRows({
      {"a doubled single quote", quote, "''ss", Escape::kRead, 2, "'"},
      {"a doubled double quote", quote, R"(""Vw)", Escape::kRead, 2, "\""},
      {"the shell's '\"'\"'", quote, R"('"'"'s)", Escape::kRead, 5, "'"},
      {"the shell's '\\''", quote, R"('\''s)", Escape::kRead, 4, "'"},
      {"a quote alone", quote, "'s", Escape::kMalformed, 0, "", 1},
      {"two different quotes", quote, R"("')", Escape::kMalformed, 0, "", 1},
      {"half of the shell's quoting", quote, R"('"'x)", Escape::kMalformed, 0, "", 3},
      {"a quote at the end", quote, "'", Escape::kCut, 0, "", 1},
      {"the shell's quoting cut", quote, R"('"'")", Escape::kCut, 0, "", 4},
      {"the other shell quoting cut", quote, R"('\')", Escape::kCut, 0, "", 3},
  });
}

// The generated table is sorted by name, each name once, as the search for a name needs; the
// first and the last names are found.
TEST(EscapesTest, TheReferenceTableIsSortedAndWhole) {
  const auto& table = generated::kNamedReferences;
  // Looks for a neighbour pair that is out of order or equal; reaching the end means the names
  // rise strictly. Comparing neighbours is enough, because the order is transitive.
  EXPECT_TRUE(std::adjacent_find(
                  std::begin(table), std::end(table),
                  [](const generated::NamedReference& a, const generated::NamedReference& b) {
                    // With > in place of >=, a name listed twice in a row would pass.
                    return a.name >= b.name;
                  }) == std::end(table));
  // The two ends are where a search with a bound off by one would miss. The table must not be
  // empty: table[0] would not exist and size - 1 would wrap around.
  for (const generated::NamedReference& r : {table[0], table[std::size(table) - 1]}) {
    SCOPED_TRACE(r.name);
    // Built by appending: g++ 12 warns falsely (-Wrestrict) on "&" + std::string(...) here.
    std::string written = "&";
    // The ';' is required, as the reader takes a name without it for malformed.
    written.append(r.name).append(";");
    const Escape e = ReadReference(written);
    // This one stands in the test body, so a failure for the first name ends the test before the
    // last name is tried.
    ASSERT_EQ(e.status, Escape::kRead);
    EXPECT_EQ(std::string(e.bytes, e.count), r.text);
  }
}

}  // namespace
}  // namespace platform::text
