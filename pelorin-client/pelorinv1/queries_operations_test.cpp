// The partition, selector query and index, search, geospatial, replication and scheduler
// operations over loopback: the exact request each one sends, the decoded result, the stream
// variants' unread bodies, the options checks, error answers and answers that do not fit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/logger.h"
#include "pelorin-client/common/common.h"
#include "pelorin-client/pelorinv1/client_test_fixture.h"
#include "pelorin-client/pelorinv1/model_support.h"
#include "pelorin-client/pelorinv1/model_test_support.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace testing_support;

using model_testing::Object;

// Runs the query-side operations of the client against a loopback server and compares the request
// on the wire and the outcome with literal text. The exchange tests hold one table row per call;
// Check adds the header expectations that the rows share and hands each row to RunExchange.
// Further tables drive refused options, error statuses and answers that cannot be decoded, with
// OfModel, OfStream and OfHead turning the different result types into one Outcome so that a
// single loop can serve them. An answer has to be queued before the call that consumes it, and
// server_.last() then shows the request received. Literal JSON for untyped option values is parsed
// on the spot, and a malformed text is recorded as a test failure.
Json Value(const char* text) {
  auto parsed = platform::json::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value;
}

// One operation call and the exchange it must make.
struct QueryExchange {
  const char* name;  // the operation id, then a note after a blank
  // The options are created inside the call. In many rows they are a temporary whose raw pointer
  // is passed with .get(); it lives until the end of the full expression, so the operation must be
  // done with the record by the time it returns.
  std::function<Outcome(PelorinV1&)> call;
  const char* method;
  const char* path;   // as on the wire
  const char* query;  // as on the wire
  // nullopt expects the request to carry no such line, as in the rows of HEAD operations, which
  // ask for no particular format.
  std::optional<std::string> accept;
  // Set in the rows that send a JSON body and nullopt in those that send none, including a POST
  // without a body.
  std::optional<std::string> content_type;
  std::string body;  // after gunzip; empty for none
  // What the server gives back. The same text often appears again as result, so the row also
  // checks that the model writes out again what it read.
  CannedResponse answer;
  std::optional<std::string> result;                              // nullopt for a HEAD operation
  // The default lets rows leave this last field out. An entry with the name of a header that Check
  // already lists replaces that expectation instead of adding a second one.
  std::vector<std::pair<std::string, std::string>> headers = {};  // the operation's own lines
};

// The server and the client come from the ClientTest base; this class adds just the step from a
// table row to an exchange.
class QueryOperationsTest : public ClientTest {
 protected:
  // Merges the shared header expectations with those of the row and plays the exchange. For the
  // HeadReplicationDocument row the list starts with no Accept, no Content-Type, no If-Match and
  // no If-None-Match; the row's own line then turns the last of these into an expected value.
  void Check(const QueryExchange& x) {
    Headers headers = {{"Accept", x.accept}, {"Content-Type", x.content_type}};
    // Both conditional headers are expected to be absent unless the row names them, so an
    // operation that sends one unasked fails in rows that say nothing about it.
    for (const char* own : {"If-Match", "If-None-Match"}) headers.emplace_back(own, std::nullopt);
    for (const auto& [name, value] : x.headers) {
      // The search compares names exactly, including their case. A row that wrote "if-match" would
      // not find the preset entry and would leave two contradictory expectations in the list.
      auto it = std::find_if(headers.begin(), headers.end(),
                             [&](const auto& h) { return h.first == name; });
      if (it == headers.end()) {
        // Reached for a header outside the four preset ones, which simply becomes one more
        // expectation.
        headers.emplace_back(name, value);
      } else {
        // Overwrites the preset, which was absence or the row's accept or content_type value, so
        // that each name is expected once.
        it->second = value;
      }
    }
    // The braces fill the parameter of RunExchange by position. A field added to or moved in that
    // type has to be followed here, since many of the fields are texts and a swap could still
    // compile.
    RunExchange(server_, *client_,
                {x.name, x.call, x.method, x.path, x.query, headers, x.body, x.answer, x.result});
  }
};

// ------------------------------------------------------------------------------------------
// Partitions

const char* const kPartitionInfo =
    R"({"db_name":"db-1","doc_count":3,"doc_del_count":1,"partition":"part-1",)"
    R"("partitioned_indexes":{"count":2,"indexes":{"search":1,"view":1},"limit":10},)"
    R"("sizes":{"active":100,"external":200}})";
// Serves both as the answer and as the expected rewriting of the decoded model. The update
// sequence is a text and not a number, and the row has no doc member, which must not appear in the
// rewritten result.
const char* const kAllDocs =
    R"({"total_rows":1,"rows":[{"id":"part-1:a","key":"part-1:a","value":{"rev":"1-a"}}],)"
    R"("update_seq":"5-g"})";
// Holds the nested shapes of a search answer in one text: counts, ranges, a row with a document
// and highlights, and a group with rows of its own. The group's row has empty fields and no doc or
// highlights, so an empty object has to survive while absent members stay absent.
const char* const kSearchAnswer =
    R"({"total_rows":2,"bookmark":"bm-2","by":"type","counts":{"type":{"a":1,"b":1}},)"
    R"("ranges":{"price":{"low":2}},"rows":[{"doc":{"_id":"part-1:a","name":"x"},)"
    R"("fields":{"name":"x"},"highlights":{"name":["x"]},"id":"part-1:a"}],)"
    R"("groups":[{"total_rows":1,"bookmark":"g-1","by":"type","rows":[{"fields":{},"id":"part-1:b"}]}]})";
// The key is a list of mixed types and the value an object, because a view may emit any JSON; the
// model has to carry both through unchanged.
const char* const kViewAnswer =
    R"({"total_rows":1,"update_seq":"3-x","rows":[{"id":"part-1:a","key":["a",1],"value":{"n":2}}]})";
// The execution time is a fraction while the counters are whole numbers, and one counter is 0. A
// zero that was received has to be written again, not treated as absent.
const char* const kFindAnswer =
    R"({"bookmark":"b-1","docs":[{"_id":"part-1:a","_rev":"1-a","n":1}],)"
    R"("execution_stats":{"execution_time_ms":1.5,"results_returned":1,"total_docs_examined":2,)"
    R"("total_keys_examined":3,"total_quorum_docs_examined":0},"warning":"no index"})";
// Bytes that no model takes: a stream variant hands them over as they are.
const char* const kNotAModel = R"({"total_rows":"many","rows":7})";

// Covers the partition-scoped operations. They take a record with path members and optional body
// members, so the rows go from the path alone to a full record and end with the variant that
// returns the raw stream.
TEST_F(QueryOperationsTest, PartitionOperations) {
  // Rows fill QueryExchange by position. None of them gives the trailing headers, so Check expects
  // both conditional headers to be absent from all of these requests.
  const QueryExchange cases[] = {
      {"GetPartitionInformation",
       [](PelorinV1& c) {
         return OfModel(
             c.GetPartitionInformation(NewGetPartitionInformationOptions("db-1", "part-1").get()));
       },
       "GET", "/db-1/_partition/part-1", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kPartitionInfo), kPartitionInfo},
      {"GetPartitionInformation with a slash in the key",
       [](PelorinV1& c) {
         // Each path member is escaped on its own: "db 1" becomes db%201 and "a/b" becomes a%2Fb.
         // An unescaped slash would split the partition key into two path segments and address
         // something else.
         return OfModel(
             c.GetPartitionInformation(NewGetPartitionInformationOptions("db 1", "a/b").get()));
       },
       "GET", "/db%201/_partition/a%2Fb", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kPartitionInfo), kPartitionInfo},
      {"PostPartitionAllDocs with only its path",
       [](PelorinV1& c) {
         // With no optional member set the request still has a body, the empty object followed by
         // a newline, and therefore a Content-Type. The database and the partition key appear in
         // the path and not in the body.
         return OfModel(
             c.PostPartitionAllDocs(NewPostPartitionAllDocsOptions("db-1", "part-1").get()));
       },
       "POST", "/db-1/_partition/part-1/_all_docs", "", kJson, kJson, "{}\n",
       CannedResponse::Json(200, kAllDocs), kAllDocs},
      {"PostPartitionAllDocs with every member",
       [](PelorinV1& c) {
         // A member is written because it was set, whatever its value: false, 0 and the empty key
         // list all reach the body. The members come out in alphabetical order and not in the
         // order of the setters.
         auto o = NewPostPartitionAllDocsOptions("db-1", "part-1");
         o->SetAttEncodingInfo(true)
             ->SetAttachments(false)
             ->SetConflicts(true)
             ->SetDescending(false)
             ->SetIncludeDocs(false)
             ->SetInclusiveEnd(true)
             ->SetLimit(0)
             ->SetSkip(2)
             ->SetUpdateSeq(true)
             ->SetEndkey("part-1:z")
             ->SetKey("5")
             ->SetKeys({})
             ->SetStartkey("part-1:a");
         return OfModel(c.PostPartitionAllDocs(o.get()));
       },
       "POST", "/db-1/_partition/part-1/_all_docs", "", kJson, kJson,
       R"({"att_encoding_info":true,"attachments":false,"conflicts":true,"descending":false,)"
       R"("endkey":"part-1:z","include_docs":false,"inclusive_end":true,"key":"5","keys":[],)"
       R"("limit":0,"skip":2,"startkey":"part-1:a","update_seq":true})"
       "\n",
       CannedResponse::Json(200, kAllDocs), kAllDocs},
      {"PostPartitionAllDocsAsStream",
       [](PelorinV1& c) {
         // The stream variant sends the same kind of request as the decoding one. The answer has a
         // text where a number belongs, so the row could not pass if the body were decoded on the
         // way.
         auto o = NewPostPartitionAllDocsOptions("db-1", "part-1");
         o->SetKeys({"part-1:a", "part-1:b"});
         return OfStream(c.PostPartitionAllDocsAsStream(o.get()));
       },
       "POST", "/db-1/_partition/part-1/_all_docs", "", kJson, kJson,
       "{\"keys\":[\"part-1:a\",\"part-1:b\"]}\n", CannedResponse::Json(200, kNotAModel),
       kNotAModel},
      {"PostPartitionSearch with an empty query",
       [](PelorinV1& c) {
         // An empty query is a set value: it passes the options check and is sent as "". A query
         // that was never set is refused instead, as the table of invalid records shows.
         return OfModel(c.PostPartitionSearch(
             NewPostPartitionSearchOptions("db-1", "part-1", "ddoc-1", "idx-1", "").get()));
       },
       "POST", "/db-1/_partition/part-1/_design/ddoc-1/_search/idx-1", "", kJson, kJson,
       "{\"query\":\"\"}\n", CannedResponse::Json(200, kSearchAnswer), kSearchAnswer},
      {"PostPartitionSearch with every member",
       [](PelorinV1& c) {
         auto o = NewPostPartitionSearchOptions("db-1", "part-1", "dd/1", "idx/1", "name:x");
         o->SetBookmark("")
             ->SetHighlightFields({"name"})
             ->SetHighlightNumber(0)
             ->SetHighlightPostTag("</em>")
             ->SetHighlightPreTag("<em class=\"a&b\">")
             ->SetHighlightSize(40)
             ->SetIncludeDocs(false)
             ->SetIncludeFields({})
             ->SetLimit(3)
             ->SetSort({"-name", "year<number>"})
             ->SetStale("ok");
         return OfModel(c.PostPartitionSearch(o.get()));
       },
       "POST", "/db-1/_partition/part-1/_design/dd%2F1/_search/idx%2F1", "", kJson, kJson,
       R"({"bookmark":"","highlight_fields":["name"],"highlight_number":0,)"
       R"("highlight_post_tag":"\u003c/em\u003e",)"
       R"("highlight_pre_tag":"\u003cem class=\"a\u0026b\"\u003e","highlight_size":40,)"
       R"("include_docs":false,"include_fields":[],"limit":3,"query":"name:x",)"
       R"("sort":["-name","year\u003cnumber\u003e"],"stale":"ok"})"
       "\n",
       CannedResponse::Json(200, kSearchAnswer), kSearchAnswer},
      {"PostPartitionSearchAsStream",
       [](PelorinV1& c) {
         // The query goes out unchanged, since neither the asterisk nor the colon is escaped in a
         // JSON string.
         return OfStream(c.PostPartitionSearchAsStream(
             NewPostPartitionSearchOptions("db-1", "part-1", "ddoc-1", "idx-1", "*:*").get()));
       },
       "POST", "/db-1/_partition/part-1/_design/ddoc-1/_search/idx-1", "", kJson, kJson,
       "{\"query\":\"*:*\"}\n", CannedResponse::Json(200, kNotAModel), kNotAModel},
      {"PostPartitionView with only its path",
       [](PelorinV1& c) {
         return OfModel(c.PostPartitionView(
             NewPostPartitionViewOptions("db-1", "part-1", "ddoc-1", "view-1").get()));
       },
       "POST", "/db-1/_partition/part-1/_design/ddoc-1/_view/view-1", "", kJson, kJson, "{}\n",
       CannedResponse::Json(200, kViewAnswer), kViewAnswer},
      {"PostPartitionView with every member",
       [](PelorinV1& c) {
         // View keys are arbitrary JSON, so they are given as parsed values. Value("5") is sent as
         // the number 5, whereas the text key "5" of the all-documents row above is sent with
         // quotes. The null in the list of keys stays an element of its own and is not dropped.
         auto o = NewPostPartitionViewOptions("db-1", "part-1", "ddoc-1", "view-1");
         o->SetAttEncodingInfo(false)
             ->SetAttachments(true)
             ->SetConflicts(false)
             ->SetDescending(true)
             ->SetIncludeDocs(true)
             ->SetInclusiveEnd(false)
             ->SetLimit(10)
             ->SetSkip(0)
             ->SetUpdateSeq(false)
             ->SetEndkey(Value(R"({"k":"z"})"))
             ->SetEndkeyDocid("part-1:z")
             ->SetGroup(false)
             ->SetGroupLevel(0)
             ->SetKey(Value("5"))
             ->SetKeys({Value("1"), Value(R"("two")"), Value("[3]"), Value("null")})
             ->SetReduce(false)
             ->SetStable(true)
             ->SetStartkey(Value(R"(["a",1])"))
             ->SetStartkeyDocid("")
             ->SetUpdate("lazy");
         return OfModel(c.PostPartitionView(o.get()));
       },
       "POST", "/db-1/_partition/part-1/_design/ddoc-1/_view/view-1", "", kJson, kJson,
       R"({"att_encoding_info":false,"attachments":true,"conflicts":false,"descending":true,)"
       R"("endkey":{"k":"z"},"endkey_docid":"part-1:z","group":false,"group_level":0,)"
       R"("include_docs":true,"inclusive_end":false,"key":5,"keys":[1,"two",[3],null],)"
       R"("limit":10,"reduce":false,"skip":0,"stable":true,"startkey":["a",1],)"
       R"("startkey_docid":"","update":"lazy","update_seq":false})"
       "\n",
       CannedResponse::Json(200, kViewAnswer), kViewAnswer},
      {"PostPartitionViewAsStream",
       [](PelorinV1& c) {
         auto o = NewPostPartitionViewOptions("db-1", "part-1", "ddoc-1", "view-1");
         // The inner quotation marks belong to the JSON text: without them the letter k would not
         // parse.
         o->SetKey(Value(R"("k")"));
         return OfStream(c.PostPartitionViewAsStream(o.get()));
       },
       "POST", "/db-1/_partition/part-1/_design/ddoc-1/_view/view-1", "", kJson, kJson,
       "{\"key\":\"k\"}\n", CannedResponse::Json(200, kNotAModel), kNotAModel},
      {"PostPartitionFind with an empty selector",
       [](PelorinV1& c) {
         // An empty selector counts as set and is sent as an empty object. This is the smallest
         // body of a find request, because a record without a selector does not pass the options
         // check.
         return OfModel(
             c.PostPartitionFind(NewPostPartitionFindOptions("db-1", "part-1", {}).get()));
       },
       "POST", "/db-1/_partition/part-1/_find", "", kJson, kJson, "{\"selector\":{}}\n",
       CannedResponse::Json(200, kFindAnswer), kFindAnswer},
      {"PostPartitionFind with every member",
       [](PelorinV1& c) {
         auto o = NewPostPartitionFindOptions("db-1", "part-1", Object(R"({"type":{"$eq":"a"}})"));
         // The sort argument is a list of maps with one entry each, which keeps the order of the
         // sort fields: name before year. The update member is a text, so "false" is sent in
         // quotes, unlike the boolean stable next to it.
         o->SetBookmark("")
             ->SetConflicts(false)
             ->SetExecutionStats(true)
             ->SetFields({})
             ->SetLimit(0)
             ->SetSkip(1)
             ->SetSort({{{"name", "asc"}}, {{"year", "desc"}}})
             ->SetStable(false)
             ->SetUpdate("false")
             ->SetUseIndex({"_design/idx-1"});
         return OfModel(c.PostPartitionFind(o.get()));
       },
       "POST", "/db-1/_partition/part-1/_find", "", kJson, kJson,
       R"({"bookmark":"","conflicts":false,"execution_stats":true,"fields":[],"limit":0,)"
       R"("selector":{"type":{"$eq":"a"}},"skip":1,"sort":[{"name":"asc"},{"year":"desc"}],)"
       R"("stable":false,"update":"false","use_index":["_design/idx-1"]})"
       "\n",
       CannedResponse::Json(200, kFindAnswer), kFindAnswer},
      {"PostPartitionFindAsStream",
       [](PelorinV1& c) {
         return OfStream(c.PostPartitionFindAsStream(
             NewPostPartitionFindOptions("db-1", "part-1", Object(R"({"n":1})")).get()));
       },
       "POST", "/db-1/_partition/part-1/_find", "", kJson, kJson, "{\"selector\":{\"n\":1}}\n",
       CannedResponse::Json(200, kNotAModel), kNotAModel},
  };
  // The rows run one after another against the same server and client, so a setting changed on the
  // client by one row would carry over to those after it.
  for (const auto& x : cases) Check(x);
}

