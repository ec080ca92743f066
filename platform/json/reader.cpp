#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/bounded.h"
#include "platform/json/reader_internal.h"
#include "platform/text/bounded.h"
#include "platform/text/escapes.h"
#include "platform/utf8/utf8.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform::json::internal {
namespace {

using error::Error;
using error::Fail;
using error::Ok;
using error::Outcome;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes of w that end a plain run inside a text (a quotation mark, a backslash, a control
// character or a byte that is not ASCII), each flagged by its high bit: none flagged when there is
// none, and the lowest flagged byte is always one (a flag above it may be false, from the borrow
// of a subtraction).
inline uint64_t SpecialBytes(uint64_t w) {
  auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighBits; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighBits;
  return has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | below_space | (w & kHighBits);
}

inline bool IsPlainTextByte(unsigned char c) {
  return c != '"' && c != '\\' && c >= 0x20 && c < 0x80;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// How much of an offending token an error text quotes: a token may be megabytes long (a number
// of a hostile answer or of a damaged file), and its beginning is enough to find it.
constexpr size_t kQuotedToken = 32;

// Builds nlohmann values in place: each value is written into the slot that its parent made for
// it. Member slots: a later member of the same name replaces the earlier one (in place, for the
// ordered form). Members that arrive sorted by name are appended without a search.
template <class J>
class ValueSink {
 public:
  using Slot = J*;

  static Json& MemberSlot(Json::object_t& members, std::string&& key) {
    return members.try_emplace(members.end(), std::move(key))->second;
  }
  static OrderedJson& MemberSlot(OrderedJson::object_t& members, std::string&& key) {
    return members[key];
  }

  void Null(Slot out) { *out = J(nullptr); }
  void Bool(Slot out, bool value) { *out = J(value); }
  void Signed(Slot out, int64_t value) { *out = value; }
  void Unsigned(Slot out, uint64_t value) { *out = value; }
  void Double(Slot out, double value) { *out = value; }

  // read appends the text's bytes to the string it is given.
  template <class ReadText>
  bool String(Slot out, ReadText read) {
    *out = J(J::value_t::string);
    return read(out->template get_ptr<std::string*>());
  }

  struct ObjectFrame {
    typename J::object_t* members;
    std::string key;
  };
  ObjectFrame BeginObject(Slot out) {
    *out = J(J::value_t::object);
    return ObjectFrame{out->template get_ptr<typename J::object_t*>(), {}};
  }
  std::string* Key(ObjectFrame& frame) { return &frame.key; }
  Slot Member(ObjectFrame& frame) {
    J* slot = &MemberSlot(*frame.members, std::move(frame.key));
    frame.key.clear();
    return slot;
  }
  void EndObject(ObjectFrame&) {}

  using ArrayFrame = typename J::array_t*;
  ArrayFrame BeginArray(Slot out) {
    *out = J(J::value_t::array);
    return out->template get_ptr<typename J::array_t*>();
  }
  Slot Element(ArrayFrame& items) {
    items->emplace_back();
    return &items->back();
  }
  void EndArray(ArrayFrame&) {}
  // Room for more elements, made at once rather than by doubling, which would leave behind
  // copies of a large array's elements of about the array's own size.
  void Reserve(ArrayFrame& items, size_t more) { items->reserve(items->size() + more); }
};

// Builds nlohmann values as ValueSink does, but only the top of the value in full (see
// ParseFirstBounded): a value that is not kept is read into a scratch value of its parent's frame
// and dropped when the next one begins or the parent ends, so that the memory held follows the
// bound and the largest dropped value, not the text.
class BoundedSink {
 public:
  using Slot = Json*;

  BoundedSink(size_t elements, BoundedReadObserver* observer, const char* begin)
      : elements_(elements), observer_(observer), begin_(begin) {}

  // The reader's place in the text, which is just past a number when the number is handed over.
  void Follow(const char* const* cursor) { cursor_ = cursor; }

  void Null(Slot out) { values_.Null(out); }
  void Bool(Slot out, bool value) { values_.Bool(out, value); }
  void Signed(Slot out, int64_t value) {
    values_.Signed(out, value);
    Numbered(out);
  }
  void Unsigned(Slot out, uint64_t value) {
    values_.Unsigned(out, value);
    Numbered(out);
  }
  void Double(Slot out, double value) {
    values_.Double(out, value);
    Numbered(out);
  }
  // A slot that already holds a text, an object or an array (the scratch of dropped values, a
  // member read again) is emptied and filled anew rather than made again: dropping many small
  // values then costs no allocation each.
  template <class ReadText>
  bool String(Slot out, ReadText read) {
    if (!out->is_string()) return values_.String(out, read);
    auto* text = out->get_ptr<std::string*>();
    text->clear();
    return read(text);
  }

  // Where a container stands: the root object, an array of the top (the root, or a member of the
  // root object), an object element of such an array, or deeper.
  enum class Level { kRootObject, kTopArray, kElementObject, kDeep };

  struct ObjectFrame {
    ValueSink<Json>::ObjectFrame values;
    Level level;
    Json scratch;  // the member of a deeper object being read
  };
  ObjectFrame BeginObject(Slot out) {
    const Level parent = Parent();
    const Level level = levels_.empty()              ? Level::kRootObject
                        : parent == Level::kTopArray ? Level::kElementObject
                                                     : Level::kDeep;
    Enter(level);
    if (out->is_object()) {
      out->get_ptr<Json::object_t*>()->clear();
      return ObjectFrame{{out->get_ptr<Json::object_t*>(), {}}, level, Json()};
    }
    return ObjectFrame{values_.BeginObject(out), level, Json()};
  }
  std::string* Key(ObjectFrame& frame) { return values_.Key(frame.values); }
  Slot Member(ObjectFrame& frame) {
    if (frame.level != Level::kDeep) return values_.Member(frame.values);
    // A deeper object keeps no members: only its kind is shown.
    frame.values.key.clear();
    return &frame.scratch;
  }
  void EndObject(ObjectFrame& frame) { Leave(frame.level); }

  struct ArrayFrame {
    Json::array_t* items;
    Level level;
    size_t count = 0;
    bool dropping = false;  // scratch holds the element being read
    Json scratch;
  };
  ArrayFrame BeginArray(Slot out) {
    const Level level =
        levels_.empty() || Parent() == Level::kRootObject ? Level::kTopArray : Level::kDeep;
    Enter(level);
    Json::array_t* items = nullptr;
    if (out->is_array()) {
      items = out->get_ptr<Json::array_t*>();
      items->clear();
    } else {
      items = values_.BeginArray(out);
    }
    ArrayFrame frame{items, level, 0, false, Json()};
    if (Shown(frame)) observer_->ArrayBegins(*frame.items);
    return frame;
  }
  Slot Element(ArrayFrame& frame) {
    Drop(frame);
    // A deeper array keeps its first element only: enough to show its kind and whether it is
    // empty.
    if (++frame.count <= (frame.level == Level::kTopArray ? elements_ : 1)) {
      return values_.Element(frame.items);
    }
    frame.dropping = true;
    ++dropping_;
    return &frame.scratch;
  }
  void EndArray(ArrayFrame& frame) {
    Drop(frame);
    Leave(frame.level);
  }
  void Reserve(ArrayFrame& frame, size_t more) {
    const size_t kept = frame.level == Level::kTopArray ? elements_ : 1;
    const size_t size = frame.items->size();
    if (size < kept) frame.items->reserve(std::min(kept, size + more));
  }

 private:
  Level Parent() const { return levels_.empty() ? Level::kDeep : levels_.back(); }
  void Enter(Level level) {
    levels_.push_back(level);
    if (level == Level::kDeep) ++hidden_;
  }
  void Leave(Level level) {
    levels_.pop_back();
    if (level == Level::kDeep) --hidden_;
  }
  bool Shown(const ArrayFrame& frame) const {
    return observer_ != nullptr && frame.level == Level::kTopArray && dropping_ == 0;
  }

  void Drop(ArrayFrame& frame) {
    if (!frame.dropping) return;
    frame.dropping = false;
    --dropping_;
    if (Shown(frame)) observer_->LeftOut(*frame.items, frame.scratch);
  }

  // Hands a number of the top, outside dropped elements, to the observer with its text: the bytes
  // of number form before the cursor (a number follows a bracket, a comma, a colon or white
  // space).
  void Numbered(Slot out) {
    if (observer_ == nullptr || hidden_ > 0 || dropping_ > 0 || cursor_ == nullptr) return;
    const char* end = *cursor_;
    const char* start = end;
    auto number_byte = [](char c) {
      return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    while (start != begin_ && number_byte(start[-1])) --start;
    observer_->Number(std::string_view(start, static_cast<size_t>(end - start)), out);
  }

  ValueSink<Json> values_;
  size_t elements_;
  BoundedReadObserver* observer_;
  const char* begin_;
  const char* const* cursor_ = nullptr;
  std::vector<Level> levels_;  // of the containers being read, outermost first
  size_t hidden_ = 0;          // deeper containers being read
  size_t dropping_ = 0;        // dropped elements being read, one inside another
};

// A large buffer is fresh memory that the tree reader fills front to back: in huge pages, filling
// it takes a page fault per 2 MB instead of one per 4 KB.
void AdviseLarge(const void* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (size < 4 * kHuge) return;
  const auto start = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// How far the reader is through its text, for sizing the buffers that a tree grows.
class Progress {
 public:
  explicit Progress(std::string_view text) : begin_(text.data()), length_(text.size()) {}

  // The reader's place in the text.
  void Follow(const char* const* cursor) { cursor_ = cursor; }

  // A new capacity for a buffer that holds used items: what the rest of the text needs at the
  // rate seen so far, and a tenth more; at least a quarter more and at most four times as much.
  size_t Grown(size_t used) const {
    const auto read = static_cast<size_t>(*cursor_ - begin_) + 1;
    const double rest = static_cast<double>(used) * static_cast<double>(length_ + 1 - read) /
                        static_cast<double>(read);
    const auto wanted = static_cast<size_t>(rest * 1.1);
    return used + std::clamp(wanted, used / 4 + 64, used * 4 + 64);
  }

  size_t length() const { return length_; }

 private:
  const char* begin_;
  size_t length_;
  const char* const* cursor_ = &begin_;
};

// Appends texts and names to a tree's text buffer. The string's size runs a little ahead of what
// is written (its new bytes zeroed a step at a time), so that an append is a bounds check and a
// copy; Finish cuts the string to what was written.
class TextOut {
 public:
  TextOut(std::string* buffer, const Progress* progress) : buffer_(*buffer), progress_(*progress) {
    buffer_.clear();
    buffer_.reserve(progress_.length() / 2);
    AdviseLarge(buffer_.data(), buffer_.capacity());
    data_ = buffer_.data();
  }

  size_t size() const { return used_; }
  const char* data() const { return data_; }
  void resize(size_t size) { used_ = size; }  // only to cut back

  void append(const char* p, size_t n) {
    Room(n);
    std::memcpy(data_ + used_, p, n);
    used_ += n;
  }
  void push_back(char c) {
    Room(1);
    data_[used_++] = c;
  }
  // A run of plain bytes of the text, which goes on to end: a short one is copied as one block of
  // kBlock bytes (the bytes past the run are written over later, or cut off by Finish).
  void AppendRun(const char* p, size_t n, const char* end) {
    if (n <= kBlock && static_cast<size_t>(end - p) >= kBlock) {
      Room(kBlock);
      std::memcpy(data_ + used_, p, kBlock);
      used_ += n;
      return;
    }
    append(p, n);
  }

  void Finish() { buffer_.resize(used_); }

 private:
  static constexpr size_t kBlock = 16;
  static constexpr size_t kStep = size_t{64} << 10;

  void Room(size_t n) {
    if (buffer_.size() - used_ < n) Extend(n);
  }
  void Extend(size_t n) {
    const size_t need = used_ + n;
    if (need > buffer_.capacity()) {
      buffer_.reserve(std::max(need, progress_.Grown(used_)));
      AdviseLarge(buffer_.data(), buffer_.capacity());
    }
    buffer_.resize(std::min(buffer_.capacity(), std::max(need, buffer_.size() + kStep)));
    data_ = buffer_.data();
  }

  std::string& buffer_;
  const Progress& progress_;
  char* data_ = nullptr;
  size_t used_ = 0;
};

// The plain runs of a text, for either kind of output.
void AppendRun(std::string* out, const char* p, size_t n, const char*) { out->append(p, n); }
void AppendRun(TextOut* out, const char* p, size_t n, const char* end) {
  out->AppendRun(p, n, end);
}

// Builds the entries of a Tree (layout at the end of tree.h): texts and member names go straight
// into the tree's text buffer, each value appends one entry, and an array or object gets its end
// and count when it closes.
//
// Memory: a large answer is read into buffers reserved from its length, and when one runs short
// it grows to what the rest of the text is likely to need at the rate seen so far, rather than
// doubling. Member names repeat from record to record, so each short name is kept once: a small
// table remembers where each recent name is in the text buffer.
class TreeSink {
 public:
  // The member name that the next value carries (word0's name bits and word1), none for elements.
  struct Slot {
    uint32_t word0;
    uint32_t word1;
  };

  // The buffers start with about what an answer of records needs: an entry per 16 bytes of text,
  // and half its bytes as texts and names.
  TreeSink(Tree* tree, const Progress* progress)
      : entries_(tree->entries_), text_(&tree->text_, progress), progress_(*progress) {
    entries_.clear();
    entries_.reserve(progress_.length() / 16 + 1);
    AdviseLarge(entries_.data(), entries_.capacity() * sizeof(Tree::Entry));
    for (Interned& slot : interned_) slot = Interned{0, kNoName, {0, 0}};
  }

  // Gives back most of a large buffer that the text needed less than half of; copying what is
  // used costs little exactly then.
  void Finish(std::string* text) {
    text_.Finish();
    constexpr size_t kLarge = size_t{1} << 20;
    if (entries_.capacity() * sizeof(Tree::Entry) > kLarge &&
        entries_.size() < entries_.capacity() / 2) {
      entries_.shrink_to_fit();
    }
    if (text->capacity() > kLarge && text->size() < text->capacity() / 2) text->shrink_to_fit();
  }

  void Null(Slot out) { Push(out, kNull, 0); }
  void Bool(Slot out, bool value) { Push(out, value ? kTrue : kFalse, 0); }
  void Signed(Slot out, int64_t value) { Push(out, kSigned, static_cast<uint64_t>(value)); }
  void Unsigned(Slot out, uint64_t value) {
    Push(out, value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? kBig : kUnsigned,
         value);
  }
  void Double(Slot out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Push(out, kDouble, bits);
  }

  template <class ReadText>
  bool String(Slot out, ReadText read) {
    const size_t start = text_.size();
    if (!read(&text_)) return false;
    Push(out, kString, Pack(start, text_.size() - start));
    return true;
  }

  // Names are checked for repeats as they arrive: a small filter of the names seen so far says
  // when a name is surely new, and only otherwise are the earlier members compared. Past
  // kFilteredMembers members the filter would say "maybe" for nearly every name, so the rest are
  // left to one sort when the object closes.
  static constexpr uint32_t kFilteredMembers = 24;

  struct ObjectFrame {
    uint32_t index;
    uint32_t members = 0;
    uint32_t replaced = 0;
    size_t key_start = 0;
    uint64_t seen[4] = {0, 0, 0, 0};
  };
  ObjectFrame BeginObject(Slot out) {
    ObjectFrame frame{static_cast<uint32_t>(entries_.size())};
    Push(out, kObject, 0);
    return frame;
  }
  TextOut* Key(ObjectFrame& frame) {
    frame.key_start = text_.size();
    return &text_;
  }
  Slot Member(ObjectFrame& frame) {
    const size_t length = text_.size() - frame.key_start;
    const std::string_view key(text_.data() + frame.key_start, length);
    const NameWords words = WordsOf(key);
    const uint64_t h = NameHash(words, length);
    if (++frame.members <= kFilteredMembers) {
      const auto bit_index = static_cast<uint32_t>(h >> 56);
      uint64_t& word = frame.seen[bit_index >> 6];
      const uint64_t bit = uint64_t{1} << (bit_index & 63);
      if ((word & bit) != 0) ReplaceEarlier(&frame, key);
      word |= bit;
    }
    if (length <= kInternedLength) {
      Interned& slot = interned_[h & (kInternedSlots - 1)];
      // The two words hold every byte of a name of up to 16 bytes.
      if (slot.length == length && slot.words.head == words.head && slot.words.tail == words.tail &&
          (length <= 16 || std::memcmp(text_.data() + slot.offset, key.data(), length) == 0)) {
        text_.resize(frame.key_start);
        return Slot{static_cast<uint32_t>(length) << kKeyShift, slot.offset};
      }
      slot = Interned{static_cast<uint32_t>(frame.key_start), static_cast<uint32_t>(length), words};
    }
    if (length < kLongKey) {
      return Slot{static_cast<uint32_t>(length) << kKeyShift,
                  static_cast<uint32_t>(frame.key_start)};
    }
    // A name too long for word0: its length follows it in the text buffer.
    const uint64_t long_length = length;
    const size_t at = text_.size();
    text_.append(reinterpret_cast<const char*>(&long_length), sizeof long_length);
    return Slot{kLongKey << kKeyShift, static_cast<uint32_t>(at)};
  }
  void EndObject(ObjectFrame& frame) {
    if (frame.members > kFilteredMembers) frame.replaced = ReplaceRepeatsBySorting(frame.index);
    entries_[frame.index].payload = Pack(entries_.size(), frame.members - frame.replaced);
  }

  struct ArrayFrame {
    uint32_t index;
    uint32_t count = 0;
  };
  ArrayFrame BeginArray(Slot out) {
    ArrayFrame frame{static_cast<uint32_t>(entries_.size())};
    Push(out, kArray, 0);
    return frame;
  }
  Slot Element(ArrayFrame& frame) {
    ++frame.count;
    return Slot{0, 0};
  }
  void EndArray(ArrayFrame& frame) {
    entries_[frame.index].payload = Pack(entries_.size(), frame.count);
  }
  // The entries grow with the text already (see Progress).
  void Reserve(ArrayFrame&, size_t) {}

 private:
  static constexpr size_t kInternedLength = 32;
  static constexpr size_t kInternedSlots = 512;
  static constexpr uint32_t kNoName = std::numeric_limits<uint32_t>::max();

  // A name's bytes in two words (WordsOf): its first eight and its last eight, fewer loads of
  // overlapping parts for a shorter name.
  struct NameWords {
    uint64_t head;
    uint64_t tail;
  };

  struct Interned {
    uint32_t offset;
    uint32_t length;
    NameWords words;
  };

  void Push(Slot out, Kind kind, uint64_t payload) {
    if (entries_.size() == entries_.capacity()) {
      entries_.reserve(progress_.Grown(entries_.size()));
      AdviseLarge(entries_.data(), entries_.capacity() * sizeof(Tree::Entry));
    }
    entries_.push_back(Tree::Entry{out.word0 | kind, out.word1, payload});
  }

  // Loads that may overlap: with the length, the words tell names of up to 16 bytes apart.
  static NameWords WordsOf(std::string_view key) {
    const char* p = key.data();
    const size_t n = key.size();
    NameWords words{0, 0};
    if (n >= 8) {
      std::memcpy(&words.head, p, 8);
      std::memcpy(&words.tail, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t first;
      uint32_t last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      words.head = first | (uint64_t{last} << 32);
    } else if (n > 0) {
      auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
      words.head = byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
    }
    return words;
  }

  static uint64_t NameHash(NameWords words, size_t length) {
    const uint64_t h =
        (words.head ^ (words.tail * 0xC2B2AE3D27D4EB4FULL) ^ length) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }

  // Marks the live member of the object at frame->index that is named key as replaced, if any.
  void ReplaceEarlier(ObjectFrame* frame, std::string_view key) {
    const uint32_t end = static_cast<uint32_t>(entries_.size());
    for (uint32_t i = frame->index + 1; i < end; i = Skip(entries_.data(), i)) {
      Tree::Entry& e = entries_[i];
      if ((e.word0 & kReplaced) == 0 && KeyOf(e, text_.data()) == key) {
        e.word0 |= kReplaced;
        ++frame->replaced;
        return;
      }
    }
  }

  // Marks every member of the object at index that a later one of the same name follows as
  // replaced; gives how many are.
  uint32_t ReplaceRepeatsBySorting(uint32_t index) {
    std::vector<uint32_t> order;
    const uint32_t end = static_cast<uint32_t>(entries_.size());
    for (uint32_t i = index + 1; i < end; i = Skip(entries_.data(), i)) order.push_back(i);
    const char* text = text_.data();
    auto key = [&](uint32_t i) { return KeyOf(entries_[i], text); };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    uint32_t replaced = 0;
    for (size_t k = 0; k + 1 < order.size(); ++k) {
      Tree::Entry& e = entries_[order[k]];
      if (key(order[k]) == key(order[k + 1])) {
        e.word0 |= kReplaced;
        ++replaced;
      } else {
        e.word0 &= ~kReplaced;
      }
    }
    return replaced;
  }

  std::vector<Tree::Entry>& entries_;
  TextOut text_;
  const Progress& progress_;
  Interned interned_[kInternedSlots];
};

// A recursive-descent reader over the bytes of one JSON text. Each Read* function starts at the
// first byte of its construct, leaves p_ just after it, and on failure records the error and
// returns false. What it builds is up to the Sink (nlohmann values, or the entries of a Tree): the
// reader hands it each value, with the slot that the value's parent made for it.
// The length from which an array's elements are counted ahead (Reader::CountElements).
constexpr size_t kCountedArray = 4096;

template <class Sink>
class Reader {
 public:
  using Slot = typename Sink::Slot;

  Reader(std::string_view text, Numbers numbers, Sink* sink)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        numbers_(numbers),
        sink_(*sink),
        count_budget_(2 * text.size()) {}

  // Reads the first value into root; with whole set, only white space may follow it.
  bool Read(bool whole, Slot root) {
    SkipSpace();
    if (p_ == end_) return EndOfInput();
    if (!ReadAny(root, 0)) return false;
    if (whole) {
      SkipSpace();
      if (p_ != end_) return Syntax("after the top-level value");
    }
    return true;
  }

  Error TakeError() { return std::move(error_); }

  // Where the reader is in the text, while it reads.
  const char* const* Cursor() const { return &p_; }

 private:
  void SkipSpace() {
    // Compact text has no white space between its tokens.
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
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

  bool ReadAny(Slot out, int depth) {
    if (p_ == end_) return EndOfInput();
    switch (*p_) {
      case '{':
        return ReadObject(out, depth + 1);
      case '[':
        return ReadArray(out, depth + 1);
      case '"':
        return sink_.String(out, [this](auto* text) { return this->ReadString(text); });
      case 't':
        if (!ReadLiteral("true")) return false;
        sink_.Bool(out, true);
        return true;
      case 'f':
        if (!ReadLiteral("false")) return false;
        sink_.Bool(out, false);
        return true;
      case 'n':
        if (!ReadLiteral("null")) return false;
        sink_.Null(out);
        return true;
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

  bool ReadObject(Slot out, int depth) {
    if (TooDeep(depth)) return false;
    ++p_;
    auto frame = sink_.BeginObject(out);
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      sink_.EndObject(frame);
      return true;
    }
    for (;;) {
      if (p_ == end_) return EndOfInput();
      if (*p_ != '"') return Syntax("looking for the beginning of a member name");
      if (!ReadString(sink_.Key(frame))) return false;
      SkipSpace();
      if (p_ == end_) return EndOfInput();
      if (*p_ != ':') return Syntax("after a member name");
      ++p_;
      SkipSpace();
      if (!ReadAny(sink_.Member(frame), depth)) return false;
      SkipSpace();
      if (p_ == end_) return EndOfInput();
      if (*p_ == '}') {
        ++p_;
        sink_.EndObject(frame);
        return true;
      }
      if (*p_ != ',') return Syntax("after an object member");
      ++p_;
      SkipSpace();
    }
  }

  bool ReadArray(Slot out, int depth) {
    if (TooDeep(depth)) return false;
    ++p_;
    auto frame = sink_.BeginArray(out);
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      sink_.EndArray(frame);
      return true;
    }
    for (size_t count = 1;; ++count) {
      // An array this long may be much longer: its elements are counted and made room for.
      if (count == kCountedArray) sink_.Reserve(frame, CountElements());
      if (!ReadAny(sink_.Element(frame), depth)) return false;
      SkipSpace();
      if (p_ == end_) return EndOfInput();
      if (*p_ == ']') {
        ++p_;
        sink_.EndArray(frame);
        return true;
      }
      if (*p_ != ',') return Syntax("after an array element");
      ++p_;
      SkipSpace();
    }
  }

  // The elements of the array being read from the one that starts at the cursor on: the values
  // that start at the array's own level before its closing bracket, by a walk over the bytes that
  // reads only strings, brackets and commas. Such walks cover at most twice the text in one read,
  // so that nested arrays cannot make the reading quadratic; 0 when that runs out, or the text
  // ends, first (the array then grows as it is read).
  size_t CountElements() {
    const char* p = p_;
    const char* stop = p + std::min(static_cast<size_t>(end_ - p), count_budget_);
    size_t count = 0;
    size_t level = 0;
    bool starts = true;  // a value may start at the array's own level
    for (; p < stop; ++p) {
      const char c = *p;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      if (level == 0) {
        if (c == ']' || c == '}') break;
        if (c == ',') {
          starts = true;
          continue;
        }
        if (starts) ++count;
        starts = false;
      }
      if (c == '"') {
        for (++p; p < stop && *p != '"'; ++p) {
          if (*p == '\\') ++p;
        }
      } else if (c == '[' || c == '{') {
        ++level;
      } else if (c == ']' || c == '}') {
        --level;
      }
    }
    count_budget_ -= static_cast<size_t>(std::min(p, stop) - p_);
    return p < stop && *p == ']' ? count : 0;
  }

  bool ReadLiteral(std::string_view word) {
    const auto left = static_cast<size_t>(end_ - p_);
    if (left >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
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
      const uint64_t special = SpecialBytes(w);
      if (special != 0) {
        // In a little-endian word the lowest byte is the first in the text.
        if constexpr (std::endian::native == std::endian::little) {
          return p + (std::countr_zero(special) >> 3);
        }
        break;
      }
      p += 8;
    }
    while (p != end_ && IsPlainTextByte(static_cast<unsigned char>(*p))) ++p;
    return p;
  }

  // A text, from its opening quotation mark. Escapes are decoded; a byte that starts no
  // well-formed UTF-8 sequence reads as U+FFFD.
  template <class Out>
  bool ReadString(Out* out) {
    ++p_;
    for (;;) {
      const char* run = PlainRun(p_);
      AppendRun(out, p_, static_cast<size_t>(run - p_), end_);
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
        out->append("\xEF\xBF\xBD", 3);
      } else {
        out->append(p_, cp.size);
      }
      p_ += cp.size;
    }
  }

  // An escape, from its backslash: the JSON reading of it, each fault with its own text at the
  // byte where it is found.
  template <class Out>
  bool ReadEscape(Out* out) {
    const text::Escape e =
        text::ReadJsonEscape(std::string_view(p_, static_cast<size_t>(end_ - p_)));
    switch (e.status) {
      case text::Escape::kRead:
        out->append(e.bytes, e.count);
        p_ += e.size;
        return true;
      case text::Escape::kCut:
        return EndOfInput();
      case text::Escape::kMalformed:
        p_ += e.at;
        return Syntax(e.at == 1 ? "in an escape sequence" : "in a \\u escape");
      case text::Escape::kLoneLow:
        p_ += e.at;
        return Fault("surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
      case text::Escape::kLoneHigh:
      case text::Escape::kNoCharacter:
        break;
    }
    p_ += e.at;
    return Fault("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF");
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
  bool ReadNumber(Slot out) {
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
          sink_.Double(out, static_cast<double>(magnitude));
        } else {
          sink_.Unsigned(out, magnitude);
        }
        return true;
      }
      constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
      if (magnitude <= kMinMagnitude) {
        const int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                         : -static_cast<int64_t>(magnitude);
        if (numbers_ == Numbers::kFloat64) {
          sink_.Double(out, magnitude == 0 ? -0.0 : static_cast<double>(value));
        } else {
          sink_.Signed(out, value);
        }
        return true;
      }
    }
    return ReadDouble(start, out);
  }

  bool ReadDouble(const char* start, Slot out) {
    double value = 0;
    const auto r = std::from_chars(start, p_, value);
    if (r.ec == std::errc::result_out_of_range) {
      // Below the smallest double, the value rounds to zero (or a subnormal); above the largest
      // there is none.
      const std::string text(start, p_);
      value = std::strtod(text.c_str(), nullptr);
      if (!std::isfinite(value)) {
        return Fault(fmt::format("number {} is out of range",
                                 platform::text::BoundedPrefix(text, kQuotedToken)));
      }
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return Fault("invalid number");
    }
    sink_.Double(out, value);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Numbers numbers_;
  Sink& sink_;
  // What the walks of CountElements may still cover.
  size_t count_budget_;
  Error error_;
};

template <class J>
Outcome<J> ReadInto(std::string_view text, Numbers numbers, bool whole) {
  ValueSink<J> sink;
  Reader<ValueSink<J>> reader(text, numbers, &sink);
  J result;
  if (!reader.Read(whole, &result)) return Fail<J>(reader.TakeError());
  return Ok(std::move(result));
}

}  // namespace

Outcome<Json> ReadValue(std::string_view text, Numbers numbers, bool whole) {
  return ReadInto<Json>(text, numbers, whole);
}

Outcome<OrderedJson> ReadOrderedValue(std::string_view text, Numbers numbers, bool whole) {
  return ReadInto<OrderedJson>(text, numbers, whole);
}

Outcome<Json> ReadBoundedValue(std::string_view text, Numbers numbers, size_t elements,
                               BoundedReadObserver* observer) {
  BoundedSink sink(elements, observer, text.data());
  Reader<BoundedSink> reader(text, numbers, &sink);
  sink.Follow(reader.Cursor());
  Json result;
  if (!reader.Read(false, &result)) return Fail<Json>(reader.TakeError());
  return Ok(std::move(result));
}

Outcome<Tree> ReadTree(std::string_view text, Numbers numbers, bool whole) {
  Tree tree;
  Progress progress(text);
  TreeSink sink(&tree, &progress);
  Reader<TreeSink> reader(text, numbers, &sink);
  progress.Follow(reader.Cursor());
  if (!reader.Read(whole, TreeSink::Slot{0, 0})) return Fail<Tree>(reader.TakeError());
  sink.Finish(&tree.text_);
  // Offsets and indices are 32 bits wide.
  if (tree.entries_.size() > std::numeric_limits<uint32_t>::max() ||
      tree.text_.size() > std::numeric_limits<uint32_t>::max()) {
    return Fail<Tree>(Error("json: value too large for a tree"));
  }
  return Ok(std::move(tree));
}

}  // namespace platform::json::internal

namespace platform::json {

error::Outcome<Json> ParseFirstBounded(std::string_view text, Numbers numbers, size_t elements,
                                       BoundedReadObserver* observer) {
  return internal::ReadBoundedValue(text, numbers, elements, observer);
}

}  // namespace platform::json
