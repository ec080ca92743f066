// Held secrets found in the views of a text: as given, with its JSON string escapes or its percent
// escapes read, and through up to three layers of escapes of every kind or of every kind but one
// (\xHH read as bytes and as code points); the spellings held beside a secret; the word rule in
// each view and at a cut; and the margin that a bounded text keeps for an escaped secret.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redact/ranges.h"
#include "platform/redact/redact.h"
#include "platform/utf8/utf8.h"
#include "testing/joined.h"
#include "testing/writers.h"

namespace platform::redact {
namespace {

using test_support::Joined;

struct HeldViewRow {
  const char* name;
  std::string secret;
  std::string in;
  std::string want;
};

void ExpectHeldRows(const std::vector<HeldViewRow>& rows) {
  for (const HeldViewRow& row : rows) {
    SCOPED_TRACE(row.name);
    Secrets secrets;
    secrets.Hold(row.secret);
    EXPECT_EQ(Bounded(Masker::kHeld, row.in), row.want);
    // The other maskers mask the same held ranges.
    EXPECT_EQ(Bounded(Masker::kText, row.in), row.want);
  }
}

// Each view finds the secret, and the mark covers the bytes of the text it was read from.
TEST(HeldViewsTest, EachViewMasksTheBytesItWasReadFrom) {
  ExpectHeldRows({
      {"as given", "pw-plain-1", "a pw-plain-1 b", "a [REDACTED] b"},
      {"the short JSON escapes", "pw\"q\\r/s\b\f\n\r\t-1", R"(<pw\"q\\r\/s\b\f\n\r\t-1>)",
       "<[REDACTED]>"},
      {"an upper-case \\u escape", "ab+cdefgh12", R"(x ab\u002Bcdefgh12 y)", "x [REDACTED] y"},
      {"a lower-case \\u escape", "ab+cdefgh12", R"(x ab\u002bcdefgh12 y)", "x [REDACTED] y"},
      {"an apostrophe", "it's-a-secret", R"("it\u0027s-a-secret")", R"("[REDACTED]")"},
      {"\\u escapes of characters beyond ASCII, either case", "p\xc3\xa4ss\xe2\x82\xacwort",
       R"(p\u00E4ss\u20acwort)", "[REDACTED]"},
      {"a surrogate pair", "pw\xf0\x9f\x98\x80secret", R"(=pw\uD83D\ude00secret=)", "=[REDACTED]="},
      {"\\/ beside raw non-ASCII", "p\xc3\xa4ss/wort12", "p\xc3\xa4ss\\/wort12", "[REDACTED]"},
      {"a form writer that escapes ~", "pass~word 12", "pw=pass%7Eword+12&n=1",
       "pw=[REDACTED]&n=1"},
      {"a query writer that keeps /", "pass/word 12", "?q=pass/word%2012", "?q=[REDACTED]"},
      {"hexadecimal digits of mixed case", "p/a/s/s-word-1", "p%2Fa%2fs%2Fs-word-1", "[REDACTED]"},
      {"a blank as +", "pw secret-1", "(pw+secret-1)", "([REDACTED])"},
      {"an escape partly inside the match, at its end", "pw-sec-1\xc3", R"(pw-sec-1\u00e4!)",
       "[REDACTED]!"},
      {"an escape partly inside the match, at its start", "\xa4pw-sec-2", R"(!\u00e4pw-sec-2)",
       "![REDACTED]"},
      {"a surrogate pair partly inside the match", "\x9f\x98\x80-tail-3", R"(a\ud83d\ude00-tail-3)",
       "a[REDACTED]"},
      {"an escaped backslash before u, a \\u escape one layer in", "A-lit-one-1",
       R"(\\u0041-lit-one-1)", "[REDACTED]"},
      {"a backslash held as given", "\\u0041-lit-two-1", R"(\\u0041-lit-two-1)", "[REDACTED]"},
      {"a backslash that starts no escape", "a\\qsecret-1", "<a\\qsecret-1>", "<[REDACTED]>"},
      {"a lone surrogate stays as it is", "pw\\ud800-lone", R"(pw\ud800-lone)", "[REDACTED]"},
      {"a bad percent escape stays as it is", "pw%zz-secret", "pw%zz-secret", "[REDACTED]"},
      {"a backslash and letter held, beside a percent escape", "x\\byA-12", "<x\\by%41-12>",
       "<[REDACTED]>"},
      {"two kinds in one text", "pw/secret 12", "pw%2Fsecret\\u002012", "[REDACTED]"},
      {"escapes on both sides", "pw-both-1", R"(\"pw-both-1\" %22pw-both-1%22)",
       R"(\"[REDACTED]\" %22[REDACTED]%22)"},
  });
}

// A held secret is found through up to three layers of escapes, each layer reading JSON, percent,
// HTML and \xHH escapes at once; a '+' of the text reads as a '+' or a blank.
TEST(HeldViewsTest, LayersOfEscapesOfEveryKind) {
  ExpectHeldRows({
      {"a JSON writer over percent escapes", "pass/word 12", R"(pass\/word%2012)", "[REDACTED]"},
      {"a + kept beside an escaped blank", "pass word+12", "q=pass%20word+12&", "q=[REDACTED]&"},
      {"a + as a blank and as itself", "a b+c d-12", "(a+b+c%20d-12)", "([REDACTED])"},
      {"a Basic value with / escaped and + kept", "dXNlcjpwdz4+Pj8/P3NlY3JldA==",
       "Basic dXNlcjpwdz4+Pj8%2FP3NlY3JldA==.", "Basic [REDACTED]."},
      {"JSON in a JSON string", "CORP\\Secret\\2024", R"({"e":"CORP\\\\Secret\\\\2024"})",
       R"({"e":"[REDACTED]"})"},
      {"JSON in JSON in a JSON string", "CORP\\Secret\\2024", R"(CORP\\\\\\\\Secret\\\\\\\\2024)",
       "[REDACTED]"},
      {"double percent escapes", "pass word+12", "pass%2520word%252B12", "[REDACTED]"},
      {"triple percent escapes", "pass word-12", "pass%252520word-12", "[REDACTED]"},
      {"a percent escape in a \\u escape", "xyAbcdefg1", R"(xy\u002541bcdefg1)", "[REDACTED]"},
      {"named references", "pa<ss>w&rd-1", "<p>pa&lt;ss&gt;w&amp;rd-1</p>", "<p>[REDACTED]</p>"},
      {"quote and apostrophe references", "it's \"q\"-1", "it&apos;s &quot;q&quot;-1",
       "[REDACTED]"},
      {"decimal and hexadecimal references", "pa<ss>w&rd-1", "pa&#60;ss&#x3E;w&#X26;rd-1",
       "[REDACTED]"},
      {"\\xHH escapes", "pa<ss>w-1", R"('pa\x3css\x3Ew-1')", "'[REDACTED]'"},
      {"a reference in a JSON string", "pa<ss-word", R"(pa\u0026lt;ss-word)", "[REDACTED]"},
      {"escape-like text held as written", "ab%41cdefgh", "x ab%41cdefgh y", "x [REDACTED] y"},
      {"escape-like text escaped once", "ab%41cdefgh", "x ab%2541cdefgh y", "x [REDACTED] y"},
      {"escape-like text beside a JSON escape", "a/b%41-cdef", R"(a\/b%41-cdef)", "[REDACTED]"},
      {"a blank where the secret holds +", "pass+word-1", "pass word-1", "[REDACTED]"},
  });
}

// A held secret written by each writer's escapes, in each layer it may stand in: named references
// of the HTML set, the escapes of string-literal writers, and each inside another layer.
TEST(HeldViewsTest, EveryWritersEscapes) {
  const std::string tres =
      "Tr\xc3\xa8sS\xc3\xa9"
      "cret-42";
  const std::string emoji = "pw\xf0\x9f\x98\x80-secret";
  ExpectHeldRows({
      // HTML and XML escapers.
      {"PHP htmlentities", tres, "<b>Tr&egrave;sS&eacute;cret-42</b>", "<b>[REDACTED]</b>"},
      {"the HTML 4 set beyond Latin letters", "pw\xc2\xa0\xe2\x80\x94secret",
       "pw&nbsp;&mdash;secret", "[REDACTED]"},
      {"the HTML 5 set", "pa/ss(w)\tx-1", "pa&sol;ss&lpar;w&rpar;&Tab;x-1", "[REDACTED]"},
      {"a reference to two characters", "x\xe2\x89\x82\xcc\xb8-secret", "x&NotEqualTilde;-secret",
       "[REDACTED]"},
      {"PHP htmlentities with ENT_HTML5", "pa$$word\n-1%",
       "pa&dollar;&dollar;word&NewLine;-1&percnt;", "[REDACTED]"},
      {"the longest name", "x\xe2\x88\xb3-secret-1", "x&CounterClockwiseContourIntegral;-secret-1",
       "[REDACTED]"},
      // String-literal and debug writers.
      {"Python repr of both quotes", "pa'ss\"word-9X", R"(['pa\'ss"word-9X'])", "['[REDACTED]']"},
      {"Python repr of a character below U+0100", "pw\xc2\xa0secret-1", R"('pw\xa0secret-1')",
       "'[REDACTED]'"},
      {"Python repr beyond the first plane", emoji, R"('pw\U0001f600-secret')", "'[REDACTED]'"},
      {"Python repr of bytes", tres, R"(b'Tr\xc3\xa8sS\xc3\xa9cret-42')", "b'[REDACTED]'"},
      {"a JavaScript literal of Latin letters", tres, R"("Tr\xE8sS\xE9cret-42")", "\"[REDACTED]\""},
      {"a JavaScript literal in braces", emoji, R"('pw\u{1F600}-secret')", "'[REDACTED]'"},
      {"Rust's debug form",
       "pw\x1b"
       "esc-secret",
       R"("pw\u{1b}esc-secret")", "\"[REDACTED]\""},
      {"a NUL of Rust or JavaScript", std::string("pw\0-secret-1", 12), R"("pw\0-secret-1")",
       "\"[REDACTED]\""},
      {"Go %q", "pw\a\vsecret-1", R"("pw\a\vsecret-1")", "\"[REDACTED]\""},
      {"Go %q beyond the first plane", "pw\xf3\xa0\x80\x81tag-1", R"("pw\U000e0001tag-1")",
       "\"[REDACTED]\""},
      {"octal bytes of a quoted path", "caf\xc3\xa9-secret", R"("caf\303\251-secret")",
       "\"[REDACTED]\""},
      // One layer inside another.
      {"Python repr in a JSON string", "pa'ss\"word-9X", R"({"e":"'pa\\'ss\"word-9X'"})",
       R"({"e":"'[REDACTED]'"})"},
      {"HTML around URL escapes", "pa ss-word-1", "?q=pa&percnt;20ss-word-1", "?q=[REDACTED]"},
      {"HTML around a reference", tres, "Tr&amp;egrave;sS&amp;eacute;cret-42", "[REDACTED]"},
      {"HTML around JSON", emoji, R"(&quot;pw\u{1F600}-secret&quot;)", "&quot;[REDACTED]&quot;"},
      {"URL escapes in JSON", "pa/ss word-1", R"({"u":"pa\u00252Fss%20word-1"})",
       R"({"u":"[REDACTED]"})"},
      {"a literal escape in a URL", "pa'ss-word-1", "q=pa%5C%27ss-word-1&n=1", "q=[REDACTED]&n=1"},
      {"a word after a literal escape", "Secret12345", R"(x\0Secret12345)", R"(x\0[REDACTED])"},
  });
}

// The classes of escapes, as each writer of them spells a held secret: a backslash before any
// punctuation, blank or control character, braced \x{...}, YAML's named escapes, JavaScript's
// %uXXXX, a doubled quote and the shells' quoting of a single quote; each as written, inside a
// JSON string and inside HTML.
TEST(HeldViewsTest, TheClassesOfEscapes) {
  const std::string tres =
      "Tr\xc3\xa8sS\xc3\xa9"
      "cret-42";
  ExpectHeldRows({
      // A backslash before punctuation.
      {"Perl Data::Dumper with Useqq", "P@ssw0rd$2024", R"(["P\@ssw0rd\$2024"])",
       R"(["[REDACTED]"])"},
      {"Ruby inspect", "Kq7#$Vw+Zx#@Jm-1", R"("Kq7\#$Vw+Zx\#@Jm-1")", R"("[REDACTED]")"},
      {"bash printf %q", "pa'ss<wo>rd&9X", R"(pa\'ss\<wo\>rd\&9X)", "[REDACTED]"},
      {"bash printf %q of blanks", "pa ss wo;rd-9X", R"(pa\ ss\ wo\;rd-9X)", "[REDACTED]"},
      {"Java Properties.store", "pa:ss=wo#rd!9X", R"(key=pa\:ss\=wo\#rd\!9X)", "key=[REDACTED]"},
      {"Java Properties.store, a blank at the start", " pa:ss-9X", R"(key=\ pa\:ss-9X)",
       "key=[REDACTED]"},
      {"CSS.escape", "a.b#c(d)e-9X", R"(#a\.b\#c\(d\)e-9X)", "#[REDACTED]"},
      {"a regular expression quoted", "pa.ss*w+rd\n?", R"(/pa\.ss\*w\+rd\\n\?/)", "/[REDACTED]/"},
      {"a backslash before a line break", "pa\nss-word-1", "pa\\\nss-word-1", "[REDACTED]"},
      {"Markdown's \\_", "pa_ss*word-1", R"(pa\_ss\*word-1)", "[REDACTED]"},
      {"in a JSON string", "P@ssw0rd$2024", R"({"e":"\"P\\@ssw0rd\\$2024\""})",
       R"({"e":"\"[REDACTED]\""})"},
      // Braced hex.
      {"Perl's \\x{...}", tres, R"("Tr\x{e8}sS\x{e9}cret-42")", R"("[REDACTED]")"},
      {"Perl's \\x{...} beyond the first plane", "pw\xf0\x9f\x98\x80-secret",
       R"("pw\x{1f600}-secret")", R"("[REDACTED]")"},
      // YAML's named escapes.
      {"YAML's \\_", "pw\xc2\xa0secret-1", R"("pw\_secret-1")", R"("[REDACTED]")"},
      {"YAML's \\N \\L \\P \\e", "pw\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\x1bsecret",
       R"("pw\N\L\P\esecret")", R"("[REDACTED]")"},
      // JavaScript's escape().
      {"escape() of a character beyond Latin-1", "pw\xe2\x82\xac-secret-1", "pw%u20AC-secret-1",
       "[REDACTED]"},
      {"escape() of a Latin-1 character", tres, "Tr%E8sS%E9cret-42", "[REDACTED]"},
      {"escape() beyond the first plane", "pw\xf0\x9f\x98\x80-secret", "pw%uD83D%uDE00-secret",
       "[REDACTED]"},
      {"escape() of U+00C3 U+00A9", "x\xc3\x83\xc2\xa9y-secret", "x%C3%A9y-secret", "[REDACTED]"},
      // Doubled quotes.
      {"a YAML single-quoted scalar", "pa'ss: wo#rd-9X", "password: 'pa''ss: wo#rd-9X'\n",
       "password: '[REDACTED]'\n"},
      {"an SQL literal", "it's-a-Secret-1", "WHERE pw = 'it''s-a-Secret-1'",
       "WHERE pw = '[REDACTED]'"},
      {"PostgreSQL's E'' literal", "it's\\a-Secret-1", R"(E'it''s\\a-Secret-1')", "E'[REDACTED]'"},
      {"a CSV field", "Kq7\"Vw\"Zx-Secret", R"(1,"Kq7""Vw""Zx-Secret",2)", R"(1,"[REDACTED]",2)"},
      {"a CSV field in a JSON string", "Kq7\"Vw\"Zx-Secret",
       R"({"row":"1,\"Kq7\"\"Vw\"\"Zx-Secret\""})", R"({"row":"1,\"[REDACTED]\""})"},
      {"a CSV field in HTML", "Kq7\"Vw\"Zx-Secret",
       "&quot;Kq7&quot;&quot;Vw&quot;&quot;Zx-Secret&quot;", "&quot;[REDACTED]&quot;"},
      {"a quote at the secret's end, then the string's", "pw \"secret\"",
       R"({"echo":"pw \"secret\""})", R"({"echo":"[REDACTED]"})"},
      // The shells' quoting.
      {"shlex.quote", "it's-a-Secret-1", R"(cmd '--pw=it'"'"'s-a-Secret-1')",
       "cmd '--pw=[REDACTED]'"},
      {"jq @sh and bash ${v@Q}", "it's-a-Secret-1", R"(cmd 'it'\''s-a-Secret-1')",
       "cmd '[REDACTED]'"},
      {"shlex.quote in a JSON string", "it's-a-Secret-1", R"({"cmd":"'it'\"'\"'s-a-Secret-1'"})",
       R"({"cmd":"'[REDACTED]'"})"},
      {"jq @sh in a JSON string", "it's-a-Secret-1", R"({"cmd":"'it'\\''s-a-Secret-1'"})",
       R"({"cmd":"'[REDACTED]'"})"},
      // The quote that opens the text and the first of the shell's quoting read as a doubled
      // quote, the mark covers both.
      {"shlex.quote of a text that starts with a quote", "'s-a-Secret-1", R"(''"'"'s-a-Secret-1')",
       "[REDACTED]'"},
  });
}