// ------------------------------------------------------------------------------------------
// Selector queries and indexes

const char* const kAllDocsIndex =
    R"({"ddoc":null,"def":{"fields":[{"_id":"asc"}]},"name":"_all_docs","type":"special"})";
// Shows the index that was chosen, with ddoc set to null. That null is part of the expected
// result, so it must not get lost between decoding and writing. The empty object in end_key has to
// survive as a list element as well.
const char* const kExplainAnswer =
    R"({"dbname":"db-1","fields":["name"],"index":{"ddoc":null,"def":{"fields":[{"_id":"asc"}]},)"
    R"("name":"_all_docs","type":"special"},"limit":25,"opts":{"r":1,"use_index":[]},)"
    R"("range":{"end_key":[{}],"start_key":["a"]},"selector":{"n":{"$gt":1}},"skip":0})";
// The body for a selector plus the values of SetEveryQueryMember, in alphabetical order of the
// members. Changing a value in one of the two places needs the same change in the other, or three
// rows fail together.
const char* const kFullQueryBody =
    R"({"bookmark":"bm-1","conflicts":true,"execution_stats":false,"fields":["name","n"],)"
    R"("limit":5,"r":3,"selector":{"n":{"$gt":1}},"skip":0,"sort":[{"n":"desc"}],)"
    R"("stable":true,"update":"true","use_index":[]})"
    "\n";

// A template because the explain and find options are separate types that offer the same setters.
// The selector is left to the caller, which lets the refusal table fill the whole record and then
// take away just the selector.
template <class O>
void SetEveryQueryMember(O* o) {
  o->SetBookmark("bm-1")
      ->SetConflicts(true)
      ->SetExecutionStats(false)
      ->SetFields({"name", "n"})
      ->SetLimit(5)
      ->SetSkip(0)
      ->SetSort({{{"n", "desc"}}})
      ->SetStable(true)
      ->SetUpdate("true")
      ->SetUseIndex({})
      ->SetR(3);
}

TEST_F(QueryOperationsTest, QueryAndIndexOperations) {
  // Puts the shared index without a design document beside one that has a name, a sort direction
  // and a partial filter, so one list covers both shapes. The first operand is made a std::string
  // because two character pointers cannot be joined with +.
  const std::string indexes = std::string(R"({"total_rows":2,"indexes":[)") + kAllDocsIndex +
                              R"(,{"ddoc":"_design/idx-1","def":{"fields":[{"name":"asc"}],)"
                              R"("partial_filter_selector":{"type":"a"}},"name":"by-name",)"
                              R"("type":"json"}]})";
  const QueryExchange cases[] = {
      {"PostExplain with every member",
       [](PelorinV1& c) {
         auto o = NewPostExplainOptions("db-1", Object(R"({"n":{"$gt":1}})"));
         SetEveryQueryMember(o.get());
         return OfModel(c.PostExplain(o.get()));
       },
       "POST", "/db-1/_explain", "", kJson, kJson, kFullQueryBody,
       CannedResponse::Json(200, kExplainAnswer), kExplainAnswer},
      {"PostExplain with an empty selector",
       [](PelorinV1& c) { return OfModel(c.PostExplain(NewPostExplainOptions("db-1", {}).get())); },
       "POST", "/db-1/_explain", "", kJson, kJson, "{\"selector\":{}}\n",
       CannedResponse::Json(200, kExplainAnswer), kExplainAnswer},
      // The same field values give the same body as PostExplain.
      {"PostFind with every member",
       [](PelorinV1& c) {
         auto o = NewPostFindOptions("db-1", Object(R"({"n":{"$gt":1}})"));
         SetEveryQueryMember(o.get());
         return OfModel(c.PostFind(o.get()));
       },
       "POST", "/db-1/_find", "", kJson, kJson, kFullQueryBody,
       CannedResponse::Json(200, kFindAnswer), kFindAnswer},
      {"PostFind with an empty selector",
       [](PelorinV1& c) { return OfModel(c.PostFind(NewPostFindOptions("db-1", {}).get())); },
       "POST", "/db-1/_find", "", kJson, kJson, "{\"selector\":{}}\n",
       CannedResponse::Json(200, kFindAnswer), kFindAnswer},
      {"PostFindAsStream",
       [](PelorinV1& c) {
         // Expects the same body constant as the decoding variant, so the two cannot drift apart
         // in how they build the request.
         auto o = NewPostFindOptions("db-1", Object(R"({"n":{"$gt":1}})"));
         SetEveryQueryMember(o.get());
         return OfStream(c.PostFindAsStream(o.get()));
       },
       "POST", "/db-1/_find", "", kJson, kJson, kFullQueryBody,
       CannedResponse::Json(200, kNotAModel), kNotAModel},
      {"GetIndexesInformation",
       [](PelorinV1& c) {
         // A GET for the whole database: nothing but the path member is needed, and no body or
         // Content-Type is sent.
         return OfModel(c.GetIndexesInformation(NewGetIndexesInformationOptions("db-1").get()));
       },
       "GET", "/db-1/_index", "", kJson, std::nullopt, "", CannedResponse::Json(200, indexes),
       indexes},
      {"PostIndex with every member",
       [](PelorinV1& c) {
         // Builds two index fields in the two forms the type allows. byName uses the typed members
         // and gives {"name":"name","type":"string"}; byYear uses a free property and gives
         // {"year":"desc"}, the field name itself being the key.
         auto index = std::make_shared<IndexDefinition>();
         IndexField byName;
         byName.Name = "name";
         byName.Type = "string";
         IndexField byYear;
         byYear.SetProperty("year", "desc");
         index->Fields = std::vector<IndexField>{byName, byYear};
         index->IndexArrayLengths = false;
         index->PartialFilterSelector = Object(R"({"type":"a"})");
         auto o = NewPostIndexOptions("db-1", index);
         o->SetDdoc("idx-1")
             ->SetDef(std::make_shared<IndexDefinition>())
             ->SetName("by-name")
             ->SetPartitioned(false)
             ->SetType("json");
         return OfModel(c.PostIndex(o.get()));
       },
       "POST", "/db-1/_index", "", kJson, kJson,
       R"({"ddoc":"idx-1","def":{},"index":{"fields":[{"name":"name","type":"string"},)"
       R"({"year":"desc"}],"index_array_lengths":false,"partial_filter_selector":{"type":"a"}},)"
       R"("name":"by-name","partitioned":false,"type":"json"})"
       "\n",
       CannedResponse::Json(200, R"({"id":"_design/idx-1","name":"by-name","result":"created"})"),
       R"({"id":"_design/idx-1","name":"by-name","result":"created"})"},
      {"PostIndex of a text index",
       [](PelorinV1& c) {
         auto index = std::make_shared<IndexDefinition>();
         index->DefaultAnalyzer = std::make_shared<Analyzer>();
         index->DefaultAnalyzer->Name = "standard";
         // Empty lists in these model members are left out of the body: neither this stopwords
         // list nor the empty Fields below shows in the expected text. Lists set on the options
         // records behave differently and are sent as [].
         index->DefaultAnalyzer->Stopwords = std::vector<std::string>{};
         index->DefaultField = std::make_shared<IndexTextOperatorDefaultField>();
         index->DefaultField->Analyzer = std::make_shared<Analyzer>();
         index->DefaultField->Analyzer->Stopwords = std::vector<std::string>{"a", "the"};
         index->DefaultField->Enabled = true;
         index->Fields = std::vector<IndexField>{};
         auto o = NewPostIndexOptions("db-1", index);
         o->SetType("text");
         return OfModel(c.PostIndex(o.get()));
       },
       "POST", "/db-1/_index", "", kJson, kJson,
       R"({"index":{"default_analyzer":{"name":"standard"},)"
       R"("default_field":{"analyzer":{"stopwords":["a","the"]},"enabled":true}},"type":"text"})"
       "\n",
       CannedResponse::Json(200, R"({"id":"_design/t","name":"t","result":"exists"})"),
       R"({"id":"_design/t","name":"t","result":"exists"})"},
      {"PostIndex with an empty definition",
       [](PelorinV1& c) {
         // A definition without members is accepted and sent as an empty object. Only a null
         // pointer counts as an absent index, which the table of invalid records covers.
         return OfModel(
             c.PostIndex(NewPostIndexOptions("db-1", std::make_shared<IndexDefinition>()).get()));
       },
       "POST", "/db-1/_index", "", kJson, kJson, "{\"index\":{}}\n",
       CannedResponse::Json(200, R"({"id":"_design/x","name":"x","result":"created"})"),
       R"({"id":"_design/x","name":"x","result":"created"})"},
      {"DeleteIndex",
       [](PelorinV1& c) {
         // Three of the four arguments follow the database in the path: the design document, then
         // the type, then the index name. They are all texts, so a mix-up of their order would
         // show just in this path.
         return OfModel(
             c.DeleteIndex(NewDeleteIndexOptions("db-1", "idx-1", "json", "by-name").get()));
       },
       "DELETE", "/db-1/_index/_design/idx-1/json/by-name", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, R"({"ok":true})"), R"({"ok":true})"},
      // The template carries "_design/": a prefixed name is escaped into one segment.
      {"DeleteIndex with a prefixed design document",
       [](PelorinV1& c) {
         return OfModel(
             c.DeleteIndex(NewDeleteIndexOptions("db-1", "_design/idx-1", "text", "a b").get()));
       },
       "DELETE", "/db-1/_index/_design/_design%2Fidx-1/text/a%20b", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, R"({"ok":false})"), R"({"ok":false})"},
  };
  for (const auto& x : cases) Check(x);
}

