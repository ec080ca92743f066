#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <unordered_set>

#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "platform/redact/ranges.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace platform::redact {
namespace {

using internal::Range;

// A byte of a word: a held secret made of these alone is masked only where it stands as a whole
// word, so that a secret such as "admin123" leaves "admin1234" alone.
bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsWord(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsWordByte(c); });
}

// Appends [begin, end) to the ranges that this pass added from first on, joined with the last of
// them where they meet or overlap, so that a run of matches is one range.
void AddJoined(std::vector<Range>* out, size_t first, size_t begin, size_t end) {
  while (out->size() > first && out->back().end >= begin) {
    begin = std::min(begin, out->back().begin);
    end = std::max(end, out->back().end);
    out->pop_back();
  }
  out->push_back(Range{begin, end, internal::Mark::kPlain});
}

// Finds every held text in one pass: an Aho-Corasick automaton over the texts that are not words
// (their trie with failure links, each state knowing the longest held text that ends there), and a
// set of the texts that are words, looked up once for each word of the text.
class Matcher {
 public:
  explicit Matcher(const std::map<std::string, size_t, std::less<>>& held) {
    std::vector<std::string_view> texts;  // sorted, as the map keeps them
    for (const auto& entry : held) {
      if (IsWord(entry.first)) word_texts_.push_back(entry.first);
    }
    for (const std::string& word : word_texts_) words_.insert(word);
    for (const auto& entry : held) {
      if (IsWord(entry.first)) {
        shortest_word_ = std::min(shortest_word_, entry.first.size());
        longest_word_ = std::max(longest_word_, entry.first.size());
      } else {
        texts.push_back(entry.first);
      }
    }
    Build(texts);
  }

  void Find(std::string_view text, std::vector<Range>* out) const {
    const size_t first = out->size();
    if (fail_.size() > 1) {
      uint32_t state = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        state = Next(state, static_cast<unsigned char>(text[i]));
        if (const uint32_t size = match_[state]) AddJoined(out, first, i + 1 - size, i + 1);
      }
    }
    if (words_.empty()) return;
    std::vector<Range> words;
    FindWords(text, &words);
    if (words.empty()) return;
    // Both lists ascend; the words are joined into the automaton's ranges.
    std::vector<Range> found(out->begin() + static_cast<std::ptrdiff_t>(first), out->end());
    out->resize(first);
    std::vector<Range> all;
    all.reserve(found.size() + words.size());
    std::merge(found.begin(), found.end(), words.begin(), words.end(), std::back_inserter(all),
               [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (const Range& r : all) AddJoined(out, first, r.begin, r.end);
  }

 private:
  // The trie of texts given in ascending order, built depth first so that the children of each
  // state are made in ascending order of their bytes; then the failure links, breadth first.
  void Build(const std::vector<std::string_view>& texts) {
    std::vector<uint32_t> parent{0};
    std::vector<unsigned char> byte{0};
    std::vector<uint32_t> ends{0};  // the size of the text that ends at a state, 0 for none
    std::vector<uint32_t> path{0};
    std::string_view previous;
    for (std::string_view t : texts) {
      size_t common = 0;
      while (common < t.size() && common < previous.size() && t[common] == previous[common])
        ++common;
      path.resize(common + 1);
      for (size_t j = common; j < t.size(); ++j) {
        parent.push_back(path.back());
        byte.push_back(static_cast<unsigned char>(t[j]));
        ends.push_back(0);
        path.push_back(static_cast<uint32_t>(parent.size() - 1));
      }
      ends[path.back()] = static_cast<uint32_t>(t.size());
      previous = t;
    }
    const size_t states = parent.size();
    // Edges by state (compressed rows): a state's children are made in ascending order of their
    // bytes, so each row is sorted.
    edge_begin_.assign(states + 1, 0);
    for (size_t s = 1; s < states; ++s) ++edge_begin_[parent[s] + 1];
    for (size_t s = 0; s < states; ++s) edge_begin_[s + 1] += edge_begin_[s];
    edge_byte_.resize(states - 1);
    edge_target_.resize(states - 1);
    std::vector<uint32_t> filled(edge_begin_.begin(), edge_begin_.end() - 1);
    for (size_t s = 1; s < states; ++s) {
      const uint32_t at = filled[parent[s]]++;
      edge_byte_[at] = byte[s];
      edge_target_[at] = static_cast<uint32_t>(s);
    }
    root_.fill(0);
    for (uint32_t e = edge_begin_[0]; e < edge_begin_[1]; ++e)
      root_[edge_byte_[e]] = edge_target_[e];
    fail_.assign(states, 0);
    match_.assign(states, 0);
    std::vector<uint32_t> queue;
    queue.reserve(states);
    queue.push_back(0);
    for (size_t q = 0; q < queue.size(); ++q) {
      const uint32_t s = queue[q];
      for (uint32_t e = edge_begin_[s]; e < edge_begin_[s + 1]; ++e) {
        const uint32_t child = edge_target_[e];
        fail_[child] = s == 0 ? 0 : Next(fail_[s], edge_byte_[e]);
        match_[child] = std::max(ends[child], match_[fail_[child]]);
        queue.push_back(child);
      }
    }
  }

  // The state after state reads c.
  uint32_t Next(uint32_t state, unsigned char c) const {
    for (;;) {
      if (state == 0) return root_[c];
      const uint32_t begin = edge_begin_[state];
      const uint32_t end = edge_begin_[state + 1];
      if (end - begin == 1) {
        if (edge_byte_[begin] == c) return edge_target_[begin];
      } else if (end > begin) {
        const auto first = edge_byte_.begin() + begin;
        const auto last = edge_byte_.begin() + end;
        const auto it = std::lower_bound(first, last, c);
        if (it != last && *it == c) return edge_target_[begin + (it - first)];
      }
      state = fail_[state];
    }
  }

  // The words of text that are held. An escape (\n, \u0009, %20) ends a word as a blank does,
  // since it stands for one.
  void FindWords(std::string_view text, std::vector<Range>* out) const {
    const size_t n = text.size();
    auto check = [&](size_t begin, size_t end) {
      const size_t size = end - begin;
      if (size >= shortest_word_ && size <= longest_word_ && words_.count(text.substr(begin, size)))
        out->push_back(Range{begin, end, internal::Mark::kPlain});
    };
    size_t word = 0;
    for (size_t i = 0; i < n;) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (IsWordByte(c)) {
        ++i;
        continue;
      }
      check(word, i);
      if (c == '\\' && i + 1 < n) {
        bool hex = text[i + 1] == 'u' && i + 6 <= n;
        for (size_t k = i + 2; hex && k < i + 6; ++k) hex = text::HexValue(text[k]) >= 0;
        i += hex ? 6 : 2;
      } else if (c == '%' && i + 3 <= n && text::HexValue(text[i + 1]) >= 0 &&
                 text::HexValue(text[i + 2]) >= 0) {
        i += 3;
      } else {
        ++i;
      }
      word = i;
    }
    if (word < n) check(word, n);
  }

