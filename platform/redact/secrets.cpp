#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/redact/ranges.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace platform::redact {
namespace {

using internal::Range;

// The most bytes of a text that one byte of a view stands for: a JSON escape \u00XX.
constexpr size_t kEscapedBytesPerByte = 6;

// A byte of a word: a held secret made of these alone is masked only where it stands as a whole
// word, so that a secret such as "admin123" leaves "admin1234" alone.
bool IsHeldWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsHeldWord(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsHeldWordByte(c); });
}

// Appends [begin, end) to the ranges of out, joined with the last of them where they meet or
// overlap, so that a run of matches is one range. The ends come in ascending order.
void JoinHeld(std::vector<Range>* out, size_t begin, size_t end) {
  while (!out->empty() && out->back().end >= begin) {
    begin = std::min(begin, out->back().begin);
    end = std::max(end, out->back().end);
    out->pop_back();
  }
  out->push_back(Range{begin, end, internal::Mark::kPlain});
}

// Where a held word may start in a text of which byte(k) gives the byte at k: at the text's
// start, after a byte that is no word byte, or after a letter that follows a backslash (the
// letter of an escape such as \n or \u, which belongs to the escape, not to the word).
template <class ByteAt>
bool StartsHeldWord(size_t at, const ByteAt& byte) {
  if (at == 0) return true;
  const unsigned char before = byte(at - 1);
  if (!IsHeldWordByte(before)) return true;
  return at >= 2 && internal::IsLetter(static_cast<char>(before)) && byte(at - 2) == '\\';
}

// One state of the matcher's automaton.
struct HeldState {
  uint32_t edges = 0;  // its first edge; the next state's first edge ends them
  uint32_t fail = 0;   // the state of the longest proper suffix that is a state
  uint32_t depth = 0;  // the size of the text that leads to it
  uint32_t text = 0;   // the size of the longest held text, not a word, that ends here; 0: none
  uint32_t word = 0;   // the size of the longest held word that ends here; 0: none
};

class HeldViewScan;

// The JSON escapes of one letter after the backslash, and the bytes they stand for.
constexpr std::string_view kShortLetters = "\"\\/bfnrt";
constexpr std::string_view kShortBytes = "\"\\/\b\f\n\r\t";

// Finds every held text in the three views of a text in one pass over it: an Aho-Corasick
// automaton over the held texts (their trie with failure links, each state knowing the longest
// held text and the longest held word that end there), run over the text as given and, beside it,
// over the text with its JSON string escapes read and over the text with its percent escapes
// read. Its size is a small constant for each byte of the held texts.
class HeldMatcher {
 public:
  explicit HeldMatcher(const std::map<std::string, size_t, std::less<>>& held);

  void Find(std::string_view text, std::vector<Range>* out) const;

 private:
  friend class HeldViewScan;

  // The state after state reads c.
  uint32_t Next(uint32_t state, unsigned char c) const {
    for (;;) {
      if (state == 0) return root_[c];
      const uint32_t begin = states_[state].edges;
      const uint32_t end = states_[state + 1].edges;
      if (end - begin == 1) {
        if (edge_byte_[begin] == c) return edge_target_[begin];
      } else if (end > begin) {
        const auto first = edge_byte_.begin() + begin;
        const auto last = edge_byte_.begin() + end;
        const auto it = std::lower_bound(first, last, c);
        if (it != last && *it == c) return edge_target_[begin + (it - first)];
      }
      state = states_[state].fail;
    }
  }

  std::array<uint32_t, 256> root_{};
  std::vector<HeldState> states_;  // one more at the end, whose edges end the last state's
  std::vector<unsigned char> edge_byte_;
  std::vector<uint32_t> edge_target_;
  size_t longest_ = 0;
  std::array<bool, 256> used_{};  // the bytes that some held text holds
};

