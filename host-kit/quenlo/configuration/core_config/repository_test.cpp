/*
 * Drives the configuration store through its getters and setters in a temporary home and checks
 * the bytes, keys and permissions of the two files kept there, one for the host and one for Cloud
 * Foundry. The fixture's handler gathers errors in a list, so a test can count the loads and saves
 * that failed. Two kinds of save are told apart: an ordinary save writes the whole record in field
 * order, while a token save changes one key of the raw key map and writes that map sorted. The
 * last tests bring their own persistors to count loads or make saves fail.
 */
#include "host-kit/quenlo/configuration/core_config/repository.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/json/json.h"
#include "testing/fake_token.h"
#include "testing/file_kinds.h"
#include "testing/test_server.h"

namespace host_kit::quenlo::configuration::core_config {
namespace {

using platform::error::Error;
using platform::json::Json;
using test_support::FakeJWT;
using test_support::FileMode;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;
using test_support::WriteFile;

// Compared byte for byte, so key order, two-space indent and the missing final line break all
// count. TopLevelKeys also takes the expected field order from it. SDKVersion is empty because the
// first file is written by the persistor's Load straight from the record, without the stamp of an
// ordinary save.
const char kEmptyHostFile[] = R"json({
  "APIEndpoint": "",
  "ConsoleEndpoint": "",
  "CloudType": "",
  "CloudName": "",
  "Region": "",
  "RegionID": "",
  "IAMEndpoint": "",
  "IAMToken": "",
  "IAMRefreshToken": "",
  "Account": {
    "GUID": "",
    "Name": "",
    "Owner": ""
  },
  "ResourceGroup": {
    "GUID": "",
    "Name": "",
    "State": "",
    "Default": false,
    "QuotaID": ""
  },
  "LoginAt": "0001-01-01T00:00:00Z",
  "XolnTargeted": false,
  "XolnEnvID": "",
  "PluginRepos": null,
  "SSLDisabled": false,
  "Locale": "",
  "Trace": "",
  "ColorEnabled": "",
  "HTTPTimeout": 0,
  "CLIInfoEndpoint": "",
  "CheckCLIVersionDisabled": false,
  "UsageStatsDisabled": false,
  "UsageStatsEnabled": false,
  "UsageStatsEnabledLastUpdate": "0001-01-01T00:00:00Z",
  "SDKVersion": "",
  "UpdateCheckInterval": 0,
  "UpdateRetryCheckInterval": 0,
  "UpdateNotificationInterval": 0
})json";

// Unlike the host file, a new file here is not all empty values: it starts with version 4, one
// plugin repository and the client "cf". The quota has no "guid" key at all, since an empty one is
// left out.
const char kNewCFFile[] = R"json({
  "AccessToken": "",
  "APIVersion": "",
  "AsyncTimeout": 0,
  "AuthorizationEndpoint": "",
  "ColorEnabled": "",
  "ConfigVersion": 4,
  "DopplerEndpoint": "",
  "Locale": "",
  "LogCacheEndPoint": "",
  "MinCLIVersion": "",
  "MinRecommendedCLIVersion": "",
  "OrganizationFields": {
    "GUID": "",
    "Name": "",
    "QuotaDefinition": {
      "name": "",
      "memory_limit": 0,
      "instance_memory_limit": 0,
      "total_routes": 0,
      "total_services": 0,
      "non_basic_services_allowed": false,
      "app_instance_limit": 0
    }
  },
  "PluginRepos": [
    {
      "Name": "CF-Community",
      "URL": "https://plugins.cloudfoundry.org"
    }
  ],
  "RefreshToken": "",
  "RoutingAPIEndpoint": "",
  "SpaceFields": {
    "GUID": "",
    "Name": "",
    "AllowSSH": false
  },
  "SSHOAuthClient": "",
  "SSLDisabled": false,
  "Target": "",
  "Trace": "",
  "UaaEndpoint": "",
  "LoginAt": "0001-01-01T00:00:00Z",
  "UAAGrantType": "",
  "UAAOAuthClient": "cf",
  "UAAOAuthClientSecret": ""
})json";

