#include "platform/redact/redact.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/json/json.h"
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

constexpr internal::NameRule kNameRules[] = {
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

std::span<const internal::NameRule> internal::NameRules() { return kNameRules; }

uint8_t internal::UsesOf(std::string_view name) {
  uint8_t uses = 0;
  for (const NameRule& rule : NameRules()) {
    if (text::EqualFold(name, rule.name)) uses |= rule.uses;
  }
  return uses;
}

size_t internal::LongestName() {
  static constexpr size_t kLongest = [] {
    size_t n = 0;
    for (const internal::NameRule& rule : kNameRules) n = std::max(n, rule.name.size());
    return n;
  }();
  return kLongest;
}

namespace {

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

// A mark written in place of the bytes [begin, end) of a text, at [out_begin, out_end) of what
// is shown.
struct Placed {
  size_t begin;
  size_t end;
  size_t out_begin;
  size_t out_end;
};

// The text [0, limit) with the union of the ranges masked, at most bound bytes of it: ranges that
// meet are one, whose mark is that of the one that starts first (the longest of those, a rule's
// own mark before that of a held secret). The text is cut on its own positions: no byte of the
// text past limit is copied, a range that starts before it is shown as its whole mark where the
// mark fits the bound and left out whole where it does not, and the result never ends inside a
// UTF-8 sequence, so that no byte of what a range covers and no part of a mark is shown. Where
// each mark stands goes to placed, in ascending order.
MaskedPrefix Apply(std::string_view text, std::vector<Range> ranges, size_t limit, size_t bound,
                   std::vector<Placed>* placed) {
  limit = std::min(limit, text.size());
  placed->clear();
  MaskedPrefix out;
  if (ranges.empty() && limit == text.size() && text.size() <= bound) {
    out.text = std::string(text);
    out.covered = text.size();
    return out;
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    if (a.end != b.end) return a.end > b.end;
    return a.mark < b.mark;
  });
  out.text.reserve(std::min(limit, bound));
  size_t copied = 0;
  size_t mark_end = std::string_view::npos;  // where the last mark written ends in text
  // Copies text[copied, to) as far as the limit and the bound allow; false when it stopped short.
  auto copy = [&](size_t to) {
    size_t end = std::max(copied, std::min(to, limit));
    const size_t room = bound - out.text.size();
    if (end - copied > room) end = copied + room;
    if (end < to) end = std::max(copied, utf8::Floor(text, end));
    out.text.append(text.substr(copied, end - copied));
    copied = end;
    return end == to;
  };
  for (size_t i = 0; i < ranges.size();) {
    Range r = ranges[i];
    for (++i; i < ranges.size() && ranges[i].begin < r.end; ++i) {
      r.end = std::max(r.end, ranges[i].end);
    }
    r.end = std::min(r.end, text.size());
    // An empty range right after a mark (a password cut off inside a masked value) adds nothing.
    if (r.end <= copied && copied == mark_end) continue;
    const std::string_view mark = MarkText(r.mark);
    // A range that starts within the limit is shown as its mark wherever it ends: the rules saw
    // all of it, or it runs to the end of the text read and hides all that follows there.
    if (!copy(std::max(copied, r.begin)) || mark.size() > bound - out.text.size()) {
      out.covered = copied;
      return out;
    }
    const size_t out_begin = out.text.size();
    out.text.append(mark);
    placed->push_back(Placed{copied, std::max(copied, r.end), out_begin, out.text.size()});
    copied = std::max(copied, r.end);
    mark_end = copied;
  }
  copy(text.size());
  out.covered = copied;
  return out;
}

void AddStringValueRanges(std::string_view value, bool more, std::vector<Range>* out);

// True where masker masks a JSON value whose member's name the table gives kSecretMember: the
// value is masked whole.
bool IsSecretValue(Masker masker, std::string_view member) {
  return (masker == Masker::kStringValue || masker == Masker::kScalarValue) &&
         (UsesOf(member) & kSecretMember) != 0;
}

// The most bytes past the offset before which ranges matter that the rules other than the held
// pass read. A window kept long for a long held secret then costs them no more than a short one
// does: what they find past the offset is not shown, and what runs to the end of what they read
// is masked to it.
constexpr size_t kMostRuleReadAhead = 64 << 10;

// The places of a text that the rules of masker mask, found in one pass of each rule; more says
// that more of the text followed; member names the member whose value the text is, for the
// maskers of values. Only ranges that start before `before` matter: the held pass reads no
// further than those can reach, and the other rules read at most kMostRuleReadAhead past it.
std::vector<Range> RangesOf(Masker masker, std::string_view text, bool more,
                            std::string_view member, size_t before = kWhole) {
  std::vector<Range> ranges;
  if (IsSecretValue(masker, member)) {
    ranges.push_back(Range{0, text.size(), Mark::kPlain});
    return ranges;
  }
  internal::AddHeldRanges(text, &ranges, before);
  if (before < text.size() && text.size() - before > kMostRuleReadAhead) {
    text = text.substr(0, before + kMostRuleReadAhead);
    more = true;
  }
  switch (masker) {
    case Masker::kHeld:
      break;
    case Masker::kBody:
    case Masker::kScalarValue:
      AddMemberRanges(text, &ranges);
      [[fallthrough]];
    case Masker::kText:
      AddURLRanges(text, more, &ranges);
      break;
    case Masker::kURL:
      if (const std::optional<url::Range> password = URLPassword(text)) {
        ranges.push_back(Range{password->begin, password->end, Mark::kPassword});
      }
      AddQueryRanges(text, &ranges);
      break;
    case Masker::kStringValue:
      AddStringValueRanges(text, more, &ranges);
      break;
  }
  return ranges;
}

// True when the JSON writer writes every byte of value as itself.
bool WrittenAsItIs(std::string_view value) {
  for (const char c : value) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return true;
}

// Adds what kBody finds in the JSON string that writes value, the string's closing quote left off
// when more of the value followed, each range given back on value's own bytes: a range covers
// every character of value whose written form it touches.
void AddStringValueRanges(std::string_view value, bool more, std::vector<Range>* out) {
  std::string quoted = "\"";
  // The start of each character's written form in quoted, beside the character's start in value,
  // and the end of both at the back; none where each byte is written as itself, one place after
  // its own.
  std::vector<size_t> written;
  std::vector<size_t> given;
  if (WrittenAsItIs(value)) {
    quoted.append(value);
  } else {
    std::string one;
    for (size_t i = 0; i < value.size();) {
      const size_t size = static_cast<unsigned char>(value[i]) < 0x80
                              ? 1
                              : std::max<size_t>(1, utf8::At(value, i).size);
      written.push_back(quoted.size());
      given.push_back(i);
      one.clear();
      json::AppendQuoted(&one, value.substr(i, size));
      quoted.append(one, 1, one.size() - 2);
      i += size;
    }
    written.push_back(quoted.size());
    given.push_back(value.size());
  }
  if (!more) quoted += '"';
  // A place of quoted as a place of value: the start of the character whose written form holds it,
  // for a range's start; the end of the last character whose written form starts before it, for
  // its end.
  auto begin_of = [&](size_t at) {
    if (written.empty()) return at == 0 ? 0 : std::min(at - 1, value.size());
    const size_t first = std::upper_bound(written.begin(), written.end(), at) - written.begin();
    return given[first == 0 ? 0 : first - 1];
  };
  auto end_of = [&](size_t at) {
    if (written.empty()) return at == 0 ? 0 : std::min(at - 1, value.size());
    const size_t last = std::lower_bound(written.begin(), written.end(), at) - written.begin();
    return given[std::min(last, given.size() - 1)];
  };
  for (Range r : RangesOf(Masker::kBody, quoted, more, {})) {
    r.begin = begin_of(r.begin);
    r.end = end_of(r.end);
    out->push_back(r);
  }
}

// The end of text's last whole UTF-8 sequence: before a lead byte among its last three bytes whose
// sequence runs past the end.
size_t CompleteEnd(std::string_view text) {
  for (size_t back = 1; back <= std::min<size_t>(3, text.size()); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if (c < 0x80) break;
    if (c < 0xC0) continue;
    const size_t size = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return size > back ? text.size() - back : text.size();
  }
  return text.size();
}

// The held runs of the text shown that no range covers: the cut made them, since the held pass
// over the text shown reads it only up to the cut. A held word then stands alone where the cut
// falls right after it, and also where it falls inside an escape right after it: the bytes of the
// escape that the cut leaves ("&" or "&lowb" of "&lowbar;", "\u00" of "\u005f", through any
// layer) read as themselves, no word byte follows the word, and the run ends before the cut.
// shown holds runs in ascending order that neither meet nor overlap.
std::vector<Range> RunsTheCutMade(const std::vector<Range>& ranges,
                                  const std::vector<Range>& shown) {
  const std::vector<Range> masked = internal::UnionOf(ranges);
  std::vector<Range> made;
  size_t k = 0;
  for (const Range& run : shown) {
    while (k + 1 < masked.size() && masked[k + 1].begin <= run.begin) ++k;
    const bool covered =
        k < masked.size() && masked[k].begin <= run.begin && masked[k].end >= run.end;
    if (!covered) made.push_back(run);
  }
  return made;
}

// True where a mark in place of text[begin, end) may change how the bytes beside it read, so that
// a held secret may show there. Where some held text is a word: a word byte at the run's start
// after a byte that may end a word byte (a word byte, or the end of a reference or of a braced
// escape), or at its end before one that may start one (a word byte, or a backslash, percent or
// reference escape), joined a word of the text beside it, which now stands alone. And an escape
// that starts in the run may have taken bytes after it, which now read on their own. An escape of
// a quote (a doubled quote, the shells' quoting) goes on only in a quote, a backslash or an escape
// of one, so only where a byte that starts an escape follows the run; the others in any byte.
bool MayChangeWhatIsBeside(std::string_view text, size_t begin, size_t end) {
  if (begin >= end) return false;
  const auto byte = [text](size_t at) { return static_cast<unsigned char>(text[at]); };
  if (internal::HoldsAWord()) {
    const auto ends_word = [&](size_t at) {
      return internal::IsHeldWordByte(byte(at)) || byte(at) == ';' || byte(at) == '}';
    };
    const auto starts_word = [&](size_t at) {
      return internal::IsHeldWordByte(byte(at)) || byte(at) == '\\' || byte(at) == '%' ||
             byte(at) == '&';
    };
    if (begin > 0 && internal::IsHeldWordByte(byte(begin)) && ends_word(begin - 1)) return true;
    if (end < text.size() && internal::IsHeldWordByte(byte(end - 1)) && starts_word(end)) {
      return true;
    }
  }
  const bool escape_follows = end < text.size() && internal::StartsHeldEscape(byte(end));
  for (size_t k = begin; k < end; ++k) {
    const unsigned char c = byte(k);
    if (c == '\\' || c == '%' || c == '&') return true;
    if ((c == '\'' || c == '"') && escape_follows) return true;
  }
  return false;
}

// The held runs of what is shown that no mark covers, found beside the marks that were not read
// beside before (read notes those read where the mark may change what is beside it, by the bytes
// of the text they stand for), as ranges of the text: masking a run may change how the text beside
// it reads, so that a spelling of a held secret that the held pass read otherwise shows beside the
// mark (a backslash at the run's end that escaped the '&' of the reference after it; a held word
// joined to the run's word bytes).
//
// Such a spelling lies between the mark and the marks before and after it, within reach (the
// most bytes one match covers) of the mark before it, and within reach and one escape's bytes
// through every layer after it. Each mark is read beside in a window that reaches that far and
// a reach more on either side, or to the start of the mark before and the end of the mark after,
// whichever is nearer; windows that meet are read as one. A run found within a reach of a window's
// edge inside the text is left to the windows that hold it whole, as its reading may go on past
// the edge. So each byte shown is read again at most once a round.
std::vector<Range> RunsTheMarksMade(std::string_view text, std::string_view shown,
                                    const std::vector<Placed>& placed,
                                    std::set<std::pair<size_t, size_t>>* read) {
  std::vector<Range> made;
  const size_t reach = LongestHeld();
  if (reach == 0) return made;
  // The windows, in ascending order; open_from and open_to say that an edge falls inside the
  // text, not at a mark's edge or the end of what is shown, where the bytes read as they do there.
  struct Window {
    size_t from, to;
    bool open_from, open_to;
  };
  std::vector<Window> windows;
  for (size_t k = 0; k < placed.size(); ++k) {
    const Placed& p = placed[k];
    if (!MayChangeWhatIsBeside(text, p.begin, p.end)) continue;
    if (!read->insert({p.begin, p.end}).second) continue;
    const size_t floor = k == 0 ? 0 : placed[k - 1].out_begin;
    const size_t ceiling = k + 1 < placed.size() ? placed[k + 1].out_end : shown.size();
    const Window w{std::max(floor, p.out_begin - std::min(p.out_begin, 2 * reach)),
                   std::min(ceiling, p.out_end + 3 * reach), false, false};
    if (!windows.empty() && windows.back().to >= w.from) {
      windows.back().to = std::max(windows.back().to, w.to);
      windows.back().open_to = w.to < ceiling;
    } else {
      windows.push_back(Window{w.from, w.to, w.from > floor, w.to < ceiling});
    }
  }
  for (const Window& w : windows) {
    std::vector<Range> found;
    internal::AddHeldRanges(shown.substr(w.from, w.to - w.from), &found);
    for (Range f : found) {
      f.begin += w.from;
      f.end += w.from;
      if ((w.open_from && f.begin < w.from + reach) || (w.open_to && f.end + reach > w.to)) {
        continue;
      }
      // The first mark that ends past the run's start: a run that holds a mark's bytes is no
      // spelling that the mark left.
      const auto next = std::upper_bound(placed.begin(), placed.end(), f.begin,
                                         [](size_t at, const Placed& q) { return at < q.out_end; });
      if (next != placed.end() && next->out_begin < f.end) continue;
      // The bytes shown between two marks stand in the text right after the first of them.
      size_t begin = f.begin;
      size_t end = f.end;
      if (next != placed.begin()) {
        const Placed& q = *(next - 1);
        begin = q.end + (f.begin - q.out_end);
        end = q.end + (f.end - q.out_end);
        // A run right after a mark joins it, which keeps that mark's form.
        if (f.begin == q.out_end && q.end > q.begin) begin = q.end - 1;
      }
      made.push_back(Range{begin, end, Mark::kPlain});
    }
  }
  return made;
}

}  // namespace

