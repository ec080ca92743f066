#include <utf8proc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/redact/ranges.h"
#include "platform/redact/redact.h"
#include "platform/text/escapes.h"
#include "platform/text/generated/html_references.h"
#include "platform/text/text.h"

namespace platform::redact {
namespace {

using internal::Range;

// The layers of escapes read, one inside the other: a JSON text quoted in a JSON string, escaped
// again by the writer of an error page.
constexpr size_t kLayers = 3;
// The most bytes of the text that one byte of a view stands for: a JSON escape \u00XX of each byte
// of the layer above, through every layer (6 * 6 * 6). An escape whose bytes were read from more
// of the text than this for each byte it stands for (a reference of 18 bytes to one byte,
// "&DiacriticalGrave;", escaped again as \u00XX in two layers) is read as written, so that the
// bytes one match covers stay bounded (LongestHeld).
constexpr size_t kMostSpanPerByte = 216;
// The most bytes of a layer that one escape takes: a UTF-8 sequence of \xHH escapes (16), or the
// longest named reference (&CounterClockwiseContourIntegral;, 33).
constexpr size_t kLongestEscape = std::max(size_t{16}, text::generated::kLongestReferenceName + 2);

using internal::IsHeldWordByte;

bool IsHeldWord(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsHeldWordByte(c); });
}

// A blank and a '+' are read alike, in the held texts and in the text: a '+' of a text may stand
// for itself (a path or user information keeps it) or for a blank (a form writer's), and both
// kinds may meet in one text.
inline unsigned char Fold(unsigned char c) { return c == '+' ? ' ' : c; }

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

// How far the scans of a text must read to find every held match that starts before an offset,
// and every one that meets those (they are one range): until each scan's match in progress
// starts past end, the offset or the end of the furthest match found, whichever is further. A
// match found later starts no earlier than the match in progress of its scan.
struct Reach {
  size_t end;
  void Found(size_t match_end) { end = std::max(end, match_end); }
  // True when a match that starts at or after from can neither start before the offset nor meet a
  // match that does.
  bool Past(size_t from) const { return from > end; }
};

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

// The kinds of escapes that a layer reads (the table of writers is in platform/text/escapes.h).
enum Escapes : uint8_t {
  kJsonEscapes = 1 << 0,     // \" \\ \/ \b \f \n \r \t, and \uXXXX in either case, pairs joined
  kPercentEscapes = 1 << 1,  // %XX in either case, the byte XX, as a URI has it
  kHtmlReferences = 1 << 2,  // named references, decimal &#60; and hexadecimal &#x3c;
  // The escapes of string-literal writers beside JSON's: \a \v \0 \e, \xHH, \x{...}, octal \NNN
  // and \1 to \37, \UXXXXXXXX, \u{...}, YAML's \N \L \P \_, a backslash before any other ASCII
  // byte that is no letter or digit, and with kHexCodePoints CSS's "\31 ".
  kLiteralEscapes = 1 << 3,
  // A doubled quote, and the shell's '"'"' and '\'', each for one quote.
  kQuoteEscapes = 1 << 4,
  // With kPercentEscapes: percent escapes as writers of text write them, %uXXXX read too and %XX
  // at or above 0x80 read for bytes (the byte where it starts a UTF-8 sequence, else U+00HH).
  kTextPercent = 1 << 5,
  kAllEscapes = kJsonEscapes | kPercentEscapes | kHtmlReferences | kLiteralEscapes | kQuoteEscapes |
                kTextPercent,
  // With kLiteralEscapes: \xHH at or above 0x80 is always the code point U+00HH, as Python's
  // repr of a text and JavaScript literals mean it, not a byte of UTF-8, and \_ is U+00A0, as
  // YAML means it (see platform/text/escapes.h).
  kHexCodePoints = 1 << 6,
  // With kTextPercent: %XX at or above 0x80 is always the code point U+00HH, as JavaScript's
  // escape() means it.
  kPercentCodePoints = 1 << 7,
  kBackslashEscapes = kJsonEscapes | kLiteralEscapes,
};

// The JSON escapes of one letter after the backslash, and the bytes they stand for.
constexpr std::string_view kShortLetters = text::kJsonShortLetters;
constexpr std::string_view kShortBytes = text::kJsonShortBytes;
// The place of each byte in kShortLetters, or -1.
constexpr std::array<int8_t, 256> kShortIndex = [] {
  std::array<int8_t, 256> index{};
  index.fill(-1);
  for (size_t k = 0; k < kShortLetters.size(); ++k)
    index[static_cast<unsigned char>(kShortLetters[k])] = static_cast<int8_t>(k);
  return index;
}();

// What one escape reads as.
struct Escape {
  uint8_t size = 0;   // the bytes of the layer it takes
  uint8_t count = 0;  // the bytes it stands for
  char bytes[text::kMostEscapedBytes] = {};
  // It stands for no character: a lone surrogate, or a reference to a code point that is none
  // (&#0;, &#xd800;, one past U+10FFFF). A reader sees no word byte there.
  bool none = false;
};