// ------------------------------------------------------------------------------------------
// Search

const char* const kSearchInfo =
    R"({"name":"_design/ddoc-1/idx-1","search_index":{"committed_seq":10,"disk_size":2048,)"
    R"("doc_count":5,"doc_del_count":1,"pending_seq":11}})";

// Covers the analyzer, the database-wide search with its grouping members, which the partition
// search rows do not use, and the index information.
TEST_F(QueryOperationsTest, SearchOperations) {
  const QueryExchange cases[] = {
      {"PostSearchAnalyze",
       [](PelorinV1& c) {
         return OfModel(
             c.PostSearchAnalyze(NewPostSearchAnalyzeOptions("standard", "Hello world").get()));
       },
       "POST", "/_search_analyze", "", kJson, kJson,
       "{\"analyzer\":\"standard\",\"text\":\"Hello world\"}\n",
       CannedResponse::Json(200, R"({"tokens":["hello","world"]})"),
       R"({"tokens":["hello","world"]})"},
      {"PostSearchAnalyze with empty texts",
       [](PelorinV1& c) {
         // Both members go into the body, where an empty text is acceptable. Path members are
         // stricter, since an empty one would leave a gap in the URL, and they are refused before
         // sending.
         return OfModel(c.PostSearchAnalyze(NewPostSearchAnalyzeOptions("", "").get()));
       },
       "POST", "/_search_analyze", "", kJson, kJson, "{\"analyzer\":\"\",\"text\":\"\"}\n",
       CannedResponse::Json(200, R"({"tokens":[]})"), R"({"tokens":[]})"},
      {"PostSearch with only its query",
       [](PelorinV1& c) {
         return OfModel(
             c.PostSearch(NewPostSearchOptions("db-1", "ddoc-1", "idx-1", "name:x").get()));
       },
       "POST", "/db-1/_design/ddoc-1/_search/idx-1", "", kJson, kJson, "{\"query\":\"name:x\"}\n",
       CannedResponse::Json(200, kSearchAnswer), kSearchAnswer},
      {"PostSearch with every member",
       [](PelorinV1& c) {
         // Sets the members that group and narrow a result next to the common ones. The empty
         // inner drilldown list stays [] and the range without bounds stays {}. The bounds are
         // given as min, max but written as max, min, because the keys of an object come out
         // sorted too.
         auto o = NewPostSearchOptions("db-1", "ddoc-1", "idx-1", "name:x");
         o->SetBookmark("bm-1")
             ->SetHighlightFields({})
             ->SetHighlightNumber(2)
             ->SetHighlightPostTag("</b>")
             ->SetHighlightPreTag("<b>")
             ->SetHighlightSize(0)
             ->SetIncludeDocs(false)
             ->SetIncludeFields({"name"})
             ->SetLimit(0)
             ->SetSort({"-year<number>"})
             ->SetStale("")
             ->SetCounts({"type"})
             ->SetDrilldown({{"type", "a"}, {}})
             ->SetGroupField("type")
             ->SetGroupLimit(0)
             ->SetGroupSort({"name"})
             ->SetRanges({{"price", {{"cheap", {{"min", "0"}, {"max", "10"}}}, {"none", {}}}}});
         return OfModel(c.PostSearch(o.get()));
       },
       "POST", "/db-1/_design/ddoc-1/_search/idx-1", "", kJson, kJson,
       R"({"bookmark":"bm-1","counts":["type"],"drilldown":[["type","a"],[]],)"
       R"("group_field":"type","group_limit":0,"group_sort":["name"],"highlight_fields":[],)"
       R"("highlight_number":2,"highlight_post_tag":"\u003c/b\u003e",)"
       R"("highlight_pre_tag":"\u003cb\u003e","highlight_size":0,"include_docs":false,)"
       R"("include_fields":["name"],"limit":0,"query":"name:x",)"
       R"("ranges":{"price":{"cheap":{"max":"10","min":"0"},"none":{}}},)"
       R"("sort":["-year\u003cnumber\u003e"],"stale":""})"
       "\n",
       CannedResponse::Json(200, kSearchAnswer), kSearchAnswer},
      {"PostSearch with empty lists and ranges",
       [](PelorinV1& c) {
         // The four collections are set to empty and appear as [] or {}; leaving out the setters
         // would leave out the members, as the row with only a query shows. The answer has a row
         // without a document, and its field value is a list and not a text.
         auto o = NewPostSearchOptions("db-1", "ddoc-1", "idx-1", "");
         o->SetCounts({})->SetDrilldown({})->SetGroupSort({})->SetRanges({});
         return OfModel(c.PostSearch(o.get()));
       },
       "POST", "/db-1/_design/ddoc-1/_search/idx-1", "", kJson, kJson,
       R"({"counts":[],"drilldown":[],"group_sort":[],"query":"","ranges":{}})"
       "\n",
       CannedResponse::Json(200, R"({"total_rows":0,"rows":[{"fields":{"a":[1]},"id":"d"}]})"),
       R"({"total_rows":0,"rows":[{"fields":{"a":[1]},"id":"d"}]})"},
      {"PostSearchAsStream",
       [](PelorinV1& c) {
         // The slash in the design document name is escaped in the stream variant too, so both
         // variants build the path by the same rule.
         return OfStream(
             c.PostSearchAsStream(NewPostSearchOptions("db-1", "dd/1", "idx-1", "*:*").get()));
       },
       "POST", "/db-1/_design/dd%2F1/_search/idx-1", "", kJson, kJson, "{\"query\":\"*:*\"}\n",
       CannedResponse::Json(200, kNotAModel), kNotAModel},
      {"GetSearchInfo",
       [](PelorinV1& c) {
         // The last path member has a slash here, so an index name with one cannot be taken for a
         // further segment of the path.
         return OfModel(c.GetSearchInfo(NewGetSearchInfoOptions("db-1", "ddoc-1", "idx/1").get()));
       },
       "GET", "/db-1/_design/ddoc-1/_search_info/idx%2F1", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kSearchInfo), kSearchInfo},
  };
  for (const auto& x : cases) Check(x);
}

// ------------------------------------------------------------------------------------------
// Geospatial

const char* const kGeoAnswer =
    R"({"bookmark":"bm-1","features":[{"_id":"d-1","_rev":"1-a","bbox":[-0.5,51,0.5,52],)"
    R"("geometry":{"type":"Point","coordinates":[-0.1278,51.5074]},"properties":{"name":"x"},)"
    R"("type":"Feature"}],"rows":[{"doc":{"_id":"d-1","kind":"place"},)"
    R"("geometry":{"type":"Point","coordinates":[-0.1278,51.5074]},"id":"d-1","rev":"1-a"}],)"
    R"("type":"FeatureCollection"})";
// The geospatial counters are a nested object of their own, with the index name beside it and not
// inside.
const char* const kGeoInfo =
    R"({"geo_index":{"data_size":10,"disk_size":20,"doc_count":3},"name":"_design/geo-1/idx-1"})";

// These operations carry their settings in the query string instead of a JSON body, so their rows
// expect an empty body and no Content-Type.
TEST_F(QueryOperationsTest, GeospatialOperations) {
  const QueryExchange cases[] = {
      {"GetGeo with no query field",
       [](PelorinV1& c) {
         return OfModel(c.GetGeo(NewGetGeoOptions("db-1", "geo-1", "idx-1").get()));
       },
       "GET", "/db-1/_design/geo-1/_geo/idx-1", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kGeoAnswer), kGeoAnswer},
      {"GetGeo with all fifteen query fields",
       [](PelorinV1& c) {
         // The parameters appear in alphabetical order, whatever the order of the setters. An
         // empty text is sent as "bbox=", and false and 0 are sent as well. A space in a query
         // becomes +, although in a path it becomes %20. The negative skip goes out as given: the
         // client does not check its range. GeoFloatTexts covers the form of the floating-point
         // numbers.
         auto o = NewGetGeoOptions("db-1", "geo-1", "idx-1");
         o->SetBbox("")
             ->SetBookmark("bm/1")
             ->SetFormat("geojson")
             ->SetG("POINT(0 0)")
             ->SetIncludeDocs(false)
             ->SetLat(3500000.5)
             ->SetLimit(0)
             ->SetLon(-0.1278)
             ->SetNearest(true)
             ->SetRadius(0.00005)
             ->SetRangex(1000000)
             ->SetRangey(123456)
             ->SetRelation("intersects")
             ->SetSkip(-2)
             ->SetStale("ok");
         return OfModel(c.GetGeo(o.get()));
       },
       "GET", "/db-1/_design/geo-1/_geo/idx-1",
       "bbox=&bookmark=bm%2F1&format=geojson&g=POINT%280+0%29&include_docs=false"
       "&lat=3.5000005e%2B06&limit=0&lon=-0.1278&nearest=true&radius=5e-05&rangex=1e%2B06"
       "&rangey=123456&relation=intersects&skip=-2&stale=ok",
       kJson, std::nullopt, "", CannedResponse::Json(200, kGeoAnswer), kGeoAnswer},
      {"GetGeoAsStream",
       [](PelorinV1& c) {
         auto o = NewGetGeoOptions("db-1", "geo-1", "idx-1");
         // The commas of the box are part of one value and are escaped to %2C; the parameters that
         // were not set leave no trace in the query.
         o->SetBbox("-1,50,1,52")->SetLimit(5);
         return OfStream(c.GetGeoAsStream(o.get()));
       },
       "GET", "/db-1/_design/geo-1/_geo/idx-1", "bbox=-1%2C50%2C1%2C52&limit=5", kJson,
       std::nullopt, "", CannedResponse::Json(200, kNotAModel), kNotAModel},
      // A POST without a body: no Content-Type and, with compression on, no Content-Encoding.
      {"PostGeoCleanup",
       [](PelorinV1& c) {
         return OfModel(c.PostGeoCleanup(NewPostGeoCleanupOptions("db-1").get()));
       },
       "POST", "/db-1/_geo_cleanup", "", kJson, std::nullopt, "",
       CannedResponse::Json(202, R"({"ok":true})"), R"({"ok":true})"},
      {"GetGeoIndexInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetGeoIndexInformation(
             NewGetGeoIndexInformationOptions("db-1", "geo-1", "idx-1").get()));
       },
       "GET", "/db-1/_design/geo-1/_geo_info/idx-1", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kGeoInfo), kGeoInfo},
  };
  // The cleanup row is meant to show a request without a body while compression is on. This check
  // stops the test if the default should change, because the row would then no longer prove that.
  ASSERT_TRUE(client_->GetEnableGzipCompression());
  for (const auto& x : cases) Check(x);
}

