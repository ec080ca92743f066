// Bounded masking: a text is cut on its own positions after every rule has seen what was read, so
// that whatever marks come before the cut, no byte of a held secret or a password and no part of a
// mark is shown, and the note counts the bytes of the text as given. Beside it, the member rule of
// members written inside a JSON string, and the maskers of the one entry point.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/redact/redact.h"
#include "testing/joined.h"

namespace platform::redact {
namespace {

using test_support::Joined;

constexpr std::string_view kLeftOutStart = "... [";

// The shown text of a bounded text and the count of its note ("... [N more bytes left out]");
// -1 for a text without a note.
struct CutText {
  std::string shown;
  long long left_out = -1;
};

CutText SplitNote(const std::string& bounded) {
  const size_t note = bounded.rfind(kLeftOutStart);
  if (note == std::string::npos || !bounded.ends_with(" more bytes left out]")) {
    return {bounded, -1};
  }
  CutText out;
  out.shown = bounded.substr(0, note);
  out.left_out = std::stoll(bounded.substr(note + kLeftOutStart.size()));
  return out;
}

// True when the text ends in a proper beginning of one of the marks.
bool EndsInPartOfAMark(std::string_view text) {
  for (std::string_view mark :
       {std::string_view("[REDACTED]"), std::string_view("\"[REDACTED]\""), kPasswordMark}) {
    for (size_t n = 1; n < mark.size(); ++n) {
      if (text.ends_with(mark.substr(0, n)) && !text.ends_with(mark)) return true;
    }
  }
  return false;
}

// A held secret of 1,225 bytes of Q and Z (none of which the filler, the marks or the
// notes hold), so that any byte of it shown is seen.
std::string LongSecret() {
  std::string secret;
  for (int i = 0; i < 1225; ++i) secret += i % 7 == 3 ? 'Z' : 'Q';
  return secret;
}

// Three quotes of the secret (each shrinks to its mark), then filler, then the secret again at
// offset: each quote's mark shrinks the text, and the last quote stands across a cut near bound.
std::string QuotedThreeTimesThenAt(const std::string& secret, size_t offset) {
  std::string text = Joined({"first ", secret, " second ", secret, " third ", secret, " "});
  if (text.size() < offset) text.append(offset - text.size(), '.');
  text.resize(offset);
  text += secret;
  text.append(3000, '.');
  return text;
}

TEST(BoundedMaskTest, AHeldSecretAcrossTheCutShowsNoByteWhateverMarksComeBefore) {
  const std::string secret = LongSecret();
  Secrets held;
  held.Hold(secret);
  constexpr size_t kBound = 16 * 1024;
  for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody, Masker::kStringValue}) {
    SCOPED_TRACE(static_cast<int>(masker));
    // Offsets from well before the bound to past it: the old window ended near bound + 1,225.
    for (size_t offset = kBound - 2 * secret.size(); offset <= kBound + 2 * secret.size();
         offset += 97) {
      SCOPED_TRACE(offset);
      const std::string text = QuotedThreeTimesThenAt(secret, offset);
      const CutText cut = SplitNote(Bounded(masker, text, kBound));
      ASSERT_GE(cut.left_out, 0) << "no note";
      EXPECT_EQ(cut.shown.find_first_of("QZ"), std::string::npos)
          << cut.shown.substr(cut.shown.find_first_of("QZ"), 40);
      EXPECT_LE(cut.shown.size(), kBound);
      EXPECT_FALSE(EndsInPartOfAMark(cut.shown)) << cut.shown.substr(cut.shown.size() - 20);
      // The note counts the bytes of the text as given: what is shown is exactly the masked
      // beginning of the text that the note leaves.
      const size_t covered = text.size() - static_cast<size_t>(cut.left_out);
      // Only a mark takes the cut past the bound: no byte of the text past it is shown.
      EXPECT_TRUE(covered <= kBound || cut.shown.ends_with("[REDACTED]")) << covered;
      if (masker == Masker::kHeld || masker == Masker::kBody) {
        EXPECT_EQ(cut.shown, Bounded(masker, text.substr(0, covered), kWhole));
      }
      const size_t three = std::string("[REDACTED]").size() * 3;
      EXPECT_EQ(cut.shown.substr(0, 40 + three).find("first [REDACTED] second [REDACTED] third"),
                0u);
    }
  }
}