// A held text may hold an escape of one kind as written, and be written by a writer of another
// kind; and \xHH that spells UTF-8 may mean the code points U+0080 to U+00FF. Either way the
// secret is found as its writers wrote it.
TEST(HeldViewsTest, EscapesHeldAsWrittenAndHexCodePoints) {
  const std::string pairs = "x\xc3\x83\xc2\xa9y\xc3\x83\xc2\xa9-\xc3\x83\xc2\xa9zz";
  ExpectHeldRows({
      {"an HTML escaper over a held percent escape", "a/b+c&d<e%41>f-Kw3",
       "<p>a/b+c&amp;d&lt;e%41&gt;f-Kw3</p>", "<p>[REDACTED]</p>"},
      {"numeric references over a held percent escape", "a/b+c&d<e%41>f-Kw3",
       "a&#x2F;b&#43;c&#38;d&#60;e%41&#62;f-Kw3", "[REDACTED]"},
      {"Python repr over a held percent escape", "pa'ss%41-word", R"(['pa\'ss%41-word'])",
       "['[REDACTED]']"},
      {"HTML around Python repr over a held percent escape", "pa'ss%41-word",
       R"(&#x27;pa\&#x27;ss%41-word&#x27;)", "&#x27;[REDACTED]&#x27;"},
      {"an HTML escaper over a held backslash escape", "a\\nb&c<d-secret",
       "a\\nb&amp;c&lt;d-secret", "[REDACTED]"},
      {"a URL escaper over a held reference, in a JSON string", "a&amp;b/c\"d-1",
       R"({"u":"a%26amp%3Bb%2Fc%22d-1\"x"})", R"({"u":"[REDACTED]\"x"})"},
      {"a URL escaper over a held reference, in HTML", "a&amp;b c-secret",
       "<a href=\"?q=a%26amp%3Bb%20c-secret&amp;n=1\">", "<a href=\"?q=[REDACTED]&amp;n=1\">"},
      {"Python ascii() of U+00C3 U+00A9", pairs, R"('x\xc3\xa9y\xc3\xa9-\xc3\xa9zz')",
       "'[REDACTED]'"},
      {"a JavaScript literal of U+00C3 U+00A9", pairs, R"('x\xC3\xA9y\xC3\xA9-\xC3\xA9zz')",
       "'[REDACTED]'"},
      {"Python ascii() of U+00C3 U+00A9 in a JSON string", pairs,
       R"({"e":"'x\\xc3\\xa9y\\xc3\\xa9-\\xc3\\xa9zz'"})", R"({"e":"'[REDACTED]'"})"},
      {"Python ascii() of U+00C3 U+00A9, HTML-escaped, in a URL", "x<" + pairs,
       "q=x%26lt%3Bx%5Cxc3%5Cxa9y%5Cxc3%5Cxa9-%5Cxc3%5Cxa9zz&n=1", "q=[REDACTED]&n=1"},
      {"the same escapes meant as bytes", "x\xc3\xa9y\xc3\xa9-\xc3\xa9zz",
       R"(b'x\xc3\xa9y\xc3\xa9-\xc3\xa9zz')", "b'[REDACTED]'"},
  });
}

