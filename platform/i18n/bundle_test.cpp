/*
 * Checks translation from catalogue to finished text: adding JSON or compiled catalogues, looking
 * ids up through a TranslatorFunc, filling templates, reading language tags and unpacking gzip
 * assets. Tests that need a bundle make their own instead of using the shared Bundle::Default(),
 * so nothing carries over between them. An error converts to true, so ASSERT_FALSE around
 * AddCatalogue means that it succeeded.
 */
#include "platform/i18n/bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gzip/gzip.h"

namespace platform::i18n {
namespace {

// Packs the input within the test, so no binary sample file is needed.
std::string Gzip(const std::string& plain) { return gzip::Compress(plain, Z_BEST_COMPRESSION); }

// "en_US" and "en-us" in the file names normalise to one tag, so both catalogues answer through
// the same function.
TEST(BundleTest, TwoCataloguesShareOneLanguageAndEachFunctionKeepsItsOwn) {
  Bundle bundle;
  ASSERT_FALSE(
      bundle.AddCatalogue("i18n/resources/en_US.all.json", R"([{"id":"OK","translation":"OK"}])"));
  ASSERT_FALSE(
      bundle.AddCatalogue("i18n/resources/en-us.all.json",
                          R"([{"id":"no-credentials","translation":"No credentials provided."}])"));
  ASSERT_FALSE(
      bundle.AddCatalogue("de_DE.all.json", R"([{"id":"FAILED","translation":"FEHLGESCHLAGEN"}])"));
  // Tags come back in sorted order, not in the order of adding: "de-de" is first although it was
  // added last.
  EXPECT_EQ(bundle.Languages(), (std::vector<std::string>{"de-de", "en-us"}));

  TranslatorFunc en = bundle.Tfunc("en_US");
  TranslatorFunc de = bundle.Tfunc("de-DE");
  EXPECT_EQ(en.language(), "en-us");
  EXPECT_EQ(en("OK"), "OK");
  EXPECT_EQ(en("no-credentials"), "No credentials provided.");
  EXPECT_EQ(de("FAILED"), "FEHLGESCHLAGEN");
  // Bound to German: the English-only id comes back as the id.
  EXPECT_EQ(de("no-credentials"), "no-credentials");
  EXPECT_EQ(en("FAILED"), "FAILED");
}

// The fallback to the id is reached by different routes: no such id, an empty template, a template
// that fills to nothing, a language without catalogues, and a function without a bundle.
TEST(BundleTest, MissingIdEmptyTemplateAndUnknownLanguageGiveTheId) {
  Bundle bundle;
  ASSERT_FALSE(bundle.AddCatalogue("fr_FR.all.json",
                                   R"([{"id":"empty","translation":""},
                                       {"id":"only","translation":"{{.X}}"}])"));
  TranslatorFunc fr = bundle.Tfunc("fr-fr");
  EXPECT_EQ(fr("does-not-exist"), "does-not-exist");
  EXPECT_EQ(fr("empty"), "empty");
  // X has a value here, the empty one. Without any value the placeholder would be kept and the
  // result would be "{{.X}}".
  EXPECT_EQ(fr("only", {{"X", ""}}), "only");
  EXPECT_EQ(bundle.Tfunc("ru-ru")("only"), "only");
  EXPECT_EQ(TranslatorFunc()("anything"), "anything");
}

// The row starting with "kept" holds three texts that must survive: a field without a value,
// braces without a leading dot, and an opening that is never closed. Its value A is unused and has
// no effect.
TEST(FillTemplateTest, Cases) {
  struct Row {
    std::string text;
    Values values;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"Please enter a number between 1 to {{.Count}}.",
       {{"Count", "3"}},
       "Please enter a number between 1 to 3."},
      {"'{{.COMMAND}}' is not a registered command. See 'halcyr {{.NAMESPACE}} help'.",
       {{"COMMAND", "cap"}, {"NAMESPACE", "pelorin classic"}},
       "'cap' is not a registered command. See 'halcyr pelorin classic help'."},
      {"Similar commands:\n\t{{.SUGGESTIONS}}\n",
       {{"SUGGESTIONS", "capacity, capacity-update"}},
       "Similar commands:\n\tcapacity, capacity-update\n"},
      {"{{ .A }}{{.A}}", {{"A", "x"}}, "xx"},
      // A value is inserted as it is, never read as a template itself.
      {"<{{.A}}>", {{"A", "{{.A}}"}}, "<{{.A}}>"},
      {"kept {{.Missing}} and {{not a field}} and {{.",
       {{"A", "x"}},
       "kept {{.Missing}} and {{not a field}} and {{."},
      {"no placeholders", {}, "no placeholders"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FillTemplate(row.text, row.values), row.want);
  }
}

// "fr-CA" and "fr" are different tags, so both stay, while the second "de" is dropped. Text that
// names no known language gives an empty list, not an error.
TEST(ParseLanguageTagsTest, Cases) {
  struct Row {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"de_DE.UTF-8", {"de-de"}},
      {"en-US", {"en-us"}},
      {"EN", {"en"}},
      {"zh-Hant-TW", {"zh-hant-tw"}},
      {"fr-CA, fr;q=0.8, en", {"fr-ca", "fr", "en"}},
      {"de, de", {"de"}},
      {"xx_YY", {}},
      {"C", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseLanguageTags(row.text), row.want);
  }
}