// A short held secret at every offset around the cut, behind marks that grow the text (short
// passwords become "xxxxx", short values "[REDACTED]"), and behind marks that shrink it.
TEST(BoundedMaskTest, AShortSecretAtEveryOffsetAroundTheCut) {
  const std::string secret = "QZQZ-QZQZ-QZQZ";
  Secrets held;
  held.Hold(secret);
  constexpr size_t kBound = 64;
  const std::vector<std::string> befores = {
      "",
      R"({"token":"t","password":"p",)",
      "http://u:p@h http://u:q@h ",
      Joined({"held ", secret, secret, " "}),
  };
  for (const std::string& before : befores) {
    SCOPED_TRACE(before);
    for (size_t offset = before.size(); offset <= kBound + secret.size() + 2; ++offset) {
      SCOPED_TRACE(offset);
      std::string text = before;
      text.append(offset - before.size(), '.');
      text += secret;
      text.append(40, '.');
      for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody, Masker::kStringValue}) {
        SCOPED_TRACE(static_cast<int>(masker));
        const std::string bounded = Bounded(masker, text, kBound);
        const CutText cut = SplitNote(bounded);
        EXPECT_EQ(cut.shown.find_first_of("QZ"), std::string::npos) << bounded;
        EXPECT_LE(cut.shown.size(), kBound) << bounded;
        EXPECT_FALSE(EndsInPartOfAMark(cut.shown)) << bounded;
        if (cut.left_out >= 0 && text.size() - static_cast<size_t>(cut.left_out) > kBound) {
          EXPECT_TRUE(cut.shown.ends_with(kMark) || cut.shown.ends_with(kPasswordMark)) << bounded;
        }
      }
    }
  }
}

// Exact cuts: the note counts the bytes of the text as given, a range across the cut is left out
// whole, a mark that would not fit is left out whole, and a text cut off inside a URL password is
// masked to the cut.
TEST(BoundedMaskTest, CutsOnTheTextsOwnPositions) {
  struct CutRow {
    const char* name;
    Masker masker;
    std::string text;
    size_t bound;
    std::string want;
  };
  const std::string dots(16368, '.');
  const std::string quoted_password =
      Joined({dots, "http://user:Qs", std::string(40, 'a'), " b@host/"});
  const CutRow rows[] = {
      {"whole", Masker::kBody, R"({"token":"t-1"})", 64, R"({"token":"[REDACTED]"})"},
      {"a mark that fits", Masker::kBody, R"({"token":"t-1","n":"abcdefgh"})", 24,
       R"({"token":"[REDACTED]","n... [13 more bytes left out])"},
      {"a mark that does not fit", Masker::kBody, R"({"token":"t-1","n":1})", 12,
       R"({"token":... [12 more bytes left out])"},
      {"a value across the cut", Masker::kBody, R"({"n":1,"token":"t-12345678"})", 20,
       R"({"n":1,"token":... [13 more bytes left out])"},
      {"marks that shrink the text", Masker::kBody,
       R"({"token":")" + std::string(100, 't') + R"(","n":"abcdefgh"})", 40,
       R"({"token":"[REDACTED]"... [87 more bytes left out])"},
      {"a password across the cut", Masker::kText, "see http://u:pass-word@h/x", 16,
       "see http://u:... [13 more bytes left out]"},
      {"a password past the bound, masked to the cut", Masker::kText,
       "see http://u:password-long@h/x", 20, "see http://u:xxxxx... [10 more bytes left out]"},
      {"a short password whose mark grows the text", Masker::kText, "a http://u:pw@h/ b", 16,
       "a http://u:xxxxx... [5 more bytes left out]"},
      {"a cell cut inside a URL password", Masker::kStringValue, quoted_password, 16384,
       Joined({dots, "http://user:... [50 more bytes left out]"})},
      {"a text cut inside a URL password", Masker::kBody, quoted_password, 16384,
       Joined({dots, "http://user:... [50 more bytes left out]"})},
      {"UTF-8 is not cut", Masker::kText, "ab\xc3\xa4\xc3\xa4", 5,
       "ab\xc3\xa4... [2 more bytes left out]"},
  };
  for (const CutRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bounded = Bounded(row.masker, row.text, row.bound);
    EXPECT_EQ(bounded.substr(bounded.size() < 80 ? 0 : bounded.size() - 80),
              row.want.substr(row.want.size() < 80 ? 0 : row.want.size() - 80));
    EXPECT_EQ(bounded.size(), row.want.size());
  }
}

