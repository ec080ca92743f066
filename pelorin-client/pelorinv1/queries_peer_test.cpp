// Selector queries, query indexes and replications against a real CouchDB-compatible server:
// the pinned pouchdb-server of the project's npm peers, in memory on 127.0.0.1. Where that
// server answers in a shape the models do not take, or does not serve a form the client sends,
// the tests show what the client reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/model_test_support.h"
#include "pelorin-client/pelorinv1/peer_fixture.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using platform::json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using model_testing::Object;

class QueriesPeer : public testing_support::PouchPeer {
 protected:
  // A new database holding item-1 to item-5, with "n" from 1 to 5.
  void MakeItems(const std::string& db) {
    auto created = client_->PutDatabase(NewPutDatabaseOptions(db).get());
    ASSERT_TRUE(created.ok()) << created.error.Message();
    for (int n = 1; n <= 5; ++n) {
      auto doc = std::make_shared<Document>();
      doc->SetProperty("n", Json(n));
      doc->SetProperty("name", Json("name-" + std::to_string(n)));
      auto put = client_->PutDocument(
          NewPutDocumentOptions(db, "item-" + std::to_string(n))->SetDocument(doc));
      ASSERT_TRUE(put.ok()) << put.error.Message();
    }
  }

  // A json index on "n" in the design document idx-n.
  std::shared_ptr<PostIndexOptions> IndexOnN(const std::string& db) {
    auto index = std::make_shared<IndexDefinition>();
    IndexField n;
    n.SetProperty("n", "asc");
    index->Fields = std::vector<IndexField>{n};
    auto o = NewPostIndexOptions(db, index);
    o->SetDdoc("idx-n")->SetName("by-n")->SetType("json");
    return o;
  }

  std::string Url(const std::string& db) {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + db;
  }
};

TEST_F(QueriesPeer, CreatingListingAndDeletingQueryIndexes) {
  ASSERT_NO_FATAL_FAILURE(MakeItems("index-db"));
  auto created = client_->PostIndex(IndexOnN("index-db").get());
  ASSERT_TRUE(created.ok()) << created.error.Message();
  EXPECT_EQ(created.result->ID, "_design/idx-n");
  EXPECT_EQ(created.result->Name, "by-n");
  EXPECT_EQ(created.result->Result, "created");
  auto again = client_->PostIndex(IndexOnN("index-db").get());
  ASSERT_TRUE(again.ok()) << again.error.Message();
  EXPECT_EQ(again.result->Result, "exists");

  auto listed = client_->GetIndexesInformation(NewGetIndexesInformationOptions("index-db").get());
  ASSERT_TRUE(listed.ok()) << listed.error.Message();
  EXPECT_EQ(listed.result->TotalRows, 2);
  ASSERT_TRUE(listed.result->Indexes.has_value());
  ASSERT_EQ(listed.result->Indexes->size(), 2u);
  const IndexInformation& special = (*listed.result->Indexes)[0];
  EXPECT_EQ(special.Name, "_all_docs");
  EXPECT_EQ(special.Ddoc, std::nullopt);  // answered as null
  const IndexInformation& byN = (*listed.result->Indexes)[1];
  EXPECT_EQ(byN.Ddoc, "_design/idx-n");
  EXPECT_EQ(byN.Name, "by-n");
  EXPECT_EQ(byN.Type, "json");
  ASSERT_NE(byN.Def, nullptr);
  ASSERT_TRUE(byN.Def->Fields.has_value());
  ASSERT_EQ(byN.Def->Fields->size(), 1u);
  const std::optional<std::string>* order = (*byN.Def->Fields)[0].GetProperty("n");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(*order, "asc");

  // This server routes the deletion by the design document's whole id in one segment; the
  // client's path names the design document after "_design/", which it does not serve.
  auto deleted =
      client_->DeleteIndex(NewDeleteIndexOptions("index-db", "idx-n", "json", "by-n").get());
  EXPECT_EQ(deleted.error.Message(), "not_found");
  ASSERT_NE(deleted.response, nullptr);
  EXPECT_EQ(deleted.response->StatusCode, 404);
  EXPECT_EQ(deleted.result, nullptr);
  auto still = client_->GetIndexesInformation(NewGetIndexesInformationOptions("index-db").get());
  ASSERT_TRUE(still.ok()) << still.error.Message();
  EXPECT_EQ(still.result->TotalRows, 2);

  // A missing index is the service's error answer.
  auto missing =
      client_->DeleteIndex(NewDeleteIndexOptions("no-such-db", "idx-n", "json", "by-n").get());
  EXPECT_FALSE(missing.ok());
  ASSERT_NE(missing.response, nullptr);
  EXPECT_EQ(missing.response->StatusCode, 404);
}