// Each 64-bit float goes out in its shortest text, the same for all five float fields; the
// query encoding then escapes the exponent's plus sign.
TEST_F(QueryOperationsTest, GeoFloatTexts) {
  // The expected texts switch to an exponent outside a middle range. At the upper end 999999.5
  // stays plain while 1000000 becomes 1e+06; at the lower end 0.0001 stays plain while 0.00009999
  // becomes 9.999e-05. The exponent has at least two digits, and the sign of a negative zero is
  // kept.
  struct Case {
    double value;
    // Already escaped for the query: the text 1e+06 is listed as 1e%2B06, while the minus sign of
    // 5e-05 needs no escaping.
    const char* text;  // as on the wire
  } cases[] = {
      {51.5074, "51.5074"},
      {-0.1278, "-0.1278"},
      {180, "180"},
      {0.5, "0.5"},
      {10000, "10000"},
      {123456, "123456"},
      {999999.5, "999999.5"},
      {1000000, "1e%2B06"},
      {1500000, "1.5e%2B06"},
      {3500000.5, "3.5000005e%2B06"},
      {0.0001, "0.0001"},
      {0.00005, "5e-05"},
      {0.000012, "1.2e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      // Edge values: zeros, integers held as floats, the extremes of the range.
      {0.0, "0"},
      {-0.0, "-0"},
      {-180, "-180"},
      {100000, "100000"},
      {999999, "999999"},
      {9007199254740992.0, "9.007199254740992e%2B15"},
      {1e21, "1e%2B21"},
      {1e100, "1e%2B100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e%2B308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e%2B308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-1e-300, "-1e-300"},
      {0.00009999, "9.999e-05"},
      // A power of two, where the nearest text of a length is not always the one that reads
      // back: the shortest text has sixteen digits here.
      {std::ldexp(1.0, -24), "5.960464477539063e-08"},
      {std::ldexp(1.0, 89), "6.189700196426902e%2B26"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "%2BInf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A small answer that decodes without error, so that the assertion on the result below
    // concerns the request and not the model.
    server_.Enqueue(CannedResponse::Json(200, R"({"bookmark":"b","rows":[]})"));
    auto o = NewGetGeoOptions("db-1", "geo-1", "idx-1");
    // One value goes into all five fields at once. A field that formatted its number in another
    // way would stand out in the comparison of the whole query.
    o->SetLat(c.value)->SetLon(c.value)->SetRadius(c.value)->SetRangex(c.value)->SetRangey(c.value);
    auto r = client_->GetGeo(o.get());
    ASSERT_TRUE(r.ok()) << r.error.Message();
    const std::string t = c.text;
    // Compares the complete query string, so an additional parameter or another order fails as
    // well as a wrong number.
    EXPECT_EQ(server_.last().query,
              "lat=" + t + "&lon=" + t + "&radius=" + t + "&rangex=" + t + "&rangey=" + t);
  }
}

// ------------------------------------------------------------------------------------------
// Replication and the scheduler

const char* const kReplicationDoc =
    R"({"_id":"rep-1","_rev":"1-a","continuous":true,"owner":"user-1",)"
    R"("source":{"headers":{"X-Trace":"1"},"url":"http://example.test/src"},)"
    R"("target":{"auth":{"iam":{"api_key":"key-1"}},"url":"http://example.test/tgt"}})";
// The counters include zeros that have to be kept, and the sequences are texts although they look
// like numbers. The two times are in ISO form with milliseconds, which the rewritten result must
// show again.
const char* const kSchedulerDoc =
    R"({"database":"_replicator","doc_id":"rep-1","error_count":0,"id":"job-1",)"
    R"("info":{"changes_pending":0,"checkpointed_source_seq":"7","doc_write_failures":0,)"
    R"("docs_read":7,"docs_written":7,"missing_revisions_found":7,"revisions_checked":7,)"
    R"("source_seq":"7","through_seq":"7"},"last_updated":"2026-01-02T03:04:05.000Z",)"
    R"("node":"node-1","source":"http://example.test/src","start_time":"2026-01-02T03:04:00.000Z",)"
    R"("state":"running","target":"http://example.test/tgt"})";
// The history lists the later event first, and the expected result repeats that order: the entries
// are not sorted by time on the way through the model.
const char* const kSchedulerJob =
    R"({"database":"_replicator","doc_id":"rep-1","history":[{"timestamp":"2026-01-02T03:04:00.000Z",)"
    R"("type":"started"},{"timestamp":"2026-01-02T03:03:00.000Z","type":"added"}],"id":"job-1",)"
    R"("info":{"error":"none"},"node":"node-1","pid":"0.1.0","source":"http://example.test/src",)"
    R"("start_time":"2026-01-02T03:04:00.000Z","target":"http://example.test/tgt","user":"user-1"})";
// The times in this answer are in the style of HTTP dates, unlike those of the scheduler, and must
// still decode and come out unchanged. The history entry carries its own session id besides the
// one of the whole result.
const char* const kReplicationResult =
    R"({"history":[{"doc_write_failures":0,"docs_read":2,"docs_written":2,"end_last_seq":"9",)"
    R"("end_time":"Fri, 02 Jan 2026 03:04:05 GMT","missing_checked":2,"missing_found":2,)"
    R"("recorded_seq":"9","session_id":"s-1","start_last_seq":"0",)"
    R"("start_time":"Fri, 02 Jan 2026 03:04:00 GMT"}],"ok":true,"replication_id_version":4,)"
    R"("session_id":"s-1","source_last_seq":"9"})";

// Unwraps the outcome of the constructor function so that rows can nest the call. The check is an
// EXPECT because ASSERT returns without a value and can therefore be used only in functions that
// return void.
std::shared_ptr<ReplicationDatabase> Database(const char* url) {
  auto db = NewReplicationDatabase(url);
  EXPECT_TRUE(db.ok()) << db.error.Message();
  return db.value;
}

// Makes a new document with two new ends on each call. Callers go on to change it, for example by
// adding keys to an end, and one shared document would carry such changes into other rows.
std::shared_ptr<ReplicationDocument> TwoEnds() {
  auto doc =
      NewReplicationDocument(Database("http://example.test/a"), Database("http://example.test/b"));
  EXPECT_TRUE(doc.ok()) << doc.error.Message();
  return doc.value;
}

TEST_F(QueryOperationsTest, ReplicationAndSchedulerOperations) {
  // Wraps the single entry in its list, so the same entry text serves both the list operation and
  // the operation for one document.
  const std::string schedulerDocs =
      std::string(R"({"total_rows":1,"docs":[)") + kSchedulerDoc + "]}";
  const std::string schedulerJobs =
      std::string(R"({"total_rows":1,"jobs":[)") + kSchedulerJob + "]}";
  // One answer for all the HEAD rows: status 200, no body and an ETag line. A HEAD answer has no
  // body to decode, so these rows expect no result.
  CannedResponse headAnswer = CannedResponse::Text(200, "");
  headAnswer.headers.push_back({"ETag", "\"1-a\""});
  const QueryExchange cases[] = {
      {"HeadReplicationDocument",
       [](PelorinV1& c) {
         auto o = NewHeadReplicationDocumentOptions("rep-1");
         // The quotation marks are part of the entity tag. The header value is sent exactly as
         // given, so a caller has to supply them.
         o->SetIfNoneMatch("\"1-a\"");
         return OfHead(c.HeadReplicationDocument(o.get()));
       },
       "HEAD",
       "/_replicator/rep-1",
       "",
       std::nullopt,
       std::nullopt,
       "",
       headAnswer,
       std::nullopt,
       {{"If-None-Match", "\"1-a\""}}},
      {"GetReplicationDocument with meta and rev",
       [](PelorinV1& c) {
         auto o = NewGetReplicationDocumentOptions("rep-1");
         // The space in the revision shows the form encoding of the query, in which it becomes a
         // plus sign.
         o->SetMeta(true)->SetRev("1-a b");
         return OfModel(c.GetReplicationDocument(o.get()));
       },
       "GET", "/_replicator/rep-1", "meta=true&rev=1-a+b", kJson, std::nullopt, "",
       CannedResponse::Json(200, kReplicationDoc), kReplicationDoc},
      {"GetReplicationDocument with every query field",
       [](PelorinV1& c) {
         // Sets every query field together with a conditional header, which must go into the
         // header lines and not into the query. In the sorted query att_encoding_info comes before
         // attachments, because the underscore sorts before the letter a.
         auto o = NewGetReplicationDocumentOptions("a/b");
         o->SetIfNoneMatch("\"2-b\"")
             ->SetAttachments(false)
             ->SetAttEncodingInfo(true)
             ->SetConflicts(true)
             ->SetDeletedConflicts(false)
             ->SetLatest(true)
             ->SetLocalSeq(false)
             ->SetMeta(true)
             ->SetRev("2-b")
             ->SetRevs(false)
             ->SetRevsInfo(true);
         return OfModel(c.GetReplicationDocument(o.get()));
       },
       "GET",
       "/_replicator/a%2Fb",
       "att_encoding_info=true&attachments=false&conflicts=true&deleted_conflicts=false"
       "&latest=true&local_seq=false&meta=true&rev=2-b&revs=false&revs_info=true",
       kJson,
       std::nullopt,
       "",
       CannedResponse::Json(200, kReplicationDoc),
       kReplicationDoc,
       {{"If-None-Match", "\"2-b\""}}},
      // A caller's Content-Type gives way to the operation's.
      {"PutReplicationDocument with only the two ends",
       [](PelorinV1& c) {
         auto o = NewPutReplicationDocumentOptions("rep-1", TwoEnds());
         o->SetHeaders({{"Content-Type", "text/plain"}});
         return OfModel(c.PutReplicationDocument(o.get()));
       },
       "PUT", "/_replicator/rep-1", "", kJson, kJson,
       R"({"source":{"url":"http://example.test/a"},"target":{"url":"http://example.test/b"}})"
       "\n",
       CannedResponse::Json(201, R"({"ok":true,"id":"rep-1","rev":"1-a"})"),
       R"({"id":"rep-1","rev":"1-a","ok":true})"},
      {"PutReplicationDocument with settings, properties and conditions",
       [](PelorinV1& c) {
         auto doc = TwoEnds();
         // This free property has the same name as a typed member that is set to true below. The
         // body has the member once, with true: the typed value wins over the property.
         doc->SetProperty("continuous", Json(false));
         // No typed member has this name in the expected body's terms of conflict, so the property
         // goes out as it is, sorted in among the others.
         doc->SetProperty("owner", Json("user-1"));
         doc->Continuous = true;
         doc->Source->Auth = std::make_shared<ReplicationDatabaseAuth>();
         doc->Source->Auth->Iam = NewReplicationDatabaseAuthIam("key-1").value;
         doc->Source->HeadersVar = std::map<std::string, std::string>{{"X-Trace", "1"}};
         // The empty header map is left out of the target, while the empty doc_ids and
         // query_params of the document are sent as [] and {}. Whether an empty collection is
         // written depends on the member, so one case cannot be inferred from another.
         doc->Target->HeadersVar = std::map<std::string, std::string>{};
         doc->UserCtx = NewUserContext("user-1", std::vector<std::string>{}).value;
         doc->CreateTargetParams = std::make_shared<ReplicationCreateTargetParameters>();
         doc->CreateTargetParams->Partitioned = false;
         doc->CreateTargetParams->Q = 8;
         doc->DocIds = std::vector<std::string>{};
         doc->QueryParams = std::map<std::string, std::string>{};
         doc->Selector = Object(R"({"type":"a<b"})");
         doc->WorkerProcesses = 0;
         auto o = NewPutReplicationDocumentOptions("rep-1", doc);
         // The revision goes to two places: If-Match is a header line, rev a query parameter. The
         // client passes on both and does not derive one from the other.
         o->SetIfMatch("1-a")->SetBatch("ok")->SetNewEdits(false)->SetRev("1-a");
         return OfModel(c.PutReplicationDocument(o.get()));
       },
       "PUT",
       "/_replicator/rep-1",
       "batch=ok&new_edits=false&rev=1-a",
       kJson,
       kJson,
       R"({"continuous":true,"create_target_params":{"partitioned":false,"q":8},"doc_ids":[],)"
       R"("owner":"user-1","query_params":{},"selector":{"type":"a\u003cb"},)"
       R"("source":{"auth":{"iam":{"api_key":"key-1"}},"headers":{"X-Trace":"1"},)"
       R"("url":"http://example.test/a"},"target":{"url":"http://example.test/b"},)"
       R"("user_ctx":{"name":"user-1","roles":[]},"worker_processes":0})"
       "\n",
       CannedResponse::Json(202, R"({"id":"rep-1","rev":"2-b","ok":true})"),
       R"({"id":"rep-1","rev":"2-b","ok":true})",
       {{"If-Match", "1-a"}}},
      {"DeleteReplicationDocument with no condition",
       [](PelorinV1& c) {
         return OfModel(
             c.DeleteReplicationDocument(NewDeleteReplicationDocumentOptions("rep-1").get()));
       },
       "DELETE", "/_replicator/rep-1", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, R"({"id":"rep-1","rev":"3-c","ok":true})"),
       R"({"id":"rep-1","rev":"3-c","ok":true})"},
      {"DeleteReplicationDocument with every field",
       [](PelorinV1& c) {
         auto o = NewDeleteReplicationDocumentOptions("rep-1");
         // The two revisions differ on purpose in this table: 2-b must arrive in the header and
         // 2-a in the query, which would expose an exchange of the two. The answer has no rev, and
         // none may appear in the result.
         o->SetIfMatch("2-b")->SetBatch("ok")->SetRev("2-a");
         return OfModel(c.DeleteReplicationDocument(o.get()));
       },
       "DELETE",
       "/_replicator/rep-1",
       "batch=ok&rev=2-a",
       kJson,
       std::nullopt,
       "",
       CannedResponse::Json(202, R"({"id":"rep-1","ok":true})"),
       R"({"id":"rep-1","ok":true})",
       {{"If-Match", "2-b"}}},
      {"PostReplicate",
       [](PelorinV1& c) {
         // Cancel is set to false and is therefore sent, not left out as a default. The document
         // itself is the whole body, without an enclosing member.
         auto doc = TwoEnds();
         doc->CreateTarget = true;
         doc->Cancel = false;
         return OfModel(c.PostReplicate(NewPostReplicateOptions(doc).get()));
       },
       "POST", "/_replicate", "", kJson, kJson,
       R"({"cancel":false,"create_target":true,"source":{"url":"http://example.test/a"},)"
       R"("target":{"url":"http://example.test/b"}})"
       "\n",
       CannedResponse::Json(200, kReplicationResult), kReplicationResult},
      {"GetSchedulerDocs with states",
       [](PelorinV1& c) {
         auto o = NewGetSchedulerDocsOptions();
         // The list becomes a single parameter. The entries are joined with commas first and the
         // joined text is escaped afterwards, so A and B give A%2CB.
         o->SetLimit(0)->SetSkip(1)->SetStates({"A", "B"});
         return OfModel(c.GetSchedulerDocs(o.get()));
       },
       "GET", "/_scheduler/docs", "limit=0&skip=1&states=A%2CB", kJson, std::nullopt, "",
       CannedResponse::Json(200, schedulerDocs), schedulerDocs},
      // Entries are joined as they are: not trimmed, filtered or escaped before joining.
      {"GetSchedulerDocs with raw entries",
       [](PelorinV1& c) {
         auto o = NewGetSchedulerDocsOptions();
         // Joining gives " a b,,c,d". The empty entry leaves two commas side by side, and the
         // comma inside the last entry looks the same as a separator, so the receiver cannot tell
         // this list from one with four entries.
         o->SetStates({" a b", "", "c,d"});
         return OfModel(c.GetSchedulerDocs(o.get()));
       },
       "GET", "/_scheduler/docs", "states=+a+b%2C%2Cc%2Cd", kJson, std::nullopt, "",
       CannedResponse::Json(200, schedulerDocs), schedulerDocs},
      {"GetSchedulerDocs with empty states",
       [](PelorinV1& c) {
         auto o = NewGetSchedulerDocsOptions();
         // A list that is set but empty still sends the parameter, with nothing after the equals
         // sign. The next row leaves the list unset and sends no query at all.
         o->SetStates({});
         return OfModel(c.GetSchedulerDocs(o.get()));
       },
       "GET", "/_scheduler/docs", "states=", kJson, std::nullopt, "",
       CannedResponse::Json(200, R"({"total_rows":0,"docs":[]})"), R"({"total_rows":0,"docs":[]})"},
      {"GetSchedulerDocs with no field",
       [](PelorinV1& c) { return OfModel(c.GetSchedulerDocs(NewGetSchedulerDocsOptions().get())); },
       "GET", "/_scheduler/docs", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, schedulerDocs), schedulerDocs},
      {"HeadSchedulerDocument",
       [](PelorinV1& c) {
         // The _replicator segment belongs to the path template; the caller gives just the
         // document id.
         return OfHead(c.HeadSchedulerDocument(NewHeadSchedulerDocumentOptions("rep-1").get()));
       },
       "HEAD", "/_scheduler/docs/_replicator/rep-1", "", std::nullopt, std::nullopt, "", headAnswer,
       std::nullopt},
      {"GetSchedulerDocument",
       [](PelorinV1& c) {
         return OfModel(c.GetSchedulerDocument(NewGetSchedulerDocumentOptions("rep-1").get()));
       },
       "GET", "/_scheduler/docs/_replicator/rep-1", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kSchedulerDoc), kSchedulerDoc},
      {"GetSchedulerJobs",
       [](PelorinV1& c) {
         auto o = NewGetSchedulerJobsOptions();
         // A skip of 0 is sent because it was set, even though it skips nothing.
         o->SetLimit(25)->SetSkip(0);
         return OfModel(c.GetSchedulerJobs(o.get()));
       },
       "GET", "/_scheduler/jobs", "limit=25&skip=0", kJson, std::nullopt, "",
       CannedResponse::Json(200, schedulerJobs), schedulerJobs},
      {"HeadSchedulerJob",
       [](PelorinV1& c) {
         return OfHead(c.HeadSchedulerJob(NewHeadSchedulerJobOptions("job-1").get()));
       },
       "HEAD", "/_scheduler/jobs/job-1", "", std::nullopt, std::nullopt, "", headAnswer,
       std::nullopt},
      {"GetSchedulerJob",
       [](PelorinV1& c) {
         // In a path the slash is escaped but the plus sign stays as it is. In a query a literal
         // plus has to become %2B, since a plain one stands for a space there.
         return OfModel(c.GetSchedulerJob(NewGetSchedulerJobOptions("a/b+c").get()));
       },
       "GET", "/_scheduler/jobs/a%2Fb+c", "", kJson, std::nullopt, "",
       CannedResponse::Json(200, kSchedulerJob), kSchedulerJob},
  };
  for (const auto& x : cases) Check(x);
}