// The trie of the texts, given in ascending order, built depth first so that the children of
// each state are made in ascending order of their bytes; then the failure links, breadth first.
HeldMatcher::HeldMatcher(const std::map<std::string, size_t, std::less<>>& held) {
  // At most one state for each byte held, and the root; reserved, so that no vector grows by
  // doubling.
  size_t most = 1;
  for (const auto& entry : held) most += entry.first.size();
  std::vector<uint32_t> parent;
  std::vector<unsigned char> byte;
  parent.reserve(most);
  byte.reserve(most);
  states_.reserve(most + 1);
  parent.push_back(0);
  byte.push_back(0);
  states_.resize(1);
  // Each text starts from the state of its common beginning with the one before it, found by
  // climbing from where that one ended.
  uint32_t last = 0;
  std::string_view previous;
  for (const auto& entry : held) {
    const std::string_view t = entry.first;
    size_t common = 0;
    while (common < t.size() && common < previous.size() && t[common] == previous[common]) ++common;
    uint32_t at = last;
    for (size_t depth = previous.size(); depth > common; --depth) at = parent[at];
    for (size_t j = common; j < t.size(); ++j) {
      parent.push_back(at);
      byte.push_back(static_cast<unsigned char>(t[j]));
      states_.emplace_back();
      at = static_cast<uint32_t>(parent.size() - 1);
    }
    HeldState& end = states_[at];
    (IsHeldWord(t) ? end.word : end.text) = static_cast<uint32_t>(t.size());
    longest_ = std::max(longest_, t.size());
    for (char c : t) used_[static_cast<unsigned char>(c)] = true;
    last = at;
    previous = t;
  }
  const size_t states = states_.size();
  states_.emplace_back();
  // Edges by state: a state's children are made in ascending order of their bytes, so each
  // state's edges are sorted. Each state's first edge serves as the place of its next child while
  // they are filled in, and is put back after.
  for (size_t s = 1; s < states; ++s) ++states_[parent[s] + 1].edges;
  for (size_t s = 0; s < states; ++s) states_[s + 1].edges += states_[s].edges;
  edge_byte_.resize(states - 1);
  edge_target_.resize(states - 1);
  for (size_t s = 1; s < states; ++s) {
    const uint32_t at = states_[parent[s]].edges++;
    edge_byte_[at] = byte[s];
    edge_target_[at] = static_cast<uint32_t>(s);
  }
  for (size_t s = states - 1; s > 0; --s) states_[s].edges = states_[s - 1].edges;
  states_[0].edges = 0;
  std::vector<unsigned char>().swap(byte);
  root_.fill(0);
  for (uint32_t e = states_[0].edges; e < states_[1].edges; ++e)
    root_[edge_byte_[e]] = edge_target_[e];
  // The breadth-first queue takes the place of the parents, which are no longer needed.
  std::vector<uint32_t> queue = std::move(parent);
  queue.clear();
  queue.push_back(0);
  for (size_t q = 0; q < queue.size(); ++q) {
    const uint32_t s = queue[q];
    for (uint32_t e = states_[s].edges; e < states_[s + 1].edges; ++e) {
      const uint32_t child = edge_target_[e];
      HeldState& c = states_[child];
      c.fail = s == 0 ? 0 : Next(states_[s].fail, edge_byte_[e]);
      c.depth = states_[s].depth + 1;
      const HeldState& f = states_[c.fail];
      c.text = std::max(c.text, f.text);
      c.word = std::max(c.word, f.word);
      queue.push_back(child);
    }
  }
}

// The scan of one decoded view of a text, run beside the scan of the text as given. Where the
// view reads as the text as given (no escape among the bytes its automaton state spans), every
// match in it is one that the scan of the text as given finds too, or lies inside one: the view
// rests there, and takes up again at the next escape, from the state of the text as given cut
// to the bytes after the last escape. A match in the view masks the bytes of the text that its
// bytes came from; an escape only partly inside it is masked whole.
class HeldViewScan {
 public:
  enum Kind { kJson, kPercent };

