#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/json/reader_internal.h"
#include "platform/utf8/utf8.h"

namespace platform::json::internal {
namespace {

using error::Error;
using error::Fail;
using error::Ok;
using error::Outcome;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes of w may end a plain run inside a text: a quotation mark, a
// backslash, a control character or a byte that is not ASCII. It may say yes for a word without
// one (the caller then looks byte by byte), never no for a word with one.
inline bool MayHoldSpecialByte(uint64_t w) {
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighBits; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighBits;
  return (has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | below_space |
          (w & kHighBits)) != 0;
}

inline bool IsPlainTextByte(unsigned char c) {
  return c != '"' && c != '\\' && c >= 0x20 && c < 0x80;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Member slots: a later member of the same name replaces the earlier one (in place, for the
// ordered form). Members that arrive sorted by name are appended without a search.
Json& Slot(Json::object_t& members, std::string&& key) {
  return members.try_emplace(members.end(), std::move(key))->second;
}
OrderedJson& Slot(OrderedJson::object_t& members, std::string&& key) { return members[key]; }

// A recursive-descent reader over the bytes of one JSON text. Each Read* function starts at the
// first byte of its construct, leaves p_ just after it, and on failure records the error and
// returns false.
template <class J>
class Reader {
 public:
  Reader(std::string_view text, Numbers numbers)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), numbers_(numbers) {}

  Outcome<J> Read(bool whole) {
    SkipSpace();
    if (p_ == end_) return Fail<J>(Error("unexpected end of JSON input"));
    J result;
    if (!ReadAny(&result, 0)) return Fail<J>(std::move(error_));
    if (whole) {
      SkipSpace();
      if (p_ != end_) {
        Syntax("after the top-level value");
        return Fail<J>(std::move(error_));
      }
    }
    return Ok(std::move(result));
  }

 private:
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool EndOfInput() {
    error_ = Error("unexpected end of JSON input");
    return false;
  }

  // "syntax error at byte 7: invalid character 'x' after an object member"; at the end of the
  // input, the end-of-input error instead.
  bool Syntax(std::string_view where) {
    if (p_ == end_) return EndOfInput();
    const auto c = static_cast<unsigned char>(*p_);
    const std::string shown = c >= 0x20 && c < 0x7F ? fmt::format("'{}'", static_cast<char>(c))
                                                    : fmt::format("0x{:02x}", c);
    error_ = Error(fmt::format("syntax error at byte {}: invalid character {} {}", p_ - begin_ + 1,
                               shown, where));
    return false;
  }

  bool Fault(std::string_view what) {
    error_ = Error(fmt::format("syntax error at byte {}: {}", p_ - begin_ + 1, what));
    return false;
  }

  bool ReadAny(J* out, int depth) {
    if (p_ == end_) return EndOfInput();
    switch (*p_) {
      case '{':
        return ReadObject(out, depth + 1);
      case '[':
        return ReadArray(out, depth + 1);
      case '"':
        *out = J(J::value_t::string);
        return ReadString(out->template get_ptr<std::string*>());
      case 't':
        return ReadLiteral("true", out, J(true));
      case 'f':
        return ReadLiteral("false", out, J(false));
      case 'n':
        return ReadLiteral("null", out, J(nullptr));
      default:
        if (*p_ == '-' || IsDigit(*p_)) return ReadNumber(out);
        return Syntax("looking for the beginning of a value");
    }
  }

  // Values nested deeper than kMaxParseDepth are refused: copying, comparing and writing a value
  // recurse over its nesting, and so does this reader, so a hostile answer could otherwise
  // exhaust the stack.
  bool TooDeep(int depth) {
    if (depth <= kMaxParseDepth) return false;
    error_ = Error(
        fmt::format("json: exceeded max depth of {} nested arrays and objects", kMaxParseDepth));
    return true;
  }

  bool ReadObject(J* out, int depth) {
    if (TooDeep(depth)) return false;
    ++p_;
    *out = J(J::value_t::object);
    auto& members = *out->template get_ptr<typename J::object_t*>();
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      if (p_ == end_) return EndOfInput();
      if (*p_ != '"') return Syntax("looking for the beginning of a member name");
      if (!ReadString(&key)) return false;
      SkipSpace();
      if (p_ == end_) return EndOfInput();
      if (*p_ != ':') return Syntax("after a member name");
      ++p_;
      SkipSpace();
      if (!ReadAny(&Slot(members, std::move(key)), depth)) return false;
      key.clear();
      SkipSpace();
      if (p_ == end_) return EndOfInput();
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return Syntax("after an object member");
      ++p_;
      SkipSpace();
    }
  }

  bool ReadArray(J* out, int depth) {
    if (TooDeep(depth)) return false;
    ++p_;
    *out = J(J::value_t::array);
    auto& items = *out->template get_ptr<typename J::array_t*>();
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!ReadAny(&items.back(), depth)) return false;
      SkipSpace();
      if (p_ == end_) return EndOfInput();
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return Syntax("after an array element");
      ++p_;
      SkipSpace();
    }
  }