// A prefix read ahead of a stream: more follows, so nothing is shown within the longest held
// secret of the end of what was read, and a password that runs to that end is masked to it.
TEST(BoundedMaskTest, APrefixReadAheadStopsBeforeWhatCouldStartASecret) {
  const std::string secret = "QZQZ-QZQZ-QZQZ-QZQZ";
  Secrets held;
  held.Hold(secret);
  // Nothing of the last LongestHeld() bytes read shows while more follows: a held secret, in any
  // of its spellings, may start there.
  const size_t margin = LongestHeld();
  ASSERT_GE(margin, secret.size());
  const std::string read = Joined({std::string(margin + 50, '.'), secret.substr(0, 10)});
  const MaskedPrefix prefix = MaskPrefix(Masker::kBody, read, read.size(), true);
  EXPECT_EQ(prefix.text, std::string(read.size() - margin, '.'));
  EXPECT_EQ(prefix.covered, read.size() - margin);
  // A value that starts before that and runs to the end is shown as its mark; what the rules find
  // after it covers nothing more.
  for (const std::string& ends :
       {Joined({R"({"token":")", std::string(margin + 30, 'c'), " http://u:"}),
        Joined({R"({"token":")", std::string(margin + 30, 'c'), " http://u:pw"})}) {
    SCOPED_TRACE(ends);
    const MaskedPrefix marked = MaskPrefix(Masker::kBody, ends, 64, true);
    EXPECT_EQ(marked.text, R"({"token":"[REDACTED]")");
    EXPECT_EQ(marked.covered, ends.size());
  }
  const MaskedPrefix last = MaskPrefix(Masker::kBody, read, read.size(), false);
  EXPECT_EQ(last.text, read);
  EXPECT_EQ(last.covered, read.size());
  // A reader of a stream reads the window of its bound: a held secret that starts just before the
  // bound, in its longest spelling, is masked whole there, and the window ends where Bounded stops
  // reading.
  constexpr size_t kBound = 40;
  EXPECT_EQ(Window(kBound), kBound + margin);
  EXPECT_EQ(Window(kWhole), kWhole);
  std::string escaped;
  for (const char c : secret)
    escaped += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  const std::string stream =
      Joined({std::string(kBound - 1, '.'), escaped, std::string(3 * margin, '.')});
  const MaskedPrefix window =
      MaskPrefix(Masker::kBody, std::string_view(stream).substr(0, Window(kBound)), kBound, true);
  EXPECT_EQ(window.text, std::string(kBound - 1, '.'));
  EXPECT_EQ(Bounded(Masker::kBody, stream, kBound),
            Joined({std::string(kBound - 1, '.'), "... [",
                    std::to_string(stream.size() - kBound + 1), " more bytes left out]"}));
  // Nothing is held: the window is the bound.
  held.Clear();
  EXPECT_EQ(Window(kBound), kBound);
}

// A member written inside a JSON string (a service quoting the request body in its error text):
// its value is masked between the escaped quotes, so that the text still reads.
TEST(BoundedMaskTest, MembersWithEscapedQuotes) {
  struct EscapedRow {
    const char* name;
    std::string in;
    std::string want;
  };
  const EscapedRow rows[] = {
      {"a string value", R"({"reason":"bad body {\"password\":\"pw1234x\"}"})",
       R"({"reason":"bad body {\"password\":\"[REDACTED]\"}"})"},
      {"blanks and escaped blanks", R"({"reason":"{\n  \"password\" :\t\"pw1234x\",\"n\":1}"})",
       R"({"reason":"{\n  \"password\" :\t\"[REDACTED]\",\"n\":1}"})"},
      {"a quote inside the value", R"({"reason":"{\"token\":\"a\\\"b\",\"user\":\"user-1\"}"})",
       R"({"reason":"{\"token\":\"[REDACTED]\",\"user\":\"user-1\"}"})"},
      {"a backslash ending the value", R"({"reason":"{\"token\":\"ab\\\\\",\"n\":2}"})",
       R"({"reason":"{\"token\":\"[REDACTED]\",\"n\":2}"})"},
      {"a number and a literal", R"("{\"passcode\":123456,\"apikey\":true}")",
       R"("{\"passcode\":[REDACTED],\"apikey\":[REDACTED]}")"},
      {"a name with an escape", R"("{\"pass\\u0077ord\":\"pw1234x\"}")",
       R"("{\"pass\\u0077ord\":\"[REDACTED]\"}")"},
      {"cut off by the string's end", R"({"reason":"{\"password\":\"pw12","n":1})",
       R"({"reason":"{\"password\":\"[REDACTED]","n":1})"},
      {"cut off by the text's end", R"(got {\"password\":\"pw12)",
       R"(got {\"password\":\"[REDACTED])"},
      {"outside a string", R"(got {\"api_key\":\"k-1\", \"user\":\"user-1\"})",
       R"(got {\"api_key\":\"[REDACTED]\", \"user\":\"user-1\"})"},
      {"a member as written stays as today", R"({"password":"pw1234x","n":"\"password\""})",
       R"({"password":"[REDACTED]","n":"\"password\""})"},
      {"other names stay", R"("{\"user\":\"user-1\",\"passwords\":\"none\"}")",
       R"("{\"user\":\"user-1\",\"passwords\":\"none\"}")"},
      {"words after the colon stay", R"("\"token\": 5 seconds; \"password\": must be set")",
       R"("\"token\": 5 seconds; \"password\": must be set")"},
      {"a name and a value that are one string", R"("\"password\"")", R"("\"password\"")"},
  };
  for (const EscapedRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(Masker::kBody, row.in), row.want);
    // The plain text masker applies no member rule.
    EXPECT_EQ(Bounded(Masker::kText, row.in), row.in);
  }
}