  std::array<uint32_t, 256> root_{};
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> match_;  // the size of the longest held text that ends at a state
  std::vector<uint32_t> edge_begin_;
  std::vector<unsigned char> edge_byte_;
  std::vector<uint32_t> edge_target_;
  std::vector<std::string> word_texts_;         // the held words, owned: the set may change
  std::unordered_set<std::string_view> words_;  // views of word_texts_
  size_t shortest_word_ = SIZE_MAX;
  size_t longest_word_ = 0;
};

// The process-wide set of held texts, each with the number of holders, and the matcher of them,
// built when a text is masked after the set changed (so that many holds in a row build it once),
// which readers share without waiting for one another.
struct HeldSet {
  std::mutex mu;  // guards counts and version; taken by holders and by the build
  std::map<std::string, size_t, std::less<>> counts;
  uint64_t version = 0;          // counts each change of the set of texts
  std::shared_mutex matcher_mu;  // guards matcher and built; held only to copy or swap
  std::shared_ptr<const Matcher> matcher;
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

  std::shared_ptr<const Matcher> Current() {
    {
      std::shared_lock<std::shared_mutex> lock(matcher_mu);
      if (built == current.load()) return matcher;
    }
    std::lock_guard<std::mutex> lock(mu);
    {
      std::shared_lock<std::shared_mutex> read(matcher_mu);
      if (built == version) return matcher;
    }
    auto next = std::make_shared<const Matcher>(counts);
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

// The bytes besides letters and digits that a query or form writes as they are.
constexpr std::string_view kUnreserved = "-._~";

// The text with the hexadecimal digits of its percent escapes in lower case.
std::string LowerEscapes(std::string s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '%') continue;
    for (size_t k = i + 1; k <= i + 2; ++k) {
      if (s[k] >= 'A' && s[k] <= 'F') s[k] = static_cast<char>(s[k] - 'A' + 'a');
    }
    i += 2;
  }
  return s;
}

// How a JSON writer other than this system's own writes a string: which characters it writes as
// escapes, and in which case their hexadecimal digits stand.
struct JsonStyle {
  bool short_controls;  // \b \f \n \r \t for those five, \u00XX for the other controls
  bool html;            // < > & as \u00XX
  bool slash;           // / as \/
  bool non_ascii;       // every character beyond ASCII as \uXXXX (UTF-16 code units)
  bool upper;           // hexadecimal digits in upper case
};

// The styles of the writers that peers commonly use: the plain standard form; the ASCII-only
// form; that with \/; every \u escape in upper case; and every control character as a \u escape,
// in lower and in upper case.
constexpr JsonStyle kPeerStyles[] = {
    {true, false, false, false, false}, {true, false, false, true, false},
    {true, false, true, true, false},   {true, true, false, true, true},
    {false, true, false, false, false}, {false, false, false, true, true},
};

