// The changes, database, document, all-documents and bulk operations against a real
// CouchDB-compatible server: the pinned pouchdb-server of the project's npm peers, in memory on
// 127.0.0.1. Where this server answers differently from the models (sequence values are numbers
// here, texts in the models), the tests show the client's decode error and read the same answer
// through the stream variant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pelorin-client/pelorinv1/generated/models.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/peer_fixture.h"
#include "platform/io/reader.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using platform::json::Json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class DocumentsPeer : public testing_support::PouchPeer {
 protected:
  // A fresh database for one test.
  void CreateDatabase(const std::string& db) {
    auto r = client_->PutDatabase(NewPutDatabaseOptions(db).get());
    ASSERT_TRUE(r.ok()) << r.error.Message();
    ASSERT_TRUE(r.result->Ok.value_or(false));
  }

  // Writes documents "<prefix>00000".."<prefix>N-1" with the member "n" holding the index.
  std::vector<DocumentResult> WriteMany(const std::string& db, const std::string& prefix, int n) {
    auto bulk = std::make_shared<BulkDocs>();
    bulk->Docs.emplace();
    for (int i = 0; i < n; ++i) {
      Document doc;
      doc.ID = prefix + Padded(i);
      doc.SetProperty("n", Json(i));
      bulk->Docs->push_back(std::move(doc));
    }
    auto options = NewPostBulkDocsOptions(db);
    options->SetBulkDocs(bulk);
    auto r = client_->PostBulkDocs(options.get());
    EXPECT_TRUE(r.ok()) << r.error.Message();
    return r.result ? *r.result : std::vector<DocumentResult>{};
  }

  static std::string Padded(int i) {
    std::string digits = std::to_string(i);
    return std::string(5 - digits.size(), '0') + digits;
  }

  // The whole stream as JSON; the stream is closed.
  static Json ReadJson(const std::shared_ptr<platform::io::Reader>& stream) {
    std::string text;
    EXPECT_FALSE(platform::io::ReadAll(*stream, &text));
    stream->Close();
    auto parsed = platform::json::Parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.value;
  }
};

TEST_F(DocumentsPeer, DatabaseLifecycle) {
  const std::string db = "lifecycle-db";
  CreateDatabase(db);

  auto again = client_->PutDatabase(NewPutDatabaseOptions(db).get());
  EXPECT_EQ(again.error.Message(), "file_exists");
  ASSERT_NE(again.response, nullptr);
  EXPECT_EQ(again.response->StatusCode, 412);

  auto head = client_->HeadDatabase(NewHeadDatabaseOptions(db).get());
  EXPECT_TRUE(head.ok()) << head.error.Message();
  EXPECT_EQ(head.response->StatusCode, 200);
  auto missing = client_->HeadDatabase(NewHeadDatabaseOptions("no-such-db").get());
  EXPECT_EQ(missing.error.Message(), "Not Found");
  ASSERT_NE(missing.response, nullptr);
  EXPECT_EQ(missing.response->StatusCode, 404);

  auto all = client_->GetAllDbs(NewGetAllDbsOptions().get());
  ASSERT_TRUE(all.ok()) << all.error.Message();
  ASSERT_NE(all.result, nullptr);
  EXPECT_THAT(*all.result, Contains(db));

  // This server gives "update_seq" as a number; the model holds text: a clear decode error with
  // the decoded answer kept in the detailed response.
  auto info = client_->GetDatabaseInformation(NewGetDatabaseInformationOptions(db).get());
  EXPECT_THAT(info.error.Message(),
              StartsWith("error unmarshalling DatabaseInformation: error unmarshalling property "
                         "'update_seq': "));
  EXPECT_EQ(info.result, nullptr);
  ASSERT_NE(info.response, nullptr);
  ASSERT_NE(info.response->GetResultAsMap(), nullptr);
  EXPECT_EQ((*info.response->GetResultAsMap())["db_name"], db);

  // This server has no "/_dbs_info": its error answer.
  auto dbsInfo = client_->PostDbsInfo(NewPostDbsInfoOptions({db}).get());
  EXPECT_EQ(dbsInfo.error.Message(), "not_found");
  EXPECT_EQ(dbsInfo.result, nullptr);

  auto deleted = client_->DeleteDatabase(NewDeleteDatabaseOptions(db).get());
  ASSERT_TRUE(deleted.ok()) << deleted.error.Message();
  EXPECT_TRUE(deleted.result->Ok.value_or(false));
  EXPECT_EQ(client_->HeadDatabase(NewHeadDatabaseOptions(db).get()).response->StatusCode, 404);
  auto after = client_->GetAllDbs(NewGetAllDbsOptions().get());
  ASSERT_TRUE(after.ok()) << after.error.Message();
  EXPECT_THAT(*after.result, Not(Contains(db)));
}