TEST_F(QueriesPeer, PostFindWithFieldsSortLimitAndSkip) {
  ASSERT_NO_FATAL_FAILURE(MakeItems("find-db"));
  ASSERT_TRUE(client_->PostIndex(IndexOnN("find-db").get()).ok());

  auto o = NewPostFindOptions("find-db", Object(R"({"n":{"$gt":1}})"));
  o->SetFields({"_id", "n"})->SetSort({{{"n", "desc"}}})->SetLimit(2)->SetSkip(1);
  auto r = client_->PostFind(o.get());
  ASSERT_TRUE(r.ok()) << r.error.Message();
  ASSERT_TRUE(r.result->Docs.has_value());
  std::vector<std::string> ids;
  for (const Document& d : *r.result->Docs) {
    ids.push_back(d.ID.value_or("?"));
    // Only the asked-for fields come back.
    EXPECT_EQ(d.GetProperty("name"), nullptr);
    ASSERT_NE(d.GetProperty("n"), nullptr);
  }
  EXPECT_THAT(ids, ElementsAre("item-4", "item-3"));
  EXPECT_EQ(*(*r.result->Docs)[0].GetProperty("n"), Json(4));
  EXPECT_EQ(r.response->Result.model<FindResult>(), r.result);
  // This server answers no bookmark, and it takes a bookmark in the query without complaint.
  EXPECT_EQ(r.result->Bookmark, std::nullopt);
  o->SetBookmark("nil")->SetSkip(0)->SetLimit(1);
  auto paged = client_->PostFind(o.get());
  ASSERT_TRUE(paged.ok()) << paged.error.Message();
  ASSERT_EQ(paged.result->Docs->size(), 1u);
  EXPECT_EQ((*paged.result->Docs)[0].ID, "item-5");

  // The stream variant gets the same answer, undecoded.
  o->SetBookmark("nil")->SetSkip(1)->SetLimit(2);
  auto stream = client_->PostFindAsStream(o.get());
  ASSERT_TRUE(stream.ok()) << stream.error.Message();
  std::string bytes;
  ASSERT_FALSE(platform::io::ReadAll(*stream.result, &bytes));
  stream.result->Close();
  auto parsed = platform::json::Parse(bytes);
  ASSERT_TRUE(parsed.ok()) << bytes;
  ASSERT_TRUE(parsed.value["docs"].is_array());
  ASSERT_EQ(parsed.value["docs"].size(), 2u);
  EXPECT_EQ(parsed.value["docs"][0]["_id"], "item-4");

  // A query the server refuses: its reason is the error.
  auto refused = client_->PostFind(
      NewPostFindOptions("find-db", Object(R"({"name":"name-2"})"))->SetSort({{{"name", "asc"}}}));
  EXPECT_EQ(refused.error.Message(), "bad_request");
  ASSERT_NE(refused.response, nullptr);
  EXPECT_EQ(refused.response->StatusCode, 400);
}

TEST_F(QueriesPeer, PostExplain) {
  ASSERT_NO_FATAL_FAILURE(MakeItems("explain-db"));
  // Without a fitting index the plan uses _all_docs and decodes.
  auto plain = client_->PostExplain(
      NewPostExplainOptions("explain-db", Object(R"({"name":"name-2"})"))->SetFields({"n"}));
  ASSERT_TRUE(plain.ok()) << plain.error.Message();
  EXPECT_EQ(plain.result->Dbname, "explain-db");
  ASSERT_NE(plain.result->Index, nullptr);
  EXPECT_EQ(plain.result->Index->Name, "_all_docs");
  EXPECT_EQ(plain.result->Index->Type, "special");
  ASSERT_TRUE(plain.result->Selector.has_value());
  EXPECT_EQ(plain.result->Selector->at("name"), platform::json::Parse(R"({"$eq":"name-2"})").value);
  EXPECT_EQ(plain.result->Fields, std::vector<std::string>{"n"});
  EXPECT_EQ(plain.result->Skip, 0);

  // With the index this server writes "start_key" as one value where the model holds a list:
  // the client reports it beside the detailed response.
  ASSERT_TRUE(client_->PostIndex(IndexOnN("explain-db").get()).ok());
  auto indexed = client_->PostExplain(
      NewPostExplainOptions("explain-db", Object(R"({"n":{"$gt":1}})"))->SetLimit(2));
  EXPECT_THAT(indexed.error.Message(),
              StartsWith("error unmarshalling ExplainResult: error unmarshalling property "
                         "'range' as ExplainResultRange: error unmarshalling property "
                         "'start_key'"));
  EXPECT_EQ(indexed.result, nullptr);
  ASSERT_NE(indexed.response, nullptr);
  EXPECT_EQ(indexed.response->StatusCode, 200);
  ASSERT_NE(indexed.response->GetResultAsMap(), nullptr);
  EXPECT_EQ((*indexed.response->GetResultAsMap())["index"]["name"], "by-n");
}

