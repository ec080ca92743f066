#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>

#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace platform::redact {
namespace {

// The process-wide set of held texts, each with the number of holders, and a snapshot of them,
// longest first, that readers take without waiting for one another.
struct HeldSet {
  std::mutex mu;  // guards counts; taken by holders only
  std::map<std::string, size_t, std::less<>> counts;
  std::shared_mutex snapshot_mu;  // guards snapshot; held only to copy or swap the pointer
  std::shared_ptr<const std::vector<std::string>> snapshot =
      std::make_shared<const std::vector<std::string>>();
  std::atomic<size_t> size{0};
  std::atomic<size_t> longest{0};  // the size of the longest held text

  std::shared_ptr<const std::vector<std::string>> Snapshot() {
    std::shared_lock<std::shared_mutex> lock(snapshot_mu);
    return snapshot;
  }

  void Rebuild() {
    auto next = std::make_shared<std::vector<std::string>>();
    next->reserve(counts.size());
    for (const auto& entry : counts) next->push_back(entry.first);
    std::stable_sort(next->begin(), next->end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    const size_t longest_now = next->empty() ? 0 : next->front().size();
    {
      std::unique_lock<std::shared_mutex> lock(snapshot_mu);
      snapshot = std::move(next);
    }
    size.store(counts.size());
    longest.store(longest_now);
  }
};

HeldSet& Held() {
  static HeldSet* set = new HeldSet();  // never destroyed: holders may go after exit begins
  return *set;
}

// The text as a JSON writer puts it inside a string: '"' and '\\' escaped, control characters
// and the HTML-sensitive '<', '>', '&' as \u00XX.
std::string JsonEscaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The bytes besides letters and digits that a query or form writes as they are.
constexpr std::string_view kUnreserved = "-._~";

// The forms of one secret that are held: as written, and escaped as a form, a query and JSON
// would write it.
std::vector<std::string> FormsOf(std::string_view secret) {
  std::vector<std::string> forms{std::string(secret)};
  for (std::string form : {text::PercentEscaped(secret, kUnreserved, true),
                           text::PercentEscaped(secret, kUnreserved, false), JsonEscaped(secret)}) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
  }
  return forms;
}

void AddHeld(const std::vector<std::string>& texts) {
  HeldSet& set = Held();
  std::lock_guard<std::mutex> lock(set.mu);
  bool changed = false;
  for (const std::string& text : texts) {
    size_t& count = set.counts[text];
    changed = changed || count == 0;
    ++count;
  }
  if (changed) set.Rebuild();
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
  if (changed) set.Rebuild();
}

}  // namespace

Secrets::~Secrets() { Clear(); }

Secrets::Secrets(const Secrets& other) {
  std::lock_guard<std::mutex> lock(other.mu_);
  held_ = other.held_;
  AddHeld(held_);
}

Secrets& Secrets::operator=(const Secrets& other) {
  if (this == &other) return *this;
  std::vector<std::string> copied;
  {
    std::lock_guard<std::mutex> lock(other.mu_);
    copied = other.held_;
  }
  AddHeld(copied);
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  held_ = std::move(copied);
  return *this;
}

Secrets::Secrets(Secrets&& other) noexcept {
  std::lock_guard<std::mutex> lock(other.mu_);
  held_ = std::move(other.held_);
  other.held_.clear();
}

Secrets& Secrets::operator=(Secrets&& other) noexcept {
  if (this == &other) return *this;
  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(other.mu_);
    taken = std::move(other.held_);
    other.held_.clear();
  }
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  held_ = std::move(taken);
  return *this;
}

void Secrets::Hold(std::string_view secret) {
  if (secret.size() < kMinHeldSecret) return;
  std::vector<std::string> forms = FormsOf(secret);
  AddHeld(forms);
  std::lock_guard<std::mutex> lock(mu_);
  held_.insert(held_.end(), forms.begin(), forms.end());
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
  held_ = std::move(forms);
}

void Secrets::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
}

void Secrets::ClearLocked() {
  RemoveHeld(held_);
  held_.clear();
}

size_t LongestHeld() { return Held().longest.load(); }

std::string HeldSecrets(std::string_view text) {
  HeldSet& set = Held();
  if (set.size.load() == 0 || text.empty()) return std::string(text);
  const std::shared_ptr<const std::vector<std::string>> secrets = set.Snapshot();
  // Every place a secret stands, found in the text as given (so that the mark itself is never
  // searched), then the covered ranges joined and each written once as the mark.
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const std::string& secret : *secrets) {
    for (size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + 1)) {
      ranges.emplace_back(at, at + secret.size());
    }
  }
  if (ranges.empty()) return std::string(text);
  std::sort(ranges.begin(), ranges.end());
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t i = 0; i < ranges.size();) {
    size_t begin = ranges[i].first;
    size_t end = ranges[i].second;
    for (++i; i < ranges.size() && ranges[i].first <= end; ++i)
      end = std::max(end, ranges[i].second);
    out.append(text.substr(copied, begin - copied));
    out.append(kMark);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace platform::redact