// Parses with the ordered type because the plain Json type sorts its keys, which would hide the
// order they have in the file.
std::vector<std::string> TopLevelKeys(const std::string& text) {
  auto parsed = platform::json::ParseOrdered(text);
  EXPECT_TRUE(parsed.ok()) << text;
  std::vector<std::string> keys;
  for (auto it = parsed.value.begin(); it != parsed.value.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A configuration home of its own in a temporary folder, and a handler that records errors.
class CoreConfigTest : public ::testing::Test {
 protected:
  // The folder "cfg" is named but not created, so tests can watch the first use create it. The
  // other two variables are unset so that values inherited from the calling shell cannot reach the
  // code under test.
  CoreConfigTest() {
    env_.Set("HALCYR_CONFIG_HOME", home_.File("cfg"));
    env_.Unset("HALCYR_HOME");
    env_.Unset("QUENLO_HOME");
  }

  // The handler locks because several threads may report at once. It captures the fixture, so the
  // returned object must not outlive the test.
  std::shared_ptr<ReadWriter> Open() {
    return NewCoreConfig([this](const Error& err) {
      std::lock_guard<std::mutex> lock(mu_);
      errors_.push_back(err.Message());
    });
  }
  std::string HostFile() const { return home_.File("cfg/config.json"); }
  std::string CFFile() const { return home_.File("cfg/.cf/config.json"); }
  // Returns a copy taken under the lock, so a caller can look through it while other threads still
  // report.
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
  }
  void WriteHostFile(const std::string& text) {
    std::filesystem::create_directories(home_.File("cfg/.cf"));
    WriteFile(HostFile(), text);
  }
  void WriteCFFile(const std::string& text) {
    std::filesystem::create_directories(home_.File("cfg/.cf"));
    WriteFile(CFFile(), text);
  }

  ScopedEnv env_;
  ScopedTempDir home_;
  std::mutex mu_;
  std::vector<std::string> errors_;
};

// Opening must leave the disk alone. The first getter then loads the host file, and loading a
// missing file creates it; the Cloud Foundry store has its own first use and is still untouched.
TEST_F(CoreConfigTest, NothingIsReadUntilFirstUse) {
  auto config = Open();
  EXPECT_FALSE(std::filesystem::exists(home_.File("cfg")));
  EXPECT_EQ(config->Locale(), "");
  EXPECT_TRUE(std::filesystem::exists(HostFile()));
  EXPECT_FALSE(std::filesystem::exists(CFFile())) << "the Cloud Foundry file loads on its own";
}

TEST_F(CoreConfigTest, FirstUseCreatesOwnerOnlyFolderAndFileFromTheEmptyRecord) {
  auto config = Open();
  EXPECT_EQ(config->APIEndpoint(), "");
  EXPECT_EQ(FileMode(home_.File("cfg")), 0700u);
  EXPECT_EQ(FileMode(HostFile()), 0600u);
  EXPECT_EQ(ReadFile(HostFile()), kEmptyHostFile);
  EXPECT_TRUE(Errors().empty());
}

// The getter on CFConfig() is enough to create folder and file, because the load of a missing file
// writes the defaults.
TEST_F(CoreConfigTest, MissingCFFileIsCreatedWithVersionFourAndTheCommunityRepository) {
  auto config = Open();
  EXPECT_FALSE(config->CFConfig().IsLoggedIn());
  EXPECT_EQ(FileMode(home_.File("cfg/.cf")), 0700u);
  EXPECT_EQ(FileMode(CFFile()), 0600u);
  EXPECT_EQ(ReadFile(CFFile()), kNewCFFile);
}

// The input mixes an unknown key, a key in the wrong case and an old version. "apiendpoint" still
// fills APIEndpoint, and the save writes it back under its proper name.
TEST_F(CoreConfigTest, OrdinarySaveWritesFieldOrderDropsUnknownKeysAndStampsTheKitVersion) {
  WriteHostFile(R"({"zzz":1,"Locale":"de_DE","SDKVersion":"0.1.0","apiendpoint":"https://a",)"
                R"("Account":{"Name":"n","Extra":true},"HTTPTimeout":30})");
  auto config = Open();
  EXPECT_EQ(config->APIEndpoint(), "https://a");
  // Reading shows the version found in the file; the stamp is applied by the next ordinary save,
  // not by the load.
  EXPECT_EQ(config->SDKVersion(), "0.1.0");
  config->SetTrace("true");
  std::string text = ReadFile(HostFile());
  std::vector<std::string> keys = TopLevelKeys(text);
  std::vector<std::string> expected = TopLevelKeys(kEmptyHostFile);
  // Same keys in the same order as the empty record: "zzz" is gone and fields missing from the
  // input are present.
  EXPECT_EQ(keys, expected);
  auto parsed = platform::json::Parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value["SDKVersion"], "0.5.0");
  EXPECT_EQ(parsed.value["Locale"], "de_DE");
  EXPECT_EQ(parsed.value["Trace"], "true");
  EXPECT_EQ(parsed.value["HTTPTimeout"], 30);
  // Dropping unknown keys also holds for nested objects: "Extra" disappears, and the missing GUID
  // and Owner are written as empty strings.
  EXPECT_EQ(parsed.value["Account"].dump(), R"({"GUID":"","Name":"n","Owner":""})");
  EXPECT_EQ(text.back(), '}') << "no final line break";
}

