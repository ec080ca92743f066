// Session, security, attachment, local-document and revision operations against a real
// CouchDB-compatible server: the pinned pouchdb-server of the project's npm peers, in memory on
// 127.0.0.1, with one server administrator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base_service.h"
#include "core/detailed_response.h"
#include "core/request_builder.h"
#include "pelorin-client/auth/couchdb_session_authenticator.h"
#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/peer_fixture.h"
#include "platform/gzip/gzip.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using ::testing::ElementsAre;

// This name serves both as the key under "/_config/admins/" and as the user name the session tests
// expect back, so it must be usable in a URL path as it stands.
constexpr const char* kAdmin = "user-1";
// Spliced between quotes into a JSON string in SetUpTestSuite without escaping, so it must hold no
// quote or backslash.
constexpr const char* kPassword = "pass-1";

// The server and its administrator are set up once for the suite, while client_ is replaced before
// each test. Databases therefore outlive the test that made them, and tests stay apart by using
// databases named after themselves.
class AttachmentsPeer : public testing_support::PouchPeer {
 protected:
  // GoogleTest calls the static function found on the fixture class, and this one hides the base
  // version, so the base must be called explicitly. It has to come first, because the requests
  // below need its port_ and setup_error_.
  static void SetUpTestSuite() {
    PouchPeer::SetUpTestSuite();
    // Keeps the first error: going on would send a request to a peer that did not start and could
    // overwrite the cause.
    if (!setup_error_.empty()) return;
    // A server administrator: from now on the peer asks for credentials.
    auto open = MakeClient();
    // The body is a JSON string, so the quotes are part of it: the peer receives "pass-1" with
    // them. The answer is not parsed, since only success or failure matters here.
    auto r = Raw(*open, "PUT", std::string("/_config/admins/") + kAdmin,
                 std::string("\"") + kPassword + "\"", false);
    if (r.error) setup_error_ = "could not create the administrator: " + r.error.Message();
  }

  void SetUp() override {
    PouchPeer::SetUp();
    // A fatal assertion inside the base SetUp returns from that function only, so without this
    // check the code would go on to build a client for an unusable peer.
    if (HasFatalFailure()) return;
    // A new client for each test keeps settings local: the attachment test that turns compression
    // off does not change what the next test sends.
    client_ = ClientWith(BasicAuth());
    ASSERT_NE(client_, nullptr);
  }

  static std::shared_ptr<core::Authenticator> BasicAuth() {
    return core::NewBasicAuthenticator(kAdmin, kPassword).value;
  }

  // Reads port_ when called, so it is usable only after the suite has been set up. Tests call it
  // directly when they need other credentials than those of client_.
  static std::shared_ptr<PelorinV1> ClientWith(std::shared_ptr<core::Authenticator> auth) {
    PelorinV1Options options;
    options.URL = "http://127.0.0.1:" + std::to_string(port_);
    options.Authenticator = std::move(auth);
    return NewPelorinV1(options).value;
  }

  // A request outside the client's operations, to set up the peer's state.
  struct RawAnswer {
    platform::json::Json json;
    platform::error::Error error;
  };
  // Sends through the given client's own Service, so the request carries that client's
  // authentication. A failure to build or send is returned in error and never asserted here, which
  // leaves the caller to decide what is fatal.
  static RawAnswer Raw(PelorinV1& client, const std::string& method, const std::string& path,
                       const std::string& body = "", bool jsonAnswer = true) {
    RawAnswer out;
    core::RequestBuilder builder(method);
    if (auto err = builder.ResolveRequestURL(client.GetServiceURL(), path, nullptr)) {
      out.error = err;
      return out;
    }
    // An empty body means no content and no Content-Type header, as in the PUT that creates a
    // database.
    if (!body.empty()) {
      builder.AddHeader("Content-Type", "application/json");
      builder.SetBodyContentString(body);
    }
    auto request = builder.Build();
    if (request.error) {
      out.error = request.error;
      return out;
    }
    // This peer labels some JSON answers as text: read the text and parse it here.
    std::string text;
    auto answer =
        client.Service->Request(std::move(request.value), core::ResultTarget::Text(&text));
    // Text that does not parse is not reported: json keeps its default value and error stays
    // unset. A caller that needs a field must check for it first, as WriteDocument does with
    // "rev".
    if (jsonAnswer && !answer.error && !text.empty()) {
      auto parsed = platform::json::Parse(text);
      if (parsed.ok()) out.json = parsed.value;
    }
    out.error = answer.error;
    return out;
  }