// ------------------------------------------------------------------------------------------
// Options checks: nothing is sent, neither a result nor a detailed response comes back.

struct Refusal {
  // Names the generated test and is printed when it fails, so the names within one table have to
  // differ.
  const char* name;
  std::function<Outcome(PelorinV1&)> call;
  // The complete text, compared for equality. A change in the wording or in the order of the
  // reported fields fails the test.
  std::string error;
};

// Builds the report for one field, whose key is the path through the nested records. For
// "PostFindOptions.Db", "Db" and "ne" it gives: Key: 'PostFindOptions.Db' Error:Field validation
// for 'Db' failed on the 'ne' tag.
std::string Line(const std::string& key, const std::string& field, const std::string& tag) {
  return "Key: '" + key + "' Error:Field validation for '" + field + "' failed on the '" + tag +
         "' tag";
}

// Puts the lines under a heading with the parameter's name. Each line is preceded by a newline, so
// the text does not end with one. The lines stay in the order given, which has to be the order in
// which the check reports them.
std::string Invalid(const std::string& param, std::vector<std::string> lines) {
  std::string out = param + " failed validation:";
  for (const auto& line : lines) out += "\n" + line;
  return out;
}

// Every call here passes a null record. The message names the record and not the operation, so a
// stream variant reports the same text as its decoding counterpart. The table is a local static,
// created on the first call, so it is ready when the test instantiation asks for it, whatever the
// order of other static objects.
const std::vector<Refusal>& AbsentRecords() {
  static const std::vector<Refusal> cases = {
      {"GetPartitionInformation",
       [](PelorinV1& c) { return OfModel(c.GetPartitionInformation(nullptr)); },
       "getPartitionInformationOptions cannot be nil"},
      {"PostPartitionAllDocs",
       [](PelorinV1& c) { return OfModel(c.PostPartitionAllDocs(nullptr)); },
       "postPartitionAllDocsOptions cannot be nil"},
      {"PostPartitionAllDocsAsStream",
       [](PelorinV1& c) { return OfStream(c.PostPartitionAllDocsAsStream(nullptr)); },
       "postPartitionAllDocsOptions cannot be nil"},
      {"PostPartitionSearch", [](PelorinV1& c) { return OfModel(c.PostPartitionSearch(nullptr)); },
       "postPartitionSearchOptions cannot be nil"},
      {"PostPartitionSearchAsStream",
       [](PelorinV1& c) { return OfStream(c.PostPartitionSearchAsStream(nullptr)); },
       "postPartitionSearchOptions cannot be nil"},
      {"PostPartitionView", [](PelorinV1& c) { return OfModel(c.PostPartitionView(nullptr)); },
       "postPartitionViewOptions cannot be nil"},
      {"PostPartitionViewAsStream",
       [](PelorinV1& c) { return OfStream(c.PostPartitionViewAsStream(nullptr)); },
       "postPartitionViewOptions cannot be nil"},
      {"PostPartitionFind", [](PelorinV1& c) { return OfModel(c.PostPartitionFind(nullptr)); },
       "postPartitionFindOptions cannot be nil"},
      {"PostPartitionFindAsStream",
       [](PelorinV1& c) { return OfStream(c.PostPartitionFindAsStream(nullptr)); },
       "postPartitionFindOptions cannot be nil"},
      {"PostExplain", [](PelorinV1& c) { return OfModel(c.PostExplain(nullptr)); },
       "postExplainOptions cannot be nil"},
      {"PostFind", [](PelorinV1& c) { return OfModel(c.PostFind(nullptr)); },
       "postFindOptions cannot be nil"},
      {"PostFindAsStream", [](PelorinV1& c) { return OfStream(c.PostFindAsStream(nullptr)); },
       "postFindOptions cannot be nil"},
      {"GetIndexesInformation",
       [](PelorinV1& c) { return OfModel(c.GetIndexesInformation(nullptr)); },
       "getIndexesInformationOptions cannot be nil"},
      {"PostIndex", [](PelorinV1& c) { return OfModel(c.PostIndex(nullptr)); },
       "postIndexOptions cannot be nil"},
      {"DeleteIndex", [](PelorinV1& c) { return OfModel(c.DeleteIndex(nullptr)); },
       "deleteIndexOptions cannot be nil"},
      {"PostSearchAnalyze", [](PelorinV1& c) { return OfModel(c.PostSearchAnalyze(nullptr)); },
       "postSearchAnalyzeOptions cannot be nil"},
      {"PostSearch", [](PelorinV1& c) { return OfModel(c.PostSearch(nullptr)); },
       "postSearchOptions cannot be nil"},
      {"PostSearchAsStream", [](PelorinV1& c) { return OfStream(c.PostSearchAsStream(nullptr)); },
       "postSearchOptions cannot be nil"},
      {"GetSearchInfo", [](PelorinV1& c) { return OfModel(c.GetSearchInfo(nullptr)); },
       "getSearchInfoOptions cannot be nil"},
      {"GetGeo", [](PelorinV1& c) { return OfModel(c.GetGeo(nullptr)); },
       "getGeoOptions cannot be nil"},
      {"GetGeoAsStream", [](PelorinV1& c) { return OfStream(c.GetGeoAsStream(nullptr)); },
       "getGeoOptions cannot be nil"},
      {"PostGeoCleanup", [](PelorinV1& c) { return OfModel(c.PostGeoCleanup(nullptr)); },
       "postGeoCleanupOptions cannot be nil"},
      {"GetGeoIndexInformation",
       [](PelorinV1& c) { return OfModel(c.GetGeoIndexInformation(nullptr)); },
       "getGeoIndexInformationOptions cannot be nil"},
      {"HeadReplicationDocument",
       [](PelorinV1& c) { return OfHead(c.HeadReplicationDocument(nullptr)); },
       "headReplicationDocumentOptions cannot be nil"},
      {"GetReplicationDocument",
       [](PelorinV1& c) { return OfModel(c.GetReplicationDocument(nullptr)); },
       "getReplicationDocumentOptions cannot be nil"},
      {"PutReplicationDocument",
       [](PelorinV1& c) { return OfModel(c.PutReplicationDocument(nullptr)); },
       "putReplicationDocumentOptions cannot be nil"},
      {"DeleteReplicationDocument",
       [](PelorinV1& c) { return OfModel(c.DeleteReplicationDocument(nullptr)); },
       "deleteReplicationDocumentOptions cannot be nil"},
      {"PostReplicate", [](PelorinV1& c) { return OfModel(c.PostReplicate(nullptr)); },
       "postReplicateOptions cannot be nil"},
      {"GetSchedulerDocs", [](PelorinV1& c) { return OfModel(c.GetSchedulerDocs(nullptr)); },
       "getSchedulerDocsOptions cannot be nil"},
      {"HeadSchedulerDocument",
       [](PelorinV1& c) { return OfHead(c.HeadSchedulerDocument(nullptr)); },
       "headSchedulerDocumentOptions cannot be nil"},
      {"GetSchedulerDocument",
       [](PelorinV1& c) { return OfModel(c.GetSchedulerDocument(nullptr)); },
       "getSchedulerDocumentOptions cannot be nil"},
      {"GetSchedulerJobs", [](PelorinV1& c) { return OfModel(c.GetSchedulerJobs(nullptr)); },
       "getSchedulerJobsOptions cannot be nil"},
      {"HeadSchedulerJob", [](PelorinV1& c) { return OfHead(c.HeadSchedulerJob(nullptr)); },
       "headSchedulerJobOptions cannot be nil"},
      {"GetSchedulerJob", [](PelorinV1& c) { return OfModel(c.GetSchedulerJob(nullptr)); },
       "getSchedulerJobOptions cannot be nil"},
  };
  return cases;
}