// A token save goes through the raw key map, which still holds what the file had. So "AAA" and
// "zzz" survive, absent fields are not added, and SDKVersion stays 0.1.0 because no stamp is
// applied. Sorting is by byte value, which puts upper case before lower case, and it reaches into
// "zzz", where "a" now precedes "b".
TEST_F(CoreConfigTest, TokenSaveWritesSortedKeysKeepsUnknownKeysAndTheVersion) {
  WriteHostFile(R"({"zzz":{"b":1,"a":[1.5,"x"]},"SDKVersion":"0.1.0","Locale":"fr",)"
                R"("IAMToken":"old","AAA":null})");
  auto config = Open();
  config->SetIAMToken("Bearer new");
  config->SetIAMRefreshToken("refresh");
  EXPECT_EQ(ReadFile(HostFile()), R"({
  "AAA": null,
  "IAMRefreshToken": "refresh",
  "IAMToken": "Bearer new",
  "Locale": "fr",
  "SDKVersion": "0.1.0",
  "zzz": {
    "a": [
      1.5,
      "x"
    ],
    "b": 1
  }
})");
  EXPECT_EQ(config->IAMToken(), "Bearer new");
  // An ordinary save afterwards writes the record alone.
  config->SetLocale("it");
  // The ordinary save rebuilds the raw key map from the record, so the unknown keys are lost here.
  // Both tokens survive because each token save had set the record's field as well as the raw key.
  EXPECT_EQ(TopLevelKeys(ReadFile(HostFile())), TopLevelKeys(kEmptyHostFile));
  auto parsed = platform::json::Parse(ReadFile(HostFile()));
  EXPECT_EQ(parsed.value["IAMToken"], "Bearer new");
  EXPECT_EQ(parsed.value["IAMRefreshToken"], "refresh");
}

// The file existed when its load failed, so the store refuses every later save of it. Otherwise a
// file with a small typing mistake would be replaced by a nearly empty record.
TEST_F(CoreConfigTest, FileThatIsNotJsonGoesToTheHandlerAndIsNeverSavedOver) {
  const std::string garbage = "{ this is not json";
  WriteHostFile(garbage);
  auto config = Open();
  EXPECT_EQ(config->Locale(), "");
  ASSERT_EQ(Errors().size(), 1u);
  config->SetLocale("de");
  config->SetIAMToken("Bearer t");
  EXPECT_EQ(ReadFile(HostFile()), garbage);
  // One error from the load and one from each refused save. SetLocale also writes the Cloud
  // Foundry file, but that one was missing, is created normally and adds no error.
  EXPECT_EQ(Errors().size(), 3u);
  EXPECT_EQ(Errors()[1],
            "the configuration file could not be loaded; it is left as it is and not saved");
  EXPECT_EQ(config->Locale(), "de") << "the change stays in memory";
}