// Each view of the held pass masks a spelling that no other view masks: without that view, the
// spelling is shown. Each row holds escapes as written (so that a view that reads one more layer
// reads them away) and is spelled by writers whose escapes only that view reads as they mean them:
// \xHH of UTF-8 bytes, escape()'s %XX of code points, or every kind but the one held as written.
TEST(HeldViewsTest, EachViewMasksASpellingThatNoOtherViewMasks) {
  struct ViewRow {
    std::string_view view;
    const char* writer;
    std::string secret;
    std::string in;
    std::string want;
  };
  const ViewRow rows[] = {
      {"JSON escapes", "a JSON encoder", R"(pw"%41&amp;-1)", R"(pw\"%41&amp;-1)", R"([REDACTED])"},
      {"percent escapes", "a URL escaper that escapes blanks alone", R"(pw\t&amp;s 1)",
       R"(pw\t&amp;s%201)", R"([REDACTED])"},
      {"every kind, 1 layer", "Python's repr of bytes", "C:\\new\\Tr\xc3\xa8s-1",
       R"(b'C:\\new\\Tr\xc3\xa8s-1')", R"(b'[REDACTED]')"},
      {"every kind, 2 layers", "Python's repr of bytes in a JSON string", "C:\\new\\Tr\xc3\xa8s-1",
       R"(b'C:\\\\new\\\\Tr\\xc3\\xa8s-1')", R"(b'[REDACTED]')"},
      {"every kind, 3 layers", "Python's repr of bytes in JSON in a JSON string",
       "C:\\new\\Tr\xc3\xa8s-1", R"(b'C:\\\\\\\\new\\\\\\\\Tr\\\\xc3\\\\xa8s-1')",
       R"(b'[REDACTED]')"},
      {"every kind for code points, 1 layer", "JavaScript's escape()",
       "C:\\new\\x\xc3\x83\xc2\xa9y-1", R"(C%3A%5Cnew%5Cx%C3%A9y-1)", R"([REDACTED])"},
      {"every kind for code points, 2 layers", "escape(), then encodeURIComponent",
       "C:\\new\\x\xc3\x83\xc2\xa9y-1", R"(C%253A%255Cnew%255Cx%25C3%25A9y-1)", R"([REDACTED])"},
      {"every kind for code points, 3 layers", "escape(), then encodeURIComponent twice",
       "C:\\new\\x\xc3\x83\xc2\xa9y-1", R"(C%25253A%25255Cnew%25255Cx%2525C3%2525A9y-1)",
       R"([REDACTED])"},
      {"every kind but percent, 1 layer", "Python's repr", R"(pa'ss"\n%41-1)",
       R"('pa\'ss"\\n%41-1')", R"('[REDACTED]')"},
      {"every kind but percent, 2 layers", "Python's repr in a JSON string", R"(pa'ss"\n%41-1)",
       R"('pa\\'ss\"\\\\n%41-1')", R"('[REDACTED]')"},
      {"every kind but percent, 3 layers", "Python's repr in JSON in a JSON string",
       R"(pa'ss"\n%41-1)", R"('pa\\\\'ss\\\"\\\\\\\\n%41-1')", R"('[REDACTED]')"},
      {"every kind but HTML, 1 layer", "Python's repr", R"(a&amp;b'"\n-1)", R"('a&amp;b\'"\\n-1')",
       R"('[REDACTED]')"},
      {"every kind but HTML, 2 layers", "Python's repr in a JSON string", R"(a&amp;b'"\n-1)",
       R"('a&amp;b\\'\"\\\\n-1')", R"('[REDACTED]')"},
      {"every kind but HTML, 3 layers", "Python's repr in JSON in a JSON string",
       R"(a&amp;b'"\n-1)", R"('a&amp;b\\\\'\\\"\\\\\\\\n-1')", R"('[REDACTED]')"},
      {"every kind but backslash, 1 layer", "an HTML escaper", R"(a\nb&lt;-secret)",
       R"(a\nb&amp;lt;-secret)", R"([REDACTED])"},
      {"every kind but backslash, 2 layers", "an HTML escaper, then a form writer",
       R"(a\nb&lt;-secret)", R"(a%5Cnb%26amp%3Blt%3B-secret)", R"([REDACTED])"},
      {"every kind but backslash, 3 layers", "an HTML escaper, then a form writer twice",
       R"(a\nb&lt;-secret)", R"(a%255Cnb%2526amp%253Blt%253B-secret)", R"([REDACTED])"},
  };
  for (std::string_view name : internal::HeldViewNames()) {
    EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows),
                            [name](const ViewRow& row) { return row.view == name; }))
        << "no spelling that only the view \"" << name << "\" masks";
  }
  for (const ViewRow& row : rows) {
    SCOPED_TRACE(row.view);
    SCOPED_TRACE(row.writer);
    Secrets secrets;
    secrets.Hold(row.secret);
    EXPECT_EQ(Bounded(Masker::kHeld, row.in), row.want);
    std::vector<internal::Range> without;
    ASSERT_TRUE(internal::AddHeldRangesWithout(row.in, row.view, &without)) << "no such view";
    EXPECT_TRUE(without.empty()) << "another view masks it";
  }
}

