/*
 * Checks the message catalogue from its packed bytes up to the finished text. The catalogue tests
 * compare the built-in asset and its compiled table with the JSON file in the source tree and with
 * a fixed list of ids. The locale tests follow a locale from the environment or the configuration
 * file through normalising and detection to the language that Init settles on. The last test looks
 * messages up by id and fills in their named values. Tests that depend on environment variables
 * set them through ScopedEnv.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "i18n/packed.h"
#include "testing/test_server.h"

namespace i18n {
namespace {

using Strings = std::vector<std::string>;

// Answers with the two strings it was built with, so that what Init is told about the system does
// not depend on the machine running the test.
class FixedDetector : public LocaleDetector {
 public:
  FixedDetector(std::string locale, std::string language)
      : locale_(std::move(locale)), language_(std::move(language)) {}
  std::string DetectLocale() const override { return locale_; }
  std::string DetectLanguage() const override { return language_; }

 private:
  std::string locale_, language_;
};

// The ids in the order in which the JSON file lists them. The comparison is by sequence, so
// adding, removing or moving a message in the file needs the same change here. The length also
// serves as the expected number of compiled messages.
const Strings kIds = {
    "plugin-short-description",
    "plugin-long-description",
    "classic-short-description",
    "classic-long-description",
    "quiet-global-flag-description",
    "force-flag-description",
    "classic-capacity-command-short-description",
    "classic-capacity-command-long-description",
    "classic-capacity-update-command-short-description",
    "classic-capacity-update-command-long-description",
    "classic-capacity-update-blocks-flag-description",
    "classic-events-config-command-short-description",
    "classic-events-config-command-long-description",
    "classic-events-config-update-command-short-description",
    "classic-events-config-update-command-long-description",
    "classic-events-config-update-types-flag-description",
    "classic-throughput-command-short-description",
    "classic-throughput-command-long-description",
    "final-usage-line-help-menu",
    "show-help",
    "name-header-help-menu",
    "usage-header-help-menu",
    "aliases-header-help-menu",
    "examples-header-help-menu",
    "commands-header-help-menu",
    "options-header-help-menu",
    "global-options-header-help-menu",
    "additional-help-topics-header-help-menu",
    "unregistered-command",
    "suggestions",
    "root-command-error",
    "missing-required-flags-error",
    "missing-flags-argument-error",
    "unknown-shorthand-flag-error",
    "unknown-flag-error",
    "response-processing-error",
    "file-response-error",
    "output-file-confirmation",
    "jmespath-compile-error",
    "jmespath-application-error",
    "yaml-conversion-error",
    "no-data-for-table",
    "file-conversion-error",
    "file-reading-error",
    "json-conversion-error",
    "no-service-response-error",
    "no-credentials",
    "output-file-flag-description",
    "internal-error",
    "output-global-flag-description",
    "jmes-query-global-flag-description",
    "credentials-error",
    "config-error",
    "json-parsing-error",
    "datetime-parsing-error",
    "date-parsing-error",
    "base64-parsing-error",
    "model-parsing-error",
    "file-opening-error",
    "log-file-creation-error",
    "confirm-delete",
    "confirmation-error",
};

// The bytes of the asset are compared with the file on disk, so a packed copy that has fallen
// behind its source fails here. The ids are then taken from the file text, in file order.
TEST(CatalogueTest, PackedCatalogueIsTheFileWithEveryIdInOrder) {
  auto found = AssetWithInfo("i18n/resources/en-us.all.json");
  ASSERT_TRUE(found.ok()) << found.error.Message();
  const std::string plain =
      test_support::ReadFile(test_support::SourceDir() + "/i18n/resources/en-us.all.json");
  EXPECT_EQ(found.value.bytes, plain);
  EXPECT_EQ(found.value.info.Name(), "i18n/resources/en-us.all.json");
  EXPECT_EQ(found.value.info.Size(), static_cast<int64_t>(plain.size()));
  EXPECT_FALSE(found.value.info.IsDir());
  EXPECT_EQ(found.value.info.Sys(), nullptr);

  auto parsed = platform::json::Parse(plain);
  ASSERT_TRUE(parsed.ok());
  Strings ids;
  for (const auto& record : parsed.value) {
    // Exactly two members are allowed per record, the id and its translation. A record with a
    // third member stops the test, even if both known ones are right.
    ASSERT_EQ(record.size(), 2u);
    ASSERT_TRUE(record["translation"].is_string());
    ids.push_back(record["id"].get<std::string>());
  }
  // Comparing vectors rather than sets also catches a repeated id and a changed order.
  EXPECT_EQ(ids, kIds);
}

// The messages the translations come from are the packed file's, compiled at configure time:
// every id with its translation, sorted by id, each once.
TEST(CatalogueTest, CompiledMessagesAreTheParsedFile) {
  // Only element 0 is examined below, so a second catalogue must stop the test instead of going
  // unchecked.
  ASSERT_EQ(kPackedAssetCount, 1u);
  const PackedAsset& packed = kPackedAssets[0];
  auto parsed = ::platform::i18n::ParseCatalogue(
      test_support::ReadFile(test_support::SourceDir() + "/i18n/resources/en-us.all.json"));
  ASSERT_TRUE(parsed.ok()) << parsed.error.Message();
  // The map serves the comparison by content, while the vector keeps what a map would hide: the
  // order of the table and any id that occurs twice, since emplace ignores a key already present.
  std::map<std::string, std::string> table;
  Strings order;
  for (const ::platform::i18n::CompiledMessage& m : packed.messages) {
    table.emplace(m.id, m.translation);
    order.emplace_back(m.id);
  }
  EXPECT_EQ(table, parsed.value);
  EXPECT_EQ(order.size(), kIds.size());
  // std::is_sorted accepts equal neighbours, so it cannot show on its own that each id occurs
  // once. The count above, taken together with the map comparison, covers that.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Backslashes in an asset name work like forward slashes. An unknown name gives an error that can
// be recognised by its AssetNotFound payload as well as by its text, and bytes that are not gzip
// give an error naming the asset.
TEST(CatalogueTest, AssetLookupAndItsErrors) {
  auto back = Asset("i18n\\resources\\en-us.all.json");
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back.value.empty());

  auto missing = Asset("i18n/resources/fr_FR.all.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error.Message(), "Asset i18n/resources/fr_FR.all.json not found");
  EXPECT_TRUE(missing.error.Payload<AssetNotFound>());

  auto damaged = readPackedAsset("not gzip", "i18n/resources/x.all.json");
  ASSERT_FALSE(damaged.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the prefix, the reason for the failed read, is left open.
  EXPECT_EQ(damaged.error.Message().rfind("Read \"i18n/resources/x.all.json\": ", 0), 0u)
      << damaged.error.Message();
}

// Normalising and matching are checked side by side for each input. An empty third column means
// that no supported locale is found for it.
TEST(LocaleTest, NormalisesAndMatchesLocales) {
  struct Row {
    std::string locale, normalized, supported;
  };
  // Normalising lowers the case and turns the first hyphen into an underscore. Later hyphens stay:
  // "zh-Hant-TW" becomes "zh_hant-tw", which then matches nothing. The Chinese regions map to a
  // script, CN and SG to zh_Hans, TW and HK to zh_Hant.
  const std::vector<Row> rows = {
      {"en-US", "en_us", ""},
      {"en-us", "en_us", ""},
      {"EN", "en", ""},
      {"zh-CN", "zh_cn", "zh_Hans"},
      {"zh_SG", "zh_sg", "zh_Hans"},
      {"zh-TW", "zh_tw", "zh_Hant"},
      {"zh-HK", "zh_hk", "zh_Hant"},
      {"fr-FR", "fr_fr", ""},
      {"", "", ""},
      {"zh-Hant-TW", "zh_hant-tw", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    EXPECT_EQ(normailizeLocale(row.locale), row.normalized);
    EXPECT_EQ(supportedLocale(row.locale), row.supported);
  }
  // The language is compared without regard to case but as a whole: "EN" finds the English
  // default, while "eng" does not, although it begins with "en".
  EXPECT_EQ(defaultLocaleForLang("en"), "en-us");
  EXPECT_EQ(defaultLocaleForLang("EN"), "en-us");
  EXPECT_EQ(defaultLocaleForLang("eng"), "");
  EXPECT_EQ(defaultLocaleForLang("fr"), "");
  EXPECT_EQ(defaultLocaleForLang(""), "");
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and a variable given as empty is passed
// over.
TEST(LocaleTest, SystemDetectorReadsTheEnvironment) {
  struct Row {
    std::string lc_all, lc_messages, lang, locale, language;
  };
  // The encoding and the modifier are cut off and the underscore becomes a hyphen:
  // "de_DE.UTF-8@euro" gives the locale "de-DE" and the language "de", whatever LANG says. "C" and
  // "POSIX" name no language, so both results are empty.
  const std::vector<Row> rows = {
      {"", "", "en_US.UTF-8", "en-US", "en"},
      {"de_DE.UTF-8@euro", "", "en_US.UTF-8", "de-DE", "de"},
      {"", "fr_FR", "en_US", "fr-FR", "fr"},
      {"", "", "C.UTF-8", "", ""},
      {"", "", "POSIX", "", ""},
      {"", "", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    test_support::ScopedEnv env;
    // All three variables are set for every row, including the empty ones, so a value from the
    // surrounding shell cannot decide the result.
    env.Set("LC_ALL", row.lc_all);
    env.Set("LC_MESSAGES", row.lc_messages);
    env.Set("LANG", row.lang);
    SystemLocaleDetector detector;
    EXPECT_EQ(detector.DetectLocale(), row.locale);
    EXPECT_EQ(detector.DetectLanguage(), row.language);
  }
}

// Whether the locale is configured, detected or missing, supported or not, Init must end up with a
// translator that has texts to give.
TEST(LocaleTest, EveryChoiceEndsWithTheEnglishCatalogue) {
  struct Row {
    std::string configured, system_locale, system_language;
  };
  // The configured values include a locale without a catalogue and a string that is a path rather
  // than a locale. Both end in "en-us" like the others.
  const std::vector<Row> rows = {
      {"", "en-US", "en"},  // through the language
      {"fr_FR", "en-US", "en"}, {"", "zh-CN", "zh"},          {"", "", ""},
      {"en_US", "", ""},        {"../../etc/passwd", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured + "/" + row.system_locale);
    test_support::ScopedTempDir home;
    test_support::ScopedEnv env;
    env.Set("HALCYR_CONFIG_HOME", home.path());
    // With nothing configured no file is written, which also covers a configuration directory
    // without config.json.
    if (!row.configured.empty()) {
      test_support::WriteFile(home.File("config.json"), "{\"Locale\":\"" + row.configured + "\"}");
    }
    auto config = host_kit::quenlo::configuration::core_config::NewCoreConfig(
        [](const platform::error::Error&) {});
    // Checked before Init: if the file had not been read, the fallback to English would hide it
    // and the rows with a configured locale would prove nothing.
    ASSERT_EQ(config->Locale(), row.configured);
    TranslatorFunc t = Init(*config, FixedDetector(row.system_locale, row.system_language));
    EXPECT_EQ(t.language(), "en-us");
    // The language name alone would not show that the messages were loaded, so one text is looked
    // up too.
    EXPECT_EQ(t("plugin-short-description"), "Manage Pelorin.");
  }
}

// Each row gives an id, the values for its placeholders and the exact text expected, with line
// breaks and tabs.
TEST(TranslateTest, FillsNamedValues) {
  test_support::ScopedTempDir home;
  test_support::ScopedEnv env;
  env.Set("HALCYR_CONFIG_HOME", home.path());
  struct Row {
    std::string id;
    Values values;
    std::string text;
  };
  // Values are inserted by name and unchanged: FLAGS given as "blocks" with its quotes keeps them
  // in the sentence. A message without placeholders takes an empty set of values, and an id that
  // is not in the catalogue comes back as its own text, as "no-such-id" does.
  const std::vector<Row> rows = {
      {"unregistered-command",
       {{"COMMAND", "cap"}, {"NAMESPACE", "pelorin classic"}},
       "'cap' is not a registered command. See 'halcyr pelorin classic help'."},
      {"suggestions",
       {{"SUGGESTIONS", "capacity, capacity-update"}},
       "Similar commands:\n\tcapacity, capacity-update\n"},
      {"final-usage-line-help-menu",
       {{"COMMAND_PATH", "pelorin classic"}},
       "Use \"halcyr pelorin classic service-command --help\" for more information about a "
       "command."},
      {"missing-required-flags-error",
       {{"FLAGS", "\"blocks\""}},
       "required flag(s) \"blocks\" not set"},
      {"unknown-shorthand-flag-error",
       {{"UNKNOWN_SHORTHAND", "'x'"}, {"GIVEN_SHORTHANDS", "-xq"}},
       "unknown shorthand flag: 'x' in -xq"},
      {"log-file-creation-error",
       {{"PATH", "/tmp/t.log"}, {"ERROR", "denied"}},
       "An error occurred when creating log file '/tmp/t.log':\ndenied\n\n"},
      {"classic-events-config-update-types-flag-description",
       {},
       "An array of event types that are being sent to Halcyr Trevalon for the Zoltri Pelorin "
       "instance. Allowable values: management, data. \"management\" is a required element of "
       "this array."},
      {"no-credentials", {}, "No credentials provided."},
      {"no-such-id", {}, "no-such-id"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(T(row.id, row.values), row.text);
  }
  // Only the beginning and the end of this long message are compared, so the part between them can
  // change without touching the test.
  const std::string credentials = T("credentials-error");
  EXPECT_EQ(credentials.rfind("Could not authenticate the plugin.\nYou must either log in with "
                              "'halcyr login', export credentials as environment variables, or "
                              "store them in a credentials file.\nFor more information, see ",
                              0),
            0u);
  // Seven is the length of ".\nError": the full stop, the line break and five letters.
  EXPECT_EQ(credentials.substr(credentials.size() - 7), ".\nError");
  EXPECT_EQ(CurrentT().language(), "en-us");
}

}  // namespace
}  // namespace i18n