// The one entry point: each masker chooses its rules, and each function of the module gives what
// its masker gives.
TEST(BoundedMaskTest, TheMaskersOfTheEntryPoint) {
  Secrets held;
  held.Hold("held-secret-1");
  struct MaskerRow {
    const char* name;
    Masker masker;
    std::string in;
    std::string want;
  };
  const MaskerRow rows[] = {
      {"held: the held secret alone", Masker::kHeld, R"(held-secret-1 http://u:pw@h {"token":"t"})",
       R"([REDACTED] http://u:pw@h {"token":"t"})"},
      {"text: the pattern rules too", Masker::kText,
       R"(held-secret-1 http://u:pw@h {"token":"t"} Bearer abc.def-1)",
       R"([REDACTED] http://u:xxxxx@h {"token":"t"} Bearer [REDACTED])"},
      {"body: the member rules too", Masker::kBody, R"(held-secret-1 http://u:pw@h {"token":"t"})",
       R"([REDACTED] http://u:xxxxx@h {"token":"[REDACTED]"})"},
      {"URL: its password and secret query values", Masker::kURL,
       "http://u:p@w@h/db?token=t-1&n=held-secret-1",
       "http://u:xxxxx@h/db?token=[REDACTED]&n=[REDACTED]"},
      {"a scalar: a held secret", Masker::kScalarValue, "held-secret-1", "[REDACTED]"},
      {"a scalar: a number", Masker::kScalarValue, "1.5e+23", "1.5e+23"},
      {"a string's value: a password runs to the string's last '@'", Masker::kStringValue,
       "see http://user:a b@host/", "see http://user:xxxxx@host/"},
      {"a string's value: members written in it", Masker::kStringValue,
       R"({"password":"pw1234x","n":"<&>"})", R"({"password":"[REDACTED]","n":"<&>"})"},
      {"a string's value: a held secret among escaped characters", Masker::kStringValue,
       "a\t\"held-secret-1\"<b>", "a\t\"[REDACTED]\"<b>"},
      {"a string's value: nothing to mask", Masker::kStringValue, "plain \xc3\xa4 \x01 text",
       "plain \xc3\xa4 \x01 text"},
  };
  for (const MaskerRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(row.masker, row.in, kWhole), row.want);
    const MaskedPrefix prefix = MaskPrefix(row.masker, row.in, kWhole, false);
    EXPECT_EQ(prefix.text, row.want);
    EXPECT_EQ(prefix.covered, row.in.size());
  }
  // The value of a secret member is one mark, whatever its kind, size or bound; a member of
  // another name leaves the value to the other rules.
  struct MemberRow {
    const char* name;
    Masker masker;
    std::string member;
    std::string in;
    size_t bound;
    std::string want;
  };
  const MemberRow members[] = {
      {"a string of a secret member", Masker::kStringValue, "password", "pw", kWhole, "[REDACTED]"},
      {"an empty string", Masker::kStringValue, "Token", "", kWhole, "[REDACTED]"},
      {"a long string cut", Masker::kStringValue, "api_key", std::string(5000, 'k'), 64,
       "[REDACTED]"},
      {"a number", Masker::kScalarValue, "passcode", "1234", kWhole, "[REDACTED]"},
      {"true", Masker::kScalarValue, "token", "true", kWhole, "[REDACTED]"},
      {"another member", Masker::kStringValue, "note", "plain", kWhole, "plain"},
      {"another member, a held secret", Masker::kScalarValue, "n", "held-secret-1", kWhole,
       "[REDACTED]"},
      {"a secret name for another masker", Masker::kBody, "password", "plain", kWhole, "plain"},
  };
  for (const MemberRow& row : members) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Bounded(row.masker, row.in, row.bound, row.member), row.want);
    EXPECT_EQ(MaskPrefix(row.masker, row.in, row.bound, false, row.member).text, row.want);
  }
  // A blank ends a password in free text, not in a string.
  EXPECT_EQ(Bounded(Masker::kText, "see http://user:a b@host/"), "see http://user:a b@host/");
  EXPECT_EQ(HeaderValue("Location", "http://u:pw@h/"), "http://u:xxxxx@h/");
  EXPECT_EQ(HeaderValue("Cookie", "c=1"), kMark);
}