  HeldViewScan(const HeldMatcher& matcher, std::string_view text, Kind kind)
      : m_(matcher), text_(text), kind_(kind) {
    if (kind_ == kPercent) {
      percent_at_ = Find('%', 0);
      plus_at_ = Find('+', 0);
    }
    Seek(0);
  }

  // The next offset at which the view reads: the next step of the active view, or the next byte
  // that may start an escape while it rests; SIZE_MAX for none.
  size_t due() const { return active_ ? next_ : trigger_; }

  // Called at the offset due(), with the state of the scan of the text as given before it reads
  // text[at].
  void At(size_t at, uint32_t given) {
    if (active_) {
      Read(at);
      if (!active_) Seek(next_);
      return;
    }
    Unit unit;
    if (!Decode(at, &unit)) {
      Seek(at + 1);
      return;
    }
    // The view's state: that of the text as given, cut to the bytes after the last escape.
    uint32_t state = given;
    while (m_.states_[state].depth > at - run_begin_) state = m_.states_[state].fail;
    if (unit.blank_as_given && m_.Next(state, static_cast<unsigned char>(unit.bytes[0])) == 0) {
      // No held text goes on through this escape from here: the view rests on.
      Pass(at, unit.end, unit.bytes[0]);
      Seek(unit.end);
      return;
    }
    if (ring_orig_.empty()) {
      ring_orig_.resize(64);
      ring_byte_.resize(64);
      mask_ = 63;
    }
    active_ = true;
    state_ = state;
    view_ = run_view_ + (at - run_begin_);
    rest_view_ = run_view_;
    rest_end_ = view_;
    rest_orig_ = run_begin_;
    Take(at, unit);
    if (!active_) Seek(next_);
  }

  // Called after the last offset: a word that ends the text ends at a word's end.
  void Finish() {
    if (pending_) JoinHeld(&found_, pending_begin_, pending_end_);
    pending_ = false;
  }

  std::vector<Range>& found() { return found_; }

 private:
  // What one step of the view reads: the bytes [begin, end) of the text, and the bytes of the
  // view they stand for.
  struct Unit {
    size_t end = 0;
    char bytes[4] = {};
    uint8_t size = 0;
    bool escape = false;
    // The escape is one byte that no word holds, and the text as given holds none there either
    // (\" \\ \/ and the short escapes of control characters, '+').
    bool blank_as_given = false;
  };

  // The offset of the first c at or after from; SIZE_MAX for none.
  size_t Find(char c, size_t from) const {
    if (from >= text_.size()) return SIZE_MAX;
    const void* at = std::memchr(text_.data() + from, c, text_.size() - from);
    return at == nullptr ? SIZE_MAX
                         : static_cast<size_t>(static_cast<const char*>(at) - text_.data());
  }

  // Finds the next byte at or after from that may start an escape of the view.
  void Seek(size_t from) {
    for (;;) {
      if (kind_ == kJson) {
        trigger_ = Find('\\', from);
        if (trigger_ == SIZE_MAX || trigger_ + 1 >= text_.size()) return;
        const size_t k = kShortLetters.find(text_[trigger_ + 1]);
        if (k == std::string_view::npos || m_.used_[static_cast<unsigned char>(kShortBytes[k])])
          return;
        Pass(trigger_, trigger_ + 2, kShortBytes[k]);
        from = trigger_ + 2;
        continue;
      }
      if (percent_at_ < from) percent_at_ = Find('%', from);
      if (plus_at_ < from) plus_at_ = Find('+', from);
      trigger_ = std::min(percent_at_, plus_at_);
      if (trigger_ == SIZE_MAX || trigger_ != plus_at_ || m_.used_[' ']) return;
      Pass(trigger_, trigger_ + 1, ' ');
      from = trigger_ + 1;
    }
  }

