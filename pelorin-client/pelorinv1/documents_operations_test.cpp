// The changes, database, single-document, all-documents and bulk operations over loopback: the
// exact request each one sends, the decoded result, the answer kinds (list of text, list of
// models, no body, unread stream), the document-upload rule, path escaping, error answers,
// answers that do not fit, and cancellation of a stalled feed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelorin-client/common/common.h"
#include "pelorin-client/pelorinv1/client_test_fixture.h"
#include "platform/context/context.h"
#include "platform/io/reader.h"
#include "testing/hang_guard.h"
#include "testing/loopback_listener.h"

namespace pelorin_client::pelorinv1 {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing_support;

// A request stream that records whether anyone read it or closed it.
class WatchedReader : public platform::io::Reader {
 public:
  // The text goes into a StringReader, so this object would serve as a normal request body if the
  // client did pick it up. A test that expects it to be ignored therefore fails on the counters,
  // not on a broken stream.
  explicit WatchedReader(std::string data) : inner_(std::move(data)) {}
  platform::io::ReadResult Read(char* buffer, size_t size) override {
    // Counted before the read is passed on, so a call that gives only the end of the data or an
    // error counts as well.
    reads++;
    return inner_.Read(buffer, size);
  }
  // Only notes the call: inner_ stays as it is and the flag does not go back to false, so one
  // close at any moment of the exchange is still visible afterwards.
  void Close() override { closed = true; }
  // Plain members without a lock. The tests look at them after the call has returned and expect 0
  // and false, so in a passing run no other thread has touched them.
  int reads = 0;
  bool closed = false;

 private:
  platform::io::StringReader inner_;
};

// One operation's exchange: what it must send and what it must make of the answer.
struct DocumentExchange {
  // The part before the first blank must be the exact operation id, because ExpectRequest builds
  // the expected analytics header from it: "GetAllDbs on an empty list" must arrive with
  // operation_id=GetAllDbs.
  std::string name;  // the operation id, then optionally a blank and a description
  // Builds its own options and turns the typed result into an Outcome before it returns, so rows
  // with quite different result types fit one table.
  std::function<Outcome(PelorinV1&)> call;
  std::string method;
  std::string path;  // as received, escapes kept
  // Compared as one exact string, so the order of the parameters and the way they are escaped
  // count, not just their values.
  std::string query;
  // Absent does not mean "not checked": nullopt demands that the request carries no such header
  // line at all. The same holds for content_type.
  std::optional<std::string> accept;
  std::optional<std::string> content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // further header lines expected
  // An empty text also demands zero bytes on the wire and no Content-Encoding. Any other text must
  // arrive as gzip and differ from the plain form, since the client compresses by default.
  std::string body;                                          // after gunzip; empty for none
  // Its status has a second use: RunExchange expects the outcome to report the same number.
  CannedResponse answer;
  // The model written out again as JSON, so members stand in the model's order and not the
  // server's. Absent for HEAD and for answers that decode to nothing, such as an empty body or
  // null; stream rows give the server's bytes unchanged.
  std::optional<std::string> result;
};

// Lets a row name Accept and Content-Type as fields of their own, so that no row of these tables
// can leave either unchecked by oversight; the sending and checking stay with RunExchange.
class DocumentsOperationsTest : public ClientTest {
 protected:
  // Hides the base class's method of the same name, so a braced table in these tests is read as
  // DocumentExchange rows. The rows run in order on one server and one client; an ASSERT that
  // fails inside RunExchange leaves that row and the loop goes on with the next.
  void RunExchanges(const std::vector<DocumentExchange>& exchanges) {
    for (const auto& x : exchanges) {
      // Both are entered even when absent, because a nullopt entry is what makes ExpectRequest
      // check for a count of zero.
      Headers headers = {{"Accept", x.accept}, {"Content-Type", x.content_type}};
      // These are plain strings, so each further header listed in a row must be present exactly
      // once.
      for (const auto& [name, value] : x.headers) headers.emplace_back(name, value);
      // The braces fill an Exchange by position, so a change to the field order there must be
      // repeated here. Several neighbouring fields are strings and would swap without an error
      // from the compiler.
      RunExchange(server_, *client_,
                  {x.name, x.call, x.method, x.path, x.query, headers, x.body, x.answer, x.result});
    }
  }
};

// Leaves out cluster, compact_running and disk_format_version on purpose of the comparison: the
// rows that use it expect those three back as null, while the members it does have return with
// their values.
const char* kDatabaseInfo =
    R"({"db_name":"db-1","doc_count":3,"doc_del_count":0,"update_seq":"5-x","sizes":{"active":1,"external":2,"file":3},"props":{"partitioned":false}})";

// Walks the change feed and database operations through the table. Rows come in pairs where it
// matters: all parameters against none, empty lists against unset ones, and for GetAllDbs a list,
// an empty list, an empty body and null, of which the last two give no result and no error.
TEST_F(DocumentsOperationsTest, ChangesAndDatabaseRequestsAndResults) {
  RunExchanges({
      {"GetDbUpdates with every query parameter",
       [](PelorinV1& c) {
         auto o = NewGetDbUpdatesOptions();
         // The since value is set last but is expected before timeout, so the query order does not
         // follow the order of the setters: feed, heartbeat, since, timeout.
         o->SetFeed("normal")->SetHeartbeat(1000)->SetTimeout(60000)->SetSince("now");
         return OfModel(c.GetDbUpdates(o.get()));
       },
       "GET",
       "/_db_updates",
       "feed=normal&heartbeat=1000&since=now&timeout=60000",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(
           200,
           R"({"last_seq":"2-b","results":[{"account":"acct-1","db_name":"db-1","seq":"1-a","type":"created"}]})"),
       R"({"last_seq":"2-b","results":[{"account":"acct-1","db_name":"db-1","seq":"1-a","type":"created"}]})"},
      {"GetDbUpdates without options set",
       [](PelorinV1& c) { return OfModel(c.GetDbUpdates(NewGetDbUpdatesOptions().get())); },
       "GET",
       "/_db_updates",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, R"({"results":[]})"),
       R"({"last_seq":null,"results":[]})"},
      {"PostChanges with every field",
       [](PelorinV1& c) {
         // One record feeds three places: the document ids, fields and selector become the JSON
         // body, the last event id becomes a header, and the rest goes into the query. A field
         // sent in the wrong place breaks two comparisons of this row.
         auto o = NewPostChangesOptions("db-1");
         o->SetDocIds({"a", "b"})
             ->SetFields({"_id", "<&>"})
             ->SetSelector({{"n", Json::parse(R"({"$gt":1})")}})
             ->SetLastEventID("7-x")
             ->SetAttEncodingInfo(true)
             ->SetAttachments(false)
             ->SetConflicts(true)
             ->SetDescending(false)
             ->SetFeed("longpoll")
             ->SetFilter("_selector")
             ->SetHeartbeat(5000)
             ->SetIncludeDocs(true)
             ->SetLimit(10)
             ->SetSeqInterval(2)
             ->SetSince("now")
             ->SetStyle("all_docs")
             ->SetTimeout(0)
             ->SetView("d/v");
         // The answer has doc after seq, the expected text has it before id. The comparison
         // therefore shows that the item went through the model and was not passed on as raw text.
         return OfModel(c.PostChanges(o.get()));
       },
       "POST",
       "/db-1/_changes",
       "att_encoding_info=true&attachments=false&conflicts=true&descending=false&feed=longpoll&"
       "filter=_selector&heartbeat=5000&include_docs=true&limit=10&seq_interval=2&since=now&"
       "style=all_docs&timeout=0&view=d%2Fv",
       "application/json",
       "application/json",
       {{"Last-Event-ID", "7-x"}},
       "{\"doc_ids\":[\"a\",\"b\"],\"fields\":[\"_id\",\"\\u003c\\u0026\\u003e\"],"
       "\"selector\":{\"n\":{\"$gt\":1}}}\n",
       CannedResponse::Json(
           200,
           R"({"last_seq":"3-c","pending":0,"results":[{"changes":[{"rev":"1-a"}],"id":"a","seq":"1-a","doc":{"_id":"a","n":2}},{"changes":[],"deleted":true,"id":"b","seq":"3-c"}]})"),
       R"({"last_seq":"3-c","pending":0,"results":[{"changes":[{"rev":"1-a"}],"doc":{"_id":"a","n":2},"id":"a","seq":"1-a"},{"changes":[],"deleted":true,"id":"b","seq":"3-c"}]})"},
      {"PostChanges with only the database: an empty object",
       [](PelorinV1& c) { return OfModel(c.PostChanges(NewPostChangesOptions("db-1").get())); },
       "POST",
       "/db-1/_changes",
       "",
       "application/json",
       "application/json",
       {},
       "{}\n",
       CannedResponse::Json(200, R"({"last_seq":"0","results":[]})"),
       R"({"last_seq":"0","pending":null,"results":[]})"},
      {"PostChanges with empty lists",
       [](PelorinV1& c) {
         auto o = NewPostChangesOptions("db-1");
         // Set but empty is not the same as unset: these three are written as [], [] and {}, while
         // the row before, which sets nothing, sends a bare {}.
         o->SetDocIds({})->SetFields({})->SetSelector({});
         return OfModel(c.PostChanges(o.get()));
       },
       "POST",
       "/db-1/_changes",
       "",
       "application/json",
       "application/json",
       {},
       "{\"doc_ids\":[],\"fields\":[],\"selector\":{}}\n",
       CannedResponse::Json(200, R"({"results":[]})"),
       R"({"last_seq":null,"pending":null,"results":[]})"},
      {"PostChangesAsStream",
       [](PelorinV1& c) {
         auto o = NewPostChangesOptions("db-1");
         // The limit goes into the query and leaves the body at {}, so the stream variant splits
         // the record just as PostChanges does.
         o->SetLimit(1);
         // The number 7 as last_seq would be refused by the decoding variant. It comes through
         // here because the bytes are not decoded, and for the same reason no "pending":null is
         // added to the text.
         return OfStream(c.PostChangesAsStream(o.get()));
       },
       "POST",
       "/db-1/_changes",
       "limit=1",
       "application/json",
       "application/json",
       {},
       "{}\n",
       CannedResponse::Json(200, R"({"last_seq":7,"results":[]})"),
       R"({"last_seq":7,"results":[]})"},
      {"HeadDatabase",
       [](PelorinV1& c) { return OfHead(c.HeadDatabase(NewHeadDatabaseOptions("db-1").get())); },
       "HEAD",
       "/db-1",
       "",
       std::nullopt,
       std::nullopt,
       {},
       "",
       CannedResponse::Text(200, ""),
       std::nullopt},
      {"GetAllDbs with every query parameter",
       [](PelorinV1& c) {
         auto o = NewGetAllDbsOptions();
         // A blank becomes '+' in a query value ("a b" gives a+b), unlike in a path, where it is
         // sent as %20. The skip of 0 is set and so must be sent.
         o->SetDescending(true)->SetEndkey("z")->SetLimit(5)->SetSkip(0)->SetStartkey("a b");
         return OfStrings(c.GetAllDbs(o.get()));
       },
       "GET",
       "/_all_dbs",
       "descending=true&endkey=z&limit=5&skip=0&startkey=a+b",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, R"(["db-1","db-2"])"),
       R"(["db-1","db-2"])"},
      {"GetAllDbs on an empty list",
       [](PelorinV1& c) { return OfStrings(c.GetAllDbs(NewGetAllDbsOptions().get())); },
       "GET",
       "/_all_dbs",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, "[]"),
       "[]"},
      {"GetAllDbs on an empty body: absent",
       [](PelorinV1& c) { return OfStrings(c.GetAllDbs(NewGetAllDbsOptions().get())); },
       "GET",
       "/_all_dbs",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, ""),
       std::nullopt},
      {"GetAllDbs on JSON null: absent",
       [](PelorinV1& c) { return OfStrings(c.GetAllDbs(NewGetAllDbsOptions().get())); },
       "GET",
       "/_all_dbs",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, "null"),
       std::nullopt},
      {"PostDbsInfo",
       [](PelorinV1& c) {
         // The second element of the answer has no info and comes back without one. The first has
         // an info object and comes back with null for the members that the server left out.
         return OfList(c.PostDbsInfo(NewPostDbsInfoOptions({"db-1", "db-2"}).get()));
       },
       "POST",
       "/_dbs_info",
       "",
       "application/json",
       "application/json",
       {},
       "{\"keys\":[\"db-1\",\"db-2\"]}\n",
       CannedResponse::Json(
           200, std::string(R"([{"key":"db-1","info":)") + kDatabaseInfo + R"(},{"key":"db-2"}])"),
       R"([{"info":{"cluster":null,"compact_running":null,"db_name":"db-1","disk_format_version":null,"doc_count":3,"doc_del_count":0,"props":{"partitioned":false},"sizes":{"active":1,"external":2,"file":3},"update_seq":"5-x"},"key":"db-1"},{"key":"db-2"}])"},
      {"PostDbsInfo with an empty list",
       [](PelorinV1& c) { return OfList(c.PostDbsInfo(NewPostDbsInfoOptions({}).get())); },
       "POST",
       "/_dbs_info",
       "",
       "application/json",
       "application/json",
       {},
       "{\"keys\":[]}\n",
       CannedResponse::Json(200, "[]"),
       "[]"},
      {"DeleteDatabase",
       [](PelorinV1& c) {
         return OfModel(c.DeleteDatabase(NewDeleteDatabaseOptions("db-1").get()));
       },
       "DELETE",
       "/db-1",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, R"({"ok":true})"),
       R"({"ok":true})"},
      {"GetDatabaseInformation",
       [](PelorinV1& c) {
         // The same server text as in PostDbsInfo, here as the whole answer. The expected text
         // equals the info object there, which ties the two operations to one form of the database
         // description.
         return OfModel(c.GetDatabaseInformation(NewGetDatabaseInformationOptions("db-1").get()));
       },
       "GET",
       "/db-1",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(200, kDatabaseInfo),
       R"({"cluster":null,"compact_running":null,"db_name":"db-1","disk_format_version":null,"doc_count":3,"doc_del_count":0,"props":{"partitioned":false},"sizes":{"active":1,"external":2,"file":3},"update_seq":"5-x"})"},
      {"PutDatabase with both query parameters",
       [](PelorinV1& c) {
         auto o = NewPutDatabaseOptions("db-1");
         // False must reach the server as partitioned=false; the next row shows that an unset flag
         // leaves the query empty.
         o->SetPartitioned(false)->SetQ(8);
         return OfModel(c.PutDatabase(o.get()));
       },
       "PUT",
       "/db-1",
       "partitioned=false&q=8",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(201, R"({"ok":true})"),
       R"({"ok":true})"},
      {"PutDatabase with neither",
       [](PelorinV1& c) { return OfModel(c.PutDatabase(NewPutDatabaseOptions("db-1").get())); },
       "PUT",
       "/db-1",
       "",
       "application/json",
       std::nullopt,
       {},
       "",
       CannedResponse::Json(201, R"({"ok":true})"),
       R"({"ok":true})"},
  });
}