// The escape of one of kinds at the start of b[0, n); false when none starts there.
bool ReadEscape(const unsigned char* b, size_t n, uint8_t kinds, Escape* e) {
  if (n < 2) return false;
  const std::string_view s(reinterpret_cast<const char*>(b), n);
  const auto reading = [kinds](uint8_t code_points) {
    return (kinds & code_points) != 0 ? text::Reading::kCodePoints : text::Reading::kBytes;
  };
  text::Escape read;
  if (b[0] == '%' && (kinds & kPercentEscapes) != 0) {
    read = (kinds & kTextPercent) != 0 ? text::ReadPercentEscape(s, reading(kPercentCodePoints))
                                       : text::ReadPercentEscape(s);
  } else if (b[0] == '&' && (kinds & kHtmlReferences) != 0) {
    read = text::ReadReference(s);
  } else if (b[0] == '\\' && (kinds & kLiteralEscapes) != 0) {
    read = text::ReadLiteralEscape(s, reading(kHexCodePoints));
  } else if (b[0] == '\\' && (kinds & kJsonEscapes) != 0) {
    read = text::ReadJsonEscape(s);
  } else if ((b[0] == '\'' || b[0] == '"') && (kinds & kQuoteEscapes) != 0) {
    read = text::ReadQuoteEscape(s);
  } else {
    return false;
  }
  if (read.status == text::Escape::kRead) {
    *e = Escape{read.size, read.count};
    std::copy(read.bytes, read.bytes + read.count, e->bytes);
    return true;
  }
  // A lone surrogate takes its own six bytes.
  if (read.status != text::Escape::kNoCharacter && read.size == 0) return false;
  *e = Escape{read.size};
  e->none = true;
  return true;
}

// True for a byte that starts an escape of kinds.
bool StartsEscape(unsigned char c, uint8_t kinds) {
  return (c == '\\' && (kinds & (kJsonEscapes | kLiteralEscapes)) != 0) ||
         (c == '%' && (kinds & kPercentEscapes) != 0) ||
         (c == '&' && (kinds & kHtmlReferences) != 0) ||
         ((c == '\'' || c == '"') && (kinds & kQuoteEscapes) != 0);
}

// The most bytes of a layer that an escape starting with c takes: for a backslash a UTF-8 sequence
// of \xHH escapes (16), for '%' one of %XX escapes or a surrogate pair of %uXXXX (12), for a
// double quote two, for a single quote the shell's '"'"' (5), for '&' the longest named reference.
size_t LongestEscapeFrom(unsigned char c) {
  switch (c) {
    case '\\':
      return 16;
    case '%':
      return 12;
    case '"':
      return 2;
    case '\'':
      return 5;
    default:
      return kLongestEscape;
  }
}

// One byte of a view and the bytes [begin, end) of the text it was read from. none: an escape
// that stands for no character.
struct ViewByte {
  size_t begin = 0;
  size_t end = 0;
  unsigned char byte = 0;
  bool none = false;
};

// Reads a text through layers of escapes, a byte of the outermost layer at a time: each layer
// reads the escapes of the one below it, the text as given at the bottom, and a byte that an
// escape stands for was read from all the bytes of the text that the escape's bytes were read
// from. Each layer reads ahead at most one escape's bytes.
class LayeredReader {
 public:
  LayeredReader(std::string_view text, uint8_t kinds, size_t layers)
      : text_(text), kinds_(kinds), layers_(layers) {
    for (size_t c = 0; c < starts_.size(); ++c) {
      starts_[c] = StartsEscape(static_cast<unsigned char>(c), kinds);
    }
  }

  // Reads on from text[at], with nothing read ahead.
  void Reset(size_t at) {
    pos_ = at;
    for (Stage& s : stages_) {
      s.count = s.out_at = s.out_count = 0;
      s.after_backslash = false;
    }
  }

  bool Next(ViewByte* out) { return Pull(layers_, out); }

  // True when no layer holds a byte read ahead: the next byte is read from text[pos()] on.
  bool Settled() const {
    for (size_t l = 0; l < layers_; ++l) {
      if (stages_[l].count != 0 || stages_[l].out_at != stages_[l].out_count) return false;
    }
    return true;
  }

  size_t pos() const { return pos_; }

 private:
  static constexpr size_t kRing = std::bit_ceil(kLongestEscape);

  struct Stage {
    std::array<ViewByte, kRing> in;  // the bytes read ahead from the layer below
    size_t head = 0;
    size_t count = 0;
    // The bytes of an escape read, not yet given out.
    std::array<ViewByte, text::kMostEscapedBytes> out;
    uint8_t out_at = 0;
    uint8_t out_count = 0;
    bool after_backslash = false;  // the last byte given out is a backslash
  };

  bool Pull(size_t level, ViewByte* u) {
    if (level == 0) {
      if (pos_ >= text_.size()) return false;
      *u = ViewByte{pos_, pos_ + 1, static_cast<unsigned char>(text_[pos_]), false};
      ++pos_;
      return true;
    }
    Stage& s = stages_[level - 1];
    if (s.out_at < s.out_count) {
      *u = s.out[s.out_at++];
      s.after_backslash = u->byte == '\\';
      return true;
    }
    if (s.count == 0) {
      if (!Pull(level - 1, &s.in[s.head])) return false;
      s.count = 1;
    }
    const ViewByte first = s.in[s.head];
    if (!first.none && starts_[first.byte] && MayStartEscape(s, level, first.byte)) {
      const size_t longest = LongestEscapeFrom(first.byte);
      while (s.count < longest && !s.in[(s.head + s.count - 1) % kRing].none) {
        // Read in place: a copy through a temporary costs more than the read.
        if (!Pull(level - 1, &s.in[(s.head + s.count) % kRing])) break;
        ++s.count;
      }
      unsigned char bytes[kLongestEscape];
      size_t n = 0;
      const size_t most = std::min(s.count, longest);
      while (n < most && !s.in[(s.head + n) % kRing].none) {
        bytes[n] = s.in[(s.head + n) % kRing].byte;
        ++n;
      }
      Escape e;
      // An escape read from more of the text than kMostSpanPerByte bytes for each byte it stands
      // for is read as written, and so is a doubled quote that is none (DoubledQuote).
      if (ReadEscape(bytes, n, kinds_, &e) &&
          (e.none ||
           s.in[(s.head + e.size - 1) % kRing].end - first.begin <= kMostSpanPerByte * e.count) &&
          !(e.size == 2 && (first.byte == '"' || first.byte == '\'') &&
            !DoubledQuote(s, first, s.in[(s.head + 1) % kRing]))) {
        const size_t end = s.in[(s.head + e.size - 1) % kRing].end;
        s.head = (s.head + e.size) % kRing;
        s.count -= e.size;
        if (e.none) {
          *u = ViewByte{first.begin, end, 0, true};
          s.after_backslash = false;
          return true;
        }
        for (uint8_t k = 0; k < e.count; ++k) {
          s.out[k] = ViewByte{first.begin, end, static_cast<unsigned char>(e.bytes[k]), false};
        }
        s.out_count = e.count;
        s.out_at = 1;
        *u = s.out[0];
        s.after_backslash = u->byte == '\\';
        return true;
      }
    }
    s.head = (s.head + 1) % kRing;
    --s.count;
    *u = first;
    s.after_backslash = !first.none && first.byte == '\\';
    return true;
  }

