#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host-kit/quenlo/configuration/core_config/repository.h"
#include "platform/error/error.h"
#include "platform/i18n/bundle.h"

// The plug-in's message catalogue: one English catalogue packed into the program, loaded into the
// process-wide translation bundle for the chosen locale, and T, the plug-in's translation
// function.
namespace i18n {

using TranslatorFunc = ::platform::i18n::TranslatorFunc;
using Values = ::platform::i18n::Values;
using Repository = ::host_kit::quenlo::configuration::core_config::Repository;

// "i18n" and "resources" joined with the path separator.
extern const std::string resourcePath;
// The locales that have a packed catalogue.
extern const std::vector<std::string> SUPPORTED_LOCALES;

// Asks the system for the user's locale name (such as en-US) and language (such as en); each is
// empty when the system cannot say.
class LocaleDetector {
 public:
  virtual ~LocaleDetector() = default;
  virtual std::string DetectLocale() const = 0;
  virtual std::string DetectLanguage() const = 0;
};

// Reads the locale from the environment, as the C library does: LC_ALL, else LC_MESSAGES, else
// LANG; "C" and "POSIX" name no locale. en_US.UTF-8 gives the locale en-US and the language en.
class SystemLocaleDetector : public LocaleDetector {
 public:
  std::string DetectLocale() const override;
  std::string DetectLanguage() const override;
};

// What a packed asset tells about itself, as a file would.
class assetFileInfo {
 public:
  assetFileInfo(std::string name, int64_t size) : name_(std::move(name)), size_(size) {}
  const std::string& Name() const { return name_; }
  int64_t Size() const { return size_; }  // of the unpacked file
  uint32_t Mode() const { return 0644; }
  std::chrono::system_clock::time_point ModTime() const { return {}; }  // the Unix epoch
  bool IsDir() const { return false; }
  const void* Sys() const { return nullptr; }

 private:
  std::string name_;
  int64_t size_;
};

struct asset {
  std::string bytes;
  assetFileInfo info;
};

// Carried by the error of an asset that is not packed.
class AssetNotFound : public ::platform::error::ErrorPayload {};

// The unpacked bytes of a packed asset; back-slashes in the name count as slashes. Errors:
// "Asset NAME not found", "Asset NAME can't read by error: CAUSE".
[[nodiscard]] ::platform::error::Outcome<std::string> Asset(std::string_view name);
[[nodiscard]] ::platform::error::Outcome<asset> AssetWithInfo(std::string_view name);
// Unpacks gzip data; an error reads "Read \"NAME\": CAUSE".
[[nodiscard]] ::platform::error::Outcome<std::string> readPackedAsset(std::string_view data,
                                                                      std::string_view name);

// Chooses the locale (the host configuration's, else a supported system locale, else the
// default locale of the system's language, else en-us) and loads its catalogue.
TranslatorFunc Init(Repository& config, const LocaleDetector& detector);
// Loads the locale's catalogue, or the en-us one when none is packed for it, and returns the
// bundle's function. A packed catalogue that cannot be read stops the process (status 2).
TranslatorFunc initWithLocale(const std::string& locale);
// Adds the catalogue LOCALE.all.json to the process bundle.
[[nodiscard]] ::platform::error::Error loadFromAsset(const std::string& locale);
// The entry of SUPPORTED_LOCALES equal (ignoring case) to the normalised locale, the script
// locale of a Chinese region (zh_CN -> zh_Hans, zh_TW -> zh_Hant), or empty. A system locale
// en-US normalises to en_us, which is not the entry en-us: the choice then goes through the
// language.
std::string supportedLocale(std::string_view locale);
// The first "-" becomes "_", then lower case: en-US gives en_us.
std::string normailizeLocale(std::string_view locale);
// The first supported locale that begins with the two-letter language, or empty.
std::string defaultLocaleForLang(std::string_view language);

// The plug-in's translation function, chosen on first use from the host configuration and the
// system locale, fixed afterwards.
const TranslatorFunc& CurrentT();
std::string T(std::string_view id);
std::string T(std::string_view id, const Values& values);

}  // namespace i18n
