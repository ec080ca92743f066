#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/i18n/bundle.h"

// The kit's translated words, looked up by message id in the kit's embedded catalogues.
namespace host_kit::i18n {

using platform::i18n::TranslatorFunc;
using platform::i18n::Values;

// The kit's current translation: English from start-up, switched once by the start routine to
// the host's locale (SetT(Tfunc({locale}))). A missing id comes back unchanged.
std::string T(std::string_view id);
std::string T(std::string_view id, const Values& values);

// The current translation function itself.
const TranslatorFunc& CurrentT();
// Replaces the current translation function. Called on the main thread before other threads.
void SetT(TranslatorFunc t);

// Chooses the catalogue for the first locale text that yields one and returns the process
// bundle's function for it; English when none does. "de_DE.UTF-8" gives German, "zh_TW"
// Traditional Chinese. A chosen catalogue that cannot be loaded stops the process (status 2).
TranslatorFunc Tfunc(const std::vector<std::string>& locales);

// Normalised locale -> asset name, for every embedded catalogue ("de-de" ->
// "i18n/resources/de_DE.all.json").
std::map<std::string, std::string> SupportedLocales();

// "_" -> "-", then lower case.
std::string NormalizeLocale(std::string_view locale);

// Adds the embedded catalogue to the process bundle. When the asset is missing the process
// stops with "Could not load asset '<name>': <error>", when it does not parse with "Could not
// load translations '<name>': <error>" (status 2). Returns false when it stopped (only seen when
// a test has replaced the exit function).
bool LoadAsset(std::string_view asset_name);

}  // namespace host_kit::i18n
