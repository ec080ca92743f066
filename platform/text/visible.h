#pragma once

#include <string>
#include <string_view>

// Text that came from a peer (a service, a proxy) and is about to reach a terminal. Control
// characters in it could move the cursor, clear the screen, set the window title or ring the
// bell, and invisible format characters could reorder or hide what is shown, so they are shown in
// a visible form instead of being sent to the terminal.
namespace platform::text {

struct VisibleOptions {
  // Keep a carriage return that directly precedes a line feed (the line ends of an HTTP dump).
  bool keep_crlf = false;
};

// The text with every control character replaced by a visible escape: C0 characters other than
// tab and line feed and DEL as \xHH (ESC becomes \x1b), C1 characters U+0080 to U+009F written in
// UTF-8 as \u0080 to \u009f, and single bytes 0x80 to 0x9F that are not part of a UTF-8 sequence
// as \xHH (a terminal not in UTF-8 mode reads them as C1 controls). The invisible format
// characters (utf8::IsInvisibleFormat: U+202E as \u202e, U+FEFF as \ufeff, U+E0001 as
// \U000e0001) are escaped the way C1 characters are, except a joiner U+200C or U+200D between two
// characters beyond ASCII that are shown and the tags of an emoji tag sequence (U+1F3F4 ...
// U+E007F), which draw visible text. Everything else, including other bytes that are not UTF-8,
// stays as it is.
std::string Visible(std::string_view text, VisibleOptions options = {});

// True when Visible would change the text.
bool HasControlCharacters(std::string_view text, VisibleOptions options = {});

}  // namespace platform::text
