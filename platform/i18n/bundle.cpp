/*
 * Stores message templates per language and turns a message id into finished text. Catalogues come
 * as JSON bytes or as sorted arrays, and both become layers under a normalised tag in
 * translations_. A TranslatorFunc call passes through Bundle::Fill to FindLocked, which searches
 * the newest layer first, and then FillTemplate inserts the values. Adding takes mu_ exclusively,
 * while look-ups share it for as long as they use a view into a layer. Tags have to be normalised
 * before they serve as keys, or "de_DE" and "de-de" would be two languages.
 */
#include "platform/i18n/bundle.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/gzip/gzip.h"

namespace platform::i18n {
namespace {

// Languages with plural rules (the CLDR set); a tag counts when it or a shorter form is one.
constexpr std::string_view kKnownLanguages[] = {
    "af",  "ak",  "am",  "ar",  "as",  "asa", "ast", "az",  "be",  "bem", "bez", "bg",  "bh",
    "bm",  "bn",  "bo",  "br",  "brx", "bs",  "ca",  "ce",  "cgg", "chr", "ckb", "cs",  "cy",
    "da",  "de",  "dsb", "dv",  "dz",  "ee",  "el",  "en",  "eo",  "es",  "et",  "eu",  "fa",
    "ff",  "fi",  "fil", "fo",  "fr",  "fur", "fy",  "ga",  "gd",  "gl",  "gsw", "gu",  "guw",
    "gv",  "ha",  "haw", "he",  "hi",  "hr",  "hsb", "hu",  "hy",  "id",  "ig",  "ii",  "in",
    "io",  "is",  "it",  "iu",  "iw",  "ja",  "jbo", "jgo", "ji",  "jmc", "jv",  "jw",  "ka",
    "kab", "kaj", "kcg", "kde", "kea", "kk",  "kkj", "kl",  "km",  "kn",  "ko",  "ks",  "ksb",
    "ksh", "ku",  "kw",  "ky",  "lag", "lb",  "lg",  "lkt", "ln",  "lo",  "lt",  "lv",  "mas",
    "mg",  "mgo", "mk",  "ml",  "mn",  "mo",  "mr",  "ms",  "mt",  "my",  "nah", "naq", "nb",
    "nd",  "ne",  "nl",  "nn",  "nnh", "no",  "nqo", "nr",  "nso", "ny",  "nyn", "om",  "or",
    "os",  "pa",  "pap", "pl",  "prg", "ps",  "pt",  "rm",  "ro",  "rof", "ru",  "rwk", "sah",
    "saq", "sdh", "se",  "seh", "ses", "sg",  "sh",  "shi", "si",  "sk",  "sl",  "sma", "smi",
    "smj", "smn", "sms", "sn",  "so",  "sq",  "sr",  "ss",  "ssy", "st",  "sv",  "sw",  "syr",
    "ta",  "te",  "teo", "th",  "ti",  "tig", "tk",  "tl",  "tn",  "to",  "tr",  "ts",  "tzm",
    "ug",  "uk",  "ur",  "uz",  "ve",  "vi",  "vo",  "vun", "wa",  "wae", "wo",  "xh",  "xog",
    "yi",  "yo",  "zh",  "zu",
};

// Compares the whole tag with lower-case entries, so the caller normalises first. "de-de" is not
// found here; IsKnownLanguage shortens it to "de".
bool IsKnownExact(std::string_view tag) {
  return std::find(std::begin(kKnownLanguages), std::end(kKnownLanguages), tag) !=
         std::end(kKnownLanguages);
}

// The result is a view into the caller's text and must not outlive it. Text made only of blanks
// gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The cast matters because std::isalnum is undefined for negative values, which the bytes of
// non-ASCII UTF-8 text have where char is signed.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Used only inside an assert, which disappears under NDEBUG; the attribute prevents an
// unused-function warning in such builds.
[[maybe_unused]] bool IdBefore(const CompiledMessage& a, const CompiledMessage& b) {
  return a.id < b.id;
}

}  // namespace

std::string TranslatorFunc::operator()(std::string_view id) const {
  static const Values kNone;
  return (*this)(id, kNone);
}

// bundle_ is a plain pointer without ownership, so the bundle must outlive the functions bound to
// it.
std::string TranslatorFunc::operator()(std::string_view id, const Values& values) const {
  if (bundle_ == nullptr) return std::string(id);
  std::optional<std::string> filled = bundle_->Fill(language_, id, values);
  // Emptiness is tested after filling, so "{{.X}}" with an empty X also falls back to the id.
  if (!filled || filled->empty()) return std::string(id);
  // *filled is part of a local object rather than a local itself, so without the move the text
  // would be copied.
  return std::move(*filled);
}

Bundle& Bundle::Default() {
  static Bundle* bundle = new Bundle();  // never destroyed: used until the process ends
  return *bundle;
}

error::Outcome<std::string> CatalogueLanguage(std::string_view file_name) {
  std::string_view base = file_name;
  if (size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  // Without a dot find gives npos and substr takes the whole name, so "pt_BR" becomes "pt-br".
  std::string language = NormalizeTag(base.substr(0, base.find('.')));
  if (language.empty() || !IsKnownLanguage(language)) {
    return error::Fail<std::string>(
        error::Error("no language found in \"" + std::string(file_name) + "\""));
  }
  return error::Ok(std::move(language));
}

// Both steps that can fail run before the bundle is touched, so an error leaves it as it was. A
// valid but empty array still registers the language.
error::Error Bundle::AddCatalogue(std::string_view file_name, std::string_view bytes) {
  auto language = CatalogueLanguage(file_name);
  if (!language.ok()) return language.error;
  auto parsed = ParseCatalogue(bytes);
  if (!parsed.ok()) return parsed.error;
  AddTranslations(language.value, parsed.value);
  return {};
}

void Bundle::AddTranslations(std::string_view language,
                             const std::map<std::string, std::string>& items) {
  std::string tag = NormalizeTag(language);
  std::unique_lock lock(mu_);
  std::vector<Layer>& layers = translations_[tag];
  // New ids go into the last layer only if that one is parsed. On top of a compiled layer a new
  // one is needed: FindLocked ignores the parsed map of a layer with compiled messages, and ids
  // put in an older layer would be hidden by equal compiled ones.
  if (layers.empty() || !layers.back().compiled.empty()) layers.emplace_back();
  for (const auto& [id, text] : items) layers.back().parsed[id] = text;
}

void Bundle::AddCompiledCatalogue(std::string_view language,
                                  std::span<const CompiledMessage> messages) {
  // FindLocked uses a binary search, which could miss ids that are present but out of order.
  assert(std::is_sorted(messages.begin(), messages.end(), IdBefore));
  std::string tag = NormalizeTag(language);
  std::unique_lock lock(mu_);
  // This creates the language's entry even when messages is empty, so HasLanguage then answers
  // true, as it does after an empty parsed catalogue.
  std::vector<Layer>& layers = translations_[tag];
  if (messages.empty()) return;  // a layer with no messages would read as a parsed one
  layers.push_back(Layer{{}, messages});
}

// The tag is normalised once here because Fill and Template use it as given. Nothing is looked up
// yet, so the function may be made before its language has any catalogue and will see those added
// later.
TranslatorFunc Bundle::Tfunc(std::string_view language) const {
  return TranslatorFunc(this, NormalizeTag(language));
}

// Only the full tag counts: with just "de-de" added, "de" is not found.
bool Bundle::HasLanguage(std::string_view language) const {
  std::shared_lock lock(mu_);
  return translations_.find(NormalizeTag(language)) != translations_.end();
}

std::vector<std::string> Bundle::Languages() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& entry : translations_) out.push_back(entry.first);
  return out;
}

