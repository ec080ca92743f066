/*
 * Writes messages and asks questions over one reader and two output streams. Results and tables go
 * to Out, notices and failures to ErrOut, and quiet drops everything but Print, Say, Error,
 * tables, prompts and the message of Failed. The asking methods share one pattern: fill local
 * PromptOptions, resolve a Prompt into a local answer, and return that answer together with the
 * error.
 */
#include "host-kit/quenlo/terminal/ui.h"

#include "host-kit/i18n/i18n.h"
#include "host-kit/quenlo/terminal/color.h"
#include "platform/terminal/terminal.h"

namespace host_kit::quenlo::terminal {
namespace {

// Text and line feed go out in one write, and the flush keeps lines in order when both streams end
// at the same terminal.
void WriteLine(std::ostream* out, std::string_view text) {
  std::string line(text);
  line += '\n';
  out->write(line.data(), static_cast<std::streamsize>(line.size()));
  out->flush();
}

}  // namespace

terminalUI::terminalUI(std::shared_ptr<platform::io::Reader> in, std::ostream& out,
                       std::ostream& err_out)
    : In(std::move(in)), Out(&out), ErrOut(&err_out) {}

void terminalUI::Print(std::string_view text) { WriteLine(Out, text); }

void terminalUI::Error(std::string_view text) { WriteLine(ErrOut, text); }

void terminalUI::Say(std::string_view text) { Print(text); }

void terminalUI::Verbose(std::string_view text) {
  if (!quiet) Print(text);
}

void terminalUI::Info(std::string_view text) {
  if (!quiet) Error(text);
}

void terminalUI::Warn(std::string_view text) {
  if (!quiet) Error(WarningColor(text));
}

void terminalUI::Ok() {
  if (!quiet) Print(SuccessColor(i18n::T("OK")));
}

// The message itself is written even when quiet; only the heading and the closing blank line are
// left out.
void terminalUI::Failed(std::string_view message) {
  if (!quiet) Error(FailureColor(i18n::T("FAILED")));
  Error(message);
  if (!quiet) Error("");
}

// The return type needs its namespace, because inside the class the plain name Table means this
// method. The same holds for Prompt below.
std::unique_ptr<terminal::Table> terminalUI::Table(std::vector<std::string> headers) {
  return NewTable(*Out, std::move(headers));
}

terminal::Prompt terminalUI::Prompt(std::string message, const PromptOptions* options) {
  return terminal::Prompt(std::move(message), {}, options, In, Out);
}

terminal::Prompt terminalUI::ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                           const PromptOptions* options) {
  return terminal::Prompt(std::move(message), std::move(choices), options, In, Out);
}

// An empty line is accepted and gives an empty answer without an error.
platform::error::Outcome<std::string> terminalUI::Ask(std::string_view message) {
  PromptOptions options;
  options.HideDefault = true;
  options.NoLoop = true;
  std::string answer;
  platform::error::Error err = Prompt(std::string(message), &options).Resolve(&answer);
  return {answer, err};
}

platform::error::Outcome<std::string> terminalUI::AskForPassword(std::string_view message) {
  PromptOptions options;
  options.HideInput = true;
  options.HideDefault = true;
  options.NoLoop = true;
  std::string answer;
  platform::error::Error err = Prompt(std::string(message), &options).Resolve(&answer);
  return {answer, err};
}

platform::error::Outcome<bool> terminalUI::Confirm(std::string_view message) {
  return ConfirmWithDefault(false, message);
}

// The default is not shown in the prompt, so the message has to tell the user what an empty answer
// means. On an error the returned value is still default_value.
platform::error::Outcome<bool> terminalUI::ConfirmWithDefault(bool default_value,
                                                              std::string_view message) {
  PromptOptions options;
  options.HideDefault = true;
  options.NoLoop = true;
  bool answer = default_value;
  platform::error::Error err = Prompt(std::string(message), &options).Resolve(&answer);
  return {answer, err};
}

// NoLoop stays false, so a wrong number is asked again. An empty line is allowed and leaves answer
// empty; if no choice equals it, the result is -1 without an error, so callers have to check the
// index too.
platform::error::Outcome<int> terminalUI::SelectOne(const std::vector<std::string>& choices,
                                                    std::string_view message) {
  PromptOptions options;
  options.HideDefault = true;
  std::string answer;
  platform::error::Error err =
      ChoicesPrompt(std::string(message), choices, &options).Resolve(&answer);
  if (err) return {-1, err};
  // The prompt returns the chosen text, not its number, so the index is found by comparison. Among
  // equal choices the first index is returned.
  for (size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == answer) return {static_cast<int>(i), {}};
  }
  return {-1, {}};
}

std::unique_ptr<UI> NewUI(std::shared_ptr<platform::io::Reader> in, std::ostream& out,
                          std::ostream& err_out) {
  return std::make_unique<terminalUI>(std::move(in), out, err_out);
}

std::unique_ptr<UI> NewStdUI() { return NewUI(platform::terminal::Stdin(), Output(), ErrOutput()); }

}  // namespace host_kit::quenlo::terminal
