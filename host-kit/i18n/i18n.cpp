/*
 * Looks up translated messages through one process-wide translator and picks catalogues for
 * locales. T, CurrentT and SetT share the function held by Current, which loads English on first
 * use. Tfunc turns locale texts into tags, matches them against the embedded asset names and has
 * LoadAsset add the chosen catalogue to the bundle before asking for its function. Calling Tfunc
 * alone leaves T unchanged until its result is passed to SetT.
 */
#include "host-kit/i18n/i18n.h"

#include <algorithm>
#include <string>

#include "host-kit/resources/resources.h"
#include "platform/process/exit.h"

namespace host_kit::i18n {
namespace {

constexpr std::string_view kEnglishAsset = "i18n/resources/en_US.all.json";
constexpr std::string_view kSuffix = ".all.json";

platform::i18n::Bundle& TheBundle() { return platform::i18n::Bundle::Default(); }

TranslatorFunc English() { return TheBundle().Tfunc("en_US"); }

// The kit's T, English from first use on.
TranslatorFunc& Current() {
  // The static initialiser runs once, even with several threads calling; the object is not
  // deleted, so it stays usable while other statics are destroyed. English must be loaded first
  // because Tfunc answers "en_US" without loading anything.
  static TranslatorFunc* current = [] {
    LoadAsset(kEnglishAsset);
    return new TranslatorFunc(Tfunc({"en_US"}));
  }();
  return *current;
}

// Shortens the tag one part at a time from the right: "zh-hant-tw" gives "zh-hant-tw", "zh-hant",
// "zh".
std::vector<std::string> Candidates(const std::string& tag) {
  std::vector<std::string> out;
  std::string current = tag;
  while (true) {
    out.push_back(current);
    size_t dash = current.rfind('-');
    if (dash == std::string::npos) break;
    current.resize(dash);
  }
  return out;
}

}  // namespace

std::string T(std::string_view id) { return Current()(id); }

std::string T(std::string_view id, const Values& values) { return Current()(id, values); }

const TranslatorFunc& CurrentT() { return Current(); }

void SetT(TranslatorFunc t) { Current() = std::move(t); }

std::string NormalizeLocale(std::string_view locale) {
  return platform::i18n::NormalizeTag(locale);
}

std::map<std::string, std::string> SupportedLocales() {
  std::map<std::string, std::string> out;
  for (const std::string& name : resources::AssetNames()) {
    std::string base = name.substr(name.find_last_of('/') + 1);
    if (base.size() >= kSuffix.size() &&
        base.compare(base.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      base.resize(base.size() - kSuffix.size());
    }
    out[NormalizeLocale(base)] = name;
  }
  return out;
}

bool LoadAsset(std::string_view asset_name) {
  // The messages compiled from the embedded file: nothing to unpack or parse at start.
  auto messages = resources::CompiledMessages(asset_name);
  if (!messages.ok()) {
    platform::process::ExitWithMessage(
        "Could not load asset '" + std::string(asset_name) + "': " + messages.error.Message(), 2);
    return false;
  }
  auto language = platform::i18n::CatalogueLanguage(asset_name);
  if (!language.ok()) {
    platform::process::ExitWithMessage("Could not load translations '" + std::string(asset_name) +
                                           "': " + language.error.Message(),
                                       2);
    return false;
  }
  TheBundle().AddCompiledCatalogue(language.value, messages.value);
  return true;
}

TranslatorFunc Tfunc(const std::vector<std::string>& locales) {
  TranslatorFunc fallback = English();
  const std::map<std::string, std::string> supported = SupportedLocales();
  for (const std::string& locale : locales) {
    if (locale.empty()) continue;
    if (locale == "en_US") return fallback;
    for (std::string tag : platform::i18n::ParseLanguageTags(locale)) {
      // The Chinese catalogues are keyed by script, not region. Without this mapping "zh-tw" would
      // shorten to "zh" and take zh-hans, the first match in map order.
      if (tag == "zh-cn" || tag == "zh-sg") tag = "zh-hans";
      if (tag == "zh-tw" || tag == "zh-hk") tag = "zh-hant";
      for (const std::string& candidate : Candidates(tag)) {
        for (const auto& [key, asset] : supported) {
          // A candidate matches a key that begins with it: "pt-pt" fails, then "pt" finds "pt-br".
          if (key.compare(0, candidate.size(), candidate) != 0) continue;
          if (!LoadAsset(asset)) return fallback;
          return TheBundle().Tfunc(key);
        }
      }
    }
  }
  return fallback;
}

}  // namespace host_kit::i18n
