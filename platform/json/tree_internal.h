#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/json/tree.h"

// How a Tree lays out its values, shared by the reader that builds trees and by Node.
//
// Entries are in text order (a value, then the values inside it); an array or object is followed
// by its whole subtree, and its entry knows where that subtree ends, so a walk steps over it in
// one move. The member of an object is one entry: the value, with the member's name beside it.
//
//   word0    bits 0-3 the kind, bit 4 set on a member that a later one of the same name replaces,
//            bits 5-31 the length of the member name (kLongKey: the length is the 8 bytes at
//            word1 in the text buffer, and the name is just before them)
//   word1    where the member name starts in the text buffer (0 for array elements and the root)
//   payload  a boolean, integer or double: its bits; a text: its offset in the text buffer (low
//            32 bits) and its length (high 32 bits); an array or object: the index just after its
//            subtree (low 32 bits) and its element count or live member count (high 32 bits)
namespace platform::json::internal {

enum Kind : uint32_t {
  kNull = 0,
  kFalse,
  kTrue,
  kSigned,    // an int64 read from a negative literal (or -0)
  kUnsigned,  // an int64 read from a literal without sign: Parse holds it as uint64
  kBig,       // a uint64 above the int64 range
  kDouble,
  kString,
  kArray,
  kObject,
};

inline constexpr uint32_t kKindMask = 0xF;
inline constexpr uint32_t kReplaced = 0x10;
inline constexpr uint32_t kKeyShift = 5;
inline constexpr uint32_t kLongKey = (uint32_t{1} << 27) - 1;

inline Kind KindOf(const Tree::Entry& e) { return static_cast<Kind>(e.word0 & kKindMask); }
inline bool IsContainer(Kind k) { return k == kArray || k == kObject; }
inline uint32_t Low(uint64_t payload) { return static_cast<uint32_t>(payload); }
inline uint32_t High(uint64_t payload) { return static_cast<uint32_t>(payload >> 32); }
inline uint64_t Pack(uint64_t low, uint64_t high) { return low | (high << 32); }

// The index just after the value at index i and everything inside it.
inline uint32_t Skip(const Tree::Entry* entries, uint32_t i) {
  const Tree::Entry& e = entries[i];
  return IsContainer(KindOf(e)) ? Low(e.payload) : i + 1;
}

// The member name of an object's entry.
inline std::string_view KeyOf(const Tree::Entry& e, const char* text) {
  const uint32_t length = e.word0 >> kKeyShift;
  if (length != kLongKey) return std::string_view(text + e.word1, length);
  uint64_t long_length;
  std::memcpy(&long_length, text + e.word1, sizeof long_length);
  return std::string_view(text + e.word1 - long_length, long_length);
}

}  // namespace platform::json::internal