// A spelling with a malformed or unknown escape is no spelling of the secret, and ordinary texts
// full of escapes stay as they are.
TEST(HeldViewsTest, MalformedEscapesAreReadAsWritten) {
  const std::string tres =
      "Tr\xc3\xa8sS\xc3\xa9"
      "cret-42";
  const std::string emoji = "pw\xf0\x9f\x98\x80-secret";
  struct WholeRow {
    const char* name;
    std::string secret;
    std::string in;
  };
  for (const WholeRow& row : std::vector<WholeRow>{
           {"a reference without its ';'", tres, "Tr&egravesS&eacute;cret-42"},
           {"a name in the wrong case", tres, "Tr&Egrave;sS&eacute;cret-42"},
           {"an unknown name", "pw-\xc3\xa9-secret", "pw-&ecute;-secret"},
           {"braces left open", emoji, R"(pw\u{1F600-secret)"},
           {"too few digits after \\U", emoji, R"(pw\U1F600-secret)"},
           {"a cut UTF-8 sequence of \\x", "pw\xc3\xa9-secret", R"(pw\xc3\xa-secret)"},
           {"two octal digits", "pw%-secret-1", R"(pw\45-secret-1)"},
           {"past U+10FFFF", "pw\xef\xbf\xbd-secret", R"(pw\u{110000}-secret)"},
           {"ordinary text", "unrelated-secret-1",
            R"(Caf&eacute; &amp; bar &copy 2024 \u{1F600} \x41\101 it\'s 100% &#x27; a\qb)"},
       }) {
    SCOPED_TRACE(row.name);
    Secrets secrets;
    secrets.Hold(row.secret);
    EXPECT_EQ(Bounded(Masker::kHeld, row.in), row.in);
  }
}

