// The session, security, API-key and CORS operations, the attachment and local-document
// operations and the database-detail operations over loopback: the exact request each one sends,
// the decoded result, error answers, answers that do not fit, and the streaming of attachment
// bodies in both directions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "pelorin-client/common/common.h"
#include "pelorin-client/pelorinv1/client_test_fixture.h"
#include "platform/gzip/gzip.h"
#include "platform/io/reader.h"
#include "platform/text/bounded.h"
#include "platform/text/visible.h"
#include "testing/hang_guard.h"
#include "testing/loopback_listener.h"
#include "testing/pattern_bytes.h"

namespace pelorin_client::pelorinv1 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing_support;

// std::map iterates in key order, so the text does not depend on the order of the members in the
// answer: an answer with "doc-2" before "doc-1" still gives "doc-1=...;doc-2=...;". An empty map
// gives an empty string.
std::string MapText(const std::map<std::string, RevsDiff>& map) {
  std::string text;
  for (const auto& [key, diff] : map) text += key + "=" + JsonText(diff) + ";";
  return text;
}

// Counterpart of OfModel for an answer that is a bare map. The result is filled only when a map
// exists, which keeps "no result" apart from an empty map, whose text is the empty string.
Outcome OfMap(const core::Result<std::map<std::string, RevsDiff>>& r) {
  Outcome o = OutcomeBase(r);
  if (r.result) o.result = MapText(*r.result);
  return o;
}

// One fixture serves the four tables below. Adding an operation takes a new row in one of the case
// functions and no new test body.
class OperationTable : public ClientTest, public ::testing::WithParamInterface<Exchange> {};

// The fields of a row follow the exchange: label, call, method, path, query, request headers,
// request body, the canned answer and the expected result.
TEST_P(OperationTable, SendsTheRequestAndDecodesTheAnswer) {
  RunExchange(server_, *client_, GetParam());
}

// Expects a header to be absent. This differs from an empty string, which expects the header with
// an empty value, as in the row for PutAttachment with an empty content type.
const std::optional<std::string> kNone;

// nullopt leaves a list unset, while an empty vector sets it to an empty list. The row for empty
// security objects uses both and expects "{}" for either, so the difference does not reach the
// wire.
std::shared_ptr<SecurityObject> SecurityOf(std::optional<std::vector<std::string>> names,
                                           std::optional<std::vector<std::string>> roles) {
  auto s = std::make_shared<SecurityObject>();
  s->Names = std::move(names);
  s->Roles = std::move(roles);
  return s;
}

// The four body fields of both security writes.
template <class O>
void FillSecurity(O* o) {
  // Works for both options classes because it relies on nothing but their shared field names.
  // Members has no names and the flag is false rather than unset, so that the expected body shows
  // an unset list left out and a false flag still sent.
  o->Admins = SecurityOf(std::vector<std::string>{"user-1"}, std::vector<std::string>{"admins"});
  o->Members = SecurityOf(std::nullopt, std::vector<std::string>{"readers"});
  o->Pelorin = std::map<std::string, std::vector<std::string>>{{"nobody", {"_reader"}},
                                                               {"user-2", {"_reader", "_writer"}}};
  o->CouchdbAuthOnly = false;
}

// Object keys stand in alphabetical order and a line feed ends the body, the form the client gives
// to its JSON records. A field added to FillSecurity has to be entered here at its sorted place.
const char* const kFullSecurityBody =
    "{\"admins\":{\"names\":[\"user-1\"],\"roles\":[\"admins\"]},\"couchdb_auth_only\":false,"
    "\"members\":{\"roles\":[\"readers\"]},\"pelorin\":{\"nobody\":[\"_reader\"],\"user-2\":[\"_"
    "reader\",\"_writer\"]}}\n";

std::vector<Exchange> SecurityCases() {
  const std::string session =
      R"({"ok":true,"info":{"authenticated":"cookie","authentication_db":"_users","authentication_handlers":["cookie","default"]},"userCtx":{"db":"db1","name":"user-1","roles":["_admin"]}})";
  // The administrators' roles are an empty list in the answer but are missing from the expected
  // result: an empty list is dropped when the decoded model is written again.
  const std::string security =
      R"({"admins":{"names":["user-1"],"roles":[]},"members":{"roles":["r"]},"pelorin":{"user-2":["_reader"]},"couchdb_auth_only":true})";
  // No content type is expected, since these requests carry no body. The PostApiKeys row uses this
  // table too, although it is a POST, because it sends nothing either.
  const Headers get = {{"Accept", kJson}, {"Content-Type", kNone}};
  const Headers put = {{"Accept", kJson}, {"Content-Type", kJson}};
  return {
      {"GetSessionInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetSessionInformation(NewGetSessionInformationOptions().get()));
       },
       "GET", "/_session", "", get, "", CannedResponse::Json(200, session), session},
      {"GetSecurity",
       [](PelorinV1& c) { return OfModel(c.GetSecurity(NewGetSecurityOptions("db1").get())); },
       "GET", "/db1/_security", "", get, "", CannedResponse::Json(200, security),
       R"({"admins":{"names":["user-1"]},"members":{"roles":["r"]},"pelorin":{"user-2":["_reader"]},"couchdb_auth_only":true})"},
      {"GetSecurity of a database with a slash",
       [](PelorinV1& c) { return OfModel(c.GetSecurity(NewGetSecurityOptions("team/db").get())); },
       "GET", "/team%2Fdb/_security", "", get, "", CannedResponse::Json(200, "{}"), "{}"},
      {"PutSecurity with only Db",
       [](PelorinV1& c) { return OfModel(c.PutSecurity(NewPutSecurityOptions("db1").get())); },
       "PUT", "/db1/_security", "", put, "{}\n", CannedResponse::Json(200, R"({"ok":true})"),
       R"({"ok":true})"},
      {"PutSecurity with every body field",
       [](PelorinV1& c) {
         auto o = NewPutSecurityOptions("db1");
         FillSecurity(o.get());
         return OfModel(c.PutSecurity(o.get()));
       },
       "PUT", "/db1/_security", "", put, kFullSecurityBody,
       CannedResponse::Json(200, R"({"ok":true})"), R"({"ok":true})"},
      {"PutSecurity with empty security objects",
       [](PelorinV1& c) {
         auto o = NewPutSecurityOptions("db1");
         // Lists that are set but empty here, unset ones for Members below. The answer's
         // "ok":false is part of the row as well: with status 200 it is an ordinary result and not
         // an error.
         o->Admins = SecurityOf(std::vector<std::string>{}, std::vector<std::string>{});
         o->Members = SecurityOf(std::nullopt, std::nullopt);
         o->CouchdbAuthOnly = true;
         return OfModel(c.PutSecurity(o.get()));
       },
       "PUT", "/db1/_security", "", put,
       "{\"admins\":{},\"couchdb_auth_only\":true,\"members\":{}}\n",
       CannedResponse::Json(200, R"({"ok":false})"), R"({"ok":false})"},
      {"PostApiKeys",
       [](PelorinV1& c) { return OfModel(c.PostApiKeys(NewPostApiKeysOptions().get())); }, "POST",
       "/_api/v2/api_keys", "", get, "",
       CannedResponse::Json(201, R"({"ok":true,"key":"key-1","password":"pass-1"})"),
       R"({"ok":true,"key":"key-1","password":"pass-1"})"},
      {"PutPelorinSecurityConfiguration with every body field",
       [](PelorinV1& c) {
         // The empty map satisfies the factory's argument and is replaced by FillSecurity before
         // the call, so this row can share its expected body with PutSecurity.
         auto o = NewPutPelorinSecurityConfigurationOptions("db1", {});
         FillSecurity(o.get());
         return OfModel(c.PutPelorinSecurityConfiguration(o.get()));
       },
       "PUT", "/_api/v2/db/db1/_security", "", put, kFullSecurityBody,
       CannedResponse::Json(200, R"({"ok":true})"), R"({"ok":true})"},
      {"PutPelorinSecurityConfiguration with an empty map",
       [](PelorinV1& c) {
         // A map that is set but empty counts as given and is sent as {}. An unset one is refused
         // before sending, as ValidationFailuresSendNothing shows, while PutSecurity accepts it
         // and leaves the member out.
         return OfModel(c.PutPelorinSecurityConfiguration(
             NewPutPelorinSecurityConfigurationOptions("db1", {}).get()));
       },
       "PUT", "/_api/v2/db/db1/_security", "", put, "{\"pelorin\":{}}\n",
       CannedResponse::Json(200, R"({"ok":true})"), R"({"ok":true})"},
      {"GetCorsInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetCorsInformation(NewGetCorsInformationOptions().get()));
       },
       "GET", "/_api/v2/user/config/cors", "", get, "",
       CannedResponse::Json(
           200,
           R"({"allow_credentials":true,"enable_cors":false,"origins":["https://example.test"]})"),
       R"({"allow_credentials":true,"enable_cors":false,"origins":["https://example.test"]})"},
      {"PutCorsConfiguration with every field",
       [](PelorinV1& c) {
         auto o =
             NewPutCorsConfigurationOptions({"https://example.test", "https://b.example.test"});
         // The setters return the record, which allows the chain. One flag is false on purpose: a
         // false value has to be sent and must not be taken for an unset option.
         o->SetAllowCredentials(false)->SetEnableCors(true);
         return OfModel(c.PutCorsConfiguration(o.get()));
       },
       "PUT", "/_api/v2/user/config/cors", "", put,
       "{\"allow_credentials\":false,\"enable_cors\":true,\"origins\":[\"https://example.test\","
       "\"https://b.example.test\"]}\n",
       CannedResponse::Json(200, R"({"ok":true})"), R"({"ok":true})"},
      {"PutCorsConfiguration with no origins",
       [](PelorinV1& c) {
         // An empty list of origins passes the check for a required field and is written as [],
         // unlike the empty names and roles of a security object, which are left out.
         return OfModel(c.PutCorsConfiguration(NewPutCorsConfigurationOptions({}).get()));
       },
       "PUT", "/_api/v2/user/config/cors", "", put, "{\"origins\":[]}\n",
       CannedResponse::Json(200, R"({"ok":true})"), R"({"ok":true})"},
  };
}

