// The result models by kind (closed records, nested lists and maps, any-valued members, bytes,
// date-times), the request-only models, the validating constructors, the option records'
// constructors and setters, and answers that do not fit their models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/unmarshal.h"
#include "core/validation.h"
#include "pelorin-client/pelorinv1/generated/documents_models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/generated/results_r_v_models.h"
#include "pelorin-client/pelorinv1/model_test_support.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

namespace pelorin_client::pelorinv1 {
namespace {

using model_testing::DecodeText;
using model_testing::EncodeText;
using model_testing::ParseOrDie;
using model_testing::RoundTrip;
using platform::json::Json;
using ::testing::HasSubstr;

using model_testing::EncodeCase;
using model_testing::FailureCase;
using model_testing::Into;
using model_testing::RoundTripCase;
using model_testing::RunCases;
using model_testing::Through;

// ---------------------------------------------------------------------------------------------
// Round trips, one table per kind of model.

TEST(ModelKinds, ClosedRecords) {
  // Each row holds a name, a decoder, an answer and the text that the decoded model writes back.
  // The two texts differ where the model has rules of its own: members come out in the model's
  // order and not the answer's, unknown ones such as the deleted flag of a row value are dropped,
  // and a required member that was absent is written as null while an absent optional one is left
  // out. So {} becomes {"id":null} for a DocumentResult, with no rev or ok.
  RunCases(std::vector<RoundTripCase>{
      {"write outcome", Through<DocumentResult>(UnmarshalDocumentResult),
       R"({"ok":true,"rev":"1-a","id":"doc-1"})", R"({"id":"doc-1","rev":"1-a","ok":true})"},
      {"write failure", Through<DocumentResult>(UnmarshalDocumentResult),
       R"({"id":"doc-1","error":"conflict","reason":"Document update conflict"})",
       R"({"id":"doc-1","error":"conflict","reason":"Document update conflict"})"},
      {"required member written as null", Through<DocumentResult>(UnmarshalDocumentResult), "{}",
       R"({"id":null})"},
      {"present false and 0 are written", Through<CorsInformation>(UnmarshalCorsInformation),
       R"({"origins":[],"enable_cors":false,"allow_credentials":true})",
       R"({"allow_credentials":true,"enable_cors":false,"origins":[]})"},
      {"all documents, empty", Through<AllDocsResult>(UnmarshalAllDocsResult),
       R"({"total_rows":0,"rows":[]})", R"({"total_rows":0,"rows":[]})"},
      {"all documents, nothing", Through<AllDocsResult>(UnmarshalAllDocsResult), "{}",
       R"({"total_rows":null,"rows":null})"},
      {"null row is a row with nothing set", Through<AllDocsResult>(UnmarshalAllDocsResult),
       R"({"total_rows":1,"rows":[null],"update_seq":"3-x"})",
       R"({"total_rows":1,"rows":[{"key":null}],"update_seq":"3-x"})"},
      {"unknown members ignored", Through<DocsResultRowValue>(UnmarshalDocsResultRowValue),
       R"({"rev":"1-a","deleted":true,"x":{"y":[1]}})", R"({"rev":"1-a"})"},
      {"database information with nested records",
       Through<DatabaseInformation>(UnmarshalDatabaseInformation),
       R"({"db_name":"db-1","update_seq":"5-x","doc_count":2,"doc_del_count":0,)"
       R"("cluster":{"n":3,"q":2,"r":2,"w":2},"props":{},"sizes":{"active":1,"external":2,"file":3},)"
       R"("compact_running":false,"disk_format_version":8,"uuid":"uuid-1"})",
       R"({"cluster":{"n":3,"q":2,"r":2,"w":2},"compact_running":false,"db_name":"db-1",)"
       R"("disk_format_version":8,"doc_count":2,"doc_del_count":0,"props":{},)"
       R"("sizes":{"active":1,"external":2,"file":3},"update_seq":"5-x","uuid":"uuid-1"})"},
      {"number of an execution time keeps its fraction",
       Through<ExecutionStats>(UnmarshalExecutionStats),
       R"({"execution_time_ms":1.5,"results_returned":2})",
       R"({"execution_time_ms":1.5,"results_returned":2,"total_docs_examined":null,)"
       R"("total_keys_examined":null,"total_quorum_docs_examined":null})"},
      {"integer number for a number member", Through<ExecutionStats>(UnmarshalExecutionStats),
       R"({"execution_time_ms":3})",
       R"({"execution_time_ms":3,"results_returned":null,"total_docs_examined":null,)"
       R"("total_keys_examined":null,"total_quorum_docs_examined":null})"},
      {"bulk get item with a document",
       Through<BulkGetResultDocument>(UnmarshalBulkGetResultDocument),
       R"({"ok":{"_id":"doc-1","x":1}})", R"({"ok":{"_id":"doc-1","x":1}})"},
      {"bulk get item with a failure",
       Through<BulkGetResultDocument>(UnmarshalBulkGetResultDocument),
       R"({"error":{"id":"doc-1","error":"not_found","reason":"missing"}})",
       R"({"error":{"id":"doc-1","error":"not_found","reason":"missing"}})"},
      {"session context under its camel-case key",
       Through<SessionInformation>(UnmarshalSessionInformation),
       R"({"ok":true,"info":{"authentication_handlers":["cookie"],"authenticated":"cookie"},)"
       R"("userCtx":{"name":"user-1","roles":["_admin"]}})",
       R"({"ok":true,"info":{"authenticated":"cookie","authentication_handlers":["cookie"]},)"
       R"("userCtx":{"name":"user-1","roles":["_admin"]}})"},
      {"session context under user_ctx is not read",
       Through<SessionInformation>(UnmarshalSessionInformation),
       R"({"ok":true,"user_ctx":{"name":"user-1","roles":[]}})",
       R"({"ok":true,"info":null,"userCtx":null})"},
      {"revision difference, nothing", Through<RevsDiff>(UnmarshalRevsDiff), "{}", "{}"},
      {"scheduler job, nothing", Through<SchedulerJob>(UnmarshalSchedulerJob), "{}",
       R"({"database":null,"doc_id":null,"history":null,"id":null,"info":null,"node":null,)"
       R"("pid":null,"source":null,"start_time":null,"target":null,"user":null})"},
      {"replication history keeps its time texts",
       Through<ReplicationHistory>(UnmarshalReplicationHistory),
       R"({"start_time":"Tue, 02 Jan 2024 03:04:05 GMT","end_time":"not a date"})",
       R"({"doc_write_failures":null,"docs_read":null,"docs_written":null,"end_last_seq":null,)"
       R"("end_time":"not a date","missing_checked":null,"missing_found":null,"recorded_seq":null,)"
       R"("session_id":null,"start_last_seq":null,"start_time":"Tue, 02 Jan 2024 03:04:05 GMT"})"},
      {"replication result with history", Through<ReplicationResult>(UnmarshalReplicationResult),
       R"({"ok":true,"session_id":"s-1","source_last_seq":"9-x","replication_id_version":4,)"
       R"("history":[]})",
       R"({"history":[],"ok":true,"replication_id_version":4,"session_id":"s-1","source_last_seq":"9-x"})"},
      {"partition information", Through<PartitionInformation>(UnmarshalPartitionInformation),
       R"({"db_name":"db-1","doc_count":1,"doc_del_count":0,"partition":"p-1",)"
       R"("partitioned_indexes":{"count":1,"indexes":{"search":0,"view":1},"limit":10},)"
       R"("sizes":{"active":5}})",
       R"({"db_name":"db-1","doc_count":1,"doc_del_count":0,"partition":"p-1",)"
       R"("partitioned_indexes":{"count":1,"indexes":{"search":0,"view":1},"limit":10},)"
       R"("sizes":{"active":5}})"},
  });
}

// Maps are written with their keys sorted, whatever order the answer had: doc-2 before doc-1 comes
// back as doc-1 before doc-2, and the shard ranges are swapped in the same way. Lists keep the
// order of the answer, as the revisions 1-a and 2-b do.
TEST(ModelKinds, NestedListsAndMaps) {
  RunCases(std::vector<RoundTripCase>{
      {"map of lists, empty", Through<MissingRevsResult>(UnmarshalMissingRevsResult),
       R"({"missing_revs":{}})", R"({"missing_revs":{}})"},
      {"map of lists", Through<MissingRevsResult>(UnmarshalMissingRevsResult),
       R"({"missing_revs":{"doc-2":[],"doc-1":["1-a","2-b"]}})",
       R"({"missing_revs":{"doc-1":["1-a","2-b"],"doc-2":[]}})"},
      {"shards", Through<ShardsInformation>(UnmarshalShardsInformation),
       R"({"shards":{"80000000-ffffffff":["node-2"],"00000000-7fffffff":["node-1","node-2"]}})",
       R"({"shards":{"00000000-7fffffff":["node-1","node-2"],"80000000-ffffffff":["node-2"]}})"},
      {"security: empty optional lists left out", Through<Security>(UnmarshalSecurity),
       R"({"admins":{"names":["user-1"],"roles":[]},"members":{},)"
       R"("pelorin":{"user-1":["_reader","_writer"]},"couchdb_auth_only":false})",
       R"({"admins":{"names":["user-1"]},"members":{},"pelorin":{"user-1":["_reader","_writer"]},)"
       R"("couchdb_auth_only":false})"},
      {"search result with groups and no rows", Through<SearchResult>(UnmarshalSearchResult),
       R"({"total_rows":2,"counts":{"color":{"red":1,"blue":1}},"ranges":{},)"
       R"("groups":[{"total_rows":1,"by":"red","rows":[{"id":"doc-1","fields":{"n":1,"s":"x"},)"
       R"("highlights":{"t":["<em>a</em>"]}}]}]})",
       R"({"total_rows":2,"counts":{"color":{"blue":1,"red":1}},)"
       R"("groups":[{"total_rows":1,"by":"red","rows":[{"fields":{"n":1,"s":"x"},)"
       R"("highlights":{"t":["\u003cem\u003ea\u003c/em\u003e"]},"id":"doc-1"}]}]})"},
      {"changes with lists of records", Through<ChangesResult>(UnmarshalChangesResult),
       R"({"last_seq":"3-x","pending":0,"results":[{"id":"doc-1","seq":"1-x",)"
       R"("changes":[{"rev":"1-a"},{"rev":"2-b"}],"deleted":true}]})",
       R"({"last_seq":"3-x","pending":0,"results":[{"changes":[{"rev":"1-a"},{"rev":"2-b"}],)"
       R"("deleted":true,"id":"doc-1","seq":"1-x"}]})"},
      {"database events", Through<DbUpdates>(UnmarshalDbUpdates),
       R"({"last_seq":"2-x","results":[{"db_name":"db-1","seq":"1-x","type":"created"}]})",
       R"({"last_seq":"2-x","results":[{"db_name":"db-1","seq":"1-x","type":"created"}]})"},
      {"bulk get results", Through<BulkGetResult>(UnmarshalBulkGetResult),
       R"({"results":[{"id":"doc-1","docs":[{"ok":{"_id":"doc-1"}},{}]}]})",
       R"({"results":[{"docs":[{"ok":{"_id":"doc-1"}},{}],"id":"doc-1"}]})"},
      {"queries of queries", Through<AllDocsQueriesResult>(UnmarshalAllDocsQueriesResult),
       R"({"results":[{"total_rows":0,"rows":[]},{}]})",
       R"({"results":[{"total_rows":0,"rows":[]},{"total_rows":null,"rows":null}]})"},
      {"scheduler jobs", Through<SchedulerJobsResult>(UnmarshalSchedulerJobsResult),
       R"({"total_rows":0,"jobs":[]})", R"({"total_rows":0,"jobs":[]})"},
      {"index list with index definitions",
       Through<IndexesInformation>(UnmarshalIndexesInformation),
       R"({"total_rows":1,"indexes":[{"ddoc":"_design/d","name":"i","type":"text",)"
       R"("def":{"default_analyzer":{"name":"standard","stopwords":["a"]},)"
       R"("default_field":{"enabled":true,"analyzer":{"name":"keyword"}},"index_array_lengths":false,)"
       R"("partial_filter_selector":{"x":{"$exists":true}},"fields":[{"color":"string"}]}}]})",
       R"({"total_rows":1,"indexes":[{"ddoc":"_design/d","def":{"default_analyzer":{"name":"standard",)"
       R"("stopwords":["a"]},"default_field":{"analyzer":{"name":"keyword"},"enabled":true},)"
       R"("fields":[{"color":"string"}],"index_array_lengths":false,)"
       R"("partial_filter_selector":{"x":{"$exists":true}}},"name":"i","type":"text"}]})"},
  });
}

// A member that takes any JSON value keeps the kind it came with, with object keys sorted at each
// level: seeds with b before a is written with a before b. False, {} and [] are values like others
// and are not taken for absence. A null inside a list or a map, such as the last element of b or
// the field n of the search row, is kept in its place.
TEST(ModelKinds, AnyValuedMembers) {
  RunCases(std::vector<RoundTripCase>{
      {"seeds object, keys sorted", Through<UpInformation>(UnmarshalUpInformation),
       R"({"seeds":{"b":[1,true,null],"a":"x"},"status":"ok"})",
       R"({"seeds":{"a":"x","b":[1,true,null]},"status":"ok"})"},
      {"seeds number", Through<UpInformation>(UnmarshalUpInformation),
       R"({"seeds":3,"status":"ok"})", R"({"seeds":3,"status":"ok"})"},
      {"seeds null is absent", Through<UpInformation>(UnmarshalUpInformation),
       R"({"seeds":null,"status":"ok"})", R"({"seeds":null,"status":"ok"})"},
      {"view row keys of every kind", Through<ViewResult>(UnmarshalViewResult),
       R"({"total_rows":4,"rows":[{"id":"doc-1","key":["a",1],"value":null},)"
       R"({"key":"k","value":{"rev":"1-a"}},{"key":2.5,"value":false},{"key":{},"value":[]}]})",
       R"({"total_rows":4,"rows":[{"id":"doc-1","key":["a",1],"value":null},)"
       R"({"key":"k","value":{"rev":"1-a"}},{"key":2.5,"value":false},{"key":{},"value":[]}]})"},
      {"explain result", Through<ExplainResult>(UnmarshalExplainResult),
       R"({"dbname":"db-1","fields":[],"limit":25,"skip":0,"opts":{"r":[49],"conflicts":false},)"
       R"("selector":{"color":{"$eq":"red"}},"range":{"start_key":["red"],"end_key":["red",{}]},)"
       R"("index":{"ddoc":null,"name":"_all_docs","type":"special","def":{"fields":[{"_id":"asc"}]}}})",
       R"({"dbname":"db-1","fields":[],"index":{"ddoc":null,"def":{"fields":[{"_id":"asc"}]},)"
       R"("name":"_all_docs","type":"special"},"limit":25,"opts":{"conflicts":false,"r":[49]},)"
       R"("range":{"end_key":["red",{}],"start_key":["red"]},"selector":{"color":{"$eq":"red"}},"skip":0})"},
      {"any values in a map of a search row", Through<SearchResultRow>(UnmarshalSearchResultRow),
       R"({"id":"doc-1","fields":{"z":[1,"a"],"a":{"y":1,"b":2},"n":null}})",
       R"({"fields":{"a":{"b":2,"y":1},"n":null,"z":[1,"a"]},"id":"doc-1"})"},
  });
}

// Numbers inside any-valued members are held as floating point even where the answer has an
// integer, so code that reads them cannot count on exact integers beyond 2^53. The round-trip
// tables do not reveal this, because a double with a whole value is written without a fraction:
// 1.0 comes back as 1.
TEST(ModelKinds, AnyValuedNumbersAreDoubles) {
  std::shared_ptr<ViewResultRow> row;
  ASSERT_TRUE(
      DecodeText(R"({"key":[1,9007199254740993],"value":{"n":7}})", &row, UnmarshalViewResultRow)
          .ok());
  // The checks below dereference Key, and dereferencing an empty optional is undefined, so the
  // test has to stop here when the member is unset.
  ASSERT_TRUE(row->Key.has_value());
  EXPECT_TRUE((*row->Key)[0].is_number_float());
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. It lies midway between two doubles
  // and rounds to the one with the even significand, 9007199254740992. An integer converted by
  // get<double>() would give the same number, so it is the is_number_float checks around this line
  // that tell how a number is stored.
  EXPECT_EQ((*row->Key)[1].get<double>(), 9007199254740992.0);
  EXPECT_TRUE((*row->Value)["n"].is_number_float());

  // A null for the whole member is not held as a JSON null but leaves the optional empty. The view
  // rows above cannot tell the two apart, since the text written back has null in either case; a
  // caller must test has_value() before it dereferences Value.
  std::shared_ptr<ViewResultRow> null_value;
  ASSERT_TRUE(DecodeText(R"({"key":"k","value":null})", &null_value, UnmarshalViewResultRow).ok());
  EXPECT_FALSE(null_value->Value.has_value());
}

// The bytes are base64 text in JSON and raw bytes in the model. Absent and empty are kept apart:
// without a data member none is written back, while "data":"" is present with no bytes in it and
// is written as "" again.
TEST(ModelKinds, Bytes) {
  RunCases(std::vector<RoundTripCase>{
      {"base64 text", Through<Attachment>(UnmarshalAttachment), R"({"data":"aGVsbG8="})",
       R"({"data":"aGVsbG8="})"},
      {"bytes that are not text", Through<Attachment>(UnmarshalAttachment),
       R"({"data":"/wD+","length":3})", R"({"data":"/wD+","length":3})"},
      {"no data", Through<Attachment>(UnmarshalAttachment), R"({"stub":true})", R"({"stub":true})"},
      {"empty data is present", Through<Attachment>(UnmarshalAttachment), R"({"data":""})",
       R"({"data":""})"},
  });
  std::shared_ptr<Attachment> attachment;
  ASSERT_TRUE(DecodeText(R"({"data":"/wD+"})", &attachment, UnmarshalAttachment).ok());
  // Each base64 character carries six bits: '/', 'w', 'D' and '+' are 63, 48, 3 and 62, which
  // together make the three bytes ff 00 fe. The zero byte in the middle shows that the length
  // comes from the container and not from a terminator, and ff and fe cannot occur in UTF-8 text.
  EXPECT_EQ(attachment->Data, (core::Bytes{0xff, 0x00, 0xfe}));

  // A record filled by hand is encoded by the same rules as a decoded one. Data is set first, yet
  // content_type is written first, since the order of the output is that of the model and not that
  // of the assignments. Two bytes fill only three base64 characters, so one '=' pads the group to
  // four.
  Attachment built;
  built.Data = core::Bytes{'h', 'i'};
  built.ContentType = "text/plain";
  EXPECT_EQ(EncodeText(built), R"({"content_type":"text/plain","data":"aGk="})");
}

// Date-times are normalised on the way in and written in UTC with three digits of milliseconds,
// even when the answer had none. An offset is subtracted: 03:04:05+02:00 becomes 01:04:05.000Z. A
// time with no zone is read as UTC, so "2024-01-02 03:04:05" keeps its hour. Digits below the
// millisecond are lost, which means that writing a decoded time back does not always restore the
// text of the answer.
TEST(ModelKinds, DateTimes) {
  RunCases(std::vector<RoundTripCase>{
      {"job event in UTC", Through<SchedulerJobEvent>(UnmarshalSchedulerJobEvent),
       R"({"timestamp":"2024-01-02T03:04:05Z","type":"started"})",
       R"({"timestamp":"2024-01-02T03:04:05.000Z","type":"started"})"},
      {"offset converted to UTC", Through<SchedulerJobEvent>(UnmarshalSchedulerJobEvent),
       R"({"timestamp":"2024-01-02T03:04:05+02:00","type":"t"})",
       R"({"timestamp":"2024-01-02T01:04:05.000Z","type":"t"})"},
      {"fraction kept to milliseconds", Through<SchedulerJobEvent>(UnmarshalSchedulerJobEvent),
       R"({"timestamp":"2024-01-02T03:04:05.123456Z","type":"t"})",
       R"({"timestamp":"2024-01-02T03:04:05.123Z","type":"t"})"},
      {"layout without zone", Through<SchedulerJobEvent>(UnmarshalSchedulerJobEvent),
       R"({"timestamp":"2024-01-02 03:04:05","type":"t"})",
       R"({"timestamp":"2024-01-02T03:04:05.000Z","type":"t"})"},
      {"scheduler document", Through<SchedulerDocument>(UnmarshalSchedulerDocument),
       R"({"database":"_replicator","doc_id":"rep-1","error_count":0,"id":"job-1",)"
       R"("info":{"changes_pending":0,"checkpointed_source_seq":"5-x"},)"
       R"("last_updated":"2024-03-04T05:06:07Z","start_time":"2024-03-04T05:00:00Z",)"
       R"("state":"running","source":"https://example.test/a"})",
       R"({"database":"_replicator","doc_id":"rep-1","error_count":0,"id":"job-1",)"
       R"("info":{"changes_pending":0,"checkpointed_source_seq":"5-x"},)"
       R"("last_updated":"2024-03-04T05:06:07.000Z","source":"https://example.test/a",)"
       R"("start_time":"2024-03-04T05:00:00.000Z","state":"running"})"},
  });
  // The table above compares texts only; here the decoded value itself is compared, so that a
  // wrong offset cannot hide behind a matching mistake in the encoder.
  std::shared_ptr<SchedulerJobEvent> event;
  ASSERT_TRUE(
      DecodeText(R"({"timestamp":"2024-01-02T03:04:05+02:00"})", &event, UnmarshalSchedulerJobEvent)
          .ok());
  ASSERT_TRUE(event->Timestamp.has_value());
  // The time is given to FromUTC as 01:04:05, two hours before the clock time in the answer,
  // because the +02:00 offset has already been applied.
  EXPECT_EQ(*event->Timestamp, core::DateTime::FromUTC(2024, 1, 2, 1, 4, 5));
}

// ---------------------------------------------------------------------------------------------
// Request-only models: members in field order, optional ones only when set.

TEST(ModelKinds, RequestOnlyModels) {
  // These rows have no answer to decode: each function builds a record, encodes it and returns the
  // text. A member is set in one order and written in another, so the expected texts fix the
  // model's order. For a view query that is limit, key, keys, reduce, startkey, although Reduce is
  // assigned first.
  RunCases(std::vector<EncodeCase>{
      {"view query with any-valued keys",
       [] {
         ViewQuery q;
         // False here and 0 for Limit below are values that were set, so both are written. The
         // encoder goes by whether the optional holds something, not by whether the value is zero;
         // dropping them would leave the server to apply its own defaults.
         q.Reduce = false;
         // The numbers are given as doubles and come out as 1 with no fraction, the same form that
         // decoded any-valued numbers take.
         q.Keys = std::vector<Json>{Json::array({Json("a"), Json(1.0)}), Json("b")};
         // The object is built with z before a and written with a before z. The null for a stays,
         // since it lies inside the value and does not mean that Key is unset.
         q.Key = Json::object({{"z", 1.0}, {"a", nullptr}});
         q.Limit = 0;
         q.Startkey = Json("<s>");
         return EncodeText(q);
       },
       R"({"limit":0,"key":{"a":null,"z":1},"keys":[["a",1],"b"],"reduce":false,"startkey":"\u003cs\u003e"})"},
      {"view query with nothing set", [] { return EncodeText(ViewQuery{}); }, "{}"},
      // A present empty key list asks for no rows; left out, it would ask for all of them.
      {"view query with an empty key list",
       [] {
         ViewQuery q;
         // Called without arguments, emplace() puts an empty vector into the optional, so Keys has
         // a value of length zero. Leaving the optional untouched would drop the member from the
         // text, as the row with nothing set shows.
         q.Keys.emplace();
         return EncodeText(q);
       },
       R"({"keys":[]})"},
      {"all-documents query",
       [] {
         AllDocsQuery q;
         q.Keys = std::vector<std::string>{"doc-1"};
         q.IncludeDocs = true;
         q.Endkey = "z";
         q.Descending = false;
         return EncodeText(q);
       },
       R"({"descending":false,"include_docs":true,"endkey":"z","keys":["doc-1"]})"},
      {"bulk get document without id",
       [] {
         BulkGetQueryDocument d;
         // An optional list that is set but empty is left out here: the expected text has no
         // member for it. This is the opposite of the empty Keys of a view query, so whether an
         // empty list survives depends on the member and has to be checked for each one.
         d.OpenRevs = std::vector<std::string>{};
         // The id is deliberately not set. It is a required member, so it still appears, as null,
         // and it comes before rev.
         d.Rev = "1-a";
         return EncodeText(d);
       },
       R"({"id":null,"rev":"1-a"})"},
      {"bulk documents",
       [] {
         BulkDocs bulk;
         // Docs is required and unset, which gives "docs":null and not an empty list. The encoder
         // does not validate; it writes an incomplete record as it stands, and the check for
         // required members belongs to the constructors and to ValidateStruct.
         bulk.NewEdits = false;
         return EncodeText(bulk);
       },
       R"({"docs":null,"new_edits":false})"},
  });
}

// ---------------------------------------------------------------------------------------------
// Validating constructors.

std::shared_ptr<ReplicationDatabase> End(const char* url) {
  // The record is made directly and not through NewReplicationDatabase, which takes the url as an
  // argument, so that an end without a url can be built for the failing cases.
  auto end = std::make_shared<ReplicationDatabase>();
  // A null argument leaves URL unset, which validation reports as a missing required member. An
  // empty string would be different: it is set, and a present empty url passes the check.
  if (url != nullptr) end->URL = url;
  return end;
}

// Puts the outcome of a constructor into one text, the message or "ok", then " | ", then the
// encoded record. Both halves are needed because a constructor whose validation fails still hands
// back the record it filled, and the tables check that record too.
template <class M>
std::string Made(const platform::error::Outcome<std::shared_ptr<M>>& made) {
  // This has to come before the record is encoded, as the next line dereferences the pointer. No
  // row of the table expects this text, so a constructor that returned nothing on failure would
  // show up as a mismatch.
  if (made.value == nullptr) return "no record";
  return (made.error ? made.error.Message() : std::string("ok")) + " | " + EncodeText(*made.value);
}

// The heading of a failed validation; the failures follow it, one to a line. It is a plain
// pointer, so the rows wrap it in std::string before they add a literal, since two character
// pointers cannot be added.
constexpr const char* kRequired = "required parameters failed validation:\n";

// Required means present, not filled: an empty url, an empty user name and an empty list of ids or
// roles pass, while std::nullopt or a null pointer fails. The text after the bar shows what the
// record holds at that point. A list given as std::nullopt is written as null, but a source or
// target that is missing from a replication document is left out.
TEST(ModelConstructors, Table) {
  // The check descends through nested records, and the key in the message is the path to the
  // member that failed, as in ReplicationDocument.Source.Auth.Iam.ApiKey. Failures are collected
  // and not cut off at the first one: a document with neither end names Source and then Target. It
  // does not descend into the elements of a list.
  RunCases(std::vector<EncodeCase>{
      {"replication document",
       [] {
         return Made(
             NewReplicationDocument(End("https://example.test/a"), End("https://example.test/b")));
       },
       R"(ok | {"source":{"url":"https://example.test/a"},"target":{"url":"https://example.test/b"}})"},
      {"replication document without target",
       [] { return Made(NewReplicationDocument(End("https://example.test/a"), nullptr)); },
       std::string(kRequired) +
           "Key: 'ReplicationDocument.Target' Error:Field validation for 'Target' failed on the "
           "'required' tag | {\"source\":{\"url\":\"https://example.test/a\"}}"},
      {"replication document whose source lacks its url",
       [] { return Made(NewReplicationDocument(End(nullptr), End("https://example.test/b"))); },
       std::string(kRequired) +
           "Key: 'ReplicationDocument.Source.URL' Error:Field validation for 'URL' failed on the "
           "'required' tag | "
           R"({"source":{"url":null},"target":{"url":"https://example.test/b"}})"},
      {"replication document whose source credentials lack the key",
       [] {
         auto source = End("https://example.test/a");
         // Both nested records have to exist for the check to reach the key, so each is created
         // empty and linked in turn. The url and the other end are valid, which leaves the missing
         // ApiKey as the one failure in the message.
         source->Auth = std::make_shared<ReplicationDatabaseAuth>();
         source->Auth->Iam = std::make_shared<ReplicationDatabaseAuthIam>();
         return Made(NewReplicationDocument(source, End("https://example.test/b")));
       },
       std::string(kRequired) +
           "Key: 'ReplicationDocument.Source.Auth.Iam.ApiKey' Error:Field validation for "
           "'ApiKey' failed on the 'required' tag | "
           R"({"source":{"auth":{"iam":{"api_key":null}},"url":"https://example.test/a"},)"
           R"("target":{"url":"https://example.test/b"}})"},
      {"replication document with neither end",
       [] { return Made(NewReplicationDocument(nullptr, nullptr)); },
       std::string(kRequired) +
           "Key: 'ReplicationDocument.Source' Error:Field validation for 'Source' failed on the "
           "'required' tag\nKey: 'ReplicationDocument.Target' Error:Field validation for "
           "'Target' failed on the 'required' tag | {}"},
      {"replication end with empty url", [] { return Made(NewReplicationDatabase("")); },
       R"(ok | {"url":""})"},
      {"credentials", [] { return Made(NewReplicationDatabaseAuthIam("key-1")); },
       R"(ok | {"api_key":"key-1"})"},
      {"revisions without ids", [] { return Made(NewRevisions(std::nullopt, 3)); },
       std::string(kRequired) +
           "Key: 'Revisions.Ids' Error:Field validation for 'Ids' failed on the 'required' tag "
           R"(| {"ids":null,"start":3})"},
      {"revisions with empty ids", [] { return Made(NewRevisions(std::vector<std::string>{}, 0)); },
       R"(ok | {"ids":[],"start":0})"},
      {"user context without roles", [] { return Made(NewUserContext("user-1", std::nullopt)); },
       std::string(kRequired) +
           "Key: 'UserContext.Roles' Error:Field validation for 'Roles' failed on the 'required' "
           R"(tag | {"name":"user-1","roles":null})"},
      {"user context with empty roles",
       [] { return Made(NewUserContext("", std::vector<std::string>{})); },
       R"(ok | {"name":"","roles":[]})"},
      {"bulk documents without a list", [] { return Made(NewBulkDocs(std::nullopt)); },
       std::string(kRequired) +
           "Key: 'BulkDocs.Docs' Error:Field validation for 'Docs' failed on the 'required' tag "
           R"(| {"docs":null})"},
      {"bulk documents: elements are not checked",
       [] { return Made(NewBulkDocs(std::vector<Document>{Document{}})); },
       R"(ok | {"docs":[{}]})"},
      {"bulk get document", [] { return Made(NewBulkGetQueryDocument("doc-1")); },
       R"(ok | {"id":"doc-1"})"},
      {"revision status", [] { return Made(NewDocumentRevisionStatus("1-a", "available")); },
       R"(ok | {"rev":"1-a","status":"available"})"},
      {"view", [] { return Made(NewDesignDocumentViewsMapReduce("function(d){}")); },
       R"(ok | {"map":"function(d){}"})"},
      {"geospatial index", [] { return Made(NewGeoIndexDefinition("function(d){}")); },
       R"(ok | {"index":"function(d){}"})"},
      {"search index", [] { return Made(NewSearchIndexDefinition("")); }, R"(ok | {"index":""})"},
  });
}

// The constructor keeps the caller's pointer to a model, so a change made later is seen through
// the new record, while a text is stored as a copy. The constructor's validation therefore says
// nothing about a nested model that is changed after the call.
TEST(ModelConstructors, ModelArgumentsAreSharedTextsCopied) {
  auto source = End("https://example.test/a");
  auto target = End("https://example.test/b");
  auto made = NewReplicationDocument(source, target);
  ASSERT_TRUE(made.ok());
  // Comparing the addresses proves the sharing; equal contents would also be found in a copy.
  EXPECT_EQ(made.value->Source.get(), source.get());
  source->URL = "https://example.test/changed";
  EXPECT_EQ(made.value->Source->URL, "https://example.test/changed");

  std::string url = "https://example.test/c";
  auto end = NewReplicationDatabase(url);
  // The record must still hold the first url after the caller's string has changed. If it kept a
  // reference or a view, this assignment would alter it.
  url = "changed";
  EXPECT_EQ(end.value->URL, "https://example.test/c");
}

// ---------------------------------------------------------------------------------------------
// Option records: constructors, setters, validation.

TEST(OptionRecordConstructors, TextsCopiedModelsAndStreamsShared) {
  // The same ownership rules hold for option records: texts are copied, while models and streams
  // are shared with the caller. Unlike the model constructors, these return the record itself and
  // not an outcome, so a missing or empty parameter is not reported here but when the record is
  // validated.
  std::string db = "db-1";
  auto get = NewGetDocumentOptions(db, "doc-1");
  db = "changed";
  EXPECT_EQ(get->Db, "db-1");
  EXPECT_EQ(get->DocID, "doc-1");
  // A parameter that the constructor does not take starts out absent, which is different from an
  // empty text, and the header map starts out empty.
  EXPECT_FALSE(get->Rev.has_value());
  EXPECT_TRUE(get->Headers.empty());

  // This document has neither source nor target, which NewReplicationDocument would report as an
  // error. The options constructor takes it without complaint, because it stores the pointer and
  // does not look into the model.
  auto doc = std::make_shared<ReplicationDocument>();
  auto put = NewPutReplicationDocumentOptions("rep-1", doc);
  EXPECT_EQ(put->ReplicationDocument.get(), doc.get());
  doc->Continuous = true;
  EXPECT_EQ(put->ReplicationDocument->Continuous, true);

  // The stream is held by pointer and not copied or read out, so reading it through either holder
  // moves the same position. Options that hold a stream which has been read to its end cannot send
  // the body again unless the stream is replaced.
  auto stream = platform::io::FromString("hello");
  auto attach = NewPutAttachmentOptions("db-1", "doc-1", "a.txt", stream, "text/plain");
  EXPECT_EQ(attach->Attachment.get(), stream.get());
  EXPECT_EQ(attach->ContentType, "text/plain");
  auto other = platform::io::FromString("other");
  // The setter replaces the pointer and returns the record, which allows the check to follow in
  // the same expression. The first stream is still alive here, held by the local variable.
  EXPECT_EQ(attach->SetAttachment(other)->Attachment.get(), other.get());
}

TEST(OptionRecordConstructors, SettersChainAndStorePresentValues) {
  auto options = NewGetDocumentOptions("db-1", "doc-1");
  std::string rev = "1-a";
  // Each setter returns a raw pointer to the record it was called on, which makes the chain
  // possible. That pointer owns nothing: it is valid only while options keeps the record alive, so
  // a chain must not be started on a temporary and its result kept.
  GetDocumentOptions* same = options->SetRev(rev)->SetConflicts(false)->SetHeaders({{"X-A", "1"}});
  // The caller's string changes after the call, so the check on Rev shows that the setter stored a
  // copy and not a reference.
  rev = "changed";
  EXPECT_EQ(same, options.get());
  EXPECT_EQ(options->Rev, "1-a");
  // False must be held as a present value and not confused with a parameter that was never set.
  // The test stops here if it is absent, because the next line dereferences the optional.
  ASSERT_TRUE(options->Conflicts.has_value());
  EXPECT_FALSE(*options->Conflicts);
  EXPECT_EQ(options->Headers.at("X-A"), "1");
  // A setter stores what it is given, even a text that validation will refuse. An empty database
  // name is reported later by ValidateStruct, with the 'ne' tag.
  options->SetDb("");
  EXPECT_EQ(options->Db, "");
}

// Checks the complete message of ValidateStruct for option records, including the order of the
// failures in it. The second argument of the call is the name that opens the message, while the
// keys inside it start with the name of the record's type.
TEST(OptionRecordValidation, Texts) {
  struct Case {
    const char* name;
    // The record is built inside the function, so it is made and destroyed during the call and
    // nothing outlives its row. An expected text that is empty means that validation must succeed.
    std::function<platform::error::Error()> validate;
    std::string expected;
  };
  const Case cases[] = {
      {"absent record",
       [] {
         // The null pointer needs its type spelled out, as the template takes the record type from
         // it. The message is a single line without the "failed validation" heading, because there
         // is no record whose members could be checked.
         return core::ValidateStruct(std::shared_ptr<GetDocumentOptions>(), "getDocumentOptions");
       },
       "getDocumentOptions cannot be nil"},
      {"empty path parameter",
       [] {
         // The constructor stores the empty text, so Db is present and passes 'required'; it then
         // fails the rule that it must not be empty, which has the tag 'ne'. The next row shows
         // the other case, a path parameter that was never set.
         return core::ValidateStruct(NewGetDocumentOptions("", "doc-1"), "getDocumentOptions");
       },
       "getDocumentOptions failed validation:\nKey: 'GetDocumentOptions.Db' Error:Field "
       "validation for 'Db' failed on the 'ne' tag"},
      {"absent path parameter",
       [] {
         // The record is made without its constructor, since the constructor takes both path texts
         // and would leave neither of them absent. It also shows that ValidateStruct accepts a
         // plain pointer besides the smart pointers of the other rows.
         GetDocumentOptions options;
         options.Db = "db-1";
         return core::ValidateStruct(&options, "getDocumentOptions");
       },
       "getDocumentOptions failed validation:\nKey: 'GetDocumentOptions.DocID' Error:Field "
       "validation for 'DocID' failed on the 'required' tag"},
      {"nested model checked by its own rules",
       [] {
         // The options have their required document, so the failures come from the document's own
         // rules. Their keys start at the options record and pass through the member name, which
         // tells the caller where in the request the gap lies.
         return core::ValidateStruct(
             NewPostReplicateOptions(std::make_shared<ReplicationDocument>()),
             "postReplicateOptions");
       },
       "postReplicateOptions failed validation:\n"
       "Key: 'PostReplicateOptions.ReplicationDocument.Source' Error:Field validation for "
       "'Source' failed on the 'required' tag\n"
       "Key: 'PostReplicateOptions.ReplicationDocument.Target' Error:Field validation for "
       "'Target' failed on the 'required' tag"},
      {"nested model two levels down",
       [] {
         // The constructor fails here, since the target has no url, and the test takes the record
         // from .value without looking at the error. This works because the record is returned
         // even then. The same gap is then found again from the options, with a path one step
         // longer.
         auto doc = NewReplicationDocument(End("https://example.test/a"), End(nullptr)).value;
         return core::ValidateStruct(NewPostReplicateOptions(doc), "postReplicateOptions");
       },
       "postReplicateOptions failed validation:\n"
       "Key: 'PostReplicateOptions.ReplicationDocument.Target.URL' Error:Field validation for "
       "'URL' failed on the 'required' tag"},
      {"elements of lists of models are not checked",
       [] {
         // The braces hold one query document that lacks its required id, and validation still
         // succeeds. A caller who wants the elements of a list checked has to do so for each
         // element; the next row shows that even a list with none counts as present.
         return core::ValidateStruct(NewPostBulkGetOptions("db-1", {BulkGetQueryDocument{}}),
                                     "postBulkGetOptions");
       },
       ""},
      {"empty required list counts as present",
       [] { return core::ValidateStruct(NewPostBulkGetOptions("db-1", {}), "postBulkGetOptions"); },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared and not just a part of it, so an additional failure or a
    // different order makes the row fail.
    EXPECT_EQ(c.validate().Message(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Answers that do not fit their models: an error naming the member, never a crash, and the
// result place as it was.

TEST(BadAnswers, FailNamingTheMember) {
  // Each level of nesting puts its own member name in front, outermost first, so a wrong rev deep
  // in a query result is traced through results, rows and value. A list of records is named as
  // []DocsResultRow and a map of records as map[string]Analyzer. Integers are strict: 1e3 is
  // refused though it is a whole number, and so is 9223372036854775808, one more than the largest
  // int64. With several bad members the model's field order decides: last_seq is reported although
  // results comes first in the answer.
  RunCases(std::vector<FailureCase>{
      {"text for an integer", Into<ActiveTask>(UnmarshalActiveTask), R"({"started_on":"5"})",
       "error unmarshalling property 'started_on': json: cannot unmarshal string into value of "
       "type int64"},
      {"fraction for an integer", Into<ExecutionStats>(UnmarshalExecutionStats),
       R"({"execution_time_ms":1.5,"results_returned":1.5})",
       "error unmarshalling property 'results_returned': json: cannot unmarshal number 1.5 into "
       "value of type int64"},
      {"exponent form for an integer", Into<ChangesResult>(UnmarshalChangesResult),
       R"({"last_seq":"1","pending":1e3})", "error unmarshalling property 'pending'"},
      {"integer beyond 64 bits", Into<ChangesResult>(UnmarshalChangesResult),
       R"({"pending":9223372036854775808})",
       "error unmarshalling property 'pending': json: cannot unmarshal number "
       "9223372036854775808 into value of type int64"},
      {"truth value for an integer", Into<DbsInfoResult>(UnmarshalDbsInfoResult),
       R"({"info":{"doc_count":true}})",
       "error unmarshalling property 'info' as DatabaseInformation: error unmarshalling "
       "property 'doc_count': json: cannot unmarshal bool into value of type int64"},
      {"number for a text", Into<DatabaseInformation>(UnmarshalDatabaseInformation),
       R"({"db_name":"db-1","update_seq":5})",
       "error unmarshalling property 'update_seq': json: cannot unmarshal number 5 into value of "
       "type string"},
      {"text for a truth value", Into<CorsInformation>(UnmarshalCorsInformation),
       R"({"enable_cors":"true"})",
       "error unmarshalling property 'enable_cors': json: cannot unmarshal string into value of "
       "type bool"},
      {"text for a number", Into<ExecutionStats>(UnmarshalExecutionStats),
       R"({"execution_time_ms":"fast"})",
       "error unmarshalling property 'execution_time_ms': json: cannot unmarshal string into "
       "value of type float64"},
      {"number inside a list of texts", Into<MembershipInformation>(UnmarshalMembershipInformation),
       R"({"all_nodes":["node-1",2]})", "error unmarshalling property 'all_nodes'"},
      {"object for a list of texts", Into<UuidsResult>(UnmarshalUuidsResult),
       R"({"uuids":{"a":"b"}})", "error unmarshalling property 'uuids'"},
      {"list for a map of lists", Into<MissingRevsResult>(UnmarshalMissingRevsResult),
       R"({"missing_revs":[["1-a"]]})", "error unmarshalling property 'missing_revs'"},
      {"inner map of the wrong kind", Into<SearchResult>(UnmarshalSearchResult),
       R"({"total_rows":1,"counts":{"color":{"red":"one"}}})",
       "error unmarshalling property 'counts'"},
      {"date-time in no accepted layout", Into<SchedulerDocument>(UnmarshalSchedulerDocument),
       R"({"database":"_replicator","last_updated":"yesterday"})",
       "error unmarshalling property 'last_updated'"},
      {"date-time as a number", Into<SchedulerJobEvent>(UnmarshalSchedulerJobEvent),
       R"({"timestamp":1700000000})", "error unmarshalling property 'timestamp'"},
      {"number for the text pid", Into<SchedulerJob>(UnmarshalSchedulerJob),
       R"({"database":"_replicator","pid":123})",
       "error unmarshalling property 'pid': json: cannot unmarshal number 123 into value of type "
       "string"},
      {"bytes that are not base64", Into<Attachment>(UnmarshalAttachment), R"({"data":"!!"})",
       "error unmarshalling property 'data'"},
      {"array for a nested object", Into<DatabaseInformation>(UnmarshalDatabaseInformation),
       R"({"cluster":[1,2]})",
       "error unmarshalling property 'cluster' as DatabaseInformationCluster"},
      {"array for a row", Into<AllDocsResult>(UnmarshalAllDocsResult),
       R"({"total_rows":1,"rows":[[]]})",
       "error unmarshalling property 'rows' as []DocsResultRow: json: cannot unmarshal array into "
       "value of type object"},
      {"object for a list of records", Into<ChangesResult>(UnmarshalChangesResult),
       R"({"last_seq":"1","pending":0,"results":{}})",
       "error unmarshalling property 'results' as []ChangesResultItem"},
      {"text for a map of records", Into<AnalyzerConfiguration>(UnmarshalAnalyzerConfiguration),
       R"({"fields":"x"})", "error unmarshalling property 'fields' as map[string]Analyzer"},
      {"failure deep inside nested records",
       Into<AllDocsQueriesResult>(UnmarshalAllDocsQueriesResult),
       R"({"results":[{"rows":[{"key":"k","value":{"rev":7}}]}]})",
       "error unmarshalling property 'results' as []AllDocsResult: error unmarshalling property "
       "'rows' as []DocsResultRow: error unmarshalling property 'value' as DocsResultRowValue: "
       "error unmarshalling property 'rev': json: cannot unmarshal number 7 into value of type "
       "string"},
      {"first failing member in field order decides", Into<ChangesResult>(UnmarshalChangesResult),
       R"({"results":5,"pending":"x","last_seq":7})", "error unmarshalling property 'last_seq'"},
      {"whole answer that is an array", Into<AllDocsResult>(UnmarshalAllDocsResult), "[]",
       "expected 'rawInput' to be a JSON object but was JSON array"},
      {"whole answer that is a text", Into<Ok>(UnmarshalOk), R"("ok")",
       "expected 'rawInput' to be a JSON object but was JSON string"},
      {"whole answer that is null", Into<Security>(UnmarshalSecurity), "null",
       "input to unmarshall is nil"},
  });
}

// Wraps the leaf in the given number of arrays: a depth of 2 around "1" gives [[1]]. With an empty
// leaf the innermost array is empty and the depth is still the number of arrays. The parentheses
// matter, as they select the constructor that repeats a character.
std::string Nested(int depth, const std::string& leaf) {
  return std::string(depth, '[') + leaf + std::string(depth, ']');
}

// Fixes the limit on nesting from both sides: 1000 levels must pass through parsing, decoding and
// encoding, and 1001 must be refused. The outer object counts as a level, which is why the arrays
// number 999 in the accepted texts.
TEST(BadAnswers, DeepNesting) {
  // 1000 levels in all: the row object and 999 arrays in its value.
  const std::string deepest = R"({"key":"k","value":)" + Nested(999, "1") + "}";
  std::shared_ptr<ViewResultRow> row;
  ASSERT_TRUE(DecodeText(deepest, &row, UnmarshalViewResultRow).ok());
  // Writing the model back has to reach the same depth as reading it. The text can be compared as
  // it is, because the innermost number is held as a double but written as 1 again, and key
  // already stands before value.
  EXPECT_EQ(EncodeText(*row), deepest);

  // The same depth under a member that a closed model ignores, and as a document's property.
  std::shared_ptr<ActiveTask> task;
  // The member is not part of the model, so nothing of it is kept. The check is that skipping it
  // neither fails nor depends on its depth.
  EXPECT_TRUE(DecodeText(R"({"x":)" + Nested(999, "") + "}", &task, UnmarshalActiveTask).ok());
  std::shared_ptr<Document> doc;
  ASSERT_TRUE(DecodeText(R"({"x":)" + Nested(999, "") + "}", &doc, UnmarshalDocument).ok());
  // A document keeps properties it has no field for, so here the deep value is stored and has to
  // be written out again, in contrast to the ignored member above.
  auto written = doc->MarshalJSON();
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, R"({"x":)" + Nested(999, "") + "}");

  // One level more is refused when the answer is read, before any model sees it.
  auto parsed = platform::json::Parse(R"({"key":"k","value":)" + Nested(1000, "1") + "}");
  // The object and 1000 arrays make 1001 levels. The refusal comes from the parser as an ordinary
  // error, so no decoder has to guard its own recursion against text parsed this way.
  EXPECT_FALSE(parsed.ok());
}

// ---------------------------------------------------------------------------------------------
// The decoders over tree nodes (as the operations read answers) and over nlohmann values give
// the same models and the same error texts.

// The answer decoded through one form of member map: the model written back, or the error.
template <class M, class D>
std::string DecodeBothWays(const D& decoder, const std::string& text, bool through_tree) {
  // The pointer starts out null and is looked at only when decoding reports no error. A decoder
  // that reported success without a record would give "no record", a text that no row expects.
  std::shared_ptr<M> model;
  platform::error::Error err;
  if (through_tree) {
    // The tree lives only to the end of this block, while the model is encoded after it. The model
    // must therefore hold its own data and not refer to nodes of the tree.
    auto tree = platform::json::ParseTree(text);
    // The text has a prefix of its own, so a failure to parse cannot pass for an error of the
    // decoder; the rows expect either a model or a text that starts with "error: ".
    if (!tree.ok()) return "parse error: " + tree.error.Message();
    // The empty second argument means that the value is the whole answer and not a member of
    // something larger, so the message starts with the type, as in "error unmarshalling
    // AllDocsResult", and names no property.
    err = core::UnmarshalModel(tree.value.root(), "", &model, decoder);
  } else {
    err = core::UnmarshalModel(ParseOrDie(text), "", &model, decoder);
  }
  if (err) return "error: " + err.Message();
  return model == nullptr ? "no record" : EncodeText(*model);
}

// One answer together with its decoder, whose types are hidden behind a function so that rows for
// different models fit into one table. The flag passed to decode chooses the form: true for tree
// nodes, false for nlohmann values.
struct ParityRow {
  const char* name;
  std::function<std::string(const std::string&, bool)> decode;
  const char* answer;
  const char* expected;  // the outcome of both ways (a prefix of it for errors)
};

// Binds a decoder and its model type into a function of text and flag. M has to be written out at
// the call, because it appears nowhere in the parameters, while D is deduced from the argument.
template <class M, class D>
std::function<std::string(const std::string&, bool)> Both(const D& decoder) {
  // The decoder is captured by copy, so the returned function does not depend on the reference
  // parameter, which ends with this call.
  return [decoder](const std::string& text, bool tree) {
    return DecodeBothWays<M>(decoder, text, tree);
  };
}

// The table aims at places where two implementations could easily differ: repeated members, empty
// names, numbers at the edge of their range, null, the wrong kind at the top, and which of several
// errors is reported.
TEST(TreeParity, ModelsDecodeAlikeFromBothForms) {
  // 18446744073709551615 is 2^64 - 1; as a double it becomes 2^64, and the shortest digits that
  // identify that double are written as 18446744073709552000. A repeated member takes its last
  // value, for _id as well as for x. Among free-named members the first failure in key order is
  // reported and not the first in the text: alpha before zeta, and a before b in the security map.
  // The geometry rows pass through the two overloads of the hand-written union decoder, whose type
  // name appears in the message.
  const std::vector<ParityRow> rows = {
      {"document with properties", Both<Document>(UnmarshalDocument),
       R"({"_id":"d","_rev":"1-a","n":5,"big":18446744073709551615,"neg":-2,"f":0.5,
          "o":{"b":[1,{"c":2}],"a":null},"t":true,"z":null,"_deleted":false})",
       R"({"_deleted":false,"_id":"d","_rev":"1-a","big":18446744073709552000,"f":0.5,"n":5,)"
       R"("neg":-2,"o":{"a":null,"b":[1,{"c":2}]},"t":true,"z":null})"},
      {"document with a repeated property", Both<Document>(UnmarshalDocument),
       R"({"x":1,"_id":"a","x":"last","_id":"b"})", R"({"_id":"b","x":"last"})"},
      {"document with a member named by nothing", Both<Document>(UnmarshalDocument), R"({"":1})",
       "error: error unmarshalling Document: the 'propertyName' parameter is required"},
      {"all documents with rows", Both<AllDocsResult>(UnmarshalAllDocsResult),
       R"({"total_rows":2,"offset":0,"rows":[{"id":"a","key":"a","value":{"rev":"1-x"},
          "doc":{"_id":"a","k":[1,2]}},{"key":"b","error":"not_found"}]})",
       R"({"total_rows":2,"rows":[{"doc":{"_id":"a","k":[1,2]},"id":"a","key":"a",)"
       R"("value":{"rev":"1-x"}},{"error":"not_found","key":"b"}]})"},
      {"all documents failing in a row's document", Both<AllDocsResult>(UnmarshalAllDocsResult),
       R"({"total_rows":1,"rows":[{"key":"a","doc":{"_id":7}}]})",
       "error: error unmarshalling AllDocsResult: error unmarshalling property 'rows' as "
       "[]DocsResultRow: error unmarshalling property 'doc' as Document: error unmarshalling "
       "property '_id': json: cannot unmarshal number 7 into value of type string"},
      {"all documents with a fraction for the count", Both<AllDocsResult>(UnmarshalAllDocsResult),
       R"({"total_rows":1.5,"rows":[]})",
       "error: error unmarshalling AllDocsResult: error unmarshalling property 'total_rows': "
       "json: cannot unmarshal number 1.5 into value of type int64"},
      {"all documents as an array", Both<AllDocsResult>(UnmarshalAllDocsResult), "[]",
       "error: error unmarshalling AllDocsResult: expected 'rawInput' to be a JSON object but "
       "was JSON array"},
      {"all documents as null", Both<AllDocsResult>(UnmarshalAllDocsResult), "null",
       "error: input to unmarshall is nil"},
      {"text properties failing on two members", Both<IndexField>(UnmarshalIndexField),
       R"({"name":"n","zeta":1,"alpha":true})",
       "error: error unmarshalling IndexField: error unmarshalling property 'alpha': json: "
       "cannot unmarshal bool into value of type string"},
      {"text properties", Both<IndexField>(UnmarshalIndexField),
       R"({"name":"n","asc":"x","desc":null})", R"({"asc":"x","desc":null,"name":"n"})"},
      {"feature with its geometry", Both<GeoJSONFeature>(UnmarshalGeoJSONFeature),
       R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2.5]},"p":1})",
       R"({"geometry":{"type":"Point","coordinates":[1,2.5]},"p":1,"type":"Feature"})"},
      {"feature with a bad geometry", Both<GeoJSONFeature>(UnmarshalGeoJSONFeature),
       R"({"type":"Feature","geometry":{"type":3}})",
       "error: error unmarshalling GeoJSONFeature: error unmarshalling property 'geometry' as "
       "GeoJSONGeometryObjectIntf: error unmarshalling property 'type': json: cannot unmarshal "
       "number 3 into value of type string"},
      {"security with a map of lists", Both<Security>(UnmarshalSecurity),
       R"({"admins":{"names":["a"]},"pelorin":{"b":["x"],"a":[]}})",
       R"({"admins":{"names":["a"]},"pelorin":{"a":[],"b":["x"]}})"},
      {"security failing in the map of lists", Both<Security>(UnmarshalSecurity),
       R"({"pelorin":{"b":[1],"a":{}}})",
       "error: error unmarshalling Security: error unmarshalling property 'pelorin': json: "
       "cannot unmarshal object into value of type array"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both forms are decoded from the same text in separate calls, each with a fresh model, so
    // neither result can influence the other.
    const std::string from_json = row.decode(row.answer, false);
    const std::string from_tree = row.decode(row.answer, true);
    // The two outcomes are compared in full, error texts included. A difference behind the part
    // that the table spells out is therefore still found.
    EXPECT_EQ(from_tree, from_json);
    // Checking one of the two is enough once they are known to be equal. The comparison is by
    // prefix, which lets a row give just the start of a long error; for a model the expected text
    // is a complete object, so the prefix covers all of it.
    EXPECT_THAT(from_json, ::testing::StartsWith(row.expected));
  }
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