  // Passes over the escape [at, end) of the resting view, whose one byte no held text goes on
  // through, and after or before which a word is whole in both the view and the text as given.
  // Its byte is kept, for a word that starts after it.
  void Pass(size_t at, size_t end, char b) {
    if (ring_orig_.empty()) {
      ring_orig_.resize(64);
      ring_byte_.resize(64);
      mask_ = 63;
    }
    const size_t v = run_view_ + (at - run_begin_);
    ring_orig_[v & mask_] = at;
    ring_byte_[v & mask_] = static_cast<unsigned char>(b);
    run_begin_ = end;
    run_view_ = v + 1;
  }

  static int Hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return -1;
    int v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const int h = text::HexValue(text[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // The escape that starts at text[at]; false when none does.
  bool Decode(size_t at, Unit* unit) const {
    const size_t n = text_.size();
    if (kind_ == kPercent) {
      if (text_[at] == '+') {
        *unit = Unit{at + 1, {' '}, 1, true, true};
        return true;
      }
      if (text_[at] != '%' || at + 3 > n) return false;
      const int hi = text::HexValue(text_[at + 1]);
      const int lo = text::HexValue(text_[at + 2]);
      if (hi < 0 || lo < 0) return false;
      *unit = Unit{at + 3, {static_cast<char>(hi * 16 + lo)}, 1, true};
      return true;
    }
    if (text_[at] != '\\' || at + 1 >= n) return false;
    if (const size_t k = kShortLetters.find(text_[at + 1]); k != std::string_view::npos) {
      *unit = Unit{at + 2, {kShortBytes[k]}, 1, true, true};
      return true;
    }
    if (text_[at + 1] != 'u') return false;
    int32_t cp = Hex4(text_, at + 2);
    size_t end = at + 6;
    if (cp < 0) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate stands for a character only with the low one that follows it.
      const int low =
          end + 2 <= n && text_[end] == '\\' && text_[end + 1] == 'u' ? Hex4(text_, end + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      end += 6;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    // The UTF-8 of the code point.
    *unit = Unit{end, {}, 0, true};
    const auto put = [unit](uint32_t b) { unit->bytes[unit->size++] = static_cast<char>(b); };
    const uint32_t c = static_cast<uint32_t>(cp);
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | c >> 6);
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | c >> 12);
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | c >> 18);
      put(0x80 | (c >> 12 & 0x3F));
      put(0x80 | (c >> 6 & 0x3F));
      put(0x80 | (c & 0x3F));
    }
    return true;
  }

  // Reads the step of the view that starts at text[at].
  void Read(size_t at) {
    Unit unit;
    if (!Decode(at, &unit)) unit = Unit{at + 1, {text_[at]}, 1, false};
    Take(at, unit);
  }

  void Take(size_t at, const Unit& unit) {
    for (uint8_t k = 0; k < unit.size; ++k)
      Step(static_cast<unsigned char>(unit.bytes[k]), at, unit.end);
    next_ = unit.end;
    if (unit.escape) {
      run_begin_ = unit.end;
      run_view_ = view_;
      return;
    }
    // Rest once the state and the two bytes before it lie after the last escape.
    if (!pending_ && m_.states_[state_].depth + 2 <= view_ - run_view_) active_ = false;
  }

  // Doubles the ring, keeping what it holds: it holds at least the bytes that the state spans
  // and the two before them.
  void Grow() {
    const size_t size = ring_orig_.size() * 2;
    std::vector<size_t> orig(size);
    std::vector<unsigned char> bytes(size);
    for (size_t v = view_ - std::min(view_, ring_orig_.size()); v < view_; ++v) {
      orig[v & (size - 1)] = ring_orig_[v & mask_];
      bytes[v & (size - 1)] = ring_byte_[v & mask_];
    }
    ring_orig_.swap(orig);
    ring_byte_.swap(bytes);
    mask_ = size - 1;
  }

  // The offset in the text of the step that made byte v of the view, and that byte.
  size_t OrigAt(size_t v) const {
    if (v >= rest_view_ && v < rest_end_) return rest_orig_ + (v - rest_view_);
    return ring_orig_[v & mask_];
  }
  unsigned char ByteAt(size_t v) const {
    if (v >= rest_view_ && v < rest_end_)
      return static_cast<unsigned char>(text_[rest_orig_ + (v - rest_view_)]);
    return ring_byte_[v & mask_];
  }

  // Reads one byte of the view, made by the step [begin, end) of the text.
  void Step(unsigned char b, size_t begin, size_t end) {
    const size_t v = view_;
    if (pending_) {
      if (!IsHeldWordByte(b)) JoinHeld(&found_, pending_begin_, pending_end_);
      pending_ = false;
    }
    ring_orig_[v & mask_] = begin;
    ring_byte_[v & mask_] = b;
    state_ = m_.Next(state_, b);
    ++view_;
    const HeldState& st = m_.states_[state_];
    if (st.depth + 3 > ring_orig_.size()) Grow();
    if (st.text != 0) JoinHeld(&found_, OrigAt(v + 1 - st.text), end);
    if (st.word != 0) {
      const size_t start = v + 1 - st.word;
      if (StartsHeldWord(start, [this](size_t k) { return ByteAt(k); })) {
        pending_ = true;
        pending_begin_ = OrigAt(start);
        pending_end_ = end;
      }
    }
  }

  const HeldMatcher& m_;
  std::string_view text_;
  Kind kind_;
  bool active_ = false;
  uint32_t state_ = 0;
  size_t next_ = 0;               // the offset of the text the active view reads next
  size_t trigger_ = SIZE_MAX;     // the next byte that may start an escape, while the view rests
  size_t percent_at_ = SIZE_MAX;  // the next '%' and the next '+' at or after the last search
  size_t plus_at_ = SIZE_MAX;
  size_t view_ = 0;       // the bytes of the view read so far
  size_t run_begin_ = 0;  // where the bytes after the last escape begin, in the text
  size_t run_view_ = 0;   // and in the view
  // The bytes of the view read while it rested, [rest_view_, rest_end_), as the text's bytes
  // from rest_orig_ on.
  size_t rest_view_ = 0;
  size_t rest_end_ = 0;
  size_t rest_orig_ = 0;
  // The offsets and bytes of the last view bytes read, by view offset modulo their size, which
  // grows with the depth of the view's state.
  std::vector<size_t> ring_orig_;
  std::vector<unsigned char> ring_byte_;
  size_t mask_ = 0;
  // A held word found whose end is checked against the view's next byte.
  bool pending_ = false;
  size_t pending_begin_ = 0;
  size_t pending_end_ = 0;
  std::vector<Range> found_;
};