// Makes a new document for each caller, so a test that changes its copy cannot disturb another.
// The text it must be sent as is kSampleDocumentBody, and the two have to be changed together.
std::shared_ptr<Document> SampleDocument() {
  auto doc = std::make_shared<Document>();
  // ID is a named member and is written as _id; the two properties below are additional members
  // and are written under the keys given here.
  doc->ID = "doc-1";
  doc->SetProperty("n", Json(1));
  doc->SetProperty("note", Json("a<b"));
  return doc;
}
// The closing line break is part of what the client writes for a model. Bodies taken from a
// caller's stream have none added.
const char* kSampleDocumentBody = "{\"_id\":\"doc-1\",\"n\":1,\"note\":\"a\\u003cb\"}\n";
// Compared byte for byte with what the stream variants return. These tests do not split it into
// parts, so it only has to survive unchanged.
const char* kMultipart =
    "--b1\r\nContent-Type: application/json\r\n\r\n{\"_id\":\"doc-1\"}\r\n--b1--";

// Covers the operations on one document. The four ways to get a document share one set of options
// and must send the same request apart from Accept; the uploads show a model body and a stream
// body side by side.
TEST_F(DocumentsOperationsTest, SingleDocumentRequestsAndResults) {
  // Serves both as the server's answer and as the expected result, which works because its members
  // already stand in the order in which the model is written: id, rev, ok.
  const std::string written = R"({"id":"doc-1","rev":"1-a","ok":true})";
  // Fills the record through a raw pointer and gives the same pointer back, so it can be wrapped
  // round a fresh record inside a call. It takes no ownership.
  auto getAll = [](GetDocumentOptions* o) {
    // The quotes belong to the header value. This one option is expected as If-None-Match and not
    // in the query, so eleven setters give ten query parameters.
    o->SetIfNoneMatch("\"1-a\"")
        ->SetAttachments(false)
        ->SetAttEncodingInfo(true)
        ->SetConflicts(true)
        ->SetDeletedConflicts(false)
        ->SetLatest(true)
        ->SetLocalSeq(false)
        ->SetMeta(true)
        ->SetRev("1-a")
        ->SetRevs(false)
        ->SetRevsInfo(true);
    return o;
  };
  // Sorted by name, with the flags that are false included. Shared by the four GetDocument rows,
  // so a variant that dropped or renamed a parameter would fail here.
  const std::string getQuery =
      "att_encoding_info=true&attachments=false&conflicts=true&deleted_conflicts=false&"
      "latest=true&local_seq=false&meta=true&rev=1-a&revs=false&revs_info=true";
  RunExchanges({
      {"HeadDocument",
       [](PelorinV1& c) {
         auto o = NewHeadDocumentOptions("db-1", "doc-1");
         // The revision appears twice with different forms: quoted in the If-None-Match header,
         // bare in the query.
         o->SetIfNoneMatch("\"1-a\"")->SetLatest(false)->SetRev("1-a");
         return OfHead(c.HeadDocument(o.get()));
       },
       "HEAD",
       "/db-1/doc-1",
       "latest=false&rev=1-a",
       std::nullopt,
       std::nullopt,
       {{"If-None-Match", "\"1-a\""}},
       "",
       CannedResponse{200, {{"ETag", "\"1-a\""}}, "", {}, std::nullopt},
       std::nullopt},
      {"PostDocument with a document",
       [](PelorinV1& c) {
         auto o = NewPostDocumentOptions("db-1");
         // The batch option goes into the query and stays out of the document. The answer is 202
         // and must still be decoded as a normal result.
         o->SetDocument(SampleDocument())->SetBatch("ok");
         return OfModel(c.PostDocument(o.get()));
       },
       "POST",
       "/db-1",
       "batch=ok",
       "application/json",
       "application/json",
       {},
       kSampleDocumentBody,
       CannedResponse::Json(202, written),
       written},
      {"DeleteDocument",
       [](PelorinV1& c) {
         auto o = NewDeleteDocumentOptions("db-1", "doc-1");
         // If-Match and rev are independent options: setting both sends both, one as a header and
         // one in the query.
         o->SetIfMatch("1-a")->SetBatch("ok")->SetRev("1-a");
         return OfModel(c.DeleteDocument(o.get()));
       },
       "DELETE",
       "/db-1/doc-1",
       "batch=ok&rev=1-a",
       "application/json",
       std::nullopt,
       {{"If-Match", "1-a"}},
       "",
       CannedResponse::Json(200, R"({"id":"doc-1","rev":"2-b","ok":true})"),
       R"({"id":"doc-1","rev":"2-b","ok":true})"},
      {"GetDocument with every query parameter",
       [&](PelorinV1& c) {
         // The record is a temporary that lives to the end of the full expression, so the pointer
         // that getAll returns is good for the whole call. Splitting this into two statements
         // without keeping the owner would leave it dangling.
         return OfModel(c.GetDocument(getAll(NewGetDocumentOptions("db-1", "doc-1").get())));
       },
       "GET",
       "/db-1/doc-1",
       getQuery,
       "application/json",
       std::nullopt,
       {{"If-None-Match", "\"1-a\""}},
       "",
       CannedResponse::Json(
           200, R"({"_rev":"1-a","_id":"doc-1","tags":["x"],"n":1,"_conflicts":["1-b"]})"),
       R"({"_conflicts":["1-b"],"_id":"doc-1","_rev":"1-a","n":1,"tags":["x"]})"},
      {"GetDocumentAsMixed",
       [&](PelorinV1& c) {
         // OfStream reads to the end and closes, so the body text compared here includes
         // everything after the head. What differs from GetDocument on the sending side is the
         // Accept value alone.
         return OfStream(
             c.GetDocumentAsMixed(getAll(NewGetDocumentOptions("db-1", "doc-1").get())));
       },
       "GET",
       "/db-1/doc-1",
       getQuery,
       "multipart/mixed",
       std::nullopt,
       {{"If-None-Match", "\"1-a\""}},
       "",
       CannedResponse::Text(200, kMultipart, "multipart/mixed; boundary=\"b1\""),
       kMultipart},
      {"GetDocumentAsRelated",
       [&](PelorinV1& c) {
         return OfStream(
             c.GetDocumentAsRelated(getAll(NewGetDocumentOptions("db-1", "doc-1").get())));
       },
       "GET",
       "/db-1/doc-1",
       getQuery,
       "multipart/related",
       std::nullopt,
       {{"If-None-Match", "\"1-a\""}},
       "",
       CannedResponse::Text(200, kMultipart, "multipart/related; boundary=\"b1\""),
       kMultipart},
      {"GetDocumentAsStream",
       [&](PelorinV1& c) {
         // Asks for application/json as GetDocument does, so the server sees no difference between
         // the two; the difference lies in what the client does with the answer.
         return OfStream(
             c.GetDocumentAsStream(getAll(NewGetDocumentOptions("db-1", "doc-1").get())));
       },
       "GET",
       "/db-1/doc-1",
       getQuery,
       "application/json",
       std::nullopt,
       {{"If-None-Match", "\"1-a\""}},
       "",
       CannedResponse::Json(200, R"({"_id":"doc-1","n":1})"),
       R"({"_id":"doc-1","n":1})"},
      {"PutDocument with a document under another content type",
       [](PelorinV1& c) {
         auto o = NewPutDocumentOptions("db-1", "doc-1");
         // The content type only labels the request. The body is still the document's JSON, even
         // under multipart/related, and a value set by the caller is not replaced.
         o->SetDocument(SampleDocument())
             ->SetContentType("multipart/related")
             ->SetIfMatch("1-a")
             ->SetBatch("ok")
             ->SetNewEdits(false)
             ->SetRev("1-a");
         return OfModel(c.PutDocument(o.get()));
       },
       "PUT",
       "/db-1/doc-1",
       "batch=ok&new_edits=false&rev=1-a",
       "application/json",
       "multipart/related",
       {{"If-Match", "1-a"}},
       kSampleDocumentBody,
       CannedResponse::Json(201, written),
       written},
      {"PutDocument with a stream and no content type",
       [](PelorinV1& c) {
         auto o = NewPutDocumentOptions("db-1", "doc-1");
         // The blanks round the colon and the missing line break at the end must arrive as they
         // are, which shows that a stream is not parsed and written again. No Content-Type is made
         // up for it either.
         o->SetBody(platform::io::FromString("{\"raw\" : true}"));
         return OfModel(c.PutDocument(o.get()));
       },
       "PUT",
       "/db-1/doc-1",
       "",
       "application/json",
       std::nullopt,
       {},
       "{\"raw\" : true}",
       CannedResponse::Json(201, written),
       written},
  });
}

