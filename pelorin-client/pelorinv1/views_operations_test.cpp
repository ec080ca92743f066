// The design-document, design-document listing and view operations over loopback: the exact
// request each one sends, the decoded result, error answers, answers that do not fit the model,
// path values escaped as one segment, and the option checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelorin-client/common/common.h"
#include "pelorin-client/pelorinv1/client_test_fixture.h"
#include "platform/context/context.h"
#include "platform/http/http.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using ::testing::StartsWith;
using namespace testing_support;

// Builds a new document on each call, so a test that changes its copy cannot affect another. Only
// Language and Views are set; Autoupdate and Options stay absent and so do not appear in the sent
// JSON. The two PutDesignDocument rows that use this record with a full expected body spell out
// its text, so a change to the map function or the reduce name here has to be made there too.
std::shared_ptr<DesignDocument> ViewsDesignDocument() {
  auto doc = std::make_shared<DesignDocument>();
  doc->Language = "javascript";
  DesignDocumentViewsMapReduce byColour;
  byColour.Map = "function (doc) { emit(doc.colour, doc.size); }";
  byColour.Reduce = "_sum";
  doc->Views = std::map<std::string, DesignDocumentViewsMapReduce>{{"by_colour", byColour}};
  return doc;
}

// Adds nothing to ClientTest; it gives these tests their own suite name. The loopback server_ and
// the client_ used throughout come from that base.
class ViewsOperationsTest : public ClientTest {};

// A header paired with nullopt is one the request must not carry, so a call without a body is also
// checked for sending no Content-Type. Rows that need a further header copy entries 0 and 1 from
// here and append their own, which means a third entry added to this constant would not reach
// those rows.
const Headers kJsonGet = {{"Accept", "application/json"}, {"Content-Type", std::nullopt}};
// For calls that send a JSON body, whether by POST or by PUT. Some rows pick entries 0 and 1 by
// index, just as with kJsonGet.
const Headers kJsonPost = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};

// Each row reads in the order: name, call, method, escaped path, raw query, headers, exact body,
// answer to give, and the result expected back as JSON text. A nullopt result belongs to the HEAD
// rows, where success brings no model.
TEST_F(ViewsOperationsTest, DesignDocumentRequestsAndResults) {
  // The "owner" member is not one of the model's named fields. It has to survive decoding as an
  // additional property, and in the expected result it stands between "language" and "views"
  // because named and additional members are written together in name order.
  const std::string designDoc =
      R"({"_id":"_design/colours","_rev":"2-b","language":"javascript","views":{"by_colour":{"map":"function (doc) { emit(doc.colour, 1); }","reduce":"_count"}},"owner":{"team":"t-1"}})";
  // Serves as both the server's answer and the expected result, so each member in it, down to the
  // nested sizes and the false and zero values, must come through decoding and writing unchanged.
  const std::string info =
      R"({"name":"colours","view_index":{"compact_running":false,"language":"javascript","signature":"sig-1","sizes":{"active":10,"external":20,"file":30},"update_seq":"7-x","updater_running":true,"waiting_clients":0,"waiting_commit":false}})";
  std::vector<Exchange> rows = {
      {"HeadDesignDocument plain",
       [](PelorinV1& c) {
         // The options object is a temporary whose raw pointer goes into the call. It lives until
         // the end of the full expression, so the call has finished with it by then; splitting
         // this line so that only the raw pointer is kept would leave that pointer dangling.
         return OfHead(c.HeadDesignDocument(NewHeadDesignDocumentOptions("db-1", "colours").get()));
       },
       "HEAD",
       "/db-1/_design/colours",
       "",
       {{"Accept", std::nullopt}, {"Content-Type", std::nullopt}, {"If-None-Match", std::nullopt}},
       "",
       CannedResponse::Text(200, ""),
       std::nullopt},
      {"HeadDesignDocument with If-None-Match",
       [](PelorinV1& c) {
         auto o = NewHeadDesignDocumentOptions("db-1", "colours");
         // The inner quotes are part of the value. The header is expected with the quotes still
         // there: the client neither adds nor strips them, so a caller must pass the tag just as
         // it should go out.
         o->SetIfNoneMatch("\"2-b\"");
         return OfHead(c.HeadDesignDocument(o.get()));
       },
       "HEAD",
       "/db-1/_design/colours",
       "",
       {{"If-None-Match", "\"2-b\""}},
       "",
       CannedResponse::Text(200, ""),
       std::nullopt},
      {"DeleteDesignDocument without conditions",
       [](PelorinV1& c) {
         // The answer lists "ok" first while the expected text has it last. The result is written
         // from the decoded model in the model's own member order, so the order the server used is
         // not kept.
         return OfModel(
             c.DeleteDesignDocument(NewDeleteDesignDocumentOptions("db-1", "colours").get()));
       },
       "DELETE",
       "/db-1/_design/colours",
       "",
       {kJsonGet[0], kJsonGet[1], {"If-Match", std::nullopt}},
       "",
       CannedResponse::Json(200, R"({"ok":true,"id":"_design/colours","rev":"3-c"})"),
       R"({"id":"_design/colours","rev":"3-c","ok":true})"},
      {"DeleteDesignDocument with If-Match, batch and rev",
       [](PelorinV1& c) {
         auto o = NewDeleteDesignDocumentOptions("db-1", "colours");
         // One call fills two places: If-Match becomes a header, while batch and rev go into the
         // query. The revision is the same in both, and neither setter stands in for the other.
         o->SetIfMatch("2-b")->SetBatch("ok")->SetRev("2-b");
         return OfModel(c.DeleteDesignDocument(o.get()));
       },
       "DELETE",
       "/db-1/_design/colours",
       "batch=ok&rev=2-b",
       {kJsonGet[0], kJsonGet[1], {"If-Match", "2-b"}},
       "",
       CannedResponse::Json(202, R"({"ok":true,"id":"_design/colours","rev":"3-c"})"),
       R"({"id":"_design/colours","rev":"3-c","ok":true})"},
      {"GetDesignDocument with meta and rev only",
       [](PelorinV1& c) {
         auto o = NewGetDesignDocumentOptions("db-1", "colours");
         // The space in the revision tests query escaping, which differs from path escaping: here
         // "2-b c" becomes "2-b+c", whereas a space in a path value becomes %20, as
         // PathValuesAreOneSegmentEach shows.
         o->SetMeta(true)->SetRev("2-b c");
         return OfModel(c.GetDesignDocument(o.get()));
       },
       "GET", "/db-1/_design/colours", "meta=true&rev=2-b+c", kJsonGet, "",
       CannedResponse::Json(200, designDoc),
       R"({"_id":"_design/colours","_rev":"2-b","language":"javascript","owner":{"team":"t-1"},"views":{"by_colour":{"map":"function (doc) { emit(doc.colour, 1); }","reduce":"_count"}}})"},
      {"GetDesignDocument with every query field and If-None-Match",
       [](PelorinV1& c) {
         auto o = NewGetDesignDocumentOptions("db-1", "colours");
         // True and false alternate to prove that a flag set to false is sent as "false" and not
         // dropped as if unset. The query comes out sorted by name whatever the order of the
         // setters; att_encoding_info precedes attachments because '_' sorts before 'a'.
         // If-None-Match is the one value here that travels as a header. The answer's empty
         // _conflicts list and false autoupdate must likewise stay present in the result.
         o->SetAttachments(true)
             ->SetAttEncodingInfo(false)
             ->SetConflicts(true)
             ->SetDeletedConflicts(false)
             ->SetLatest(true)
             ->SetLocalSeq(false)
             ->SetMeta(false)
             ->SetRev("1-a")
             ->SetRevs(true)
             ->SetRevsInfo(false)
             ->SetIfNoneMatch("\"1-a\"");
         return OfModel(c.GetDesignDocument(o.get()));
       },
       "GET",
       "/db-1/_design/colours",
       "att_encoding_info=false&attachments=true&conflicts=true&deleted_conflicts=false&"
       "latest=true&local_seq=false&meta=false&rev=1-a&revs=true&revs_info=false",
       {kJsonGet[0], kJsonGet[1], {"If-None-Match", "\"1-a\""}},
       "",
       CannedResponse::Json(200, R"({"_id":"_design/colours","_conflicts":[],"autoupdate":false})"),
       R"({"_conflicts":[],"_id":"_design/colours","autoupdate":false})"},
      {"PutDesignDocument with views",
       [](PelorinV1& c) {
         // The name "colours" goes into the path only; the body holds just what the record itself
         // has set. The expected body ends in a newline, which is part of what the client writes.
         return OfModel(c.PutDesignDocument(
             NewPutDesignDocumentOptions("db-1", "colours", ViewsDesignDocument()).get()));
       },
       "PUT",
       "/db-1/_design/colours",
       "",
       {kJsonPost[0], kJsonPost[1], {"If-Match", std::nullopt}},
       "{\"language\":\"javascript\",\"views\":{\"by_colour\":{\"map\":\"function (doc) { "
       "emit(doc.colour, doc.size); }\",\"reduce\":\"_sum\"}}}\n",
       CannedResponse::Json(201, R"({"ok":true,"id":"_design/colours","rev":"1-a"})"),
       R"({"id":"_design/colours","rev":"1-a","ok":true})"},
      {"PutDesignDocument with an empty design document",
       [](PelorinV1& c) {
         // A record with nothing set is still a valid body and is sent as "{}". That differs from
         // passing a null document, which ValidationFailuresSendNothing shows being refused.
         return OfModel(c.PutDesignDocument(
             NewPutDesignDocumentOptions("db-1", "empty", std::make_shared<DesignDocument>())
                 .get()));
       },
       "PUT", "/db-1/_design/empty", "", kJsonPost, "{}\n",
       CannedResponse::Json(201, R"({"ok":true,"id":"_design/empty","rev":"1-e"})"),
       R"({"id":"_design/empty","rev":"1-e","ok":true})"},
      {"PutDesignDocument named member over an additional property",
       [](PelorinV1& c) {
         auto doc = std::make_shared<DesignDocument>();
         // The same JSON name is set twice, first as an additional property and then through the
         // named field. The body must hold "language" once with the named field's value,
         // "javascript"; "erlang" must not go out, even as a duplicate member.
         doc->SetProperty("language", Json("erlang"));
         doc->SetProperty("lib", Json::parse(R"({"a&b":"<x>"})"));
         doc->Language = "javascript";
         doc->Autoupdate = false;
         // Options is a nested record held by pointer, so it has to be created before Partitioned
         // can be set. In the body "lib" then falls between "language" and "options", again by
         // name order.
         doc->Options = std::make_shared<DesignDocumentOptions>();
         doc->Options->Partitioned = true;
         return OfModel(
             c.PutDesignDocument(NewPutDesignDocumentOptions("db-1", "colours", doc).get()));
       },
       "PUT", "/db-1/_design/colours", "", kJsonPost,
       "{\"autoupdate\":false,\"language\":\"javascript\",\"lib\":{\"a\\u0026b\":"
       "\"\\u003cx\\u003e\"},"
       "\"options\":{\"partitioned\":true}}\n",
       CannedResponse::Json(201, R"({"ok":true,"id":"_design/colours","rev":"1-a"})"),
       R"({"id":"_design/colours","rev":"1-a","ok":true})"},
      {"PutDesignDocument with If-Match, batch, new_edits false and rev",
       [](PelorinV1& c) {
         auto o = NewPutDesignDocumentOptions("db-1", "colours", ViewsDesignDocument());
         // If-Match gets "1-a" and rev gets "1-z" so that a mix-up between the header and the
         // query parameter would show. new_edits is set to false because that value must be sent
         // explicitly and not left out.
         o->SetIfMatch("1-a")->SetBatch("ok")->SetNewEdits(false)->SetRev("1-z");
         return OfModel(c.PutDesignDocument(o.get()));
       },
       "PUT",
       "/db-1/_design/colours",
       "batch=ok&new_edits=false&rev=1-z",
       {kJsonPost[0], kJsonPost[1], {"If-Match", "1-a"}},
       "{\"language\":\"javascript\",\"views\":{\"by_colour\":{\"map\":\"function (doc) { "
       "emit(doc.colour, doc.size); }\",\"reduce\":\"_sum\"}}}\n",
       CannedResponse::Json(202, R"({"ok":true,"id":"_design/colours","rev":"2-b"})"),
       R"({"id":"_design/colours","rev":"2-b","ok":true})"},
      {"GetDesignDocumentInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetDesignDocumentInformation(
             NewGetDesignDocumentInformationOptions("db-1", "colours").get()));
       },
       "GET", "/db-1/_design/colours/_info", "", kJsonGet, "", CannedResponse::Json(200, info),
       info},
  };
  RunExchanges(rows);
}