TEST(CatalogueTest, BadCataloguesAreRefusedWithoutAddingAnything) {
  // In order: broken JSON, an object instead of an array, an id that is a number, an entry without
  // a translation, and an entry that is a text.
  const std::vector<std::string> bad = {"{", R"({"id":"a"})", R"([{"id":1,"translation":"x"}])",
                                        R"([{"id":"a"}])", R"(["a"])"};
  for (const std::string& bytes : bad) {
    SCOPED_TRACE(bytes);
    // A new bundle for each input, so that HasLanguage reports on this input alone.
    Bundle bundle;
    EXPECT_TRUE(bundle.AddCatalogue("de_DE.all.json", bytes));
    EXPECT_FALSE(bundle.HasLanguage("de-de"));
  }
  Bundle bundle;
  // The bytes "[]" are a valid catalogue, so the refusal can come only from the file name.
  EXPECT_EQ(bundle.AddCatalogue("nothing.json", "[]").Message(),
            "no language found in \"nothing.json\"");
}

// The rows cover both kinds of slash, a name without a dot, and one whose part before the first
// dot is empty.
TEST(CatalogueTest, LanguageComesFromTheFileName) {
  struct Row {
    std::string file_name, language;  // empty language: refused
  };
  const std::vector<Row> rows = {
      {"i18n/resources/de_DE.all.json", "de-de"},
      {"i18n\\resources\\zh_Hant.all.json", "zh-hant"},
      {"en-us.all.json", "en-us"},
      {"pt_BR", "pt-br"},
      {"nothing.json", ""},
      {"i18n/resources/.all.json", ""},
      {"xx_YY.all.json", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_name);
    auto language = CatalogueLanguage(row.file_name);
    if (row.language.empty()) {
      EXPECT_EQ(language.error.Message(), "no language found in \"" + row.file_name + "\"");
    } else {
      // An ASSERT, because the value is meaningful only when the outcome is ok.
      ASSERT_TRUE(language.ok()) << language.error.Message();
      EXPECT_EQ(language.value, row.language);
    }
  }
}

// Sorted by id, as the configure step writes them.
constexpr CompiledMessage kCompiled[] = {
    {"\nEnter a number", "\nGeben Sie eine Zahl ein"},
    {"FAILED", "FEHLGESCHLAGEN"},
    {"OK", "OK"},
    {"count", "{{.Count}} Elemente"},
    {"empty", ""},
};

