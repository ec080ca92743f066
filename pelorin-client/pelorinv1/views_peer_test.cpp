// Design documents, design-document listings and view queries against a real CouchDB-compatible
// server: the pinned pouchdb-server of the project's npm peers, in memory on 127.0.0.1. Where
// this server answers outside the client's models, the tests show the client's decode error and
// the raw bytes of the stream variant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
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
using ::testing::StartsWith;

constexpr int kDocuments = 300;
const char* const kColours[] = {"blue", "green", "red"};

// A database of its own per test, filled with kDocuments documents and a design document
// "shapes" whose view "by_colour" emits [colour, size] with the size, reduced by "_sum".
class ViewsPeer : public testing_support::PouchPeer {
 protected:
  void SetUp() override {
    PouchPeer::SetUp();
    if (HasFatalFailure()) return;
    static std::atomic<int> counter{0};
    db_ = "views-db-" + std::to_string(++counter);
    auto created = client_->PutDatabase(NewPutDatabaseOptions(db_).get());
    ASSERT_TRUE(created.ok()) << created.error.Message();
  }

  void TearDown() override {
    if (!db_.empty()) {
      auto removed = client_->DeleteDatabase(NewDeleteDatabaseOptions(db_).get());
      EXPECT_TRUE(removed.ok()) << removed.error.Message();
    }
  }

  static std::shared_ptr<DesignDocument> ShapesDesign() {
    auto doc = std::make_shared<DesignDocument>();
    doc->Language = "javascript";
    DesignDocumentViewsMapReduce byColour;
    byColour.Map = "function (doc) { if (doc.colour) emit([doc.colour, doc.size], doc.size); }";
    byColour.Reduce = "_sum";
    doc->Views = std::map<std::string, DesignDocumentViewsMapReduce>{{"by_colour", byColour}};
    doc->SetProperty("owner", Json::parse(R"({"team":"t-1"})"));
    return doc;
  }

  // Writes the documents doc-0000 ... in one bulk request: colour kColours[i % 3], size i.
  void FillDocuments() {
    std::vector<Document> docs;
    for (int i = 0; i < kDocuments; ++i) {
      Document d;
      char id[16];
      snprintf(id, sizeof id, "doc-%04d", i);
      d.ID = id;
      d.SetProperty("colour", Json(kColours[i % 3]));
      d.SetProperty("size", Json(i));
      docs.push_back(std::move(d));
    }
    auto bulk = NewBulkDocs(std::move(docs));
    ASSERT_TRUE(bulk.error.ok()) << bulk.error.Message();
    auto options = NewPostBulkDocsOptions(db_);
    options->SetBulkDocs(bulk.value);
    auto written = client_->PostBulkDocs(options.get());
    ASSERT_TRUE(written.ok()) << written.error.Message();
    ASSERT_EQ(written.result->size(), static_cast<size_t>(kDocuments));
  }

  std::string PutShapes() {
    auto put = client_->PutDesignDocument(
        NewPutDesignDocumentOptions(db_, "shapes", ShapesDesign()).get());
    EXPECT_TRUE(put.ok()) << put.error.Message();
    if (!put.result || !put.result->Rev) return "";
    return *put.result->Rev;
  }

  std::shared_ptr<PostViewOptions> ByColour() {
    return NewPostViewOptions(db_, "shapes", "by_colour");
  }

  // A JSON value in the system's written form; "-" when absent.
  static std::string Text(const std::optional<Json>& value) {
    if (!value) return "-";
    auto text = platform::json::Write(*value);
    return text.ok() ? text.value : "<" + text.error.Message() + ">";
  }

  // The rows of a view answer as "key=value" texts in their order.
  static std::vector<std::string> Rows(const ViewResult& result) {
    std::vector<std::string> out;
    for (const auto& row : result.Rows.value_or(std::vector<ViewResultRow>{})) {
      out.push_back(Text(row.Key) + "=" + Text(row.Value));
    }
    return out;
  }

  std::string db_;
};