// Where a text is cut, a held word that reaches the cut is masked, since a reader of the cut
// text cannot see that it goes on; a word that the cut leaves short, or that starts inside a
// longer word, is shown as before.
TEST(HeldViewsTest, AHeldWordThatReachesTheCut) {
  const std::string word = "nnnnnnnnnnnnn";
  Secrets secrets;
  secrets.Hold(word);
  struct CutRow {
    const char* name;
    std::string text;
    size_t bound;
    std::string shown;  // the text shown before the note
    std::vector<Masker> maskers = {Masker::kHeld, Masker::kText, Masker::kBody};
  };
  const std::string tail(300, 'z');
  for (const CutRow& row : std::vector<CutRow>{
           {"cut just after it", "a " + word + "nnnn " + tail, 15, "a [REDACTED]"},
           {"cut just after it, escaped", "a \\u006e" + word + "nnnn " + tail, 20, "a [REDACTED]"},
           {"cut before its end", "a " + word + "nnnn " + tail, 14, "a nnnnnnnnnnnn"},
           {"starting inside a longer word", "a x" + word + "nnnn " + tail, 16, "a x" + word},
           // A mark before it makes the text shown longer, so that the cut falls after it; its own
           // mark, shorter than it, leaves room for more of the longer word.
           {"cut just after it, behind a mark",
            "?token=t a " + word + "nnnn " + tail,
            33,
            "?token=[REDACTED] a [REDACTED]nnn",
            {Masker::kText, Masker::kBody}},
       }) {
    SCOPED_TRACE(row.name);
    for (Masker masker : row.maskers) {
      const std::string shown = Bounded(masker, row.text, row.bound);
      EXPECT_EQ(shown.substr(0, row.shown.size()), row.shown);
      EXPECT_EQ(shown.substr(row.shown.size(), 4), "... ") << shown;
    }
  }
}