  bool ReadLiteral(std::string_view word, J* out, J value) {
    const auto left = static_cast<size_t>(end_ - p_);
    if (left >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      *out = std::move(value);
      return true;
    }
    // A cut literal at the end of the input is an end-of-input error, like any cut value.
    size_t same = 0;
    while (same < left && same < word.size() && p_[same] == word[same]) ++same;
    if (same == left) return EndOfInput();
    p_ += same;
    return Syntax(fmt::format("in literal {}", word));
  }

  // The bytes up to the next quotation mark, backslash, control character or non-ASCII byte.
  const char* PlainRun(const char* p) const {
    while (end_ - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof w);
      if (MayHoldSpecialByte(w)) break;
      p += 8;
    }
    while (p != end_ && IsPlainTextByte(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  // A text, from its opening quotation mark. Escapes are decoded; a byte that starts no
  // well-formed UTF-8 sequence reads as U+FFFD.
  bool ReadString(std::string* out) {
    ++p_;
    for (;;) {
      const char* run = PlainRun(p_);
      out->append(p_, static_cast<size_t>(run - p_));
      p_ = run;
      if (p_ == end_) return EndOfInput();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!ReadEscape(out)) return false;
        continue;
      }
      if (c < 0x20) return Syntax("in a text (control characters must be escaped)");
      const utf8::CodePoint cp = utf8::At(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
      if (cp.value == utf8::kInvalid) {
        out->append("\xEF\xBF\xBD");
      } else {
        out->append(p_, cp.size);
      }
      p_ += cp.size;
    }
  }

  bool ReadHex4(uint32_t* value) {
    if (end_ - p_ < 4) {
      for (const char* q = p_; q != end_; ++q) {
        if (!std::isxdigit(static_cast<unsigned char>(*q))) {
          p_ = q;
          return Syntax("in a \\u escape");
        }
      }
      return EndOfInput();
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const char c = *p_;
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Syntax("in a \\u escape");
      }
      v = v * 16 + digit;
    }
    *value = v;
    return true;
  }

  bool ReadEscape(std::string* out) {
    ++p_;
    if (p_ == end_) return EndOfInput();
    const char e = *p_;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out->push_back(e);
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        ++p_;
        uint32_t cp = 0;
        if (!ReadHex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Fault("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2) {
            if (p_ == end_ || *p_ == '\\') return EndOfInput();
            return Fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
          }
          if (p_[0] != '\\' || p_[1] != 'u') {
            return Fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
          }
          p_ += 2;
          uint32_t low = 0;
          if (!ReadHex4(&low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) {
            return Fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
        return true;
      }
      default:
        return Syntax("in an escape sequence");
    }
    ++p_;
    return true;
  }

  bool ReadDigits() {
    if (p_ == end_) return EndOfInput();
    if (!IsDigit(*p_)) return Syntax("in a number");
    while (p_ != end_ && IsDigit(*p_)) ++p_;
    return true;
  }

  // Integers are held exactly where they fit (non-negative ones as unsigned, negative ones as
  // signed, as the DOM does), every other number as the nearest double. With Numbers::kFloat64
  // every number is a double; -0 then keeps its sign.
  bool ReadNumber(J* out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return EndOfInput();
    uint64_t magnitude = 0;
    bool fits = true;
    if (*p_ == '0') {
      ++p_;
    } else if (IsDigit(*p_)) {
      while (p_ != end_ && IsDigit(*p_)) {
        const auto digit = static_cast<uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
        ++p_;
      }
    } else {
      return Syntax("in a number");
    }
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (!ReadDigits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!ReadDigits()) return false;
    }
    if (integer && fits) {
      if (!negative) {
        if (numbers_ == Numbers::kFloat64) {
          *out = static_cast<double>(magnitude);
        } else {
          *out = magnitude;
        }
        return true;
      }
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (magnitude <= kMinMagnitude) {
        const int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                         : -static_cast<int64_t>(magnitude);
        if (numbers_ == Numbers::kFloat64) {
          *out = magnitude == 0 ? -0.0 : static_cast<double>(value);
        } else {
          *out = value;
        }
        return true;
      }
    }
    return ReadDouble(start, out);
  }

  bool ReadDouble(const char* start, J* out) {
    double value = 0;
    const auto r = std::from_chars(start, p_, value);
    if (r.ec == std::errc::result_out_of_range) {
      // Below the smallest double, the value rounds to zero (or a subnormal); above the largest
      // there is none.
      const std::string text(start, p_);
      value = std::strtod(text.c_str(), nullptr);
      if (!std::isfinite(value)) return Fault(fmt::format("number {} is out of range", text));
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return Fault("invalid number");
    }
    *out = value;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Numbers numbers_;
  Error error_;
};

}  // namespace

Outcome<Json> ReadValue(std::string_view text, Numbers numbers, bool whole) {
  return Reader<Json>(text, numbers).Read(whole);
}

Outcome<OrderedJson> ReadOrderedValue(std::string_view text, Numbers numbers, bool whole) {
  return Reader<OrderedJson>(text, numbers).Read(whole);
}

}  // namespace platform::json::internal