// A text laid out of masked pieces is cut before a mark that the bound cuts, or a UTF-8 sequence,
// and nowhere else.
// A held word that the cut leaves standing alone is masked. Where the marks before it made the
// text shown longer than the text they stand for, the cut falls short of the bound; a mark
// shorter than the word then leaves room for more of the text, up to the bound, and the new cut
// may leave the next held word standing alone, and so on: each is masked in turn, until the last,
// whose mark does not fit, is left out whole. Each word is followed by a word byte, so that only
// the cut makes it a whole word.
TEST(BoundedMaskTest, EachHeldWordThatACutLeavesAloneIsMaskedInTurn) {
  const std::string w1(44, 'k');
  const std::string w2(32, 'm');
  const std::string w3(20, 'v');
  const std::string w4(8, 'w');
  // 36 quotes of a held text of 8 bytes, each shown as a mark of 10: the text shown runs 72 bytes
  // ahead of the text.
  const std::string quote = "~~~~~~~~";
  std::string before;
  std::string before_shown;
  for (int i = 0; i < 36; ++i) {
    before += quote + " ";
    before_shown += "[REDACTED] ";
  }
  Secrets held;
  for (const std::string& secret : {w1, w2, w3, w4, quote}) held.Hold(secret);
  const std::string dots(100, '.');
  // The first cut falls right after the first word; each later one, after the next word (its
  // size and the two bytes before it are what the mark before it leaves room for).
  const size_t first_cut = before.size() + 1 + w1.size();
  const size_t bound = first_cut + 72;
  struct ChainRow {
    const char* name;
    std::string after;  // what follows the quotes
    std::string shown;  // what is shown of it
    size_t covered;     // the bytes of it that the text shown stands for
  };
  const ChainRow rows[] = {
      {"one word at the cut", Joined({" ", w1, "Z ", dots}), " [REDACTED]Z " + dots.substr(0, 32),
       1 + 44 + 34},
      {"its mark brings a second to the cut", Joined({" ", w1, "Z ", w2, "Z ", dots}),
       " [REDACTED]Z [REDACTED]Z " + dots.substr(0, 20), 1 + 44 + 34 + 22},
      {"a third", Joined({" ", w1, "Z ", w2, "Z ", w3, "Z ", dots}),
       " [REDACTED]Z [REDACTED]Z [REDACTED]Z " + dots.substr(0, 8), 1 + 44 + 34 + 22 + 10},
      {"a fourth, whose mark does not fit",
       Joined({" ", w1, "Z ", w2, "Z ", w3, "Z ", w4, "Z ", dots}),
       " [REDACTED]Z [REDACTED]Z [REDACTED]Z ", 1 + 44 + 34 + 22 + 2},
  };
  for (const ChainRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = before + row.after;
    for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody}) {
      SCOPED_TRACE(static_cast<int>(masker));
      const std::string bounded = Bounded(masker, text, bound);
      const CutText cut = SplitNote(bounded);
      EXPECT_EQ(cut.shown, before_shown + row.shown) << bounded;
      EXPECT_EQ(cut.left_out, static_cast<long long>(row.after.size() - row.covered)) << bounded;
    }
  }
}