// Records that are present but incomplete. The tag tells the two causes apart: "required" stands
// for a member that was not set, "ne" for a path member that was set to an empty text. Both are
// found before a request is built.
const std::vector<Refusal>& InvalidRecords() {
  static const std::vector<Refusal> cases = {
      {"GetPartitionInformation with an empty partition key",
       [](PelorinV1& c) {
         // The key is given but empty. It would leave an empty segment in the path, hence "ne" and
         // not "required".
         return OfModel(
             c.GetPartitionInformation(NewGetPartitionInformationOptions("db-1", "").get()));
       },
       Invalid("getPartitionInformationOptions",
               {Line("GetPartitionInformationOptions.PartitionKey", "PartitionKey", "ne")})},
      {"PostPartitionAllDocsAsStream with no path",
       [](PelorinV1& c) {
         // A record made without its New function has no path member set. Both are reported at
         // once, so the check does not stop at the first finding.
         PostPartitionAllDocsOptions o;
         return OfStream(c.PostPartitionAllDocsAsStream(&o));
       },
       Invalid("postPartitionAllDocsOptions",
               {Line("PostPartitionAllDocsOptions.Db", "Db", "required"),
                Line("PostPartitionAllDocsOptions.PartitionKey", "PartitionKey", "required")})},
      {"PostPartitionSearch without a query",
       [](PelorinV1& c) {
         auto o = NewPostPartitionSearchOptions("db-1", "part-1", "", "idx-1", "");
         // The New function sets the query, so it has to be taken away again to get a record
         // without one. The design document is empty at the same time, and the report then has
         // both tags in one text.
         o->Query.reset();
         return OfModel(c.PostPartitionSearch(o.get()));
       },
       Invalid("postPartitionSearchOptions",
               {Line("PostPartitionSearchOptions.Ddoc", "Ddoc", "ne"),
                Line("PostPartitionSearchOptions.Query", "Query", "required")})},
      {"PostPartitionView with an empty view",
       [](PelorinV1& c) {
         return OfModel(c.PostPartitionView(
             NewPostPartitionViewOptions("db-1", "part-1", "ddoc-1", "").get()));
       },
       Invalid("postPartitionViewOptions", {Line("PostPartitionViewOptions.View", "View", "ne")})},
      {"PostPartitionFindAsStream without a selector",
       [](PelorinV1& c) {
         auto o = NewPostPartitionFindOptions("db-1", "part-1", {});
         // Removing the selector differs from passing an empty one: the constructor call above
         // sets an empty selector, which would have been accepted.
         o->Selector.reset();
         return OfStream(c.PostPartitionFindAsStream(o.get()));
       },
       Invalid("postPartitionFindOptions",
               {Line("PostPartitionFindOptions.Selector", "Selector", "required")})},
      {"PostFind without a selector, every other field set",
       [](PelorinV1& c) {
         auto o = NewPostFindOptions("db-1", {});
         // Shows that the optional members cannot make up for the required one, and that none of
         // them adds a line to the report.
         SetEveryQueryMember(o.get());
         o->Selector.reset();
         return OfModel(c.PostFind(o.get()));
       },
       Invalid("postFindOptions", {Line("PostFindOptions.Selector", "Selector", "required")})},
      {"PostExplain with an empty database",
       [](PelorinV1& c) { return OfModel(c.PostExplain(NewPostExplainOptions("", {}).get())); },
       Invalid("postExplainOptions", {Line("PostExplainOptions.Db", "Db", "ne")})},
      {"PostIndex without an index",
       [](PelorinV1& c) {
         // The null pointer is stored by the New function without complaint; it is the operation
         // that refuses it.
         auto o = NewPostIndexOptions("db-1", nullptr);
         o->SetName("by-name");
         return OfModel(c.PostIndex(o.get()));
       },
       Invalid("postIndexOptions", {Line("PostIndexOptions.Index", "Index", "required")})},
      {"DeleteIndex with an empty type",
       [](PelorinV1& c) {
         return OfModel(c.DeleteIndex(NewDeleteIndexOptions("db-1", "idx-1", "", "i").get()));
       },
       Invalid("deleteIndexOptions", {Line("DeleteIndexOptions.Type", "Type", "ne")})},
      {"GetIndexesInformation with an empty database",
       [](PelorinV1& c) {
         return OfModel(c.GetIndexesInformation(NewGetIndexesInformationOptions("").get()));
       },
       Invalid("getIndexesInformationOptions",
               {Line("GetIndexesInformationOptions.Db", "Db", "ne")})},
      {"PostSearchAnalyze without a text",
       [](PelorinV1& c) {
         PostSearchAnalyzeOptions o;
         // Sets one of the two required members, so the report must name just the other.
         o.SetAnalyzer("standard");
         return OfModel(c.PostSearchAnalyze(&o));
       },
       Invalid("postSearchAnalyzeOptions",
               {Line("PostSearchAnalyzeOptions.Text", "Text", "required")})},
      {"PostSearchAsStream with an empty index",
       [](PelorinV1& c) {
         return OfStream(
             c.PostSearchAsStream(NewPostSearchOptions("db-1", "ddoc-1", "", "q").get()));
       },
       Invalid("postSearchOptions", {Line("PostSearchOptions.Index", "Index", "ne")})},
      {"GetSearchInfo with an empty design document",
       [](PelorinV1& c) {
         return OfModel(c.GetSearchInfo(NewGetSearchInfoOptions("db-1", "", "idx-1").get()));
       },
       Invalid("getSearchInfoOptions", {Line("GetSearchInfoOptions.Ddoc", "Ddoc", "ne")})},
      {"GetGeo with an empty database",
       [](PelorinV1& c) {
         auto o = NewGetGeoOptions("", "geo-1", "idx-1");
         o->SetLat(1);
         return OfModel(c.GetGeo(o.get()));
       },
       Invalid("getGeoOptions", {Line("GetGeoOptions.Db", "Db", "ne")})},
      {"GetGeoAsStream with no path",
       [](PelorinV1& c) {
         // An untouched record on the stack, passed by address. All three path members are
         // reported, in the order database, design document, index.
         GetGeoOptions o;
         return OfStream(c.GetGeoAsStream(&o));
       },
       Invalid("getGeoOptions", {Line("GetGeoOptions.Db", "Db", "required"),
                                 Line("GetGeoOptions.Ddoc", "Ddoc", "required"),
                                 Line("GetGeoOptions.Index", "Index", "required")})},
      {"PostGeoCleanup with an empty database",
       [](PelorinV1& c) { return OfModel(c.PostGeoCleanup(NewPostGeoCleanupOptions("").get())); },
       Invalid("postGeoCleanupOptions", {Line("PostGeoCleanupOptions.Db", "Db", "ne")})},
      {"GetGeoIndexInformation with an empty index",
       [](PelorinV1& c) {
         return OfModel(
             c.GetGeoIndexInformation(NewGetGeoIndexInformationOptions("db-1", "geo-1", "").get()));
       },
       Invalid("getGeoIndexInformationOptions",
               {Line("GetGeoIndexInformationOptions.Index", "Index", "ne")})},
      {"HeadReplicationDocument with an empty id",
       [](PelorinV1& c) {
         return OfHead(c.HeadReplicationDocument(NewHeadReplicationDocumentOptions("").get()));
       },
       Invalid("headReplicationDocumentOptions",
               {Line("HeadReplicationDocumentOptions.DocID", "DocID", "ne")})},
      {"GetReplicationDocument without an id",
       [](PelorinV1& c) {
         GetReplicationDocumentOptions o;
         o.SetMeta(true);
         return OfModel(c.GetReplicationDocument(&o));
       },
       Invalid("getReplicationDocumentOptions",
               {Line("GetReplicationDocumentOptions.DocID", "DocID", "required")})},
      {"PutReplicationDocument without a document",
       [](PelorinV1& c) {
         return OfModel(
             c.PutReplicationDocument(NewPutReplicationDocumentOptions("rep-1", nullptr).get()));
       },
       Invalid("putReplicationDocumentOptions",
               {Line("PutReplicationDocumentOptions.ReplicationDocument", "ReplicationDocument",
                     "required")})},
      {"PostReplicate without a target",
       [](PelorinV1& c) {
         // The record itself is fine and the fault lies in the document it points to. The check
         // goes down into it, and the key therefore has ReplicationDocument between the record and
         // the member.
         auto doc = std::make_shared<ReplicationDocument>();
         doc->Source = Database("http://example.test/a");
         return OfModel(c.PostReplicate(NewPostReplicateOptions(doc).get()));
       },
       Invalid("postReplicateOptions",
               {Line("PostReplicateOptions.ReplicationDocument.Target", "Target", "required")})},
      {"PutReplicationDocument with ends without urls and an IAM key",
       [](PelorinV1& c) {
         auto doc = std::make_shared<ReplicationDocument>();
         doc->Source = std::make_shared<ReplicationDatabase>();
         doc->Source->Auth = std::make_shared<ReplicationDatabaseAuth>();
         doc->Source->Auth->Iam = std::make_shared<ReplicationDatabaseAuthIam>();
         doc->Target = std::make_shared<ReplicationDatabase>();
         // An empty URL is set and passes, since the report has no line for the target: here the
         // member only has to be present. The source, whose URL was never set, is reported, after
         // the finding in its nested authentication.
         doc->Target->URL = "";
         return OfModel(
             c.PutReplicationDocument(NewPutReplicationDocumentOptions("rep-1", doc).get()));
       },
       Invalid("putReplicationDocumentOptions",
               {Line("PutReplicationDocumentOptions.ReplicationDocument.Source.Auth.Iam.ApiKey",
                     "ApiKey", "required"),
                Line("PutReplicationDocumentOptions.ReplicationDocument.Source.URL", "URL",
                     "required")})},
      {"PostReplicate with an incomplete user context and revisions",
       [](PelorinV1& c) {
         // Two nested objects with nothing required in them. The report lists Revisions before
         // UserCtx although they are assigned the other way round, so its order does not follow
         // the assignments. Setting the optional Db does not change the outcome.
         auto doc = TwoEnds();
         doc->UserCtx = std::make_shared<UserContext>();
         doc->UserCtx->Db = "db-1";
         doc->Revisions = std::make_shared<Revisions>();
         return OfModel(c.PostReplicate(NewPostReplicateOptions(doc).get()));
       },
       Invalid(
           "postReplicateOptions",
           {Line("PostReplicateOptions.ReplicationDocument.Revisions.Ids", "Ids", "required"),
            Line("PostReplicateOptions.ReplicationDocument.Revisions.Start", "Start", "required"),
            Line("PostReplicateOptions.ReplicationDocument.UserCtx.Name", "Name", "required"),
            Line("PostReplicateOptions.ReplicationDocument.UserCtx.Roles", "Roles", "required")})},
      {"DeleteReplicationDocument with an empty id",
       [](PelorinV1& c) {
         return OfModel(c.DeleteReplicationDocument(NewDeleteReplicationDocumentOptions("").get()));
       },
       Invalid("deleteReplicationDocumentOptions",
               {Line("DeleteReplicationDocumentOptions.DocID", "DocID", "ne")})},
      {"HeadSchedulerDocument with an empty id",
       [](PelorinV1& c) {
         return OfHead(c.HeadSchedulerDocument(NewHeadSchedulerDocumentOptions("").get()));
       },
       Invalid("headSchedulerDocumentOptions",
               {Line("HeadSchedulerDocumentOptions.DocID", "DocID", "ne")})},
      {"GetSchedulerDocument with an empty id",
       [](PelorinV1& c) {
         return OfModel(c.GetSchedulerDocument(NewGetSchedulerDocumentOptions("").get()));
       },
       Invalid("getSchedulerDocumentOptions",
               {Line("GetSchedulerDocumentOptions.DocID", "DocID", "ne")})},
      {"HeadSchedulerJob with an empty id",
       [](PelorinV1& c) {
         return OfHead(c.HeadSchedulerJob(NewHeadSchedulerJobOptions("").get()));
       },
       Invalid("headSchedulerJobOptions", {Line("HeadSchedulerJobOptions.JobID", "JobID", "ne")})},
      {"GetSchedulerJob without an id",
       [](PelorinV1& c) {
         // The id was not set at all, which gives "required"; the HEAD row before it passes an
         // empty id and gets "ne".
         GetSchedulerJobOptions o;
         return OfModel(c.GetSchedulerJob(&o));
       },
       Invalid("getSchedulerJobOptions",
               {Line("GetSchedulerJobOptions.JobID", "JobID", "required")})},
  };
  return cases;
}

// Joins the client fixture with a table row as the test parameter, so that each row is a test of
// its own and can be run or fail alone.
class RefusalTest : public ClientTest, public ::testing::WithParamInterface<Refusal> {};

// No answer is queued, because the call has to return before it contacts the server. An empty
// status means that there is no detailed response, and the request count confirms from the
// server's side that nothing arrived.
TEST_P(RefusalTest, SendsNothing) {
  Outcome got = GetParam().call(*client_);
  EXPECT_EQ(got.error, GetParam().error);
  EXPECT_EQ(got.result, std::nullopt);
  EXPECT_EQ(got.status, std::nullopt);
  EXPECT_EQ(server_.request_count(), 0u);
}

// A row shows as its name where a test prints its parameter (the test list, a failure).
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Both tables run through the same test body, and the prefix tells in the test name which one a
// row belongs to. GoogleTest takes just letters, digits and underscores in such names, while the
// row names have blanks and commas, so the name generator has to turn them into a valid form.
INSTANTIATE_TEST_SUITE_P(AbsentRecord, RefusalTest, ::testing::ValuesIn(AbsentRecords()),
                         RowName());
INSTANTIATE_TEST_SUITE_P(Validation, RefusalTest, ::testing::ValuesIn(InvalidRecords()), RowName());

// ------------------------------------------------------------------------------------------
// Answers: error statuses and answers that do not fit the model.

// Every operation once, with a valid record; the stream variants and HEAD operations included.
const std::vector<std::pair<const char*, std::function<Outcome(PelorinV1&)>>>& EveryOperation() {
  // Each entry makes its own options, so the list can be walked more than once without state left
  // over from an earlier call. The error test recognises HEAD operations by the prefix "Head" of
  // the name, which makes the names part of its logic.
  static const std::vector<std::pair<const char*, std::function<Outcome(PelorinV1&)>>> ops = {
      {"GetPartitionInformation",
       [](PelorinV1& c) {
         return OfModel(
             c.GetPartitionInformation(NewGetPartitionInformationOptions("d", "p").get()));
       }},
      {"PostPartitionAllDocs",
       [](PelorinV1& c) {
         return OfModel(c.PostPartitionAllDocs(NewPostPartitionAllDocsOptions("d", "p").get()));
       }},
      {"PostPartitionAllDocsAsStream",
       [](PelorinV1& c) {
         return OfStream(
             c.PostPartitionAllDocsAsStream(NewPostPartitionAllDocsOptions("d", "p").get()));
       }},
      {"PostPartitionSearch",
       [](PelorinV1& c) {
         return OfModel(
             c.PostPartitionSearch(NewPostPartitionSearchOptions("d", "p", "x", "i", "q").get()));
       }},
      {"PostPartitionSearchAsStream",
       [](PelorinV1& c) {
         return OfStream(c.PostPartitionSearchAsStream(
             NewPostPartitionSearchOptions("d", "p", "x", "i", "q").get()));
       }},
      {"PostPartitionView",
       [](PelorinV1& c) {
         return OfModel(c.PostPartitionView(NewPostPartitionViewOptions("d", "p", "x", "v").get()));
       }},
      {"PostPartitionViewAsStream",
       [](PelorinV1& c) {
         return OfStream(
             c.PostPartitionViewAsStream(NewPostPartitionViewOptions("d", "p", "x", "v").get()));
       }},
      {"PostPartitionFind",
       [](PelorinV1& c) {
         return OfModel(c.PostPartitionFind(NewPostPartitionFindOptions("d", "p", {}).get()));
       }},
      {"PostPartitionFindAsStream",
       [](PelorinV1& c) {
         return OfStream(
             c.PostPartitionFindAsStream(NewPostPartitionFindOptions("d", "p", {}).get()));
       }},
      {"PostExplain",
       [](PelorinV1& c) { return OfModel(c.PostExplain(NewPostExplainOptions("d", {}).get())); }},
      {"PostFind",
       [](PelorinV1& c) { return OfModel(c.PostFind(NewPostFindOptions("d", {}).get())); }},
      {"PostFindAsStream",
       [](PelorinV1& c) {
         return OfStream(c.PostFindAsStream(NewPostFindOptions("d", {}).get()));
       }},
      {"GetIndexesInformation",
       [](PelorinV1& c) {
         return OfModel(c.GetIndexesInformation(NewGetIndexesInformationOptions("d").get()));
       }},
      {"PostIndex",
       [](PelorinV1& c) {
         return OfModel(
             c.PostIndex(NewPostIndexOptions("d", std::make_shared<IndexDefinition>()).get()));
       }},
      {"DeleteIndex",
       [](PelorinV1& c) {
         return OfModel(c.DeleteIndex(NewDeleteIndexOptions("d", "x", "json", "i").get()));
       }},
      {"PostSearchAnalyze",
       [](PelorinV1& c) {
         return OfModel(c.PostSearchAnalyze(NewPostSearchAnalyzeOptions("a", "t").get()));
       }},
      {"PostSearch",
       [](PelorinV1& c) {
         return OfModel(c.PostSearch(NewPostSearchOptions("d", "x", "i", "q").get()));
       }},
      {"PostSearchAsStream",
       [](PelorinV1& c) {
         return OfStream(c.PostSearchAsStream(NewPostSearchOptions("d", "x", "i", "q").get()));
       }},
      {"GetSearchInfo",
       [](PelorinV1& c) {
         return OfModel(c.GetSearchInfo(NewGetSearchInfoOptions("d", "x", "i").get()));
       }},
      {"GetGeo",
       [](PelorinV1& c) { return OfModel(c.GetGeo(NewGetGeoOptions("d", "x", "i").get())); }},
      {"GetGeoAsStream",
       [](PelorinV1& c) {
         return OfStream(c.GetGeoAsStream(NewGetGeoOptions("d", "x", "i").get()));
       }},
      {"PostGeoCleanup",
       [](PelorinV1& c) { return OfModel(c.PostGeoCleanup(NewPostGeoCleanupOptions("d").get())); }},
      {"GetGeoIndexInformation",
       [](PelorinV1& c) {
         return OfModel(
             c.GetGeoIndexInformation(NewGetGeoIndexInformationOptions("d", "x", "i").get()));
       }},
      {"HeadReplicationDocument",
       [](PelorinV1& c) {
         return OfHead(c.HeadReplicationDocument(NewHeadReplicationDocumentOptions("r").get()));
       }},
      {"GetReplicationDocument",
       [](PelorinV1& c) {
         return OfModel(c.GetReplicationDocument(NewGetReplicationDocumentOptions("r").get()));
       }},
      {"PutReplicationDocument",
       [](PelorinV1& c) {
         return OfModel(
             c.PutReplicationDocument(NewPutReplicationDocumentOptions("r", TwoEnds()).get()));
       }},
      {"DeleteReplicationDocument",
       [](PelorinV1& c) {
         return OfModel(
             c.DeleteReplicationDocument(NewDeleteReplicationDocumentOptions("r").get()));
       }},
      {"PostReplicate",
       [](PelorinV1& c) {
         return OfModel(c.PostReplicate(NewPostReplicateOptions(TwoEnds()).get()));
       }},
      {"GetSchedulerDocs",
       [](PelorinV1& c) {
         return OfModel(c.GetSchedulerDocs(NewGetSchedulerDocsOptions().get()));
       }},
      {"HeadSchedulerDocument",
       [](PelorinV1& c) {
         return OfHead(c.HeadSchedulerDocument(NewHeadSchedulerDocumentOptions("r").get()));
       }},
      {"GetSchedulerDocument",
       [](PelorinV1& c) {
         return OfModel(c.GetSchedulerDocument(NewGetSchedulerDocumentOptions("r").get()));
       }},
      {"GetSchedulerJobs",
       [](PelorinV1& c) {
         return OfModel(c.GetSchedulerJobs(NewGetSchedulerJobsOptions().get()));
       }},
      {"HeadSchedulerJob",
       [](PelorinV1& c) {
         return OfHead(c.HeadSchedulerJob(NewHeadSchedulerJobOptions("j").get()));
       }},
      {"GetSchedulerJob",
       [](PelorinV1& c) {
         return OfModel(c.GetSchedulerJob(NewGetSchedulerJobOptions("j").get()));
       }},
  };
  return ops;
}

