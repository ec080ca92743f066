#include "platform/redact/redact.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/redact/ranges.h"
#include "platform/text/bounded.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace platform::redact {

namespace {

using internal::Mark;
using internal::Range;

// The masker's one table. Headers of the protocol and of this system that never carry a
// credential are shown; whatever header is not listed is masked. The secret names are the members
// and query parameters that hold keys, passwords and tokens: the IAM API key of a replication
// database, client secrets, access, refresh and identity tokens.
constexpr uint8_t kSecretName = kSecretMember | kSecretQuery;
constexpr NameRule kNameRules[] = {
    {"Accept", kShownHeader},
    {"Accept-Charset", kShownHeader},
    {"Accept-Encoding", kShownHeader},
    {"Accept-Language", kShownHeader},
    {"Accept-Ranges", kShownHeader},
    {"Age", kShownHeader},
    {"Allow", kShownHeader},
    {"Cache-Control", kShownHeader},
    {"Connection", kShownHeader},
    {"Content-Disposition", kShownHeader},
    {"Content-Encoding", kShownHeader},
    {"Content-Language", kShownHeader},
    {"Content-Length", kShownHeader},
    {"Content-Location", kShownHeader},
    {"Content-Range", kShownHeader},
    {"Content-Type", kShownHeader},
    {"Date", kShownHeader},
    {"ETag", kShownHeader},
    {"Expect", kShownHeader},
    {"Expires", kShownHeader},
    {"Host", kShownHeader},
    {"If-Match", kShownHeader},
    {"If-Modified-Since", kShownHeader},
    {"If-None-Match", kShownHeader},
    {"If-Range", kShownHeader},
    {"If-Unmodified-Since", kShownHeader},
    {"Keep-Alive", kShownHeader},
    {"Last-Modified", kShownHeader},
    {"Link", kShownHeader},
    {"Location", kShownHeader},
    {"Max-Forwards", kShownHeader},
    {"Pragma", kShownHeader},
    {"Range", kShownHeader},
    {"Referer", kShownHeader},
    {"Retry-After", kShownHeader},
    {"Server", kShownHeader},
    {"TE", kShownHeader},
    {"Trailer", kShownHeader},
    {"Transfer-Encoding", kShownHeader},
    {"Upgrade", kShownHeader},
    {"User-Agent", kShownHeader},
    {"Vary", kShownHeader},
    {"Via", kShownHeader},
    {"Warning", kShownHeader},
    {"WWW-Authenticate", kShownHeader},
    {"X-Halcyr-SDK-Analytics", kShownHeader},
    {"X-Original-User-Agent", kShownHeader},
    {"access_token", kSecretName},
    {"api_key", kSecretName},
    {"apikey", kSecretName},
    {"client_secret", kSecretName},
    {"delegated_refresh_token", kSecretName},
    {"iam_token", kSecretName},
    {"id_token", kSecretName},
    {"passcode", kSecretName},
    {"password", kSecretName},
    {"refresh_token", kSecretName},
    {"token", kSecretName},
    {"uaa_client_secret", kSecretName},
    {"headers", kHeadersMap},
    {"source", kHeadersHolder},
    {"target", kHeadersHolder},
};

}  // namespace

uint8_t internal::UsesOf(std::string_view name) {
  uint8_t uses = 0;
  for (const NameRule& rule : kNameRules) {
    if (text::EqualFold(name, rule.name)) uses |= rule.uses;
  }
  return uses;
}

size_t internal::LongestName() {
  static constexpr size_t kLongest = [] {
    size_t n = 0;
    for (const NameRule& rule : kNameRules) n = std::max(n, rule.name.size());
    return n;
  }();
  return kLongest;
}

