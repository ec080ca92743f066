/*
 * Decides whether texts are coloured, wraps or strips the colour sequences, and holds the fixed
 * input errors of the prompts. A colour function goes through Colorize to ColorsOn, which runs
 * InitColorSupport on first use and afterwards reads the cached atomic. A later change to the
 * environment or to UserAskedForColors therefore reaches the colour functions only after
 * InitColorSupport runs again.
 */
#include "host-kit/quenlo/terminal/color.h"

#include <re2/re2.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "host-kit/quenlo/env.h"
#include "platform/terminal/terminal.h"

namespace host_kit::quenlo::terminal {
namespace {

std::atomic<int> g_colors{-1};    // -1 not decided yet, 0 off, 1 on
std::atomic<int> g_terminal{-1};  // whether standard output is a terminal, once looked at

bool ColorsOn() {
  int state = g_colors.load();
  if (state < 0) {
    InitColorSupport();
    state = g_colors.load();
  }
  return state == 1;
}

// The pattern takes at most two numbers of one or two digits, and the bar inside the brackets is a
// literal character. The object is never freed, so it stays usable during process exit.
const RE2& Decolorizer() {
  static const RE2* re = new RE2("\\x1B\\[([0-9]{1,2}(;[0-9]{1,2})?)?[m|K]");
  return *re;
}

}  // namespace

std::string UserAskedForColors;

std::ostream& Output() { return std::cout; }
std::ostream& ErrOutput() { return std::cerr; }

bool isTerminal() { return platform::terminal::IsTerminal(STDOUT_FILENO); }

bool TerminalSupportsColors() {
  if (g_terminal.load() < 0) g_terminal.store(isTerminal() ? 1 : 0);
  return g_terminal.load() == 1;
}

// The order settles conflicts: "false" in the environment beats everything, "true" there beats the
// program's refusal, and another value such as "TRUE" leaves the choice to the program and then to
// the terminal check.
bool ColorsEnabled() {
  const std::string env = EnvColor.Get();
  if (env == "false") return false;
  if (UserAskedForColors == "false" && env != "true") return false;
  if (UserAskedForColors == "true") return true;
  if (env == "true") return true;
  return TerminalSupportsColors();
}

void InitColorSupport() {
  // Refreshed first because ColorsEnabled may fall back on this cached value; in the other order a
  // changed standard output would be judged by the old result.
  g_terminal.store(isTerminal() ? 1 : 0);
  g_colors.store(ColorsEnabled() ? 1 : 0);
}

std::string Colorize(std::string_view message, std::string_view colour) {
  if (!ColorsOn()) return std::string(message);
  return platform::terminal::Colorize(message, colour);
}

std::string HeaderColor(std::string_view text) { return Colorize(text, "1"); }
std::string FailureColor(std::string_view text) { return Colorize(text, "31;1"); }
std::string SuccessColor(std::string_view text) { return Colorize(text, "32;1"); }
std::string PromptColor(std::string_view text) { return Colorize(text, "36;1"); }
std::string TableContentHeaderColor(std::string_view text) { return Colorize(text, "36;1"); }
std::string WarningColor(std::string_view text) { return Colorize(text, "35;1"); }

std::string Decolorize(std::string_view message) {
  std::string out(message);
  RE2::GlobalReplace(&out, Decolorizer(), "");
  return out;
}

namespace {

// The input errors, each made once: callers compare them with IsInputError.
const platform::error::Error& InputError(size_t which) {
  // Never freed, so the references handed out stay valid until the process ends.
  static const platform::error::Error* const kErrors[] = {
      new platform::error::Error("input is empty"),
      new platform::error::Error("input is not a number"),
      new platform::error::Error("input is not a floating point number"),
      new platform::error::Error("input must be 'y', 'n', 'yes' or 'no'"),
      new platform::error::Error("input is out of range"),
  };
  return *kErrors[which];
}

}  // namespace

const platform::error::Error& ErrInputEmpty() { return InputError(0); }
const platform::error::Error& ErrInputNotNumber() { return InputError(1); }
const platform::error::Error& ErrInputNotFloatNumber() { return InputError(2); }
const platform::error::Error& ErrInputNotBool() { return InputError(3); }
const platform::error::Error& ErrInputOutOfRange() { return InputError(4); }

bool IsInputError(const platform::error::Error& err, const platform::error::Error& input_error) {
  // Compared by text, so a separately built error with the same message matches too.
  return err && err.Message() == input_error.Message();
}

}  // namespace host_kit::quenlo::terminal