// The prefix keeps the tests of this table apart from those of the other instantiations of the
// same fixture, so it has to differ from theirs.
INSTANTIATE_TEST_SUITE_P(Security, OperationTable, ::testing::ValuesIn(SecurityCases()), RowName());

// Serves both as the canned answer and as the expected result of the attachment writes and
// deletes, so those rows show that id, rev and ok survive decoding and writing again.
const std::string kDocResult = R"({"id":"doc-1","rev":"2-b","ok":true})";

std::vector<Exchange> AttachmentCases() {
  const std::string name = "a/b c\xC3\xA9";  // a slash, a blank and non-ASCII text
  // The slash has to become %2F to stay inside one path segment, the blank becomes %20 and not a
  // plus sign, and the accented letter is escaped byte by byte as %C3%A9.
  const std::string escaped = "a%2Fb%20c%C3%A9";
  // Options left unset must leave no header behind. Accept belongs to the list because the HEAD
  // operations set none of their own, in contrast to the reads and deletes.
  const Headers none = {{"Accept", kNone},
                        {"Content-Type", kNone},
                        {"If-Match", kNone},
                        {"If-None-Match", kNone},
                        {"Range", kNone}};
  return {
      {"HeadAttachment",
       [](PelorinV1& c) {
         return OfHead(
             c.HeadAttachment(NewHeadAttachmentOptions("db1", "doc-1", "file.txt").get()));
       },
       "HEAD", "/db1/doc-1/file.txt", "", none, "", CannedResponse::Text(200, ""), std::nullopt},
      {"HeadAttachment with preconditions and rev",
       [](PelorinV1& c) {
         // The revision travels in the query and the two preconditions in headers. The quotes
         // inside the etag are part of its value and must arrive unchanged.
         auto o = NewHeadAttachmentOptions("db1", "doc-1", "file.txt");
         o->SetIfMatch("1-a")->SetIfNoneMatch("\"etag-1\"")->SetRev("1-a");
         return OfHead(c.HeadAttachment(o.get()));
       },
       "HEAD",
       "/db1/doc-1/file.txt",
       "rev=1-a",
       {{"Accept", kNone}, {"If-Match", "1-a"}, {"If-None-Match", "\"etag-1\""}},
       "",
       CannedResponse::Text(200, ""),
       std::nullopt},
      {"DeleteAttachment with rev and batch",
       [](PelorinV1& c) {
         // The revision is set before the batch mode, yet the expected query has batch first: the
         // parameters are expected in alphabetical order, not in the order of the setter calls.
         auto o = NewDeleteAttachmentOptions("db1", "doc-1", "file.txt");
         o->SetRev("1-a")->SetBatch("ok")->SetIfMatch("1-a");
         return OfModel(c.DeleteAttachment(o.get()));
       },
       "DELETE",
       "/db1/doc-1/file.txt",
       "batch=ok&rev=1-a",
       {{"Accept", kJson}, {"Content-Type", kNone}, {"If-Match", "1-a"}},
       "",
       CannedResponse::Json(200, kDocResult),
       kDocResult},
      {"DeleteAttachment without a revision",
       [](PelorinV1& c) {
         // The revision is optional for the client: the delete goes out with neither a rev
         // parameter nor an If-Match header, and no local check stops it.
         return OfModel(
             c.DeleteAttachment(NewDeleteAttachmentOptions("db1", "doc-1", "file.txt").get()));
       },
       "DELETE",
       "/db1/doc-1/file.txt",
       "",
       {{"Accept", kJson}, {"If-Match", kNone}},
       "",
       CannedResponse::Json(200, kDocResult),
       kDocResult},
      {"GetAttachment",
       [](PelorinV1& c) {
         // The answer holds a zero byte, so its string is built with an explicit length of 7; from
         // the literal alone it would end after "bin". The row shows that the stream passes binary
         // data whole.
         return OfStream(
             c.GetAttachment(NewGetAttachmentOptions("db1", "doc-1", "file.txt").get()));
       },
       "GET",
       "/db1/doc-1/file.txt",
       "",
       {{"Accept", "*/*"}, {"Content-Type", kNone}, {"Range", kNone}, {"If-Match", kNone}},
       "",
       CannedResponse::Text(200, std::string("bin\0ary", 7), "application/octet-stream"),
       std::string("bin\0ary", 7)},
      {"GetAttachment with Accept and Range",
       [](PelorinV1& c) {
         // A partial answer with status 206 counts as success. The range includes both ends, so
         // 2-4 asks for three bytes: "llo" out of "hello".
         auto o = NewGetAttachmentOptions("db1", "doc-1", "file.txt");
         o->SetAccept("text/plain")->SetRange("bytes=2-4");
         return OfStream(c.GetAttachment(o.get()));
       },
       "GET",
       "/db1/doc-1/file.txt",
       "",
       {{"Accept", "text/plain"}, {"Range", "bytes=2-4"}},
       "",
       CannedResponse::Text(206, "llo"),
       "llo"},
      {"GetAttachment with preconditions and rev",
       [](PelorinV1& c) {
         auto o = NewGetAttachmentOptions("db1", "doc-1", "file.txt");
         o->SetIfMatch("2-b")->SetIfNoneMatch("\"etag-2\"")->SetRev("2-b");
         return OfStream(c.GetAttachment(o.get()));
       },
       "GET",
       "/db1/doc-1/file.txt",
       "rev=2-b",
       {{"Accept", "*/*"}, {"If-Match", "2-b"}, {"If-None-Match", "\"etag-2\""}},
       "",
       CannedResponse::Text(200, "x"),
       "x"},
      {"GetAttachment of an empty attachment",
       [](PelorinV1& c) {
         // The stream exists although it holds no bytes, so the expected result is an empty string
         // and not nullopt, which is kept for calls without a result.
         return OfStream(c.GetAttachment(NewGetAttachmentOptions("db1", "doc-1", "empty").get()));
       },
       "GET",
       "/db1/doc-1/empty",
       "",
       {{"Accept", "*/*"}},
       "",
       CannedResponse::Text(200, ""),
       ""},
      {"GetAttachment with an escaped name",
       [name](PelorinV1& c) {
         // Captures the name by value, because the call runs after AttachmentCases has returned
         // and its locals are gone. The document id is escaped in the same way as the name:
         // "doc/1" becomes "doc%2F1".
         return OfStream(c.GetAttachment(NewGetAttachmentOptions("db1", "doc/1", name).get()));
       },
       "GET",
       "/db1/doc%2F1/" + escaped,
       "",
       {{"Accept", "*/*"}},
       "",
       CannedResponse::Text(200, "y"),
       "y"},
      {"PutAttachment",
       [](PelorinV1& c) {
         // The stream is made inside the lambda, so that a call starts with an unread one. Its
         // bytes are expected without the line feed that ends the JSON records.
         auto o =
             NewPutAttachmentOptions("db1", "doc-1", "file.txt",
                                     platform::io::FromString("hello attachment"), "text/plain");
         o->SetIfMatch("1-a")->SetRev("1-a");
         return OfModel(c.PutAttachment(o.get()));
       },
       "PUT",
       "/db1/doc-1/file.txt",
       "rev=1-a",
       {{"Accept", kJson}, {"Content-Type", "text/plain"}, {"If-Match", "1-a"}},
       "hello attachment",
       CannedResponse::Json(201, kDocResult),
       kDocResult},
      {"PutAttachment with an empty content type",
       [](PelorinV1& c) {
         // An empty content type is a value that was set: it passes the check for a required field
         // and is sent as an empty header. An unset one is refused, as shown further down.
         return OfModel(c.PutAttachment(
             NewPutAttachmentOptions("db1", "doc-1", "file.txt", platform::io::FromString("z"), "")
                 .get()));
       },
       "PUT",
       "/db1/doc-1/file.txt",
       "",
       {{"Accept", kJson}, {"Content-Type", ""}},
       "z",
       CannedResponse::Json(201, kDocResult),
       kDocResult},
      {"PutAttachment with an escaped name",
       [name](PelorinV1& c) {
         return OfModel(c.PutAttachment(NewPutAttachmentOptions("db1", "doc-1", name,
                                                                platform::io::FromString("w"),
                                                                "application/octet-stream")
                                            .get()));
       },
       "PUT",
       "/db1/doc-1/" + escaped,
       "",
       {{"Accept", kJson}, {"Content-Type", "application/octet-stream"}},
       "w",
       CannedResponse::Json(201, kDocResult),
       kDocResult},
  };
}

