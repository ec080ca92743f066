// Where the plug-in takes its credentials from: the service's environment variables, a
// credentials file, or the host user's identity token, refreshed when it is about to expire.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/harness.h"

namespace test_support::e2e {
namespace {

// Runs the plug-in as a separate process with one fixed command, and checks how it chooses
// credentials by comparing exit status, output text and request counts. The shared fixture owns a
// temporary host home, from which it builds the environment and into which it writes a signed-in
// user's tokens. A test starts its local servers first, since their URLs go into the environment,
// the credentials file or the host configuration, and then launches the plug-in once that setup is
// complete. An emulator that demands one particular credential proves which one was sent, while
// plain counting servers prove that a request was or was not made.
const char kCredentialsError[] =
    "Could not authenticate the plugin.\nYou must either log in with 'halcyr login', export "
    "credentials as environment variables, or store them in a credentials file.\nFor more "
    "information, see the plug-in's documentation on defining configuration properties.\nError";

// Builds the complete expected error output. The fixed text ends in the word "Error", so the colon
// added here completes that line: the reason "No credentials provided." gives "Error:", then the
// reason on its own line, then an empty line. Tests compare for equality, so a changed line break
// fails them.
std::string CredentialsFailure(const std::string& reason) {
  return std::string("FAILED\n") + kCredentialsError + ":\n" + reason + "\n\n";
}

class Credentials : public ::testing::Test {
 protected:
  // With no cwd given, the plug-in starts in the home folder itself, so a file there could be
  // found either as the home file or as the working directory's file. Tests that must tell the two
  // apart pass a directory of their own.
  ProcessResult Run(const EnvList& extra, const std::string& cwd = "") {
    return RunPlugin(
        {{"classic", "capacity"}, home_.Env(extra), cwd.empty() ? home_.home() : cwd, ""});
  }
  // Writes the host configuration that the plug-in reads at start, so it has to come before Run.
  // The token is stored exactly as given, with or without a type prefix. The refresh token is
  // fixed at "rt-1", which the refresh tests look for in the request and, after a refusal, in the
  // file.
  void SignIn(const std::string& stored_token, const std::string& iam_endpoint = "") {
    HostConfig config;
    config.iam_token = stored_token;
    config.iam_refresh_token = "rt-1";
    config.iam_endpoint = iam_endpoint;
    home_.WriteConfig(config);
  }

