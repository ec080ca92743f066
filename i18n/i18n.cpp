/*
 * Picks a locale, loads its catalogue and translates through the result. The first call of T runs
 * CurrentT, which reads the host configuration and goes through Init, initWithLocale and
 * loadFromAsset; later calls reuse the stored function. Loading adds precompiled messages to the
 * process-wide bundle. Asset and AssetWithInfo are a separate path that unpacks the raw bytes of
 * the same packed entries.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <cstdlib>

#include "i18n/packed.h"
#include "platform/process/exit.h"

namespace i18n {
namespace {

using ::platform::error::Error;
using ::platform::error::Outcome;

// Changes ASCII letters only, so the result does not depend on the C library's locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// The locale text of the environment without encoding and modifier: en_US.UTF-8 -> en_US.
std::string EnvironmentLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset, and the next one is tried.
    if (value == nullptr || *value == '\0') continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    // Tested after the cut, so "C.UTF-8" counts as "C". It ends the search: LC_ALL=C hides a LANG
    // of de_DE.
    if (locale == "C" || locale == "POSIX") return "";
    return locale;
  }
  return "";
}

}  // namespace

// These are built during start-up, so initialisers of globals in other source files must not call
// T; the constants may not exist yet.
const std::string resourcePath = "i18n/resources";
const std::vector<std::string> SUPPORTED_LOCALES = {"en-us"};

std::string SystemLocaleDetector::DetectLocale() const {
  std::string locale = EnvironmentLocale();
  std::replace(locale.begin(), locale.end(), '_', '-');
  return locale;
}

std::string SystemLocaleDetector::DetectLanguage() const {
  std::string locale = EnvironmentLocale();
  return locale.substr(0, locale.find_first_of("_-"));
}

Outcome<std::string> readPackedAsset(std::string_view data, std::string_view name) {
  return ::platform::i18n::ReadPackedAsset(data, name);
}

namespace {

// The packed asset of that name (back-slashes counting as slashes), or nullptr.
const PackedAsset* FindPacked(const std::string& canonical) {
  for (size_t i = 0; i < kPackedAssetCount; ++i) {
    if (canonical == kPackedAssets[i].name) return &kPackedAssets[i];
  }
  return nullptr;
}

std::string Canonical(std::string_view name) {
  std::string canonical(name);
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  return canonical;
}

Error NotFound(const std::string& canonical) {
  // The payload lets initWithLocale tell a missing catalogue from other errors without reading the
  // message.
  return Error("Asset " + canonical + " not found", std::make_shared<AssetNotFound>());
}

}  // namespace

Outcome<asset> AssetWithInfo(std::string_view name) {
  const std::string canonical = Canonical(name);
  const PackedAsset* packed = FindPacked(canonical);
  if (packed == nullptr) {
    // Even on failure the information carries the name, with size 0.
    return Outcome<asset>{asset{"", assetFileInfo(canonical, 0)}, NotFound(canonical)};
  }
  Outcome<std::string> bytes = readPackedAsset(
      std::string_view(reinterpret_cast<const char*>(packed->data), packed->size), packed->name);
  if (!bytes.ok()) {
    return Outcome<asset>{
        asset{"", assetFileInfo(packed->name, 0)},
        Error("Asset " + canonical + " can't read by error: " + bytes.error.Message())};
  }
  // The size is the one recorded in the packed entry, not measured from the unpacked bytes.
  return Outcome<asset>{
      asset{std::move(bytes.value),
            assetFileInfo(packed->name, static_cast<int64_t>(packed->plain_size))},
      Error()};
}

Outcome<std::string> Asset(std::string_view name) {
  Outcome<asset> found = AssetWithInfo(name);
  return Outcome<std::string>{std::move(found.value.bytes), found.error};
}

Error loadFromAsset(const std::string& locale) {
  // For "en-us" this looks for "i18n/resources/en-us.all.json". The match is exact, so case and
  // the kind of dash matter.
  const std::string canonical = Canonical(resourcePath + "/" + locale + ".all.json");
  const PackedAsset* packed = FindPacked(canonical);
  if (packed == nullptr) return NotFound(canonical);
  // The messages compiled from the packed file: nothing to unpack or parse at start.
  auto language = ::platform::i18n::CatalogueLanguage(packed->name);
  if (!language.ok()) return language.error;
  ::platform::i18n::Bundle::Default().AddCompiledCatalogue(language.value, packed->messages);
  return {};
}

TranslatorFunc initWithLocale(const std::string& locale) {
  std::string chosen = locale;
  Error error = loadFromAsset(chosen);
  // Only a missing catalogue leads to the fallback; any other error goes straight to the exit
  // below.
  if (error && error.Payload<AssetNotFound>()) {
    chosen = "en-us";
    error = loadFromAsset(chosen);
  }
  // Also reached when the en-us catalogue itself is missing.
  if (error) {
    // A catalogue packed into the program that does not load is a fault of the program.
    ::platform::process::ExitWithMessage(error.Message(), 2);
    return TranslatorFunc();
  }
  // Uses chosen, not locale, so that after a fallback the function asks for the catalogue that was
  // loaded.
  return ::platform::i18n::Bundle::Default().Tfunc(chosen);
}

std::string normailizeLocale(std::string_view locale) {
  std::string out(locale);
  size_t dash = out.find('-');
  // Later dashes stay: "zh-Hans-CN" becomes "zh_hans-cn", which matches none of the Chinese
  // regions in supportedLocale.
  if (dash != std::string::npos) out[dash] = '_';
  return Lower(out);
}

std::string supportedLocale(std::string_view locale) {
  const std::string normalized = normailizeLocale(locale);
  for (const std::string& supported : SUPPORTED_LOCALES) {
    if (EqualFold(supported, normalized)) return supported;
  }
  // These script locales are not in SUPPORTED_LOCALES; if no catalogue is packed for them,
  // initWithLocale falls back to en-us.
  if (normalized == "zh_cn" || normalized == "zh_sg") return "zh_Hans";
  if (normalized == "zh_hk" || normalized == "zh_tw") return "zh_Hant";
  return "";
}

std::string defaultLocaleForLang(std::string_view language) {
  if (language.empty()) return "";
  const std::string lower = Lower(language);
  for (const std::string& supported : SUPPORTED_LOCALES) {
    // Compares exactly two letters, so a three-letter language code finds nothing.
    if (supported.substr(0, 2) == lower) return supported;
  }
  return "";
}

TranslatorFunc Init(Repository& config, const LocaleDetector& detector) {
  std::string locale = config.Locale();
  // A configured locale is used as it stands, without this mapping. With LANG=en_US.UTF-8 the
  // detected "en-US" gives nothing here, and the language "en" then selects "en-us" in the next
  // step.
  if (locale.empty()) locale = supportedLocale(detector.DetectLocale());
  if (locale.empty()) locale = defaultLocaleForLang(detector.DetectLanguage());
  if (locale.empty()) locale = "en-us";
  return initWithLocale(locale);
}

const TranslatorFunc& CurrentT() {
  // The language runs this initialiser once, and other threads wait for it. Nothing called from it
  // may use T or CurrentT, since re-entering the initialisation is undefined behaviour.
  static const TranslatorFunc t = [] {
    // This first view of the host configuration serves only the locale; a file that is missing
    // or unreadable leaves the choice to the system.
    std::shared_ptr<Repository> config =
        ::host_kit::quenlo::configuration::core_config::NewCoreConfig(
            [](const Error&) { /* ignored: the locale then comes from the system */ });
    return Init(*config, SystemLocaleDetector());
  }();
  return t;
}

std::string T(std::string_view id) { return CurrentT()(id); }
std::string T(std::string_view id, const Values& values) { return CurrentT()(id, values); }

}  // namespace i18n