// Text where a number belongs fails the load, and the message must name the key so that the user
// can find it.
TEST_F(CoreConfigTest, ValueOfTheWrongKindIsALoadError) {
  WriteHostFile(R"({"HTTPTimeout":"soon","Locale":"de"})");
  auto config = Open();
  config->HTTPTimeout();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("HTTPTimeout"), std::string::npos) << Errors()[0];
}

TEST_F(CoreConfigTest, TimesAndSpansKeepTheirFileForms) {
  WriteHostFile(R"({"LoginAt":"2024-05-01T10:00:00.25+02:00","UpdateCheckInterval":86400000000000,)"
                R"("UsageStatsEnabled":true})");
  auto config = Open();
  // 10:00 at offset +02:00 is 08:00 UTC; midnight UTC of that day is 1714521600, and 8 * 3600 =
  // 28800 more gives 1714550400. The quarter second does not show in whole seconds.
  EXPECT_EQ(config->LoginAt().UnixSeconds(), 1714550400);
  // Spans are stored in nanoseconds: 24 * 3600 * 1,000,000,000 = 86,400,000,000,000.
  EXPECT_EQ(config->UpdateCheckInterval(), std::chrono::hours(24));
  EXPECT_FALSE(config->UsageStatsEnabled()) << "no last update";
  // Changing an unrelated field forces an ordinary save, which must write the time back with its
  // own offset and fraction rather than turned into UTC.
  config->SetHTTPTimeout(5);
  auto parsed = platform::json::Parse(ReadFile(HostFile()));
  EXPECT_EQ(parsed.value["LoginAt"], "2024-05-01T10:00:00.25+02:00");
  EXPECT_EQ(parsed.value["UpdateCheckInterval"], 86400000000000);
  // The flag alone is not enough for the getter, as the file above showed; going through the
  // setter makes it true.
  config->SetUsageStatsEnabled(true);
  EXPECT_TRUE(config->UsageStatsEnabled());
}

// A new host file has null for PluginRepos, which reads as no value rather than an empty list.
// Adding does not check for duplicates, so the same name can be present twice; lookup and removal
// then both take the earliest entry.
TEST_F(CoreConfigTest, PluginReposAreAppendedFoundIgnoringCaseAndRemovedFirstOnly) {
  auto config = Open();
  EXPECT_FALSE(config->PluginRepos().has_value());
  config->SetPluginRepo({"Straße", "https://1"});
  config->SetPluginRepo({"Straße", "https://2"});
  ASSERT_EQ(config->PluginRepos()->size(), 2u);
  auto found = config->PluginRepo("STRASSE");
  EXPECT_FALSE(found.second) << "simple folding does not turn ß into SS";
  found = config->PluginRepo("strAßE");
  ASSERT_TRUE(found.second);
  EXPECT_EQ(found.first.URL, "https://1");
  config->UnsetPluginRepo("STRAßE");
  ASSERT_EQ(config->PluginRepos()->size(), 1u);
  EXPECT_EQ(config->PluginRepos()->at(0).URL, "https://2");
  // An unknown name is no error and leaves the list as it is.
  config->UnsetPluginRepo("none");
  EXPECT_EQ(config->PluginRepos()->size(), 1u);
}

TEST_F(CoreConfigTest, TargetsAndSessionQuestions) {
  auto config = Open();
  config->SetResourceGroup({"g", "", "", false, ""});
  // A GUID without a name does not count as a targeted resource group, while for the account below
  // the GUID alone is enough.
  EXPECT_FALSE(config->HasTargetedResourceGroup());
  config->SetAccount({"a", "", ""});
  EXPECT_TRUE(config->HasTargetedAccount());
  config->SetRegion({"region-1", "Region One"});
  EXPECT_EQ(config->CurrentRegion(), (Region{"region-1", "Region One"}));
  EXPECT_TRUE(config->HasTargetedRegion());

  // Being logged in depends on a token being present, not on its being decodable. Getters that
  // need its claims fall back to empty or false.
  config->SetIAMToken("not a token");
  EXPECT_TRUE(config->IsLoggedIn());
  EXPECT_EQ(config->UserEmail(), "");
  EXPECT_FALSE(config->IsLoggedInWithServiceID());
  // The sub_type comparison is case-sensitive: "serviceid" is not taken for a service ID,
  // "ServiceId" below is. With no e-mail in the token, the display text falls back to "sub".
  config->SetIAMToken("Bearer " + FakeJWT(R"({"sub_type":"serviceid","sub":"s"})"));
  EXPECT_FALSE(config->IsLoggedInWithServiceID());
  EXPECT_EQ(config->UserDisplayText(), "s");
  // This token has no "Bearer " prefix, and its claims are read just the same. The e-mail now wins
  // as display text.
  config->SetIAMToken(FakeJWT(R"({"sub_type":"ServiceId","email":"e@x","iam_id":"i",)"
                              R"("account":{"tazq":"t"}})"));
  EXPECT_TRUE(config->IsLoggedInWithServiceID());
  EXPECT_EQ(config->UserEmail(), "e@x");
  EXPECT_EQ(config->UserDisplayText(), "e@x");
  EXPECT_EQ(config->IAMID(), "i");
  EXPECT_EQ(config->TazqAccountID(), "t");
}

