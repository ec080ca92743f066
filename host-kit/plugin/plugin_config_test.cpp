/*
 * Exercises the plug-in's key and value store against real files in a temporary folder: loading,
 * the conversion getters, and saving. The fixture hands out a store over one fixed path, either
 * with prepared text or with no file yet. Because the store loads on first use, a test can set up
 * the file first and then trigger the load with a getter or a change. Save tests compare the
 * file's exact bytes. The parameterised fixture at the end covers files that can't be loaded, with
 * the process exit replaced by a recorder.
 */
#include "host-kit/plugin/plugin_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "platform/process/exit.h"
#include "testing/file_kinds.h"
#include "testing/test_server.h"

namespace host_kit::plugin {
namespace {

using test_support::FileMode;
using test_support::ReadFile;
using test_support::ScopedTempDir;
using test_support::WriteFile;

class PluginConfigTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("plugins/pelorin/config.json"); }
  // A configuration over a file that holds text.
  std::unique_ptr<pluginConfig> With(const std::string& text) {
    std::filesystem::create_directories(dir_.File("plugins/pelorin"));
    WriteFile(Path(), text);
    return Open();
  }
  // Builds a store without touching the disk. Calling it again on the same path gives a second
  // store with its own memory, which shows what really reached the file.
  std::unique_ptr<pluginConfig> Open() {
    return std::make_unique<pluginConfig>(quenlo::configuration::NewDiskPersistor(Path()));
  }
  ScopedTempDir dir_;
};

TEST_F(PluginConfigTest, FirstGetCreatesOwnerOnlyFolderAndEmptyFile) {
  auto config = Open();
  EXPECT_FALSE(std::filesystem::exists(Path())) << "nothing is read before first use";
  // This read triggers the load. A missing file isn't an error: the folder and a file holding an
  // empty object are created on the spot.
  EXPECT_TRUE(config->Get("missing").is_null());
  EXPECT_EQ(ReadFile(Path()), "{}");
  EXPECT_EQ(FileMode(dir_.File("plugins/pelorin")), 0700u);
  EXPECT_EQ(FileMode(Path()), 0600u);
}

TEST_F(PluginConfigTest, NullCountsAsMissing) {
  auto config = With(R"({"k":null})");
  EXPECT_FALSE(config->Exists("k"));
  // The key is in the file, yet a default is returned with no error; an error is kept for a value
  // that is present but doesn't convert.
  auto text = config->GetStringWithDefault("k", "dflt");
  EXPECT_TRUE(text.ok());
  EXPECT_EQ(text.value, "dflt");
  EXPECT_EQ(config->GetWithDefault("k", Value("d")), Value("d"));
}

TEST_F(PluginConfigTest, TextRule) {
  auto config = With(R"({"three":3,"half":2.5,"yes":true,"list":[1],"big":1e21,"tiny":1e-7})");
  struct Row {
    const char* key;
    const char* text;
  };
  // Numbers from the file are held as floating point, so 3 has to come back as "3" without a
  // fraction, and 1e21 and 1e-7 are spelled out in full digits without an exponent.
  for (const Row& row : {Row{"three", "3"}, Row{"half", "2.5"}, Row{"yes", "true"},
                         Row{"big", "1000000000000000000000"}, Row{"tiny", "0.0000001"}}) {
    SCOPED_TRACE(row.key);
    auto text = config->GetString(row.key);
    EXPECT_TRUE(text.ok());
    EXPECT_EQ(text.value, row.text);
  }
  // A value of the wrong kind yields both an error and the default, so a caller that ignores the
  // error still gets "d".
  auto list = config->GetStringWithDefault("list", "d");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.value, "d");
  EXPECT_EQ(
      list.error.Message(),
      "plugin config: invalid type of value for key 'list', expected type text, but got array");
  auto payload = list.error.Payload<PluginConfigInvalidTypeError>();
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload->Key, "list");
  EXPECT_EQ(payload->StoredValue, Value::parse("[1.0]"));
}

TEST_F(PluginConfigTest, IntegerRule) {
  auto config =
      With(R"({"hex":"0x10","oct":"010","pos":10.9,"neg":-10.9,"frac":"10.5",)"
           R"("under":"1_000","bin":"-0b101","bad_under":"1__0","huge":"9223372036854775808",)"
           R"("min":"-9223372036854775808","b":true,"o":"0o17","zero":"0"})");
  struct Row {
    const char* key;
    int64_t value;
  };
  // Text is read with its base prefix: "0x10" is 16, a leading zero makes "010" octal 8, "-0b101"
  // is -5 and "0o17" is 15. A single underscore may separate digits. Stored numbers lose their
  // fraction towards zero, so -10.9 gives -10 and not -11.
  for (const Row& row :
       {Row{"hex", 16}, Row{"oct", 8}, Row{"pos", 10}, Row{"neg", -10}, Row{"under", 1000},
        Row{"bin", -5}, Row{"o", 15}, Row{"zero", 0}, Row{"min", INT64_MIN}}) {
    SCOPED_TRACE(row.key);
    auto n = config->GetInt(row.key);
    EXPECT_TRUE(n.ok()) << n.error.Message();
    EXPECT_EQ(n.value, row.value);
  }
  // The text "10.5" is refused although the number 10.9 is cut to 10. "huge" is one more than the
  // largest 64-bit signed value, and it fails instead of wrapping or being clamped.
  for (const char* key : {"frac", "bad_under", "huge", "b"}) {
    SCOPED_TRACE(key);
    auto n = config->GetIntWithDefault(key, 42);
    EXPECT_FALSE(n.ok());
    EXPECT_EQ(n.value, 42);
  }
  EXPECT_EQ(config->GetInt("frac").error.Message(),
            "plugin config: invalid type of value for key 'frac', expected type integer, but got "
            "string");
}

