#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/io/reader.h"

// What the program needs of the terminal: detection, display width, hidden input, colour codes.
namespace platform::terminal {

// True when the file descriptor is a terminal.
bool IsTerminal(int fd);

// A reader over an open file descriptor, one read(2) per Read. Not owning: the descriptor stays
// open. Terminal-aware code asks a reader for its descriptor through this type.
class FileReader : public io::Reader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  io::ReadResult Read(char* buffer, size_t size) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Standard input as a reader.
std::shared_ptr<io::Reader> Stdin();

// The descriptor behind a reader when it is a FileReader on a terminal, else -1.
int TerminalFd(const io::Reader& reader);

// The text's width in screen columns: East Asian wide and full-width characters count two,
// combining marks and control characters none, every other character one. Bytes that are not
// UTF-8 count one column each.
size_t DisplayWidth(std::string_view utf8);

// Reads one line from the terminal without echo: echo is switched off, the line read up to its
// line feed (a carriage return before it is dropped), and the terminal mode put back. End of
// input before any byte fails with "EOF".
[[nodiscard]] error::Outcome<std::string> ReadPassword(int fd);

// ReadPassword guarded against interrupts: the terminal's mode is saved first (a failure fails
// the read), and while the line is read an interrupt (SIGINT) or termination request (SIGTERM)
// puts the saved mode back and ends the process with status 2 through platform::process::Exit.
// The previous signal handling is restored before returning.
[[nodiscard]] error::Outcome<std::string> ReadHiddenLine(int fd);

// The SGR escape sequence with the parameters ("31;1"), the text, and the reset sequence,
// written in one piece: ESC "[31;1m" text ESC "[0m".
std::string Colorize(std::string_view text, std::string_view sgr_parameters);

}  // namespace platform::terminal
