#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/error/error.h"

// Colours and output writers of the kit's terminal side.
namespace host_kit::quenlo::terminal {

// The writers that everything the kit shows passes through: standard output and standard error.
// On Linux terminals interpret the colour sequences themselves, so the bytes pass unchanged.
std::ostream& Output();
std::ostream& ErrOutput();

// Whether standard output is a terminal (standard error plays no part).
bool TerminalSupportsColors();
bool isTerminal();

// Lets an embedding program ask for ("true") or refuse ("false") colours before start-up; empty
// unless set. This program never sets it.
extern std::string UserAskedForColors;

// The colour decision from the environment (HALCYR_COLOR, QUENLO_COLOR), UserAskedForColors and
// whether standard output is a terminal; every comparison exact and case-sensitive.
bool ColorsEnabled();

// Looks at standard output (TerminalSupportsColors) and takes the colour decision for the rest of
// the process. Runs by itself on first use of a colour function; tests call it again after
// changing the environment or the standard output.
void InitColorSupport();

// The text wrapped in ESC "[" colour "m" ... ESC "[0m" when colours are on; unchanged when off.
std::string Colorize(std::string_view message, std::string_view colour);
std::string HeaderColor(std::string_view text);              // 1, bold
std::string FailureColor(std::string_view text);             // 31;1, bold red
std::string SuccessColor(std::string_view text);             // 32;1, bold green
std::string PromptColor(std::string_view text);              // 36;1, bold cyan
std::string TableContentHeaderColor(std::string_view text);  // 36;1, bold cyan
std::string WarningColor(std::string_view text);             // 35;1, bold magenta

// The message with every colour sequence ESC "[" [n[;n]] ("m" | "|" | "K") removed.
std::string Decolorize(std::string_view message);

// The input errors of the prompts; compare with IsInputError.
const platform::error::Error& ErrInputEmpty();           // "input is empty"
const platform::error::Error& ErrInputNotNumber();       // "input is not a number"
const platform::error::Error& ErrInputNotFloatNumber();  // "input is not a floating point number"
const platform::error::Error& ErrInputNotBool();         // "input must be 'y', 'n', 'yes' or 'no'"
const platform::error::Error& ErrInputOutOfRange();      // "input is out of range"

// True when err is that input error.
bool IsInputError(const platform::error::Error& err, const platform::error::Error& input_error);

}  // namespace host_kit::quenlo::terminal
