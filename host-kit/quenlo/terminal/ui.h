#pragma once

#include <fmt/format.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host-kit/quenlo/terminal/prompt.h"
#include "host-kit/quenlo/terminal/table.h"
#include "platform/error/error.h"
#include "platform/io/reader.h"

namespace host_kit::quenlo::terminal {

// The terminal user interface: every line the program writes for a person goes through it.
// The virtual operations take the finished text; the template forms with arguments fill a fmt
// format first ("{}" placeholders) and hand over the result. A text without arguments is written
// unchanged. Write failures are ignored.
class UI {
 public:
  virtual ~UI() = default;

  // Asks for a text (HideDefault, NoLoop).
  [[nodiscard]] virtual platform::error::Outcome<std::string> Ask(std::string_view message) = 0;
  // As Ask, read without echo on a terminal.
  [[nodiscard]] virtual platform::error::Outcome<std::string> AskForPassword(
      std::string_view message) = 0;
  virtual terminal::Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                         const PromptOptions* options) = 0;
  // Asks yes or no (HideDefault, NoLoop); false unless answered yes.
  [[nodiscard]] virtual platform::error::Outcome<bool> Confirm(std::string_view message) = 0;
  [[nodiscard]] virtual platform::error::Outcome<bool> ConfirmWithDefault(
      bool default_value, std::string_view message) = 0;
  // "FAILED" (unless quiet), the message, and a blank line (unless quiet), on ErrOut.
  virtual void Failed(std::string_view message) = 0;
  // The text and a line feed on ErrOut, unless quiet.
  virtual void Info(std::string_view text) = 0;
  // "OK" in green on Out, unless quiet.
  virtual void Ok() = 0;
  // The text and a line feed on Out, quiet or not.
  virtual void Print(std::string_view text) = 0;
  virtual terminal::Prompt Prompt(std::string message, const PromptOptions* options) = 0;
  virtual bool Quiet() const = 0;
  // The same as Print.
  virtual void Say(std::string_view text) = 0;
  // Asks for one of the choices (HideDefault: asks again after a wrong answer). The index of the
  // choice taken, or -1 after an empty answer or a failure (with its error).
  [[nodiscard]] virtual platform::error::Outcome<int> SelectOne(
      const std::vector<std::string>& choices, std::string_view message) = 0;
  virtual void SetQuiet(bool quiet) = 0;
  virtual std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) = 0;
  // Print, unless quiet.
  virtual void Verbose(std::string_view text) = 0;
  // The text in magenta and a line feed on ErrOut, unless quiet.
  virtual void Warn(std::string_view text) = 0;
  // Out.
  virtual std::ostream& Writer() = 0;

  // The same operations with a format and arguments.
  template <class... A>
  requires(sizeof...(A) > 0) void Print(fmt::format_string<A...> format, A&&... args) {
    Print(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) > 0) void Say(fmt::format_string<A...> format, A&&... args) {
    Say(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) > 0) void Verbose(fmt::format_string<A...> format, A&&... args) {
    Verbose(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) > 0) void Info(fmt::format_string<A...> format, A&&... args) {
    Info(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) > 0) void Warn(fmt::format_string<A...> format, A&&... args) {
    Warn(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) > 0) void Failed(fmt::format_string<A...> format, A&&... args) {
    Failed(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) >
           0) platform::error::Outcome<std::string> Ask(fmt::format_string<A...> format,
                                                        A&&... args) {
    return Ask(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
  template <class... A>
  requires(sizeof...(A) > 0) platform::error::Outcome<bool> Confirm(fmt::format_string<A...> format,
                                                                    A&&... args) {
    return Confirm(std::string_view(fmt::format(format, std::forward<A>(args)...)));
  }
};

// The implementation behind UI.
class terminalUI : public UI {
 public:
  terminalUI(std::shared_ptr<platform::io::Reader> in, std::ostream& out, std::ostream& err_out);

  using UI::Ask;
  using UI::Confirm;
  using UI::Failed;
  using UI::Info;
  using UI::Print;
  using UI::Say;
  using UI::Verbose;
  using UI::Warn;

  platform::error::Outcome<std::string> Ask(std::string_view message) override;
  platform::error::Outcome<std::string> AskForPassword(std::string_view message) override;
  terminal::Prompt ChoicesPrompt(std::string message, std::vector<std::string> choices,
                                 const PromptOptions* options) override;
  platform::error::Outcome<bool> Confirm(std::string_view message) override;
  platform::error::Outcome<bool> ConfirmWithDefault(bool default_value,
                                                    std::string_view message) override;
  void Failed(std::string_view message) override;
  void Info(std::string_view text) override;
  void Ok() override;
  void Print(std::string_view text) override;
  terminal::Prompt Prompt(std::string message, const PromptOptions* options) override;
  bool Quiet() const override { return quiet; }
  void Say(std::string_view text) override;
  platform::error::Outcome<int> SelectOne(const std::vector<std::string>& choices,
                                          std::string_view message) override;
  void SetQuiet(bool q) override { quiet = q; }
  std::unique_ptr<terminal::Table> Table(std::vector<std::string> headers) override;
  void Verbose(std::string_view text) override;
  void Warn(std::string_view text) override;
  std::ostream& Writer() override { return *Out; }

  // The text and a line feed on ErrOut, quiet or not (not part of UI).
  void Error(std::string_view text);

 private:
  std::shared_ptr<platform::io::Reader> In;
  std::ostream* Out;
  std::ostream* ErrOut;
  bool quiet = false;
};

std::unique_ptr<UI> NewUI(std::shared_ptr<platform::io::Reader> in, std::ostream& out,
                          std::ostream& err_out);
// NewUI over standard input, Output() and ErrOutput().
std::unique_ptr<UI> NewStdUI();

}  // namespace host_kit::quenlo::terminal