// A held word followed by an escape of a word byte is no whole word. Where the cut splits that
// escape, what is left of it reads as its own bytes, and the word stands alone in the text shown:
// it is masked at every cut from the word's end to the escape's end, whatever the escape's kind
// and size and in whichever layer; before and after those cuts the text is shown as it is.
TEST(BoundedMaskTest, AHeldWordBeforeAnEscapeThatTheCutSplitsIsMasked) {
  const std::string secret = "___________de";
  Secrets held;
  held.Hold(secret);
  struct EscapeRow {
    const char* name;
    std::string underscore;  // how each '_' of the secret is written
  };
  const EscapeRow rows[] = {
      {"a named reference", "&lowbar;"},
      {"a longer named reference", "&UnderBar;"},
      {"a hexadecimal reference", "&#x5f;"},
      {"a decimal reference of eight digits", "&#00000095;"},
      {"a JSON escape", R"(\u005f)"},
      {"a long escape of a literal", R"(\U0000005f)"},
      {"a braced code point", R"(\u{5f})"},
      {"a hexadecimal byte", R"(\x5f)"},
      {"an octal byte", R"(\137)"},
      {"a percent escape", "%5F"},
      {"a JSON escape in JSON", R"(\\u005f)"},
      {"a reference escaped again", "&amp;lowbar;"},
      {"a reference percent-escaped", "%26lowbar%3B"},
      {"three layers", "%2526lowbar%253B"},
  };
  for (const EscapeRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string spelled;
    for (const char c : secret) spelled += c == '_' ? row.underscore : std::string(1, c);
    // The spelling twice: the first is followed by the second's first escape.
    const std::string text = Joined({": ", spelled, spelled});
    const size_t word_end = 2 + spelled.size();
    const size_t escape_end = word_end + row.underscore.size();
    ASSERT_EQ(Bounded(Masker::kText, text), text);
    for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody}) {
      SCOPED_TRACE(static_cast<int>(masker));
      for (size_t bound = word_end - 3; bound <= escape_end + 1; ++bound) {
        SCOPED_TRACE(bound);
        const CutText cut = SplitNote(Bounded(masker, text, bound));
        // No byte of the text past the bound is shown, the word's mark or not.
        std::string want = text.substr(0, bound);
        if (bound >= word_end && bound < escape_end) {
          want = Joined({": ", kMark, text.substr(word_end, bound - word_end)});
        }
        EXPECT_EQ(cut.shown, want);
        EXPECT_EQ(cut.left_out, static_cast<long long>(text.size() - bound));
      }
    }
  }
}

