#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The masker's own pieces, shared by its files: every rule finds what it masks in the text as
// given, as ranges, and one writer masks the union of them.
namespace platform::redact::internal {

// What stands in place of a masked range.
enum class Mark : uint8_t {
  kQuoted,    // "[REDACTED]", a JSON value with its quotes
  kPassword,  // kPasswordMark, a URL's password
  kPlain,     // kMark, a header value, a query value, a held secret
};

// The bytes [begin, end) of a text and what stands in their place.
struct Range {
  size_t begin = 0;
  size_t end = 0;
  Mark mark = Mark::kPlain;
};

// The union of ranges, as ranges in ascending order that neither meet nor overlap, each with the
// mark of one of the ranges that start it.
std::vector<Range> UnionOf(std::vector<Range> ranges);

// Character classes the rules share.
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// A byte of a word: a held secret made of these alone is masked only where it stands as a whole
// word, so that a secret such as "admin123" leaves "admin1234" alone.
inline bool IsHeldWordByte(unsigned char c) {
  return IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '_';
}

// One name of the masker's table and the NameUse bits it has.
struct NameRule {
  std::string_view name;
  uint8_t uses;
};

// The masker's table: every name that one of its rules looks for, and where each applies.
std::span<const NameRule> NameRules();
// The NameUse bits of a name of the masker's table (compared without case); 0 for one it lacks.
uint8_t UsesOf(std::string_view name);
// The size of the longest name of the table: a longer text names none of them.
size_t LongestName();

// One character of a text that may be JSON, and how many bytes it takes: a JSON string escape
// (text::ReadJsonEscape) of an ASCII character ("\/", "\"", "\\", the escapes of control
// characters, "\u" with four hexadecimal digits) stands for that character, so that a URL written
// inside a JSON string is read as the URL.
struct Unit {
  char c;
  size_t size;
};

Unit UnitAt(std::string_view text, size_t at);

// Adds the value of every secret query or fragment parameter ("?name=value", "&name=value" or
// "#name=value", the separator written as it is or escaped).
void AddQueryRanges(std::string_view text, std::vector<Range>* out);

// Adds what Masker::kText masks: passwords, secret query values and Basic or Bearer credentials, of
// a text that stands at offset in the text being masked; cut says that more of the text followed.
void AddURLRanges(std::string_view text, bool cut, std::vector<Range>* out, size_t offset = 0);

// Adds what the member rules of Masker::kBody mask.
void AddMemberRanges(std::string_view text, std::vector<Range>* out);

// Appends the places where a held secret stands in text, in ascending order, one range per
// masked run: the bytes of the text that a match in any of its views (see Secrets) was read
// from. Where only what starts before `before` matters, the text is read only as far as a match
// that starts before it, or that meets one that does, can reach: every such run is found whole,
// and others past it may be left out.
void AddHeldRanges(std::string_view text, std::vector<Range>* out, size_t before = SIZE_MAX);

// True for a byte that starts an escape of some kind that the held pass reads.
bool StartsHeldEscape(unsigned char c);

// True while some held text is made of word bytes alone (IsHeldWordByte), and so is masked only
// where it stands as a whole word.
bool HoldsAWord();

// The names of the views of a text that the held pass reads beside the text as given (see
// Secrets), one for each.
std::vector<std::string_view> HeldViewNames();

// Appends what AddHeldRanges appends, every view read but the one named left_out, so that a test
// shows what that view alone masks; false, appending nothing, when no view has that name.
bool AddHeldRangesWithout(std::string_view text, std::string_view left_out,
                          std::vector<Range>* out);

}  // namespace platform::redact::internal