INSTANTIATE_TEST_SUITE_P(Attachments, OperationTable, ::testing::ValuesIn(AttachmentCases()),
                         RowName());

std::vector<Exchange> LocalDocumentCases() {
  // The color is not one of the document's fixed members, so finding it in the expected result
  // shows that additional properties survive decoding and writing again.
  const std::string local = R"({"_id":"_local/l-1","_rev":"0-1","color":"blue"})";
  return {
      {"HeadLocalDocument",
       [](PelorinV1& c) {
         auto o = NewHeadLocalDocumentOptions("db1", "l-1");
         o->SetIfNoneMatch("\"0-1\"");
         return OfHead(c.HeadLocalDocument(o.get()));
       },
       "HEAD",
       "/db1/_local/l-1",
       "",
       {{"Accept", kNone}, {"If-None-Match", "\"0-1\""}},
       "",
       CannedResponse::Text(200, ""),
       std::nullopt},
      {"DeleteLocalDocument with batch",
       [](PelorinV1& c) {
         // Batch mode alone is enough here; without a revision no If-Match header is expected.
         auto o = NewDeleteLocalDocumentOptions("db1", "l-1");
         o->SetBatch("ok");
         return OfModel(c.DeleteLocalDocument(o.get()));
       },
       "DELETE",
       "/db1/_local/l-1",
       "batch=ok",
       {{"Accept", kJson}, {"If-Match", kNone}},
       "",
       CannedResponse::Json(200, R"({"id":"_local/l-1","rev":"0-0","ok":true})"),
       R"({"id":"_local/l-1","rev":"0-0","ok":true})"},
      {"GetLocalDocument",
       [](PelorinV1& c) {
         // With the option unset the client asks for JSON; the next row shows the option replacing
         // that default.
         return OfModel(c.GetLocalDocument(NewGetLocalDocumentOptions("db1", "l-1").get()));
       },
       "GET",
       "/db1/_local/l-1",
       "",
       {{"Accept", kJson}, {"If-None-Match", kNone}},
       "",
       CannedResponse::Json(200, local),
       local},
      {"GetLocalDocument with every option",
       [](PelorinV1& c) {
         // The query puts att_encoding_info before attachments, because the underscore sorts ahead
         // of the letter "a" in ASCII. Its false value is sent, not dropped. The multipart Accept
         // does not disturb decoding, since the canned answer is JSON.
         auto o = NewGetLocalDocumentOptions("db1", "l-1");
         o->SetAccept("multipart/related")
             ->SetIfNoneMatch("\"0-1\"")
             ->SetAttachments(true)
             ->SetAttEncodingInfo(false)
             ->SetLocalSeq(true);
         return OfModel(c.GetLocalDocument(o.get()));
       },
       "GET",
       "/db1/_local/l-1",
       "att_encoding_info=false&attachments=true&local_seq=true",
       {{"Accept", "multipart/related"}, {"If-None-Match", "\"0-1\""}},
       "",
       CannedResponse::Json(200, local),
       local},
      {"GetLocalDocument of an id with the prefix already",
       [](PelorinV1& c) {
         // The client puts "_local/" in front without looking for it in the id. A caller who
         // passes an id with the prefix gets it twice, the second time escaped as part of the id,
         // so ids have to be given without it.
         return OfModel(c.GetLocalDocument(NewGetLocalDocumentOptions("db1", "_local/l-1").get()));
       },
       "GET",
       "/db1/_local/_local%2Fl-1",
       "",
       {{"Accept", kJson}},
       "",
       CannedResponse::Json(200, local),
       local},
      {"PutLocalDocument with a document",
       [](PelorinV1& c) {
         // A document is written as a JSON record with a line feed at its end, and the JSON
         // content type goes out although the caller set none. The stream in the next row gets
         // neither.
         auto o = NewPutLocalDocumentOptions("db1", "l-1");
         auto doc = std::make_shared<Document>();
         doc->SetProperty("color", "blue");
         o->SetDocument(doc)->SetBatch("ok");
         return OfModel(c.PutLocalDocument(o.get()));
       },
       "PUT",
       "/db1/_local/l-1",
       "batch=ok",
       {{"Accept", kJson}, {"Content-Type", kJson}},
       "{\"color\":\"blue\"}\n",
       CannedResponse::Json(201, R"({"id":"_local/l-1","rev":"0-1","ok":true})"),
       R"({"id":"_local/l-1","rev":"0-1","ok":true})"},
      {"PutLocalDocument with a stream",
       [](PelorinV1& c) {
         // The bytes of a stream go out as they are, and no content type is guessed for them: a
         // caller who wants one has to set it.
         auto o = NewPutLocalDocumentOptions("db1", "l-1");
         o->SetBody(platform::io::FromString(R"({"raw":true})"));
         return OfModel(c.PutLocalDocument(o.get()));
       },
       "PUT",
       "/db1/_local/l-1",
       "",
       {{"Accept", kJson}, {"Content-Type", kNone}},
       R"({"raw":true})",
       CannedResponse::Json(201, R"({"id":"_local/l-1","rev":"0-2","ok":true})"),
       R"({"id":"_local/l-1","rev":"0-2","ok":true})"},
  };
}

INSTANTIATE_TEST_SUITE_P(LocalDocuments, OperationTable, ::testing::ValuesIn(LocalDocumentCases()),
                         RowName());

std::vector<Exchange> DatabaseDetailCases() {
  const Headers post = {{"Accept", kJson}, {"Content-Type", kJson}};
  // GET rows share this table without a content type; the POST rows above them send one even when
  // their record is just "{}".
  const Headers get = {{"Accept", kJson}, {"Content-Type", kNone}};
  // An entry whose revision list is absent is sent as null, an empty one as an empty list.
  const std::map<std::string, std::optional<std::vector<std::string>>> revisions = {
      {"doc-1", std::vector<std::string>{"1-a", "2-b"}},
      {"doc-2", std::vector<std::string>{}},
      {"doc-3", std::nullopt}};
  return {
      {"PostMissingRevs",
       [revisions](PelorinV1& c) {
         // The lambda copies the revisions, as the local map no longer exists when the row runs.
         return OfModel(c.PostMissingRevs(NewPostMissingRevsOptions("db1", revisions).get()));
       },
       "POST", "/db1/_missing_revs", "", post,
       "{\"doc-1\":[\"1-a\",\"2-b\"],\"doc-2\":[],\"doc-3\":null}\n",
       CannedResponse::Json(200, R"({"missing_revs":{"doc-1":["2-b"]}})"),
       R"({"missing_revs":{"doc-1":["2-b"]}})"},
      {"PostMissingRevs with no documents",
       [](PelorinV1& c) {
         // An empty map is accepted and sent as {}. For the sibling operation PostRevsDiff, an
         // unset map is refused before sending.
         return OfModel(c.PostMissingRevs(NewPostMissingRevsOptions("db1", {}).get()));
       },
       "POST", "/db1/_missing_revs", "", post, "{}\n",
       CannedResponse::Json(200, R"({"missing_revs":{}})"), R"({"missing_revs":{}})"},
      {"PostRevsDiff",
       [revisions](PelorinV1& c) {
         // This answer is a bare map without a model around it, hence OfMap. The canned text names
         // doc-2 first and the expected one doc-1, because of the sorted map.
         return OfMap(c.PostRevsDiff(NewPostRevsDiffOptions("db1", revisions).get()));
       },
       "POST", "/db1/_revs_diff", "", post,
       "{\"doc-1\":[\"1-a\",\"2-b\"],\"doc-2\":[],\"doc-3\":null}\n",
       CannedResponse::Json(
           200,
           R"({"doc-2":{"missing":["3-c"]},"doc-1":{"missing":["2-b"],"possible_ancestors":["1-a"]}})"),
       R"(doc-1={"missing":["2-b"],"possible_ancestors":["1-a"]};doc-2={"missing":["3-c"]};)"},
      {"PostRevsDiff answered with no member",
       [revisions](PelorinV1& c) {
         // An answer without members is still a result: the expected text is empty, not absent,
         // although three documents were asked about.
         return OfMap(c.PostRevsDiff(NewPostRevsDiffOptions("db1", revisions).get()));
       },
       "POST", "/db1/_revs_diff", "", post,
       "{\"doc-1\":[\"1-a\",\"2-b\"],\"doc-2\":[],\"doc-3\":null}\n",
       CannedResponse::Json(200, "{}"), ""},
      {"GetShardsInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetShardsInformation(NewGetShardsInformationOptions("db1").get()));
       },
       "GET", "/db1/_shards", "", get, "",
       CannedResponse::Json(200, R"({"shards":{"00000000-7fffffff":["node1@example.test"]}})"),
       R"({"shards":{"00000000-7fffffff":["node1@example.test"]}})"},
      {"GetDocumentShardsInfo",
       [](PelorinV1& c) {
         // Database and document id are escaped separately, while the slash before the id stays a
         // separator: "db/1" and "doc/1" give "/db%2F1/_shards/doc%2F1".
         return OfModel(
             c.GetDocumentShardsInfo(NewGetDocumentShardsInfoOptions("db/1", "doc/1").get()));
       },
       "GET", "/db%2F1/_shards/doc%2F1", "", get, "",
       CannedResponse::Json(200, R"({"nodes":["node1@example.test"],"range":"00000000-7fffffff"})"),
       R"({"nodes":["node1@example.test"],"range":"00000000-7fffffff"})"},
  };
}