// A view that takes up before an escape starts from what the bytes after the last escape read
// as, also where the text as given is deep inside another held text there that runs back across
// that escape: the held text that starts among those bytes and goes on through the next escape is
// found in every view.
TEST(HeldViewsTest, AViewTakesUpInsideAHeldTextOfTheTextAsGiven) {
  struct TakeUpRow {
    const char* name;
    std::string as_given;  // held, and quoted as written, across the earlier escape
    std::string through;   // held, and quoted through the later escape
    std::string text;
    std::string want;
  };
  const TakeUpRow rows[] = {
      {"a percent escape before", "zz%2001234567-9abcdefghij%", "-9abcdefghijAef",
       "zz%2001234567-9abcdefghij%41ef tail", "[REDACTED] tail"},
      {"a JSON escape before", R"(zz\t01234567-9abcdefghij\u)", "-9abcdefghijAef",
       R"(zz\t01234567-9abcdefghij\u0041ef tail)", "[REDACTED] tail"},
  };
  for (const TakeUpRow& row : rows) {
    SCOPED_TRACE(row.name);
    Secrets secrets;
    secrets.Hold(row.as_given);
    secrets.Hold(row.through);
    EXPECT_EQ(Bounded(Masker::kHeld, row.text), row.want);
  }
}

// A held word is masked only where it stands as a whole word in the view where it is found.
TEST(HeldViewsTest, TheWordRuleInEachView) {
  ExpectHeldRows({
      {"after an account's backslash", "Secret12345", "login refused for CORP\\Secret12345",
       "login refused for CORP\\[REDACTED]"},
      {"after an escaped backslash", "Secret12345", R"("CORP\\Secret12345")",
       R"("CORP\\[REDACTED]")"},
      {"after a percent sign", "a1b2c3d4e5f6a7b8", "token was 100%a1b2c3d4e5f6a7b8",
       "token was 100%[REDACTED]"},
      {"after \\u", "a1b2c3d4e5f6a7b8", R"(see \ua1b2c3d4e5f6a7b8)", R"(see \u[REDACTED])"},
      {"between escaped blanks", "Secret12345", "%20Secret12345%20", "%20[REDACTED]%20"},
      {"between + blanks", "Secret12345", "q=+Secret12345+", "q=+[REDACTED]+"},
      {"after a line break escape", "Secret12345", R"("\nSecret12345")", R"("\n[REDACTED]")"},
      {"between \\u blanks", "Secret12345", R"(\u0020Secret12345\u0009)",
       R"(\u0020[REDACTED]\u0009)"},
      {"before a character beyond ASCII", "Secret12345", "Secret12345\xc3\xa4",
       "[REDACTED]\xc3\xa4"},
      {"inside a longer word", "admin123", "admin1234 xadmin123 admin_123 admin123_",
       "admin1234 xadmin123 admin_123 admin123_"},
      {"a letter escaped before it", "admin123", R"(%41admin123 \u0041admin123)",
       R"(%41admin123 \u0041admin123)"},
      {"a word whole in one view only", "admin123", "%41admin123 admin123",
       "%41admin123 [REDACTED]"},
      {"a letter escaped two layers in before it", "admin123",
       "%2541admin123 \\u0025%34%31admin123", "%2541admin123 \\u0025%34%31admin123"},
      {"after a lone high surrogate", "Secret12345", R"(login refused for \ud83dSecret12345)",
       R"(login refused for \ud83d[REDACTED])"},
      {"after a lone low surrogate", "Secret12345", R"(x\uDC00Secret12345)",
       R"(x\uDC00[REDACTED])"},
      {"after a surrogate pair", "Secret12345", R"(\ud83d\ude00Secret12345)",
       R"(\ud83d\ude00[REDACTED])"},
      {"after a reference to no character, escaped", "Secret12345", R"(x%26%23x0%3BSecret12345)",
       R"(x%26%23x0%3B[REDACTED])"},
  });
}

// The spellings held beside a secret: the Basic value in four base64 spellings, and a secret
// beyond ASCII in both normal forms.
TEST(HeldViewsTest, SpellingsHeldBesideASecret) {
  struct SpellingRow {
    const char* name;
    std::string spelling;
  };
  {
    Secrets secrets;
    secrets.HoldBasic("user", "pw>>>???secret");
    for (const SpellingRow& row : std::vector<SpellingRow>{
             {"standard, padded", "dXNlcjpwdz4+Pj8/P3NlY3JldA=="},
             {"standard, unpadded", "dXNlcjpwdz4+Pj8/P3NlY3JldA"},
             {"URL-safe, padded", "dXNlcjpwdz4-Pj8_P3NlY3JldA=="},
             {"URL-safe, unpadded", "dXNlcjpwdz4-Pj8_P3NlY3JldA"},
             {"the password", "pw>>>???secret"},
             {"the password JSON-escaped", R"(pw\u003e\u003e\u003e???secret)"},
         }) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Bounded(Masker::kHeld, "token " + row.spelling + " refused"),
                "token [REDACTED] refused");
    }
  }
  EXPECT_EQ(Bounded(Masker::kHeld, "token dXNlcjpwdz4-Pj8_P3NlY3JldA refused"),
            "token dXNlcjpwdz4-Pj8_P3NlY3JldA refused");
  {
    // A short value is held whatever its size; without its padding it is a word.
    Secrets secrets;
    secrets.HoldBasic("u", "");
    EXPECT_EQ(Bounded(Masker::kHeld, "x dTo= y dTo z dToo"), "x [REDACTED] y [REDACTED] z dToo");
  }
  const std::string composed = "p\xc3\xa4sswort-12";     // a with diaeresis as one character
  const std::string decomposed = "pa\xcc\x88sswort-12";  // a and a combining diaeresis
  for (const std::string& held : {composed, decomposed}) {
    SCOPED_TRACE(held);
    Secrets secrets;
    secrets.Hold(held);
    for (const std::string& shown :
         {composed, decomposed, std::string(R"(pa\u0308sswort-12)"),
          std::string(R"(p\u00e4sswort-12)"), std::string("pa%CC%88sswort-12")}) {
      SCOPED_TRACE(shown);
      EXPECT_EQ(Bounded(Masker::kHeld, "<" + shown + ">"), "<[REDACTED]>");
    }
  }
  EXPECT_EQ(Bounded(Masker::kHeld, decomposed), decomposed);
}