// Covers the listing and bulk operations. Texts that several rows need are built once at the top:
// the request bodies, and for answers a pair of texts, one as the server sends it for the stream
// variants and one as the model writes it for the decoding variants.
TEST_F(DocumentsOperationsTest, AllDocumentsAndBulkRequestsAndResults) {
  // Has one row that was found and one that was not, so optional members are present in the first
  // and missing in the second.
  const std::string listing =
      R"({"total_rows":2,"rows":[{"id":"a","key":"a","value":{"rev":"1-a"},"doc":{"_id":"a","_rev":"1-a","n":1}},{"key":"b","error":"not_found"}],"update_seq":"5-x"})";
  // The same listing after decoding and writing: doc moves to the front of the first row and error
  // before key in the second. Members that a row lacks are left out, not written as null.
  const std::string listingText =
      R"({"total_rows":2,"rows":[{"doc":{"_id":"a","_rev":"1-a","n":1},"id":"a","key":"a","value":{"rev":"1-a"}},{"error":"not_found","key":"b"}],"update_seq":"5-x"})";
  // Unlike the GET operations, these thirteen options all go into the body, and the rows that use
  // this helper expect an empty query.
  auto allDocs = [](PostAllDocsOptions* o) {
    o->SetAttEncodingInfo(true)
        ->SetAttachments(false)
        ->SetConflicts(false)
        ->SetDescending(false)
        ->SetIncludeDocs(true)
        ->SetInclusiveEnd(true)
        ->SetLimit(0)
        ->SetSkip(2)
        ->SetUpdateSeq(true)
        ->SetEndkey("z")
        ->SetKey("")
        ->SetKeys({})
        ->SetStartkey("a");
    return o;
  };
  // The members stand in alphabetical order whatever the order of the setters. False, 0, the empty
  // key and the empty key list are all there, because set values are sent even when they look like
  // defaults.
  const std::string allDocsBody =
      "{\"att_encoding_info\":true,\"attachments\":false,\"conflicts\":false,\"descending\":false,"
      "\"endkey\":\"z\",\"include_docs\":true,\"inclusive_end\":true,\"key\":\"\",\"keys\":[],"
      "\"limit\":0,\"skip\":2,\"startkey\":\"a\",\"update_seq\":true}\n";
  // Gives one query with values and one left at its defaults. The second is written as {}, so a
  // query with nothing set still keeps its place in the list.
  auto queries = [] {
    AllDocsQuery first;
    // Assigning an empty vector makes the member present. It is then written as "keys":[], where
    // the second query, which leaves it alone, writes no keys at all.
    first.Keys = std::vector<std::string>{};
    first.Limit = 1;
    first.Key = "a&b";
    return std::vector<AllDocsQuery>{first, AllDocsQuery{}};
  };
  // A present empty key list is sent: left out, the query would run over every row.
  const std::string queriesBody =
      "{\"queries\":[{\"limit\":1,\"key\":\"a\\u0026b\",\"keys\":[]},{}]}\n";
  // Returns the owner and not a raw pointer, so callers can use bulkGet().get() within one
  // expression. The document list is the required part; the flags are added afterwards and go into
  // the query.
  auto bulkGet = [] {
    BulkGetQueryDocument first;
    first.ID = "a";
    first.Rev = "1-a";
    first.AttsSince = std::vector<std::string>{"1-a"};
    // Present but empty, and missing from bulkGetBody: here an empty list is left out, unlike the
    // empty Keys of a listing query above.
    first.OpenRevs = std::vector<std::string>{};
    // The second document has nothing set and is sent as {"id":null}. The id is written even when
    // absent, while the other unset members are dropped.
    auto o = NewPostBulkGetOptions("db-1", {first, BulkGetQueryDocument{}});
    o->SetAttachments(true)->SetAttEncodingInfo(false)->SetLatest(false)->SetRevs(true);
    return o;
  };
  const std::string bulkGetQuery =
      "att_encoding_info=false&attachments=true&latest=false&revs=true";
  const std::string bulkGetBody =
      "{\"docs\":[{\"atts_since\":[\"1-a\"],\"id\":\"a\",\"rev\":\"1-a\"},{\"id\":null}]}\n";
  // The results hold one document that was found and one error, inside a single 200 answer. An
  // error for one document is part of the result and does not make the call fail.
  const std::string bulkGetAnswer =
      R"({"results":[{"id":"a","docs":[{"ok":{"_id":"a","_rev":"1-a"}}]},{"id":"c","docs":[{"error":{"id":"c","error":"not_found","reason":"missing"}}]}]})";
  // Differs from bulkGetAnswer just in the place of docs before id. PostBulkGet expects this text
  // and PostBulkGetAsStream the other.
  const std::string bulkGetText =
      R"({"results":[{"docs":[{"ok":{"_id":"a","_rev":"1-a"}}],"id":"a"},{"docs":[{"error":{"id":"c","error":"not_found","reason":"missing"}}],"id":"c"}]})";
  RunExchanges({
      {"PostAllDocs with only the database: an empty object",
       [](PelorinV1& c) { return OfModel(c.PostAllDocs(NewPostAllDocsOptions("db-1").get())); },
       "POST",
       "/db-1/_all_docs",
       "",
       "application/json",
       "application/json",
       {},
       "{}\n",
       CannedResponse::Json(200, R"({"total_rows":0,"rows":[]})"),
       R"({"total_rows":0,"rows":[]})"},
      {"PostAllDocs with every body member, false, zero and empty among them",
       [&](PelorinV1& c) {
         return OfModel(c.PostAllDocs(allDocs(NewPostAllDocsOptions("db-1").get())));
       },
       "POST",
       "/db-1/_all_docs",
       "",
       "application/json",
       "application/json",
       {},
       allDocsBody,
       CannedResponse::Json(200, listing),
       listingText},
      {"PostAllDocsAsStream",
       [&](PelorinV1& c) {
         // Sends the same body as the row before and gets the same answer, but must return listing
         // and not listingText, since nothing reorders the members of a stream.
         return OfStream(c.PostAllDocsAsStream(allDocs(NewPostAllDocsOptions("db-1").get())));
       },
       "POST",
       "/db-1/_all_docs",
       "",
       "application/json",
       "application/json",
       {},
       allDocsBody,
       CannedResponse::Json(200, listing),
       listing},
      {"PostAllDocsQueries",
       [&](PelorinV1& c) {
         // The answer wraps two listings, one for each query sent, and each must be decoded as
         // PostAllDocs decodes its own.
         return OfModel(
             c.PostAllDocsQueries(NewPostAllDocsQueriesOptions("db-1", queries()).get()));
       },
       "POST",
       "/db-1/_all_docs/queries",
       "",
       "application/json",
       "application/json",
       {},
       queriesBody,
       CannedResponse::Json(200, R"({"results":[)" + listing + R"(,{"total_rows":0,"rows":[]}]})"),
       R"({"results":[)" + listingText + R"(,{"total_rows":0,"rows":[]}]})"},
      {"PostAllDocsQueries with an empty list",
       [](PelorinV1& c) {
         // A present empty list passes the check that the queries are required; a list that was
         // never set is refused, as the validation test below shows.
         return OfModel(c.PostAllDocsQueries(NewPostAllDocsQueriesOptions("db-1", {}).get()));
       },
       "POST",
       "/db-1/_all_docs/queries",
       "",
       "application/json",
       "application/json",
       {},
       "{\"queries\":[]}\n",
       CannedResponse::Json(200, R"({"results":[]})"),
       R"({"results":[]})"},
      {"PostAllDocsQueriesAsStream",
       [&](PelorinV1& c) {
         return OfStream(
             c.PostAllDocsQueriesAsStream(NewPostAllDocsQueriesOptions("db-1", queries()).get()));
       },
       "POST",
       "/db-1/_all_docs/queries",
       "",
       "application/json",
       "application/json",
       {},
       queriesBody,
       CannedResponse::Json(200, R"({"results":[]})"),
       R"({"results":[]})"},
      {"PostBulkDocs with documents",
       [](PelorinV1& c) {
         // The second document is a deletion, and the answer reports a conflict for it. The call
         // as a whole must still give no error: the result of each document is left to the caller
         // to look at.
         auto bulk = std::make_shared<BulkDocs>();
         Document a, b;
         a.ID = "a";
         a.SetProperty("n", Json(1));
         b.ID = "b";
         b.Deleted = true;
         b.Rev = "1-b";
         bulk->Docs = std::vector<Document>{a, b};
         // Written as "new_edits":false. The next row leaves it unset and expects no such member.
         bulk->NewEdits = false;
         auto o = NewPostBulkDocsOptions("db-1");
         o->SetBulkDocs(bulk);
         return OfList(c.PostBulkDocs(o.get()));
       },
       "POST",
       "/db-1/_bulk_docs",
       "",
       "application/json",
       "application/json",
       {},
       "{\"docs\":[{\"_id\":\"a\",\"n\":1},{\"_deleted\":true,\"_id\":\"b\",\"_rev\":\"1-b\"}],"
       "\"new_edits\":false}\n",
       CannedResponse::Json(
           201,
           R"([{"id":"a","rev":"1-a","ok":true},{"id":"b","error":"conflict","reason":"Document update conflict."}])"),
       R"([{"id":"a","rev":"1-a","ok":true},{"id":"b","error":"conflict","reason":"Document update conflict."}])"},
      {"PostBulkDocs with an empty list of documents",
       [](PelorinV1& c) {
         auto bulk = std::make_shared<BulkDocs>();
         bulk->Docs = std::vector<Document>{};
         auto o = NewPostBulkDocsOptions("db-1");
         o->SetBulkDocs(bulk);
         return OfList(c.PostBulkDocs(o.get()));
       },
       "POST",
       "/db-1/_bulk_docs",
       "",
       "application/json",
       "application/json",
       {},
       "{\"docs\":[]}\n",
       CannedResponse::Json(201, "[]"),
       "[]"},
      {"PostBulkDocs with a prepared stream",
       [](PelorinV1& c) {
         auto o = NewPostBulkDocsOptions("db-1");
         // The stream goes out with its own spacing, yet the request is labelled application/json.
         // PutDocument with a stream sends no Content-Type, so the two operations differ in this.
         o->SetBody(platform::io::FromString("{\"docs\": [ {\"_id\":\"a\"} ]}"));
         return OfList(c.PostBulkDocs(o.get()));
       },
       "POST",
       "/db-1/_bulk_docs",
       "",
       "application/json",
       "application/json",
       {},
       "{\"docs\": [ {\"_id\":\"a\"} ]}",
       CannedResponse::Json(201, R"([{"id":"a","rev":"1-a"}])"),
       R"([{"id":"a","rev":"1-a"}])"},
      {"PostBulkGet",
       [&](PelorinV1& c) { return OfModel(c.PostBulkGet(bulkGet().get())); },
       "POST",
       "/db-1/_bulk_get",
       bulkGetQuery,
       "application/json",
       "application/json",
       {},
       bulkGetBody,
       CannedResponse::Json(200, bulkGetAnswer),
       bulkGetText},
      {"PostBulkGet without flags and with no documents",
       [](PelorinV1& c) { return OfModel(c.PostBulkGet(NewPostBulkGetOptions("db-1", {}).get())); },
       "POST",
       "/db-1/_bulk_get",
       "",
       "application/json",
       "application/json",
       {},
       "{\"docs\":[]}\n",
       CannedResponse::Json(200, R"({"results":[]})"),
       R"({"results":[]})"},
      {"PostBulkGetAsMixed",
       [&](PelorinV1& c) { return OfStream(c.PostBulkGetAsMixed(bulkGet().get())); },
       "POST",
       "/db-1/_bulk_get",
       bulkGetQuery,
       "multipart/mixed",
       "application/json",
       {},
       bulkGetBody,
       CannedResponse::Text(200, kMultipart, "multipart/mixed; boundary=\"b1\""),
       kMultipart},
      {"PostBulkGetAsRelated",
       [&](PelorinV1& c) { return OfStream(c.PostBulkGetAsRelated(bulkGet().get())); },
       "POST",
       "/db-1/_bulk_get",
       bulkGetQuery,
       "multipart/related",
       "application/json",
       {},
       bulkGetBody,
       CannedResponse::Text(200, kMultipart, "multipart/related; boundary=\"b1\""),
       kMultipart},
      {"PostBulkGetAsStream",
       [&](PelorinV1& c) { return OfStream(c.PostBulkGetAsStream(bulkGet().get())); },
       "POST",
       "/db-1/_bulk_get",
       bulkGetQuery,
       "application/json",
       "application/json",
       {},
       bulkGetBody,
       CannedResponse::Json(200, bulkGetAnswer),
       bulkGetAnswer},
  });
}

