#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Stepping through UTF-8 text by code points, over utf8proc. A byte that does not begin a
// well-formed sequence (a stray continuation byte, a cut or overlong sequence, a surrogate, a
// value above U+10FFFF) is one step of its own, so every byte of any text is reached.
namespace platform::utf8 {

inline constexpr int32_t kInvalid = -1;

struct CodePoint {
  int32_t value;  // kInvalid for a byte that starts no well-formed sequence
  size_t size;    // bytes taken: 1 to 4
};

// The code point at text[at]; at < text.size().
CodePoint At(std::string_view text, size_t at);

// Where the step that ends at end begins; end > 0. Backs over at most three continuation bytes,
// and only when they complete a well-formed sequence with the byte before them.
size_t StartBefore(std::string_view text, size_t end);

// The largest offset at most limit that does not fall inside a well-formed sequence.
size_t Floor(std::string_view text, size_t limit);

// The number of steps: code points, with each ill-formed byte counting as one.
size_t Length(std::string_view text);

bool IsValid(std::string_view text);

// True for a format character (category Cf) that is also default-ignorable, so that a display
// shows nothing of it: the bidirectional embeddings, overrides, isolates and marks (U+202A to
// U+202E, U+2066 to U+2069, U+200E, U+200F, U+061C), U+200B to U+200D, U+2060 to U+2064, U+FEFF,
// U+00AD, the tags U+E0001 and U+E0020 to U+E007F and the like. Visible format characters (the
// Arabic number signs U+0600 to U+0605, U+FFF9 to U+FFFB) are not. From utf8proc's tables.
bool IsInvisibleFormat(int32_t code_point);

// The text with each ill-formed byte replaced by U+FFFD.
std::string ReplaceInvalid(std::string_view text);

// The most bytes that one code point takes.
inline constexpr size_t kMostBytes = 4;

// Writes the UTF-8 of code_point (at most U+10FFFF; a surrogate is written as its three bytes, as
// a reader that joins pairs never hands one over) to out, and gives the number of bytes written,
// 1 to kMostBytes; 0 for a value above U+10FFFF.
size_t Encode(uint32_t code_point, char* out);

// Calls f(offset, CodePoint) for each step in order.
template <class F>
void ForEach(std::string_view text, F&& f) {
  for (size_t i = 0; i < text.size();) {
    CodePoint cp = At(text, i);
    f(i, cp);
    i += cp.size;
  }
}

}  // namespace platform::utf8