  // A fresh database named after the running test.
  std::string NewDatabase() {
    // The peer is shared, so the name must be unique in the suite. SecurityObjectReadAndReplaced
    // gives "db-securityobjectreadandreplaced". A second call in the same test would ask for a
    // database that already exists, and so would a test whose name differs only in case.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // CouchDB accepts no capitals in database names. The inner cast is needed because std::tolower
    // is undefined for negative values other than EOF, which a signed char can hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name = "db-" + name;
    auto r = Raw(*client_, "PUT", "/" + name);
    // ASSERT macros return without a value and so compile only in void functions. Here a failure
    // is recorded and the test continues with the name.
    EXPECT_FALSE(r.error) << r.error.Message();
    return name;
  }

  // Writes the document and returns its new revision.
  std::string WriteDocument(const std::string& db, const std::string& id, const std::string& json) {
    // A first write needs no revision, but an update must carry the current one as "_rev" inside
    // the JSON, or CouchDB answers with a conflict.
    auto r = Raw(*client_, "PUT", "/" + db + "/" + id, json);
    EXPECT_FALSE(r.error) << r.error.Message();
    // An empty string stands for a failed write, so a caller can test the result before building
    // on it.
    return r.json.is_object() && r.json.contains("rev") ? r.json["rev"].get<std::string>() : "";
  }
};

TEST_F(AttachmentsPeer, SessionWithBasicCredentials) {
  auto r = client_->GetSessionInformation(NewGetSessionInformationOptions().get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.response->StatusCode, 200);
  EXPECT_EQ(r.result->Ok, true);
  ASSERT_NE(r.result->UserCtx, nullptr);
  EXPECT_EQ(r.result->UserCtx->Name, kAdmin);
  // A missing role list becomes an empty one, so the matcher fails with a readable message and no
  // empty optional is dereferenced.
  EXPECT_THAT(r.result->UserCtx->Roles.value_or(std::vector<std::string>{}), ElementsAre("_admin"));
  ASSERT_NE(r.result->Info, nullptr);
  EXPECT_EQ(r.result->Info->AuthenticationDb, "_users");
  EXPECT_THAT(r.result->Info->AuthenticationHandlers.value_or(std::vector<std::string>{}),
              ::testing::Contains("cookie"));

  // Without credentials the session has no user.
  auto anonymous = ClientWith(core::NewNoAuthAuthenticator());
  auto none = anonymous->GetSessionInformation(NewGetSessionInformationOptions().get());
  ASSERT_TRUE(none.ok()) << none.error.Message();
  ASSERT_NE(none.result->UserCtx, nullptr);
  // The session request itself succeeds without credentials. Only the absent name and the absent
  // authentication handler show that nobody is logged in.
  EXPECT_EQ(none.result->UserCtx->Name, std::nullopt);
  EXPECT_EQ(none.result->Info->Authenticated, std::nullopt);
}

TEST_F(AttachmentsPeer, SessionWithTheSessionCookieAuthenticator) {
  auto auth = auth::NewCouchDbSessionAuthenticator(kAdmin, kPassword);
  ASSERT_TRUE(auth.ok()) << auth.error.Message();
  auto client = ClientWith(auth.value);
  auto r = client->GetSessionInformation(NewGetSessionInformationOptions().get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.result->UserCtx->Name, kAdmin);
  // The request carried the session cookie, not the password.
  EXPECT_EQ(r.result->Info->Authenticated, "cookie");

  // Creating the authenticator does not check the password with the server, so this succeeds. The
  // refusal appears with the first request that needs the session.
  auto wrong = auth::NewCouchDbSessionAuthenticator(kAdmin, "not-the-password");
  ASSERT_TRUE(wrong.ok());
  auto refused =
      ClientWith(wrong.value)->GetSessionInformation(NewGetSessionInformationOptions().get());
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.result, nullptr);
}