  // False where the byte c that starts stage s's bytes read ahead starts no escape for what is
  // seen of the next one: a quote starts one only before a quote, or a single quote before a
  // backslash, and '&' only before '#' or a letter (as a reference has it). Reads ahead that one
  // byte.
  bool MayStartEscape(Stage& s, size_t level, unsigned char c) {
    if (c != '"' && c != '\'' && c != '&') return true;
    if (s.count < 2) {
      if (!Pull(level - 1, &s.in[(s.head + 1) % kRing])) return true;
      s.count = 2;
    }
    const ViewByte& next = s.in[(s.head + 1) % kRing];
    if (next.none) return false;
    if (c == '&') return next.byte == '#' || internal::IsLetter(static_cast<char>(next.byte));
    return next.byte == c || (c == '\'' && (next.byte == '"' || next.byte == '\\'));
  }

  // True when the quotes a and b read by stage s stand for one: where they were read from the same
  // bytes of the text, as a writer doubles a quote (not an escaped quote that ends a JSON string
  // beside the quote that closes it, "\""), and not right after a backslash that the stage read,
  // where a layer that reads backslash escapes leaves the first to the backslash before it ('\\''
  // of the shells' '\'' in a JSON string).
  bool DoubledQuote(const Stage& s, const ViewByte& a, const ViewByte& b) const {
    if (s.after_backslash && (kinds_ & kBackslashEscapes) != 0) return false;
    return text_.substr(a.begin, a.end - a.begin) == text_.substr(b.begin, b.end - b.begin);
  }

  std::string_view text_;
  uint8_t kinds_;
  size_t layers_;
  std::array<bool, 256> starts_{};  // the bytes that start an escape of the kinds read
  size_t pos_ = 0;
  std::array<Stage, kLayers> stages_;
};

class HeldViewScan;

// Finds every held text in the views of a text in one pass over it: an Aho-Corasick automaton
// over the held texts (their trie with failure links, each state knowing the longest held text
// and the longest held word that end there), run over the text as given and, beside it, over the
// text read through its escapes (see Secrets). Its size is a small constant for each byte of the
// held texts.
class HeldMatcher {
 public:
  explicit HeldMatcher(const std::map<std::string, size_t, std::less<>>& held);

  // Appends the held matches of text (see internal::AddHeldRanges): at least those that start
  // before `before` and those that meet them, reading no further than these can reach.
  // The view of kViews at left_out, if any, is not read.
  void Find(std::string_view text, size_t before, std::vector<Range>* out,
            size_t left_out = SIZE_MAX) const;

 private:
  friend class HeldViewScan;

  // The trie's states as they are built: each state's parent and the byte that leads to it.
  struct TrieStates {
    std::vector<uint32_t> parent;
    std::vector<unsigned char> byte;
  };
  TrieStates BuildTrie(const std::vector<std::string>& folded);
  void LayEdges(TrieStates& trie);
  void LinkFailures(std::vector<uint32_t> queue);

  // Scans the text as given into given, and wakes each resting view where it takes up, until
  // reach is past.
  void ScanGiven(std::string_view text, std::span<HeldViewScan> views, Reach* reach,
                 std::vector<Range>* given) const;