TEST_F(ViewsPeer, DesignDocumentLifeCycleWithRevisions) {
  // Create.
  std::string rev1 = PutShapes();
  ASSERT_THAT(rev1, StartsWith("1-"));

  // Exists, and reads back with its map function, reduce and own members.
  auto head = client_->HeadDesignDocument(NewHeadDesignDocumentOptions(db_, "shapes").get());
  ASSERT_TRUE(head.ok()) << head.error.Message();
  EXPECT_EQ(head.response->StatusCode, 200);
  // HEAD reads no body; the answer's headers are all it hands back.
  EXPECT_FALSE(head.response->RawResult.has_value());
  EXPECT_NE(
      head.response->Headers.count("Content-Type") + head.response->Headers.count("content-type"),
      0u);
  auto get = client_->GetDesignDocument(NewGetDesignDocumentOptions(db_, "shapes").get());
  ASSERT_TRUE(get.ok()) << get.error.Message();
  EXPECT_EQ(get.result->ID, "_design/shapes");
  EXPECT_EQ(get.result->Rev, rev1);
  EXPECT_EQ(get.result->Language, "javascript");
  ASSERT_TRUE(get.result->Views.has_value());
  ASSERT_EQ(get.result->Views->count("by_colour"), 1u);
  EXPECT_EQ(get.result->Views->at("by_colour").Map, ShapesDesign()->Views->at("by_colour").Map);
  EXPECT_EQ(get.result->Views->at("by_colour").Reduce, "_sum");
  ASSERT_NE(get.result->GetProperty("owner"), nullptr);
  EXPECT_EQ(*get.result->GetProperty("owner"), Json::parse(R"({"team":"t-1"})"));

  // A stale revision, in the query or in If-Match, is a conflict and changes nothing.
  auto staleRev = NewPutDesignDocumentOptions(db_, "shapes", ShapesDesign());
  staleRev->SetRev("1-00000000000000000000000000000000");
  auto conflict = client_->PutDesignDocument(staleRev.get());
  EXPECT_EQ(conflict.error.Message(), "conflict");
  ASSERT_NE(conflict.response, nullptr);
  EXPECT_EQ(conflict.response->StatusCode, 409);
  EXPECT_EQ(conflict.result, nullptr);
  auto staleMatch = NewPutDesignDocumentOptions(db_, "shapes", ShapesDesign());
  staleMatch->SetIfMatch("1-00000000000000000000000000000000");
  auto conflict2 = client_->PutDesignDocument(staleMatch.get());
  EXPECT_EQ(conflict2.error.Message(), "conflict");
  EXPECT_EQ(conflict2.response->StatusCode, 409);

  // Update with the current revision; the history reads back with revs and meta.
  auto update = ShapesDesign();
  update->Autoupdate = false;
  auto put2 = NewPutDesignDocumentOptions(db_, "shapes", update);
  put2->SetRev(rev1);
  auto updated = client_->PutDesignDocument(put2.get());
  ASSERT_TRUE(updated.ok()) << updated.error.Message();
  ASSERT_THAT(updated.result->Rev.value_or(""), StartsWith("2-"));
  std::string rev2 = *updated.result->Rev;
  auto history = NewGetDesignDocumentOptions(db_, "shapes");
  history->SetRevs(true);
  auto withRevs = client_->GetDesignDocument(history.get());
  ASSERT_TRUE(withRevs.ok()) << withRevs.error.Message();
  EXPECT_EQ(withRevs.result->Autoupdate, false);
  ASSERT_NE(withRevs.result->Revisions, nullptr);
  EXPECT_EQ(withRevs.result->Revisions->Start, 2);
  EXPECT_EQ(withRevs.result->Revisions->Ids.value_or(std::vector<std::string>{}).size(), 2u);
  // The older revision is still readable by its rev.
  auto old = NewGetDesignDocumentOptions(db_, "shapes");
  old->SetRev(rev1);
  auto first = client_->GetDesignDocument(old.get());
  ASSERT_TRUE(first.ok()) << first.error.Message();
  EXPECT_EQ(first.result->Rev, rev1);
  EXPECT_FALSE(first.result->Autoupdate.has_value());

  // Delete with a stale rev fails; with the current one it succeeds.
  auto staleDelete = NewDeleteDesignDocumentOptions(db_, "shapes");
  staleDelete->SetRev(rev1);
  auto refused = client_->DeleteDesignDocument(staleDelete.get());
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.result, nullptr);
  ASSERT_NE(refused.response, nullptr);
  EXPECT_GE(refused.response->StatusCode, 400);
  auto del = NewDeleteDesignDocumentOptions(db_, "shapes");
  del->SetRev(rev2);
  auto deleted = client_->DeleteDesignDocument(del.get());
  ASSERT_TRUE(deleted.ok()) << deleted.error.Message();
  EXPECT_EQ(deleted.result->ID, "_design/shapes");
  EXPECT_EQ(deleted.result->Ok, true);
  EXPECT_THAT(deleted.result->Rev.value_or(""), StartsWith("3-"));

  // Gone: HEAD has only the status, GET the service's message.
  auto headGone = client_->HeadDesignDocument(NewHeadDesignDocumentOptions(db_, "shapes").get());
  EXPECT_EQ(headGone.error.Message(), "Not Found");
  ASSERT_NE(headGone.response, nullptr);
  EXPECT_EQ(headGone.response->StatusCode, 404);
  auto getGone = client_->GetDesignDocument(NewGetDesignDocumentOptions(db_, "shapes").get());
  EXPECT_EQ(getGone.error.Message(), "not_found");
  EXPECT_EQ(getGone.response->StatusCode, 404);
  EXPECT_EQ(getGone.result, nullptr);
}