void AppendUnit(std::string* out, uint32_t unit, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  *out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) *out += hex[(unit >> shift) & 15];
}

std::string JsonWritten(std::string_view s, const JsonStyle& style) {
  static constexpr std::string_view kShort = "\b\f\n\r\t";
  static constexpr std::string_view kShortLetters = "bfnrt";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const utf8::CodePoint cp = utf8::At(s, i);
      if (!style.non_ascii || cp.value == utf8::kInvalid) {
        out.append(s.substr(i, cp.size));
      } else if (cp.value >= 0x10000) {
        const uint32_t v = static_cast<uint32_t>(cp.value) - 0x10000;
        AppendUnit(&out, 0xD800 + (v >> 10), style.upper);
        AppendUnit(&out, 0xDC00 + (v & 0x3FF), style.upper);
      } else {
        AppendUnit(&out, static_cast<uint32_t>(cp.value), style.upper);
      }
      i += cp.size;
      continue;
    }
    ++i;
    if (c == '"' || c == '\\' || (c == '/' && style.slash)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (const size_t k = kShort.find(static_cast<char>(c));
               style.short_controls && k != std::string_view::npos) {
      out += '\\';
      out += kShortLetters[k];
    } else if (c < 0x20 || (style.html && (c == '<' || c == '>' || c == '&'))) {
      AppendUnit(&out, c, style.upper);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The forms of one secret that are held: as written; escaped as a form or a query writes it (a
// blank as '+' or %20, the hexadecimal digits in either case); as this system's JSON writer puts it
// inside a string; and as the peers' writers of kPeerStyles do.
std::vector<std::string> FormsOf(std::string_view secret) {
  std::vector<std::string> forms{std::string(secret)};
  auto add = [&forms](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  for (bool plus : {true, false}) {
    std::string escaped = text::PercentEscaped(secret, kUnreserved, plus);
    add(LowerEscapes(escaped));
    add(std::move(escaped));
  }
  std::string quoted;
  json::AppendQuoted(&quoted, secret);
  add(quoted.substr(1, quoted.size() - 2));
  for (const JsonStyle& style : kPeerStyles) add(JsonWritten(secret, style));
  return forms;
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
  forms_ = other.forms_;
  AddHeld(forms_);
}

Secrets& Secrets::operator=(const Secrets& other) {
  if (this == &other) return *this;
  std::vector<std::string> copied;
  {
    std::lock_guard<std::mutex> lock(other.mu_);
    copied = other.forms_;
  }
  AddHeld(copied);
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  forms_ = std::move(copied);
  return *this;
}

Secrets::Secrets(Secrets&& other) noexcept {
  std::lock_guard<std::mutex> lock(other.mu_);
  forms_ = std::move(other.forms_);
  other.forms_.clear();
}

Secrets& Secrets::operator=(Secrets&& other) noexcept {
  if (this == &other) return *this;
  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(other.mu_);
    taken = std::move(other.forms_);
    other.forms_.clear();
  }
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  forms_ = std::move(taken);
  return *this;
}

void Secrets::Hold(std::string_view secret) {
  if (secret.size() < kMinHeldSecret) return;
  std::vector<std::string> forms = FormsOf(secret);
  AddHeld(forms);
  std::lock_guard<std::mutex> lock(mu_);
  forms_.insert(forms_.end(), forms.begin(), forms.end());
}

void Secrets::HoldBasic(std::string_view user, std::string_view password) {
  Hold(password);
  std::string joined;
  joined.reserve(user.size() + 1 + password.size());
  joined.append(user).append(":").append(password);
  std::vector<std::string> forms{base64::Encode(joined)};
  AddHeld(forms);
  std::lock_guard<std::mutex> lock(mu_);
  forms_.insert(forms_.end(), forms.begin(), forms.end());
}

void Secrets::Reset(std::initializer_list<std::string_view> secrets) {
  std::vector<std::string> forms;
  for (std::string_view secret : secrets) {
    if (secret.size() < kMinHeldSecret) continue;
    std::vector<std::string> more = FormsOf(secret);
    forms.insert(forms.end(), more.begin(), more.end());
  }
  // The new secrets are held before the old ones go, so that a secret kept by both is never
  // unmasked in between.
  AddHeld(forms);
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  forms_ = std::move(forms);
}

void Secrets::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
}

void Secrets::ClearLocked() {
  RemoveHeld(forms_);
  forms_.clear();
}

size_t LongestHeld() { return Held().longest.load(); }

void internal::AddHeldRanges(std::string_view text, std::vector<Range>* out) {
  HeldSet& set = Held();
  if (set.size.load() == 0 || text.empty()) return;
  set.Current()->Find(text, out);
}

}  // namespace platform::redact