// Follows the row layout of the previous test, now for POST calls whose options travel in the
// body. The answers and their expected forms are shared strings, since several rows get the same
// listing or view back.
TEST_F(ViewsOperationsTest, ListingAndViewRequestsAndResults) {
  // Holds two members that listingResult lacks: the top-level "offset" and the "deleted" flag in
  // the second row's value. These models drop what they do not name, unlike the design document,
  // which keeps unknown members as additional properties.
  const std::string listing =
      R"({"total_rows":2,"offset":0,"rows":[{"id":"_design/a","key":"_design/a","value":{"rev":"1-a"}},{"id":"_design/b","key":"_design/b","value":{"rev":"4-d","deleted":true}}]})";
  const std::string listingResult =
      R"({"total_rows":2,"rows":[{"id":"_design/a","key":"_design/a","value":{"rev":"1-a"}},{"id":"_design/b","key":"_design/b","value":{"rev":"4-d"}}]})";
  // Covers the range of a view row: a list and an object as keys, a value that is an object, and a
  // value that is null. In viewResult "offset" is gone, the explicit null value and the null
  // inside the key remain, and the second row gains no "doc", because the server sent none.
  const std::string view =
      R"({"total_rows":3,"offset":1,"update_seq":"9-q","rows":[{"id":"doc-1","key":["red",1],"value":{"n":2},"doc":{"_id":"doc-1","_rev":"1-a","colour":"red"}},{"id":"doc-2","key":{"k":null},"value":null}]})";
  const std::string viewResult =
      R"({"total_rows":3,"update_seq":"9-q","rows":[{"doc":{"_id":"doc-1","_rev":"1-a","colour":"red"},"id":"doc-1","key":["red",1],"value":{"n":2}},{"id":"doc-2","key":{"k":null},"value":null}]})";
  // The shape of a reduced view: a null key, a value, and neither id nor total_rows. The null key
  // has to come back as null and not vanish, and the absent members must not be filled in.
  const std::string reduced = R"({"rows":[{"key":null,"value":42}]})";
  std::vector<Exchange> rows = {
      {"PostDesignDocs with only the database",
       [](PelorinV1& c) {
         // With no option set the body is still the empty object "{}", sent with a JSON
         // Content-Type, and not an empty body.
         return OfModel(c.PostDesignDocs(NewPostDesignDocsOptions("db-1").get()));
       },
       "POST", "/db-1/_design_docs", "", kJsonPost, "{}\n", CannedResponse::Json(200, listing),
       listingResult},
      {"PostDesignDocs with every body member",
       [](PelorinV1& c) {
         auto o = NewPostDesignDocsOptions("db-1");
         o->SetAttEncodingInfo(false)
             ->SetAttachments(true)
             ->SetConflicts(false)
             ->SetDescending(false)
             ->SetIncludeDocs(true)
             ->SetInclusiveEnd(false)
             ->SetLimit(0)
             ->SetSkip(3)
             ->SetUpdateSeq(true)
             ->SetEndkey("_design/z")
             ->SetKey("_design/a")
             ->SetKeys({"_design/a", "_design/<b>"})
             ->SetStartkey("_design/");
         return OfModel(c.PostDesignDocs(o.get()));
       },
       "POST", "/db-1/_design_docs", "", kJsonPost,
       "{\"att_encoding_info\":false,\"attachments\":true,\"conflicts\":false,\"descending\":false,"
       "\"endkey\":\"_design/z\",\"include_docs\":true,\"inclusive_end\":false,\"key\":\"_design/"
       "a\",\"keys\":[\"_design/a\",\"_design/\\u003cb\\u003e\"],\"limit\":0,\"skip\":3,"
       "\"startkey\":\"_design/\",\"update_seq\":true}\n",
       CannedResponse::Json(200, listing), listingResult},
      {"PostDesignDocs with an empty key list and its own Accept",
       [](PelorinV1& c) {
         auto o = NewPostDesignDocsOptions("db-1");
         // Two rules in one row. An empty key list counts as set and goes out as "keys":[], which
         // is not the same request as leaving keys out. And the Accept given through SetAccept
         // wins over the one in Headers, so "text/plain" never reaches the server.
         o->SetKeys({})->SetAccept("application/x-listing");
         o->SetHeaders({{"Accept", "text/plain"}});
         return OfModel(c.PostDesignDocs(o.get()));
       },
       "POST",
       "/db-1/_design_docs",
       "",
       {{"Accept", "application/x-listing"}, {"Content-Type", "application/json"}},
       "{\"keys\":[]}\n",
       CannedResponse::Json(200, R"({"total_rows":0,"rows":[]})"),
       R"({"total_rows":0,"rows":[]})"},
      {"PostDesignDocsQueries with an empty list",
       [](PelorinV1& c) {
         // An empty query list passes validation and is sent as []. Only a list that was never set
         // is refused, as the "absent listing queries" case shows.
         return OfModel(c.PostDesignDocsQueries(NewPostDesignDocsQueriesOptions("db-1", {}).get()));
       },
       "POST", "/db-1/_design_docs/queries", "", kJsonPost, "{\"queries\":[]}\n",
       CannedResponse::Json(200, R"({"results":[]})"), R"({"results":[]})"},
      {"PostDesignDocsQueries with entries",
       [](PelorinV1& c) {
         // Entries of the list keep the query model's own member order and not name order: the
         // second one is written as "limit" before "keys", while the top-level body of
         // PostDesignDocs has "keys" before "limit". The third entry has nothing set and becomes
         // {}, keeping its place in the list so that results can be matched to queries by
         // position.
         AllDocsQuery first;
         first.Keys = std::vector<std::string>{"_design/a"};
         first.IncludeDocs = false;
         AllDocsQuery emptyKeys;
         emptyKeys.Keys = std::vector<std::string>{};
         emptyKeys.Limit = 0;
         auto o = NewPostDesignDocsQueriesOptions("db-1", {first, emptyKeys, AllDocsQuery{}});
         // The value replaces the default "application/json" as a whole, parameters included; it
         // is not merged with it.
         o->SetAccept("application/json; charset=utf-8");
         return OfModel(c.PostDesignDocsQueries(o.get()));
       },
       "POST",
       "/db-1/_design_docs/queries",
       "",
       {{"Accept", "application/json; charset=utf-8"}, {"Content-Type", "application/json"}},
       "{\"queries\":[{\"include_docs\":false,\"keys\":[\"_design/a\"]},{\"limit\":0,\"keys\":[]},"
       "{}]}\n",
       CannedResponse::Json(200, "{\"results\":[" + listing + "]}"),
       "{\"results\":[" + listingResult + "]}"},
      {"PostView with only the path fields",
       [](PelorinV1& c) {
         // The database, design document and view names appear only in the path. None of them is
         // repeated in the body, which stays {}.
         return OfModel(c.PostView(NewPostViewOptions("db-1", "colours", "by_colour").get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour", "", kJsonPost, "{}\n",
       CannedResponse::Json(200, view), viewResult},
      {"PostView with every body member",
       [](PelorinV1& c) {
         auto o = NewPostViewOptions("db-1", "colours", "by_colour");
         // View keys can be any JSON value, so the row passes a list, an object, whole and
         // fractional numbers and a null, and expects each in its own JSON form: 7 stays 7 and 1.5
         // stays 1.5. Group false goes out beside group_level 2; the client passes option
         // combinations on as given and does not reconcile them.
         o->SetAttEncodingInfo(true)
             ->SetAttachments(false)
             ->SetConflicts(true)
             ->SetDescending(false)
             ->SetIncludeDocs(true)
             ->SetInclusiveEnd(true)
             ->SetLimit(0)
             ->SetSkip(2)
             ->SetUpdateSeq(false)
             ->SetEndkey(Json::parse(R"(["red",{}])"))
             ->SetEndkeyDocid("doc-9")
             ->SetGroup(false)
             ->SetGroupLevel(2)
             ->SetKey(Json(7))
             ->SetKeys({Json("red"), Json(1.5), Json::parse(R"({"c":[1]})"), Json(nullptr)})
             ->SetReduce(false)
             ->SetStable(true)
             ->SetStartkey(Json::parse(R"(["red"])"))
             ->SetStartkeyDocid("doc-1")
             ->SetUpdate("lazy");
         return OfModel(c.PostView(o.get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour", "", kJsonPost,
       "{\"att_encoding_info\":true,\"attachments\":false,\"conflicts\":true,\"descending\":false,"
       "\"endkey\":[\"red\",{}],\"endkey_docid\":\"doc-9\",\"group\":false,\"group_level\":2,"
       "\"include_docs\":true,\"inclusive_end\":true,\"key\":7,\"keys\":[\"red\",1.5,{\"c\":[1]},"
       "null],\"limit\":0,\"reduce\":false,\"skip\":2,\"stable\":true,\"startkey\":[\"red\"],"
       "\"startkey_docid\":\"doc-1\",\"update\":\"lazy\",\"update_seq\":false}\n",
       CannedResponse::Json(200, view), viewResult},
      {"PostView with an empty key list, a null key and grouping",
       [](PelorinV1& c) {
         auto o = NewPostViewOptions("db-1", "colours", "by_colour");
         // A key set to JSON null is sent as "key":null, since null is a real view key and must
         // stay distinct from a key never set. The empty list beside it is sent as well, so the
         // client does not pick one of the two.
         o->SetKeys({})->SetKey(Json(nullptr))->SetGroup(true);
         return OfModel(c.PostView(o.get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour", "", kJsonPost,
       "{\"group\":true,\"key\":null,\"keys\":[]}\n", CannedResponse::Json(200, reduced),
       R"({"rows":[{"key":null,"value":42}]})"},
      {"PostViewAsStream hands back the bytes",
       [](PelorinV1& c) {
         auto o = NewPostViewOptions("db-1", "colours", "by_colour");
         o->SetKey(Json::parse(R"({"colour":"red"})"));
         // The expected result is the untouched view text, including the "offset" that the decoded
         // form loses. That difference proves the stream variant did not pass the body through the
         // model. The request is the same as PostView would send.
         return OfStream(c.PostViewAsStream(o.get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour", "", kJsonPost,
       "{\"key\":{\"colour\":\"red\"}}\n", CannedResponse::Json(200, view), view},
      {"PostViewQueries",
       [](PelorinV1& c) {
         // Entries are written in the ViewQuery model's order, so this one gives limit, key, keys
         // although the fields are filled as Keys, Limit, Key. The null key again has to appear as
         // null, and the 0 limit must not be left out.
         ViewQuery keyed;
         keyed.Keys = std::vector<Json>{Json("red"), Json(2)};
         keyed.Limit = 0;
         keyed.Key = Json(nullptr);
         ViewQuery emptyKeys;
         // An empty list is assigned on purpose, because a default ViewQuery has no keys at all.
         // The two forms stay apart in the body: this entry carries "keys":[], while the plain
         // ViewQuery{} after it is just {}.
         emptyKeys.Keys = std::vector<Json>{};
         emptyKeys.Descending = false;
         emptyKeys.GroupLevel = 1;
         return OfModel(c.PostViewQueries(NewPostViewQueriesOptions("db-1", "colours", "by_colour",
                                                                    {keyed, emptyKeys, ViewQuery{}})
                                              .get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour/queries", "", kJsonPost,
       "{\"queries\":[{\"limit\":0,\"key\":null,\"keys\":[\"red\",2]},{\"descending\":false,"
       "\"group_level\":1,\"keys\":[]},{}]}\n",
       CannedResponse::Json(200, "{\"results\":[" + view + "," + reduced + "]}"),
       "{\"results\":[" + viewResult + "," + R"({"rows":[{"key":null,"value":42}]})" + "]}"},
      {"PostViewQueries with an empty list",
       [](PelorinV1& c) {
         return OfModel(c.PostViewQueries(
             NewPostViewQueriesOptions("db-1", "colours", "by_colour", {}).get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour/queries", "", kJsonPost, "{\"queries\":[]}\n",
       CannedResponse::Json(200, R"({"results":[]})"), R"({"results":[]})"},
      {"PostViewQueriesAsStream hands back the bytes",
       [](PelorinV1& c) {
         // The answer's "results" is text where the model wants a list. PostViewQueries fails on
         // such an answer, as "results as text" in AnswersThatDoNotFit shows, but here it comes
         // back byte for byte.
         return OfStream(c.PostViewQueriesAsStream(
             NewPostViewQueriesOptions("db-1", "colours", "by_colour", {ViewQuery{}}).get()));
       },
       "POST", "/db-1/_design/colours/_view/by_colour/queries", "", kJsonPost,
       "{\"queries\":[{}]}\n", CannedResponse::Json(200, R"({"results":"not a list"})"),
       R"({"results":"not a list"})"},
  };
  RunExchanges(rows);
}

// Every path value travels as one escaped segment after the template's own "_design/" and
// "_view/": a prefix given by the caller is not stripped, and no value can address another
// resource.
TEST_F(ViewsOperationsTest, PathValuesAreOneSegmentEach) {
  // Each row has three raw values and the two paths they must produce. A slash becomes %2F, so
  // "a/b" stays one segment. "é" is two UTF-8 bytes, escaped one by one as %C3%A9. The percent
  // sign in "100%" becomes %25. Dots in ".." become %2E%2E, so they cannot be resolved as a step
  // up the path. The last row passes text shaped like the template's placeholders in swapped
  // positions: "{view}" as the design document must not be filled in with the view's value.
  struct Case {
    std::string db, ddoc, view;
    std::string designPath;  // of GetDesignDocument
    std::string viewPath;    // of PostView
  } cases[] = {
      {"db-1", "_design/colours", "by_colour", "/db-1/_design/_design%2Fcolours",
       "/db-1/_design/_design%2Fcolours/_view/by_colour"},
      {"db/1", "a/b", "c/d", "/db%2F1/_design/a%2Fb", "/db%2F1/_design/a%2Fb/_view/c%2Fd"},
      {"db-1", "with space", "a?b#c", "/db-1/_design/with%20space",
       "/db-1/_design/with%20space/_view/a%3Fb%23c"},
      {"db-1", "caf\xC3\xA9", "100%", "/db-1/_design/caf%C3%A9",
       "/db-1/_design/caf%C3%A9/_view/100%25"},
      {"db-1", "..", "..", "/db-1/_design/%2E%2E", "/db-1/_design/%2E%2E/_view/%2E%2E"},
      {"..", "{view}", "{ddoc}", "/%2E%2E/_design/%7Bview%7D",
       "/%2E%2E/_design/%7Bview%7D/_view/%7Bddoc%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ddoc + " " + c.view);
    // The answer is queued before the call that takes it, one per request. The body only has to
    // decode, as the path is what counts here.
    server_.Enqueue(CannedResponse::Json(200, R"({"_id":"x"})"));
    auto get = client_->GetDesignDocument(NewGetDesignDocumentOptions(c.db, c.ddoc).get());
    EXPECT_TRUE(get.ok()) << get.error.Message();
    // last() is the latest request, so this check has to come before the PostView call below
    // replaces it.
    EXPECT_EQ(server_.last().path, c.designPath);
    server_.Enqueue(CannedResponse::Json(200, R"({"rows":[]})"));
    auto post = client_->PostView(NewPostViewOptions(c.db, c.ddoc, c.view).get());
    EXPECT_TRUE(post.ok()) << post.error.Message();
    EXPECT_EQ(server_.last().path, c.viewPath);
    // An unescaped '?' in a view name such as "a?b#c" would start a query and cut the path short,
    // so the query has to be empty too.
    EXPECT_EQ(server_.last().query, "");
  }
}

// Each operation checks for a null record before it looks at any field, and names the record type
// in the message with a lower-case first letter. The stream variants take the same record as their
// plain counterparts, so both give the same text, for example "postViewOptions cannot be nil".
TEST_F(ViewsOperationsTest, AbsentRecords) {
  const std::vector<Refused> cases = {
      {"HeadDesignDocument",
       [](PelorinV1& c) { return c.HeadDesignDocument(nullptr).error.Message(); },
       "headDesignDocumentOptions cannot be nil"},
      {"DeleteDesignDocument",
       [](PelorinV1& c) { return c.DeleteDesignDocument(nullptr).error.Message(); },
       "deleteDesignDocumentOptions cannot be nil"},
      {"GetDesignDocument",
       [](PelorinV1& c) { return c.GetDesignDocument(nullptr).error.Message(); },
       "getDesignDocumentOptions cannot be nil"},
      {"PutDesignDocument",
       [](PelorinV1& c) { return c.PutDesignDocument(nullptr).error.Message(); },
       "putDesignDocumentOptions cannot be nil"},
      {"GetDesignDocumentInformation",
       [](PelorinV1& c) { return c.GetDesignDocumentInformation(nullptr).error.Message(); },
       "getDesignDocumentInformationOptions cannot be nil"},
      {"PostDesignDocs", [](PelorinV1& c) { return c.PostDesignDocs(nullptr).error.Message(); },
       "postDesignDocsOptions cannot be nil"},
      {"PostDesignDocsQueries",
       [](PelorinV1& c) { return c.PostDesignDocsQueries(nullptr).error.Message(); },
       "postDesignDocsQueriesOptions cannot be nil"},
      {"PostView", [](PelorinV1& c) { return c.PostView(nullptr).error.Message(); },
       "postViewOptions cannot be nil"},
      {"PostViewAsStream", [](PelorinV1& c) { return c.PostViewAsStream(nullptr).error.Message(); },
       "postViewOptions cannot be nil"},
      {"PostViewQueries", [](PelorinV1& c) { return c.PostViewQueries(nullptr).error.Message(); },
       "postViewQueriesOptions cannot be nil"},
      {"PostViewQueriesAsStream",
       [](PelorinV1& c) { return c.PostViewQueriesAsStream(nullptr).error.Message(); },
       "postViewQueriesOptions cannot be nil"},
  };
  ExpectRefused(server_, *client_, cases);
}

// The message is a heading followed by one line per failing field, joined by newlines with none at
// the end. Two rules show up: "required" for a field that was never set and "ne" for one set to
// the empty string. A field fails with one of them, not both.
TEST_F(ViewsOperationsTest, ValidationFailuresSendNothing) {
  const std::vector<RefusedCall> cases = {
      {"empty ddoc",
       [](PelorinV1& c) {
         // The factory function stores the empty string it is given, so Ddoc is present but empty
         // and the rule reported is "ne" and not "required".
         return OfHead(c.HeadDesignDocument(NewHeadDesignDocumentOptions("db-1", "").get()));
       },
       "headDesignDocumentOptions failed validation:\n" +
           FieldLine("HeadDesignDocumentOptions", "Ddoc", "ne")},
      {"absent db and ddoc",
       [](PelorinV1& c) {
         // A record made without the factory function has neither path value, so both fields
         // report "required", in the order Db, Ddoc. Passing the address of a local is fine
         // because the call returns before the local goes out of scope.
         DeleteDesignDocumentOptions o;
         return OfModel(c.DeleteDesignDocument(&o));
       },
       "deleteDesignDocumentOptions failed validation:\n" +
           FieldLine("DeleteDesignDocumentOptions", "Db", "required") + "\n" +
           FieldLine("DeleteDesignDocumentOptions", "Ddoc", "required")},
      {"empty db",
       [](PelorinV1& c) {
         return OfModel(c.GetDesignDocument(NewGetDesignDocumentOptions("", "colours").get()));
       },
       "getDesignDocumentOptions failed validation:\n" +
           FieldLine("GetDesignDocumentOptions", "Db", "ne")},
      {"absent design document",
       [](PelorinV1& c) {
         // A null document pointer counts as a field never set, hence "required". A non-null but
         // empty document would pass and be sent as {}.
         return OfModel(
             c.PutDesignDocument(NewPutDesignDocumentOptions("db-1", "colours", nullptr).get()));
       },
       "putDesignDocumentOptions failed validation:\n" +
           FieldLine("PutDesignDocumentOptions", "DesignDocument", "required")},
      {"empty ddoc of the information",
       [](PelorinV1& c) {
         return OfModel(c.GetDesignDocumentInformation(
             NewGetDesignDocumentInformationOptions("db-1", "").get()));
       },
       "getDesignDocumentInformationOptions failed validation:\n" +
           FieldLine("GetDesignDocumentInformationOptions", "Ddoc", "ne")},
      {"empty db of the listing",
       [](PelorinV1& c) { return OfModel(c.PostDesignDocs(NewPostDesignDocsOptions("").get())); },
       "postDesignDocsOptions failed validation:\n" +
           FieldLine("PostDesignDocsOptions", "Db", "ne")},
      {"absent listing queries",
       [](PelorinV1& c) {
         // Db is set so that the one thing wrong is the query list. It is left absent here, since
         // an empty list would be accepted.
         PostDesignDocsQueriesOptions o;
         o.Db = "db-1";
         return OfModel(c.PostDesignDocsQueries(&o));
       },
       "postDesignDocsQueriesOptions failed validation:\n" +
           FieldLine("PostDesignDocsQueriesOptions", "Queries", "required")},
      {"empty view",
       [](PelorinV1& c) {
         return OfModel(c.PostView(NewPostViewOptions("db-1", "colours", "").get()));
       },
       "postViewOptions failed validation:\n" + FieldLine("PostViewOptions", "View", "ne")},
      {"empty ddoc of the stream variant",
       [](PelorinV1& c) {
         // The message names PostViewOptions, with no sign of the stream variant: validation
         // belongs to the record, and both variants share it.
         return OfStream(c.PostViewAsStream(NewPostViewOptions("db-1", "", "by_colour").get()));
       },
       "postViewOptions failed validation:\n" + FieldLine("PostViewOptions", "Ddoc", "ne")},
      {"absent view queries",
       [](PelorinV1& c) {
         PostViewQueriesOptions o;
         o.Db = "db-1";
         o.Ddoc = "colours";
         o.View = "by_colour";
         return OfModel(c.PostViewQueries(&o));
       },
       "postViewQueriesOptions failed validation:\n" +
           FieldLine("PostViewQueriesOptions", "Queries", "required")},
      {"every field of the stream variant",
       [](PelorinV1& c) {
         // Mixes both rules in one message. Only Ddoc is set, and to the empty string, so it
         // reports "ne" between the "required" lines of Db and View. The order is fixed by the
         // record's fields, with Queries last, and not by the kind of failure.
         PostViewQueriesOptions o;
         o.Ddoc = "";
         return OfStream(c.PostViewQueriesAsStream(&o));
       },
       "postViewQueriesOptions failed validation:\n" +
           FieldLine("PostViewQueriesOptions", "Db", "required") + "\n" +
           FieldLine("PostViewQueriesOptions", "Ddoc", "ne") + "\n" +
           FieldLine("PostViewQueriesOptions", "View", "required") + "\n" +
           FieldLine("PostViewQueriesOptions", "Queries", "required")},
  };
  ExpectRefusedCalls(server_, *client_, cases);
}

// A value without a JSON form stops the call before anything goes out.
TEST_F(ViewsOperationsTest, BodiesWithoutJsonFormSendNothing) {
  // The cases place a value that JSON cannot express at different depths: directly as a member,
  // inside a list, inside a nested query, and among a document's additional properties. The writer
  // has to find each of them.
  struct Case {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
  } cases[] = {
      {"view key",
       [](PelorinV1& c) {
         auto o = NewPostViewOptions("db-1", "colours", "by_colour");
         // The setter accepts NaN without complaint. The failure appears only when the call writes
         // the body, so a caller learns of it from the operation's error and not from building the
         // options.
         o->SetKey(Json(std::nan("")));
         return OfModel(c.PostView(o.get()));
       }},
      {"view keys entry in the stream variant",
       [](PelorinV1& c) {
         auto o = NewPostViewOptions("db-1", "colours", "by_colour");
         // The first entry is valid, so the error has to come from the second. A partly written
         // body must be thrown away and not sent.
         o->SetKeys({Json(1), Json(INFINITY)});
         return OfStream(c.PostViewAsStream(o.get()));
       }},
      {"view query start key",
       [](PelorinV1& c) {
         ViewQuery q;
         q.Startkey = Json(-INFINITY);
         return OfModel(
             c.PostViewQueries(NewPostViewQueriesOptions("db-1", "colours", "v", {q}).get()));
       }},
      {"design document additional property",
       [](PelorinV1& c) {
         auto doc = std::make_shared<DesignDocument>();
         // Additional properties are merged into the same body as the named fields, so one bad
         // value here stops the whole document.
         doc->SetProperty("weight", Json(std::nan("")));
         return OfModel(
             c.PutDesignDocument(NewPutDesignDocumentOptions("db-1", "colours", doc).get()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = c.call(*client_);
    // Only the common start is compared, because the rest of the message depends on the value that
    // failed.
    EXPECT_THAT(got.error, StartsWith("json: unsupported value: "));
    EXPECT_EQ(got.result, std::nullopt);
    // No status, because no response was ever received; in ErrorAnswers a failed call still
    // carries one.
    EXPECT_EQ(got.status, std::nullopt);
  }
  // Checked once after the loop, so a request from any of the cases above would make the count
  // nonzero.
  EXPECT_EQ(server_.request_count(), 0u);
}

// Where the error text comes from: a JSON answer gives its "error" member, as in "conflict" for
// the 409, and an answer without such a body gives the standard phrase for its status, as in
// "Internal Server Error" for the 500 whose body is just "boom". The "reason" member is not part
// of the message.
TEST_F(ViewsOperationsTest, ErrorAnswers) {
  // Also compared as text with the re-written error body at the end of this test, so it has to
  // stay compact and keep "error" before "reason".
  const std::string notFound = R"({"error":"not_found","reason":"missing"})";
  struct Case {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
    CannedResponse answer;
    const char* error;
  } cases[] = {
      {"GetDesignDocument missing",
       [](PelorinV1& c) {
         return OfModel(c.GetDesignDocument(NewGetDesignDocumentOptions("db-1", "gone").get()));
       },
       CannedResponse::Json(404, notFound), "not_found"},
      {"PutDesignDocument conflict",
       [](PelorinV1& c) {
         return OfModel(c.PutDesignDocument(
             NewPutDesignDocumentOptions("db-1", "colours", ViewsDesignDocument()).get()));
       },
       CannedResponse::Json(409, R"({"error":"conflict","reason":"Document update conflict."})"),
       "conflict"},
      {"GetDesignDocument not modified",
       [](PelorinV1& c) {
         auto o = NewGetDesignDocumentOptions("db-1", "colours");
         // A 304 is what a matching tag asks for, yet it is reported as an error like any status
         // outside the success range. A caller using If-None-Match has to tell it apart by the
         // status, which stays available next to the error.
         o->SetIfNoneMatch("\"2-b\"");
         return OfModel(c.GetDesignDocument(o.get()));
       },
       CannedResponse::Text(304, ""), "Not Modified"},
      {"HeadDesignDocument not modified",
       [](PelorinV1& c) {
         auto o = NewHeadDesignDocumentOptions("db-1", "colours");
         o->SetIfNoneMatch("\"2-b\"");
         return OfHead(c.HeadDesignDocument(o.get()));
       },
       CannedResponse::Text(304, ""), "Not Modified"},
      {"HeadDesignDocument missing",
       [](PelorinV1& c) {
         // A HEAD answer has no body to take an error name from, so the same 404 that reads
         // "not_found" for GetDesignDocument reads "Not Found" here.
         return OfHead(c.HeadDesignDocument(NewHeadDesignDocumentOptions("db-1", "gone").get()));
       },
       CannedResponse::Text(404, ""), "Not Found"},
      {"PostView of a missing view",
       [](PelorinV1& c) {
         return OfModel(c.PostView(NewPostViewOptions("db-1", "colours", "gone").get()));
       },
       CannedResponse::Json(404, notFound), "not_found"},
      {"PostViewAsStream of a missing view",
       [](PelorinV1& c) {
         return OfStream(c.PostViewAsStream(NewPostViewOptions("db-1", "colours", "gone").get()));
       },
       CannedResponse::Json(404, notFound), "not_found"},
      {"PostViewQueriesAsStream refused",
       [](PelorinV1& c) {
         // The empty query list is valid, so the request does go out and the failure comes from
         // the server. The stream variant still checks the status first and hands back no stream
         // for a failed answer.
         return OfStream(c.PostViewQueriesAsStream(
             NewPostViewQueriesOptions("db-1", "colours", "by_colour", {}).get()));
       },
       CannedResponse::Text(500, "boom"), "Internal Server Error"},
      {"PostDesignDocsQueries refused",
       [](PelorinV1& c) {
         return OfModel(c.PostDesignDocsQueries(NewPostDesignDocsQueriesOptions("db-1", {}).get()));
       },
       CannedResponse::Json(400, R"({"error":"bad_request","reason":"`queries` member"})"),
       "bad_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    Outcome got = c.call(*client_);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.result, std::nullopt);
    // The status is compared with that of the queued answer, so a new row needs no separate
    // expected status.
    EXPECT_EQ(got.status, c.answer.status);
  }
  // The detailed response of a failed model call holds the decoded error body.
  server_.Enqueue(CannedResponse::Json(404, notFound));
  // Called directly and not through OfModel, because the loop's Outcome does not expose the
  // detailed response that is inspected here.
  auto r = client_->DeleteDesignDocument(NewDeleteDesignDocumentOptions("db-1", "gone").get());
  EXPECT_EQ(r.error.Message(), "not_found");
  EXPECT_EQ(r.result, nullptr);
  // These two are assertions that end the test, since the lines after them dereference the
  // pointers.
  ASSERT_NE(r.response, nullptr);
  ASSERT_NE(r.response->GetResultAsMap(), nullptr);
  EXPECT_EQ(platform::json::Write(*r.response->GetResultAsMap()).value, notFound);
}

// Answers that do not fit: the decoding error beside the detailed response, never a crash; a
// stream variant hands the bytes over undecoded.
TEST_F(ViewsOperationsTest, AnswersThatDoNotFit) {
  // error_start holds the fixed part of the message, which names the path to the fault from the
  // outside in: the model, the property, then the nested type and its property. The tail after the
  // last colon comes from the failing value and is left open. One bad row is enough to fail a
  // whole result: in "row id as a number" the first row is valid and the second, with id 7, still
  // leaves no result.
  struct Case {
    const char* name;
    std::function<Outcome(PelorinV1&)> call;
    CannedResponse answer;
    const char* error_start;
  } cases[] = {
      {"view rows as an object",
       [](PelorinV1& c) { return OfModel(c.PostView(NewPostViewOptions("d", "v", "w").get())); },
       CannedResponse::Json(200, R"({"rows":{"key":1}})"),
       "error unmarshalling ViewResult: error unmarshalling property 'rows' as []ViewResultRow: "},
      {"total rows as text",
       [](PelorinV1& c) { return OfModel(c.PostView(NewPostViewOptions("d", "v", "w").get())); },
       CannedResponse::Json(200, R"({"total_rows":"3","rows":[]})"),
       "error unmarshalling ViewResult: error unmarshalling property 'total_rows': "},
      {"row id as a number",
       [](PelorinV1& c) { return OfModel(c.PostView(NewPostViewOptions("d", "v", "w").get())); },
       CannedResponse::Json(200, R"({"rows":[{"id":"a","key":1,"value":1},{"id":7}]})"),
       "error unmarshalling ViewResult: error unmarshalling property 'rows' as []ViewResultRow: "},
      {"sequence as a number in a listing",
       [](PelorinV1& c) { return OfModel(c.PostDesignDocs(NewPostDesignDocsOptions("d").get())); },
       CannedResponse::Json(200, R"({"total_rows":0,"rows":[],"update_seq":12})"),
       "error unmarshalling AllDocsResult: error unmarshalling property 'update_seq': "},
      {"listing key as a number",
       [](PelorinV1& c) { return OfModel(c.PostDesignDocs(NewPostDesignDocsOptions("d").get())); },
       CannedResponse::Json(200, R"({"total_rows":1,"rows":[{"key":5}]})"),
       "error unmarshalling AllDocsResult: error unmarshalling property 'rows' as "
       "[]DocsResultRow: "},
      {"results as text",
       [](PelorinV1& c) {
         return OfModel(c.PostViewQueries(NewPostViewQueriesOptions("d", "v", "w", {}).get()));
       },
       CannedResponse::Json(200, R"({"results":"none"})"),
       "error unmarshalling ViewQueriesResult: error unmarshalling property 'results' as "
       "[]ViewResult: "},
      {"sizes as text",
       [](PelorinV1& c) {
         // The deepest chain in the table. "active" is text inside "sizes" inside "view_index",
         // and each level adds its own prefix, so the message leads to the exact member.
         return OfModel(c.GetDesignDocumentInformation(
             NewGetDesignDocumentInformationOptions("d", "v").get()));
       },
       CannedResponse::Json(200, R"({"name":"v","view_index":{"sizes":{"active":"1"}}})"),
       "error unmarshalling DesignDocumentInformation: error unmarshalling property 'view_index' "
       "as DesignDocumentViewIndex: error unmarshalling property 'sizes' as "
       "ContentInformationSizes: error unmarshalling property 'active': "},
      {"views as a list",
       [](PelorinV1& c) {
         return OfModel(c.GetDesignDocument(NewGetDesignDocumentOptions("d", "v").get()));
       },
       CannedResponse::Json(200, R"({"_id":"_design/v","views":[]})"),
       "error unmarshalling DesignDocument: error unmarshalling property 'views' as "},
      {"a list for a document result",
       [](PelorinV1& c) {
         // The expected start for this case is empty, which matches any text. What tests it is the
         // later check that the error is not empty, so that check must stay.
         return OfModel(c.DeleteDesignDocument(NewDeleteDesignDocumentOptions("d", "v").get()));
       },
       CannedResponse::Json(200, R"([{"id":"x"}])"), ""},
      {"empty body",
       [](PelorinV1& c) {
         // A 200 with no body is an error for a call that should return a model, even when the
         // status alone would suggest that the write succeeded.
         return OfModel(c.PutDesignDocument(
             NewPutDesignDocumentOptions("d", "v", ViewsDesignDocument()).get()));
       },
       CannedResponse::Json(200, ""), "input to unmarshall is nil"},
      {"JSON null",
       [](PelorinV1& c) {
         // A literal null body gives the same message as an empty one: in both cases there is
         // nothing to build a model from.
         return OfModel(c.PostDesignDocsQueries(NewPostDesignDocsQueriesOptions("d", {}).get()));
       },
       CannedResponse::Json(200, "null"), "input to unmarshall is nil"},
      {"not JSON",
       [](PelorinV1& c) { return OfModel(c.PostView(NewPostViewOptions("d", "v", "w").get())); },
       CannedResponse::Text(200, "rows"), "The response contained unexpected content"},
      {"broken JSON",
       [](PelorinV1& c) { return OfModel(c.PostView(NewPostViewOptions("d", "v", "w").get())); },
       CannedResponse::Json(200, R"({"rows":[)"),
       "An error occurred while unmarshalling the response body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    Outcome got = c.call(*client_);
    EXPECT_THAT(got.error, StartsWith(c.error_start));
    // Looks redundant beside the prefix check but is not: StartsWith("") also accepts an empty
    // message, so only this line catches a list answer being taken as success.
    EXPECT_NE(got.error, "");
    EXPECT_EQ(got.result, std::nullopt);
    // The exchange itself succeeded, so the status stays 200 although the call reports an error.
    // Status alone does not tell a caller that a result exists.
    EXPECT_EQ(got.status, 200);
  }
  // The detailed response keeps what came, not a model.
  server_.Enqueue(CannedResponse::Json(200, R"({"rows":{"key":1}})"));
  // The first answer of the table again, called directly so that the detailed response can be
  // examined. It must exist despite the error, and asking it for a ViewResult must give null and
  // not a half-filled model.
  auto bad = client_->PostView(NewPostViewOptions("d", "v", "w").get());
  ASSERT_NE(bad.response, nullptr);
  EXPECT_EQ(bad.response->Result.model<ViewResult>(), nullptr);

  // Members the model marks required may be missing: no error, the fields stay absent.
  server_.Enqueue(CannedResponse::Json(200, R"({"rows":[{"id":"a"}]})"));
  auto sparse = client_->PostView(NewPostViewOptions("d", "v", "w").get());
  ASSERT_TRUE(sparse.ok()) << sparse.error.Message();
  // Both assertions guard the indexing below: Rows has to be present and hold one entry before
  // entry 0 is read.
  ASSERT_TRUE(sparse.result->Rows.has_value());
  ASSERT_EQ(sparse.result->Rows->size(), 1u);
  // Absence is kept as absence: Key has no value, which differs from a key the server sent as
  // null.
  EXPECT_FALSE((*sparse.result->Rows)[0].Key.has_value());
  EXPECT_FALSE(sparse.result->TotalRows.has_value());
  // The typed result and the one inside the detailed response are the same object and not two
  // copies, so a change made through one is seen through the other.
  EXPECT_EQ(sparse.response->Result.model<ViewResult>(), sparse.result);

  // The stream variants decode nothing: an empty body is an empty stream and no error.
  server_.Enqueue(CannedResponse::Json(200, ""));
  // PostView would fail on this answer with "input to unmarshall is nil"; here the result is
  // present and empty, which is distinct from having no stream.
  Outcome empty = OfStream(client_->PostViewAsStream(NewPostViewOptions("d", "v", "w").get()));
  EXPECT_EQ(empty.error, "");
  EXPECT_EQ(empty.result, "");
  server_.Enqueue(CannedResponse::Json(200, R"({"rows":{"key":1}})"));
  // The body is the one PostView refused above, with "rows" as an object, and it comes back
  // unchanged.
  Outcome raw = OfStream(client_->PostViewAsStream(NewPostViewOptions("d", "v", "w").get()));
  EXPECT_EQ(raw.error, "");
  EXPECT_EQ(raw.result, R"({"rows":{"key":1}})");
}

// HEAD sets no Accept of its own; the other operations replace an exactly named "Accept" entry
// of the options' Headers, while other letter case stays beside it.
TEST_F(ViewsOperationsTest, AcceptHeaderRules) {
  // HEAD is tested apart from the table because its rule is the opposite one: the caller's Accept
  // goes through as given, and the count of 1 shows that no default was added beside it.
  server_.Enqueue(CannedResponse::Text(200, ""));
  auto head = NewHeadDesignDocumentOptions("db-1", "colours");
  head->SetHeaders({{"Accept", "text/html"}});
  ASSERT_TRUE(client_->HeadDesignDocument(head.get()).ok());
  EXPECT_EQ(server_.last().Header("Accept"), "text/html");
  EXPECT_EQ(server_.last().HeaderCount("Accept"), 1u);

  struct Case {
    const char* name;
    // The headers are taken by value so that each case can move them into its options. The caller
    // in the loop passes the same three entries every time.
    std::function<Outcome(PelorinV1&, std::map<std::string, std::string>)> call;
    CannedResponse answer;
  } cases[] = {
      {"DeleteDesignDocument",
       [](PelorinV1& c, std::map<std::string, std::string> h) {
         auto o = NewDeleteDesignDocumentOptions("db-1", "colours");
         o->SetHeaders(std::move(h));
         return OfModel(c.DeleteDesignDocument(o.get()));
       },
       CannedResponse::Json(200, R"({"id":"_design/colours"})")},
      {"GetDesignDocument",
       [](PelorinV1& c, std::map<std::string, std::string> h) {
         auto o = NewGetDesignDocumentOptions("db-1", "colours");
         o->SetHeaders(std::move(h));
         return OfModel(c.GetDesignDocument(o.get()));
       },
       CannedResponse::Json(200, R"({"_id":"_design/colours"})")},
      {"PutDesignDocument",
       [](PelorinV1& c, std::map<std::string, std::string> h) {
         auto o = NewPutDesignDocumentOptions("db-1", "colours", ViewsDesignDocument());
         o->SetHeaders(std::move(h));
         return OfModel(c.PutDesignDocument(o.get()));
       },
       CannedResponse::Json(200, R"({"id":"_design/colours"})")},
      {"GetDesignDocumentInformation",
       [](PelorinV1& c, std::map<std::string, std::string> h) {
         auto o = NewGetDesignDocumentInformationOptions("db-1", "colours");
         o->SetHeaders(std::move(h));
         return OfModel(c.GetDesignDocumentInformation(o.get()));
       },
       CannedResponse::Json(200, R"({"name":"colours"})")},
      {"PostDesignDocs",
       [](PelorinV1& c, std::map<std::string, std::string> h) {
         auto o = NewPostDesignDocsOptions("db-1");
         o->SetHeaders(std::move(h));
         return OfModel(c.PostDesignDocs(o.get()));
       },
       CannedResponse::Json(200, R"({"rows":[]})")},
      {"PostViewQueriesAsStream",
       [](PelorinV1& c, std::map<std::string, std::string> h) {
         // An empty query list is enough to pass validation, and the header rule does not depend
         // on what the body holds. This row stands for the stream variants.
         auto o = NewPostViewQueriesOptions("db-1", "colours", "by_colour", {});
         o->SetHeaders(std::move(h));
         return OfStream(c.PostViewQueriesAsStream(o.get()));
       },
       CannedResponse::Json(200, R"({"results":[]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Enqueue(c.answer);
    // The map compares names by exact case, so "Accept" and "accept" can both be in it. The first
    // must be replaced by the operation's own value and the second left alone, while X-Trace
    // checks that an unrelated header still gets through.
    Outcome got = c.call(
        *client_, {{"Accept", "text/html"}, {"accept", "application/xml"}, {"X-Trace", "t-1"}});
    EXPECT_EQ(got.error, "");
    std::vector<std::string> accepts;
    // Walks the received headers one by one, because the spelling of each name matters here. Both
    // spellings are collected with their values, so a lost, doubled or changed entry shows up.
    for (const auto& [name, value] : server_.last().headers) {
      if (name == "Accept" || name == "accept") accepts.push_back(name + ": " + value);
    }
    // The order of the two does not matter, but the number does: a leftover "Accept: text/html"
    // would be a third element and fail the match.
    EXPECT_THAT(accepts, ::testing::UnorderedElementsAre("Accept: application/json",
                                                         "accept: application/xml"));
    EXPECT_EQ(server_.last().Header("X-Trace"), "t-1");
  }
}

// A stream variant hands the body over unread: an answer cut off after its headers still gives
// the stream, and the break shows when the caller reads; the plain operation reads the whole
// body first and fails.
TEST_F(ViewsOperationsTest, StreamVariantsHandTheBodyOverUnread) {
  const std::string view = R"({"total_rows":1,"rows":[{"id":"doc-1","key":"red","value":1}]})";
  CannedResponse cut = CannedResponse::Json(200, view);
  // The connection closes after 20 of the body's bytes, in the middle of the "rows" name: the
  // client gets {"total_rows":1,"row and nothing more. The headers have arrived in full by then,
  // so the status is known.
  cut.close_after_body_bytes = 20;
  server_.Enqueue(cut);
  Outcome stream =
      OfStream(client_->PostViewAsStream(NewPostViewOptions("db-1", "colours", "v").get()));
  // No error yet, because the call returned once the headers were in. Code that uses a stream
  // variant has to check for read errors as well as the call's own error.
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(stream.status, 200);
  ASSERT_TRUE(stream.result.has_value());
  // The body's next character would have been 's', and it has no '<' anywhere. The '<' therefore
  // comes from OfStream marking the failed read, which shows that the 20 bytes were delivered
  // first and the break was reported afterwards and not taken for a normal end.
  EXPECT_THAT(*stream.result, StartsWith(view.substr(0, 20) + "<"));

  // The same cut answer is queued again, since the first call used up the earlier one.
  server_.Enqueue(cut);
  auto plain = client_->PostView(NewPostViewOptions("db-1", "colours", "v").get());
  EXPECT_FALSE(plain.ok());
  EXPECT_EQ(plain.result, nullptr);
}

// Cancelling the context of a stream call whose answer has not come ends it with the
// cancellation error and no stream.
TEST_F(ViewsOperationsTest, ContextEndsAStalledViewQuery) {
  CannedResponse slow = CannedResponse::Json(200, R"({"rows":[]})");
  // Far longer than the test should take, so the answer cannot arrive before the cancellation and
  // make the call succeed.
  slow.delay = std::chrono::seconds(20);
  server_.Enqueue(slow);
  auto ctx = platform::context::Context::WithCancel(platform::context::Context::Background());
  // The call blocks, so it needs its own thread. The async policy is named because a deferred task
  // would not start until get(), and the wait below would see no request. The lambda captures by
  // reference, which holds because a future from std::async waits for its task when destroyed, and
  // pending, declared after ctx, is destroyed before it.
  auto pending = std::async(std::launch::async, [&] {
    return client_->PostViewAsStreamWithContext(
        ctx, NewPostViewOptions("db-1", "colours", "by_colour").get());
  });
  // Waits until the request has reached the server, so that Cancel hits a call in progress.
  // Cancelling earlier could end the call before anything was sent, which is a different path.
  ASSERT_TRUE(server_.WaitForRequests(1));
  ctx->Cancel();
  auto r = pending.get();
  // Compares the kind of failure and not its text, so that a cancellation is told apart from a
  // timeout or a broken connection.
  EXPECT_EQ(platform::http::KindOf(r.error), platform::http::FailureKind::kCanceled)
      << r.error.Message();
  EXPECT_EQ(r.result, nullptr);

  // The client serves the next call as usual.
  server_.Enqueue(CannedResponse::Json(200, R"({"_id":"_design/colours"})"));
  // Uses a fresh Background context, because a cancelled context stays cancelled and would end
  // this call too.
  auto next =
      client_->GetDesignDocumentWithContext(platform::context::Context::Background(),
                                            NewGetDesignDocumentOptions("db-1", "colours").get());
  EXPECT_TRUE(next.ok()) << next.error.Message();
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