// Names with "/", blanks and non-ASCII text reach the server as one segment each and come back
// as the same design document.
TEST_F(ViewsPeer, DesignDocumentNamesTravelAsOneSegment) {
  const std::string names[] = {"a/b", "caf\xC3\xA9 au lait", "100%", "q?x#y"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto doc = std::make_shared<DesignDocument>();
    doc->Language = "javascript";
    auto put = client_->PutDesignDocument(NewPutDesignDocumentOptions(db_, name, doc).get());
    ASSERT_TRUE(put.ok()) << put.error.Message();
    EXPECT_EQ(put.result->ID, "_design/" + name);
    auto get = client_->GetDesignDocument(NewGetDesignDocumentOptions(db_, name).get());
    ASSERT_TRUE(get.ok()) << get.error.Message();
    EXPECT_EQ(get.result->ID, "_design/" + name);
  }
  // "a" alone was never written: "a/b" did not address it.
  auto a = client_->HeadDesignDocument(NewHeadDesignDocumentOptions(db_, "a").get());
  EXPECT_EQ(a.response->StatusCode, 404);
}

TEST_F(ViewsPeer, ViewQueriesWithKeysRangesAndGrouping) {
  ASSERT_NO_FATAL_FAILURE(FillDocuments());
  ASSERT_NE(PutShapes(), "");

  // The whole view, unreduced: every document once, sorted by key.
  auto all = ByColour();
  all->SetReduce(false);
  auto rows = client_->PostView(all.get());
  ASSERT_TRUE(rows.ok()) << rows.error.Message();
  EXPECT_EQ(rows.result->TotalRows, kDocuments);
  ASSERT_EQ(rows.result->Rows->size(), static_cast<size_t>(kDocuments));
  EXPECT_EQ(Rows(*rows.result).front(), R"(["blue",0]=0)");
  EXPECT_EQ(Rows(*rows.result).back(), R"(["red",299]=299)");

  // Reduced without grouping: one row with the sum of all sizes and no key.
  auto sum = client_->PostView(ByColour().get());
  ASSERT_TRUE(sum.ok()) << sum.error.Message();
  EXPECT_THAT(Rows(*sum.result), ::testing::ElementsAre("-=" + std::to_string(299 * 300 / 2)));

  // Grouped by colour.
  auto grouped = ByColour();
  grouped->SetGroupLevel(1);
  auto byColour = client_->PostView(grouped.get());
  ASSERT_TRUE(byColour.ok()) << byColour.error.Message();
  int sums[3] = {0, 0, 0};
  for (int i = 0; i < kDocuments; ++i) sums[i % 3] += i;
  EXPECT_THAT(Rows(*byColour.result),
              ::testing::ElementsAre(R"(["blue"]=)" + std::to_string(sums[0]),
                                     R"(["green"]=)" + std::to_string(sums[1]),
                                     R"(["red"]=)" + std::to_string(sums[2])));

  // Full grouping: one row per distinct key.
  auto full = ByColour();
  full->SetGroup(true)->SetLimit(2);
  auto fullRows = client_->PostView(full.get());
  ASSERT_TRUE(fullRows.ok()) << fullRows.error.Message();
  EXPECT_THAT(Rows(*fullRows.result), ::testing::ElementsAre(R"(["blue",0]=0)", R"(["blue",3]=3)"));

  // Keys as arrays, one unknown; the documents come along.
  auto keyed = ByColour();
  keyed->SetReduce(false)->SetIncludeDocs(true)->SetKeys(
      {Json::parse(R"(["red",2])"), Json::parse(R"(["none",0])"), Json::parse(R"(["green",4])")});
  auto byKeys = client_->PostView(keyed.get());
  ASSERT_TRUE(byKeys.ok()) << byKeys.error.Message();
  EXPECT_THAT(Rows(*byKeys.result), ::testing::ElementsAre(R"(["red",2]=2)", R"(["green",4]=4)"));
  const auto& firstRow = (*byKeys.result->Rows)[0];
  EXPECT_EQ(firstRow.ID, "doc-0002");
  ASSERT_NE(firstRow.Doc, nullptr);
  EXPECT_EQ(firstRow.Doc->ID, "doc-0002");
  ASSERT_NE(firstRow.Doc->GetProperty("colour"), nullptr);
  EXPECT_EQ(*firstRow.Doc->GetProperty("colour"), Json("red"));

  // A single key.
  auto one = ByColour();
  one->SetReduce(false)->SetKey(Json::parse(R"(["green",298])"));
  auto single = client_->PostView(one.get());
  ASSERT_TRUE(single.ok()) << single.error.Message();
  EXPECT_THAT(Rows(*single.result), ::testing::ElementsAre(R"(["green",298]=298)"));

  // A key range: the red documents below size 12, backwards, skipping the first.
  auto range = ByColour();
  range->SetReduce(false)
      ->SetDescending(true)
      ->SetStartkey(Json::parse(R"(["red",12])"))
      ->SetEndkey(Json::parse(R"(["red"])"))
      ->SetInclusiveEnd(true)
      ->SetSkip(1);
  auto ranged = client_->PostView(range.get());
  ASSERT_TRUE(ranged.ok()) << ranged.error.Message();
  EXPECT_THAT(Rows(*ranged.result),
              ::testing::ElementsAre(R"(["red",8]=8)", R"(["red",5]=5)", R"(["red",2]=2)"));
  // Forwards with inclusive_end false: the end key ["red",11] itself is left out.
  range->SetDescending(false)
      ->SetStartkey(Json::parse(R"(["red"])"))
      ->SetEndkey(Json::parse(R"(["red",11])"))
      ->SetInclusiveEnd(false)
      ->SetSkip(0);
  auto forward = client_->PostView(range.get());
  ASSERT_TRUE(forward.ok()) << forward.error.Message();
  EXPECT_THAT(Rows(*forward.result),
              ::testing::ElementsAre(R"(["red",2]=2)", R"(["red",5]=5)", R"(["red",8]=8)"));

  // A view that does not exist.
  auto missing = client_->PostView(NewPostViewOptions(db_, "shapes", "by_weight").get());
  EXPECT_EQ(missing.error.Message(), "not_found");
  EXPECT_EQ(missing.response->StatusCode, 404);
  EXPECT_EQ(missing.result, nullptr);
}