// Quotes of held secrets that meet are one run, and a run that the cut falls inside is one mark
// whatever it holds past the cut and in whichever view each quote is found: the note counts the
// bytes after the whole run, also where a long held secret keeps the text read long.
TEST(BoundedMaskTest, ARunOfQuotesAcrossTheCutIsOneMark) {
  const std::string secret = "QZ-QZ-QZ-QZ";
  Secrets held;
  held.Hold(secret);
  Secrets long_held;
  long_held.Hold(std::string(20000, 'L'));
  const std::string percent = "QZ%2DQZ%2DQZ%2DQZ";
  const std::string json = R"(QZ\u002dQZ\u002DQZ-QZ)";
  const std::string tail = " tail " + std::string(3000, '.');
  struct RunRow {
    const char* name;
    std::string run;
  };
  const RunRow rows[] = {
      {"as given", Joined({secret, secret, secret})},
      {"then percent-escaped", Joined({secret, percent, percent})},
      {"then JSON-escaped and as given", Joined({secret, json, secret, json})},
      {"far past the cut", Joined({secret, secret, percent, json, secret, secret, json, json})},
  };
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = "ab " + row.run + tail;
    for (Masker masker : {Masker::kHeld, Masker::kText, Masker::kBody}) {
      SCOPED_TRACE(static_cast<int>(masker));
      // Cuts inside the first quote, just after it and inside the second.
      for (size_t bound : {13, 14, 20}) {
        SCOPED_TRACE(bound);
        const std::string bounded = Bounded(masker, text, bound);
        const CutText cut = SplitNote(bounded);
        EXPECT_EQ(cut.shown, "ab [REDACTED]") << bounded;
        EXPECT_EQ(cut.left_out, static_cast<long long>(tail.size())) << bounded;
      }
    }
  }
}

TEST(BoundedMaskTest, AMaskedTextIsCutBeforeAMarkTheBoundCuts) {
  struct CutRow {
    const char* name;
    std::string text;
    size_t bound;
    size_t cut;
  };
  const CutRow rows[] = {
      {"before a mark", "ab [REDACTED] cd", 3, 3},
      {"just inside a mark", "ab [REDACTED] cd", 4, 3},
      {"at a mark's last byte", "ab [REDACTED] cd", 12, 3},
      {"just after a mark", "ab [REDACTED] cd", 13, 13},
      {"inside a quoted mark", R"({"k":"[REDACTED]"})", 8, 5},
      {"after a quoted mark's opening quote", R"({"k":"[REDACTED]"})", 6, 5},
      {"just after a quoted mark", R"({"k":"[REDACTED]"})", 17, 17},
      {"inside a password mark", "http://u:xxxxx@h", 12, 9},
      {"a run of x longer than the mark", "axxxxxxxb", 7, 3},
      {"inside a UTF-8 sequence",
       "ab\xc3\xa4"
       "cd",
       3, 2},
      {"no mark, past the end", "abc", 10, 3},
      {"at the end", "ab [REDACTED]", 13, 13},
      {"two marks", "[REDACTED][REDACTED]", 15, 10},
      {"a word like a mark's start", "[RED] [REDACTED]", 4, 4},
  };
  for (const CutRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MaskedCut(row.text, row.bound), row.cut);
  }
}

}  // namespace
}  // namespace platform::redact