// Every entry point of these operations with no record: the record's name and nothing sent.
TEST_F(DocumentsOperationsTest, AbsentRecords) {
  // Needed by the last four rows, which call variants that take a context. It is never cancelled,
  // so the refusal they see can only come from the missing record.
  const auto bg = platform::context::Context::Background();
  // The message names the record and not the operation: the four ways to get a document all answer
  // "getDocumentOptions cannot be nil". The row names serve just for the trace of a failure.
  const std::vector<Refused> cases = {
      {"GetDbUpdates", [](PelorinV1& c) { return c.GetDbUpdates(nullptr).error.Message(); },
       "getDbUpdatesOptions cannot be nil"},
      {"PostChanges", [](PelorinV1& c) { return c.PostChanges(nullptr).error.Message(); },
       "postChangesOptions cannot be nil"},
      {"PostChangesAsStream",
       [](PelorinV1& c) { return c.PostChangesAsStream(nullptr).error.Message(); },
       "postChangesOptions cannot be nil"},
      {"HeadDatabase", [](PelorinV1& c) { return c.HeadDatabase(nullptr).error.Message(); },
       "headDatabaseOptions cannot be nil"},
      {"GetAllDbs", [](PelorinV1& c) { return c.GetAllDbs(nullptr).error.Message(); },
       "getAllDbsOptions cannot be nil"},
      {"PostDbsInfo", [](PelorinV1& c) { return c.PostDbsInfo(nullptr).error.Message(); },
       "postDbsInfoOptions cannot be nil"},
      {"DeleteDatabase", [](PelorinV1& c) { return c.DeleteDatabase(nullptr).error.Message(); },
       "deleteDatabaseOptions cannot be nil"},
      {"GetDatabaseInformation",
       [](PelorinV1& c) { return c.GetDatabaseInformation(nullptr).error.Message(); },
       "getDatabaseInformationOptions cannot be nil"},
      {"PutDatabase", [](PelorinV1& c) { return c.PutDatabase(nullptr).error.Message(); },
       "putDatabaseOptions cannot be nil"},
      {"HeadDocument", [](PelorinV1& c) { return c.HeadDocument(nullptr).error.Message(); },
       "headDocumentOptions cannot be nil"},
      {"PostDocument", [](PelorinV1& c) { return c.PostDocument(nullptr).error.Message(); },
       "postDocumentOptions cannot be nil"},
      {"DeleteDocument", [](PelorinV1& c) { return c.DeleteDocument(nullptr).error.Message(); },
       "deleteDocumentOptions cannot be nil"},
      {"GetDocument", [](PelorinV1& c) { return c.GetDocument(nullptr).error.Message(); },
       "getDocumentOptions cannot be nil"},
      {"GetDocumentAsMixed",
       [](PelorinV1& c) { return c.GetDocumentAsMixed(nullptr).error.Message(); },
       "getDocumentOptions cannot be nil"},
      {"GetDocumentAsRelated",
       [](PelorinV1& c) { return c.GetDocumentAsRelated(nullptr).error.Message(); },
       "getDocumentOptions cannot be nil"},
      {"GetDocumentAsStream",
       [](PelorinV1& c) { return c.GetDocumentAsStream(nullptr).error.Message(); },
       "getDocumentOptions cannot be nil"},
      {"PutDocument", [](PelorinV1& c) { return c.PutDocument(nullptr).error.Message(); },
       "putDocumentOptions cannot be nil"},
      {"PostAllDocs", [](PelorinV1& c) { return c.PostAllDocs(nullptr).error.Message(); },
       "postAllDocsOptions cannot be nil"},
      {"PostAllDocsAsStream",
       [](PelorinV1& c) { return c.PostAllDocsAsStream(nullptr).error.Message(); },
       "postAllDocsOptions cannot be nil"},
      {"PostAllDocsQueries",
       [](PelorinV1& c) { return c.PostAllDocsQueries(nullptr).error.Message(); },
       "postAllDocsQueriesOptions cannot be nil"},
      {"PostAllDocsQueriesAsStream",
       [](PelorinV1& c) { return c.PostAllDocsQueriesAsStream(nullptr).error.Message(); },
       "postAllDocsQueriesOptions cannot be nil"},
      {"PostBulkDocs", [](PelorinV1& c) { return c.PostBulkDocs(nullptr).error.Message(); },
       "postBulkDocsOptions cannot be nil"},
      {"PostBulkGet", [](PelorinV1& c) { return c.PostBulkGet(nullptr).error.Message(); },
       "postBulkGetOptions cannot be nil"},
      {"PostBulkGetAsMixed",
       [](PelorinV1& c) { return c.PostBulkGetAsMixed(nullptr).error.Message(); },
       "postBulkGetOptions cannot be nil"},
      {"PostBulkGetAsRelated",
       [](PelorinV1& c) { return c.PostBulkGetAsRelated(nullptr).error.Message(); },
       "postBulkGetOptions cannot be nil"},
      {"PostBulkGetAsStream",
       [](PelorinV1& c) { return c.PostBulkGetAsStream(nullptr).error.Message(); },
       "postBulkGetOptions cannot be nil"},
      {"PostChangesWithContext",
       [&](PelorinV1& c) { return c.PostChangesWithContext(bg, nullptr).error.Message(); },
       "postChangesOptions cannot be nil"},
      {"GetAllDbsWithContext",
       [&](PelorinV1& c) { return c.GetAllDbsWithContext(bg, nullptr).error.Message(); },
       "getAllDbsOptions cannot be nil"},
      {"PutDocumentWithContext",
       [&](PelorinV1& c) { return c.PutDocumentWithContext(bg, nullptr).error.Message(); },
       "putDocumentOptions cannot be nil"},
      {"PostBulkGetAsRelatedWithContext",
       [&](PelorinV1& c) { return c.PostBulkGetAsRelatedWithContext(bg, nullptr).error.Message(); },
       "postBulkGetOptions cannot be nil"},
  };
  // The check behind this expects a request count of zero for the server's whole life. It works
  // because each test gets a fixture, and so a server, of its own; a successful call earlier in
  // the test would break it.
  ExpectRefused(server_, *client_, cases);
}

// The message is a first line with the record's name and then one line for each field that failed.
// The tag tells the two cases apart: "required" when the field was never set, "ne" when it was set
// to an empty text.
TEST_F(DocumentsOperationsTest, ValidationFailuresSendNothing) {
  auto bulkWithoutDocs = std::make_shared<BulkDocs>();
  auto docWithBadRevisions = std::make_shared<Document>();
  // An object that is present but has neither ids nor start. Leaving Revisions unset would pass,
  // as SampleDocument shows.
  docWithBadRevisions->Revisions = std::make_shared<Revisions>();
  const std::vector<Refused> cases = {
      {"empty database name",
       [](PelorinV1& c) {
         // The constructor function sets Db to the empty text, so the field counts as present and
         // fails on "ne".
         return c.GetDatabaseInformation(NewGetDatabaseInformationOptions("").get())
             .error.Message();
       },
       "getDatabaseInformationOptions failed validation:\n" +
           FieldLine("GetDatabaseInformationOptions", "Db", "ne")},
      {"absent database name",
       [](PelorinV1& c) {
         // A record made directly has Db unset, which fails on "required". Using
         // NewPutDatabaseOptions here would lose that case.
         PutDatabaseOptions o;
         return c.PutDatabase(&o).error.Message();
       },
       "putDatabaseOptions failed validation:\n" +
           FieldLine("PutDatabaseOptions", "Db", "required")},
      {"absent keys",
       [](PelorinV1& c) {
         PostDbsInfoOptions o;
         return c.PostDbsInfo(&o).error.Message();
       },
       "postDbsInfoOptions failed validation:\n" +
           FieldLine("PostDbsInfoOptions", "Keys", "required")},
      {"empty database and document id, one line each in field order",
       [](PelorinV1& c) {
         // Both failures must be reported together, Db before DocID, joined by a line break.
         // Checking does not stop at the first.
         return c.GetDocumentAsMixed(NewGetDocumentOptions("", "").get()).error.Message();
       },
       "getDocumentOptions failed validation:\n" + FieldLine("GetDocumentOptions", "Db", "ne") +
           "\n" + FieldLine("GetDocumentOptions", "DocID", "ne")},
      {"absent document id",
       [](PelorinV1& c) {
         HeadDocumentOptions o;
         // With Db filled in, DocID is the one field left to fail, so the expected text is a
         // single line.
         o.Db = "db-1";
         return c.HeadDocument(&o).error.Message();
       },
       "headDocumentOptions failed validation:\n" +
           FieldLine("HeadDocumentOptions", "DocID", "required")},
      {"absent queries",
       [](PelorinV1& c) {
         PostAllDocsQueriesOptions o;
         o.Db = "db-1";
         // The stream variants validate as well, with the same text as the decoding variant of the
         // record.
         return c.PostAllDocsQueriesAsStream(&o).error.Message();
       },
       "postAllDocsQueriesOptions failed validation:\n" +
           FieldLine("PostAllDocsQueriesOptions", "Queries", "required")},
      {"absent docs of bulk get",
       [](PelorinV1& c) {
         PostBulkGetOptions o;
         o.Db = "db-1";
         return c.PostBulkGet(&o).error.Message();
       },
       "postBulkGetOptions failed validation:\n" +
           FieldLine("PostBulkGetOptions", "Docs", "required")},
      {"bulk docs without their docs",
       [&](PelorinV1& c) {
         auto o = NewPostBulkDocsOptions("db-1");
         // The failure lies one level down, so the key carries the path:
         // 'PostBulkDocsOptions.BulkDocs.Docs', while the field is named as plain 'Docs'.
         o->SetBulkDocs(bulkWithoutDocs);
         return c.PostBulkDocs(o.get()).error.Message();
       },
       "postBulkDocsOptions failed validation:\n" +
           FieldLine("PostBulkDocsOptions.BulkDocs", "Docs", "required")},
      {"document whose revisions lack ids and start",
       [&](PelorinV1& c) {
         auto o = NewPostDocumentOptions("db-1");
         // Two levels down, and two fields at once. The document's other unset members raise
         // nothing, so the check goes through nested objects but asks just for what they require.
         o->SetDocument(docWithBadRevisions);
         return c.PostDocument(o.get()).error.Message();
       },
       "postDocumentOptions failed validation:\n" +
           FieldLine("PostDocumentOptions.Document.Revisions", "Ids", "required") + "\n" +
           FieldLine("PostDocumentOptions.Document.Revisions", "Start", "required")},
  };
  ExpectRefused(server_, *client_, cases);
}