std::vector<Range> internal::UnionOf(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::vector<Range> joined;
  for (const Range& r : ranges) {
    if (!joined.empty() && joined.back().end >= r.begin) {
      joined.back().end = std::max(joined.back().end, r.end);
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}

bool HasUse(std::string_view name, NameUse use) { return (UsesOf(name) & use) != 0; }

std::string HeaderValue(std::string_view name, std::string_view value) {
  if (!HasUse(name, kShownHeader)) return std::string(kMark);
  return Bounded(Masker::kText, value);
}

MaskedPrefix MaskPrefix(Masker masker, std::string_view text, size_t bound, bool more,
                        std::string_view member) {
  // Where more follows, a held secret that starts before the last LongestHeld() bytes read ends
  // among them: the text is shown no further than that, nor into a UTF-8 sequence that the end
  // of what was read cuts.
  const size_t margin = more ? LongestHeld() : 0;
  size_t limit = std::min(bound, text.size() - std::min(text.size(), margin));
  if (more) limit = std::min(limit, CompleteEnd(text));
  std::vector<Range> ranges = RangesOf(masker, text, more, member, limit);
  std::vector<Placed> placed;
  MaskedPrefix prefix = Apply(text, ranges, limit, bound, &placed);
  // A spelling of a held secret that shows beside a mark, since the mark changed how the text
  // beside it reads, is masked too (RunsTheMarksMade); its mark may change what is beside it in
  // turn, so each new mark is read beside in the next round.
  //
  // A held word that the cut leaves standing alone is masked, since a reader cannot see that it
  // goes on: the held pass over the text shown finds it at the text's end, or before an escape
  // that the cut splits (RunsTheCutMade). Its mark moves the cut: before the word where the mark
  // does not fit; past it where the mark is shorter than the word and marks before it made the
  // text shown longer than what they stand for, so that the cut fell short of the bound. The new
  // cut may leave another held word alone, so this is done again at each cut until the cut makes
  // none. Each round masks a range that no earlier one covers, so the rounds end; they are few,
  // since each needs a held word that ends right where the marks before it bring the cut.
  std::set<std::pair<size_t, size_t>> read;
  for (;;) {
    std::vector<Range> made = RunsTheMarksMade(text, prefix.text, placed, &read);
    if (made.empty() && prefix.covered < text.size()) {
      std::vector<Range> shown;
      internal::AddHeldRanges(text.substr(0, prefix.covered), &shown);
      made = RunsTheCutMade(ranges, shown);
    }
    if (made.empty()) break;
    ranges.insert(ranges.end(), made.begin(), made.end());
    prefix = Apply(text, ranges, limit, bound, &placed);
  }
  return prefix;
}

size_t Window(size_t bound) {
  const size_t margin = LongestHeld();
  return bound >= kWhole - margin ? kWhole : bound + margin;
}

size_t StreamWindow(size_t bound) {
  const size_t margin = std::min(LongestHeld(), kMostStreamReadAhead);
  return bound >= kWhole - margin ? kWhole : bound + margin;
}

size_t MaskedCut(std::string_view masked, size_t bound) {
  if (bound >= masked.size()) return masked.size();
  size_t cut = utf8::Floor(masked, bound);
  // A cut inside a mark goes back to its start, once for each mark: the start of "[REDACTED]" may
  // lie inside the quoted mark that holds it, which is looked for last.
  for (const std::string_view mark : {kPasswordMark, kMark, kQuotedMark}) {
    for (size_t start = cut - std::min(cut, mark.size() - 1); start < cut; ++start) {
      if (masked.compare(start, mark.size(), mark) == 0) {
        cut = start;
        break;
      }
    }
  }
  return cut;
}

std::string Bounded(Masker masker, std::string_view text, size_t bound, std::string_view member) {
  // A secret member's value is one mark, whatever its size: nothing of it is read.
  const size_t window =
      IsSecretValue(masker, member) ? text.size() : std::min(Window(bound), text.size());
  MaskedPrefix prefix =
      MaskPrefix(masker, text.substr(0, window), bound, window < text.size(), member);
  if (prefix.covered < text.size()) prefix.text += text::LeftOutNote(text.size() - prefix.covered);
  return std::move(prefix.text);
}

}  // namespace platform::redact