TEST_F(CoreConfigTest, UnsetAPIAndClearSessionLeaveTheOtherSettings) {
  auto config = Open();
  config->SetAPIEndpoint("https://api");
  config->SetRegion({"r", "R"});
  config->SetLocale("de");
  config->SetAccount({"a", "A", ""});
  config->SetIAMToken("Bearer t");
  config->SetXolnTargeted(true);
  // Clears the endpoint and the region but keeps token, account and locale.
  config->UnsetAPI();
  EXPECT_EQ(config->APIEndpoint(), "");
  EXPECT_EQ(config->CurrentRegion(), Region{});
  EXPECT_EQ(config->IAMToken(), "Bearer t");
  EXPECT_EQ(config->CurrentAccount().GUID, "a");
  EXPECT_EQ(config->Locale(), "de");
  EXPECT_EQ(config->CFConfig().APIEndpoint(), "");

  config->SetAPIEndpoint("https://api");
  config->SetRegion({"r", "R"});
  // The opposite half: the token and account go, while the endpoint and region stay for the next
  // login.
  config->ClearSession();
  EXPECT_EQ(config->IAMToken(), "");
  EXPECT_EQ(config->CurrentAccount(), Account{});
  EXPECT_EQ(config->APIEndpoint(), "https://api");
  EXPECT_EQ(config->CurrentRegion().Name, "R");
}

// Locale and SSLDisabled exist in both files, so one setter call has to reach both stores. The
// Cloud Foundry file did not exist before and is created by the first of these calls.
TEST_F(CoreConfigTest, BothFileSettersWriteBothFiles) {
  auto config = Open();
  config->SetLocale("ja_JP");
  config->SetSSLDisabled(true);
  auto cf = platform::json::Parse(ReadFile(CFFile()));
  ASSERT_TRUE(cf.ok());
  EXPECT_EQ(cf.value["Locale"], "ja_JP");
  EXPECT_EQ(cf.value["SSLDisabled"], true);
  EXPECT_TRUE(config->IsSSLDisabled());
}