// This server writes the update sequence as a number, where the model holds text: the plain
// call reports the decode error beside the answer, the stream variant hands over the bytes.
TEST_F(ViewsPeer, NumericUpdateSequenceIsADecodeErrorAndTheStreamStillReads) {
  ASSERT_NO_FATAL_FAILURE(FillDocuments());
  ASSERT_NE(PutShapes(), "");
  auto options = ByColour();
  options->SetReduce(false)->SetLimit(1)->SetUpdateSeq(true);
  auto decoded = client_->PostView(options.get());
  EXPECT_THAT(decoded.error.Message(),
              StartsWith("error unmarshalling ViewResult: error unmarshalling property "
                         "'update_seq': "));
  EXPECT_EQ(decoded.result, nullptr);
  ASSERT_NE(decoded.response, nullptr);
  EXPECT_EQ(decoded.response->StatusCode, 200);

  auto stream = client_->PostViewAsStream(options.get());
  ASSERT_TRUE(stream.ok()) << stream.error.Message();
  ASSERT_NE(stream.result, nullptr);
  std::string bytes;
  ASSERT_TRUE(platform::io::ReadAll(*stream.result, &bytes).ok());
  stream.result->Close();
  Json answer = Json::parse(bytes, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << bytes;
  EXPECT_TRUE(answer["update_seq"].is_number()) << bytes;
  EXPECT_EQ(answer["rows"][0]["key"], Json::parse(R"(["blue",0])"));

  // Without update_seq the same query decodes.
  options->UpdateSeq.reset();
  auto plain = client_->PostView(options.get());
  ASSERT_TRUE(plain.ok()) << plain.error.Message();
  EXPECT_THAT(Rows(*plain.result), ::testing::ElementsAre(R"(["blue",0]=0)"));
}

// This server answers the view index information with a text where the model holds a record:
// the client reports it as a decode error.
TEST_F(ViewsPeer, DesignDocumentInformationDoesNotFitHere) {
  ASSERT_NE(PutShapes(), "");
  auto info = client_->GetDesignDocumentInformation(
      NewGetDesignDocumentInformationOptions(db_, "shapes").get());
  EXPECT_THAT(info.error.Message(),
              StartsWith("error unmarshalling DesignDocumentInformation: error unmarshalling "
                         "property 'view_index' as DesignDocumentViewIndex: "));
  EXPECT_EQ(info.result, nullptr);
  ASSERT_NE(info.response, nullptr);
  EXPECT_EQ(info.response->StatusCode, 200);
}

// This server serves neither the POST listing of design documents nor several view queries in
// one request: each call gives the service's refusal with the detailed response, and no result.
TEST_F(ViewsPeer, ListingsAndSeveralQueriesAreRefusedHere) {
  ASSERT_NE(PutShapes(), "");
  auto listing = NewPostDesignDocsOptions(db_);
  listing->SetIncludeDocs(true);
  auto docs = client_->PostDesignDocs(listing.get());
  EXPECT_EQ(docs.error.Message(), "bad_request");
  ASSERT_NE(docs.response, nullptr);
  EXPECT_EQ(docs.response->StatusCode, 400);
  EXPECT_EQ(docs.result, nullptr);

  AllDocsQuery everything;
  auto queries =
      client_->PostDesignDocsQueries(NewPostDesignDocsQueriesOptions(db_, {everything}).get());
  EXPECT_EQ(queries.error.Message(), "bad_request");
  EXPECT_EQ(queries.response->StatusCode, 400);

  ViewQuery grouped;
  grouped.GroupLevel = 1;
  ViewQuery keyed;
  keyed.Reduce = false;
  keyed.Keys = std::vector<Json>{Json::parse(R"(["red",2])")};
  auto views = client_->PostViewQueries(
      NewPostViewQueriesOptions(db_, "shapes", "by_colour", {grouped, keyed}).get());
  EXPECT_EQ(views.error.Message(), "bad_request");
  EXPECT_EQ(views.response->StatusCode, 400);
  EXPECT_EQ(views.result, nullptr);
  auto stream = client_->PostViewQueriesAsStream(
      NewPostViewQueriesOptions(db_, "shapes", "by_colour", {grouped, keyed}).get());
  EXPECT_EQ(stream.error.Message(), "bad_request");
  EXPECT_EQ(stream.result, nullptr);
  ASSERT_NE(stream.response, nullptr);
  EXPECT_EQ(stream.response->StatusCode, 400);
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