TEST_F(DocumentsPeer, DocumentsWithRevisionsAndConflicts) {
  const std::string db = "documents-db";
  CreateDatabase(db);

  auto doc = std::make_shared<Document>();
  doc->SetProperty("colour", Json("blue"));
  auto put = NewPutDocumentOptions(db, "doc-1");
  put->SetDocument(doc);
  auto first = client_->PutDocument(put.get());
  ASSERT_TRUE(first.ok()) << first.error.Message();
  EXPECT_EQ(put->ContentType, "application/json");
  EXPECT_EQ(first.result->ID, "doc-1");
  const std::string rev1 = first.result->Rev.value_or("");
  ASSERT_THAT(rev1, StartsWith("1-"));

  auto got = client_->GetDocument(NewGetDocumentOptions(db, "doc-1").get());
  ASSERT_TRUE(got.ok()) << got.error.Message();
  EXPECT_EQ(got.result->ID, "doc-1");
  EXPECT_EQ(got.result->Rev, rev1);
  ASSERT_NE(got.result->GetProperty("colour"), nullptr);
  EXPECT_EQ(*got.result->GetProperty("colour"), "blue");

  auto head = client_->HeadDocument(NewHeadDocumentOptions(db, "doc-1").get());
  EXPECT_TRUE(head.ok()) << head.error.Message();
  EXPECT_EQ(head.response->StatusCode, 200);

  // Second revision.
  doc->SetProperty("colour", Json("green"));
  auto update = NewPutDocumentOptions(db, "doc-1");
  update->SetDocument(doc)->SetRev(rev1);
  auto second = client_->PutDocument(update.get());
  ASSERT_TRUE(second.ok()) << second.error.Message();
  const std::string rev2 = second.result->Rev.value_or("");
  ASSERT_THAT(rev2, StartsWith("2-"));

  // A stale revision, as query parameter or as If-Match, is the conflict error.
  auto staleRev = NewPutDocumentOptions(db, "doc-1");
  staleRev->SetDocument(doc)->SetRev(rev1);
  auto conflict = client_->PutDocument(staleRev.get());
  EXPECT_EQ(conflict.error.Message(), "conflict");
  EXPECT_EQ(conflict.result, nullptr);
  ASSERT_NE(conflict.response, nullptr);
  EXPECT_EQ(conflict.response->StatusCode, 409);
  auto staleMatch = NewPutDocumentOptions(db, "doc-1");
  staleMatch->SetDocument(doc)->SetIfMatch(rev1);
  auto conflictMatch = client_->PutDocument(staleMatch.get());
  EXPECT_EQ(conflictMatch.error.Message(), "conflict");
  EXPECT_EQ(conflictMatch.response->StatusCode, 409);

  // The revision history, then the stream variant with the raw answer.
  auto withRevs = NewGetDocumentOptions(db, "doc-1");
  withRevs->SetRevs(true);
  auto history = client_->GetDocument(withRevs.get());
  ASSERT_TRUE(history.ok()) << history.error.Message();
  ASSERT_NE(history.result->Revisions, nullptr);
  EXPECT_EQ(history.result->Revisions->Start, 2);
  EXPECT_EQ(history.result->Revisions->Ids.value_or(std::vector<std::string>{}).size(), 2u);
  auto raw = client_->GetDocumentAsStream(NewGetDocumentOptions(db, "doc-1").get());
  ASSERT_TRUE(raw.ok()) << raw.error.Message();
  Json rawDoc = ReadJson(raw.result);
  EXPECT_EQ(rawDoc["_rev"], rev2);
  EXPECT_EQ(rawDoc["colour"], "green");
  auto mixed = client_->GetDocumentAsMixed(NewGetDocumentOptions(db, "doc-1").get());
  ASSERT_TRUE(mixed.ok()) << mixed.error.Message();
  std::string mixedBytes;
  ASSERT_FALSE(platform::io::ReadAll(*mixed.result, &mixedBytes));
  mixed.result->Close();
  EXPECT_THAT(mixedBytes, HasSubstr("\"colour\":\"green\""));

  // A document posted without an id, from a prepared stream.
  auto post = NewPostDocumentOptions(db);
  post->SetBody(platform::io::FromString(R"({"made":"by stream"})"))
      ->SetContentType("application/json");
  auto posted = client_->PostDocument(post.get());
  ASSERT_TRUE(posted.ok()) << posted.error.Message();
  EXPECT_FALSE(posted.result->ID.value_or("").empty());
  EXPECT_TRUE(posted.result->Ok.value_or(false));

  // Deleting with the current revision; the document is then gone.
  auto del = NewDeleteDocumentOptions(db, "doc-1");
  del->SetRev(rev2);
  auto deleted = client_->DeleteDocument(del.get());
  ASSERT_TRUE(deleted.ok()) << deleted.error.Message();
  EXPECT_THAT(deleted.result->Rev.value_or(""), StartsWith("3-"));
  auto gone = client_->GetDocument(NewGetDocumentOptions(db, "doc-1").get());
  EXPECT_EQ(gone.error.Message(), "not_found");
  EXPECT_EQ(gone.response->StatusCode, 404);
  EXPECT_EQ(client_->HeadDocument(NewHeadDocumentOptions(db, "doc-1").get()).response->StatusCode,
            404);
}