// Each id reaches the server as one escaped segment of the path.
TEST_F(DocumentsOperationsTest, PathValuesAreOneSegmentEach) {
  // The last field is the path as the server receives it, before any unescaping; comparing decoded
  // paths would hide a slash that had split an id in two.
  struct Case {
    std::string db;
    std::string id;
    std::string path;
  } cases[] = {
      {"db-1", "_design/d", "/db-1/_design%2Fd"},
      {"db-1", "_local/l", "/db-1/_local%2Fl"},
      {"db-1", "a?b=c", "/db-1/a%3Fb=c"},
      {"db-1", "a#b", "/db-1/a%23b"},
      {"db-1", "100%", "/db-1/100%25"},
      {"db-1", "a b", "/db-1/a%20b"},
      {"db-1", "\xc3\xa9t\xc3\xa9", "/db-1/%C3%A9t%C3%A9"},
      {"db-1", "..", "/db-1/%2E%2E"},
      {"db-1", ".", "/db-1/%2E"},
      {"db-1", "../../_all_dbs", "/db-1/..%2F..%2F_all_dbs"},
      {"a/b", "doc-1", "/a%2Fb/doc-1"},
      {"..", "_all_docs", "/%2E%2E/_all_docs"},
  };
  // A slash, '?', '#', '%', a blank and the bytes of non-ASCII letters are escaped; '=' is not. An
  // id that is just "." or ".." has its dots escaped too, since such a segment would otherwise be
  // resolved away. In "../../_all_dbs" the escaped slashes already make it one segment, so its
  // dots stay.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db + " " + c.id);
    server_.Enqueue(CannedResponse::Json(200, R"({"_id":"x"})"));
    auto r = client_->GetDocument(NewGetDocumentOptions(c.db, c.id).get());
    EXPECT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(server_.last().path, c.path);
    // The same id goes through a HEAD as well, which needs a new answer in the queue and must
    // build the identical path.
    server_.Enqueue(CannedResponse::Text(200, ""));
    auto head = client_->HeadDocument(NewHeadDocumentOptions(c.db, c.id).get());
    EXPECT_TRUE(head.ok()) << head.error.Message();
    EXPECT_EQ(server_.last().path, c.path);
  }
}

// Sets out who wins when the caller's header entries meet the values an operation sets itself.
// Later steps change one thing at a time: no event id, an operation without Accept, a stream
// without a content type, and a fixed multipart Accept.
TEST_F(DocumentsOperationsTest, HeaderEntriesOfTheRecord) {
  // The map compares keys by exact spelling, so "Accept" and "accept" are two entries and both
  // reach the client.
  const std::map<std::string, std::string> extra{
      {"Accept", "text/plain"},           {"accept", "text/html"},
      {"Content-Type", "text/plain"},     {"Last-Event-ID", "0"},
      {"X-Halcyr-SDK-Analytics", "mine"}, {"X-Extra", "x-1"}};
  // The operation's own Accept, Content-Type, Last-Event-ID and SDK values replace the entries
  // of exactly those names; other spellings and other names go as given.
  auto changes = NewPostChangesOptions("db-1");
  // The event id is given twice, as an option ("9") and as a header entry ("0"). The option must
  // win and be the only line sent.
  changes->SetLastEventID("9")->SetHeaders(extra);
  server_.Enqueue(CannedResponse::Json(200, R"({"results":[]})"));
  ASSERT_TRUE(client_->PostChanges(changes.get()).ok());
  RecordedRequest req = server_.last();
  // The count ignores upper and lower case: the operation's own line and the caller's lower-case
  // one make two.
  EXPECT_EQ(req.HeaderCount("Accept"), 2u);
  std::vector<std::string> accepts;
  for (const auto& [name, value] : req.headers) {
    // Looks at the raw names, since a lookup by name cannot tell which of the two spellings
    // carried which value.
    if (name == "Accept" || name == "accept") accepts.push_back(name + ": " + value);
  }
  // Unordered, because the order of the two lines is not part of the rule being checked.
  EXPECT_THAT(accepts,
              ::testing::UnorderedElementsAre("Accept: application/json", "accept: text/html"));
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(req.Header("Last-Event-ID"), "9");
  EXPECT_EQ(req.HeaderCount("Last-Event-ID"), 1u);
  EXPECT_EQ(req.Header("X-Halcyr-SDK-Analytics"),
            "service_name=pelorin;service_version=V1;operation_id=PostChanges");
  EXPECT_EQ(req.Header("X-Extra"), "x-1");

  // Without LastEventID the record's entry is sent.
  changes->LastEventID.reset();
  server_.Enqueue(CannedResponse::Json(200, R"({"results":[]})"));
  // The same record is used again with its entries intact, so once the option is gone the entry
  // "0" shows through.
  ASSERT_TRUE(client_->PostChanges(changes.get()).ok());
  EXPECT_EQ(server_.last().Header("Last-Event-ID"), "0");

  // A HEAD operation sets no Accept: the caller's entries go unchanged.
  auto head = NewHeadDatabaseOptions("db-1");
  head->SetHeaders({{"Accept", "text/plain"}});
  server_.Enqueue(CannedResponse::Text(200, ""));
  ASSERT_TRUE(client_->HeadDatabase(head.get()).ok());
  EXPECT_EQ(server_.last().Header("Accept"), "text/plain");

  // A stream upload without a content type lets the caller's Content-Type through.
  auto put = NewPutDocumentOptions("db-1", "doc-1");
  put->SetBody(platform::io::FromString("x"))->SetHeaders({{"Content-Type", "text/plain"}});
  server_.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  ASSERT_TRUE(client_->PutDocument(put.get()).ok());
  EXPECT_EQ(server_.last().Header("Content-Type"), "text/plain");
  // Nothing is written back into the record for a stream. The default content type belongs to
  // document uploads.
  EXPECT_FALSE(put->ContentType.has_value());

  // Fixed Accept of the bulk operations replaces the caller's.
  auto bulk = NewPostBulkGetOptions("db-1", {});
  bulk->SetHeaders({{"Accept", "text/plain"}, {"Content-Type", "text/plain"}});
  server_.Enqueue(CannedResponse::Text(200, "--b--", "multipart/mixed; boundary=b"));
  ASSERT_TRUE(client_->PostBulkGetAsMixed(bulk.get()).ok());
  EXPECT_EQ(server_.last().Header("Accept"), "multipart/mixed");
  EXPECT_EQ(server_.last().Header("Content-Type"), "application/json");
}

// Follows one rule through its cases: which body is sent, when the content type is filled in, and
// what the record looks like afterwards. The refused calls are grouped after a count of the
// requests so far, and one comparison at the end of the group covers them together.
TEST_F(DocumentsOperationsTest, DocumentUploadRule) {
  // A document without a content type: "application/json" is sent and written back.
  auto post = NewPostDocumentOptions("db-1");
  post->SetDocument(SampleDocument());
  server_.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  ASSERT_TRUE(client_->PostDocument(post.get()).ok());
  EXPECT_EQ(server_.last().Header("Content-Type"), "application/json");
  // The record belongs to the caller and is changed by the call. Used a second time, it carries
  // the content type as if it had been set by hand.
  EXPECT_EQ(post->ContentType, "application/json");

  // It is written back also when the exchange fails later.
  auto failing = NewPutDocumentOptions("db-1", "doc-1");
  failing->SetDocument(SampleDocument());
  // The 409 arrives after the request has been built, so the content type is already in the record
  // by then. The error text is the "error" member of the answer, not its reason.
  server_.Enqueue(CannedResponse::Json(409, R"({"error":"conflict","reason":"update conflict"})"));
  auto conflict = client_->PutDocument(failing.get());
  EXPECT_EQ(conflict.error.Message(), "conflict");
  EXPECT_EQ(failing->ContentType, "application/json");

  // A present content type is kept, and so is everything else in the record.
  auto kept = NewPutDocumentOptions("db-1", "doc-1");
  kept->SetDocument(SampleDocument())->SetContentType("multipart/related");
  server_.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  ASSERT_TRUE(client_->PutDocument(kept.get()).ok());
  EXPECT_EQ(kept->ContentType, "multipart/related");

  // Both given: the document is sent, the stream neither read nor closed.
  auto both = NewPostDocumentOptions("db-1");
  auto stream = std::make_shared<WatchedReader>("{\"stream\":true}");
  // The watched stream holds other text than the document, so a wrong choice would show in the
  // body as well as in the counters.
  both->SetDocument(SampleDocument())->SetBody(stream);
  server_.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  ASSERT_TRUE(client_->PostDocument(both.get()).ok());
  EXPECT_EQ(Gunzip(server_.last().body), kSampleDocumentBody);
  EXPECT_EQ(stream->reads, 0);
  EXPECT_FALSE(stream->closed);

  // Neither given: nothing is sent and the record stays as it was.
  const size_t sent = server_.request_count();
  // The count before this point is kept, because earlier steps have already sent requests and a
  // check for zero would fail.
  auto neither = NewPutDocumentOptions("db-1", "doc-1");
  auto none = client_->PutDocument(neither.get());
  EXPECT_EQ(none.error.Message(), "No body content provided");
  // No response at all, as opposed to an empty one: the call ended before anything was exchanged.
  EXPECT_EQ(none.response, nullptr);
  EXPECT_EQ(none.result, nullptr);
  EXPECT_FALSE(neither->ContentType.has_value());
  auto neitherPost = NewPostDocumentOptions("db-1");
  // A content type alone is not a body. It neither changes the error nor gets cleared.
  neitherPost->SetContentType("text/plain");
  EXPECT_EQ(client_->PostDocument(neitherPost.get()).error.Message(), "No body content provided");
  EXPECT_EQ(neitherPost->ContentType, "text/plain");

  // A record that fails validation is not written to.
  auto invalid = NewPostDocumentOptions("");
  // There is a document, so the content type would be filled in if that step came before
  // validation. The empty database name must stop the call first.
  invalid->SetDocument(SampleDocument());
  EXPECT_FALSE(client_->PostDocument(invalid.get()).ok());
  EXPECT_FALSE(invalid->ContentType.has_value());
  // Covers the three refused calls above it: the two without a body and this one.
  EXPECT_EQ(server_.request_count(), sent);

  // A named member wins over an additional property of the same key; alone, the property is
  // written under that key.
  auto clash = std::make_shared<Document>();
  // Two properties that use the keys of named members. Only _id has its member set too, so
  // "from-member" replaces "from-property", while "9-z" is sent as given.
  clash->SetProperty("_id", Json("from-property"));
  clash->SetProperty("_rev", Json("9-z"));
  clash->ID = "from-member";
  auto clashing = NewPutDocumentOptions("db-1", "other-id");
  clashing->SetDocument(clash);
  server_.Enqueue(CannedResponse::Json(201, R"({"ok":true})"));
  ASSERT_TRUE(client_->PutDocument(clashing.get()).ok());
  EXPECT_EQ(Gunzip(server_.last().body), "{\"_id\":\"from-member\",\"_rev\":\"9-z\"}\n");
  // The path takes its id from the options and not from the document, even when the two differ.
  EXPECT_EQ(server_.last().path, "/db-1/other-id");
}