TEST_F(PluginConfigTest, BooleanAndFloatRules) {
  auto config = With(R"({"yes":"yes","T":"T","one":1,"f":"False","hexf":"0x1p-2","inf":"-Inf",)"
                     R"("nan":"NaN","u":"1_0.5","bad":"1e","over":"1e400","num":2})");
  // Only some spellings count as booleans: "T" and "False" convert, while "yes" and the number 1
  // are errors.
  EXPECT_FALSE(config->GetBool("yes").ok());
  EXPECT_TRUE(config->GetBool("T").value);
  EXPECT_FALSE(config->GetBool("one").ok());
  auto f = config->GetBoolWithDefault("f", true);
  EXPECT_TRUE(f.ok());
  EXPECT_FALSE(f.value);
  // Hexadecimal floating-point text is accepted: 0x1p-2 is 1 times 2 to the power -2, which is
  // 0.25.
  EXPECT_EQ(config->GetFloat("hexf").value, 0.25);
  EXPECT_EQ(config->GetFloat("inf").value, -INFINITY);
  EXPECT_TRUE(std::isnan(config->GetFloat("nan").value));
  EXPECT_EQ(config->GetFloat("u").value, 10.5);
  EXPECT_EQ(config->GetFloat("num").value, 2.0);
  EXPECT_FALSE(config->GetFloat("bad").ok());
  // 1e400 is beyond the range of a double. It is an error with the default, not infinity, although
  // the text "-Inf" is accepted above.
  auto over = config->GetFloatWithDefault("over", 1.5);
  EXPECT_FALSE(over.ok());
  EXPECT_EQ(over.value, 1.5);
}

TEST_F(PluginConfigTest, ListsAndMaps) {
  auto config = With(R"({"mixed":["a",1,true,null],"ints":[1,null],"floats":[1,"2.5"],)"
                     R"("obj":{"a":1,"b":"x"},"nested":{"a":[1]},"text":"t"})");
  auto texts = config->GetStringSlice("mixed");
  ASSERT_TRUE(texts.ok());
  // A null inside a text list becomes an empty text, so positions are kept.
  EXPECT_EQ(texts.value, (std::vector<std::string>{"a", "1", "true", ""}));
  auto ints = config->GetIntSlice("ints");
  // Integer lists are stricter: the null fails the whole list, and the 1 before it isn't returned
  // either.
  EXPECT_FALSE(ints.ok());
  EXPECT_TRUE(ints.value.empty());
  EXPECT_EQ(config->GetFloatSlice("floats").value, (std::vector<double>{1, 2.5}));
  EXPECT_TRUE(config->GetStringSlice("missing").value.empty());

  auto map = config->GetStringMapString("obj");
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map.value, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x"}}));
  // One value that has no text form, here a list, fails the whole map.
  EXPECT_FALSE(config->GetStringMapString("nested").ok());
  auto any = config->GetStringMap("text");
  ASSERT_FALSE(any.ok());
  EXPECT_TRUE(any.value.empty());
  EXPECT_EQ(any.error.Message(),
            "plugin config: invalid type of value for key 'text', expected type map of texts to "
            "values, but got string");
  // This getter leaves the values unconverted, so the nested list that failed above is returned as
  // it is.
  EXPECT_EQ(config->GetStringMap("nested").value.at("a"), Value::parse("[1.0]"));
  EXPECT_EQ(config->GetSlice("mixed").value.size(), 4u);
  EXPECT_FALSE(config->GetSlice("obj").ok());
}

TEST_F(PluginConfigTest, SetWritesSortedKeysAndEraseRewritesTheFile) {
  auto config = Open();
  // An Error tests true when it holds a failure, so ASSERT_FALSE means that the save worked.
  ASSERT_FALSE(config->Set("b", Value("<b>")));
  ASSERT_FALSE(config->Set("a", Value::parse(R"({"z":1,"y":[true]})")));
  EXPECT_EQ(ReadFile(Path()), R"({
  "a": {
    "y": [
      true
    ],
    "z": 1
  },
  "b": "\u003cb\u003e"
})");
  // The store doesn't read the file again after its first load. Erasing an absent key still saves,
  // so the foreign text is replaced by what memory holds.
  WriteFile(Path(), "changed by someone else");
  ASSERT_FALSE(config->Erase("not-there"));
  EXPECT_EQ(ReadFile(Path()).substr(0, 1), "{");
  auto reopened = Open();
  EXPECT_EQ(reopened->Get("b"), Value("<b>"));
}