// Ids with separators, escapes, blanks, non-ASCII text and dot segments are stored and read
// back under exactly that id, and reach no other resource.
TEST_F(DocumentsPeer, AwkwardIdsStayOneSegment) {
  const std::string db = "awkward-ids";
  CreateDatabase(db);
  const std::string ids[] = {"a/b", "q?x=1",      "h#f", "100%", "two words", "\xc3\xa9t\xc3\xa9",
                             "..",  "../_all_dbs"};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    auto doc = std::make_shared<Document>();
    doc->SetProperty("id_was", Json(id));
    auto put = NewPutDocumentOptions(db, id);
    put->SetDocument(doc);
    auto r = client_->PutDocument(put.get());
    ASSERT_TRUE(r.ok()) << r.error.Message();
    EXPECT_EQ(r.result->ID, id);
    auto got = client_->GetDocument(NewGetDocumentOptions(db, id).get());
    ASSERT_TRUE(got.ok()) << got.error.Message();
    EXPECT_EQ(got.result->ID, id);
  }
  auto listing = client_->PostAllDocs(NewPostAllDocsOptions(db).get());
  ASSERT_TRUE(listing.ok()) << listing.error.Message();
  std::set<std::string> stored;
  for (const auto& row : listing.result->Rows.value_or(std::vector<DocsResultRow>{})) {
    stored.insert(row.ID.value_or(""));
  }
  EXPECT_EQ(stored, std::set<std::string>(std::begin(ids), std::end(ids)));
  // The database itself is still there and no other one was made.
  EXPECT_EQ(client_->HeadDatabase(NewHeadDatabaseOptions(db).get()).response->StatusCode, 200);
  auto all = client_->GetAllDbs(NewGetAllDbsOptions().get());
  ASSERT_TRUE(all.ok()) << all.error.Message();
  EXPECT_THAT(*all.result, Not(Contains("_all_dbs")));
}

