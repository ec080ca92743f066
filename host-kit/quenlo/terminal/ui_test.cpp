/*
 * Drives the terminal interface through NewUI with scripted input and string streams, and compares
 * the exact text that reaches each stream. A test first fixes the colour setting with
 * ScopedColors, because the expected strings depend on it, then builds a Fixture whose input is
 * consumed line by line across successive calls. Answers show up in the expected output because
 * the interface writes them back after the prompt, except for passwords.
 */
#include "host-kit/quenlo/terminal/ui.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host-kit/i18n/i18n.h"
#include "host-kit/quenlo/terminal/test_colors.h"
#include "platform/io/reader.h"

namespace host_kit::quenlo::terminal {
namespace {

// The streams are declared before ui, so they are built first and destroyed last; the interface
// keeps plain pointers to them.
struct Fixture {
  std::ostringstream out;
  std::ostringstream err;
  std::unique_ptr<UI> ui;
  explicit Fixture(std::string input = "")
      : ui(NewUI(platform::io::FromString(std::move(input)), out, err)) {}
};

TEST(UITest, WritingOperations) {
  ScopedColors colors(false);
  Fixture f;
  // Without arguments the string_view overload is chosen, since the template needs at least one,
  // so the braces survive unformatted.
  f.ui->Print("100% {} sure");
  f.ui->Print("{} of {}", 1, 2);
  f.ui->Say("said");
  f.ui->Verbose("verbose {}", "v");
  f.ui->Info("info");
  f.ui->Warn("warned {}", 3);
  f.ui->Ok();
  f.ui->Failed("Could not do it:\n{}", "cause");
  EXPECT_EQ(f.out.str(), "100% {} sure\n1 of 2\nsaid\nverbose v\nOK\n");
  EXPECT_EQ(f.err.str(), "info\nwarned 3\nFAILED\nCould not do it:\ncause\n\n");
  EXPECT_EQ(&f.ui->Writer(), &f.out);
}

TEST(UITest, QuietModeKeepsOnlyPrintSayAndTheFailureMessage) {
  ScopedColors colors(false);
  Fixture f;
  EXPECT_FALSE(f.ui->Quiet());
  f.ui->SetQuiet(true);
  EXPECT_TRUE(f.ui->Quiet());
  f.ui->Print("printed");
  f.ui->Say("said");
  f.ui->Verbose("verbose");
  f.ui->Info("info");
  f.ui->Warn("warn");
  f.ui->Ok();
  f.ui->Failed("the message");
  // Verbose and Ok write nothing here, and on err the failure loses both its heading and its
  // closing blank line.
  EXPECT_EQ(f.out.str(), "printed\nsaid\n");
  EXPECT_EQ(f.err.str(), "the message\n");
}

TEST(UITest, ColouredMarkersInTheKitLanguage) {
  ScopedColors colors(true);
  // The translator is process-wide, so the old one is kept and put back; otherwise later tests
  // would run in German.
  const auto before = i18n::CurrentT();
  i18n::SetT(i18n::Tfunc({"de_DE.UTF-8"}));
  Fixture f;
  f.ui->Ok();
  f.ui->Failed("kaputt");
  f.ui->Warn("careful");
  i18n::SetT(before);
  EXPECT_EQ(f.out.str(), "\x1b[32;1mOK\x1b[0m\n");
  EXPECT_EQ(f.err.str(), "\x1b[31;1mFEHLGESCHLAGEN\x1b[0m\nkaputt\n\n\x1b[35;1mcareful\x1b[0m\n");
}

TEST(UITest, AskAndConfirm) {
  ScopedColors colors(false);
  // Four lines serve five questions: a name with blanks to trim, an upper-case yes, an empty line
  // that takes the default, and a wrong answer. The fifth question meets the end of input.
  Fixture f("  Ana Lu\xc3\xadsa \nYES\n\nmaybe\n");
  auto name = f.ui->Ask("Name for {}", "x");
  EXPECT_FALSE(name.error);
  EXPECT_EQ(name.value, "Ana Lu\xc3\xadsa");
  auto yes = f.ui->Confirm("Sure?");
  EXPECT_FALSE(yes.error);
  EXPECT_TRUE(yes.value);
  auto kept = f.ui->ConfirmWithDefault(true, "Keep?");
  EXPECT_FALSE(kept.error);
  EXPECT_TRUE(kept.value);
  // Confirm does not loop, so "maybe" comes back as an error with the value false.
  auto bad = f.ui->Confirm("Again?");
  EXPECT_EQ(bad.error.Message(), "input must be 'y', 'n', 'yes' or 'no'");
  EXPECT_FALSE(bad.value);
  auto eof = f.ui->Ask("More");
  EXPECT_EQ(eof.error.Message(), "Could not read from input: EOF");
  // The name is written back trimmed. "More> " has no line feed after it because no answer was
  // read.
  EXPECT_EQ(f.out.str(),
            "Name for x> Ana Lu\xc3\xadsa\nSure?> YES\nKeep?> \nAgain?> maybe\nMore> ");
  EXPECT_EQ(f.err.str(), "");
}

TEST(UITest, AskForPasswordOnAPipeIsNeverEchoed) {
  ScopedColors colors(false);
  Fixture f("hunter2\n");
  auto secret = f.ui->AskForPassword("Password");
  EXPECT_FALSE(secret.error);
  EXPECT_EQ(secret.value, "hunter2");
  // Only the line feed follows the prompt; the typed text must not appear.
  EXPECT_EQ(f.out.str(), "Password> \n");
}

TEST(UITest, SelectOne) {
  ScopedColors colors(false);
  struct Row {
    std::string input;
    int want;
    std::string error;
  };
  // People count from 1 and the result from 0, so "2" gives 1. An empty answer and the end of
  // input both give -1; only the error tells them apart.
  const std::vector<Row> rows = {
      {"2\n", 1, ""},
      {"\n", -1, ""},
      {"3\n1\n", 0, ""},  // asks again after a wrong answer
      {"", -1, "Could not read from input: EOF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    Fixture f(row.input);
    auto index = f.ui->SelectOne({"a", "b"}, "Choose");
    EXPECT_EQ(index.value, row.want);
    EXPECT_EQ(index.error.Message(), row.error);
  }
  Fixture f("3\n1\n");
  (void)f.ui->SelectOne({"a", "b"}, "Choose");
  // A wrong number brings back the whole list, not just the question.
  EXPECT_EQ(f.out.str(),
            "Choose\n1. a\n2. b\nEnter a number> 3\nPlease enter a number between 1 to 2.\n"
            "Choose\n1. a\n2. b\nEnter a number> 1\n");
}

TEST(UITest, PromptsAndTablesUseTheInterfacesStreams) {
  ScopedColors colors(false);
  // Both prompts read from the same input: the first takes "7", the second "b".
  Fixture f("7\nb\n");
  int64_t n = 0;
  ASSERT_FALSE(f.ui->Prompt("N", nullptr).Resolve(&n));
  EXPECT_EQ(n, 7);
  PromptOptions options;
  options.HideDefault = true;
  std::string chosen;
  // The options are copied: changing them afterwards does not reach the prompt.
  Prompt choices = f.ui->ChoicesPrompt("C", {"a", "b"}, &options);
  // If the prompt saw this change, it would stop at "b" instead of asking again.
  options.NoLoop = true;
  // "b" is no number: asks again, then meets the end of input.
  EXPECT_EQ(choices.Resolve(&chosen).Message(), "Could not read from input: EOF");
  auto table = f.ui->Table({"K", "V"});
  table->Add({"k", "v"});
  table->Print();
  // The current value of n, 0, is shown as the default. The table's first row continues the line
  // of the unanswered prompt.
  EXPECT_EQ(f.out.str(),
            "N (0)> 7\nC\n1. a\n2. b\nEnter a number> b\nPlease enter a number between 1 to 2.\n"
            "C\n1. a\n2. b\nEnter a number> K   V   \nk   v   \n");
}

}  // namespace
}  // namespace host_kit::quenlo::terminal