INSTANTIATE_TEST_SUITE_P(DatabaseDetails, OperationTable,
                         ::testing::ValuesIn(DatabaseDetailCases()), RowName());

// For the tests that need several exchanges, a look at the whole response, or a server of their
// own, none of which fits one row of OperationTable.
class AttachmentOperationsTest : public ClientTest {};

// A null record has to be turned into an error before it is read. The message names the argument,
// spelled like the options type but with a small first letter.
TEST_F(AttachmentOperationsTest, AbsentRecords) {
  struct Case {
    // Reduces a call to its error text, so that operations with different result types fit one
    // function type.
    std::function<std::string(PelorinV1&)> call;
    const char* error;
  } cases[] = {
      {[](PelorinV1& c) { return c.GetSessionInformation(nullptr).error.Message(); },
       "getSessionInformationOptions cannot be nil"},
      {[](PelorinV1& c) { return c.GetSecurity(nullptr).error.Message(); },
       "getSecurityOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PutSecurity(nullptr).error.Message(); },
       "putSecurityOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PostApiKeys(nullptr).error.Message(); },
       "postApiKeysOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PutPelorinSecurityConfiguration(nullptr).error.Message(); },
       "putPelorinSecurityConfigurationOptions cannot be nil"},
      {[](PelorinV1& c) { return c.GetCorsInformation(nullptr).error.Message(); },
       "getCorsInformationOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PutCorsConfiguration(nullptr).error.Message(); },
       "putCorsConfigurationOptions cannot be nil"},
      {[](PelorinV1& c) { return c.HeadAttachment(nullptr).error.Message(); },
       "headAttachmentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.DeleteAttachment(nullptr).error.Message(); },
       "deleteAttachmentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.GetAttachment(nullptr).error.Message(); },
       "getAttachmentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PutAttachment(nullptr).error.Message(); },
       "putAttachmentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.HeadLocalDocument(nullptr).error.Message(); },
       "headLocalDocumentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.DeleteLocalDocument(nullptr).error.Message(); },
       "deleteLocalDocumentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.GetLocalDocument(nullptr).error.Message(); },
       "getLocalDocumentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PutLocalDocument(nullptr).error.Message(); },
       "putLocalDocumentOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PostMissingRevs(nullptr).error.Message(); },
       "postMissingRevsOptions cannot be nil"},
      {[](PelorinV1& c) { return c.PostRevsDiff(nullptr).error.Message(); },
       "postRevsDiffOptions cannot be nil"},
      {[](PelorinV1& c) { return c.GetShardsInformation(nullptr).error.Message(); },
       "getShardsInformationOptions cannot be nil"},
      {[](PelorinV1& c) { return c.GetDocumentShardsInfo(nullptr).error.Message(); },
       "getDocumentShardsInfoOptions cannot be nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(c.call(*client_), c.error);
  }
  // Checked once after the loop, which covers the whole table: one request from any row would make
  // the count differ from zero.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(AttachmentOperationsTest, ValidationFailuresSendNothing) {
  // The message opens with the record's name in lower camel case, followed by a line for each
  // failing field. Rule "required" stands for a field that was not set, "ne" for one that was set
  // to an empty string.
  const std::vector<RefusedCall> cases = {
      {"GetSecurity with an empty Db",
       [](PelorinV1& c) { return OfModel(c.GetSecurity(NewGetSecurityOptions("").get())); },
       "getSecurityOptions failed validation:\n" + FieldLine("GetSecurityOptions", "Db", "ne")},
      {"PutPelorinSecurityConfiguration without Pelorin",
       [](PelorinV1& c) {
         // Built by default constructor and setter, because the factory takes the map as an
         // argument and so could not leave it unset.
         PutPelorinSecurityConfigurationOptions o;
         o.SetDb("db1");
         return OfModel(c.PutPelorinSecurityConfiguration(&o));
       },
       "putPelorinSecurityConfigurationOptions failed validation:\n" +
           FieldLine("PutPelorinSecurityConfigurationOptions", "Pelorin", "required")},
      {"PutCorsConfiguration without Origins",
       [](PelorinV1& c) {
         // Another field is set on purpose: giving an optional value does not make up for the
         // missing origins.
         PutCorsConfigurationOptions o;
         o.SetEnableCors(true);
         return OfModel(c.PutCorsConfiguration(&o));
       },
       "putCorsConfigurationOptions failed validation:\n" +
           FieldLine("PutCorsConfigurationOptions", "Origins", "required")},
      {"PutAttachment without stream and content type",
       [](PelorinV1& c) {
         // Two fields fail together and both are reported, joined by a line feed, so the check
         // does not stop at its first finding. The expected text depends on their order.
         PutAttachmentOptions o;
         o.SetDb("db1")->SetDocID("doc-1")->SetAttachmentName("file.txt");
         return OfModel(c.PutAttachment(&o));
       },
       "putAttachmentOptions failed validation:\n" +
           FieldLine("PutAttachmentOptions", "Attachment", "required") + "\n" +
           FieldLine("PutAttachmentOptions", "ContentType", "required")},
      {"GetAttachment with an empty name and no document id",
       [](PelorinV1& c) {
         // Mixes the two rules in one record: the document id was not touched and fails
         // "required", while the name was set to an empty string and fails "ne".
         GetAttachmentOptions o;
         o.SetDb("db1")->SetAttachmentName("");
         return OfStream(c.GetAttachment(&o));
       },
       "getAttachmentOptions failed validation:\n" +
           FieldLine("GetAttachmentOptions", "DocID", "required") + "\n" +
           FieldLine("GetAttachmentOptions", "AttachmentName", "ne")},
      {"HeadAttachment with an empty Db",
       [](PelorinV1& c) {
         // The factory happily builds a record with an empty name; the refusal comes from the
         // call, not from the construction.
         return OfHead(c.HeadAttachment(NewHeadAttachmentOptions("", "doc-1", "f").get()));
       },
       "headAttachmentOptions failed validation:\n" +
           FieldLine("HeadAttachmentOptions", "Db", "ne")},
      {"GetLocalDocument with an empty DocID",
       [](PelorinV1& c) {
         return OfModel(c.GetLocalDocument(NewGetLocalDocumentOptions("db1", "").get()));
       },
       "getLocalDocumentOptions failed validation:\n" +
           FieldLine("GetLocalDocumentOptions", "DocID", "ne")},
      {"PostRevsDiff without revisions",
       [](PelorinV1& c) {
         PostRevsDiffOptions o;
         o.SetDb("db1");
         return OfMap(c.PostRevsDiff(&o));
       },
       "postRevsDiffOptions failed validation:\n" +
           FieldLine("PostRevsDiffOptions", "DocumentRevisions", "required")},
      {"PutLocalDocument without a body",
       [](PelorinV1& c) {
         // This text lacks the "failed validation" opening of the other rows. Neither a document
         // nor a stream is required by itself, so the error comes from having no body to send.
         return OfModel(c.PutLocalDocument(NewPutLocalDocumentOptions("db1", "l-1").get()));
       },
       "No body content provided"},
  };
  ExpectRefusedCalls(server_, *client_, cases);
}

TEST_F(AttachmentOperationsTest, ErrorAnswers) {
  struct Case {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
    CannedResponse answer;
    // Expects the "error" member of a JSON answer, or the status text when the body offers none: a
    // 404 gives "not_found" with the JSON body and "Not Found" with an empty one. The plain text
    // "boom" of the 500 answer is not used.
    const char* error;
  } cases[] = {
      {"missing attachment",
       [](PelorinV1& c) {
         return OfStream(c.GetAttachment(NewGetAttachmentOptions("db1", "doc-1", "f").get()));
       },
       CannedResponse::Json(404, R"({"error":"not_found","reason":"missing"})"), "not_found"},
      {"attachment not modified",
       [](PelorinV1& c) {
         // A 304 counts as an error, although it is the answer a caller with If-None-Match hopes
         // for. Such a caller has to look at the status, which the loop below expects to be kept.
         auto o = NewGetAttachmentOptions("db1", "doc-1", "f");
         o->SetIfNoneMatch("\"etag-1\"");
         return OfStream(c.GetAttachment(o.get()));
       },
       CannedResponse::Text(304, ""), "Not Modified"},
      {"failed If-Match on a write",
       [](PelorinV1& c) {
         auto o = NewPutAttachmentOptions("db1", "doc-1", "f", platform::io::FromString("x"),
                                          "text/plain");
         // The client forwards the outdated revision without judging it; the conflict is found by
         // the service and comes back as its answer.
         o->SetIfMatch("1-old");
         return OfModel(c.PutAttachment(o.get()));
       },
       CannedResponse::Json(409, R"({"error":"conflict","reason":"Document update conflict."})"),
       "conflict"},
      {"HEAD of a missing attachment",
       [](PelorinV1& c) {
         return OfHead(c.HeadAttachment(NewHeadAttachmentOptions("db1", "doc-1", "f").get()));
       },
       CannedResponse::Text(404, ""), "Not Found"},
      {"HEAD of a missing local document",
       [](PelorinV1& c) {
         return OfHead(c.HeadLocalDocument(NewHeadLocalDocumentOptions("db1", "l-1").get()));
       },
       CannedResponse::Text(404, ""), "Not Found"},
      {"API keys refused",
       [](PelorinV1& c) { return OfModel(c.PostApiKeys(NewPostApiKeysOptions().get())); },
       CannedResponse::Json(403, R"({"error":"forbidden","reason":"not an administrator"})"),
       "forbidden"},
      {"no shards here",
       [](PelorinV1& c) {
         return OfModel(c.GetShardsInformation(NewGetShardsInformationOptions("db1").get()));
       },
       CannedResponse::Text(500, "boom"), "Internal Server Error"},
      {"revision differences refused",
       [](PelorinV1& c) {
         return OfMap(c.PostRevsDiff(
             NewPostRevsDiffOptions("db1", {{"d", std::vector<std::string>{"1-a"}}}).get()));
       },
       CannedResponse::Json(400, R"({"error":"bad_request","reason":"bad"})"), "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer has to be queued first, because the call returns only after it has been answered.
    // One answer is queued for one call, which keeps rows and answers in step.
    server_.Enqueue(c.answer);
    Outcome got = c.call(*client_);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.result, std::nullopt);
    // An error leaves no result but keeps the status, so a caller can still tell a 404 from a 409.
    EXPECT_EQ(got.status, c.answer.status);
  }
  // The detailed response carries the service's error body.
  server_.Enqueue(CannedResponse::Json(404, R"({"error":"not_found","reason":"missing"})"));
  // Calls the client directly, since the table's Outcome carries the error, the result and the
  // status but not the response record that is examined here.
  auto r = client_->GetAttachment(NewGetAttachmentOptions("db1", "doc-1", "f").get());
  ASSERT_NE(r.response, nullptr);
  // Has to stop the test on null, because the next statement dereferences the map.
  ASSERT_NE(r.response->GetResultAsMap(), nullptr);
  EXPECT_EQ(platform::json::Write(*r.response->GetResultAsMap()).value,
            R"({"error":"not_found","reason":"missing"})");
}

// Answers that do not fit the model: the decoding error beside the detailed response, no crash.
TEST_F(AttachmentOperationsTest, AnswersThatDoNotFit) {
  struct Case {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
    CannedResponse answer;
    // Just the start is compared, as the rest of these messages comes from the inner decoding
    // error. An empty start, as in the last row, matches everything and leaves the proof of an
    // error to the separate check in the loop.
    std::string error_start;
  } cases[] = {
      {"security object of the wrong kind",
       [](PelorinV1& c) { return OfModel(c.GetSecurity(NewGetSecurityOptions("db1").get())); },
       CannedResponse::Json(200, R"({"admins":"everyone"})"),
       "error unmarshalling Security: error unmarshalling property 'admins' as SecurityObject: "},
      {"session roles of the wrong kind",
       [](PelorinV1& c) {
         // The message grows from the outside in: the model, its property, the nested model and
         // the property that failed. Here it leads from SessionInformation through userCtx to
         // roles.
         return OfModel(c.GetSessionInformation(NewGetSessionInformationOptions().get()));
       },
       CannedResponse::Json(200, R"({"ok":true,"userCtx":{"name":"u","roles":"all"}})"),
       "error unmarshalling SessionInformation: error unmarshalling property 'userCtx' as "
       "UserContext: error unmarshalling property 'roles': "},
      {"API key of the wrong kind",
       [](PelorinV1& c) { return OfModel(c.PostApiKeys(NewPostApiKeysOptions().get())); },
       CannedResponse::Json(200, R"({"ok":true,"key":7})"),
       "error unmarshalling ApiKeysResult: error unmarshalling property 'key': "},
      {"CORS origins of the wrong kind",
       [](PelorinV1& c) {
         return OfModel(c.GetCorsInformation(NewGetCorsInformationOptions().get()));
       },
       CannedResponse::Json(200, R"({"origins":[1]})"),
       "error unmarshalling CorsInformation: error unmarshalling property 'origins': "},
      {"empty answer to a delete",
       [](PelorinV1& c) {
         // A success status does not excuse an empty body: with nothing to decode, the call
         // reports an error even though the service may have carried out the delete.
         return OfModel(c.DeleteAttachment(NewDeleteAttachmentOptions("db1", "d", "f").get()));
       },
       CannedResponse::Json(200, ""), "input to unmarshall is nil"},
      {"empty answer to an attachment write",
       [](PelorinV1& c) {
         return OfModel(c.PutAttachment(
             NewPutAttachmentOptions("db1", "d", "f", platform::io::FromString("x"), "text/plain")
                 .get()));
       },
       CannedResponse::Json(201, ""), "input to unmarshall is nil"},
      {"local document that is not JSON",
       [](PelorinV1& c) {
         // The option lets a caller ask for multipart, but the operation decodes JSON, so an
         // answer that really is multipart ends as unexpected content.
         auto o = NewGetLocalDocumentOptions("db1", "l-1");
         o->SetAccept("multipart/related");
         return OfModel(c.GetLocalDocument(o.get()));
       },
       CannedResponse::Text(200, "--abc\r\n", "multipart/related; boundary=abc"),
       "The response contained unexpected content"},
      {"shard list of the wrong kind",
       [](PelorinV1& c) {
         return OfModel(c.GetDocumentShardsInfo(NewGetDocumentShardsInfoOptions("db1", "d").get()));
       },
       CannedResponse::Json(200, R"({"nodes":"n1"})"),
       "error unmarshalling DocumentShardInfo: error unmarshalling property 'nodes': "},
      {"missing revisions of the wrong kind",
       [](PelorinV1& c) {
         // The fault lies one level deeper than in the rows above: the map itself is right, but
         // the entry for "d" holds a string where a list belongs. The message still names the
         // outer property.
         return OfModel(c.PostMissingRevs(NewPostMissingRevsOptions("db1", {}).get()));
       },
       CannedResponse::Json(200, R"({"missing_revs":{"d":"1-a"}})"),
       "error unmarshalling MissingRevsResult: error unmarshalling property 'missing_revs': "},
      {"empty answer to revision differences",
       [](PelorinV1& c) { return OfMap(c.PostRevsDiff(NewPostRevsDiffOptions("db1", {}).get())); },
       CannedResponse::Json(200, ""), "input to unmarshall is nil"},
      {"revision differences as a list",
       [](PelorinV1& c) { return OfMap(c.PostRevsDiff(NewPostRevsDiffOptions("db1", {}).get())); },
       CannedResponse::Json(200, "[]"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    Outcome got = c.call(*client_);
    EXPECT_THAT(got.error, StartsWith(c.error_start));
    // Needed for the row with an empty error_start, since StartsWith would also accept an empty
    // error there and a wrongly successful call would pass.
    EXPECT_NE(got.error, "");
    EXPECT_EQ(got.result, std::nullopt);
    // The status stays 200 or 201 although the call failed, so the status alone does not tell a
    // caller that the result can be used.
    EXPECT_EQ(got.status, c.answer.status);
  }
  // The raw answer stays in the detailed response when it was not JSON.
  server_.Enqueue(CannedResponse::Text(200, "--abc\r\n", "multipart/related; boundary=abc"));
  // No Accept option this time: what counts is the kind of answer that arrives, not what was asked
  // for.
  auto local = client_->GetLocalDocument(NewGetLocalDocumentOptions("db1", "l-1").get());
  ASSERT_NE(local.response, nullptr);
  ASSERT_NE(local.response->Result.bytes(), nullptr);
  EXPECT_EQ(*local.response->Result.bytes(), "--abc\r\n");
}

TEST_F(AttachmentOperationsTest, RevsDiffKeepsTheMembersDecodedBeforeAFailure) {
  // Members are decoded in name order here: "a" and "b" before the broken "c".
  server_.Enqueue(CannedResponse::Json(
      200,
      R"({"b":{"missing":["2-b"]},"a":{"missing":["1-a"]},"c":{"missing":"3-c"},"d":{"missing":[]}})"));
  // The answer lists "b" before "a", and "d" is well formed but sorts after the broken "c". It is
  // therefore missing below: decoding stops at the first failure.
  auto r = client_->PostRevsDiff(NewPostRevsDiffOptions("db1", {}).get());
  EXPECT_THAT(r.error.Message(), StartsWith("error unmarshalling map[string]RevsDiff: "));
  EXPECT_THAT(r.error.Message(), HasSubstr("'missing'"));
  // A failure can leave a partial map behind, so callers have to test the error and must not take
  // a result that is not null as a sign of success.
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(MapText(*r.result), R"(a={"missing":["1-a"]};b={"missing":["2-b"]};)");
  ASSERT_NE(r.response, nullptr);
  // The detailed response keeps the raw answer.
  EXPECT_EQ((r.response->Result.model<std::map<std::string, RevsDiff>>()), nullptr);
  // The answer as a plain JSON object is still there, so a caller can reach the members that did
  // not decode.
  EXPECT_NE(r.response->GetResultAsMap(), nullptr);

  // On success the detailed response's result is the decoded map itself.
  server_.Enqueue(CannedResponse::Json(200, "{}"));
  auto empty = client_->PostRevsDiff(NewPostRevsDiffOptions("db1", {}).get());
  ASSERT_TRUE(empty.ok()) << empty.error.Message();
  ASSERT_NE(empty.result, nullptr);
  EXPECT_TRUE(empty.result->empty());
  // Compares pointers, not contents: the response and the result have to share one map, so a
  // change made through one is seen through the other.
  EXPECT_EQ((empty.response->Result.model<std::map<std::string, RevsDiff>>()), empty.result);
}

TEST_F(AttachmentOperationsTest, HeaderRules) {
  // Both values differ from what the operations send themselves, so each check below can tell
  // whose header went out.
  const std::map<std::string, std::string> caller = {{"Accept", "text/html"},
                                                     {"Content-Type", "text/html"}};
  // GetAttachment replaces an "Accept" of the caller's headers, with or without its option.
  server_.Enqueue(CannedResponse::Text(200, "x"));
  auto get = NewGetAttachmentOptions("db1", "d", "f");
  get->SetHeaders(caller);
  ASSERT_TRUE(OfStream(client_->GetAttachment(get.get())).error.empty());
  EXPECT_EQ(server_.last().Header("Accept"), "*/*");
  // The count shows that the header was replaced and not added a second time, which the value
  // alone might not reveal.
  EXPECT_EQ(server_.last().HeaderCount("Accept"), 1u);
  server_.Enqueue(CannedResponse::Text(200, "x"));
  // The same record is used again with the caller's headers still in it, so "image/png" has to win
  // against "text/html" as well as against the default.
  get->SetAccept("image/png");
  ASSERT_TRUE(OfStream(client_->GetAttachment(get.get())).error.empty());
  EXPECT_EQ(server_.last().Header("Accept"), "image/png");
  EXPECT_EQ(server_.last().HeaderCount("Accept"), 1u);

  // HEAD sets no Accept of its own: the caller's goes out unchanged.
  server_.Enqueue(CannedResponse::Text(200, ""));
  auto head = NewHeadAttachmentOptions("db1", "d", "f");
  head->SetHeaders(caller);
  // A HEAD answer has no body to decode, so success of the call is enough here.
  ASSERT_TRUE(client_->HeadAttachment(head.get()).ok());
  EXPECT_EQ(server_.last().Header("Accept"), "text/html");

  // PutAttachment's content type replaces the caller's.
  server_.Enqueue(CannedResponse::Json(201, kDocResult));
  auto put = NewPutAttachmentOptions("db1", "d", "f", platform::io::FromString("x"), "image/png");
  put->SetHeaders(caller);
  ASSERT_TRUE(client_->PutAttachment(put.get()).ok());
  EXPECT_EQ(server_.last().Header("Content-Type"), "image/png");
  EXPECT_EQ(server_.last().HeaderCount("Content-Type"), 1u);
  // The operation writes nothing into the caller's record.
  EXPECT_EQ(put->ContentType, "image/png");
  // Were the operation's own headers merged into the record, a second call with it would start
  // from headers the caller had not chosen.
  EXPECT_EQ(put->Headers, caller);
}

// The order of the two halves matters: the first needs compression still switched on, because
// otherwise its body would stay as it is without regard to the caller's header.
TEST_F(AttachmentOperationsTest, CompressionOfAttachmentBodies) {
  // A body the caller already compressed is not compressed again.
  const std::string gz = platform::gzip::Compress("already compressed");
  server_.Enqueue(CannedResponse::Json(201, kDocResult));
  auto put = NewPutAttachmentOptions("db1", "d", "f", platform::io::FromString(gz), "text/plain");
  put->SetHeaders({{"Content-Encoding", "gzip"}});
  ASSERT_TRUE(client_->PutAttachment(put.get()).ok());
  // Compared with the compressed bytes themselves: a second pass of compression would change them,
  // and unpacking before the comparison would hide a change of the encoding.
  EXPECT_EQ(server_.last().body, gz);
  // Exactly one header means that the client neither dropped the caller's nor added its own to it.
  EXPECT_EQ(server_.last().HeaderCount("Content-Encoding"), 1u);

  // With the switch off the bytes go as they are, without Content-Encoding.
  client_->SetEnableGzipCompression(false);
  // The explicit length of 11 keeps the leading zero byte and what follows it. The bytes are not
  // valid UTF-8 either, so treatment as text would show in the comparison.
  const std::string bytes("\0\x01\x02\xff binary", 11);
  server_.Enqueue(CannedResponse::Json(201, kDocResult));
  ASSERT_TRUE(
      client_
          ->PutAttachment(NewPutAttachmentOptions("db1", "d", "f", platform::io::FromString(bytes),
                                                  "application/octet-stream")
                              .get())
          .ok());
  EXPECT_EQ(server_.last().body, bytes);
  EXPECT_EQ(server_.last().Header("Content-Encoding"), std::nullopt);
}

TEST_F(AttachmentOperationsTest, UploadRuleOfLocalDocuments) {
  // A document without a content type: "application/json" is sent and stays in the record.
  server_.Enqueue(CannedResponse::Json(201, R"({"id":"_local/l-1","rev":"0-1","ok":true})"));
  auto withDoc = NewPutLocalDocumentOptions("db1", "l-1");
  // A document without properties is still a body, written as "{}" and a line feed.
  withDoc->SetDocument(std::make_shared<Document>());
  ASSERT_TRUE(client_->PutLocalDocument(withDoc.get()).ok());
  // Unlike PutAttachment, this operation writes into the caller's record: whoever uses the record
  // again starts the next call with this content type set.
  EXPECT_EQ(withDoc->ContentType, "application/json");
  // The body has to be unpacked first, because compression is on in this test.
  EXPECT_EQ(Gunzip(server_.last().body), "{}\n");

  // A caller's content type is kept and sent.
  server_.Enqueue(CannedResponse::Json(201, R"({"id":"_local/l-1","rev":"0-2","ok":true})"));
  auto typed = NewPutLocalDocumentOptions("db1", "l-1");
  typed->SetDocument(std::make_shared<Document>())
      ->SetContentType("application/json; charset=utf-8");
  ASSERT_TRUE(client_->PutLocalDocument(typed.get()).ok());
  EXPECT_EQ(server_.last().Header("Content-Type"), "application/json; charset=utf-8");

  // A stream without a content type: nothing is written into the record.
  server_.Enqueue(CannedResponse::Json(201, R"({"id":"_local/l-1","rev":"0-3","ok":true})"));
  auto stream = NewPutLocalDocumentOptions("db1", "l-1");
  // The text happens to be JSON, but a stream's content is not examined, so no content type
  // follows from it.
  stream->SetBody(platform::io::FromString("{}"));
  ASSERT_TRUE(client_->PutLocalDocument(stream.get()).ok());
  EXPECT_EQ(stream->ContentType, std::nullopt);

  // The document wins over the stream.
  server_.Enqueue(CannedResponse::Json(201, R"({"id":"_local/l-1","rev":"0-4","ok":true})"));
  auto both = NewPutLocalDocumentOptions("db1", "l-1");
  auto doc = std::make_shared<Document>();
  doc->SetProperty("from", "document");
  // Setting both is no error. The two texts differ so that the body shows which one was sent; the
  // stream's text does not appear in it.
  both->SetDocument(doc)->SetBody(platform::io::FromString("from stream"));
  ASSERT_TRUE(client_->PutLocalDocument(both.get()).ok());
  EXPECT_EQ(Gunzip(server_.last().body), "{\"from\":\"document\"}\n");
}

TEST_F(AttachmentOperationsTest, NewApiKeyPasswordStaysOutOfTheDebugLog) {
  // Has to exist before the call whose log lines it records.
  RecordedLog log;
  server_.Enqueue(
      CannedResponse::Json(201, R"({"ok":true,"key":"key-7","password":"n3w-secret-pass"})"));
  auto keys = client_->PostApiKeys(NewPostApiKeysOptions().get());
  ASSERT_TRUE(keys.ok()) << keys.error.Message();
  // The caller still gets the password; the log has the answer's status but not its body.
  EXPECT_EQ(keys.result->Password, "n3w-secret-pass");
  // A copy taken before the second exchange, so the checks on it concern the API key answer alone.
  const std::string text = log.text();
  // This check and the next show that the exchange was logged at all. Without them an empty log
  // would pass the two searches for text that must be missing.
  EXPECT_THAT(text, HasSubstr("POST /_api/v2/api_keys HTTP/1.1"));
  EXPECT_THAT(text, HasSubstr("Response:\nHTTP/1.1 201 Created"));
  EXPECT_EQ(text.find("n3w-secret-pass"), std::string::npos) << text;
  // The key is missing as well, which shows that the body was left out as a whole and not just
  // cleared of its password.
  EXPECT_EQ(text.find("key-7"), std::string::npos) << text;

  // Other answers keep their bodies in the log.
  server_.Enqueue(CannedResponse::Json(
      200,
      R"({"allow_credentials":false,"enable_cors":true,"origins":["https://cors.example.test"]})"));
  ASSERT_TRUE(client_->GetCorsInformation(NewGetCorsInformationOptions().get()).ok());
  EXPECT_THAT(log.text(), HasSubstr("https://cors.example.test"));
}

// The kit's loopback listener lets a test act between the steps of one exchange.
using test_support::LoopbackListener;
using test_support::ReadUntil;
using test_support::SendAll;

// "http://127.0.0.1:<port>" of the listener.
std::string URLOf(const LoopbackListener& listener) {
  // The port is taken from the listener, so the tests depend on no fixed port number.
  return "http://127.0.0.1:" + std::to_string(listener.port());
}

// A stream of 'a' bytes that stops after its first part until it is released.
class GatedReader : public platform::io::Reader {
 public:
  GatedReader(size_t first, size_t total) : first_(first), total_(total) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    if (given_ >= first_) {
      // The wait is bounded: after kHangGuard the read goes on without a release. A client that
      // wants the whole body before sending thus fails the later comparison instead of hanging the
      // test.
      std::unique_lock lock(mu_);
      // Waits for the release; a client that read the whole body first never gets it.
      cv_.wait_for(lock, test_support::kHangGuard, [this] { return released_; });
    }
    // Capping by what is left keeps given_ from passing total_. Once everything is given this is
    // 0, and the reader ends with a count of zero and an empty error.
    size_t n = std::min(size, total_ - given_);
    // Cuts the read so that given_ lands exactly on first_. With a first part of 1 MiB and reads
    // of 64 KiB, sixteen reads pass and the seventeenth waits.
    if (given_ < first_) n = std::min(n, first_ - given_);
    std::fill(buffer, buffer + n, 'a');
    given_ += n;
    return {n, {}};
  }
  // Called by the server's handler while the client may be waiting in Read. The flag is set under
  // the lock, so a reader that has just tested it cannot miss the wake-up.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Bytes handed out so far. Atomic, since the server's handler looks at it without taking the
  // lock while Read adds to it.
  std::atomic<size_t> given_{0};

 private:
  const size_t first_;
  const size_t total_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. It is not reset, so reads after the release pass the gate at once.
  bool released_ = false;
};

TEST_F(AttachmentOperationsTest, PutAttachmentStreamsTheBodyWhileSending) {
  // The gate stands at a quarter of the body. Up to it the client may read ahead freely; beyond it
  // the client gets nothing until the server has seen the request's head.
  constexpr size_t kFirst = 1 << 20;
  constexpr size_t kTotal = 4 << 20;
  auto body = std::make_shared<GatedReader>(kFirst, kTotal);
  // Starts at the full size, so that the comparison below fails if the handler does not get as far
  // as storing a count.
  std::atomic<size_t> given_when_headers_arrived{kTotal};
  std::atomic<size_t> received{0};
  LoopbackListener server([&](int fd, int) {
    std::string seen;
    if (!ReadUntil(fd, "\r\n\r\n", &seen)) return;
    // The count has to be taken before the release; afterwards the client could have read on, and
    // the number would no longer say how much was read before the head arrived.
    given_when_headers_arrived = body->given_.load();
    body->Release();
    // The body comes chunked; its last chunk has size 0.
    if (!ReadUntil(fd, "\r\n0\r\n\r\n", &seen)) return;
    // The text collected includes the head and the chunk sizes besides the data, so the check
    // below asks for more than kTotal and not for equality. The data is nothing but "a" bytes, so
    // the end marker cannot occur inside it.
    received = seen.size();
    // The length 26 is that of the JSON text {"id":"doc-1","rev":"1-a"}; the two have to be
    // changed together. The counts are stored before this answer, so they are set when the
    // client's call returns.
    SendAll(fd,
            "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
            "Content-Length: 26\r\nConnection: close\r\n\r\n"
            R"({"id":"doc-1","rev":"1-a"})");
  });
  // Moves the fixture's client from its usual server to this listener.
  ASSERT_TRUE(client_->SetServiceURL(URLOf(server)).ok());
  // Compression has to be off: 4 MiB of one repeated letter would shrink far below kTotal, and the
  // size check would fail although the whole body had arrived.
  client_->SetEnableGzipCompression(false);
  auto r = client_->PutAttachment(
      NewPutAttachmentOptions("db1", "doc-1", "big.bin", body, "application/octet-stream").get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  EXPECT_EQ(r.result->ID, "doc-1");
  // The request went out before the stream was read to its end, and then all of it.
  EXPECT_LT(given_when_headers_arrived.load(), kTotal);
  EXPECT_EQ(body->given_.load(), kTotal);
  EXPECT_GT(received.load(), kTotal);
}

using test_support::MatchesPattern;
using test_support::PatternReader;

// Reads a chunked body from fd, after the bytes of it already read (pending), handing each piece
// of its data to take; false when the connection ended first.
bool ReadChunkedBody(int fd, std::string pending,
                     const std::function<void(const char*, size_t)>& take) {
  // One buffer serves two purposes: bytes read while looking for a line are appended to pending,
  // while chunk data read from the socket goes straight to take.
  char buffer[65536];
  auto more = [&] {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Zero means that the peer closed the connection and a negative count is an error. Both leave
    // the body incomplete, so the caller gets false.
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  };
  // Takes one line and leaves what follows it in pending, since one receive can bring a size line
  // together with data. From "5\r\nhello\r\n" it returns "5" and keeps "hello\r\n" for pass.
  auto line = [&](std::string* out) {
    size_t end;
    while ((end = pending.find("\r\n")) == std::string::npos) {
      if (!more()) return false;
    }
    *out = pending.substr(0, end);
    // The two extra bytes are the line break itself, which must not be counted as data of the
    // chunk.
    pending.erase(0, end + 2);
    return true;
  };
  // n bytes of data: what is pending first, the rest straight from the socket.
  auto pass = [&](size_t n) {
    const size_t from_pending = std::min(n, pending.size());
    // With nothing pending this hands over a piece of size zero, so take has to accept empty
    // pieces.
    take(pending.data(), from_pending);
    pending.erase(0, from_pending);
    for (size_t left = n - from_pending; left > 0;) {
      // Asks for no more than the chunk still lacks. A larger read could swallow the line break
      // and the next size line, which would then reach take as data.
      ssize_t got = recv(fd, buffer, std::min(sizeof buffer, left), 0);
      if (got <= 0) return false;
      take(buffer, static_cast<size_t>(got));
      left -= static_cast<size_t>(got);
    }
    return true;
  };
  for (std::string size_line, rest;;) {
    if (!line(&size_line)) return false;
    // Chunk sizes are hexadecimal: "10000" announces 65536 bytes. stoul stops at the first
    // character that is not a digit of the base, so text behind the number is ignored.
    const size_t size = std::stoul(size_line, nullptr, 16);
    if (size == 0) return true;
    // The data, then the line break that ends the chunk.
    if (!pass(size) || !line(&rest)) return false;
  }
}

// At Debug, a streamed upload is sent whole and unchanged while the dump shows at most its bound:
// the stream is not read whole before the request goes out.
TEST_F(AttachmentOperationsTest, StreamedUploadAtDebugIsSentWholeAndDumpedBounded) {
  // 64 MiB. Nothing holds this reader back, unlike GatedReader, so the size has to be large enough
  // for the head to arrive long before the client could have read it all.
  constexpr size_t kTotal = 64u << 20;
  struct Row {
    const char* name;
    // Both ways of sending are tried, because compression puts another stage between the caller's
    // stream and the connection, and that stage must not collect the body either.
    bool gzip;
  } rows[] = {{"uncompressed", false}, {"compressed", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto body = std::make_shared<PatternReader>(kTotal);
    // The starting values are those of a failed run: a handler that returns early leaves the full
    // count, nothing received and intact false.
    std::atomic<size_t> given_at_head{kTotal};
    std::atomic<size_t> received{0};
    std::atomic<bool> intact{false};
    // Declared after the objects its handler refers to, so it is destroyed before them at the end
    // of the pass.
    LoopbackListener server([&](int fd, int) {
      std::string seen;
      if (!ReadUntil(fd, "\r\n\r\n", &seen)) return;
      given_at_head = body->given_.load();
      // ReadUntil can take in bytes beyond the blank line, so the first part of the body may
      // already be in seen. The 4 skips the blank line's own bytes, and the remainder is passed on
      // as pending.
      const size_t head_end = seen.find("\r\n\r\n") + 4;
      size_t offset = 0;
      bool same = true;
      platform::gzip::Inflater inflater;
      std::vector<char> plain(1 << 16);
      // The offset counts plain bytes over the pieces, so the pattern is compared at the right
      // position however the body was cut up. One mismatch keeps same false for good, while
      // counting goes on.
      auto check = [&](const char* data, size_t size) {
        same = same && MatchesPattern(offset, data, size);
        offset += size;
      };
      auto take = [&](const char* data, size_t size) {
        if (!row.gzip) return check(data, size);
        // One compressed piece can unpack to more than the 64 KiB of plain, so the inflater is
        // drained until it asks for input before the next piece is fed.
        inflater.Feed(data, size);
        while (!inflater.NeedsInput()) {
          auto n = inflater.Inflate(plain.data(), plain.size());
          if (!n.ok()) {
            // Broken gzip data ends the work on this piece and marks the run as failed, but the
            // body is still read on, so the client can finish its sending.
            same = false;
            return;
          }
          check(plain.data(), n.value);
        }
      };
      const bool whole = ReadChunkedBody(fd, seen.substr(head_end), take);
      received = offset;
      // The connection must not have ended early and the bytes must match. With compression the
      // inflater has to report AtBoundary too, which the plain bytes alone would not show.
      intact = whole && same && (!row.gzip || inflater.AtBoundary());
      // Sent after the three results are stored: the client's call returns once it has this
      // answer, so the checks on the test's thread find them complete.
      SendAll(fd,
              "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
              "Content-Length: 26\r\nConnection: close\r\n\r\n"
              R"({"id":"doc-1","rev":"1-a"})");
    });
    ASSERT_TRUE(client_->SetServiceURL(URLOf(server)).ok());
    client_->SetEnableGzipCompression(row.gzip);
    // A new log for each pass, so that its size and positions belong to one exchange.
    RecordedLog log;
    auto r = client_->PutAttachment(
        NewPutAttachmentOptions("db1", "doc-1", "big.bin", body, "application/octet-stream").get());
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.result->ID, "doc-1");
    // Every byte arrived unchanged, and the request went out before the stream was read whole.
    EXPECT_EQ(received.load(), kTotal);
    EXPECT_TRUE(intact.load());
    EXPECT_LT(given_at_head.load(), kTotal);
    // The request dump holds at most the dump's bound of the body, then the note.
    const std::string text = log.text();
    const size_t request = text.find("Request:\nPUT /db1/doc-1/big.bin HTTP/1.1\r\n");
    const size_t response = text.find("Response:\nHTTP/1.1 201 Created\r\n");
    ASSERT_NE(request, std::string::npos);
    ASSERT_NE(response, std::string::npos);
    // Keeps the subtraction below from wrapping: both positions are unsigned, and a response found
    // first would turn the length into a huge number.
    ASSERT_LT(request, response);
    const std::string dump = text.substr(request, response - request);
    // The log line shows the body's control bytes escaped: the bound is that of the dump's
    // prefix of the body as the line shows it.
    std::string prefix(platform::text::kDumpBodyPrefix, '\0');
    // A new reader yields the pattern from its beginning, the same bytes that body gave first, so
    // this rebuilds the part that the dump is expected to hold.
    PatternReader(prefix.size()).Read(prefix.data(), prefix.size());
    // Escaping can lengthen the text, so the limit is measured on the escaped form and not on
    // kDumpBodyPrefix itself. The compressed row is held to the same figure.
    const size_t shown = platform::text::Visible(prefix, {.keep_crlf = true}).size();
    // The margin of 2048 bytes leaves room for the request's head and the closing note. The lower
    // bound rules out a dump that lost the body, the upper one a dump that holds more than the
    // prefix.
    EXPECT_GT(dump.size(), shown - 2048);
    EXPECT_LT(dump.size(), shown + 2048);
    EXPECT_THAT(dump, HasSubstr("... [the rest of the stream left out of the dump]\n"));
    // Looks at the log as a whole: with the dump already close to shown, the body's beginning has
    // no room to appear a second time outside it.
    EXPECT_LT(text.size(), 2 * shown);
  }
}

// Server and caller wait for each other in turn: the server sends half of the body and pauses, and
// the caller lets it go on only after GetAttachment has returned. A client that collected the body
// first would sit out kHangGuard and then find rest_sent true.
TEST_F(AttachmentOperationsTest, GetAttachmentReturnsBeforeTheBodyArrives) {
  std::promise<void> read_first;
  auto first_read = read_first.get_future();
  std::atomic<bool> rest_sent{false};
  LoopbackListener server([&](int fd, int) {
    std::string seen;
    if (!ReadUntil(fd, "\r\n\r\n", &seen)) return;
    // The announced length of 10 covers "first" and the later "-last", five bytes each, so the
    // client knows that the body is incomplete during the pause.
    SendAll(fd,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\nfirst");
    // The rest follows only once the caller holds the stream.
    first_read.wait_for(test_support::kHangGuard);
    // Set before the bytes are sent, so a client that already holds the last part cannot find the
    // flag still false.
    rest_sent = true;
    SendAll(fd, "-last");
  });
  ASSERT_TRUE(client_->SetServiceURL(URLOf(server)).ok());
  auto r = client_->GetAttachment(NewGetAttachmentOptions("db1", "doc-1", "f").get());
  // Returned with only the first part of the body sent.
  EXPECT_FALSE(rest_sent.load());
  // Comes ahead of the ASSERT lines, which leave the function when they fail; the handler would
  // then wait for the whole of kHangGuard.
  read_first.set_value();
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(r.response->StatusCode, 200);
  // The response and the result refer to one stream, so reading through one of them uses up the
  // other as well.
  EXPECT_EQ(r.response->Result.stream(), r.result);
  std::string bytes;
  // ReadAll returns an error that tests true on failure, hence the negated check. The two parts
  // arrive separately and have to be joined without a gap.
  ASSERT_FALSE(platform::io::ReadAll(*r.result, &bytes));
  EXPECT_EQ(bytes, "first-last");
  // The stream outlives the call that returned it, so closing it falls to the caller.
  r.result->Close();
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