  HostHome home_;
};

struct EnvCase {
  // Becomes the last part of the generated test's name, so GoogleTest needs it to be unique within
  // the suite and made of letters and digits, without blanks or dashes.
  std::string name;
  // What the emulator demands; env has to supply the matching credential for the case to pass.
  EmulatorAuth auth;
  EnvList env;  // PELORIN_URL is added
};

class EnvironmentCredentials : public Credentials, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(EnvironmentCredentials, AreSentToTheService) {
  const EnvCase& c = GetParam();
  Emulator emulator(c.auth);
  // The fatal form ends the test here, so that the URL of an emulator that did not start is never
  // used.
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  EnvList env = c.env;
  // The emulator's URL is known only once it runs, so the case table cannot hold it and it is
  // added to a copy of the case's list.
  env.emplace_back("PELORIN_URL", emulator.url());
  ProcessResult r = Run(env);
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
}

// The two Basic cases differ only in the letter case of the scheme's value and expect the same
// result: the value is matched without regard to case, unlike the variable names, which
// RefusedCredentials covers.
INSTANTIATE_TEST_SUITE_P(
    Schemes, EnvironmentCredentials,
    ::testing::Values(EnvCase{"Basic",
                              EmulatorAuth::Basic("admin:s3cret"),
                              {{"PELORIN_AUTH_TYPE", "basic"},
                               {"PELORIN_USERNAME", "admin"},
                               {"PELORIN_PASSWORD", "s3cret"}}},
                      EnvCase{"BasicInCapitals",
                              EmulatorAuth::Basic("admin:s3cret"),
                              {{"PELORIN_AUTH_TYPE", "BASIC"},
                               {"PELORIN_USERNAME", "admin"},
                               {"PELORIN_PASSWORD", "s3cret"}}},
                      EnvCase{"BearerToken",
                              EmulatorAuth::Bearer("tok-123"),
                              {{"PELORIN_AUTH_TYPE", "bearerToken"},
                               {"PELORIN_BEARER_TOKEN", "tok-123"}}},
                      EnvCase{"NoAuth", EmulatorAuth::None(), {{"PELORIN_AUTH_TYPE", "noAuth"}}}),
    [](const ::testing::TestParamInfo<EnvCase>& info) { return info.param.name; });

// Here the configuration is complete, so the plug-in does send the request and only the service
// turns it down. That is why the progress line "..." is on standard output and the error is a
// table of the service's answer, not the credentials report with its advice.
TEST_F(Credentials, WrongPasswordShowsTheServiceRefusal) {
  Emulator emulator(EmulatorAuth::Basic("admin:s3cret"));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = Run({{"PELORIN_URL", emulator.url()},
                         {"PELORIN_AUTH_TYPE", "basic"},
                         {"PELORIN_USERNAME", "admin"},
                         {"PELORIN_PASSWORD", "wrong"}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_EQ(r.err, "FAILED\n\n\n" + KeyValueTable({{"error", "unauthorized"},
                                                   {"reason", "Name or password is incorrect."}}));
}

struct RefusedCase {
  std::string name;
  // A value that is exactly "SERVICE" is replaced by the counting server's URL when the test runs.
  EnvList env;
  std::string reason;
};

class RefusedCredentials : public Credentials, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing usable and no signed-in user: the report names the reason; no request is sent.
TEST_P(RefusedCredentials, AreReportedBeforeAnyRequest) {
  const RefusedCase& c = GetParam();
  // Nothing is queued on this server; it exists to be a reachable target, so that a request sent
  // too early would be counted.
  TestServer service;
  EnvList env = c.env;
  // Binding by reference makes the assignment change env itself. With {"PELORIN_URL", "SERVICE"}
  // the second member becomes the live URL; values such as "magic" pass through untouched.
  for (auto& [name, value] : env) {
    if (value == "SERVICE") value = service.url();
  }
  ProcessResult r = Run(env);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  // Empty, without even the "..." line, because the run ends before the command begins its
  // request.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, CredentialsFailure(c.reason));
  EXPECT_EQ(service.request_count(), 0u);
}

// Each case stops at a different point: no settings at all, a scheme that is not known, and a
// scheme whose required property is absent. BasicWithoutPassword supplies the user name so that
// the password is the property reported.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedCredentials,
    ::testing::Values(
        RefusedCase{"NoneAtAll", {}, "No credentials provided."},
        RefusedCase{"UnknownScheme",
                    {{"PELORIN_URL", "SERVICE"}, {"PELORIN_AUTH_TYPE", "magic"}},
                    "Unrecognized authentication type: magic"},
        // Without a scheme the identity-service scheme is assumed, which needs an API key.
        RefusedCase{"UrlOnly",
                    {{"PELORIN_URL", "SERVICE"}},
                    "The ApiKey property is required but was not specified."},
        RefusedCase{"BasicWithoutPassword",
                    {{"PELORIN_URL", "SERVICE"},
                     {"PELORIN_AUTH_TYPE", "basic"},
                     {"PELORIN_USERNAME", "admin"}},
                    "The Password property is required but was not specified."},
        // Variable names must match the prefix in letter case.
        RefusedCase{"LowerCasePrefix",
                    {{"pelorin_URL", "SERVICE"}, {"pelorin_AUTH_TYPE", "noAuth"}},
                    "No credentials provided."}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Puts the parser's edge cases into one file: a comment line, a line ending in CR LF, blanks
// around an entry, a value that itself holds "=", and an entry with another service's prefix. The
// password line must be split at its first "=", giving "pa=ss"; the emulators used with this text
// demand exactly that, so a misread user name, password or scheme shows up as a failed run.
std::string CredentialsFileText(const std::string& url) {
  return "# the instance of the tests\n"
         "PELORIN_URL=" +
         url +
         "\n"
         "PELORIN_AUTH_TYPE=basic\r\n"
         "  PELORIN_USERNAME=admin  \n"
         "PELORIN_PASSWORD=pa=ss\n"
         "OTHER_URL=http://127.0.0.1:1\n";
}

// The environment also carries a different URL and the noAuth scheme as decoys. Had either been
// preferred to the file, the run would have missed the emulator or arrived without its
// credentials.
TEST_F(Credentials, FromTheFileNamedByTheEnvironment) {
  Emulator emulator(EmulatorAuth::Basic("admin:pa=ss"));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  WriteFile(home_.File("creds.env"), CredentialsFileText(emulator.url()));
  // The file wins over the service's environment variables.
  ProcessResult r = Run({{"ZOLTRI_CREDENTIALS_FILE", home_.File("creds.env")},
                         {"PELORIN_URL", "http://127.0.0.1:1"},
                         {"PELORIN_AUTH_TYPE", "noAuth"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
}

TEST_F(Credentials, FromTheFileInTheWorkingDirectory) {
  Emulator emulator(EmulatorAuth::Basic("admin:pa=ss"));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  // Separate from the home folder, which holds no credentials file in this test, so only the
  // working directory lookup can succeed.
  ScopedTempDir work;
  WriteFile(work.File("zoltri-credentials.env"), CredentialsFileText(emulator.url()));
  // A named file that does not exist is passed over.
  ProcessResult r = Run({{"ZOLTRI_CREDENTIALS_FILE", home_.File("missing.env")}}, work.path());
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
}

TEST_F(Credentials, FromTheFileInTheHomeFolder) {
  Emulator emulator(EmulatorAuth::Basic("admin:pa=ss"));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  WriteFile(home_.File("zoltri-credentials.env"), CredentialsFileText(emulator.url()));
  // An empty working directory, so that the file can only have been found through the home folder.
  ScopedTempDir work;
  ProcessResult r = Run({}, work.path());
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
}

TEST_F(Credentials, FileWithoutEntriesForTheServiceFallsBackToTheEnvironment) {
  Emulator emulator(EmulatorAuth::None());
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  // The file exists and parses, but its entries carry another service's prefix. Finding a file is
  // therefore not enough to stop the search: it must yield settings for this service.
  WriteFile(home_.File("creds.env"), "OTHER_URL=http://127.0.0.1:1\nOTHER_AUTH_TYPE=noAuth\n");
  ProcessResult r = Run({{"ZOLTRI_CREDENTIALS_FILE", home_.File("creds.env")},
                         {"PELORIN_URL", emulator.url()},
                         {"PELORIN_AUTH_TYPE", "noAuth"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
}

// The host's token: used as a bearer token when the external configuration gives no
// authenticator, with the service URL from the environment.
struct HostTokenCase {
  std::string name;
  // True stores "Bearer " followed by the token, false the token alone; both must reach the
  // service in the same form.
  bool with_prefix;
};

class HostToken : public Credentials, public ::testing::WithParamInterface<HostTokenCase> {};

// The emulator is given the bare token, so a prefix left in place and sent as part of the token
// would be refused. The identity server's address is stored as the endpoint, which makes an
// unwanted refresh visible in its request count.
TEST_P(HostToken, IsSentWithoutItsTypePrefix) {
  const std::string token = IdentityToken(NowSeconds() + 3600);
  TestServer identity;
  SignIn(GetParam().with_prefix ? "Bearer " + token : token, identity.url());
  Emulator emulator(EmulatorAuth::Bearer(token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  // Only the URL is given. Without a signed-in user the same setting fails for want of an API key,
  // as the UrlOnly case shows; here the host token fills that gap.
  ProcessResult r = Run({{"PELORIN_URL", emulator.url()}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));
  EXPECT_EQ(identity.request_count(), 0u) << "a token valid for an hour is not refreshed";
}

INSTANTIATE_TEST_SUITE_P(Stored, HostToken,
                         ::testing::Values(HostTokenCase{"WithPrefix", true},
                                           HostTokenCase{"WithoutPrefix", false}),
                         [](const ::testing::TestParamInfo<HostTokenCase>& info) {
                           return info.param.name;
                         });

// Only the exact spelling "Bearer " is removed. The lower-case word stays in what is sent, so the
// service refuses it, and the "..." on standard output shows that the request was made. The final
// count shows that such a refusal does not set off a refresh.
TEST_F(Credentials, PrefixInOtherLetterCaseStaysPartOfTheToken) {
  const std::string token = IdentityToken(NowSeconds() + 3600);
  TestServer identity;
  SignIn("bearer " + token, identity.url());
  Emulator emulator(EmulatorAuth::Bearer(token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = Run({{"PELORIN_URL", emulator.url()}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "...\n");
  EXPECT_EQ(r.err, "FAILED\n\n\n" + KeyValueTable({{"error", "unauthorized"},
                                                   {"reason", "The bearer token is not valid."}}));
  EXPECT_EQ(identity.request_count(), 0u);
}

// The refresh token is present and the identity service is reachable through both the file and the
// environment, yet no refresh is tried: without an access token the user counts as signed out.
TEST_F(Credentials, RefreshTokenWithoutAnAccessTokenIsNotASignedInUser) {
  TestServer identity;
  SignIn("", identity.url());
  ProcessResult r = Run({{"IAM_ENDPOINT", identity.url()}});
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.err, CredentialsFailure("No credentials provided."));
  EXPECT_EQ(identity.request_count(), 0u);
}

// The host token is valid for an hour but the emulator accepts only the basic credentials, so
// success means that the complete external configuration was used.
TEST_F(Credentials, ExternalConfigurationWinsOverTheHostToken) {
  SignIn("Bearer " + IdentityToken(NowSeconds() + 3600));
  Emulator emulator(EmulatorAuth::Basic("admin:s3cret"));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = Run({{"PELORIN_URL", emulator.url()},
                         {"PELORIN_AUTH_TYPE", "basic"},
                         {"PELORIN_USERNAME", "admin"},
                         {"PELORIN_PASSWORD", "s3cret"}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
}

// Holds the upper side of the refresh limit: a token with about 60 seconds left is sent as it is,
// while TokenRefresh expects one with 10 seconds left to be renewed. The identity server would
// count a refresh if the limit were raised past this point.
TEST_F(Credentials, TokenSixtySecondsFromExpiryIsUsedUnchanged) {
  const std::string token = IdentityToken(NowSeconds() + 60);
  TestServer identity;
  SignIn("Bearer " + token);
  Emulator emulator(EmulatorAuth::Bearer(token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  ProcessResult r = Run({{"PELORIN_URL", emulator.url()}, {"IAM_ENDPOINT", identity.url()}});
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(identity.request_count(), 0u);
}

struct RefreshCase {
  std::string name;
  int64_t expires_in;      // seconds from now of the stored token
  bool endpoint_from_env;  // IAM_ENDPOINT, else the host file's IAMEndpoint
};

class TokenRefresh : public Credentials, public ::testing::WithParamInterface<RefreshCase> {};

// The emulator accepts only the new token, so a successful run proves that the renewed token was
// used at once, in the same run, and not merely stored for the next one.
TEST_P(TokenRefresh, RenewsTheTokenUsesItAndStoresItForTheHost) {
  const RefreshCase& c = GetParam();
  const std::string old_token = IdentityToken(NowSeconds() + c.expires_in, "old");
  const std::string new_token = IdentityToken(NowSeconds() + 3600, "new");
  TestServer identity;
  // The reply also brings a new refresh token, "rt-2", so that the check of the stored file can
  // tell a replaced refresh token from the "rt-1" written by SignIn.
  nlohmann::json reply = {{"access_token", new_token},
                          {"refresh_token", "rt-2"},
                          {"token_type", "Bearer"},
                          {"expires_in", 3600},
                          {"expiration", NowSeconds() + 3600}};
  identity.Enqueue(CannedResponse::Json(200, reply.dump()));
  // When the endpoint comes from the environment, the file names one that does not lead to the
  // identity server, so the case also proves that IAM_ENDPOINT takes precedence over the file.
  SignIn("Bearer " + old_token, c.endpoint_from_env ? "http://127.0.0.1:1" : identity.url());
  Emulator emulator(EmulatorAuth::Bearer(new_token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();

  EnvList env = {{"PELORIN_URL", emulator.url()}};
  if (c.endpoint_from_env) env.emplace_back("IAM_ENDPOINT", identity.url());
  ProcessResult r = Run(env);
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable(), ""));

  // Fatal, because the checks below read the last recorded request and need one to exist. Exactly
  // one also rules out a repeated refresh.
  ASSERT_EQ(identity.request_count(), 1u);
  RecordedRequest req = identity.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/identity/token");
  // Compared as a whole string, so the order of the form fields counts too; "rt-1" is the refresh
  // token that SignIn stored.
  EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=rt-1&response_type=cloud_iam");
  EXPECT_EQ(req.Header("Authorization").value_or(""), "Basic cW46d2o=");
  EXPECT_EQ(req.Header("Accept").value_or(""), "application/json");
  EXPECT_EQ(req.Header("Content-Type").value_or(""), "application/x-www-form-urlencoded");

  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // is not an object, and the next check then fails with the file's content as its message.
  nlohmann::json stored = nlohmann::json::parse(home_.ReadConfig(), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << home_.ReadConfig();
  // The host file gets the token with its type prefix, although the reply held it bare and the
  // service is sent it bare.
  EXPECT_EQ(stored.value("IAMToken", ""), "Bearer " + new_token);
  EXPECT_EQ(stored.value("IAMRefreshToken", ""), "rt-2");
}

// Covers a token still valid but close to expiry, one long expired (a negative number of seconds),
// and the endpoint taken from the host file.
INSTANTIATE_TEST_SUITE_P(NearOrPastExpiry, TokenRefresh,
                         ::testing::Values(RefreshCase{"ExpiresInTenSeconds", 10, true},
                                           RefreshCase{"ExpiredAnHourAgo", -3600, true},
                                           RefreshCase{"EndpointFromHostFile", 10, false}),
                         [](const ::testing::TestParamInfo<RefreshCase>& info) {
                           return info.param.name;
                         });

// A refresh that the identity service refuses drops the host token without a word: the command
// fails with the external configuration's error, or with "No credentials provided.", and the
// stored tokens stay as they were. No request reaches the service.
struct FailedRefreshCase {
  std::string name;
  int status;
  std::string answer;  // of the identity service
  EnvList env;         // <SERVICE> stands for the service's URL; IAM_ENDPOINT is added
  std::string reason;
};

class FailedRefresh : public Credentials,
                      public ::testing::WithParamInterface<FailedRefreshCase> {};

TEST_P(FailedRefresh, DropsTheHostTokenAndTheConfigurationDecides) {
  const FailedRefreshCase& c = GetParam();
  TestServer identity;
  identity.Enqueue(CannedResponse::Json(c.status, c.answer));
  TestServer service;
  // Already ten seconds past its expiry, so the plug-in has to try a refresh before it can use the
  // token.
  const std::string stored = "Bearer " + IdentityToken(NowSeconds() - 10);
  SignIn(stored);
  EnvList env;
  for (const auto& [name, value] : c.env) {
    // The case is constant, so a new list is built; only a value equal to "<SERVICE>" as a whole
    // is exchanged for the URL.
    env.emplace_back(name, value == "<SERVICE>" ? service.url() : value);
  }
  env.emplace_back("IAM_ENDPOINT", identity.url());
  ProcessResult r = Run(env);
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, CredentialsFailure(c.reason));
  // One request even for the 500 answer: a failed refresh is not tried again.
  EXPECT_EQ(identity.request_count(), 1u);
  // Where the case names the service's URL, this shows that the expired token was not sent there
  // after the refusal.
  EXPECT_EQ(service.request_count(), 0u);
  nlohmann::json config = nlohmann::json::parse(home_.ReadConfig(), nullptr, false);
  EXPECT_EQ(config.value("IAMToken", ""), stored) << "a refused refresh changes nothing";
  EXPECT_EQ(config.value("IAMRefreshToken", ""), "rt-1");
}

const char kRefreshExpired[] =
    R"({"errorCode":"QNNIM0408E","errorMessage":"The refresh token has expired."})";

// The first three cases share one answer and differ only in the configuration, and each expects
// another reason or the plain one: the text comes from the configuration, never from the identity
// service. The last case shows that a server error is treated like a refusal.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedRefresh,
    ::testing::Values(
        FailedRefreshCase{
            "ExpiredWithoutConfiguration", 400, kRefreshExpired, {}, "No credentials provided."},
        FailedRefreshCase{"ExpiredBesideBasicWithoutAPassword",
                          400,
                          kRefreshExpired,
                          {{"PELORIN_AUTH_TYPE", "basic"},
                           {"PELORIN_USERNAME", "user-1"},
                           {"PELORIN_URL", "<SERVICE>"}},
                          "The Password property is required but was not specified."},
        FailedRefreshCase{"ExpiredBesideAServiceURLAlone",
                          400,
                          kRefreshExpired,
                          {{"PELORIN_URL", "<SERVICE>"}},
                          "The ApiKey property is required but was not specified."},
        FailedRefreshCase{"ServerErrorWithoutConfiguration",
                          500,
                          R"({"errorCode":"X","errorMessage":"down"})",
                          {},
                          "No credentials provided."}),
    [](const ::testing::TestParamInfo<FailedRefreshCase>& info) { return info.param.name; });

// Tells two kinds of failure apart. For the addresses without a listener the expected heading is
// that of a failed exchange, which means the plug-in accepted the address as loopback and tried to
// connect, instead of refusing to send the token.
TEST_F(Credentials, HostTokenGoesToLoopbackAddressesOverPlainHttp) {
  const std::string token = IdentityToken(NowSeconds() + 3600);
  SignIn("Bearer " + token);
  Emulator emulator(EmulatorAuth::Bearer(token));
  ASSERT_TRUE(emulator.started()) << emulator.start_error();
  const std::string port = std::to_string(emulator.port());
  ProcessResult r = Run({{"PELORIN_URL", "http://localhost:" + port}});
  EXPECT_TRUE(Printed(r, "...\n" + CapacityTable()));
  // The emulator listens on 127.0.0.1 alone: these are tried, and refused by the system.
  for (const std::string host : {"[::1]", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    r = Run({{"PELORIN_URL", "http://" + host + ":" + port}});
    EXPECT_EQ(r.exit_status, 1) << Describe(r);
    const std::string heading =
        "FAILED\nError processing the response received, most likely an error response:\n";
    // Only the heading is compared, since the text after it depends on the system's connection
    // error. An output shorter than the heading simply compares unequal.
    EXPECT_EQ(r.err.substr(0, heading.size()), heading) << r.err;
  }
}

// The host token is a bearer secret: over plain http it may only go to a loopback address.
// 0.0.0.0 is not a loopback address, and a connection to it stays on this machine, so a plug-in
// that sent the token anyway would still not reach another host.
struct UnsafeCase {
  std::string name;
  // Chooses where the URL comes from: a credentials file in the working directory, or the
  // environment. The rule has to hold for both.
  bool from_file_in_working_directory;
};

class HostTokenOverPlainHttp : public Credentials,
                               public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(HostTokenOverPlainHttp, IsRefusedForANonLoopbackAddressBeforeAnyRequest) {
  const std::string token = IdentityToken(NowSeconds() + 3600);
  SignIn("Bearer " + token);
  TestServer service;
  // Uses the counting server's own port, so that a request sent in spite of the rule could arrive
  // and be counted.
  const std::string url = "http://0.0.0.0:" + std::to_string(service.port());
  ScopedTempDir work;
  // Tracing would print "Request:" for a request that was attempted, even one that never arrived,
  // so the search for that word below adds to the server's count. It also lets the test check that
  // the trace does not reveal the token.
  EnvList env = {{"HALCYR_TRACE", "true"}};
  if (GetParam().from_file_in_working_directory) {
    WriteFile(work.File("zoltri-credentials.env"), "PELORIN_URL=" + url + "\n");
  } else {
    env.emplace_back("PELORIN_URL", url);
  }
  ProcessResult r = Run(env, work.path());
  EXPECT_EQ(r.exit_status, 1) << Describe(r);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the output and leaves the rest of the message open.
  EXPECT_EQ(r.err.rfind("FAILED\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Request:"), std::string::npos) << "a request was made:\n" << r.err;
  EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
  EXPECT_EQ(service.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HostTokenOverPlainHttp,
    ::testing::Values(UnsafeCase{"UrlFromEnvironment", false},
                      UnsafeCase{"UrlFromCredentialsFileInWorkingDirectory", true}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test_support::e2e
