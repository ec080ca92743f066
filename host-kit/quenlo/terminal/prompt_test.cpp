/*
 * Drives Prompt::Resolve with scripted input and compares the returned error, the destination's
 * value afterwards and, in many tests, the exact bytes written. Piped supplies a fixed text as the
 * reader, so a read past its end reports EOF instead of blocking. The PromptTerminalTest cases
 * that need a real echo setting use a pseudo-terminal, because there the echo belongs to the
 * device and does not show up in out. Each test sets ScopedColors before its prompt writes, since
 * the expected text depends on whether colour sequences are on.
 */
#include "host-kit/quenlo/terminal/prompt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <any>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host-kit/i18n/i18n.h"
#include "host-kit/quenlo/terminal/test_colors.h"
#include "platform/process/exit.h"
#include "platform/terminal/terminal.h"
#include "testing/pseudo_terminal.h"

namespace host_kit::quenlo::terminal {
namespace {

using platform::error::Error;

// A prompt over a piped answer text; what it writes lands in out.
struct Piped {
  std::ostringstream out;
  // The prompt keeps the address of out, so this Piped has to outlive the prompt it returns.
  // Options are read only during the call, since Prompt copies them. Calling it twice on one Piped
  // appends to the same out.
  Prompt Make(std::string message, std::string input, const PromptOptions* options,
              std::vector<std::string> choices = {}) {
    return Prompt(std::move(message), std::move(choices), options,
                  platform::io::FromString(std::move(input)), &out);
  }
};

// The flags are positional, and no_loop comes before hide_input, unlike in PromptOptions. The
// frequent Opts(false, true, true) means: an empty answer is allowed, the current value is not
// shown, and a wrong answer returns its error at once. ValidateFunc stays empty.
PromptOptions Opts(bool required, bool hide_default, bool no_loop, bool hide_input = false) {
  PromptOptions o;
  o.Required = required;
  o.HideDefault = hide_default;
  o.NoLoop = no_loop;
  o.HideInput = hide_input;
  return o;
}

// A hidden "Password" prompt that reads from a pseudo-terminal; what it writes lands in out.
struct HiddenTerminalPrompt {
  // Members are initialised in declaration order, and the initialiser of prompt takes the
  // descriptor of pty and the addresses of out and options. They therefore have to stay declared
  // above it.
  test_support::PseudoTerminal pty;
  std::ostringstream out;
  const PromptOptions options = Opts(false, true, true, true);
  Prompt prompt{"Password",
                {},
                &options,
                std::make_shared<platform::terminal::FileReader>(pty.terminal_fd()),
                &out};
  std::string secret;
  Error err;
};

// NoLoop lets the refused "maybe" return its own error; with looping, the prompt would ask again
// and report the end of the input instead.
TEST(PromptTest, ConfirmStyleAnswers) {
  ScopedColors colors(false);
  const PromptOptions confirm = Opts(false, true, true);
  struct Row {
    std::string input;
    bool start;
    bool want;
    std::string error;
  };
  // Where an answer should change the value, start is the opposite of want, so a destination left
  // untouched fails the row. The bare line feed row starts and ends true because an empty answer
  // keeps the value.
  const std::vector<Row> rows = {
      {"YES\n", false, true, ""},
      {"y\n", false, true, ""},
      {"No\n", true, false, ""},
      {"n\r\n", true, false, ""},
      {"\n", true, true, ""},
      {"  yes  \n", false, true, ""},
      {"maybe\n", false, false, "input must be 'y', 'n', 'yes' or 'no'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    Piped p;
    bool answer = row.start;
    Error err = p.Make("Sure?", row.input, &confirm).Resolve(&answer);
    EXPECT_EQ(err.Message(), row.error);
    EXPECT_EQ(answer, row.want);
  }
  Piped p;
  bool answer = false;
  // An Error converts to true when it holds an error, so this expects a refusal, while
  // ASSERT_FALSE on Resolve elsewhere expects success.
  EXPECT_TRUE(p.Make("Sure?", "maybe\n", &confirm).Resolve(&answer));
  // A piped answer is echoed after the prompt so that logs show it.
  EXPECT_EQ(p.out.str(), "Sure?> maybe\n");
}

// One Resolve call consumes both lines: the empty one is refused and the question repeated, then
// "bob" is accepted. The current value "old" is absent from the prompt although HideDefault is
// false, because a required answer has no default to fall back on.
TEST(PromptTest, RequiredEmptyAnswerAsksAgainInRed) {
  ScopedColors colors(true);
  Piped p;
  const PromptOptions required = Opts(true, false, false);
  std::string name = "old";
  ASSERT_FALSE(p.Make("Name", "\nbob\n", &required).Resolve(&name));
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(p.out.str(),
            "Name\x1b[36;1m>\x1b[0m \n"
            "\x1b[31;1mPlease enter value.\x1b[0m\n"
            "Name\x1b[36;1m>\x1b[0m bob\n");
}

// A bool shows its default as the capital letter in [Y/n] or [y/N], and other kinds show theirs in
// parentheses. Required drops the default: a bool then shows a neutral [y/n] and a number shows
// nothing.
TEST(PromptTest, PromptTextShowsTheCurrentValue) {
  ScopedColors colors(false);
  struct Row {
    const char* what;
    PromptOptions options;
    Destination destination;
    std::string want;
  };
  // The rows hold pointers to these variables, so they have to live as long as the rows do.
  bool yes = true, no = false;
  int64_t five = 5;
  uint8_t seven = 7;
  double half = 0.5;
  std::string empty;
  std::any held_bool = true;
  std::any held_text = std::string("dflt");
  // The required rows also set NoLoop, because their empty answer is refused and a second round
  // would add text to out. The other rows accept the empty line at the first attempt.
  const std::vector<Row> rows = {
      {"bool true", Opts(false, false, false), &yes, "Q [Y/n]> \n"},
      {"bool false", Opts(false, false, false), &no, "Q [y/N]> \n"},
      {"bool required", Opts(true, false, true), &yes, "Q [y/n]> \n"},
      {"bool hidden default", Opts(false, true, false), &yes, "Q> \n"},
      {"integer", Opts(false, false, false), &five, "Q (5)> \n"},
      {"small integer", Opts(false, false, false), &seven, "Q (7)> \n"},
      {"float", Opts(false, false, false), &half, "Q (0.5)> \n"},
      {"empty text", Opts(false, false, false), &empty, "Q ()> \n"},
      {"required integer", Opts(true, false, true), &five, "Q> \n"},
      {"bool behind an interface", Opts(false, false, false), &held_bool, "Q [Y/n]> \n"},
      {"text behind an interface", Opts(false, false, false), &held_text, "Q (dflt)> \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Piped p;
    (void)p.Make("Q", "\n", &row.options).Resolve(row.destination);
    EXPECT_EQ(p.out.str(), row.want);
  }
  EXPECT_EQ(five, 5);  // an allowed empty answer keeps the value
}

TEST(PromptTest, Conversions) {
  ScopedColors colors(false);
  const PromptOptions once = Opts(false, true, true);
  struct Row {
    std::string input;
    std::function<std::pair<Error, std::string>(Prompt&)> run;
    std::string error;
    std::string want;
  };
  // Builds a runner for one destination type. The closure owns a copy of initial and is mutable
  // because Resolve writes into that copy; the type of its address selects the Destination
  // alternative. It returns the error with the value as text, so rows of different types fit in
  // one table.
  auto into = [](auto initial) {
    return [initial](Prompt& prompt) mutable {
      Error err = prompt.Resolve(&initial);
      std::ostringstream s;
      // int8_t is a character type, so streaming it directly would print 44 as a comma.
      if constexpr (std::is_same_v<decltype(initial), int8_t>) {
        s << static_cast<int>(initial);
      } else {
        s << initial;
      }
      return std::make_pair(err, s.str());
    };
  };
  const std::string not_number = "input is not a number";
  const std::string not_float = "input is not a floating point number";
  // 9223372036854775807 is the largest int64_t, so one more is refused and the initial 0 stays.
  // 300 is parsed as a wider number first and then narrowed to int8_t: 300 - 256 = 44. A leading
  // plus is accepted for signed and floating types but refused for unsigned ones, and 1e999 is
  // refused because it exceeds the range of a double.
  const std::vector<Row> rows = {
      {"-12", into(int64_t{0}), "", "-12"},
      {"+7", into(int32_t{0}), "", "7"},
      {"9223372036854775807", into(int64_t{0}), "", "9223372036854775807"},
      {"9223372036854775808", into(int64_t{0}), not_number, "0"},
      {"1.5", into(int64_t{0}), not_number, "0"},
      {"0x10", into(int64_t{0}), not_number, "0"},
      {"300", into(int8_t{0}), "", "44"},  // stored into the narrower type as it comes
      {"18446744073709551615", into(uint64_t{0}), "", "18446744073709551615"},
      {"-1", into(uint64_t{0}), not_number, "0"},
      {"+1", into(uint16_t{0}), not_number, "0"},
      {"1e3", into(double{0}), "", "1000"},
      {"-2.25", into(float{0}), "", "-2.25"},
      {"+0.5", into(double{0}), "", "0.5"},
      {"abc", into(double{0}), not_float, "0"},
      {"1e999", into(double{0}), not_float, "0"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", into(std::string()), "",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    Piped p;
    // The line feed is needed: an unfinished last line is dropped and would end in a read failure
    // instead of a conversion.
    Prompt prompt = p.Make("N", row.input + "\n", &once);
    auto [err, value] = row.run(prompt);
    EXPECT_EQ(err.Message(), row.error);
    EXPECT_EQ(value, row.want);
  }
}

TEST(PromptTest, InterfaceDestinationKeepsItsType) {
  ScopedColors colors(false);
  const PromptOptions once = Opts(false, true, true);
  Piped p;
  std::any held = int32_t{1};
  ASSERT_FALSE(p.Make("N", "42\n", &once).Resolve(&held));
  // This has to be fatal, because any_cast to a type other than the held one throws
  // std::bad_any_cast.
  ASSERT_EQ(held.type(), typeid(int32_t));
  EXPECT_EQ(std::any_cast<int32_t>(held), 42);
  // A failed conversion leaves the held value alone.
  EXPECT_EQ(p.Make("N", "x\n", &once).Resolve(&held).Message(), "input is not a number");
  EXPECT_EQ(std::any_cast<int32_t>(held), 42);
}

// The input "1\n" would be a valid answer to the choice rows, so the errors come from the
// destination alone. An empty out shows that the destination is checked before the question is
// written.
TEST(PromptTest, BadDestinationsFailBeforeAnythingIsWritten) {
  ScopedColors colors(false);
  std::string* null_text = nullptr;
  int64_t number = 0;
  std::any unknown = std::vector<int>{};
  std::any empty;
  struct Row {
    Destination destination;
    std::vector<std::string> choices;
    std::string want;
  };
  // A plain nullptr selects the nullptr_t alternative, while null_text selects std::string* with a
  // null value. Without choices both give the same message. With choices the type is checked
  // first, so nullptr fails as an unsupported type, and null_text passes that check and then fails
  // as nil.
  const std::vector<Row> rows = {
      {nullptr, {}, "Msg (invalid destination: nil)"},
      {null_text, {}, "Msg (invalid destination: nil)"},
      {&unknown,
       {},
       "Msg (invalid destination: pointer to an interface of an unknown type std::vector<int, "
       "std::allocator<int> >)"},
      {&empty, {}, "Msg (invalid destination: pointer to an interface of an unknown type <nil>)"},
      {&number, {"a", "b"}, "Msg (unsupported destination type: int64_t*)"},
      {nullptr, {"a", "b"}, "Msg (unsupported destination type: <nil>)"},
      {null_text, {"a", "b"}, "Msg (invalid destination: nil)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.want);
    Piped p;
    EXPECT_EQ(p.Make("Msg", "1\n", nullptr, row.choices).Resolve(row.destination).Message(),
              row.want);
    EXPECT_EQ(p.out.str(), "");
  }
}

TEST(PromptTest, ValidatorMessageIsTheRetryText) {
  ScopedColors colors(false);
  PromptOptions options;
  options.HideDefault = true;
  // "ab" has two characters and is refused, "abc" has three and passes. While looping, the
  // validator's own message is printed between the two questions.
  options.ValidateFunc = [](const std::string& answer) {
    return answer.size() < 3 ? Error("too short") : Error();
  };
  Piped p;
  std::string name;
  ASSERT_FALSE(p.Make("Name", "ab\nabc\n", &options).Resolve(&name));
  EXPECT_EQ(name, "abc");
  EXPECT_EQ(p.out.str(), "Name> ab\ntoo short\nName> abc\n");

  // Each prompt copies its options when made, so this affects only the one created below. The same
  // refusal now comes back as the returned error.
  options.NoLoop = true;
  Piped once;
  EXPECT_EQ(once.Make("Name", "ab\n", &options).Resolve(&name).Message(), "too short");
}

// The retry texts are worded differently from the errors returned under NoLoop: a bad integer
// prints "Please enter a valid number." here but returns "input is not a number" there. Each
// prompt then accepts its second line, which proves that the loop continued.
TEST(PromptTest, RetryTextsPerInputError) {
  ScopedColors colors(false);
  const PromptOptions loop = Opts(false, true, false);
  Piped p;
  int64_t n = 0;
  ASSERT_FALSE(p.Make("N", "x\n3\n", &loop).Resolve(&n));
  EXPECT_EQ(p.out.str(), "N> x\nPlease enter a valid number.\nN> 3\n");
  Piped f;
  double d = 0;
  ASSERT_FALSE(f.Make("D", "x\n3\n", &loop).Resolve(&d));
  EXPECT_EQ(f.out.str(), "D> x\nPlease enter a valid floating number.\nD> 3\n");
  Piped b;
  bool yes = false;
  ASSERT_FALSE(b.Make("B", "x\ny\n", &loop).Resolve(&yes));
  EXPECT_EQ(b.out.str(), "B> x\nPlease enter 'y', 'n', 'yes' or 'no'.\nB> y\n");
}

TEST(PromptTest, EndOfInputEndsThePromptEvenWhenItWouldAskAgain) {
  ScopedColors colors(false);
  const PromptOptions required_loop = Opts(true, false, false);
  struct Row {
    std::string input;
    std::string out;
  };
  // In the last row the empty line is read and refused, the question is written again, and only
  // the second read meets the end. That is why the prompt text appears twice. If a read failure
  // did not leave the loop, this row would not finish.
  const std::vector<Row> rows = {
      {"", "Name> "},
      {"partial", "Name> "},  // no final line feed: the partial line is dropped
      {"\n", "Name> \nPlease enter value.\nName> "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    Piped p;
    std::string name = "kept";
    EXPECT_EQ(p.Make("Name", row.input, &required_loop).Resolve(&name).Message(),
              "Could not read from input: EOF");
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(p.out.str(), row.out);
  }
  // 9 is out of range for two choices, so the prompt asks again and finds no more input. The
  // choices path has to stop there just as the single value path does.
  Piped choices;
  std::string chosen;
  EXPECT_EQ(choices.Make("Pick", "9\n", &required_loop, {"a", "b"}).Resolve(&chosen).Message(),
            "Could not read from input: EOF");
}

TEST(PromptTest, NumberedChoices) {
  ScopedColors colors(false);
  Piped p;
  // The starting value is matched against the choices and shown by its number, so "second" appears
  // as (2).
  std::string chosen = "second";
  ASSERT_FALSE(
      p.Make("Pick one", "4\nx\n3\n", nullptr, {"first", "second", "third"}).Resolve(&chosen));
  EXPECT_EQ(chosen, "third");
  // The whole list is written again on each round, not just the last line. A number out of range
  // and a text that is no number get the same retry text.
  const std::string prompt = "Pick one\n1. first\n2. second\n3. third\nEnter a number (2)> ";
  EXPECT_EQ(p.out.str(), prompt + "4\nPlease enter a number between 1 to 3.\n" + prompt +
                             "x\nPlease enter a number between 1 to 3.\n" + prompt + "3\n");
}

TEST(PromptTest, NumberedChoicesDefaultsAndErrors) {
  ScopedColors colors(false);
  struct Row {
    const char* what;
    PromptOptions options;
    std::string start;
    std::string input;
    std::string error;
    std::string want;
    std::string tail;
  };
  // The choices are a, b, a. A start of "a" equals the first and the third, and the prompt shows
  // the last match, (3). A start of "none" equals no choice, so the parentheses are empty, yet an
  // empty answer still keeps "none".
  const std::vector<Row> rows = {
      {"no default shown", Opts(false, false, true), "none", "\n", "", "none", " ()> \n"},
      {"last equal choice shown", Opts(false, false, true), "a", "\n", "", "a", " (3)> \n"},
      {"hidden default", Opts(false, true, true), "a", "1\n", "", "a", "> 1\n"},
      {"required", Opts(true, false, true), "a", "\n", "input is empty", "a", "> \n"},
      {"out of range", Opts(false, true, true), "a", "0\n", "input is out of range", "a", "> 0\n"},
      {"not a number", Opts(false, true, true), "a", "one\n", "input is not a number", "a",
       "> one\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Piped p;
    std::string chosen = row.start;
    EXPECT_EQ(p.Make("P", row.input, &row.options, {"a", "b", "a"}).Resolve(&chosen).Message(),
              row.error);
    EXPECT_EQ(chosen, row.want);
    EXPECT_EQ(p.out.str(), "P\n1. a\n2. b\n3. a\nEnter a number" + row.tail);
  }
}

TEST(PromptTest, PromptsUseTheKitLanguage) {
  ScopedColors colors(false);
  // The translation function is shared by the whole process, so it is saved here and put back
  // before the check; otherwise later tests would see German text.
  const auto before = host_kit::i18n::CurrentT();
  host_kit::i18n::SetT(host_kit::i18n::Tfunc({"de_DE"}));
  Piped p;
  std::string chosen;
  (void)p.Make("P", "5\n", nullptr, {"a"}).Resolve(&chosen);
  host_kit::i18n::SetT(before);
  // 5 is out of range for a single choice, so the question is repeated and the input then ends,
  // which leaves the last prompt without an answer.
  EXPECT_EQ(p.out.str(),
            "P\n1. a\nGeben Sie eine Zahl ein ()> 5\n"
            "Geben Sie eine Zahl zwischen 1 und 1 ein.\n"
            "P\n1. a\nGeben Sie eine Zahl ein ()> ");
}

// On a terminal the answer is not echoed by the prompt: the terminal shows what is typed.
TEST(PromptTerminalTest, TypedAnswerOnATerminal) {
  ScopedColors colors(false);
  test_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  std::ostringstream out;
  PromptOptions options = Opts(false, true, true);
  Prompt prompt("City", {}, &options,
                std::make_shared<platform::terminal::FileReader>(pty.terminal_fd()), &out);
  // The line can be typed before Resolve runs because the terminal holds it until it is read. The
  // line ending does not become part of the answer.
  pty.Type("S\xc3\xa3o Paulo \xe6\x9d\xb1\r\n");
  std::string city;
  ASSERT_FALSE(prompt.Resolve(&city));
  EXPECT_EQ(city, "S\xc3\xa3o Paulo \xe6\x9d\xb1");
  EXPECT_EQ(out.str(), "City> ");
}

TEST(PromptTerminalTest, HiddenAnswerIsNotEchoed) {
  ScopedColors colors(false);
  HiddenTerminalPrompt t;
  ASSERT_TRUE(t.pty.ok());
  // Resolve blocks until a line arrives, so it runs on its own thread while this one plays the
  // user.
  std::thread reader([&] { t.err = t.prompt.Resolve(&t.secret); });
  // Typing has to wait until echo is off. Text typed earlier would be echoed by the terminal and
  // found by the Drain check below.
  ASSERT_TRUE(t.pty.WaitForEcho(false));
  t.pty.Type(" p\xc3\xa4ss word \n");
  // The join has to come before err and secret are read, because the other thread writes both.
  reader.join();
  ASSERT_FALSE(t.err) << t.err.Message();
  EXPECT_EQ(t.secret, " p\xc3\xa4ss word ");  // hidden answers are taken as typed
  // The user's own line feed is not echoed either, so the prompt writes one to end its line.
  EXPECT_EQ(t.out.str(), "Password> \n");
  EXPECT_EQ(t.pty.Drain().find("word"), std::string::npos);
  EXPECT_TRUE(t.pty.EchoOn());
}

TEST(PromptTerminalTest, HiddenInputOnAPipeIsReadAsALine) {
  ScopedColors colors(false);
  Piped p;
  PromptOptions options = Opts(false, true, true);
  options.HideInput = true;
  std::string secret;
  ASSERT_FALSE(p.Make("Password", "  s3cret \n", &options).Resolve(&secret));
  // With no terminal the answer takes the ordinary line path, which trims blanks at both ends,
  // unlike a hidden answer typed on a terminal.
  EXPECT_EQ(secret, "s3cret");
  EXPECT_EQ(p.out.str(), "Password> \n");  // never echoed
}

// Resolve is handed over as a callable because it blocks while reading, and the interrupt has to
// arrive during that wait.
TEST(PromptTerminalTest, InterruptDuringHiddenInputRestoresTheTerminalAndExitsWithTwo) {
  ScopedColors colors(false);
  HiddenTerminalPrompt t;
  ASSERT_TRUE(t.pty.ok());
  // The finishing line lets the read end now that the exit was only recorded.
  test_support::ExpectInterruptRestoresEchoAndExitsWithTwo(
      t.pty, [&] { t.err = t.prompt.Resolve(&t.secret); }, "\n");
}

}  // namespace
}  // namespace host_kit::quenlo::terminal