// The caller holds mu_ and passes a tag that is already normalised.
std::optional<std::string_view> Bundle::FindLocked(std::string_view language,
                                                   std::string_view id) const {
  auto lang = translations_.find(language);
  if (lang == translations_.end()) return std::nullopt;
  for (auto layer = lang->second.rbegin(); layer != lang->second.rend(); ++layer) {
    // An empty span marks a parsed layer, which is why AddCompiledCatalogue never stores an empty
    // one.
    if (layer->compiled.empty()) {
      auto it = layer->parsed.find(id);
      if (it != layer->parsed.end()) return it->second;
      continue;
    }
    auto it =
        std::lower_bound(layer->compiled.begin(), layer->compiled.end(), id,
                         [](const CompiledMessage& m, std::string_view key) { return m.id < key; });
    // lower_bound stops at the first id not less than the wanted one, which may be a different id.
    // With "FAILED" and "OK" stored, "FAILEE" lands on "OK", so equality must be checked.
    if (it != layer->compiled.end() && it->id == id) return it->translation;
  }
  return std::nullopt;
}

// Copies the template while the lock is held, so the result stays valid whatever is added
// afterwards.
std::shared_ptr<const std::string> Bundle::Template(std::string_view language,
                                                    std::string_view id) const {
  std::shared_lock lock(mu_);
  std::optional<std::string_view> text = FindLocked(language, id);
  if (!text) return nullptr;
  return std::make_shared<const std::string>(*text);
}