TEST_F(PluginConfigTest, UnencodableValueFailsEverySaveUntilErased) {
  auto config = Open();
  ASSERT_FALSE(config->Set("ok", Value(1)));
  // JSON has no form for NaN, so the encoding of the map fails.
  platform::error::Error err = config->Set("nan", Value(NAN));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("Unable to save plugin config: ", 0), 0u) << err.Message();
  EXPECT_TRUE(config->Exists("nan")) << "the change stays in memory";
  // Each save writes the whole map, so the NaN still in memory makes this change fail as well,
  // although 2 is a fine value.
  EXPECT_TRUE(config->Set("other", Value(2)));
  EXPECT_FALSE(config->Erase("nan"));
  // "other" was kept in memory when its own save failed, and the save made by Erase carried it to
  // the file.
  EXPECT_EQ(ReadFile(Path()), "{\n  \"ok\": 1,\n  \"other\": 2\n}");
}

TEST_F(PluginConfigTest, FileKeysAreMergedIntoTheMap) {
  auto config = With(R"({"n":12345678901234567890})");
  // The number is above the 64-bit signed maximum of about 9.22e18, so it is compared as the
  // nearest double.
  EXPECT_EQ(config->GetFloat("n").value, 12345678901234567890.0);
  EXPECT_TRUE(config->Get("n").is_number_float()) << "numbers from the file are floats";
}

class UnreadablePluginConfigTest : public PluginConfigTest,
                                   public ::testing::WithParamInterface<test_support::FileKind> {
};

// The first use stops the process with status 2 and a message naming the file; should the stop
// return, the configuration is empty and a change is refused, never saved over the file.
TEST_P(UnreadablePluginConfigTest, StopsTheProcessAndIsNeverSavedOver) {
  const test_support::FileKind kind = GetParam();
  std::filesystem::create_directories(dir_.File("plugins/pelorin"));
  // The requested content is one byte over the bound, 16777217 bytes, for the kind that is refused
  // for its size.
  ASSERT_NO_FATAL_FAILURE(test_support::MakeFileOfKind(
      kind, Path(), test_support::JsonObjectOfSize(kPluginConfigMaxBytes + 1)));
  const auto before = test_support::Snapshot(Path());
  auto config = std::make_unique<pluginConfig>(NewPluginConfigPersistor(Path()));

  std::vector<int> statuses;
  // Records the status instead of ending the process, which lets the test go on and check the
  // store after a failed load.
  platform::process::ScopedExitFunction record([&](int status) { statuses.push_back(status); });
  ::testing::internal::CaptureStderr();
  Value got = config->Get("Locale");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(statuses, std::vector<int>{2});
  EXPECT_EQ(err, test_support::RefusalText(kind, Path(), size_t{16} << 20) + "\n");
  EXPECT_TRUE(got.is_null()) << "nothing of the file is read";

  // The change must be refused: saving the empty map would wipe out a file whose contents were
  // never read.
  platform::error::Error saved = config->Set("k", Value(1));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved.Message(),
            "Unable to save plugin config: the configuration file could not be loaded; it is "
            "left as it is and not saved");
  EXPECT_EQ(config->Erase("k").Message(), saved.Message());
  EXPECT_EQ(statuses, std::vector<int>{2}) << "the load is not tried again";
  EXPECT_EQ(test_support::Snapshot(Path()), before);
  // Only the original entry is in the folder, so the refused saves left no extra file behind.
  EXPECT_EQ(test_support::Snapshot(dir_.File("plugins/pelorin")).entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadablePluginConfigTest,
                         ::testing::ValuesIn(test_support::AllFileKinds()),
                         [](const ::testing::TestParamInfo<test_support::FileKind>& info) {
                           // GoogleTest uses this text as the test name's suffix, so it must be
                           // unique for each kind and hold only letters, digits and underscores.
                           return test_support::FileKindName(info.param);
                         });

// Together with the case of one byte more above, this fixes the bound as inclusive: 16777216 bytes
// still load.
TEST_F(PluginConfigTest, FileOfExactlyTheBoundIsRead) {
  std::filesystem::create_directories(dir_.File("plugins/pelorin"));
  ASSERT_NO_FATAL_FAILURE(
      test_support::WritePaddedFile(Path(), test_support::JsonObjectOfSize(kPluginConfigMaxBytes)));
  pluginConfig config(NewPluginConfigPersistor(Path()));
  EXPECT_EQ(config.GetString("Locale").value, "de");
}

}  // namespace
}  // namespace host_kit::plugin