// Version 3 is still accepted and is not raised to 4 by a save. The file has no client, so the
// default "cf" is filled in with an empty secret.
TEST_F(CoreConfigTest, CFVersionThreeKeepsItsVersionAndGetsTheDefaultClient) {
  WriteCFFile(R"({"ConfigVersion":3,"Target":"https://cf","APIVersion":"2.1"})");
  auto config = Open();
  EXPECT_TRUE(config->HasTargetedCF());
  config->CFConfig().SetDopplerEndpoint("wss://d");
  auto cf = platform::json::Parse(ReadFile(CFFile()));
  EXPECT_EQ(cf.value["ConfigVersion"], 3);
  EXPECT_EQ(cf.value["UAAOAuthClient"], "cf");
  EXPECT_EQ(cf.value["UAAOAuthClientSecret"], "");
  EXPECT_EQ(cf.value["PluginRepos"], nullptr) << "the file existed: no community entry";
}

// Covers an older version, a newer one and content with no version. Their values must not show
// through the getters, and both kinds of save must leave the text as it is.
TEST_F(CoreConfigTest, CFFileOfAnotherVersionIsSetAsideAndLeftAsItIs) {
  for (const std::string text :
       {R"({"ConfigVersion":2,"AccessToken":"bearer t","Target":"x"})",
        R"({"ConfigVersion":5,"AccessToken":"bearer t"})", R"({"AccessToken":"bearer t"})"}) {
    SCOPED_TRACE(text);
    WriteCFFile(text);
    // A new store on each pass, because a store loads its file once and would not see the next
    // text.
    auto config = Open();
    EXPECT_EQ(config->CFConfig().UAAToken(), "");
    EXPECT_FALSE(config->CFConfig().IsLoggedIn());
    config->CFConfig().SetUAAToken("bearer new");
    config->CFConfig().SetAPIEndpoint("https://cf");
    EXPECT_EQ(ReadFile(CFFile()), text);
  }
  // Three files times two refused saves; the loads themselves report nothing. The errors pile up
  // across the passes, so the first entry belongs to the version 2 file.
  EXPECT_EQ(Errors().size(), 6u);
  EXPECT_EQ(Errors()[0],
            "the Cloud Foundry configuration file has version 2, not 3 or 4; it is left as it is "
            "and not saved");
}

// An empty object has no version either, but it holds nothing that could be lost, so saving over
// it is allowed and the version becomes 4.
TEST_F(CoreConfigTest, CFEmptyFileWithoutVersionIsReplacedOnSave) {
  WriteCFFile("{}");
  auto config = Open();
  config->CFConfig().SetAPIEndpoint("https://cf");
  auto cf = platform::json::Parse(ReadFile(CFFile()));
  EXPECT_EQ(cf.value["ConfigVersion"], 4);
  EXPECT_EQ(cf.value["Target"], "https://cf");
  EXPECT_EQ(cf.value["UAAOAuthClient"], "") << "the set-aside record has no defaults";
  EXPECT_TRUE(Errors().empty());
}

// The ordinary save rebuilds the raw key map from the record, and the token save then writes that
// map. Both paths must leave out the empty "guid", or the file would change its shape with the
// kind of save.
TEST_F(CoreConfigTest, CFQuotaWithoutGuidIsWrittenWithoutItAlsoByATokenSave) {
  auto config = Open();
  OrganizationFields org{"o", "Org", {}};
  org.QuotaDefinition.Name = "q";
  org.QuotaDefinition.MemoryLimitInMB = 1024;
  config->CFConfig().SetOrganization(org);
  auto ordinary = platform::json::Parse(ReadFile(CFFile()));
  EXPECT_FALSE(ordinary.value["OrganizationFields"]["QuotaDefinition"].contains("guid"));
  config->CFConfig().SetUAAToken("bearer " + FakeJWT(R"({"email":"u@cf","user_name":"u"})"));
  auto token = platform::json::Parse(ReadFile(CFFile()));
  // Compares the whole organization, so a field that the raw key map rendered differently from the
  // record would show up here.
  EXPECT_EQ(token.value["OrganizationFields"], ordinary.value["OrganizationFields"]);
  EXPECT_EQ(token.value["AccessToken"].get<std::string>().rfind("bearer ", 0), 0u);
  EXPECT_TRUE(config->CFConfig().HasTargetedOrganization());
  EXPECT_EQ(config->CFConfig().UserEmail(), "u@cf");
  EXPECT_EQ(config->CFConfig().Username(), "u");
  EXPECT_EQ(config->UserEmail(), "u@cf") << "no identity token: the Cloud Foundry e-mail";
}

// The target alone is not an endpoint: HasAPIEndpoint turns true once the API version is set too.
TEST_F(CoreConfigTest, HasAPIEndpointOfCFNeedsTargetAndVersion) {
  auto config = Open();
  config->CFConfig().SetAPIEndpoint("https://cf");
  EXPECT_FALSE(config->CFConfig().HasAPIEndpoint());
  config->CFConfig().SetAPIVersion("3");
  EXPECT_TRUE(config->CFConfig().HasAPIEndpoint());
  EXPECT_TRUE(config->HasTargetedPublicCF());
  config->SetXolnTargeted(true);
  EXPECT_TRUE(config->HasTargetedXoln());
  // This call on the Cloud Foundry part also changes the host file: XolnTargeted, saved as true
  // above, must be false there afterwards.
  config->CFConfig().UnsetAPI();
  EXPECT_FALSE(config->HasTargetedCF());
  auto host = platform::json::Parse(ReadFile(HostFile()));
  EXPECT_EQ(host.value["XolnTargeted"], false);
}

// Replacing the link itself with a new file would cut the user's real file off from later changes.
// The write has to land in the link's target and keep its 0640 rather than the 0600 given to new
// files.
TEST_F(CoreConfigTest, FileWrittenThroughASymbolicLinkStaysALink) {
  ScopedTempDir elsewhere;
  WriteFile(elsewhere.File("real.json"), R"({"Locale":"de"})");
  ASSERT_EQ(::chmod(elsewhere.File("real.json").c_str(), 0640), 0);
  std::filesystem::create_directories(home_.File("cfg"));
  std::filesystem::create_symlink(elsewhere.File("real.json"), HostFile());
  auto config = Open();
  config->SetIAMToken("Bearer t");
  EXPECT_TRUE(std::filesystem::is_symlink(HostFile()));
  EXPECT_NE(ReadFile(elsewhere.File("real.json")).find("Bearer t"), std::string::npos);
  EXPECT_EQ(FileMode(elsewhere.File("real.json")), 0640u);
}

// One of the two files of the store, replaced by something that must not be read whole.
struct UnreadableRow {
  // Picks the file under test, and with it the size bound, the folder and the setters that the
  // test uses.
  bool cf;  // the Cloud Foundry file, else the host file
  test_support::FileKind kind;
  std::string name() const { return (cf ? "CF" : "Host") + test_support::FileKindName(kind); }
};

// GoogleTest finds this by argument type and prints the row's name in failure messages instead of
// its raw bytes.
void PrintTo(const UnreadableRow& row, std::ostream* os) { *os << row.name(); }

class UnreadableFileTest : public CoreConfigTest,
                           public ::testing::WithParamInterface<UnreadableRow> {};

// The load error names the file and goes to the handler; the getters give the defaults; neither an
// ordinary save nor a token save writes over the file, and nothing else lands in its folder.
TEST_P(UnreadableFileTest, IsALoadErrorAndIsNeverSavedOver) {
  const UnreadableRow& row = GetParam();
  const std::string path = row.cf ? CFFile() : HostFile();
  const size_t bound = row.cf ? kCFConfigMaxBytes : kHostConfigMaxBytes;
  std::filesystem::create_directories(home_.File("cfg/.cf"));
  // One byte over the bound is the smallest size that must be refused. The macro is needed because
  // a fatal failure inside a helper ends that helper only, and the test would go on without its
  // file.
  ASSERT_NO_FATAL_FAILURE(
      test_support::MakeFileOfKind(row.kind, path, test_support::JsonObjectOfSize(bound + 1)));
  // Both snapshots are taken before the store opens, so a changed file as well as a leftover
  // temporary file would be noticed.
  const auto before = test_support::Snapshot(path);
  const std::string folder = row.cf ? home_.File("cfg/.cf") : home_.File("cfg");
  const size_t entries_before = test_support::Snapshot(folder).entries;

  auto config = Open();
  if (row.cf) {
    EXPECT_EQ(config->CFConfig().UAAToken(), "");
    config->CFConfig().SetAPIEndpoint("https://api.example.test");
    config->CFConfig().SetUAAToken("bearer t");
  } else {
    EXPECT_EQ(config->Locale(), "") << "nothing of the file is read";
    config->SetAPIEndpoint("https://api.example.test");
    config->SetIAMToken("Bearer t");
  }

  // The expected text is built with 32 MiB, or 33,554,432 bytes, for both files.
  const std::string why = test_support::RefusalText(row.kind, path, size_t{32} << 20);
  // The order matters: the first getter triggers the failed load, then the ordinary save and the
  // token save are each refused with the same fixed message.
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{why, kNotSavedAfterFailedLoad, kNotSavedAfterFailedLoad}));
  EXPECT_EQ(test_support::Snapshot(path), before);
  EXPECT_EQ(test_support::Snapshot(folder).entries, entries_before);
}