TEST_F(DocumentsPeer, BulkWritesListingsAndBulkGet) {
  const std::string db = "bulk-db";
  CreateDatabase(db);
  constexpr int kCount = 3000;
  auto written = WriteMany(db, "doc-", kCount);
  ASSERT_EQ(written.size(), static_cast<size_t>(kCount));
  for (const auto& w : written) ASSERT_TRUE(w.Ok.value_or(false)) << w.ID.value_or("?");
  EXPECT_EQ(written[1234].ID, "doc-01234");

  // Writing the same ids again without revisions: one conflict per document.
  auto again = WriteMany(db, "doc-", 3);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].Error, "conflict");

  // A prepared stream as the body.
  auto streamed = NewPostBulkDocsOptions(db);
  streamed->SetBody(platform::io::FromString(R"({"docs":[{"_id":"zz-1"},{"_id":"zz-2"}]})"));
  auto fromStream = client_->PostBulkDocs(streamed.get());
  ASSERT_TRUE(fromStream.ok()) << fromStream.error.Message();
  ASSERT_EQ(fromStream.result->size(), 2u);
  EXPECT_EQ((*fromStream.result)[1].ID, "zz-2");

  // All documents without and with the documents.
  auto plain = NewPostAllDocsOptions(db);
  plain->SetLimit(5);
  auto page = client_->PostAllDocs(plain.get());
  ASSERT_TRUE(page.ok()) << page.error.Message();
  EXPECT_EQ(page.result->TotalRows, kCount + 2);
  ASSERT_EQ(page.result->Rows->size(), 5u);
  EXPECT_EQ((*page.result->Rows)[0].ID, "doc-00000");
  EXPECT_EQ((*page.result->Rows)[0].Doc, nullptr);
  ASSERT_NE((*page.result->Rows)[0].Value, nullptr);
  EXPECT_THAT((*page.result->Rows)[0].Value->Rev.value_or(""), StartsWith("1-"));

  auto withDocs = NewPostAllDocsOptions(db);
  withDocs->SetIncludeDocs(true)->SetSkip(10)->SetLimit(2);
  auto docs = client_->PostAllDocs(withDocs.get());
  ASSERT_TRUE(docs.ok()) << docs.error.Message();
  ASSERT_EQ(docs.result->Rows->size(), 2u);
  const auto& row = (*docs.result->Rows)[0];
  EXPECT_EQ(row.ID, "doc-00010");
  ASSERT_NE(row.Doc, nullptr);
  ASSERT_NE(row.Doc->GetProperty("n"), nullptr);
  EXPECT_EQ(*row.Doc->GetProperty("n"), 10);

  // Keys, with one that does not exist, and a key range.
  auto keyed = NewPostAllDocsOptions(db);
  keyed->SetKeys({"doc-00007", "no-such-doc"});
  auto byKeys = client_->PostAllDocs(keyed.get());
  ASSERT_TRUE(byKeys.ok()) << byKeys.error.Message();
  ASSERT_EQ(byKeys.result->Rows->size(), 2u);
  EXPECT_EQ((*byKeys.result->Rows)[0].ID, "doc-00007");
  EXPECT_EQ((*byKeys.result->Rows)[1].Key, "no-such-doc");
  EXPECT_EQ((*byKeys.result->Rows)[1].Error, "not_found");

  auto ranged = NewPostAllDocsOptions(db);
  ranged->SetStartkey("doc-00100")->SetEndkey("doc-00199");
  auto range = client_->PostAllDocs(ranged.get());
  ASSERT_TRUE(range.ok()) << range.error.Message();
  ASSERT_EQ(range.result->Rows->size(), 100u);
  EXPECT_EQ(range.result->Rows->back().ID, "doc-00199");
  ranged->SetInclusiveEnd(false)->SetDescending(false);
  auto exclusive = client_->PostAllDocs(ranged.get());
  ASSERT_TRUE(exclusive.ok()) << exclusive.error.Message();
  EXPECT_EQ(exclusive.result->Rows->size(), 99u);

  // The same listing as a stream: the raw answer.
  auto asStream = client_->PostAllDocsAsStream(keyed.get());
  ASSERT_TRUE(asStream.ok()) << asStream.error.Message();
  Json streamedListing = ReadJson(asStream.result);
  ASSERT_EQ(streamedListing["rows"].size(), 2u);
  EXPECT_EQ(streamedListing["rows"][0]["id"], "doc-00007");

  // This server does not serve "/_all_docs/queries": its error answer.
  AllDocsQuery query;
  query.Limit = 1;
  auto queries = client_->PostAllDocsQueries(NewPostAllDocsQueriesOptions(db, {query}).get());
  EXPECT_FALSE(queries.ok());
  EXPECT_EQ(queries.result, nullptr);
  ASSERT_NE(queries.response, nullptr);
  EXPECT_GE(queries.response->StatusCode, 400);

  // Bulk get of two documents and a missing one.
  BulkGetQueryDocument a, b, missing;
  a.ID = "doc-00001";
  b.ID = "doc-02999";
  missing.ID = "no-such-doc";
  auto bulkGet = NewPostBulkGetOptions(db, {a, b, missing});
  auto got = client_->PostBulkGet(bulkGet.get());
  ASSERT_TRUE(got.ok()) << got.error.Message();
  ASSERT_EQ(got.result->Results->size(), 3u);
  const auto& firstDocs = *(*got.result->Results)[0].Docs;
  ASSERT_EQ(firstDocs.size(), 1u);
  ASSERT_NE(firstDocs[0].Ok, nullptr);
  EXPECT_EQ(firstDocs[0].Ok->ID, "doc-00001");
  EXPECT_EQ(*firstDocs[0].Ok->GetProperty("n"), 1);
  EXPECT_EQ((*got.result->Results)[1].ID, "doc-02999");
  EXPECT_EQ((*got.result->Results)[2].ID, "no-such-doc");
  auto bulkStream = client_->PostBulkGetAsStream(bulkGet.get());
  ASSERT_TRUE(bulkStream.ok()) << bulkStream.error.Message();
  Json rawBulk = ReadJson(bulkStream.result);
  EXPECT_EQ(rawBulk["results"][1]["docs"][0]["ok"]["n"], 2999);
}

