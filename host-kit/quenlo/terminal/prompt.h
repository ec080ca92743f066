#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error/error.h"
#include "platform/io/reader.h"

namespace host_kit::quenlo::terminal {

// Checks one answer; an empty error accepts it.
using ValidateFunc = std::function<platform::error::Error(const std::string& answer)>;

struct PromptOptions {
  bool Required = false;     // an empty answer is refused
  bool HideInput = false;    // read without echo when the reader is a terminal
  bool HideDefault = false;  // the destination's current value is not shown
  bool NoLoop = false;  // a wrong answer ends the prompt with its error instead of asking again
  std::function<platform::error::Error(const std::string& answer)> ValidateFunc;  // may be empty
};

// Where an answer goes: one of the supported kinds of variable. A std::any destination counts as
// an interface: its current value's type chooses the conversion and receives the answer.
using Destination =
    std::variant<std::nullptr_t, bool*, int8_t*, int16_t*, int32_t*, int64_t*, uint8_t*, uint16_t*,
                 uint32_t*, uint64_t*, float*, double*, std::string*, std::any*>;

// One question to the user: a single value, or one of numbered choices.
class Prompt {
 public:
  // Options are copied; absent options mean all false and no check.
  Prompt(std::string message, std::vector<std::string> choices, const PromptOptions* options,
         std::shared_ptr<platform::io::Reader> reader, std::ostream* writer);

  // Asks and stores the answer. Without choices the answer is converted to the destination's
  // type; with choices the destination must be a text and receives the chosen one. An empty,
  // allowed answer keeps the destination's value. Read failures (end of input included) end the
  // prompt with "Could not read from input: <cause>" (translated).
  [[nodiscard]] platform::error::Error Resolve(Destination destination);

  std::shared_ptr<platform::io::Reader> Reader;
  std::ostream* Writer;

 private:
  platform::error::Error resolveSingle(const Destination& destination);
  platform::error::Error resolveChoices(const Destination& destination);
  platform::error::Outcome<std::string> read(const std::string& prompt_text);

  std::string message;
  std::vector<std::string> choices;
  PromptOptions options;
};

// Prompts on standard input and Output().
Prompt NewPrompt(std::string message, const PromptOptions* options);
Prompt NewChoicesPrompt(std::string message, std::vector<std::string> choices,
                        const PromptOptions* options);

}  // namespace host_kit::quenlo::terminal
