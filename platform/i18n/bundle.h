#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace platform::i18n {

// Named values for a template: each {{.NAME}} is replaced by the value under NAME.
using Values = std::map<std::string, std::string, std::less<>>;

class Bundle;

// One message of a catalogue compiled into the program (see compiled_catalogue.cmake).
struct CompiledMessage {
  std::string_view id;
  std::string_view translation;
};

// A translation function bound to one language of one bundle. Given a message id and optionally
// named values, returns the template of that id in its language with the placeholders filled. An
// id the language lacks, or a template that fills to an empty text, gives the id itself.
// Cheap to copy. A default-made function returns every id unchanged.
class TranslatorFunc {
 public:
  TranslatorFunc() = default;
  TranslatorFunc(const Bundle* bundle, std::string language)
      : bundle_(bundle), language_(std::move(language)) {}

  std::string operator()(std::string_view id) const;
  std::string operator()(std::string_view id, const Values& values) const;

  // The normalised language tag this function is bound to ("en-us"); empty for a default one.
  const std::string& language() const { return language_; }

 private:
  const Bundle* bundle_ = nullptr;
  std::string language_;
};

// Catalogues of translations per language. A catalogue is a UTF-8 JSON array of objects with the
// members "id" and "translation". Several catalogues may be added for one language (the kit's
// and the plug-in's); their ids are kept side by side. Thread-safe.
class Bundle {
 public:
  // The process-wide bundle shared by every catalogue of the program.
  static Bundle& Default();

  Bundle() = default;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Parses the catalogue and adds its translations under the language named by the file name:
  // the last path element up to its first ".", normalised ("i18n/resources/de_DE.all.json" ->
  // "de-de", "en-us.all.json" -> "en-us"). Nothing is added when the catalogue does not parse.
  [[nodiscard]] error::Error AddCatalogue(std::string_view file_name, std::string_view bytes);

  // Adds parsed translations under a normalised language tag (replacing equal ids).
  void AddTranslations(std::string_view language, const std::map<std::string, std::string>& items);

  // Adds a catalogue compiled into the program under a normalised language tag (replacing equal
  // ids), as AddCatalogue would add its file, but with nothing to unpack, parse or copy: the
  // messages are used where they are. They must be sorted by id with no id twice, and outlive the
  // bundle (static storage).
  void AddCompiledCatalogue(std::string_view language, std::span<const CompiledMessage> messages);

  // The function bound to the language (normalised first).
  TranslatorFunc Tfunc(std::string_view language) const;

  // True when at least one catalogue was added for the language (normalised first).
  bool HasLanguage(std::string_view language) const;
  std::vector<std::string> Languages() const;

  // The raw template of id in language, or nullptr.
  std::shared_ptr<const std::string> Template(std::string_view language, std::string_view id) const;

  // The template of id in language filled with values (FillTemplate), or nothing when the
  // language lacks the id.
  std::optional<std::string> Fill(std::string_view language, std::string_view id,
                                  const Values& values) const;

 private:
  // The catalogues of one language in the order they were added: parsed translations, or a
  // compiled catalogue. A look-up goes from the last added to the first, so a later catalogue
  // replaces the equal ids of an earlier one.
  struct Layer {
    std::map<std::string, std::string, std::less<>> parsed;
    std::span<const CompiledMessage> compiled;
  };

  // The template of id in the language's layers, valid while mu_ is held; nothing when none has
  // the id.
  std::optional<std::string_view> FindLocked(std::string_view language, std::string_view id) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, std::vector<Layer>, std::less<>> translations_;
};

// The normalised language a catalogue's file name names: its last path element up to its first
// ".", which must be a known language ("i18n/resources/de_DE.all.json" -> "de-de"). Else the
// error "no language found in \"<file name>\"".
[[nodiscard]] error::Outcome<std::string> CatalogueLanguage(std::string_view file_name);

// Parses a catalogue's bytes into id -> translation. Errors name what is wrong.
[[nodiscard]] error::Outcome<std::map<std::string, std::string>> ParseCatalogue(
    std::string_view bytes);

// Fills every {{.NAME}} (blanks inside the braces allowed) with the value under NAME. A
// placeholder without a value is kept as written.
std::string FillTemplate(std::string_view text, const Values& values);

// Lower case, every "_" turned into "-".
std::string NormalizeTag(std::string_view tag);

// True when the language, or a shorter form of it cut at a "-", is a language the bundle knows
// (has plural rules for). "de-de" and "zh-hant-tw" are known, "utf-8" and "xx" are not.
bool IsKnownLanguage(std::string_view tag);

// Parses a locale text into normalised language tags: split at ",", ";" and "."; blanks trimmed;
// only known languages kept; repeats dropped. "de_DE.UTF-8" gives ["de-de"].
std::vector<std::string> ParseLanguageTags(std::string_view text);

// Unpacks a gzip-compressed asset. A failure gives "Read \"<name>\": <cause>".
[[nodiscard]] error::Outcome<std::string> ReadPackedAsset(std::string_view data,
                                                          std::string_view name);

}  // namespace platform::i18n