TEST_F(AttachmentsPeer, SecurityObjectReadAndReplaced) {
  const std::string db = NewDatabase();
  auto before = client_->GetSecurity(NewGetSecurityOptions(db).get());
  ASSERT_TRUE(before.ok()) << before.error.Message();
  // A new database has neither section, and each absent section is decoded as a null pointer, not
  // as an empty object.
  EXPECT_EQ(before.result->Admins, nullptr);
  EXPECT_EQ(before.result->Members, nullptr);

  // Compressed, as every body by default.
  auto put = NewPutSecurityOptions(db);
  put->Admins = std::make_shared<SecurityObject>();
  put->Admins->Names = std::vector<std::string>{"user-2"};
  put->Admins->Roles = std::vector<std::string>{"ops"};
  // Names is left unset on purpose: the read below checks that it comes back as absent and not as
  // an empty list.
  put->Members = std::make_shared<SecurityObject>();
  put->Members->Roles = std::vector<std::string>{"readers"};
  auto written = client_->PutSecurity(put.get());
  ASSERT_TRUE(written.ok()) << written.error.Message();
  EXPECT_EQ(written.result->Ok, true);

  auto after = client_->GetSecurity(NewGetSecurityOptions(db).get());
  ASSERT_TRUE(after.ok()) << after.error.Message();
  ASSERT_NE(after.result->Admins, nullptr);
  EXPECT_THAT(*after.result->Admins->Names, ElementsAre("user-2"));
  EXPECT_THAT(*after.result->Admins->Roles, ElementsAre("ops"));
  ASSERT_NE(after.result->Members, nullptr);
  EXPECT_EQ(after.result->Members->Names, std::nullopt);
  EXPECT_THAT(*after.result->Members->Roles, ElementsAre("readers"));

  // A refused operation has an error and still carries the response, so the status can be
  // examined.
  auto missing = client_->GetSecurity(NewGetSecurityOptions("db-that-is-not-there").get());
  EXPECT_FALSE(missing.ok());
  ASSERT_NE(missing.response, nullptr);
  EXPECT_EQ(missing.response->StatusCode, 404);
}

// A few MB of every byte value, zero bytes included.
std::string BinaryContent() {
  std::string bytes;
  bytes.reserve(3 << 20);
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  uint32_t x = 12345;
  for (size_t i = 0; i < (3u << 20); ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined and which this generator relies
    // on.
    x = x * 1103515245u + 12345u;
    // Indexes 0, 7, 14 and so on are forced to zero. As the very first byte is zero, code that
    // treated the body as a C string would see it as empty. The other bytes take the top eight
    // bits, because the low bits of such a generator repeat after short cycles.
    bytes.push_back(i % 7 == 0 ? '\0' : static_cast<char>(x >> 24));
  }
  return bytes;
}

// An absent header yields an empty optional, which compares unequal to any expected string and so
// fails the check without a dereference.
std::optional<std::string> HeaderOf(const core::DetailedResponse& response, const char* name) {
  return core::FirstHeader(response.Headers, name);
}