void HeldMatcher::Find(std::string_view text, std::vector<Range>* out) const {
  const size_t n = text.size();
  std::vector<Range> given;
  HeldViewScan json(*this, text, HeldViewScan::kJson);
  HeldViewScan percent(*this, text, HeldViewScan::kPercent);
  auto given_byte = [text](size_t k) { return static_cast<unsigned char>(text[k]); };
  uint32_t state = 0;
  size_t due = std::min(json.due(), percent.due());
  for (size_t i = 0; i < n; ++i) {
    if (i == due) [[unlikely]] {
      // A view reads here; between such offsets only the text as given is read.
      if (json.due() == i) json.At(i, state);
      if (percent.due() == i) percent.At(i, state);
      due = std::min(json.due(), percent.due());
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (state == 0) {
      state = root_[c];
      if (state == 0) continue;  // most bytes of most texts start no held text
    } else {
      state = Next(state, c);
    }
    const HeldState& st = states_[state];
    if ((st.text | st.word) == 0) continue;
    if (st.text != 0) JoinHeld(&given, i + 1 - st.text, i + 1);
    if (st.word != 0) {
      const size_t start = i + 1 - st.word;
      if ((i + 1 == n || !IsHeldWordByte(static_cast<unsigned char>(text[i + 1]))) &&
          StartsHeldWord(start, given_byte)) {
        JoinHeld(&given, start, i + 1);
      }
    }
  }
  json.Finish();
  percent.Finish();
  std::vector<Range>* lists[] = {&given, &json.found(), &percent.found()};
  size_t filled = 0;
  std::vector<Range>* only = nullptr;
  for (std::vector<Range>* list : lists) {
    if (!list->empty()) {
      ++filled;
      only = list;
    }
  }
  if (filled == 0) return;
  if (filled == 1) {
    out->insert(out->end(), only->begin(), only->end());
    return;
  }
  std::vector<Range> all;
  for (std::vector<Range>* list : lists) all.insert(all.end(), list->begin(), list->end());
  std::sort(all.begin(), all.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> joined;
  for (const Range& r : all) {
    if (!joined.empty() && joined.back().end >= r.begin) {
      joined.back().end = std::max(joined.back().end, r.end);
    } else {
      joined.push_back(r);
    }
  }
  out->insert(out->end(), joined.begin(), joined.end());
}

// The process-wide set of held texts, each with the number of holders, and the matcher of them,
// built when a text is masked after the set changed (so that many holds in a row build it once),
// which readers share without waiting for one another.
struct HeldSet {
  std::mutex mu;  // guards counts and version; taken by holders and by the build
  std::map<std::string, size_t, std::less<>> counts;
  uint64_t version = 0;          // counts each change of the set of texts
  std::shared_mutex matcher_mu;  // guards matcher and built; held only to copy or swap
  std::shared_ptr<const HeldMatcher> matcher;
  uint64_t built = UINT64_MAX;  // the version the matcher was built for
  std::atomic<uint64_t> current{0};
  std::atomic<size_t> size{0};
  std::atomic<size_t> longest{0};  // the size of the longest held text

  // Called with mu held after counts changed.
  void Changed() {
    ++version;
    size_t longest_now = 0;
    for (const auto& entry : counts) longest_now = std::max(longest_now, entry.first.size());
    size.store(counts.size());
    longest.store(longest_now);
    current.store(version);
  }

  std::shared_ptr<const HeldMatcher> Current() {
    {
      std::shared_lock<std::shared_mutex> lock(matcher_mu);
      if (built == current.load()) return matcher;
    }
    std::lock_guard<std::mutex> lock(mu);
    {
      std::shared_lock<std::shared_mutex> read(matcher_mu);
      if (built == version) return matcher;
    }
    auto next = std::make_shared<const HeldMatcher>(counts);
    std::unique_lock<std::shared_mutex> write(matcher_mu);
    matcher = next;
    built = version;
    return next;
  }
};

HeldSet& Held() {
  static HeldSet* set = new HeldSet();  // never destroyed: holders may go after exit begins
  return *set;
}

// The texts held for one secret: the secret as given and, for a text beyond ASCII, its composed
// and decomposed normal forms (NFC, NFD), so that a peer that normalises what it quotes is masked
// too.
std::vector<std::string> SpellingsOf(std::string_view secret) {
  std::vector<std::string> texts{std::string(secret)};
  const bool ascii = std::all_of(secret.begin(), secret.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return texts;
  for (int form : {UTF8PROC_COMPOSE, UTF8PROC_DECOMPOSE}) {
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t size =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(secret.data()),
                     static_cast<utf8proc_ssize_t>(secret.size()), &mapped,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | form));
    if (size >= 0) {
      std::string text(reinterpret_cast<const char*>(mapped), static_cast<size_t>(size));
      if (std::find(texts.begin(), texts.end(), text) == texts.end())
        texts.push_back(std::move(text));
    }
    std::free(mapped);  // utf8proc_map allocates with malloc, also when it fails
  }
  return texts;
}

void AddHeld(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  HeldSet& set = Held();
  std::lock_guard<std::mutex> lock(set.mu);
  bool changed = false;
  for (const std::string& text : texts) {
    size_t& count = set.counts[text];
    changed = changed || count == 0;
    ++count;
  }
  if (changed) set.Changed();
}

void RemoveHeld(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  HeldSet& set = Held();
  std::lock_guard<std::mutex> lock(set.mu);
  bool changed = false;
  for (const std::string& text : texts) {
    auto it = set.counts.find(text);
    if (it == set.counts.end()) continue;
    if (--it->second == 0) {
      set.counts.erase(it);
      changed = true;
    }
  }
  if (changed) set.Changed();
}

}  // namespace