std::optional<std::string> Bundle::Fill(std::string_view language, std::string_view id,
                                        const Values& values) const {
  // The lock must last through FillTemplate, since text points into a layer that a writer could
  // overwrite.
  std::shared_lock lock(mu_);
  std::optional<std::string_view> text = FindLocked(language, id);
  if (!text) return std::nullopt;
  return FillTemplate(*text, values);
}

error::Outcome<std::map<std::string, std::string>> ParseCatalogue(std::string_view bytes) {
  using Out = std::map<std::string, std::string>;
  // The final false turns off exceptions; a syntax error then yields a discarded value, tested
  // next.
  nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) return error::Fail<Out>(error::Error("catalogue is not valid JSON"));
  if (!doc.is_array()) {
    return error::Fail<Out>(error::Error("catalogue is not a JSON array of translations"));
  }
  Out out;
  size_t index = 0;
  for (const auto& item : doc) {
    auto id = item.is_object() ? item.find("id") : item.end();
    auto text = item.is_object() ? item.find("translation") : item.end();
    // The order of the tests matters: the iterators may be dereferenced only once they are known
    // not to be end().
    if (!item.is_object() || id == item.end() || !id->is_string() || text == item.end() ||
        !text->is_string()) {
      return error::Fail<Out>(
          error::Error("catalogue entry " + std::to_string(index) +
                       " is not an object with the texts \"id\" and \"translation\""));
    }
    // When an id is repeated within one catalogue, its last translation wins.
    out[id->get<std::string>()] = text->get<std::string>();
    ++index;
  }
  return error::Ok(std::move(out));
}

std::string FillTemplate(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find("{{", pos);
    // On a missing "{{" or "}}" the loop stops, and the append after it copies the remaining text
    // unchanged.
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    // For "{{ .A }}" open is 0 and close is 6, so the four characters between them trim to ".A",
    // the name is "A", and scanning resumes at 8.
    std::string_view inner = TrimBlanks(text.substr(open + 2, close - open - 2));
    bool is_field = inner.size() > 1 && inner[0] == '.' &&
                    std::all_of(inner.begin() + 1, inner.end(), IsNameChar);
    auto value = is_field ? values.find(inner.substr(1)) : values.end();
    if (value != values.end()) {
      out.append(value->second);
    } else {
      out.append(text.substr(open, close + 2 - open));
    }
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// Works byte by byte; the cast keeps std::tolower within its allowed range.
std::string NormalizeTag(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Cuts the tag at its last "-" until a form is known: "zh-hant-tw", "zh-hant", then "zh". For
// "utf-8" it tries "utf" too, finds no further dash and answers false.
bool IsKnownLanguage(std::string_view tag) {
  std::string t = NormalizeTag(tag);
  std::string_view sub = t;
  while (true) {
    if (IsKnownExact(sub)) return true;
    size_t dash = sub.rfind('-');
    if (dash == std::string_view::npos) return false;
    sub = sub.substr(0, dash);
  }
}

std::vector<std::string> ParseLanguageTags(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t start = 0;
  // The loop ends because start becomes text.size() + 1 after the last piece. Splitting "fr;q=0.8"
  // gives "fr", "q=0" and "8", and the last two drop out as unknown languages, so weights have no
  // effect on the order.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;.", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = TrimBlanks(text.substr(start, end - start));
    if (!piece.empty() && IsKnownLanguage(piece)) {
      std::string tag = NormalizeTag(piece);
      // The set only detects repeats; the vector keeps the order of first appearance.
      if (seen.insert(tag).second) out.push_back(tag);
    }
    start = end + 1;
  }
  return out;
}

// The asset's name is added to the cause only on failure; a success is passed on unchanged.
error::Outcome<std::string> ReadPackedAsset(std::string_view data, std::string_view name) {
  auto plain = gzip::Decompress(data);
  if (plain.error) {
    return error::Fail<std::string>(
        error::Error("Read \"" + std::string(name) + "\": " + plain.error.Message()));
  }
  return plain;
}

}  // namespace platform::i18n