TEST_F(AttachmentsPeer, AttachmentWrittenHeadedReadAndDeleted) {
  const std::string db = NewDatabase();
  const std::string rev1 = WriteDocument(db, "doc-1", R"({"kind":"holder"})");
  // The slash, the space and the two UTF-8 letters all need care in a URL path, so each operation
  // below also tests the escaping of the name. A hex escape runs on through following hex digits:
  // the "t" and the "." end theirs, but a letter such as "a" would be absorbed.
  const std::string name = "photos/day one \xC3\xA9t\xC3\xA9.bin";
  const std::string content = BinaryContent();
  // Needed for the length and content checks below: with compression on, this peer would store and
  // return gzip bytes instead of the original ones.
  client_->SetEnableGzipCompression(false);

  auto put = NewPutAttachmentOptions(db, "doc-1", name, platform::io::FromString(content),
                                     "application/octet-stream");
  // Adding an attachment updates the document, so it needs the current revision and produces a new
  // one, which the deletion further down must use.
  put->SetRev(rev1);
  auto written = client_->PutAttachment(put.get());
  ASSERT_TRUE(written.ok()) << written.error.Message();
  EXPECT_EQ(written.result->ID, "doc-1");
  ASSERT_TRUE(written.result->Rev.has_value());
  const std::string rev2 = *written.result->Rev;
  EXPECT_NE(rev2, rev1);

  auto head = client_->HeadAttachment(NewHeadAttachmentOptions(db, "doc-1", name).get());
  ASSERT_TRUE(head.ok()) << head.error.Message();
  EXPECT_EQ(head.response->StatusCode, 200);
  // HEAD brings no body, so the size is checked through the header: 3 << 20 bytes, that is
  // "3145728".
  EXPECT_EQ(HeaderOf(*head.response, "Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(HeaderOf(*head.response, "Content-Type"), "application/octet-stream");
  const auto etag = HeaderOf(*head.response, "ETag");
  ASSERT_TRUE(etag.has_value());

  auto read = client_->GetAttachment(NewGetAttachmentOptions(db, "doc-1", name).get());
  ASSERT_TRUE(read.ok()) << read.error.Message();
  std::string back;
  // ReadAll returns an error, so false means success. The result is a stream, which is read to its
  // end before it is closed.
  ASSERT_FALSE(platform::io::ReadAll(*read.result, &back));
  read.result->Close();
  EXPECT_EQ(back.size(), content.size());
  // Compared as a plain bool, because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(back == content) << "the bytes read back differ from those written";

  // A matching If-None-Match answers 304, which is an error of the exchange.
  auto unchanged = NewGetAttachmentOptions(db, "doc-1", name);
  unchanged->SetIfNoneMatch(*etag);
  auto notModified = client_->GetAttachment(unchanged.get());
  EXPECT_FALSE(notModified.ok());
  ASSERT_NE(notModified.response, nullptr);
  EXPECT_EQ(notModified.response->StatusCode, 304);

  auto del = NewDeleteAttachmentOptions(db, "doc-1", name);
  // The upload made rev2 the current revision, so rev1 would now be a conflict.
  del->SetRev(rev2);
  auto deleted = client_->DeleteAttachment(del.get());
  ASSERT_TRUE(deleted.ok()) << deleted.error.Message();
  EXPECT_EQ(deleted.result->Ok, true);

  auto gone = client_->HeadAttachment(NewHeadAttachmentOptions(db, "doc-1", name).get());
  // An answer to HEAD has no JSON body to take an error name from, so the message is the status
  // text.
  EXPECT_EQ(gone.error.Message(), "Not Found");
  ASSERT_NE(gone.response, nullptr);
  EXPECT_EQ(gone.response->StatusCode, 404);
}

// With compression on the client sends the attachment gzip-compressed with Content-Encoding
// "gzip"; this peer stores the body as it arrives, so the compressed bytes come back.
TEST_F(AttachmentsPeer, CompressedAttachmentIsStoredAsSent) {
  const std::string db = NewDatabase();
  const std::string rev = WriteDocument(db, "doc-1", "{}");
  const std::string text = "the same words, the same words, the same words";
  // States the precondition: a new client compresses by default, and the test would prove nothing
  // without it.
  ASSERT_TRUE(client_->GetEnableGzipCompression());
  auto put = NewPutAttachmentOptions(db, "doc-1", "notes.txt", platform::io::FromString(text),
                                     "text/plain");
  put->SetRev(rev);
  ASSERT_TRUE(client_->PutAttachment(put.get()).ok());

  auto read = client_->GetAttachment(NewGetAttachmentOptions(db, "doc-1", "notes.txt").get());
  ASSERT_TRUE(read.ok()) << read.error.Message();
  std::string stored;
  ASSERT_FALSE(platform::io::ReadAll(*read.result, &stored));
  // Shows that the bytes arrive still compressed, before they are unpacked and compared with the
  // original text.
  EXPECT_TRUE(platform::gzip::HasGzipMagic(stored));
  auto plain = platform::gzip::Decompress(stored);
  ASSERT_TRUE(plain.ok()) << plain.error.Message();
  EXPECT_EQ(plain.value, text);
}

TEST_F(AttachmentsPeer, LocalDocumentPutReadHeadedAndDeleted) {
  const std::string db = NewDatabase();
  // The identifier is given without its prefix, while the answers carry it as
  // "_local/checkpoint-1".
  auto put = NewPutLocalDocumentOptions(db, "checkpoint-1");
  auto doc = std::make_shared<Document>();
  doc->SetProperty("last_seq", "42-abc");
  put->SetDocument(doc);
  auto written = client_->PutLocalDocument(put.get());
  ASSERT_TRUE(written.ok()) << written.error.Message();
  EXPECT_EQ(written.result->ID, "_local/checkpoint-1");
  // The test sets no content type itself, yet the options hold this one after the call.
  EXPECT_EQ(put->ContentType, "application/json");

  auto read = client_->GetLocalDocument(NewGetLocalDocumentOptions(db, "checkpoint-1").get());
  ASSERT_TRUE(read.ok()) << read.error.Message();
  EXPECT_EQ(read.result->ID, "_local/checkpoint-1");
  // GetProperty returns a pointer that is null for an absent property, so it is checked before the
  // dereference below.
  ASSERT_NE(read.result->GetProperty("last_seq"), nullptr);
  EXPECT_EQ(*read.result->GetProperty("last_seq"), "42-abc");

  auto head = client_->HeadLocalDocument(NewHeadLocalDocumentOptions(db, "checkpoint-1").get());
  ASSERT_TRUE(head.ok()) << head.error.Message();
  EXPECT_EQ(head.response->StatusCode, 200);

  auto deleted =
      client_->DeleteLocalDocument(NewDeleteLocalDocumentOptions(db, "checkpoint-1").get());
  ASSERT_TRUE(deleted.ok()) << deleted.error.Message();
  EXPECT_EQ(deleted.result->Ok, true);

  auto gone = client_->GetLocalDocument(NewGetLocalDocumentOptions(db, "checkpoint-1").get());
  // GET has a JSON error body, which supplies "not_found". The HEAD below has none and falls back
  // to the status text "Not Found".
  EXPECT_EQ(gone.error.Message(), "not_found");
  EXPECT_EQ(gone.result, nullptr);
  auto goneHead = client_->HeadLocalDocument(NewHeadLocalDocumentOptions(db, "checkpoint-1").get());
  EXPECT_EQ(goneHead.error.Message(), "Not Found");
  EXPECT_EQ(goneHead.response->StatusCode, 404);
}

TEST_F(AttachmentsPeer, RevisionDifferencesOfADocumentWithSeveralRevisions) {
  const std::string db = NewDatabase();
  const std::string rev1 = WriteDocument(db, "doc-1", R"({"n":1})");
  // The raw literal ends just after the opening quote of the revision, and the last piece closes
  // it: {"n":2,"_rev":"<rev1>"}. Each write names its predecessor, so the three revisions form one
  // chain.
  const std::string rev2 = WriteDocument(db, "doc-1", R"({"n":2,"_rev":")" + rev1 + "\"}");
  const std::string rev3 = WriteDocument(db, "doc-1", R"({"n":3,"_rev":")" + rev2 + "\"}");
  // WriteDocument returns an empty string on failure, so this stops the test before it asks about
  // a revision that was not written.
  ASSERT_FALSE(rev3.empty());
  // For doc-1 two revisions exist and the one starting with "4-" does not; doc-none was never
  // written. Only the invented revisions should be reported.
  const std::map<std::string, std::optional<std::vector<std::string>>> asked = {
      {"doc-1", std::vector<std::string>{rev1, rev3, "4-0123456789abcdef"}},
      {"doc-none", std::vector<std::string>{"1-0123456789abcdef"}}};

  auto diff = client_->PostRevsDiff(NewPostRevsDiffOptions(db, asked).get());
  ASSERT_TRUE(diff.ok()) << diff.error.Message();
  ASSERT_NE(diff.result, nullptr);
  ASSERT_EQ(diff.result->size(), 2u);
  // The match is exact, so it also proves that rev1 is not reported: a superseded revision still
  // counts as known.
  EXPECT_THAT(*diff.result->at("doc-1").Missing, ElementsAre("4-0123456789abcdef"));
  EXPECT_THAT(*diff.result->at("doc-none").Missing, ElementsAre("1-0123456789abcdef"));
  // Compares pointers, so the detailed response must hold the same decoded object and not an equal
  // copy. The extra parentheses keep the comma in the template arguments from splitting the
  // macro's arguments.
  EXPECT_EQ((diff.response->Result.model<std::map<std::string, RevsDiff>>()), diff.result);

  // Every revision known: nothing is missing.
  auto known = client_->PostRevsDiff(
      NewPostRevsDiffOptions(db, {{"doc-1", std::vector<std::string>{rev2, rev3}}}).get());
  ASSERT_TRUE(known.ok()) << known.error.Message();
  // A document with nothing missing is left out of the answer altogether, so the map is empty and
  // has no "doc-1" entry with an empty list.
  EXPECT_TRUE(known.result->empty());

  // This peer does not serve "_missing_revs": its refusal comes back as the service's error with
  // the detailed response (the loopback tests cover the decoded answer).
  auto missing = client_->PostMissingRevs(NewPostMissingRevsOptions(db, asked).get());
  EXPECT_EQ(missing.error.Message(), "bad_request");
  EXPECT_EQ(missing.result, nullptr);
  ASSERT_NE(missing.response, nullptr);
  EXPECT_EQ(missing.response->StatusCode, 400);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