Secrets::~Secrets() { Clear(); }

Secrets::Secrets(const Secrets& other) {
  std::lock_guard<std::mutex> lock(other.mu_);
  texts_ = other.texts_;
  AddHeld(texts_);
}

Secrets& Secrets::operator=(const Secrets& other) {
  if (this == &other) return *this;
  std::vector<std::string> copied;
  {
    std::lock_guard<std::mutex> lock(other.mu_);
    copied = other.texts_;
  }
  AddHeld(copied);
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  texts_ = std::move(copied);
  return *this;
}

Secrets::Secrets(Secrets&& other) noexcept {
  std::lock_guard<std::mutex> lock(other.mu_);
  texts_ = std::move(other.texts_);
  other.texts_.clear();
}

Secrets& Secrets::operator=(Secrets&& other) noexcept {
  if (this == &other) return *this;
  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(other.mu_);
    taken = std::move(other.texts_);
    other.texts_.clear();
  }
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  texts_ = std::move(taken);
  return *this;
}

void Secrets::Hold(std::string_view secret) {
  if (secret.size() < kMinHeldSecret) return;
  std::vector<std::string> texts = SpellingsOf(secret);
  AddHeld(texts);
  std::lock_guard<std::mutex> lock(mu_);
  texts_.insert(texts_.end(), texts.begin(), texts.end());
}

