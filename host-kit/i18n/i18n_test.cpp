/*
 * Exercises the kit's translation functions against the embedded catalogues: start-up language,
 * the locale table, catalogue choice, placeholder filling and a failed load. The current
 * translator and the bundle are shared by the whole process, so a test that switches the language
 * has to put it back. The failure case swaps the exit function, which lets LoadAsset return and
 * its status be checked.
 */
#include "host-kit/i18n/i18n.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process/exit.h"

namespace host_kit::i18n {
namespace {

TEST(KitI18nTest, StartsInEnglishAndMissingIdsComeBackUnchanged) {
  EXPECT_EQ(CurrentT().language(), "en-us");
  EXPECT_EQ(T("FAILED"), "FAILED");
  EXPECT_EQ(T("Please enter a number between 1 to {{.Count}}.", {{"Count", "3"}}),
            "Please enter a number between 1 to 3.");
  EXPECT_EQ(T("no-such-id"), "no-such-id");
  // A missing id is returned as it stands, so its placeholder is left unfilled even though a value
  // for X is given.
  EXPECT_EQ(T("no-such-id {{.X}}", {{"X", "1"}}), "no-such-id {{.X}}");
}

TEST(KitI18nTest, SupportedLocalesAreTheTenCatalogues) {
  std::map<std::string, std::string> want = {
      {"de-de", "i18n/resources/de_DE.all.json"},
      {"en-us", "i18n/resources/en_US.all.json"},
      {"es-es", "i18n/resources/es_ES.all.json"},
      {"fr-fr", "i18n/resources/fr_FR.all.json"},
      {"it-it", "i18n/resources/it_IT.all.json"},
      {"ja-jp", "i18n/resources/ja_JP.all.json"},
      {"ko-kr", "i18n/resources/ko_KR.all.json"},
      {"pt-br", "i18n/resources/pt_BR.all.json"},
      {"zh-hans", "i18n/resources/zh_Hans.all.json"},
      {"zh-hant", "i18n/resources/zh_Hant.all.json"},
  };
  EXPECT_EQ(SupportedLocales(), want);
  // Normalising changes only separators and case; the region stays, and shortening is left to
  // Tfunc.
  EXPECT_EQ(NormalizeLocale("zh_Hant_TW"), "zh-hant-tw");
}

TEST(KitI18nTest, LocaleChoosesTheCatalogue) {
  struct Row {
    std::vector<std::string> locales;
    std::string language;
    std::string ok;
    std::string failed;
  };
  // Each row holds the locales passed in, the expected catalogue and its words for two ids.
  // "de-AT" and "pt_PT" have no catalogue of their own and take the one sharing their language;
  // "xx_YY" and "ru_RU" share none and get English. The last two rows show order: empty and
  // unknown entries are passed over, while "en_US" in front ends the search before "de_DE".
  const std::vector<Row> rows = {
      {{""}, "en-us", "OK", "FAILED"},
      {{}, "en-us", "OK", "FAILED"},
      {{"en_US"}, "en-us", "OK", "FAILED"},
      {{"en-US"}, "en-us", "OK", "FAILED"},
      {{"EN"}, "en-us", "OK", "FAILED"},
      {{"de_DE"}, "de-de", "OK", "FEHLGESCHLAGEN"},
      {{"de-AT"}, "de-de", "OK", "FEHLGESCHLAGEN"},
      {{"de"}, "de-de", "OK", "FEHLGESCHLAGEN"},
      {{"de_DE.UTF-8"}, "de-de", "OK", "FEHLGESCHLAGEN"},
      {{"es_ES"}, "es-es", "Correcto", "ERROR"},
      {{"fr_FR"}, "fr-fr", "OK", "ECHEC"},
      {{"it"}, "it-it", "OK", "NON RIUSCITO"},
      {{"ja_JP"}, "ja-jp", "OK", "失敗"},
      {{"ko-KR"}, "ko-kr", "확인", "실패"},
      {{"pt_PT"}, "pt-br", "OK", "COM FALHA"},
      {{"zh_CN"}, "zh-hans", "确定", "失败"},
      {{"zh-SG"}, "zh-hans", "确定", "失败"},
      {{"zh_TW"}, "zh-hant", "確定", "失敗"},
      {{"zh-HK"}, "zh-hant", "確定", "失敗"},
      {{"zh-Hant-TW"}, "zh-hant", "確定", "失敗"},
      {{"xx_YY"}, "en-us", "OK", "FAILED"},
      {{"ru_RU"}, "en-us", "OK", "FAILED"},
      {{"", "xx", "fr"}, "fr-fr", "OK", "ECHEC"},
      {{"en_US", "de_DE"}, "en-us", "OK", "FAILED"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locales.empty() ? "(none)" : row.locales.back());
    TranslatorFunc t = Tfunc(row.locales);
    EXPECT_EQ(t.language(), row.language);
    EXPECT_EQ(t("OK"), row.ok);
    EXPECT_EQ(t("FAILED"), row.failed);
    EXPECT_EQ(t("no-such-id"), "no-such-id");
  }
}

TEST(KitI18nTest, GermanFillsPlaceholdersAndSetTSwitchesTheKit) {
  TranslatorFunc de = Tfunc({"de_DE"});
  EXPECT_EQ(de("Please enter a number between 1 to {{.Count}}.", {{"Count", "4"}}),
            "Geben Sie eine Zahl zwischen 1 und 4 ein.");
  // Copied by value, because CurrentT returns a reference to the object that SetT overwrites.
  TranslatorFunc before = CurrentT();
  SetT(de);
  EXPECT_EQ(T("FAILED"), "FEHLGESCHLAGEN");
  SetT(before);
  EXPECT_EQ(T("FAILED"), "FAILED");
}

TEST(KitI18nTest, MissingAssetStopsWithStatusTwo) {
  std::vector<int> statuses;
  // The replacement records the status and returns, so ExitWithMessage comes back and LoadAsset
  // reaches its return false.
  platform::process::ScopedExitFunction exit([&](int status) { statuses.push_back(status); });
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadAsset("i18n/resources/xx_XX.all.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not load asset 'i18n/resources/xx_XX.all.json': Asset "
            "i18n/resources/xx_XX.all.json not found\n");
  EXPECT_EQ(statuses, std::vector<int>{2});
}

}  // namespace
}  // namespace host_kit::i18n