  // The state after state reads c.
  uint32_t Next(uint32_t state, unsigned char c) const {
    c = Fold(c);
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
  std::array<bool, 256> used_{};  // the bytes that some held text holds, '+' with the blank
};

// The held texts with their '+' read as blanks, sorted, each once.
std::vector<std::string> FoldedTexts(const std::map<std::string, size_t, std::less<>>& held) {
  std::vector<std::string> folded;
  folded.reserve(held.size());
  for (const auto& entry : held) {
    std::string t = entry.first;
    for (char& c : t) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    folded.push_back(std::move(t));
  }
  std::sort(folded.begin(), folded.end());
  folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
  return folded;
}

// The trie of the folded texts, then its edges, then the failure links.
HeldMatcher::HeldMatcher(const std::map<std::string, size_t, std::less<>>& held) {
  TrieStates trie = BuildTrie(FoldedTexts(held));
  LayEdges(trie);
  LinkFailures(std::move(trie.parent));
}

// The states of the trie of the texts, given in ascending order, built depth first so that the
// children of each state are made in ascending order of their bytes: each state's parent and the
// byte that leads to it, and in states_ the texts that end there. Notes the bytes held in used_.
HeldMatcher::TrieStates HeldMatcher::BuildTrie(const std::vector<std::string>& folded) {
  // At most one state for each byte held, and the root; reserved, so that no vector grows by
  // doubling.
  size_t most = 1;
  for (const std::string& t : folded) most += t.size();
  TrieStates trie;
  trie.parent.reserve(most);
  trie.byte.reserve(most);
  states_.reserve(most + 1);
  trie.parent.push_back(0);
  trie.byte.push_back(0);
  states_.resize(1);
  // Each text starts from the state of its common beginning with the one before it, found by
  // climbing from where that one ended.
  uint32_t last = 0;
  std::string_view previous;
  for (const std::string& text : folded) {
    const std::string_view t = text;
    size_t common = 0;
    while (common < t.size() && common < previous.size() && t[common] == previous[common]) ++common;
    uint32_t at = last;
    for (size_t depth = previous.size(); depth > common; --depth) at = trie.parent[at];
    for (size_t j = common; j < t.size(); ++j) {
      trie.parent.push_back(at);
      trie.byte.push_back(static_cast<unsigned char>(t[j]));
      states_.emplace_back();
      at = static_cast<uint32_t>(trie.parent.size() - 1);
    }
    HeldState& end = states_[at];
    (IsHeldWord(t) ? end.word : end.text) = static_cast<uint32_t>(t.size());
    for (char c : t) used_[static_cast<unsigned char>(c)] = true;
    last = at;
    previous = t;
  }
  used_['+'] = used_[' '];
  return trie;
}

// The edges by state, from the parents: a state's children are made in ascending order of their
// bytes, so each state's edges are sorted. Each state's first edge serves as the place of its next
// child while they are filled in, and is put back after. Then the root's edges as a table.
void HeldMatcher::LayEdges(TrieStates& trie) {
  const size_t states = states_.size();
  states_.emplace_back();
  for (size_t s = 1; s < states; ++s) ++states_[trie.parent[s] + 1].edges;
  for (size_t s = 0; s < states; ++s) states_[s + 1].edges += states_[s].edges;
  edge_byte_.resize(states - 1);
  edge_target_.resize(states - 1);
  for (size_t s = 1; s < states; ++s) {
    const uint32_t at = states_[trie.parent[s]].edges++;
    edge_byte_[at] = trie.byte[s];
    edge_target_[at] = static_cast<uint32_t>(s);
  }
  for (size_t s = states - 1; s > 0; --s) states_[s].edges = states_[s - 1].edges;
  states_[0].edges = 0;
  std::vector<unsigned char>().swap(trie.byte);
  root_.fill(0);
  for (uint32_t e = states_[0].edges; e < states_[1].edges; ++e)
    root_[edge_byte_[e]] = edge_target_[e];
  root_['+'] = root_[' '];
}

// The failure links, breadth first, each state taking in the texts that end at its link. The
// queue takes the place of the parents, which are no longer needed.
void HeldMatcher::LinkFailures(std::vector<uint32_t> queue) {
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

// The first k with data[k] and data[k + 1] both c, k + 1 < n; n for none. Sixteen places at a
// time where the processor compares sixteen bytes at once.
size_t FindDoubled(const char* data, size_t n, char c) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; k + 17 <= n; k += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k + 1));
    const int both = _mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, wanted), _mm_cmpeq_epi8(next, wanted)));
    if (both != 0) return k + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(both)));
  }
#endif
  for (; k + 1 < n; ++k) {
    if (data[k] == c && data[k + 1] == c) return k;
  }
  return n;
}

// The bytes of a text where an escape of some kinds may start, for one view: the next '\', '%',
// '&', '\'' or '"' (of the kinds read) at or after an offset, leaving out an '&' that starts no
// reference, a quote that starts no quote escape (a '"' is looked for only where it is doubled)
// and every common pass. A common pass is a short JSON escape (\/ \" \b \f \n \r \t)
// whose byte and letter no held text holds, after a byte that no escape ends in with a backslash: a
// view that reads JSON escapes reads it as that byte, no held text goes on through it in any
// view (its byte, or the '/', '"' or letter after the backslash where it is read as written), no
// escape of an outer layer takes it into a held byte (a '"' may stand in an outer layer's '"'"',
// which is a single quote: where a held text holds one, "\"" is no common pass for a view that
// reads quotes through more than one layer), and a word is whole after it in each view alike; so
// a resting view passes over it without reading it (see HeldViewScan::Catch).
//
// A view asks from ascending offsets, but for the few bytes before an escape that it takes up at.
// For each of the three bytes the finder keeps the stretch that it knows holds none of it and the
// one that ends the stretch, so that it searches each byte of the text once, however far apart the
// bytes lie (see Clear). Each view has a finder of its own: views that shared one would ask from
// behind one another, and search again what the other had passed.
class StartFinder {
 public:
  StartFinder(std::string_view text, uint8_t kinds, size_t layers,
              const std::array<bool, 256>& used)
      : text_(text),
        used_(used),
        quote_pass_(layers == 1 || (kinds & kQuoteEscapes) == 0 || !used['\'']) {
    for (size_t k = 0; k < kStarts.size(); ++k) {
      clear_[k] = 0;
      next_[k] = SIZE_MAX;
      if (!StartsEscape(static_cast<unsigned char>(kStarts[k]), kinds)) continue;
      read_[read_count_++] = static_cast<uint8_t>(k);
      next_[k] = Find(k, 0, text_.size());
    }
  }

  // The first byte at or after from that may start an escape; SIZE_MAX for none.
  size_t Next(size_t from) {
    if (from >= asked_ && from <= found_) return found_;
    for (size_t at = from;;) {
      size_t t = SIZE_MAX;
      size_t kind = 0;
      for (size_t r = 0; r < read_count_; ++r) {
        const size_t k = read_[r];
        if (const size_t next = Clear(k, at); next < t) {
          t = next;
          kind = k;
        }
      }
      if (t != SIZE_MAX && t + 1 < text_.size()) {
        const char next = text_[t + 1];
        if (kind == 0 && IsCommonPass(t)) {
          at = t + 2;
          continue;
        }
        if (kind == 2 && !internal::IsLetter(next) && next != '#') {
          at = t + 1;
          continue;
        }
        if (kind == 3 &&
            text::ReadQuoteEscape(text_.substr(t, 5)).status == text::Escape::kMalformed) {
          at = t + 1;
          continue;
        }
      }
      asked_ = from;
      found_ = t;
      return t;
    }
  }