// Sends a 404 to each operation in turn and expects the same three things: the error text, no
// result and the status.
TEST_F(QueryOperationsTest, EveryOperationReportsAnErrorAnswer) {
  // Stops the test when the list and the number disagree. Whoever adds an operation has to add an
  // entry and raise the number, so that none is left out unnoticed.
  ASSERT_EQ(EveryOperation().size(), 34u);  // 27 operations and 7 stream variants
  for (const auto& [name, call] : EveryOperation()) {
    SCOPED_TRACE(name);
    // Searching backwards from position 0 can match just at the start, so this is a test for a
    // prefix.
    const bool head = std::string(name).rfind("Head", 0) == 0;
    const char* body = R"({"error":"not_found","reason":"missing"})";
    // A HEAD answer cannot have a body, so it is queued without one. The error text then comes
    // from the status, "Not Found", and not from the error member of a JSON body, "not_found".
    server_.Enqueue(head ? CannedResponse::Text(404, "") : CannedResponse::Json(404, body));
    Outcome got = call(*client_);
    EXPECT_EQ(got.error, head ? "Not Found" : "not_found");
    EXPECT_EQ(got.result, std::nullopt);
    EXPECT_EQ(got.status, 404);
  }
  // One request per operation: the client does not try again after the 404.
  EXPECT_EQ(server_.request_count(), EveryOperation().size());
}

// Goes through four kinds of unsuccessful answers and checks what a caller can still learn from
// the detailed response when there is no result.
TEST_F(QueryOperationsTest, ErrorAnswersKeepTheDetailedResponse) {
  // The decoded error body stays in the detailed response.
  server_.Enqueue(
      CannedResponse::Json(409, R"({"error":"conflict","reason":"Document update conflict."})"));
  auto put =
      client_->PutReplicationDocument(NewPutReplicationDocumentOptions("r", TwoEnds()).get());
  // The message is the error member of the body alone. The reason has to be read from the decoded
  // body below.
  EXPECT_EQ(put.error.Message(), "conflict");
  EXPECT_EQ(put.result, nullptr);
  ASSERT_NE(put.response, nullptr);
  EXPECT_EQ(put.response->StatusCode, 409);
  ASSERT_NE(put.response->GetResultAsMap(), nullptr);
  // The body is written out again to compare it with the text that was served, which covers both
  // members at once.
  EXPECT_EQ(platform::json::Write(*put.response->GetResultAsMap()).value,
            R"({"error":"conflict","reason":"Document update conflict."})");

  // A matching If-None-Match gives 304: a failure with the status.
  server_.Enqueue(CannedResponse::Text(304, ""));
  // The setter returns a pointer into the temporary record, which exists until the end of this
  // statement. Keeping that pointer for a later call would leave it dangling.
  auto get = client_->GetReplicationDocument(
      NewGetReplicationDocumentOptions("r")->SetIfNoneMatch("\"1-a\""));
  // A caller that uses the condition for caching has to treat this failure separately, by looking
  // at the status code.
  EXPECT_FALSE(get.ok());
  EXPECT_EQ(get.result, nullptr);
  ASSERT_NE(get.response, nullptr);
  EXPECT_EQ(get.response->StatusCode, 304);

  // A text error body is kept as the raw result; the status text is the error.
  server_.Enqueue(CannedResponse::Text(500, "scheduler down"));
  auto job = client_->GetSchedulerJob(NewGetSchedulerJobOptions("j").get());
  EXPECT_EQ(job.error.Message(), "Internal Server Error");
  ASSERT_NE(job.response, nullptr);
  EXPECT_EQ(job.response->StatusCode, 500);
  // The text is not JSON, so there is no decoded form of it; the raw bytes are what is left for a
  // diagnosis.
  EXPECT_EQ(job.response->RawResult, "scheduler down");

  // A stream variant's error answer gives no stream.
  server_.Enqueue(CannedResponse::Json(400, R"({"error":"bad_request","reason":"no"})"));
  // The variant differs from the decoding one for successful answers. On an error status it reads
  // and decodes the body like the other, which is why the error text is available here.
  auto stream = client_->PostFindAsStream(NewPostFindOptions("d", {}).get());
  EXPECT_EQ(stream.error.Message(), "bad_request");
  EXPECT_EQ(stream.result, nullptr);
  ASSERT_NE(stream.response, nullptr);
  EXPECT_EQ(stream.response->StatusCode, 400);
}

// Answers that do not fit: no crash, the decoding error beside the detailed response, whose
// result is not replaced by a model.
TEST_F(QueryOperationsTest, AnswersThatDoNotFit) {
  struct Case {
    const char* name;
    // Returns the detailed response and writes the error text through the pointer. The operations
    // return different model types, and this common signature is what lets them share one table.
    std::function<std::shared_ptr<core::DetailedResponse>(PelorinV1&, std::string*)> call;
    const char* body;
    // Just the start is compared. It names the model and the path to the property; what follows
    // depends on the JSON reader and is left open.
    const char* error_start;
  };
  // A generic lambda, because the result type differs with each operation. It checks for the
  // absent model here, where the type is still known, and passes on the two parts that are the
  // same for all. The table's lambdas hold it by reference, so it has to be declared before the
  // table and outlive it.
  auto run = [](auto result, std::string* error) {
    *error = result.error.Message();
    EXPECT_EQ(result.result, nullptr);
    return result.response;
  };
  const Case cases[] = {
      {"GetPartitionInformation",
       [&](PelorinV1& c, std::string* e) {
         // The wrong type lies two levels down, and the message has one part per level: the model,
         // the property sizes with its type, then the property active.
         return run(c.GetPartitionInformation(NewGetPartitionInformationOptions("d", "p").get()),
                    e);
       },
       R"({"sizes":{"active":"big"}})",
       "error unmarshalling PartitionInformation: error unmarshalling property 'sizes' as "
       "PartitionInformationSizes: error unmarshalling property 'active': "},
      {"PostPartitionAllDocs",
       [&](PelorinV1& c, std::string* e) {
         // For a list the message gives the element type with [] in front, but the tested start
         // does not promise the index of the failing element.
         return run(c.PostPartitionAllDocs(NewPostPartitionAllDocsOptions("d", "p").get()), e);
       },
       R"({"total_rows":1,"rows":[{"key":"k","value":{"rev":1}}]})",
       "error unmarshalling AllDocsResult: error unmarshalling property 'rows' as "
       "[]DocsResultRow: "},
      {"PostPartitionView",
       [&](PelorinV1& c, std::string* e) {
         // An object where a list is expected. The text ends right after the property name,
         // because this failure concerns the property as a whole and not something inside an
         // element.
         return run(c.PostPartitionView(NewPostPartitionViewOptions("d", "p", "x", "v").get()), e);
       },
       R"({"rows":{}})", "error unmarshalling ViewResult: error unmarshalling property 'rows'"},
      {"PostFind",
       [&](PelorinV1& c, std::string* e) {
         return run(c.PostFind(NewPostFindOptions("d", {}).get()), e);
       },
       R"({"bookmark":"b","docs":[],"execution_stats":{"execution_time_ms":"fast"}})",
       "error unmarshalling FindResult: error unmarshalling property 'execution_stats' as "
       "ExecutionStats: error unmarshalling property 'execution_time_ms': "},
      {"PostExplain",
       [&](PelorinV1& c, std::string* e) {
         // A boolean is not accepted as a number: true does not become 1.
         return run(c.PostExplain(NewPostExplainOptions("d", {}).get()), e);
       },
       R"({"dbname":"d","limit":true})",
       "error unmarshalling ExplainResult: error unmarshalling property 'limit': "},
      {"GetIndexesInformation",
       [&](PelorinV1& c, std::string* e) {
         // The direction of an index field has to be a text, and the number 1 is not converted.
         // The error surfaces at the list that has the definition inside.
         return run(c.GetIndexesInformation(NewGetIndexesInformationOptions("d").get()), e);
       },
       R"({"total_rows":1,"indexes":[{"def":{"fields":[{"a":1}]}}]})",
       "error unmarshalling IndexesInformation: error unmarshalling property 'indexes' as "
       "[]IndexInformation: "},
      {"PostIndex",
       [&](PelorinV1& c, std::string* e) {
         return run(
             c.PostIndex(NewPostIndexOptions("d", std::make_shared<IndexDefinition>()).get()), e);
       },
       R"({"id":["x"]})", "error unmarshalling IndexResult: error unmarshalling property 'id': "},
      {"DeleteIndex",
       [&](PelorinV1& c, std::string* e) {
         return run(c.DeleteIndex(NewDeleteIndexOptions("d", "x", "json", "i").get()), e);
       },
       R"({"ok":"yes"})", "error unmarshalling Ok: error unmarshalling property 'ok': "},
      {"PostSearchAnalyze",
       [&](PelorinV1& c, std::string* e) {
         return run(c.PostSearchAnalyze(NewPostSearchAnalyzeOptions("a", "t").get()), e);
       },
       R"({"tokens":"one"})",
       "error unmarshalling SearchAnalyzeResult: error unmarshalling property 'tokens': "},
      {"PostSearch",
       [&](PelorinV1& c, std::string* e) {
         // The failure is deep inside the nested counts, yet the message stops at the property, as
         // these maps have no model type of their own.
         return run(c.PostSearch(NewPostSearchOptions("d", "x", "i", "q").get()), e);
       },
       R"({"total_rows":1,"counts":{"type":{"a":"one"}}})",
       "error unmarshalling SearchResult: error unmarshalling property 'counts': "},
      {"GetSearchInfo",
       [&](PelorinV1& c, std::string* e) {
         // A size has to be a whole number. The value 1.5 is refused and not rounded.
         return run(c.GetSearchInfo(NewGetSearchInfoOptions("d", "x", "i").get()), e);
       },
       R"({"name":"n","search_index":{"disk_size":1.5}})",
       "error unmarshalling SearchInfoResult: error unmarshalling property 'search_index' as "
       "SearchIndexInfo: error unmarshalling property 'disk_size': "},
      {"GetGeo",
       [&](PelorinV1& c, std::string* e) {
         return run(c.GetGeo(NewGetGeoOptions("d", "x", "i").get()), e);
       },
       R"({"bookmark":"b","rows":[{"id":5}]})",
       "error unmarshalling GeoResult: error unmarshalling property 'rows' as []GeoResultRow: "},
      {"PostGeoCleanup",
       [&](PelorinV1& c, std::string* e) {
         // The number 1 does not count as true, just as the text "yes" did not in the DeleteIndex
         // row.
         return run(c.PostGeoCleanup(NewPostGeoCleanupOptions("d").get()), e);
       },
       R"({"ok":1})", "error unmarshalling Ok: error unmarshalling property 'ok': "},
      {"GetGeoIndexInformation",
       [&](PelorinV1& c, std::string* e) {
         return run(c.GetGeoIndexInformation(NewGetGeoIndexInformationOptions("d", "x", "i").get()),
                    e);
       },
       R"({"geo_index":[],"name":"n"})",
       "error unmarshalling GeoIndexInformation: error unmarshalling property 'geo_index'"},
      {"GetReplicationDocument",
       [&](PelorinV1& c, std::string* e) {
         return run(c.GetReplicationDocument(NewGetReplicationDocumentOptions("r").get()), e);
       },
       R"({"source":{"url":7}})",
       "error unmarshalling ReplicationDocument: error unmarshalling property 'source' as "
       "ReplicationDatabase: error unmarshalling property 'url': "},
      {"PutReplicationDocument",
       [&](PelorinV1& c, std::string* e) {
         // The boolean in quotation marks is a text, and it is not read as true. The id before it
         // is fine, but no partly filled model is returned.
         return run(
             c.PutReplicationDocument(NewPutReplicationDocumentOptions("r", TwoEnds()).get()), e);
       },
       R"({"id":"r","ok":"true"})",
       "error unmarshalling DocumentResult: error unmarshalling property 'ok': "},
      {"DeleteReplicationDocument",
       [&](PelorinV1& c, std::string* e) {
         return run(c.DeleteReplicationDocument(NewDeleteReplicationDocumentOptions("r").get()), e);
       },
       R"({"id":false})",
       "error unmarshalling DocumentResult: error unmarshalling property 'id': "},
      {"PostReplicate",
       [&](PelorinV1& c, std::string* e) {
         return run(c.PostReplicate(NewPostReplicateOptions(TwoEnds()).get()), e);
       },
       R"({"history":[{"docs_read":"2"}],"ok":true})",
       "error unmarshalling ReplicationResult: error unmarshalling property 'history' as "
       "[]ReplicationHistory: "},
      {"GetSchedulerDocs",
       [&](PelorinV1& c, std::string* e) {
         // The property has the right JSON type and fails because the text is not a time. A change
         // to plain texts for the times would make this row fail.
         return run(c.GetSchedulerDocs(NewGetSchedulerDocsOptions().get()), e);
       },
       R"({"total_rows":1,"docs":[{"last_updated":"yesterday"}]})",
       "error unmarshalling SchedulerDocsResult: error unmarshalling property 'docs' as "
       "[]SchedulerDocument: "},
      {"GetSchedulerDocument",
       [&](PelorinV1& c, std::string* e) {
         // A fraction is refused for a counter, and the error names the property directly, since
         // it belongs to the top-level model.
         return run(c.GetSchedulerDocument(NewGetSchedulerDocumentOptions("r").get()), e);
       },
       R"({"error_count":-1.5})",
       "error unmarshalling SchedulerDocument: error unmarshalling property 'error_count': "},
      {"GetSchedulerJobs",
       [&](PelorinV1& c, std::string* e) {
         return run(c.GetSchedulerJobs(NewGetSchedulerJobsOptions().get()), e);
       },
       R"({"total_rows":"1"})",
       "error unmarshalling SchedulerJobsResult: error unmarshalling property 'total_rows': "},
      {"GetSchedulerJob",
       [&](PelorinV1& c, std::string* e) {
         return run(c.GetSchedulerJob(NewGetSchedulerJobOptions("j").get()), e);
       },
       R"({"history":[{"timestamp":12}]})",
       "error unmarshalling SchedulerJob: error unmarshalling property 'history' as "
       "[]SchedulerJobEvent: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is a success, so it is the decoding step alone that makes the call fail.
    server_.Enqueue(CannedResponse::Json(200, c.body));
    std::string error;
    auto response = c.call(*client_, &error);
    EXPECT_THAT(error, StartsWith(c.error_start));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->StatusCode, 200);
    // The result is still the decoded JSON, not a model.
    ASSERT_NE(response->GetResultAsMap(), nullptr);
    // Both sides go through the same writer, so differences in spacing do not matter. The
    // comparison proves that the served content was kept in full.
    EXPECT_EQ(platform::json::Write(*response->GetResultAsMap()).value,
              platform::json::Write(Value(c.body)).value);
  }
  // An empty body and a JSON null give the recipe's text.
  for (const char* body : {"", "null"}) {
    SCOPED_TRACE(body);
    server_.Enqueue(CannedResponse::Json(200, body));
    auto r = client_->GetSchedulerJob(NewGetSchedulerJobOptions("j").get());
    // Both bodies leave nothing to decode, and they give the same message; it names no model,
    // unlike the errors in the table above.
    EXPECT_EQ(r.error.Message(), "input to unmarshall is nil");
    EXPECT_EQ(r.result, nullptr);
    EXPECT_NE(r.response, nullptr);
  }
  // A stream variant decodes nothing: even a body that is not JSON comes back as it is.
  server_.Enqueue(CannedResponse::Text(200, "not json", "application/json"));
  // The answer claims to be JSON by its content type and is not, which shows that the stream
  // variant does not look at the type either.
  Outcome stream = OfStream(client_->GetGeoAsStream(NewGetGeoOptions("d", "x", "i").get()));
  EXPECT_EQ(stream.error, "");
  EXPECT_EQ(stream.result, "not json");
}

