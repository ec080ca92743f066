/*
 * Checks the embedded catalogues against the source files they were made from. The unpacked bytes
 * must equal the file, the compiled messages must equal the parsed file, and the translations must
 * agree with English on ids and placeholders. The source files are found through the
 * TEST_SOURCE_DIR environment variable, which must be set for the comparisons to work.
 */
#include "host-kit/resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/i18n/bundle.h"

namespace host_kit::resources {
namespace {

// Kept in sorted order, because the test compares it with the sorted asset names; a new catalogue
// has to be inserted at its place.
const std::vector<std::string> kNames = {
    "i18n/resources/de_DE.all.json",   "i18n/resources/en_US.all.json",
    "i18n/resources/es_ES.all.json",   "i18n/resources/fr_FR.all.json",
    "i18n/resources/it_IT.all.json",   "i18n/resources/ja_JP.all.json",
    "i18n/resources/ko_KR.all.json",   "i18n/resources/pt_BR.all.json",
    "i18n/resources/zh_Hans.all.json", "i18n/resources/zh_Hant.all.json",
};

// Keeps what follows the last slash, so "i18n/resources/de_DE.all.json" is read from
// "de_DE.all.json" in the catalogues directory. A file that cannot be opened yields an empty
// string, which then fails the caller's comparison.
std::string SourceCatalogue(const std::string& asset_name) {
  const char* root = std::getenv("TEST_SOURCE_DIR");
  EXPECT_NE(root, nullptr);
  std::string file = asset_name.substr(asset_name.rfind('/') + 1);
  // EXPECT_NE does not stop the function, so a null root still needs a fallback here. Binary mode
  // keeps line ends unchanged for the byte comparison.
  std::ifstream in(std::string(root ? root : ".") + "/host-kit/resources/catalogues/" + file,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ResourcesTest, EveryCatalogueIsEmbeddedUnderItsNameAndUnpacksToItsFile) {
  std::vector<std::string> names = AssetNames();
  std::sort(names.begin(), names.end());
  // Comparing whole vectors also catches an extra or doubled asset.
  EXPECT_EQ(names, kNames);
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    auto record = AssetWithInfo(name);
    ASSERT_TRUE(record.ok()) << record.error.Message();
    EXPECT_EQ(record.value.bytes, SourceCatalogue(name));
    EXPECT_EQ(record.value.info.Name(), name);
    EXPECT_EQ(record.value.info.Size(), 0);
    EXPECT_EQ(record.value.info.Mode(), 0u);
    EXPECT_EQ(record.value.info.ModTime().time_since_epoch().count(), 0);
    EXPECT_FALSE(record.value.info.IsDir());
  }
}

// Every catalogue holds the same 20 ids in the same order, each translation keeping the
// placeholders of its id; the English one translates every id to itself.
TEST(ResourcesTest, CataloguesHoldTheSameIdsAndPlaceholders) {
  auto english_bytes = Asset("i18n/resources/en_US.all.json");
  ASSERT_TRUE(english_bytes.ok());
  auto english = platform::i18n::ParseCatalogue(english_bytes.value);
  ASSERT_TRUE(english.ok());
  ASSERT_EQ(english.value.size(), 20u);
  for (const auto& [id, text] : english.value) EXPECT_EQ(id, text);

  // Collects the placeholders without their closing braces: "{{.Name}}" gives "{{.Name". Sorting
  // lets a translation reorder them, while repeats are kept, so their number must match too.
  auto placeholders = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = text.find("{{."); pos != std::string::npos; pos = text.find("{{.", pos + 1)) {
      out.push_back(text.substr(pos, text.find("}}", pos) - pos));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    auto catalogue = platform::i18n::ParseCatalogue(Asset(name).value);
    ASSERT_TRUE(catalogue.ok());
    // Equal size together with the lookup of each id in English proves that the id sets are the
    // same.
    ASSERT_EQ(catalogue.value.size(), 20u);
    for (const auto& [id, text] : catalogue.value) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(english.value.count(id));
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(placeholders(text), placeholders(id));
    }
  }
}

// The compiled messages of each catalogue are its parsed file: every id with its translation,
// sorted by id, each once.
TEST(ResourcesTest, CompiledMessagesAreTheParsedCatalogue) {
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    auto parsed = platform::i18n::ParseCatalogue(SourceCatalogue(name));
    ASSERT_TRUE(parsed.ok()) << parsed.error.Message();
    auto compiled = CompiledMessages(name);
    ASSERT_TRUE(compiled.ok()) << compiled.error.Message();
    std::map<std::string, std::string> table;
    std::vector<std::string> order;
    for (const platform::i18n::CompiledMessage& m : compiled.value) {
      // emplace ignores an id that is already present, so a duplicate makes order longer than
      // table; the size check below relies on this.
      table.emplace(m.id, m.translation);
      order.emplace_back(m.id);
    }
    EXPECT_EQ(table, parsed.value);
    EXPECT_EQ(order.size(), table.size());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
  // Compares addresses, not contents: both spellings must reach the same embedded table.
  EXPECT_EQ(CompiledMessages("i18n\\resources\\en_US.all.json").value.data(),
            CompiledMessages("i18n/resources/en_US.all.json").value.data());
  EXPECT_EQ(CompiledMessages("i18n/resources/ru_RU.all.json").error.Message(),
            "Asset i18n/resources/ru_RU.all.json not found");
}

TEST(ResourcesTest, BackSlashesCountAsSlashesAndUnknownNamesFail) {
  auto english = Asset("i18n\\resources\\en_US.all.json");
  ASSERT_TRUE(english.ok()) << english.error.Message();
  EXPECT_EQ(english.value, Asset("i18n/resources/en_US.all.json").value);
  EXPECT_EQ(Asset("i18n/resources/ru_RU.all.json").error.Message(),
            "Asset i18n/resources/ru_RU.all.json not found");
  // The message carries the name after conversion, not as it was passed.
  EXPECT_EQ(Asset("i18n\\x.json").error.Message(), "Asset i18n/x.json not found");
}

}  // namespace
}  // namespace host_kit::resources