namespace {

using internal::AddLineRanges;
using internal::AddMemberRanges;
using internal::AddQueryRanges;
using internal::AddURLRanges;
using internal::UsesOf;

constexpr std::string_view kQuotedMark = "\"[REDACTED]\"";

std::string_view MarkText(Mark mark) {
  switch (mark) {
    case Mark::kQuoted:
      return kQuotedMark;
    case Mark::kPassword:
      return kPasswordMark;
    case Mark::kPlain:
      break;
  }
  return kMark;
}

// A masked text, and how many bytes of the given text it covers.
struct Masked {
  std::string text;
  size_t covered = 0;
};

// The text with the union of the ranges masked, at most bound bytes of it: ranges that meet are
// one, whose mark is that of the one that starts first (the longest of those, a rule's own mark
// before that of a held secret). Where the bound falls, the text ends before the range or the
// UTF-8 sequence it would cut.
Masked Apply(std::string_view text, std::vector<Range> ranges, size_t bound) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    if (a.end != b.end) return a.end > b.end;
    return a.mark < b.mark;
  });
  Masked out;
  if (ranges.empty() && text.size() <= bound) {
    out.text = std::string(text);
    out.covered = text.size();
    return out;
  }
  out.text.reserve(std::min(text.size(), bound));
  size_t copied = 0;
  // Copies text[copied, to) as far as the bound allows; false when it stopped at the bound.
  auto copy = [&](size_t to) {
    const size_t room = bound - out.text.size();
    if (to - copied <= room) {
      out.text.append(text.substr(copied, to - copied));
      copied = to;
      return true;
    }
    const size_t cut = std::max(copied, utf8::Floor(text, copied + room));
    out.text.append(text.substr(copied, cut - copied));
    copied = cut;
    return false;
  };
  for (size_t i = 0; i < ranges.size();) {
    Range r = ranges[i];
    for (++i; i < ranges.size() && ranges[i].begin < r.end; ++i) {
      r.end = std::max(r.end, ranges[i].end);
    }
    if (!copy(r.begin)) {
      out.covered = copied;
      return out;
    }
    const std::string_view mark = MarkText(r.mark);
    if (mark.size() > bound - out.text.size()) {
      out.covered = copied;
      return out;
    }
    out.text.append(mark);
    copied = std::max(copied, std::min(r.end, text.size()));
  }
  copy(text.size());
  out.covered = copied;
  return out;
}

// What masker finds in text; cut says that more of the text followed.
std::vector<Range> RangesOf(Masker masker, std::string_view text, bool cut) {
  std::vector<Range> ranges;
  internal::AddHeldRanges(text, &ranges);
  if (masker == Masker::kHeld) return ranges;
  AddURLRanges(text, cut, &ranges);
  if (masker == Masker::kBody) AddMemberRanges(text, &ranges);
  return ranges;
}

std::string MaskAll(Masker masker, std::string_view text) {
  return Apply(text, RangesOf(masker, text, false), std::string_view::npos).text;
}

}  // namespace

std::span<const NameRule> NameRules() { return kNameRules; }

bool HasUse(std::string_view name, NameUse use) { return (UsesOf(name) & use) != 0; }

bool IsShownHeader(std::string_view name) { return HasUse(name, kShownHeader); }

std::string HeaderValue(std::string_view name, std::string_view value) {
  if (!IsShownHeader(name)) return std::string(kMark);
  return URLs(value);
}

std::string HeaderLines(std::string_view lines) {
  std::vector<Range> ranges;
  internal::AddHeldRanges(lines, &ranges);
  bool masked = false;
  for (size_t begin = 0; begin < lines.size();) {
    size_t lf = lines.find('\n', begin);
    if (lf == std::string_view::npos) lf = lines.size();
    AddLineRanges(lines, begin, lf, &masked, &ranges);
    begin = lf + 1;
  }
  return Apply(lines, std::move(ranges), std::string_view::npos).text;
}

std::string MaskHeld(std::string_view text) { return MaskAll(Masker::kHeld, text); }

std::string URLs(std::string_view text) { return MaskAll(Masker::kText, text); }

std::string Text(std::string_view text) { return URLs(text); }

std::string URL(std::string_view url) {
  std::vector<Range> ranges;
  internal::AddHeldRanges(url, &ranges);
  if (const std::optional<url::Range> password = URLPassword(url)) {
    ranges.push_back(Range{password->begin, password->end, Mark::kPassword});
  }
  AddQueryRanges(url, &ranges);
  return Apply(url, std::move(ranges), std::string_view::npos).text;
}

std::string Body(std::string_view body) { return MaskAll(Masker::kBody, body); }

MaskedPrefix MaskPrefix(Masker masker, std::string_view text, size_t bound, bool cut) {
  Masked masked = Apply(text, RangesOf(masker, text, cut), bound);
  return MaskedPrefix{std::move(masked.text), masked.covered};
}

std::string Bounded(Masker masker, std::string_view text, size_t bound) {
  const size_t margin = LongestHeld();
  const size_t window =
      bound >= text.size() - std::min(text.size(), margin) ? text.size() : bound + margin;
  MaskedPrefix prefix = MaskPrefix(masker, text.substr(0, window), bound, window < text.size());
  if (prefix.covered < text.size()) prefix.text += text::LeftOutNote(text.size() - prefix.covered);
  return std::move(prefix.text);
}

}  // namespace platform::redact