// ------------------------------------------------------------------------------------------
// Header rules

TEST_F(QueryOperationsTest, CallerHeadersAndTheOperationsOwnLines) {
  // A JSON operation replaces the caller's "Accept"; a HEAD operation sends it unchanged.
  const std::map<std::string, std::string> mine = {{"Accept", "text/html"}, {"X-Mine", "1"}};
  server_.Enqueue(CannedResponse::Json(200, kSchedulerJob));
  ASSERT_TRUE(client_->GetSchedulerJob(NewGetSchedulerJobOptions("j")->SetHeaders(mine)).ok());
  EXPECT_EQ(server_.last().Header("Accept"), kJson);
  // The count rules out that the caller's line was kept and the operation's added beside it. A
  // lookup by name alone would not necessarily show a second line.
  EXPECT_EQ(server_.last().HeaderCount("Accept"), 1u);
  EXPECT_EQ(server_.last().Header("X-Mine"), "1");
  // One round for each HEAD operation of this area, chosen by the index.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    server_.Enqueue(CannedResponse::Text(200, ""));
    // The conditional expression works because the three operations share one result type. Each
    // record is a temporary that lives until this statement is complete, which covers the call.
    HeadResult r =
        i == 0 ? client_->HeadSchedulerJob(NewHeadSchedulerJobOptions("j")->SetHeaders(mine))
        : i == 1
            ? client_->HeadSchedulerDocument(NewHeadSchedulerDocumentOptions("r")->SetHeaders(mine))
            : client_->HeadReplicationDocument(
                  NewHeadReplicationDocumentOptions("r")->SetHeaders(mine));
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(server_.last().Header("Accept"), "text/html");
    EXPECT_EQ(server_.last().HeaderCount("Accept"), 1u);
  }
  // The operation's If-Match comes after the caller's headers and replaces one of that name.
  server_.Enqueue(CannedResponse::Json(200, R"({"id":"r","ok":true})"));
  auto o = NewDeleteReplicationDocumentOptions("r");
  // The caller's map already has a line of the same name, so the request shows which of the two is
  // used: the value of the dedicated setter.
  o->SetHeaders({{"If-Match", "caller"}})->SetIfMatch("1-a");
  ASSERT_TRUE(client_->DeleteReplicationDocument(o.get()).ok());
  EXPECT_EQ(server_.last().Header("If-Match"), "1-a");
  EXPECT_EQ(server_.last().HeaderCount("If-Match"), 1u);
}

// Compression is on for a new client, and the exchange tables compare bodies after unpacking. Here
// it is switched off first, so the bytes received are compared as they arrived, and no
// Content-Encoding may be announced for them.
TEST_F(QueryOperationsTest, BodiesGoUncompressedWhenCompressionIsOff) {
  client_->SetEnableGzipCompression(false);
  server_.Enqueue(CannedResponse::Json(200, kFindAnswer));
  ASSERT_TRUE(
      client_->PostPartitionFind(NewPostPartitionFindOptions("d", "p", Object(R"({"a":1})")).get())
          .ok());
  EXPECT_EQ(server_.last().body, "{\"selector\":{\"a\":1}}\n");
  EXPECT_EQ(server_.last().Header("Content-Encoding"), std::nullopt);
}

// The stream is handed over unread: the client holds none of it, and the bytes arrive as the
// caller reads them.
TEST_F(QueryOperationsTest, StreamVariantHandsOverTheOpenBody) {
  // 1 << 20 gives 1,048,576 bytes. The content is not valid JSON, which does not matter because
  // nothing decodes it.
  std::string big(1 << 20, 'x');
  server_.Enqueue(CannedResponse::Json(200, big));
  auto r = client_->PostSearchAsStream(NewPostSearchOptions("d", "x", "i", "q").get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_NE(r.result, nullptr);
  ASSERT_NE(r.response, nullptr);
  // The detailed response has status and headers but no copy of the body, so the stream is the one
  // place to get the bytes from.
  EXPECT_EQ(r.response->RawResult, std::nullopt);
  char first[16];
  // A read may return fewer bytes than there is room for, so the test asks for at least one and
  // not for sixteen.
  auto got = r.result->Read(first, sizeof first);
  ASSERT_GT(got.n, 0u);
  std::string rest;
  // The returned error converts to true on failure, hence the negation. Reading goes on where the
  // first read stopped.
  ASSERT_FALSE(platform::io::ReadAll(*r.result, &rest));
  // The first piece and the rest add up to the full size, so no byte was lost or delivered twice
  // between the two ways of reading.
  EXPECT_EQ(got.n + rest.size(), big.size());
  // The caller owns the open body and closes it when done with reading.
  r.result->Close();
}

// ------------------------------------------------------------------------------------------
// The IAM API key of a replication database is a secret.

class CapturingLogger : public core::Logger {
 public:
  // Reports the most detailed level needed here, since the dump of requests and answers is written
  // at debug level.
  core::LogLevel GetLogLevel() const override { return core::LevelDebug; }
  // Ignores the new level, so nothing that runs during the test can silence the log and make the
  // search for keys succeed on an empty text.
  void SetLogLevel(core::LogLevel) override {}
  bool IsLogLevelEnabled(core::LogLevel level) const override { return level <= core::LevelDebug; }
  // Appends each message with a newline after it, so that the end of one and the start of the next
  // do not run together and form a text that was never logged. The lock is there because messages
  // may come from another thread than the test's.
  void LogText(core::LogLevel, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(text);
    text_ += '\n';
  }
  // Returns a copy made under the lock, so the caller can search it while further messages are
  // being appended.
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  // Guards text_ in both the writing and the reading method.
  std::mutex mu_;
  std::string text_;
};

// Records the debug output of four exchanges and searches it for the keys. They appear in requests
// that succeed, in one that is refused and in an answer, so the masking is tested in both
// directions.
TEST_F(QueryOperationsTest, ApiKeysStayOutOfTheDebugDump) {
  auto logger = std::make_shared<CapturingLogger>();
  // The logger is shared by the whole process, so the current one is kept and put back after the
  // calls.
  auto previous = core::GetLogger();
  core::SetLogger(logger);
  client_->SetEnableGzipCompression(false);  // the body goes out as readable JSON
  auto doc = TwoEnds();
  doc->Source->Auth = std::make_shared<ReplicationDatabaseAuth>();
  // The two ends get different keys. If just one of them were masked in the dump, the search below
  // would tell which.
  doc->Source->Auth->Iam = NewReplicationDatabaseAuthIam("key-source-1").value;
  doc->Target->Auth = std::make_shared<ReplicationDatabaseAuth>();
  doc->Target->Auth->Iam = NewReplicationDatabaseAuthIam("key-target-1").value;

  server_.Enqueue(CannedResponse::Json(201, R"({"id":"r","ok":true,"rev":"1-a"})"));
  auto put = client_->PutReplicationDocument(NewPutReplicationDocumentOptions("r", doc).get());
  server_.Enqueue(CannedResponse::Json(200, R"({"id":"r","ok":true})"));
  auto post = client_->PostReplicate(NewPostReplicateOptions(doc).get());
  // This answer brings a third key, one that the client did not send. It checks that bodies
  // received are masked as well as those sent.
  server_.Enqueue(CannedResponse::Json(200, kReplicationDoc));
  auto got = client_->GetReplicationDocument(NewGetReplicationDocumentOptions("r").get());
  // The refused request has both keys in its body, and its error text is examined too.
  server_.Enqueue(CannedResponse::Json(400, R"({"error":"bad_request","reason":"no"})"));
  auto refused = client_->PostReplicate(NewPostReplicateOptions(doc).get());
  // Restored before the first assertion: a failing ASSERT leaves the function at once and would
  // otherwise keep this logger in place for the tests that follow.
  core::SetLogger(previous);

  ASSERT_TRUE(put.ok()) << put.error.Message();
  ASSERT_TRUE(post.ok()) << post.error.Message();
  ASSERT_TRUE(got.ok()) << got.error.Message();
  EXPECT_EQ(refused.error.Message(), "bad_request");
  // The keys went out and came back ...
  EXPECT_THAT(server_.requests()[0].body, HasSubstr(R"("api_key":"key-source-1")"));
  ASSERT_NE(got.result->Target->Auth, nullptr);
  // The caller gets the real key in the decoded model. Masking applies to the log alone and does
  // not alter the data.
  EXPECT_EQ(got.result->Target->Auth->Iam->ApiKey, "key-1");
  // ... but no dump shows them; the rest of the request body is shown.
  const std::string dumped = logger->text();
  // Proves first that a dump was written at all. Without this the checks for absent keys would
  // pass on an empty log.
  EXPECT_THAT(dumped, HasSubstr("PUT /_replicator/r HTTP/1.1"));
  EXPECT_THAT(dumped, HasSubstr(R"("api_key":"[REDACTED]")"));
  EXPECT_THAT(dumped, HasSubstr(R"("url":"http://example.test/a")"));
  // Looks for each key separately, because none of the three texts is part of another.
  for (const char* secret : {"key-source-1", "key-target-1", "key-1"}) {
    EXPECT_THAT(dumped, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(refused.error.Message(), Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