  // True when text[t] starts a common pass.
  bool IsCommonPass(size_t t) const {
    if (t + 1 >= text_.size() || text_[t] != '\\') return false;
    const int k = kShortIndex[static_cast<unsigned char>(text_[t + 1])];
    if (k < 0) return false;
    const char b = kShortBytes[static_cast<size_t>(k)];
    // Neither its byte nor, for a view that reads it as written, its letter is held.
    if (b == '\\' || used_[static_cast<unsigned char>(b)] ||
        used_[static_cast<unsigned char>(text_[t + 1])] || (b == '"' && !quote_pass_))
      return false;
    // The escapes of a backslash end in one of these (\\, %5C, \x5c, &bsol;, \134, \u{5c}); after
    // none of them, t starts an escape in every view and a layer above reads no backslash before
    // its byte.
    return t == 0 || std::string_view("\\cC;4}").find(text_[t - 1]) == std::string_view::npos;
  }

  // The last common pass that starts at or after from and ends at or before to; SIZE_MAX for
  // none.
  size_t LastCommonPass(size_t from, size_t to) const {
    while (to >= from + 2) {
      const void* at = memrchr(text_.data() + from, '\\', to - 1 - from);
      if (at == nullptr) return SIZE_MAX;
      const size_t t = static_cast<size_t>(static_cast<const char*>(at) - text_.data());
      if (IsCommonPass(t)) return t;
      to = t + 1;
    }
    return SIZE_MAX;
  }

 private:
  static constexpr std::string_view kStarts = "\\%&'\"";

  // The first kStarts[k] at or after at; SIZE_MAX for none. Only what lies outside the stretch
  // [clear_[k], next_[k]) known to hold none is searched: ahead of it, the stretch moves on to what
  // was searched; behind it, only the bytes up to its start are, and where they hold none the
  // stretch grows back over them.
  size_t Clear(size_t k, size_t at) {
    if (at >= clear_[k] && at <= next_[k]) return next_[k];
    if (at > next_[k]) {
      clear_[k] = at;
      next_[k] = Find(k, at, text_.size());
      return next_[k];
    }
    const size_t t = Find(k, at, clear_[k]);
    if (t == SIZE_MAX) {
      clear_[k] = at;
      return next_[k];
    }
    return t;
  }

  // The first kStarts[k] in [from, to) (for '"', the first that another follows); SIZE_MAX for
  // none.
  size_t Find(size_t k, size_t from, size_t to) const {
    if (from >= to) return SIZE_MAX;
    if (kStarts[k] == '"') {
      const size_t n = std::min(to + 1, text_.size()) - from;
      const size_t at = FindDoubled(text_.data() + from, n, '"');
      return at == n ? SIZE_MAX : from + at;
    }
    const void* at = std::memchr(text_.data() + from, kStarts[k], to - from);
    return at == nullptr ? SIZE_MAX
                         : static_cast<size_t>(static_cast<const char*>(at) - text_.data());
  }

  std::string_view text_;
  const std::array<bool, 256>& used_;
  // "\"" may be a common pass: no outer layer of the view reads it into a held single quote.
  bool quote_pass_;
  // The places in kStarts of the bytes that start escapes of the kinds read.
  std::array<uint8_t, 5> read_{};
  size_t read_count_ = 0;
  // For each byte of kStarts read: [clear_, next_) holds none of it, and next_ is one (SIZE_MAX:
  // none to the end of the text).
  std::array<size_t, 5> clear_{};
  std::array<size_t, 5> next_{};
  size_t asked_ = SIZE_MAX;  // the last offset asked from, and what was found for it
  size_t found_ = 0;
};

// The scan of one view of a text (its escapes of some kinds read through one or more layers), run
// beside the scan of the text as given. Where the view reads as the text as given (no escape
// among the bytes its automaton state spans and the two before them), every match in it is one
// that the scan of the text as given finds too, or lies inside one: the view rests there, and
// takes up again before the next escape, from the state of the text as given cut to the bytes
// after the last escape. A view of more than one layer takes up one escape's size before it,
// since an escape of an outer layer may begin with bytes of the text as given. A match in the
// view masks the bytes of the text that its bytes were read from; an escape only partly inside
// it is masked whole.
class HeldViewScan {
 public:
  HeldViewScan(const HeldMatcher& matcher, std::string_view text, uint8_t kinds, size_t layers,
               Reach* reach)
      : m_(matcher),
        reach_(reach),
        starts_(text, kinds, layers, matcher.used_),
        text_(text),
        kinds_(kinds),
        layers_(layers),
        context_(layers > 1 ? kLongestEscape - 1 : 0),
        reader_(text_, kinds, layers) {
    Seek(0);
  }

  // The next offset at which the resting view takes up; SIZE_MAX for none.
  size_t due() const { return due_; }

  // The view takes up nowhere: it finds nothing.
  void Rest() { due_ = SIZE_MAX; }