void Secrets::HoldBasic(std::string_view user, std::string_view password) {
  Hold(password);
  std::string joined;
  joined.reserve(user.size() + 1 + password.size());
  joined.append(user).append(":").append(password);
  std::vector<std::string> texts;
  for (base64::Alphabet alphabet : {base64::Alphabet::kStandard, base64::Alphabet::kUrl}) {
    for (base64::Padding padding : {base64::Padding::kRequired, base64::Padding::kNone}) {
      std::string text = base64::Encode(joined, base64::Encoding{alphabet, padding});
      if (std::find(texts.begin(), texts.end(), text) == texts.end())
        texts.push_back(std::move(text));
    }
  }
  AddHeld(texts);
  std::lock_guard<std::mutex> lock(mu_);
  texts_.insert(texts_.end(), texts.begin(), texts.end());
}

void Secrets::Reset(std::initializer_list<std::string_view> secrets) {
  std::vector<std::string> texts;
  for (std::string_view secret : secrets) {
    if (secret.size() < kMinHeldSecret) continue;
    std::vector<std::string> more = SpellingsOf(secret);
    texts.insert(texts.end(), more.begin(), more.end());
  }
  // The new secrets are held before the old ones go, so that a secret kept by both is never
  // unmasked in between.
  AddHeld(texts);
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  texts_ = std::move(texts);
}

void Secrets::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
}

void Secrets::ClearLocked() {
  RemoveHeld(texts_);
  texts_.clear();
}

size_t LongestHeld() {
  const size_t longest = Held().longest.load();
  return longest == 0 ? 0 : kEscapedBytesPerByte * longest + 2 * kEscapedBytesPerByte;
}

void internal::AddHeldRanges(std::string_view text, std::vector<Range>* out) {
  HeldSet& set = Held();
  if (set.size.load() == 0 || text.empty()) return;
  set.Current()->Find(text, out);
}

}  // namespace platform::redact