TEST_F(DocumentsPeer, ChangesFeed) {
  const std::string db = "changes-db";
  CreateDatabase(db);
  ASSERT_EQ(WriteMany(db, "c-", 5).size(), 5u);

  // Sequences come as numbers here: the model operation reports it clearly.
  auto changes = client_->PostChanges(NewPostChangesOptions(db).get());
  EXPECT_THAT(changes.error.Message(),
              StartsWith("error unmarshalling ChangesResult: error unmarshalling property "));
  EXPECT_EQ(changes.result, nullptr);
  ASSERT_NE(changes.response, nullptr);
  EXPECT_EQ(changes.response->StatusCode, 200);

  // The stream variant hands back the same answer unread.
  auto all = client_->PostChangesAsStream(NewPostChangesOptions(db).get());
  ASSERT_TRUE(all.ok()) << all.error.Message();
  Json feed = ReadJson(all.result);
  ASSERT_EQ(feed["results"].size(), 5u);
  EXPECT_EQ(feed["results"][0]["id"], "c-00000");
  EXPECT_TRUE(feed["last_seq"].is_number());

  // Since a sequence: only the later changes.
  auto since = NewPostChangesOptions(db);
  since->SetSince("3");
  Json later = ReadJson(client_->PostChangesAsStream(since.get()).result);
  ASSERT_EQ(later["results"].size(), 2u);
  EXPECT_EQ(later["results"][0]["id"], "c-00003");

  // Narrowed to ids, with the documents and a limit.
  auto byIds = NewPostChangesOptions(db);
  byIds->SetDocIds({"c-00002", "c-00004"})->SetFilter("_doc_ids")->SetIncludeDocs(true);
  Json narrowed = ReadJson(client_->PostChangesAsStream(byIds.get()).result);
  ASSERT_EQ(narrowed["results"].size(), 2u);
  EXPECT_EQ(narrowed["results"][1]["doc"]["n"], 4);
  auto limited = NewPostChangesOptions(db);
  limited->SetLimit(1);
  EXPECT_EQ(ReadJson(client_->PostChangesAsStream(limited.get()).result)["results"].size(), 1u);

  // A selector travels in the body; this server applies it only under the "_selector" filter,
  // which makes the pinned version end its process, so the body goes without the filter and
  // every change comes back.
  auto selected = NewPostChangesOptions(db);
  selected->SetSelector({{"n", Json::parse(R"({"$gte":3})")}});
  Json unfiltered = ReadJson(client_->PostChangesAsStream(selected.get()).result);
  EXPECT_EQ(unfiltered["results"].size(), 5u);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
