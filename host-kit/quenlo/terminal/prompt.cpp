/*
 * Asks a question on a writer, reads one line from a reader and stores the answer through a typed
 * pointer. Resolve picks one of two loops: a free answer, converted to the destination's type, or
 * the number of a listed choice. Both loops obtain their text from read, and on a bad answer they
 * print a hint and ask again unless NoLoop is set; a failed read ends them at once. The
 * destination is checked before anything is written, and a rejected answer leaves its value as it
 * was.
 */
#include "host-kit/quenlo/terminal/prompt.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "host-kit/i18n/i18n.h"
#include "host-kit/quenlo/terminal/color.h"
#include "platform/terminal/terminal.h"
#include "platform/utf8/utf8.h"

namespace host_kit::quenlo::terminal {
namespace {

using platform::error::Error;
using platform::error::Outcome;

// Names of the destination kinds, for error texts.
constexpr const char* kDestinationNames[] = {
    "<nil>",     "bool*",     "int8_t*",   "int16_t*", "int32_t*", "int64_t*",     "uint8_t*",
    "uint16_t*", "uint32_t*", "uint64_t*", "float*",   "double*",  "std::string*", "std::any*",
};
// The table is indexed with the variant's index, so its order must follow the alternatives of
// Destination. The assertion catches a missing entry but not two swapped ones.
static_assert(std::size(kDestinationNames) == std::variant_size_v<Destination>);

// __cxa_demangle allocates its result with malloc, so the text is copied and then released with
// free. When demangling fails, the raw name is returned.
std::string Demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return out;
}

bool IsUnicodeSpace(int32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Blanks (Unicode white space, the carriage return included) trimmed from both ends.
std::string TrimSpace(const std::string& text) {
  // Both loops step by whole code points, so a multi-byte blank such as U+3000 goes as one unit.
  // For a text of blanks only, begin reaches the end and the result is empty.
  size_t begin = 0;
  while (begin < text.size()) {
    platform::utf8::CodePoint cp = platform::utf8::At(text, begin);
    if (!IsUnicodeSpace(cp.value)) break;
    begin += cp.size;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = platform::utf8::StartBefore(text, end);
    if (start < begin || !IsUnicodeSpace(platform::utf8::At(text, start).value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a byte above 0x7F is negative
  // where char is signed; hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal 64-bit integer with an optional sign.
std::optional<int64_t> ParseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // After one sign only digits may remain, so "+-5", "-" and the empty text fail here.
  if (!AllDigits(s)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive. For "-9223372036854775808" the
    // magnitude is kMax + 1, which does not fit int64_t before negation, so the minimum is
    // returned directly.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<uint64_t> ParseUint(std::string_view s) {
  // No sign is accepted, so both "-1" and "+1" are refused.
  if (!AllDigits(s)) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseFloat(std::string_view s) {
  // from_chars does not take a leading plus, so "+1.5" is cut to "1.5". "+-1" keeps its plus and
  // is therefore refused.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used up: for "1.5x" parsing stops at the x, short of the end, and the
  // answer is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Converts the answer into *dest; the first error, or none.
template <class T>
Error Convert(const std::string& answer, T* dest) {
  // The destination type picks the parser, and bool is tested first because it would otherwise
  // land in the unsigned branch. A failing parser returns before *dest is written.
  if constexpr (std::is_same_v<T, bool>) {
    std::string lower = Lower(answer);
    if (lower == "y" || lower == "yes") {
      *dest = true;
    } else if (lower == "n" || lower == "no") {
      *dest = false;
    } else {
      return ErrInputNotBool();
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    *dest = answer;
  } else if constexpr (std::is_floating_point_v<T>) {
    auto v = ParseFloat(answer);
    if (!v) return ErrInputNotFloatNumber();
    *dest = static_cast<T>(*v);
  } else if constexpr (std::is_signed_v<T>) {
    auto v = ParseInt(answer);
    if (!v) return ErrInputNotNumber();
    *dest = static_cast<T>(*v);
  } else {
    auto v = ParseUint(answer);
    if (!v) return ErrInputNotNumber();
    *dest = static_cast<T>(*v);
  }
  return {};
}

template <class T>
std::string PlainForm(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>) {
    // Widened to int so that the value appears as a number, 65 and not the letter A.
    return fmt::format("{}", static_cast<int>(value));
  } else {
    return fmt::format("{}", value);
  }
}

// Calls f with a pointer to the value held by the interface when its type is supported; returns
// false otherwise.
template <class F>
bool VisitAny(std::any* holder, F&& f) {
  bool done = false;
  // The tag only carries a type. any_cast on a pointer yields null unless the held type is exactly
  // T, so an interface holding a const char* does not count as a std::string.
  auto attempt = [&](auto tag) {
    using T = decltype(tag);
    if (done) return;
    if (T* p = std::any_cast<T>(holder)) {
      f(p);
      done = true;
    }
  };
  attempt(bool{});
  attempt(int8_t{});
  attempt(int16_t{});
  attempt(int32_t{});
  attempt(int64_t{});
  attempt(uint8_t{});
  attempt(uint16_t{});
  attempt(uint32_t{});
  attempt(uint64_t{});
  attempt(float{});
  attempt(double{});
  attempt(std::string{});
  return done;
}

// The reason a destination cannot take an answer; empty when it can.
std::string DestinationProblem(const Destination& destination) {
  return std::visit(
      [](auto p) -> std::string {
        using P = std::remove_pointer_t<decltype(p)>;
        // The null alternative has no pointee, so it is split off at compile time from the real
        // pointers, which are tested at run time.
        if constexpr (std::is_same_v<P, std::nullptr_t>) {
          return "invalid destination: nil";
        } else {
          if (p == nullptr) return "invalid destination: nil";
        }
        if constexpr (std::is_same_v<P, std::any>) {
          // The empty callback turns VisitAny into a pure test of the held type.
          if (!VisitAny(p, [](auto*) {})) {
            // An empty std::any reports the type void, so it is named separately.
            std::string type = p->has_value() ? Demangle(p->type().name()) : "<nil>";
            return "invalid destination: pointer to an interface of an unknown type " + type;
          }
        }
        return "";
      },
      destination);
}

}  // namespace

// The options are copied, and a null pointer leaves the defaults. The writer is kept as a plain
// pointer, so it must outlive the prompt.
Prompt::Prompt(std::string m, std::vector<std::string> c, const PromptOptions* o,
               std::shared_ptr<platform::io::Reader> reader, std::ostream* writer)
    : Reader(std::move(reader)), Writer(writer), message(std::move(m)), choices(std::move(c)) {
  if (o != nullptr) options = *o;
}

Error Prompt::Resolve(Destination destination) {
  if (choices.empty()) return resolveSingle(destination);
  return resolveChoices(destination);
}

Error Prompt::resolveSingle(const Destination& destination) {
  // Checked before any text is written, because the code below dereferences the pointer without
  // testing it again.
  if (std::string problem = DestinationProblem(destination); !problem.empty()) {
    return Error(fmt::format("{} ({})", message, problem));
  }
  // The prompt text shows the current value unless told not to.
  std::string prompt_text = message;
  if (!options.HideDefault) {
    std::visit(
        [&](auto p) {
          using P = std::remove_pointer_t<decltype(p)>;
          auto show = [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, bool>) {
              // The capital letter marks what an empty answer keeps: true shows [Y/n], false
              // [y/N]. A required answer has no such fallback, so both letters are small.
              prompt_text += options.Required ? " [y/n]" : value ? " [Y/n]" : " [y/N]";
            } else if (!options.Required) {
              prompt_text += " (" + PlainForm(value) + ")";
            }
          };
          if constexpr (std::is_same_v<P, std::any>) {
            VisitAny(p, [&](auto* held) { show(*held); });
          } else if constexpr (!std::is_same_v<P, std::nullptr_t>) {
            show(*p);
          }
        },
        destination);
  }

  while (true) {
    Outcome<std::string> read_answer = read(prompt_text);
    // A read error ends the loop even without NoLoop; only an unacceptable answer is asked for
    // again.
    if (!read_answer.ok()) return read_answer.error;
    const std::string& answer = read_answer.value;
    Error err;
    if (!answer.empty()) {
      // The validator sees the text before conversion; if it objects, nothing is converted.
      if (options.ValidateFunc) err = options.ValidateFunc(answer);
      if (!err) {
        err = std::visit(
            [&](auto p) -> Error {
              using P = std::remove_pointer_t<decltype(p)>;
              if constexpr (std::is_same_v<P, std::any>) {
                Error converted;
                VisitAny(p, [&](auto* held) {
                  using T = std::remove_pointer_t<decltype(held)>;
                  // Converted into a separate object so that the interface keeps its old value
                  // when the answer is refused. Storing a T also keeps the held type: an int32_t
                  // stays an int32_t.
                  T fresh{};
                  converted = Convert(answer, &fresh);
                  if (!converted) *p = fresh;
                });
                return converted;
              } else if constexpr (std::is_same_v<P, std::nullptr_t>) {
                return {};
              } else {
                return Convert(answer, p);
              }
            },
            destination);
      }
    } else if (options.Required) {
      err = ErrInputEmpty();
    }
    // An empty answer that is not required arrives here without an error and leaves the
    // destination untouched, so the current value stands.
    if (!err) return {};
    if (options.NoLoop) return err;

    std::string retry;
    if (IsInputError(err, ErrInputEmpty())) {
      retry = i18n::T("Please enter value.");
    } else if (IsInputError(err, ErrInputNotNumber())) {
      retry = i18n::T("Please enter a valid number.");
    } else if (IsInputError(err, ErrInputNotFloatNumber())) {
      retry = i18n::T("Please enter a valid floating number.");
    } else if (IsInputError(err, ErrInputNotBool())) {
      retry = i18n::T("Please enter 'y', 'n', 'yes' or 'no'.");
    } else {
      // Convert returns only the input errors handled above, so another text comes from
      // ValidateFunc and is shown as it is.
      retry = err.Message();
    }
    *Writer << FailureColor(retry) << '\n';
  }
}

Error Prompt::resolveChoices(const Destination& destination) {
  // The const_cast only serves the result type of get_if; the variant stays unchanged and the
  // write goes to the string it points to.
  std::string** text_pointer = std::get_if<std::string*>(const_cast<Destination*>(&destination));
  if (text_pointer == nullptr) {
    return Error(fmt::format("{} (unsupported destination type: {})", message,
                             kDestinationNames[destination.index()]));
  }
  std::string* dest = *text_pointer;
  if (dest == nullptr) return Error(fmt::format("{} (invalid destination: nil)", message));

  std::string prompt_text = message;
  for (size_t i = 0; i < choices.size(); ++i) {
    prompt_text += fmt::format("\n{}. {}", i + 1, choices[i]);
  }
  prompt_text += i18n::T("\nEnter a number");
  if (!options.HideDefault && !options.Required) {
    size_t shown = 0;
    // With equal choices the last one gives the number: for a, b, a and the current value a, 3 is
    // shown. Without a match the brackets stay empty.
    for (size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == *dest) shown = i + 1;
    }
    prompt_text += shown == 0 ? std::string(" ()") : fmt::format(" ({})", shown);
  }

  while (true) {
    Outcome<std::string> read_answer = read(prompt_text);
    if (!read_answer.ok()) return read_answer.error;
    const std::string& answer = read_answer.value;
    Error err;
    int64_t chosen = 0;
    if (!answer.empty()) {
      std::optional<int64_t> number = ParseInt(answer);
      if (!number) {
        err = ErrInputNotNumber();
      } else if (*number < 1 || *number > static_cast<int64_t>(choices.size())) {
        // With three choices 0, -1 and 4 end here, so the index computed later stays within the
        // list.
        err = ErrInputOutOfRange();
      } else {
        chosen = *number;
      }
    } else if (options.Required) {
      err = ErrInputEmpty();
    }
    if (!err) {
      // Answers count from 1 and the vector from 0, so 2 picks choices[1]. An empty optional
      // answer leaves chosen at 0, and the destination keeps its text.
      if (chosen > 0) *dest = choices[static_cast<size_t>(chosen - 1)];
      return {};
    }
    if (options.NoLoop) return err;
    *Writer << FailureColor(i18n::T("Please enter a number between 1 to {{.Count}}.",
                                    {{"Count", std::to_string(choices.size())}}))
            << '\n';
  }
}

Outcome<std::string> Prompt::read(const std::string& prompt_text) {
  *Writer << prompt_text << PromptColor(">") << ' ';
  // The prompt ends without a line feed, so it could otherwise sit in the buffer while the program
  // already waits for input.
  Writer->flush();
  const int terminal_fd = platform::terminal::TerminalFd(*Reader);
  const bool is_terminal = terminal_fd >= 0;

  auto read_line = [&]() -> Outcome<std::string> {
    std::string line;
    while (true) {
      char c = 0;
      // Reading one byte at a time takes nothing beyond the line feed from the reader, so the next
      // prompt finds its own answer there.
      platform::io::ReadResult r = Reader->Read(&c, 1);
      if (r.error) return platform::error::Fail<std::string>(r.error);
      // End of input is a failure even after some characters: "yes" without a line feed gives EOF,
      // not an answer.
      if (r.n == 0) return platform::error::Fail<std::string>(Error("EOF"));
      if (c == '\n') break;
      line.push_back(c);
    }
    return platform::error::Ok(TrimSpace(line));
  };

  Outcome<std::string> answer;
  if (options.HideInput) {
    // Hiding concerns a terminal only; from a pipe or file the line is read in the ordinary way,
    // and it is not echoed either.
    answer = is_terminal ? platform::terminal::ReadHiddenLine(terminal_fd) : read_line();
    *Writer << '\n';
  } else {
    answer = read_line();
    // A terminal normally shows what is typed. From a pipe or file nothing would appear, so the
    // answer is written out to complete the transcript.
    if (answer.ok() && !is_terminal) *Writer << answer.value << '\n';
  }
  Writer->flush();
  if (!answer.ok()) {
    return platform::error::Fail<std::string>(
        Error(i18n::T("Could not read from input: ") + answer.error.Message()));
  }
  return answer;
}

Prompt NewPrompt(std::string message, const PromptOptions* options) {
  // The empty list is what makes Resolve take the path for a free answer.
  return Prompt(std::move(message), {}, options, platform::terminal::Stdin(), &Output());
}

Prompt NewChoicesPrompt(std::string message, std::vector<std::string> choices,
                        const PromptOptions* options) {
  return Prompt(std::move(message), std::move(choices), options, platform::terminal::Stdin(),
                &Output());
}

}  // namespace host_kit::quenlo::terminal