// The text spelled by a writer that writes every byte of it as an escape of its own: "\u00XX"
// for ASCII and \uXXXX for a character beyond it (a surrogate pair beyond the first plane), or
// "%XX"; in upper- or lower-case digits.
std::string EveryByteEscaped(std::string_view s, bool json, bool upper) {
  std::string out;
  char buf[16];
  const char* format = json ? (upper ? "\\u%04X" : "\\u%04x") : (upper ? "%%%02X" : "%%%02x");
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!json || c < 0x80) {
      std::snprintf(buf, sizeof buf, format, c);
      out += buf;
      ++i;
      continue;
    }
    const size_t size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned cp = c & (size == 4 ? 0x07 : size == 3 ? 0x0F : 0x1F);
    for (size_t k = 1; k < size; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      std::snprintf(buf, sizeof buf, format, 0xD800 + ((cp - 0x10000) >> 10));
      out += buf;
      cp = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    }
    std::snprintf(buf, sizeof buf, format, cp);
    out += buf;
    i += size;
  }
  return out;
}

// A held secret with some of its bytes escaped, after texts that leave the views' automaton in
// every kind of state (a part of the secret, escapes, a part of the secret escaped), is masked
// exactly; the text around it stays as it is.
TEST(HeldViewsTest, AnyByteEscapedAfterAnyText) {
  const std::string secrets_held[] = {"abcabcabd-1",
                                      "pw<&>\"/ \xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80x"};
  const std::string befores[] = {"",        "abcab",   "abcabcab",   R"(abc\u0061b)", "%61bcab",
                                 R"(\/\/)", "%2F%2F ", "abcabcab\\", "ab%",           R"(\\)"};
  for (const std::string& secret : secrets_held) {
    Secrets secrets;
    secrets.Hold(secret);
    for (bool json : {true, false}) {
      for (size_t from = 0; from < secret.size(); ++from) {
        for (size_t to = from + 1; to <= secret.size(); to += 3) {
          // Only whole characters are escaped one at a time in JSON.
          if (json && (static_cast<unsigned char>(secret[from]) >> 6 == 2 ||
                       (to < secret.size() && static_cast<unsigned char>(secret[to]) >> 6 == 2)))
            continue;
          const std::string spelled =
              Joined({std::string_view(secret).substr(0, from),
                      EveryByteEscaped(secret.substr(from, to - from), json, (from + to) % 2 == 0),
                      std::string_view(secret).substr(to)});
          for (const std::string& before : befores) {
            const std::string in = Joined({before, "|", spelled, "|", before});
            const std::string want = Joined({before, "|[REDACTED]|", before});
            ASSERT_EQ(Bounded(Masker::kHeld, in), want) << in;
          }
        }
      }
    }
  }
}

// A long held token found whole in a long text of escapes, where the view reads every escape.
TEST(HeldViewsTest, ALongTokenAmongEscapes) {
  const std::string token(100000, '<');
  Secrets secrets;
  secrets.Hold(token);
  std::string escaped;
  for (size_t i = 0; i < token.size(); ++i) escaped += i % 2 == 0 ? "\\u003c" : "\\u003C";
  EXPECT_EQ(Bounded(Masker::kHeld, Joined({"a ", escaped, " b ", token, " c"})),
            "a [REDACTED] b [REDACTED] c");
  // One escape short of the token is no match.
  const std::string shorter = escaped.substr(6);
  EXPECT_EQ(Bounded(Masker::kHeld, shorter), shorter);
  EXPECT_EQ(Bounded(Masker::kHeld, Joined({"%3", shorter})), Joined({"%3", shorter}));
}

// The margin that a bounded text keeps covers the longest escaped spelling of the longest held
// text.
TEST(SecretsTest, LongestHeldFollowsTheHolders) {
  // 216 bytes for each byte (three layers of six), and as many for each byte of an escape of eight
  // at either end.
  const auto margin = [](size_t longest) { return 216 * (longest + 16); };
  EXPECT_EQ(LongestHeld(), 0u);
  {
    Secrets secrets;
    secrets.Hold(std::string(40, 'k'));
    EXPECT_EQ(LongestHeld(), margin(40));
    {
      Secrets longer;
      longer.Hold(std::string(90, 'q'));
      EXPECT_EQ(LongestHeld(), margin(90));
    }
    EXPECT_EQ(LongestHeld(), margin(40));
    // The decomposed spelling of a secret beyond ASCII is longer than the secret.
    Secrets composed;
    composed.Reset(
        {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"
         "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"
         "\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"});
    EXPECT_EQ(LongestHeld(), margin(75));  // 25 characters of 3 bytes each, decomposed
  }
  EXPECT_EQ(LongestHeld(), 0u);
}

// A held secret with every byte escaped across the bound of a bounded text: no piece of it shows,
// whatever its offset.
TEST(HeldViewsTest, BoundedMasksAnEscapedSecretAcrossTheBound) {
  const std::string secret = "HELD-escaped-1";
  Secrets secrets;
  secrets.Hold(secret);
  const std::string spelled = EveryByteEscaped(secret, true, false);
  constexpr size_t kBound = 128;
  for (size_t offset = kBound - spelled.size(); offset <= kBound + 1; ++offset) {
    SCOPED_TRACE(offset);
    const std::string text = std::string(offset, 'x') + spelled + std::string(200, 'y');
    for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody}) {
      const std::string shown = Bounded(masker, text, kBound);
      EXPECT_EQ(shown.find("\\u00"), std::string::npos) << shown;
    }
  }
}

// An escape is read while the bytes of the text it was read from are at most 216 for each byte it
// stands for, whatever it takes in its own layer: a reference of 18 bytes to one byte, escaped
// again once as \u00XX, is read (108 bytes); escaped twice (648 bytes), it is read as written.
TEST(HeldViewsTest, AnEscapeIsReadWithinItsSpan) {
  const std::string secret = "pw`secret-1";
  Secrets secrets;
  secrets.Hold(secret);
  const std::string once = EveryByteEscaped("pw&DiacriticalGrave;secret-1", true, false);
  EXPECT_EQ(Bounded(Masker::kHeld, "<" + once + ">"), "<[REDACTED]>");
  const std::string twice = EveryByteEscaped(once, true, true);
  EXPECT_EQ(Bounded(Masker::kHeld, "<" + twice + ">"), "<" + twice + ">");
}