// Every file kind is paired with both files, host rows first.
std::vector<UnreadableRow> UnreadableRows() {
  std::vector<UnreadableRow> rows;
  for (bool cf : {false, true}) {
    for (auto kind : test_support::AllFileKinds()) rows.push_back({cf, kind});
  }
  return rows;
}

// Names each case after its row instead of a number. GoogleTest requires these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFileTest, ::testing::ValuesIn(UnreadableRows()),
                         [](const ::testing::TestParamInfo<UnreadableRow>& info) {
                           return info.param.name();
                         });

// Counts loads, so the test can tell that concurrent first uses load the file once.
class CountingPersistor : public Persistor {
 public:
  explicit CountingPersistor(std::string path) : disk_(std::move(path)) {}
  bool Exists() override { return disk_.Exists(); }
  Error Load(DataInterface& data) override {
    ++loads;
    // Keeps the load running long enough for other threads to arrive during it; with an instant
    // load, a missing guard could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return disk_.Load(data);
  }
  Error Save(DataInterface& data) override {
    ++saves;
    return disk_.Save(data);
  }
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};

 private:
  DiskPersistor disk_;
};

// Four writers and four readers race for the first use. Readers share the lock, so several can
// reach the load together, and the call-once guard has to let one through while the others wait.
TEST_F(CoreConfigTest, ConcurrentReadersAndWritersLoadOnceAndLeaveAValidFile) {
  WriteHostFile(R"({"Locale":"de"})");
  auto qn = std::make_shared<CountingPersistor>(HostFile());
  auto cf = std::make_shared<CountingPersistor>(CFFile());
  // The Cloud Foundry persistor comes first and the host one second. Both have the same type, so
  // the compiler would not notice a swap.
  auto config = NewCoreConfigFromPersistor(cf, qn, [this](const Error& err) {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.push_back(err.Message());
  });
  std::vector<std::thread> threads;
  std::atomic<int> bad_reads{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (t % 2 == 0) {
          config->SetTrace(fmt::format("t{}-{}", t, i));
          config->SetIAMToken("Bearer " + std::to_string(i));
        } else {
          std::string locale = config->Locale();
          // Would catch a reader let through before the load had finished, since it would see the
          // empty default. Writers never touch the locale.
          if (locale != "de") ++bad_reads;
          config->IAMToken();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(qn->loads.load(), 1);
  // Four writers * 25 rounds * 2 setters = 200. The file already exists, so the load adds no save
  // of its own.
  EXPECT_EQ(qn->saves.load(), 200);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_TRUE(Errors().empty());
  auto parsed = platform::json::Parse(ReadFile(HostFile()));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value["Locale"], "de");
  // Which writer comes last depends on scheduling, so the file is compared with memory instead of
  // a fixed text.
  EXPECT_EQ(parsed.value["Trace"], config->Trace());
  // The last token save of all must be some writer's final round, and each writer ends with i =
  // 24.
  EXPECT_EQ(parsed.value["IAMToken"], "Bearer 24");
}

// A persistor whose saves fail.
class FailingSaves : public Persistor {
 public:
  bool Exists() override { return true; }
  // Loads cleanly from an empty object, so later saves are not refused beforehand and do reach the
  // failing Save.
  Error Load(DataInterface& data) override { return data.Unmarshal("{}"); }
  Error Save(DataInterface&) override { return Error("disk full"); }
};

TEST(CoreConfigPersistorTest, FailedSaveGoesToTheHandlerAndTheChangeStays) {
  std::vector<std::string> errors;
  auto config =
      NewCoreConfigFromPersistor(std::make_shared<FailingSaves>(), std::make_shared<FailingSaves>(),
                                 [&](const Error& err) { errors.push_back(err.Message()); });
  config->SetAPIEndpoint("https://x");
  EXPECT_EQ(config->APIEndpoint(), "https://x");
  config->SetLocale("de");
  // SetAPIEndpoint saves the host file alone, SetLocale saves both files: 1 + 2 = 3 failures, each
  // reported separately.
  EXPECT_EQ(errors, (std::vector<std::string>{"disk full", "disk full", "disk full"}));
}

}  // namespace
}  // namespace host_kit::quenlo::configuration::core_config