// The same choices as for single documents, applied to a bulk write: the model wins over the
// stream, neither is an error, and a stream goes out untouched. The last step switches compression
// off for the client, so it has to stay at the end or later bodies would arrive plain.
TEST_F(DocumentsOperationsTest, BulkDocsBodies) {
  // Both given: the model's JSON, the stream left alone.
  auto bulk = std::make_shared<BulkDocs>();
  Document doc;
  doc.ID = "a";
  bulk->Docs = std::vector<Document>{doc};
  auto stream = std::make_shared<WatchedReader>("[ignored]");
  auto both = NewPostBulkDocsOptions("db-1");
  both->SetBulkDocs(bulk)->SetBody(stream);
  server_.Enqueue(CannedResponse::Json(201, "[]"));
  ASSERT_TRUE(client_->PostBulkDocs(both.get()).ok());
  EXPECT_EQ(Gunzip(server_.last().body), "{\"docs\":[{\"_id\":\"a\"}]}\n");
  EXPECT_EQ(stream->reads, 0);
  EXPECT_FALSE(stream->closed);

  // Neither: the error and nothing sent.
  const size_t sent = server_.request_count();
  auto none = client_->PostBulkDocs(NewPostBulkDocsOptions("db-1").get());
  EXPECT_EQ(none.error.Message(), "No body content provided");
  EXPECT_EQ(none.response, nullptr);
  EXPECT_EQ(none.result, nullptr);
  EXPECT_EQ(server_.request_count(), sent);

  // A stream is sent uncompressed, byte for byte, when the client's compression is off.
  client_->SetEnableGzipCompression(false);
  // Ends in CR LF and holds a two-byte letter, so a body that was parsed, re-encoded or given
  // another line ending would not compare equal.
  const std::string prepared = "{\"docs\":[{\"_id\":\"\xc3\xa9\"}]}\r\n";
  auto raw = NewPostBulkDocsOptions("db-1");
  raw->SetBody(platform::io::FromString(prepared));
  server_.Enqueue(CannedResponse::Json(201, "[]"));
  ASSERT_TRUE(client_->PostBulkDocs(raw.get()).ok());
  // Compared without Gunzip, which would accept a compressed body too and so could not show that
  // compression is off.
  EXPECT_EQ(server_.last().body, prepared);
  EXPECT_EQ(server_.last().Header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(server_.last().Header("Content-Type"), "application/json");
}

// Lists of models keep what decoded before the first element that does not fit.
TEST_F(DocumentsOperationsTest, ListsKeepWhatDecodedBeforeAFailure) {
  auto bulk = std::make_shared<BulkDocs>();
  // What is sent does not matter here. The empty list is just enough to pass validation and give
  // the call a body.
  bulk->Docs = std::vector<Document>{};
  auto options = NewPostBulkDocsOptions("db-1");
  options->SetBulkDocs(bulk);
  // The second of three elements is a number. The first is kept and the third, though it would
  // fit, is not reached: the result has size 1.
  server_.Enqueue(CannedResponse::Json(201, R"([{"id":"a","ok":true},7,{"id":"c"}])"));
  auto r = client_->PostBulkDocs(options.get());
  EXPECT_THAT(r.error.Message(), StartsWith("error unmarshalling []DocumentResult: "));
  ASSERT_NE(r.result, nullptr);
  ASSERT_EQ(r.result->size(), 1u);
  EXPECT_EQ((*r.result)[0].ID, "a");
  ASSERT_NE(r.response, nullptr);
  // The typed view stays empty because the list as a whole did not decode. The partial list is
  // found in the result alone.
  EXPECT_EQ(r.response->Result.model<std::vector<DocumentResult>>(), nullptr);
  // It keeps the decoded answer.
  ASSERT_NE(r.response->Result.json(), nullptr);
  // The parsed JSON has all three elements, among them the number and the one after it, so a
  // caller can still see what the server said.
  EXPECT_EQ(r.response->Result.json()->size(), 3u);

  // The failure is inside the first element, so nothing precedes it. The result is then an empty
  // list and not null; a single model that fails gives null.
  server_.Enqueue(CannedResponse::Json(200, R"([{"key":"db-1","info":{"doc_count":"many"}}])"));
  auto info = client_->PostDbsInfo(NewPostDbsInfoOptions({"db-1"}).get());
  EXPECT_THAT(info.error.Message(), StartsWith("error unmarshalling []DbsInfoResult: "));
  EXPECT_THAT(info.error.Message(), HasSubstr("'doc_count'"));
  ASSERT_NE(info.result, nullptr);
  EXPECT_TRUE(info.result->empty());

  // On success the detailed response holds the decoded list.
  server_.Enqueue(CannedResponse::Json(200, R"([{"key":"db-1"}])"));
  auto fine = client_->PostDbsInfo(NewPostDbsInfoOptions({"db-1"}).get());
  ASSERT_TRUE(fine.ok()) << fine.error.Message();
  // Compares pointers: the result and the detailed response share one list, so a change made
  // through one is visible through the other.
  EXPECT_EQ(fine.response->Result.model<std::vector<DbsInfoResult>>(), fine.result);
}

// Answers that do not fit the models: the decoding error beside the detailed response, never a
// crash; the stream variant of the same call still hands back the bytes.
TEST_F(DocumentsOperationsTest, AnswersThatDoNotFit) {
  // Just the start of each message is given, as what follows comes from the decoder and may say
  // more about the position or the type.
  struct Case {
    const char* name;
    CannedResponse answer;
    const char* error_start;
  } cases[] = {
      {"sequence as a number", CannedResponse::Json(200, R"({"last_seq":12,"results":[]})"),
       "error unmarshalling ChangesResult: error unmarshalling property 'last_seq': "},
      {"results as an object", CannedResponse::Json(200, R"({"results":{}})"),
       "error unmarshalling ChangesResult: error unmarshalling property 'results' as "
       "[]ChangesResultItem: "},
      {"a list where an object belongs", CannedResponse::Json(200, "[1,2]"),
       "An error occurred while unmarshalling the response body: "},
      {"empty body", CannedResponse::Json(200, ""), "input to unmarshall is nil"},
      {"JSON null", CannedResponse::Json(200, "null"), "input to unmarshall is nil"},
      {"cut-off JSON", CannedResponse::Json(200, R"({"results":[{"id":)"),
       "An error occurred while unmarshalling the response body: "},
      {"not JSON", CannedResponse::Text(200, "<html/>", "text/html"),
       "The response contained unexpected content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each answer is queued twice, once for the decoding call and once for the stream call, so
    // both see exactly the same bytes.
    server_.Enqueue(c.answer);
    auto r = client_->PostChanges(NewPostChangesOptions("db-1").get());
    EXPECT_THAT(r.error.Message(), StartsWith(c.error_start));
    // Null even where part of the object would have fitted, as with the number in last_seq beside
    // a valid results list.
    EXPECT_EQ(r.result, nullptr);
    ASSERT_NE(r.response, nullptr);
    EXPECT_EQ(r.response->StatusCode, 200);
    EXPECT_EQ(r.response->Result.model<ChangesResult>(), nullptr);

    server_.Enqueue(c.answer);
    auto stream = client_->PostChangesAsStream(NewPostChangesOptions("db-1").get());
    // The bytes come back whole, even for the HTML answer that the decoding call refuses for its
    // content type. OfStream also closes the stream, which leaves its error to be checked on the
    // next line.
    EXPECT_EQ(OfStream(stream).result, c.answer.body);
    EXPECT_EQ(stream.error.Message(), "");
  }
  // A document answer that is a text, and a member of the wrong kind.
  server_.Enqueue(CannedResponse::Json(200, R"("doc")"));
  // A JSON text is valid JSON but not an object, so it fails before any member is looked at.
  auto text = client_->GetDocument(NewGetDocumentOptions("db-1", "doc-1").get());
  EXPECT_THAT(text.error.Message(),
              StartsWith("An error occurred while unmarshalling the response body: "));
  server_.Enqueue(CannedResponse::Json(200, R"({"_id":"doc-1","_deleted":"yes"})"));
  auto kind = client_->GetDocument(NewGetDocumentOptions("db-1", "doc-1").get());
  // The message has to name the member, which is what lets a caller find the bad value in a large
  // document.
  EXPECT_THAT(kind.error.Message(), HasSubstr("'_deleted'"));
  EXPECT_EQ(kind.result, nullptr);
  // A list of text with a number in it.
  server_.Enqueue(CannedResponse::Json(200, R"(["db-1",2])"));
  auto dbs = client_->GetAllDbs(NewGetAllDbsOptions().get());
  EXPECT_THAT(dbs.error.Message(),
              StartsWith("An error occurred while unmarshalling the response body: "));
  // Unlike a list of models, a list of text is kept whole or not at all: "db-1" came first and
  // fitted, yet there is no result.
  EXPECT_EQ(dbs.result, nullptr);
  ASSERT_NE(dbs.response, nullptr);
  // The bytes as received stay available, so the caller can still get at what was not decoded.
  EXPECT_EQ(dbs.response->RawResult, R"(["db-1",2])");
}

// Takes one operation for each kind of result and expects the same three things: the server's
// "error" text, no result and the status. Then it looks at the detailed response, at HEAD, which
// has no body to take a text from, and at a refused write.
TEST_F(DocumentsOperationsTest, ErrorAnswers) {
  const std::string notFound = R"({"error":"not_found","reason":"Database does not exist."})";
  struct Case {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
  } cases[] = {
      {"GetDatabaseInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetDatabaseInformation(NewGetDatabaseInformationOptions("db-1").get()));
       }},
      {"GetAllDbs",
       [](PelorinV1& c) { return OfStrings(c.GetAllDbs(NewGetAllDbsOptions().get())); }},
      {"PostDbsInfo",
       [](PelorinV1& c) { return OfList(c.PostDbsInfo(NewPostDbsInfoOptions({"x"}).get())); }},
      {"PostChangesAsStream",
       [](PelorinV1& c) {
         return OfStream(c.PostChangesAsStream(NewPostChangesOptions("db-1").get()));
       }},
      {"GetDocumentAsRelated",
       [](PelorinV1& c) {
         return OfStream(c.GetDocumentAsRelated(NewGetDocumentOptions("db-1", "d").get()));
       }},
      {"PostBulkDocs",
       [](PelorinV1& c) {
         auto o = NewPostBulkDocsOptions("db-1");
         // A stream body meets the need for content without building a model; the answer is an
         // error whatever was sent.
         o->SetBody(platform::io::FromString("{}"));
         return OfList(c.PostBulkDocs(o.get()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(CannedResponse::Json(404, notFound));
    Outcome got = c.call(*client_);
    EXPECT_EQ(got.error, "not_found");
    // Holds for the stream rows too: the body of an error answer is used for the error and is not
    // handed over as a stream.
    EXPECT_EQ(got.result, std::nullopt);
    EXPECT_EQ(got.status, 404);
  }
  // The detailed response holds the decoded error body.
  server_.Enqueue(CannedResponse::Json(404, notFound));
  auto r = client_->GetDocumentAsStream(NewGetDocumentOptions("db-1", "d").get());
  ASSERT_NE(r.response, nullptr);
  ASSERT_NE(r.response->GetResultAsMap(), nullptr);
  // The map is written as text again and compared with what the server sent, which works because
  // error and reason already stand in the order of writing.
  EXPECT_EQ(platform::json::Write(*r.response->GetResultAsMap()).value, notFound);
  // HEAD answers have no body: the status text, with status and headers.
  server_.Enqueue(CannedResponse{404, {{"X-Couch-Request-ID", "req-1"}}, "", {}, std::nullopt});
  auto head = client_->HeadDatabase(NewHeadDatabaseOptions("db-1").get());
  EXPECT_EQ(head.error.Message(), "Not Found");
  ASSERT_NE(head.response, nullptr);
  EXPECT_EQ(head.response->StatusCode, 404);
  // Either spelling of the name is accepted, but the sum must be one: the header has to be kept,
  // and under a single key.
  EXPECT_EQ(head.response->GetHeaders().count("X-Couch-Request-Id") +
                head.response->GetHeaders().count("X-Couch-Request-ID"),
            1u);
  // A conflict on a write.
  server_.Enqueue(
      CannedResponse::Json(409, R"({"error":"conflict","reason":"Document update conflict."})"));
  // SetRev gives back a pointer to the temporary record, which lives until the call has returned.
  auto del = client_->DeleteDocument(NewDeleteDocumentOptions("db-1", "d")->SetRev("1-a"));
  EXPECT_EQ(del.error.Message(), "conflict");
  EXPECT_EQ(del.response->StatusCode, 409);
}

// A stream answer is handed over once the head has arrived: the caller reads the body after the
// call has returned, from the open connection.
TEST_F(DocumentsOperationsTest, StreamsAreHandedOverUnread) {
  // 3 << 20 is 3,145,728 bytes, and a row of 'x' is not JSON although it is labelled so. A client
  // that tried to decode it would report an error.
  std::string big(3 << 20, 'x');
  server_.Enqueue(CannedResponse::Json(200, big));
  auto r = client_->PostAllDocsAsStream(NewPostAllDocsOptions("db-1").get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_NE(r.result, nullptr);
  // One stream reached by two ways, not two copies. What is read through the result is gone from
  // the detailed response, and one Close is enough.
  EXPECT_EQ(r.response->Result.stream(), r.result);
  std::string data;
  ASSERT_FALSE(platform::io::ReadAll(*r.result, &data));
  r.result->Close();
  EXPECT_EQ(data.size(), big.size());

  // An empty stream answer: the empty stream and no error.
  server_.Enqueue(CannedResponse::Json(200, ""));
  auto empty = client_->PostBulkGetAsStream(NewPostBulkGetOptions("db-1", {}).get());
  // The result is an empty text and not absent, so an empty body still gives a stream. The
  // decoding calls report the same answer as an error.
  EXPECT_EQ(OfStream(empty).result, "");
  EXPECT_TRUE(empty.ok());
}

// Reads one request's head off fd (what follows it is left); false when the connection ended
// first or the listener stops.
bool ReadRequestHead(int fd, const test_support::LoopbackListener& listener) {
  std::string request;
  // The blank line marks the end of the head. Passing the listener lets the wait end when the
  // server is being stopped, so a client that connects and sends nothing cannot hold the thread.
  return test_support::ReadUntil(fd, "\r\n\r\n", &request, &listener);
}

// The head of a 200 answer with a chunked JSON body.
constexpr const char* kChunkedJsonHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// data as one chunk of a chunked body.
std::string Chunk(const std::string& data) {
  // A chunk starts with its length in hexadecimal: "{\"results\":[\n" has 13 bytes and gets "d".
  // Empty data would give "0", which ends a chunked body, so the servers below pass text that is
  // not empty and their answers stay open.
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

using test_support::SendAll;

// A loopback server whose answers stall: it sends the head and the first chunk of a chunked body,
// then nothing more until it is stopped. It counts the connections that the client closed.
class StallingServer {
 public:
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  int closed_by_client() const { return closed_by_client_; }
  // True once the answer's head and first chunk have been sent on some connection.
  bool answered() const { return answered_; }
  // Waits until the client has closed n connections; true when it did in time.
  bool WaitForClosed(int n) const {
    // Looks every 10 ms and gives up after the guard time. The count is read once more at the end,
    // so a close during the last pause still counts.
    auto until = std::chrono::steady_clock::now() + test_support::kHangGuard;
    while (closed_by_client_ < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return closed_by_client_ >= n;
  }
  // Begins an object and a list and closes neither, so a decoder has to wait for more. It cannot
  // finish early with a complete value.
  static constexpr const char* kFirstChunk = "{\"results\":[\n";

 private:
  // Runs on the connection's own thread: takes the request head, sends the start of an answer,
  // then holds the connection open and watches for the client to leave.
  void Serve(int fd) {
    ReadRequestHead(fd, listener_);
    SendAll(fd, kChunkedJsonHead + Chunk(kFirstChunk));
    // Set after the bytes have been sent. Set earlier, it could let CancelSoon act while the call
    // still waits for the head, and the tests expect the error of a read of the body.
    answered_ = true;
    char buffer[4096];
    // Stall: read (and drop) whatever else comes until the client closes or we stop.
    while (!listener_.stopping()) {
      pollfd p{fd, POLLIN, 0};
      // The wait is cut to 20 ms so that stopping() is looked at regularly. A recv without it
      // would block until the client did something.
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value a broken connection; both mean that the
      // client has let go. Leftover bytes of the request body give a positive count and are
      // dropped.
      if (n <= 0) {
        closed_by_client_++;
        break;
      }
    }
  }

  // Atomic because the connection threads write these while the test thread polls them.
  std::atomic<int> closed_by_client_{0};
  std::atomic<bool> answered_{false};
  // Last, so that its connection threads are gone before the counter is.
  test_support::LoopbackListener listener_{[this](int fd, int) { Serve(fd); }};
};

// Reads the stream until at least n bytes have come; an error or an early end fails the test.
std::string ReadAtLeast(platform::io::Reader& stream, size_t n) {
  std::string got;
  char buffer[256];
  // One read may bring less or more than asked for, so the text can be longer than n. A caller
  // that wants an exact piece has to cut it.
  while (got.size() < n) {
    auto read = stream.Read(buffer, sizeof buffer);
    if (read.error || read.n == 0) {
      // Marks the test as failed but goes on, and unlike an ASSERT it may stand in a function that
      // returns a value. The caller gets what had come so far.
      ADD_FAILURE() << "the stream ended after " << got.size()
                    << " bytes: " << read.error.Message();
      break;
    }
    got.append(buffer, read.n);
  }
  return got;
}

// Puts a client in front of a server that never finishes its answer. Members are destroyed from
// the last to the first, so the client goes before the server. A thread from CancelSoon uses the
// fixture and must be joined before the test body ends.
class StalledFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the client is made, so that a proxy from the environment cannot stand between
    // it and the loopback server.
    env_.ClearProxies();
    testing_support::MakeLoopbackClient(server_.url(), &client_);
  }
  // Cancels ctx from another thread a short while after the server has sent the answer's head, so
  // that the cancellation finds the call reading the body however slowly the request went out.
  std::thread CancelSoon(const platform::context::Context::Ptr& ctx) {
    // The context is captured by value and so stays valid for the thread; the fixture is captured
    // as a pointer. The caller must join: destroying a thread that is still joinable ends the
    // program.
    return std::thread([this, ctx] {
      // If the server never answers, the wait runs out and the context is cancelled all the same,
      // so a call that goes wrong ends with a test failure and not a hang.
      const auto until = std::chrono::steady_clock::now() + test_support::kHangGuard;
      while (!server_.answered() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ctx->Cancel();
    });
  }

  test_support::ScopedEnv env_;
  StallingServer server_;
  std::shared_ptr<PelorinV1> client_;
};

TEST_F(StalledFeedTest, CancellingEndsADecodingCallAndFreesTheConnection) {
  auto ctx = platform::context::Context::WithCancel(platform::context::Context::Background());
  auto options = NewPostChangesOptions("db-1");
  options->SetFeed("continuous");
  auto started = std::chrono::steady_clock::now();
  // Started before the call, because the call itself blocks until the cancellation arrives.
  std::thread canceller = CancelSoon(ctx);
  auto r = client_->PostChangesWithContext(ctx, options.get());
  // Joined before the first ASSERT, which could return from the test with the thread still
  // running.
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::kHangGuard);
  EXPECT_EQ(r.error.Message(),
            "An error occurred while reading the response body: context canceled");
  // No result, but a response with status 200: the head had arrived in full before the body was
  // cut off, and that much is kept for the caller.
  EXPECT_EQ(r.result, nullptr);
  ASSERT_NE(r.response, nullptr);
  EXPECT_EQ(r.response->StatusCode, 200);
  // The server notices the close on its own thread, a little after the call has returned, so the
  // count has to be waited for.
  EXPECT_TRUE(server_.WaitForClosed(1));
}

TEST_F(StalledFeedTest, CancellingEndsTheReadOfAStreamAndFreesTheConnection) {
  auto ctx = platform::context::Context::WithCancel(platform::context::Context::Background());
  // Needs no canceller to return: the head is enough for a stream to be handed over. The context
  // stays tied to the stream and governs the later reads.
  auto r = client_->PostChangesAsStreamWithContext(ctx, NewPostChangesOptions("db-1").get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_NE(r.result, nullptr);
  // The first chunk arrived; the next read waits on the stalled server until the cancellation.
  EXPECT_EQ(ReadAtLeast(*r.result, std::string(StallingServer::kFirstChunk).size()),
            StallingServer::kFirstChunk);
  char buffer[256];
  // Started after the first chunk has been read, so the cancellation cannot cut into that read.
  // The server has nothing further to send, and the next read is sure to wait.
  std::thread canceller = CancelSoon(ctx);
  auto started = std::chrono::steady_clock::now();
  auto read = r.result->Read(buffer, sizeof buffer);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, test_support::kHangGuard);
  EXPECT_EQ(read.n, 0u);
  // The bare text of the context. The longer text about reading the response body belongs to calls
  // that read it for the caller.
  EXPECT_EQ(read.error.Message(), "context canceled");
  r.result->Close();
  EXPECT_TRUE(server_.WaitForClosed(1));
}

TEST_F(StalledFeedTest, ADeadlineEndsTheCallToo) {
  // The 200 ms run from this line and so include connecting and sending. The expected text is that
  // of a body read, so the head has to arrive within that time.
  auto ctx = platform::context::Context::WithTimeout(platform::context::Context::Background(),
                                                     std::chrono::milliseconds(200));
  auto r = client_->PostChangesWithContext(ctx, NewPostChangesOptions("db-1").get());
  EXPECT_EQ(r.error.Message(),
            "An error occurred while reading the response body: context deadline exceeded");
  EXPECT_TRUE(server_.WaitForClosed(1));
  // A context that has ended before the call sends nothing at all.
  auto over = platform::context::Context::WithCancel(platform::context::Context::Background());
  // Cancelled before it is used, so the call must end on the context alone, without help from the
  // server.
  over->Cancel();
  auto none = client_->GetAllDbsWithContext(over, NewGetAllDbsOptions().get());
  EXPECT_THAT(none.error.Message(), HasSubstr("context canceled"));
  EXPECT_EQ(none.result, nullptr);
}

// A continuous changes feed that never ends: the head, one row, then a heartbeat line every
// 50 ms for as long as the connection is open, until the server stops.
class ContinuousFeedServer {
 public:
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  static constexpr const char* kRow =
      "{\"seq\":\"1-a\",\"id\":\"doc-1\",\"changes\":[{\"rev\":\"1-a\"}]}\n";

 private:
  void Serve(int fd) {
    // Stops at once when no full request came or the client is gone. The row is sent in the same
    // write as the head, so the stream has something to read straight away.
    if (!ReadRequestHead(fd, listener_) || !SendAll(fd, kChunkedJsonHead + Chunk(kRow))) return;
    while (!listener_.stopping()) {
      // Sets both the pace of the heartbeats and how long a stop may go unnoticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Nothing here reads from the connection, so a failed send is how the loop learns that the
      // client has closed.
      if (!SendAll(fd, Chunk("\n"))) return;
    }
  }

  test_support::LoopbackListener listener_{[this](int fd, int) { Serve(fd); }};
};

// A continuous feed is handed over as soon as its head has arrived at every log level: at Debug
// the answer dump leaves the stream's body to the caller. (A dump that read the body whole would
// never return.)
TEST(ContinuousFeedTest, AStreamedFeedReturnsAtOnceAtEveryLevel) {
  // The last field says whether the level writes a dump of the exchange. Levels without one are
  // expected to log nothing at all for the call.
  struct Row {
    const char* name;
    core::LogLevel level;
    bool dumped;
  } rows[] = {
      {"error", core::LevelError, false},
      {"info", core::LevelInfo, false},
      {"debug", core::LevelDebug, true},
  };
  test_support::ScopedEnv env;
  env.ClearProxies();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ContinuousFeedServer server;
    std::shared_ptr<PelorinV1> client;
    MakeLoopbackClient(server.url(), &client);
    // Made after the client, so the recorded text covers the call alone, and inside the loop, so
    // each row starts empty and the former logger is back before the next.
    RecordedLog log(row.level);
    auto options = NewPostChangesOptions("db-1");
    options->SetFeed("continuous");
    auto r = client->PostChangesAsStream(options.get());
    ASSERT_TRUE(r.ok()) << r.error.Message();
    ASSERT_NE(r.result, nullptr);
    // The first row, as the server wrote it.
    const std::string row_text = ContinuousFeedServer::kRow;
    // Heartbeat line breaks may already follow the row in the same read, so the text is cut to the
    // row's length before it is compared.
    EXPECT_EQ(ReadAtLeast(*r.result, row_text.size()).substr(0, row_text.size()), row_text);
    r.result->Close();
    const std::string text = log.text();
    if (row.dumped) {
      EXPECT_THAT(text, HasSubstr("Request:\nPOST /db-1/_changes?feed=continuous HTTP/1.1\r\n"));
      EXPECT_THAT(text, HasSubstr("Response:\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n"
                                  "[body not read: the answer is a stream left to the caller]\n"));
      // The database is called "db-1" and the request has no document id, so "doc-1" can only come
      // from the feed's row. Finding it in the log would mean that the dump had taken part of the
      // body.
      EXPECT_EQ(text.find("doc-1"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// A write that is redirected: 301 and 302 are not followed (the write would reach the new address
// as a read, or without its body) and end as the error answer they are; 303 says the write was
// done and where its answer is, which a GET fetches; 307 and 308 are followed with the method and
// the body whole.
TEST(RedirectedWritesTest, OnlyRedirectsThatKeepTheWriteAreFollowed) {
  // Each entry gives the call together with the method and body it should send, which is also what
  // must arrive at the second address when the write is repeated.
  struct Call {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
    const char* method;
    std::string body;  // after gunzip; empty for none
  };
  // Two writes with a body and one without, since a repeated DELETE must not gain a body or its
  // headers on the way.
  const Call calls[] = {
      {"PostDocument",
       [](PelorinV1& c) {
         auto o = NewPostDocumentOptions("db-1");
         o->SetDocument(SampleDocument());
         return OfModel(c.PostDocument(o.get()));
       },
       "POST", kSampleDocumentBody},
      {"PutDocument",
       [](PelorinV1& c) {
         auto o = NewPutDocumentOptions("db-1", "doc-1");
         o->SetDocument(SampleDocument());
         return OfModel(c.PutDocument(o.get()));
       },
       "PUT", kSampleDocumentBody},
      {"DeleteDocument",
       [](PelorinV1& c) {
         return OfModel(c.DeleteDocument(NewDeleteDocumentOptions("db-1", "doc-1")->SetRev("1-a")));
       },
       "DELETE", ""},
  };
  // What the client should do next: kAnswer ends with the redirect as an error, kGet fetches the
  // result, kSameWrite sends the write again to the new address.
  enum class Then { kAnswer, kGet, kSameWrite };
  struct Status {
    int code;
    Then then;
  };
  const Status statuses[] = {{301, Then::kAnswer},
                             {302, Then::kAnswer},
                             {303, Then::kGet},
                             {307, Then::kSameWrite},
                             {308, Then::kSameWrite}};
  // The members are in another order than in result, so a match shows that the answer of the
  // second server was decoded.
  const std::string stored = R"({"id":"doc-1","ok":true,"rev":"2-b"})";
  const std::string result = R"({"id":"doc-1","rev":"2-b","ok":true})";
  test_support::ScopedEnv env;
  env.ClearProxies();
  // Two settings of compression, five status codes and three calls make 30 runs. Compression
  // matters where the body is sent a second time.
  for (const bool gzip : {false, true}) {
    for (const auto& status : statuses) {
      for (const auto& call : calls) {
        SCOPED_TRACE(std::string(call.name) + " " + std::to_string(status.code) +
                     (gzip ? " compressed" : ""));
        // New servers for every run, so their request counts start at zero and can be compared
        // with plain numbers. They listen on different ports.
        test_support::TestServer first;
        test_support::TestServer second;
        std::shared_ptr<PelorinV1> client;
        MakeLoopbackClient(first.url(), &client);
        client->SetEnableGzipCompression(gzip);
        // None of the calls would ask for db-2 by itself, so a request for this path proves that
        // Location was used.
        const std::string location = second.url() + "/db-2/doc-1";
        CannedResponse moved = CannedResponse::Text(status.code, "moved");
        moved.headers.push_back({"Location", location});
        first.Enqueue(moved);
        // Queued for 301 and 302 too, where it must stay unused. A client that did follow would
        // get a proper answer and fail on the count below, not on a missing reply.
        second.Enqueue(CannedResponse::Json(201, stored));
        Outcome got = call.call(*client);
        ASSERT_EQ(first.request_count(), 1u);
        EXPECT_EQ(first.last().method, call.method);
        if (status.then == Then::kAnswer) {
          // The error is the standard text of the status, for 301 "Moved Permanently", as the
          // answer's body gives no error of its own.
          EXPECT_EQ(got.error, platform::http::StatusText(status.code));
          EXPECT_EQ(got.result, std::nullopt);
          EXPECT_EQ(got.status, status.code);
          EXPECT_EQ(second.request_count(), 0u);
          // The checks further down need a request at the second server, and here there is none.
          continue;
        }
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.result, result);
        EXPECT_EQ(got.status, 201);
        ASSERT_EQ(second.request_count(), 1u);
        const auto arrived = second.last();
        EXPECT_EQ(arrived.path, "/db-2/doc-1");
        if (status.then == Then::kGet) {
          // The answer is fetched: a GET without the write's body or the headers of that body.
          EXPECT_EQ(arrived.method, "GET");
          EXPECT_EQ(arrived.body, "");
          EXPECT_EQ(arrived.Header("Content-Encoding"), std::nullopt);
          EXPECT_EQ(arrived.Header("Content-Type"), std::nullopt);
          EXPECT_EQ(arrived.Header("Content-Length"), std::nullopt);
          continue;
        }
        // For 307 and 308 the method must be the original one, so a PUT or DELETE may not turn
        // into a POST or GET.
        EXPECT_EQ(arrived.method, call.method);
        // Gunzip leaves plain data alone, so one comparison serves both settings; the header check
        // that follows tells which form was sent.
        EXPECT_EQ(Gunzip(arrived.body), call.body);
        // A DELETE has no body and so no Content-Encoding, even with compression on. The full
        // optional type is spelled out because the two branches need a common type.
        EXPECT_EQ(arrived.Header("Content-Encoding"),
                  gzip && !call.body.empty() ? std::optional<std::string>("gzip") : std::nullopt);
      }
    }
  }
}

// PostDocument answered 303: the document was stored, and its result is fetched with a GET at
// Location. The credentials go along on the same origin only.
TEST(RedirectedWritesTest, PostDocumentAnswered303ReturnsTheResultAtLocation) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  struct Row {
    const char* name;
    bool same_origin;
  };
  for (const Row row : {Row{"the same origin", true}, Row{"another port", false}}) {
    SCOPED_TRACE(row.name);
    test_support::TestServer first;
    test_support::TestServer other;
    // On the same origin this is another name for first, which then receives both requests. On
    // another port it is the second server, and first sees the POST alone.
    test_support::TestServer& answering = row.same_origin ? first : other;
    PelorinV1Options options;
    options.URL = first.url();
    // Uses real credentials in place of the fixture's client, which has none and could not show
    // where they are sent.
    options.Authenticator = core::NewBasicAuthenticator("user-1", "pw-303-secret").value;
    auto client = NewPelorinV1(options);
    ASSERT_TRUE(client.ok()) << client.error.Message();
    const std::string location = answering.url() + "/db-1/_result/doc-1";
    CannedResponse see_other = CannedResponse::Text(303, "");
    see_other.headers.push_back({"Location", location});
    // Must be queued before the answer below: on the same origin both go into one queue, and the
    // POST has to get the 303.
    first.Enqueue(see_other);
    answering.Enqueue(CannedResponse::Json(200, R"({"id":"doc-1","ok":true,"rev":"1-a"})"));

    auto o = NewPostDocumentOptions("db-1");
    o->SetDocument(SampleDocument());
    auto r = client.value->PostDocument(o.get());
    ASSERT_TRUE(r.error.ok()) << r.error.Message();
    ASSERT_NE(r.result, nullptr);
    EXPECT_EQ(r.result->ID, "doc-1");
    EXPECT_EQ(r.result->Rev, "1-a");
    EXPECT_EQ(r.result->Ok, true);
    ASSERT_NE(r.response, nullptr);
    // The status is that of the GET. The 303 in between does not show in the response.
    EXPECT_EQ(r.response->StatusCode, 200);

    const auto requests = first.requests();
    // Two requests on the same origin, the POST and then the GET; just the POST when Location
    // points to the other port.
    ASSERT_EQ(requests.size(), row.same_origin ? 2u : 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(Gunzip(requests[0].body), kSampleDocumentBody);
    // A missing header becomes an empty text, so the check for "Basic " fails with a message where
    // reading an empty optional would not be defined.
    const std::string basic = requests[0].Header("Authorization").value_or("");
    EXPECT_EQ(basic.rfind("Basic ", 0), 0u) << basic;
    ASSERT_EQ(answering.request_count(), row.same_origin ? 2u : 1u);
    const auto fetched = answering.last();
    EXPECT_EQ(fetched.method, "GET");
    EXPECT_EQ(fetched.path, "/db-1/_result/doc-1");
    EXPECT_EQ(fetched.body, "");
    // The same value on the same origin, no header at all on another. A different port is enough
    // to make the origin different, although the host is the same.
    EXPECT_EQ(fetched.Header("Authorization"),
              row.same_origin ? std::optional<std::string>(basic) : std::nullopt);
  }
}

// The detailed response of a write that was not followed keeps the status and where it points.
TEST(RedirectedWritesTest, TheAnswerKeepsItsStatusAndLocation) {
  test_support::ScopedEnv env;
  env.ClearProxies();
  test_support::TestServer first;
  test_support::TestServer second;
  std::shared_ptr<PelorinV1> client;
  MakeLoopbackClient(first.url(), &client);
  // An HTML body, as a gateway might send. It must not disturb the outcome: the error is the
  // status text, not a complaint about the content type.
  CannedResponse moved = CannedResponse::Text(301, "<html>moved</html>", "text/html");
  moved.headers.push_back({"Location", second.url() + "/db-1"});
  first.Enqueue(moved);
  auto o = NewPostDocumentOptions("db-1");
  o->SetDocument(SampleDocument());
  auto r = client->PostDocument(o.get());
  EXPECT_EQ(r.error.Message(), "Moved Permanently");
  EXPECT_EQ(r.result, nullptr);
  ASSERT_NE(r.response, nullptr);
  EXPECT_EQ(r.response->StatusCode, 301);
  const auto& headers = r.response->GetHeaders();
  const auto location = headers.find("Location");
  // Checked before the iterator is used, since reading the end iterator is undefined.
  ASSERT_NE(location, headers.end());
  // A header maps to a list of values, and the address must be the one entry in it, exactly as
  // sent, so that a caller can repeat the write there.
  EXPECT_EQ(location->second, std::vector<std::string>{second.url() + "/db-1"});
  EXPECT_EQ(r.response->RawResult, "<html>moved</html>");
  // Reporting the address must not involve contacting it.
  EXPECT_EQ(second.request_count(), 0u);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