// The bound itself: "\u0060" in the third layer, each of its bytes escaped as \u00XX in the
// second and each of theirs in the first, is read from 216 bytes of the text and stands for one
// byte, and is read; with one byte more (one escape of the first layer written as a reference of
// seven bytes), it is read as written.
TEST(HeldViewsTest, AnEscapeIsReadFromAtMost216BytesForEachByte) {
  const std::string secret = "pw`secret-1";
  Secrets secrets;
  secrets.Hold(secret);
  const std::string at_bound =
      EveryByteEscaped(EveryByteEscaped(R"(\u0060)", true, false), true, true);
  ASSERT_EQ(at_bound.size(), 216u);
  EXPECT_EQ(Bounded(Masker::kHeld, "<pw" + at_bound + "secret-1>"), "<[REDACTED]>");
  // The first escape, \u005C (a backslash), as &#x05C;.
  const std::string past = "&#x05C;" + at_bound.substr(6);
  ASSERT_EQ(past.size(), 217u);
  EXPECT_EQ(Bounded(Masker::kHeld, "<pw" + past + "secret-1>"), "<pw" + past + "secret-1>");
}

// A mark may change how the text beside it reads: a held word that ran on into the masked run now
// stands alone, and an escape that began in the run no longer takes the bytes after it. A spelling
// of a held secret that shows so beside a mark is masked too.
TEST(HeldViewsTest, ASpellingBesideAMaskedOne) {
  // Far more than a match can cover (LongestHeld), so that the window read beside the mark ends
  // inside the text, not at its start or end.
  const std::string far(4 * 216 * (8 + 16), '.');
  ExpectHeldRows({
      {"a held word spelled with a reference right before itself, far from the text's start",
       "admin123", far + "<admin12&#51;admin123>", far + "<[REDACTED][REDACTED]>"},
      {"a held word spelled with an escape right after itself, far from the text's end",
       "admin123", R"(<admin123\u0061dmin123>)" + far, "<[REDACTED]>" + far},
      {"a held word spelled with an escape right after itself", "admin123",
       R"(<admin123\u0061dmin123>)", "<[REDACTED]>"},
      {"a held word spelled with a reference right before itself", "admin123",
       "<admin12&#51;admin123>", "<[REDACTED][REDACTED]>"},
      {"a held word of underscores between references of them", "__________",
       "<&lowbar;&lowbar;&lowbar;&lowbar;&lowbar;&lowbar;&lowbar;&lowbar;&lowbar;&lowbar;"
       "__________&lowbar;>",
       "<[REDACTED][REDACTED]&lowbar;>"},
  });
}

// A secret that holds a backslash escape as written, spelled by a writer that doubles a quote or
// quotes it as the shells do inside a JSON string, or by a JSON encoder inside HTML: every view
// that reads both would read the secret's own escape away, so the secret is held as well as those
// writers spell it.
TEST(HeldViewsTest, ASecretWithABackslashQuotedInsideJson) {
  ExpectHeldRows({
      {"a CSV field in a JSON string", "pw\\01d\"Kq7-x", R"({"row":"\"pw\\01d\"\"Kq7-x\""})",
       R"({"row":"\"[REDACTED]\""})"},
      {"shlex.quote in a JSON string", "it's\\n-Secret", R"({"cmd":"'it'\"'\"'s\\n-Secret'"})",
       R"({"cmd":"'[REDACTED]'"})"},
      {"a JSON string in HTML", "a\\nb\"c-Secret", R"(<pre>"a\\nb\&quot;c-Secret"</pre>)",
       R"(<pre>"[REDACTED]"</pre>)"},
  });
}

// Every writer of the table spells a held password that holds any one ASCII character (U+0001 to
// U+007F) or one of ten beyond it, first, in the middle, last, or after a leading '-' (where
// CSS.escape writes a digit in hexadecimal): the mark leaves no byte of the password's letters on
// either side. CSS.escape's "\a " to "\f " (U+000A to U+000F) are left out: read as the string
// literals' \a, \b, \e and \f, and as no escape for \c and \d, which no other writer writes.
TEST(HeldViewsTest, EveryWriterSpellsEveryCharacter) {
  std::vector<char32_t> characters;
  for (char32_t c = 0x01; c <= 0x7F; ++c) characters.push_back(c);
  for (char32_t c : {0x85, 0xA0, 0xE9, 0xFF, 0x100, 0x2028, 0x20AC, 0xFEFF, 0x10437, 0x1F600}) {
    characters.push_back(c);
  }
  std::vector<std::string> shown;
  for (const test_support::writers::Writer& writer : test_support::writers::Writers()) {
    for (char32_t c : characters) {
      if (writer.name == "css-escape" && c >= 0x0A && c <= 0x0F) continue;
      char bytes[utf8::kMostBytes];
      const std::string one(bytes, utf8::Encode(c, bytes));
      for (const std::string& password :
           {one + "Kq7Vw9Zx", "Kq7V" + one + "w9Zx", "Kq7Vw9Zx" + one, "-" + one + "Kq7Vw9Zx"}) {
        Secrets secrets;
        secrets.Hold(password);
        const std::string spelling = writer.spell(password);
        const std::string out = Bounded(Masker::kHeld, "<" + spelling + ">");
        if (out.find(kMark) == std::string::npos || out.find("Kq7") != std::string::npos ||
            out.find("9Zx") != std::string::npos) {
          shown.push_back(writer.name + ": " + spelling + " -> " + out);
        }
      }
    }
  }
  std::string listed;
  for (size_t k = 0; k < std::min<size_t>(shown.size(), 40); ++k) listed += shown[k] + "\n";
  EXPECT_TRUE(shown.empty()) << shown.size() << " shown, among them:\n" << listed;
}

}  // namespace
}  // namespace platform::redact