  // Called at the offset due(), with the state of the scan of the text as given before it reads
  // text[at].
  void At(size_t at, uint32_t given) {
    Catch(at);
    const uint32_t state = CutToRun(at, given);
    const size_t given_start = at - m_.states_[given].depth;
    Escape e;
    if (at == trigger_ && ReadEscapeAt(at, &e) && Passes(e, at) &&
        m_.Next(state, static_cast<unsigned char>(e.bytes[0])) == 0) {
      // No held text goes on through this escape from here: the view rests on.
      Pass(at, at + e.size, e.bytes[0]);
      Seek(at + e.size);
      return;
    }
    EnsureRing();
    state_ = state;
    view_ = run_view_ + (at - run_begin_);
    rest_view_ = run_view_;
    rest_end_ = view_;
    rest_orig_ = run_begin_;
    reader_.Reset(at);
    ViewByte u;
    while (reader_.Next(&u)) {
      Step(u);
      // Done once no match of this view nor of the others (each starts no earlier than the match
      // in progress of the text as given at the take-up) can matter any more.
      if (!pending_ && reach_->Past(given_start) && reach_->Past(MatchStart(u.end))) break;
      if (u.none || u.end - u.begin != 1) {
        run_begin_ = u.end;
        run_view_ = view_;
        continue;
      }
      // Rest once the state and the two bytes before it lie after the last escape, nothing is
      // read ahead, and the next escape is far enough for an outer layer's escape to start after.
      if (pending_ || m_.states_[state_].depth + 2 > view_ - run_view_ || !reader_.Settled())
        continue;
      const size_t p = reader_.pos();
      if (context_ != 0) {
        const size_t next = starts_.Next(p);
        if (next != SIZE_MAX && next < p + context_) continue;
      }
      floor_ = p;
      Seek(p);
      return;
    }
    floor_ = text_.size();
    due_ = SIZE_MAX;
  }

  // Called after the last offset read: a word that ends the text ends at a word's end.
  void Finish() {
    if (pending_) Found(pending_begin_, pending_end_);
    pending_ = false;
  }

  std::vector<Range>& found() { return found_; }

 private:
  // The view's state at text[at]: that of the text as given, cut to the bytes after the last
  // escape, which the view read as they are given. Where the state of the text as given spans more
  // than those bytes, they are read again from the root: the failure links could take a step for
  // each byte of the state (a held text that repeats itself), at each take-up, whereas the bytes
  // after the last escape are read again at most once, since the view reads the escape at at or
  // passes over it.
  uint32_t CutToRun(size_t at, uint32_t given) const {
    if (m_.states_[given].depth <= at - run_begin_) return given;
    uint32_t state = 0;
    for (size_t k = run_begin_; k < at; ++k)
      state = m_.Next(state, static_cast<unsigned char>(text_[k]));
    return state;
  }

  void Found(size_t begin, size_t end) {
    JoinHeld(&found_, begin, end);
    reach_->Found(end);
  }

  // Where in the text the view's match in progress starts; next, the offset of the view's next
  // byte, for none.
  size_t MatchStart(size_t next) const {
    const uint32_t depth = m_.states_[state_].depth;
    return depth == 0 ? next : OrigAt(view_ - depth);
  }

  // Takes in the last common pass that the resting view passed over before to without reading
  // it: the bytes after it are the ones after the last escape, and its byte stands before them.
  void Catch(size_t to) {
    const size_t t = starts_.LastCommonPass(run_begin_, to);
    if (t == SIZE_MAX) return;
    const int k = kShortIndex[static_cast<unsigned char>(text_[t + 1])];
    Pass(t, t + 2, kShortBytes[static_cast<size_t>(k)]);
  }

  bool ReadEscapeAt(size_t at, Escape* e) const {
    const size_t n = std::min(kLongestEscape, text_.size() - at);
    return ReadEscape(reinterpret_cast<const unsigned char*>(text_.data()) + at, n, kinds_, e);
  }

  // True when the resting view may pass over the escape e at text[at] if no held text goes on
  // through it: it stands for one byte that no word holds, after and before which a word is whole
  // in both the view and the text as given (its last byte is no word byte, or the letter of a
  // backslash escape), and which no escape of an outer layer takes into another byte.
  bool Passes(const Escape& e, size_t at) const {
    if (e.none || e.count != 1) return false;
    const auto b = static_cast<unsigned char>(e.bytes[0]);
    if (IsHeldWordByte(b)) return false;
    const auto last = static_cast<unsigned char>(text_[at + e.size - 1]);
    if (IsHeldWordByte(last) && !(e.size == 2 && internal::IsLetter(static_cast<char>(last))))
      return false;
    if (layers_ == 1) return true;
    if (b == '\\' || b == '%' || b == '&' || b == '#' || b == ';' || b == '{' || b == '}')
      return false;
    // A '"' may stand in an outer layer's '"'"', a single quote.
    if (b == '"' && (kinds_ & kQuoteEscapes) != 0 && m_.used_['\'']) return false;
    // Every other ASCII byte that no word holds ends an escape of an outer layer after a backslash,
    // which stands for it.
    return b >= 0x80 || at == run_begin_ || text_[at - 1] != '\\';
  }

  // Finds the next escape at or after from that the resting view takes up at, passing over those
  // that stand for a byte that no held text holds.
  void Seek(size_t from) {
    for (;;) {
      const size_t t = starts_.Next(from);
      if (t == SIZE_MAX) {
        due_ = SIZE_MAX;
        return;
      }
      Escape e;
      if (!ReadEscapeAt(t, &e)) {
        from = t + 1;
        continue;
      }
      if (Passes(e, t) && !m_.used_[static_cast<unsigned char>(e.bytes[0])]) {
        Catch(t);
        Pass(t, t + e.size, e.bytes[0]);
        from = t + e.size;
        continue;
      }
      trigger_ = t;
      due_ = std::max(floor_, t - std::min(t, context_));
      return;
    }
  }

  void EnsureRing() {
    if (!ring_orig_.empty()) return;
    ring_orig_.resize(64);
    ring_byte_.resize(64);
    mask_ = 63;
  }