// kCompiled is in byte order, as the binary search needs: the line feed sorts before capitals, and
// capitals before small letters. It has static storage, so it outlives the bundle that refers to
// it.
TEST(CompiledCatalogueTest, AnswersLikeTheParsedCatalogue) {
  Bundle bundle;
  bundle.AddCompiledCatalogue("de_DE", kCompiled);
  EXPECT_TRUE(bundle.HasLanguage("de-DE"));
  EXPECT_EQ(bundle.Languages(), (std::vector<std::string>{"de-de"}));
  TranslatorFunc de = bundle.Tfunc("de_DE");
  for (const CompiledMessage& m : kCompiled) {
    SCOPED_TRACE(m.id);
    // The pointer must be checked before the next line dereferences it. For the id "empty" it is
    // not null but points to an empty text: Template tells an empty translation from a missing
    // one.
    ASSERT_NE(bundle.Template("de-de", m.id), nullptr);
    EXPECT_EQ(*bundle.Template("de-de", m.id), m.translation);
  }
  EXPECT_EQ(de("FAILED"), "FEHLGESCHLAGEN");
  EXPECT_EQ(de("\nEnter a number"), "\nGeben Sie eine Zahl ein");
  EXPECT_EQ(de("count", {{"Count", "3"}}), "3 Elemente");
  EXPECT_EQ(de("empty"), "empty");
  // Ids between, before and after the compiled ones are missing.
  for (const char* missing : {"", "A", "FAILEE", "OKAY", "zzz"}) {
    // "FAILEE" falls between "FAILED" and "OK", so the search stops at a neighbour that must be
    // rejected; "zzz" runs past the last entry.
    SCOPED_TRACE(missing);
    EXPECT_EQ(bundle.Template("de-de", missing), nullptr);
    EXPECT_EQ(de(missing), missing);
  }
  EXPECT_EQ(bundle.Tfunc("fr-fr")("OK"), "OK");
}

// Builds three layers for one language: parsed, compiled, parsed. The function de is made once in
// between and must see what is added after it.
TEST(CompiledCatalogueTest, ALaterCatalogueReplacesEqualIdsWhicheverKindEachIs) {
  Bundle bundle;
  ASSERT_FALSE(bundle.AddCatalogue(
      "de_DE.all.json",
      R"([{"id":"OK","translation":"parsed first"},{"id":"only-parsed","translation":"p"}])"));
  bundle.AddCompiledCatalogue("de-de", kCompiled);
  TranslatorFunc de = bundle.Tfunc("de-de");
  EXPECT_EQ(de("OK"), "OK");
  // The compiled layer lacks this id, so the look-up has to go on to the older parsed one.
  EXPECT_EQ(de("only-parsed"), "p");
  EXPECT_EQ(de("FAILED"), "FEHLGESCHLAGEN");

  // The newest layer is compiled at this point, so this catalogue opens a third layer above it.
  ASSERT_FALSE(
      bundle.AddCatalogue("de_DE.all.json", R"([{"id":"FAILED","translation":"parsed last"}])"));
  EXPECT_EQ(de("FAILED"), "parsed last");
  EXPECT_EQ(de("OK"), "OK");
  // This joins the third layer, which is a parsed one, and its "OK" now hides the compiled "OK"
  // below.
  bundle.AddTranslations("de-DE", {{"OK", "added last"}});
  EXPECT_EQ(de("OK"), "added last");
  // "count" exists only in the middle layer and is still reached through the newer one.
  EXPECT_EQ(de("count", {{"Count", "2"}}), "2 Elemente");
}

TEST(ReadPackedAssetTest, UnpacksAndNamesTheAssetOnFailure) {
  const std::string plain = R"([{"id":"OK","translation":"OK"}])";
  auto good = ReadPackedAsset(Gzip(plain), "a.json");
  ASSERT_TRUE(good.ok()) << good.error.Message();
  EXPECT_EQ(good.value, plain);

  std::string packed = Gzip(plain);
  EXPECT_EQ(ReadPackedAsset("plain text", "a.json").error.Message(),
            "Read \"a.json\": gzip: invalid header");
  // Half of the stream still has its valid header, so the failure is the early end and not the
  // format.
  EXPECT_EQ(ReadPackedAsset(packed.substr(0, packed.size() / 2), "a.json").error.Message(),
            "Read \"a.json\": unexpected EOF");
  std::string corrupt = packed;
  // A gzip stream ends with four CRC bytes and four length bytes, so the sixth byte from the end
  // is the third CRC byte. The compressed data stays intact and only the checksum disagrees.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC trailer
  EXPECT_TRUE(ReadPackedAsset(corrupt, "a.json").error);
}

}  // namespace
}  // namespace platform::i18n