// This server replicates only between databases named by a URL text; the client sends each end
// as a record with its "url", the form of the service. PostReplicate is refused, and a
// replication document is kept but never run: the target stays missing.
TEST_F(QueriesPeer, ReplicationsOfRecordEndsAreNotServedHere) {
  ASSERT_NO_FATAL_FAILURE(MakeItems("rep-source"));
  auto source = NewReplicationDatabase(Url("rep-source"));
  auto target = NewReplicationDatabase(Url("rep-target"));
  ASSERT_TRUE(source.ok() && target.ok());
  auto doc = NewReplicationDocument(source.value, target.value);
  ASSERT_TRUE(doc.ok()) << doc.error.Message();
  doc.value->CreateTarget = true;

  auto replicated = client_->PostReplicate(NewPostReplicateOptions(doc.value).get());
  EXPECT_EQ(replicated.error.Message(), "Internal Server Error");
  ASSERT_NE(replicated.response, nullptr);
  EXPECT_EQ(replicated.response->StatusCode, 500);
  EXPECT_EQ(replicated.result, nullptr);
  ASSERT_TRUE(replicated.response->RawResult.has_value());
  EXPECT_THAT(*replicated.response->RawResult, HasSubstr("Missing/invalid DB name"));

  // The replicator database keeps the document as it was written.
  auto put = client_->PutReplicationDocument(
      NewPutReplicationDocumentOptions("rep-doc-1", doc.value).get());
  ASSERT_TRUE(put.ok()) << put.error.Message();
  EXPECT_EQ(put.result->ID, "rep-doc-1");
  EXPECT_EQ(put.result->Ok, true);
  ASSERT_TRUE(put.result->Rev.has_value());
  auto head =
      client_->HeadReplicationDocument(NewHeadReplicationDocumentOptions("rep-doc-1").get());
  EXPECT_TRUE(head.ok()) << head.error.Message();
  ASSERT_NE(head.response, nullptr);
  EXPECT_EQ(head.response->StatusCode, 200);
  auto got = client_->GetReplicationDocument(NewGetReplicationDocumentOptions("rep-doc-1").get());
  ASSERT_TRUE(got.ok()) << got.error.Message();
  ASSERT_NE(got.result->Source, nullptr);
  EXPECT_EQ(got.result->Source->URL, Url("rep-source"));
  ASSERT_NE(got.result->Target, nullptr);
  EXPECT_EQ(got.result->Target->URL, Url("rep-target"));
  EXPECT_EQ(got.result->CreateTarget, true);
  EXPECT_EQ(got.result->Rev, put.result->Rev);

  // Reading the target: it was never created.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto info = client_->GetDatabaseInformation(NewGetDatabaseInformationOptions("rep-target").get());
  EXPECT_EQ(info.error.Message(), "not_found");
  ASSERT_NE(info.response, nullptr);
  EXPECT_EQ(info.response->StatusCode, 404);

  // A stale revision is refused; the current one deletes the document.
  auto stale = client_->DeleteReplicationDocument(
      NewDeleteReplicationDocumentOptions("rep-doc-1")->SetRev("1-0"));
  EXPECT_FALSE(stale.ok());
  ASSERT_NE(stale.response, nullptr);
  EXPECT_GE(stale.response->StatusCode, 400);
  auto deleted = client_->DeleteReplicationDocument(
      NewDeleteReplicationDocumentOptions("rep-doc-1")->SetRev(*put.result->Rev));
  ASSERT_TRUE(deleted.ok()) << deleted.error.Message();
  EXPECT_EQ(deleted.result->Ok, true);
  auto gone =
      client_->HeadReplicationDocument(NewHeadReplicationDocumentOptions("rep-doc-1").get());
  ASSERT_NE(gone.response, nullptr);
  EXPECT_EQ(gone.response->StatusCode, 404);
}

// The scheduler is not served here: its answers are the server's error answers.
TEST_F(QueriesPeer, SchedulerIsNotServedHere) {
  auto docs = client_->GetSchedulerDocs(NewGetSchedulerDocsOptions()->SetStates({"running"}));
  EXPECT_FALSE(docs.ok());
  ASSERT_NE(docs.response, nullptr);
  EXPECT_EQ(docs.response->StatusCode, 404);
  EXPECT_EQ(docs.result, nullptr);
  auto jobs = client_->GetSchedulerJobs(NewGetSchedulerJobsOptions().get());
  EXPECT_FALSE(jobs.ok());
  ASSERT_NE(jobs.response, nullptr);
  EXPECT_EQ(jobs.response->StatusCode, 404);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