  // Passes over the escape [at, end) of the resting view, whose one byte no held text goes on
  // through. Its byte is kept, for a word that starts after it.
  void Pass(size_t at, size_t end, char b) {
    EnsureRing();
    const size_t v = run_view_ + (at - run_begin_);
    ring_orig_[v & mask_] = at;
    ring_byte_[v & mask_] = static_cast<unsigned char>(b);
    run_begin_ = end;
    run_view_ = v + 1;
    floor_ = end;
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

  // Reads one byte of the view. One that stands for no character ends every match and counts as
  // no word byte.
  void Step(const ViewByte& u) {
    const size_t v = view_;
    const unsigned char b = u.none ? 0 : u.byte;
    if (pending_) {
      if (u.none || !IsHeldWordByte(b)) Found(pending_begin_, pending_end_);
      pending_ = false;
    }
    ring_orig_[v & mask_] = u.begin;
    ring_byte_[v & mask_] = b;
    ++view_;
    if (u.none) {
      state_ = 0;
      return;
    }
    state_ = m_.Next(state_, b);
    const HeldState& st = m_.states_[state_];
    if (st.depth + 3 > ring_orig_.size()) Grow();
    if (st.text != 0) Found(OrigAt(v + 1 - st.text), u.end);
    if (st.word != 0) {
      const size_t start = v + 1 - st.word;
      if (StartsHeldWord(start, [this](size_t k) { return ByteAt(k); })) {
        pending_ = true;
        pending_begin_ = OrigAt(start);
        pending_end_ = u.end;
      }
    }
  }

  const HeldMatcher& m_;
  Reach* reach_;
  StartFinder starts_;
  std::string_view text_;
  uint8_t kinds_;
  size_t layers_;
  size_t context_;  // how far before an escape the view takes up
  LayeredReader reader_;
  uint32_t state_ = 0;
  size_t due_ = SIZE_MAX;
  size_t trigger_ = SIZE_MAX;  // the escape the resting view takes up for
  size_t floor_ = 0;           // the text before it has been read by the view
  size_t view_ = 0;            // the bytes of the view read so far
  size_t run_begin_ = 0;       // where the bytes after the last escape begin, in the text
  size_t run_view_ = 0;        // and in the view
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

// Appends the union of the ranges of lists, each list in ascending order and joined within
// itself, as ranges in ascending order that neither meet nor overlap.
void AppendUnion(std::span<std::vector<Range>* const> lists, std::vector<Range>* out) {
  size_t filled = 0;
  const std::vector<Range>* only = nullptr;
  for (const std::vector<Range>* list : lists) {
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
  for (const std::vector<Range>* list : lists) all.insert(all.end(), list->begin(), list->end());
  const std::vector<Range> joined = internal::UnionOf(std::move(all));
  out->insert(out->end(), joined.begin(), joined.end());
}

// A view of a text: the kinds of escapes it reads, and through how many layers; and its name.
struct ViewOf {
  uint8_t kinds;
  size_t layers;
  std::string_view name;
};

constexpr uint8_t kAllCodePoints = kAllEscapes | kHexCodePoints | kPercentCodePoints;
constexpr uint8_t kButPercent = (kAllEscapes & ~(kPercentEscapes | kTextPercent)) | kHexCodePoints;
constexpr uint8_t kButHtml = (kAllEscapes & ~kHtmlReferences) | kHexCodePoints;
constexpr uint8_t kButBackslash = kAllEscapes & ~kBackslashEscapes;

// The views: the JSON escapes alone and the percent escapes alone, as one writer leaves them, and
// every kind in one, two and three layers. A view that reads several kinds passes over the
// escapes of the others it is shown.
//
// Every kind again with \xHH and %XX read as code points, and \_ as U+00A0: the other reading of
// a run of escapes that spells UTF-8 (Python's repr of a text, JavaScript's literals and escape(),
// YAML).
//
// Beside them, for each kind, every kind but that one in one, two and three layers: a held text
// may hold an escape of one kind as written (a password "e%41>" of which an HTML escaper writes
// "e%41&gt;"), which a view that reads that kind reads away, so no view reading every kind reads
// the text as its writers wrote it. These views read \xHH as code points.
//
// Each view masks a spelling that no other view masks (a test shows one for each).
constexpr ViewOf kViews[] = {
    {kJsonEscapes, 1, "JSON escapes"},
    {kPercentEscapes, 1, "percent escapes"},
    {kAllEscapes, 1, "every kind, 1 layer"},
    {kAllEscapes, 2, "every kind, 2 layers"},
    {kAllEscapes, 3, "every kind, 3 layers"},
    {kAllCodePoints, 1, "every kind for code points, 1 layer"},
    {kAllCodePoints, 2, "every kind for code points, 2 layers"},
    {kAllCodePoints, 3, "every kind for code points, 3 layers"},
    {kButPercent, 1, "every kind but percent, 1 layer"},
    {kButPercent, 2, "every kind but percent, 2 layers"},
    {kButPercent, 3, "every kind but percent, 3 layers"},
    {kButHtml, 1, "every kind but HTML, 1 layer"},
    {kButHtml, 2, "every kind but HTML, 2 layers"},
    {kButHtml, 3, "every kind but HTML, 3 layers"},
    {kButBackslash, 1, "every kind but backslash, 1 layer"},
    {kButBackslash, 2, "every kind but backslash, 2 layers"},
    {kButBackslash, 3, "every kind but backslash, 3 layers"},
};
static_assert(std::all_of(std::begin(kViews), std::end(kViews),
                          [](const ViewOf& v) { return v.layers <= kLayers; }));

void HeldMatcher::Find(std::string_view text, size_t before, std::vector<Range>* out,
                       size_t left_out) const {
  Reach reach{before};
  const auto make = [&]<size_t... I>(std::index_sequence<I...>) {
    return std::array<HeldViewScan, sizeof...(I)>{
        HeldViewScan(*this, text, kViews[I].kinds, kViews[I].layers, &reach)...};
  };
  auto views = make(std::make_index_sequence<std::size(kViews)>());
  if (left_out < views.size()) views[left_out].Rest();
  std::vector<Range> given;
  ScanGiven(text, views, &reach, &given);
  std::vector<Range>* lists[1 + std::size(kViews)] = {&given};
  for (size_t k = 0; k < views.size(); ++k) {
    views[k].Finish();
    lists[k + 1] = &views[k].found();
  }
  AppendUnion(lists, out);
}

void HeldMatcher::ScanGiven(std::string_view text, std::span<HeldViewScan> views, Reach* reach,
                            std::vector<Range>* given) const {
  const auto next_due = [views] {
    size_t due = SIZE_MAX;
    for (const HeldViewScan& view : views) due = std::min(due, view.due());
    return due;
  };
  const auto given_byte = [text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const size_t n = text.size();
  uint32_t state = 0;
  size_t due = next_due();
  for (size_t i = 0; i < n; ++i) {
    // The views rest here, so no match of theirs starts before the one in progress here either.
    if (reach->Past(i - states_[state].depth)) [[unlikely]]
      break;
    if (i == due) [[unlikely]] {
      // A view takes up here; between such offsets only the text as given is read.
      for (HeldViewScan& view : views) {
        if (view.due() == i) view.At(i, state);
      }
      due = next_due();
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
    if (st.text != 0) {
      JoinHeld(given, i + 1 - st.text, i + 1);
      reach->Found(i + 1);
    }
    if (st.word != 0) {
      const size_t start = i + 1 - st.word;
      if ((i + 1 == n || !IsHeldWordByte(static_cast<unsigned char>(text[i + 1]))) &&
          StartsHeldWord(start, given_byte)) {
        JoinHeld(given, start, i + 1);
        reach->Found(i + 1);
      }
    }
  }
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
  std::atomic<bool> words{false};  // some held text is a held word

  // Called with mu held after counts changed.
  void Changed() {
    ++version;
    size_t longest_now = 0;
    bool words_now = false;
    for (const auto& entry : counts) {
      longest_now = std::max(longest_now, entry.first.size());
      words_now = words_now || IsHeldWord(entry.first);
    }
    words.store(words_now);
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

// s with each c in it written as with.
std::string Replaced(std::string_view s, char c, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  for (char b : s) {
    if (b == c) {
      out.append(with);
    } else {
      out += b;
    }
  }
  return out;
}

// The spellings held beside a secret that holds a backslash. Such a secret may hold an escape as
// written ("\n", "\01"), which every view that reads backslash escapes through more than one
// layer reads away where its writer leaves a backslash as it is (a writer that doubles a quote,
// the shells' quoting of a single quote) inside one that writes it as "\\" (a JSON encoder): so
// the secret is held as well as those writers spell it, and each of those and the secret as a
// JSON encoder writes it (\\ and \" for a backslash and a quote), which a view of one layer
// fewer finds.
void AddBackslashSpellings(std::string_view secret, std::vector<std::string>* texts) {
  if (secret.find('\\') == std::string_view::npos) return;
  std::vector<std::string> quoted{std::string(secret)};
  if (secret.find('\'') != std::string_view::npos) {
    for (std::string_view with : {"''", "'\"'\"'", "'\\''"}) {
      quoted.push_back(Replaced(secret, '\'', with));
    }
  }
  if (secret.find('"') != std::string_view::npos) quoted.push_back(Replaced(secret, '"', "\"\""));
  std::vector<std::string> more = quoted;
  for (const std::string& q : quoted)
    more.push_back(Replaced(Replaced(q, '\\', "\\\\"), '"', "\\\""));
  for (std::string& text : more) {
    if (std::find(texts->begin(), texts->end(), text) == texts->end()) {
      texts->push_back(std::move(text));
    }
  }
}

// The texts held for one secret: the secret as given and, for a text beyond ASCII, its composed
// and decomposed normal forms (NFC, NFD), so that a peer that normalises what it quotes is masked
// too; for a secret that holds a backslash, the spellings of AddBackslashSpellings.
std::vector<std::string> SpellingsOf(std::string_view secret) {
  std::vector<std::string> texts{std::string(secret)};
  AddBackslashSpellings(secret, &texts);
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
  size_t most = Held().longest.load();
  if (most == 0) return 0;
  // Each byte of a match stands for at most kMostSpanPerByte bytes of the text, and so do the
  // bytes of an escape at either end, only partly inside the match.
  return kMostSpanPerByte * (most + 2 * text::kMostEscapedBytes);
}

void internal::AddHeldRanges(std::string_view text, std::vector<Range>* out, size_t before) {
  HeldSet& set = Held();
  if (set.size.load() == 0 || text.empty()) return;
  set.Current()->Find(text, before, out);
}

bool internal::HoldsAWord() { return Held().words.load(); }

bool internal::StartsHeldEscape(unsigned char c) { return StartsEscape(c, kAllEscapes); }

std::vector<std::string_view> internal::HeldViewNames() {
  std::vector<std::string_view> names;
  for (const ViewOf& view : kViews) names.push_back(view.name);
  return names;
}

bool internal::AddHeldRangesWithout(std::string_view text, std::string_view left_out,
                                    std::vector<Range>* out) {
  const auto* view = std::find_if(std::begin(kViews), std::end(kViews),
                                  [left_out](const ViewOf& v) { return v.name == left_out; });
  if (view == std::end(kViews)) return false;
  HeldSet& set = Held();
  if (set.size.load() != 0 && !text.empty()) {
    set.Current()->Find(text, SIZE_MAX, out, static_cast<size_t>(view - std::begin(kViews)));
  }
  return true;
}

}  // namespace platform::redact
