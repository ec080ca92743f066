// Answers recorded from a real CouchDB-compatible server (pouchdb-server, in memory) decode into
// the models, or fail with an error naming the member where the server sends another kind: it
// sends sequence values as numbers where the models hold text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/unmarshal.h"
#include "pelorin-client/pelorinv1/generated/documents_models.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/generated/results_r_v_models.h"
#include "pelorin-client/pelorinv1/model_test_support.h"
#include "platform/json/json.h"
#include "testing/test_server.h"

namespace pelorin_client::pelorinv1 {
namespace {

using model_testing::ParseOrDie;
using platform::json::Json;

Json Recorded(const std::string& name) {
  return ParseOrDie(test_support::ReadFile(test_support::SourceDir() +
                                           "/pelorin-client/pelorinv1/testdata/peer/" + name));
}

// Decodes a recorded answer into M; the test fails when decoding does.
template <class M>
std::shared_ptr<M> DecodeOk(const Json& answer,
                            const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder) {
  std::shared_ptr<M> model;
  auto err = core::UnmarshalModel(answer, "", &model, decoder);
  EXPECT_TRUE(err.ok()) << err.Message();
  if (model == nullptr) ADD_FAILURE() << "no record";
  return model;
}

std::string Text(const Json* value) { return value == nullptr ? "<none>" : value->dump(); }

struct RecordedCase {
  const char* file;
  std::function<void(const Json&)> check;
};

TEST(RecordedAnswers, DecodeIntoModels) {
  const RecordedCase cases[] = {
      {"document.json",
       [](const Json& answer) {
         auto doc = DecodeOk<Document>(answer, UnmarshalDocument);
         if (!doc) return;
         EXPECT_EQ(doc->ID, "doc-1");
         EXPECT_EQ(doc->Rev, "1-63861bf41d8659fae616800ee5694900");
         ASSERT_TRUE(doc->additionalProperties.has_value());
         EXPECT_EQ(doc->additionalProperties->size(), 5u);
         EXPECT_EQ(Text(doc->GetProperty("size")), "3.0");
         EXPECT_EQ(Text(doc->GetProperty("nested")), R"({"x":1.5,"y":null})");
         auto text = doc->MarshalJSON();
         ASSERT_TRUE(text.ok());
         EXPECT_EQ(
             text.value,
             R"({"_id":"doc-1","_rev":"1-63861bf41d8659fae616800ee5694900","color":"red",)"
             R"("nested":{"x":1.5,"y":null},"note":"\u003ca\u0026b\u003e","size":3,"tags":["a","b"]})");
       }},
      {"document_with_attachment.json",
       [](const Json& answer) {
         auto doc = DecodeOk<Document>(answer, UnmarshalDocument);
         if (!doc) return;
         ASSERT_TRUE(doc->Attachments.has_value());
         const Attachment& note = doc->Attachments->at("note.txt");
         EXPECT_EQ(note.ContentType, "text/plain");
         EXPECT_EQ(note.Data, (core::Bytes{'h', 'e', 'l', 'l', 'o'}));
         EXPECT_EQ(note.Digest, "md5-XUFAKrxLKna5cZ2REBfFkg==");
         EXPECT_EQ(note.Revpos, 1);
         ASSERT_NE(doc->Revisions, nullptr);
         EXPECT_EQ(doc->Revisions->Start, 1);
         EXPECT_EQ(doc->Revisions->Ids,
                   (std::vector<std::string>{"cdba49bf5f04ff80e13ae47c7414ed03"}));
         ASSERT_TRUE(doc->RevsInfo.has_value());
         ASSERT_EQ(doc->RevsInfo->size(), 1u);
         EXPECT_EQ((*doc->RevsInfo)[0].Status, "available");
         EXPECT_EQ(Text(doc->GetProperty("color")), R"("blue")");
         EXPECT_EQ(doc->GetProperty("_attachments"), nullptr);
       }},
      {"design_document.json",
       [](const Json& answer) {
         auto ddoc = DecodeOk<DesignDocument>(answer, UnmarshalDesignDocument);
         if (!ddoc) return;
         EXPECT_EQ(ddoc->ID, "_design/ddoc-1");
         EXPECT_EQ(ddoc->Language, "javascript");
         ASSERT_TRUE(ddoc->Views.has_value());
         const auto& view = ddoc->Views->at("by-color");
         EXPECT_EQ(view.Map, "function (doc) { if (doc.color) emit(doc.color, doc.size); }");
         EXPECT_EQ(view.Reduce, "_sum");
         EXPECT_FALSE(ddoc->additionalProperties.has_value());
       }},
      {"all_docs_include_docs.json",
       [](const Json& answer) {
         auto result = DecodeOk<AllDocsResult>(answer, UnmarshalAllDocsResult);
         if (!result) return;
         EXPECT_EQ(result->TotalRows, 5);
         ASSERT_TRUE(result->Rows.has_value());
         ASSERT_EQ(result->Rows->size(), 5u);
         // The design document comes as a plain document: its views are properties.
         const auto& design = (*result->Rows)[0];
         EXPECT_EQ(design.Key, "_design/ddoc-1");
         ASSERT_NE(design.Doc, nullptr);
         EXPECT_NE(design.Doc->GetProperty("views"), nullptr);
         const auto& second = (*result->Rows)[2];
         EXPECT_EQ(second.ID, "doc-2");
         ASSERT_NE(second.Value, nullptr);
         EXPECT_EQ(second.Value->Rev, "1-cdba49bf5f04ff80e13ae47c7414ed03");
         ASSERT_NE(second.Doc, nullptr);
         ASSERT_TRUE(second.Doc->Attachments.has_value());
         const Attachment& stub = second.Doc->Attachments->at("note.txt");
         EXPECT_EQ(stub.Stub, true);
         EXPECT_EQ(stub.Length, 5);
         EXPECT_FALSE(stub.Data.has_value());
         EXPECT_FALSE(result->UpdateSeq.has_value());
       }},
      {"all_docs_keys.json",
       [](const Json& answer) {
         auto result = DecodeOk<AllDocsResult>(answer, UnmarshalAllDocsResult);
         if (!result) return;
         ASSERT_EQ(result->Rows->size(), 2u);
         const auto& missing = (*result->Rows)[1];
         EXPECT_EQ(missing.Key, "doc-missing");
         EXPECT_EQ(missing.Error, "not_found");
         EXPECT_EQ(missing.Doc, nullptr);
         EXPECT_FALSE(missing.ID.has_value());
       }},
      {"view.json",
       [](const Json& answer) {
         auto result = DecodeOk<ViewResult>(answer, UnmarshalViewResult);
         if (!result) return;
         EXPECT_EQ(result->TotalRows, 3);
         ASSERT_EQ(result->Rows->size(), 3u);
         const auto& first = (*result->Rows)[0];
         EXPECT_EQ(first.Key, Json("blue"));
         EXPECT_EQ(first.Value, Json(7.0));
         EXPECT_EQ(first.ID, "doc-2");
         ASSERT_NE(first.Doc, nullptr);
         EXPECT_EQ(first.Doc->ID, "doc-2");
       }},
      {"view_reduced.json",
       [](const Json& answer) {
         auto result = DecodeOk<ViewResult>(answer, UnmarshalViewResult);
         if (!result) return;
         EXPECT_FALSE(result->TotalRows.has_value());
         ASSERT_EQ(result->Rows->size(), 3u);
         EXPECT_FALSE((*result->Rows)[2].ID.has_value());
         EXPECT_EQ((*result->Rows)[2].Value, Json(3.0));
       }},
      {"bulk_docs.json",
       [](const Json& answer) {
         std::optional<std::vector<DocumentResult>> results;
         auto err = core::UnmarshalModel(answer, "", &results, UnmarshalDocumentResult);
         ASSERT_TRUE(err.ok()) << err.Message();
         ASSERT_EQ(results->size(), 3u);
         EXPECT_EQ((*results)[0].Ok, true);
         EXPECT_EQ((*results)[0].ID, "doc-3");
         EXPECT_EQ((*results)[1].Error, "conflict");
         EXPECT_EQ((*results)[1].Reason, "Document update conflict");
         EXPECT_FALSE((*results)[1].Rev.has_value());
       }},
      {"delete_document.json",
       [](const Json& answer) {
         auto result = DecodeOk<DocumentResult>(answer, UnmarshalDocumentResult);
         if (!result) return;
         EXPECT_EQ(result->Ok, true);
         EXPECT_EQ(result->Rev, "2-1dc029fbd95c673a9cd2617b060ea48f");
       }},
      {"bulk_get.json",
       [](const Json& answer) {
         auto result = DecodeOk<BulkGetResult>(answer, UnmarshalBulkGetResult);
         if (!result) return;
         ASSERT_EQ(result->Results->size(), 2u);
         const auto& found = (*result->Results)[0];
         EXPECT_EQ(found.ID, "doc-1");
         ASSERT_EQ(found.Docs->size(), 1u);
         ASSERT_NE((*found.Docs)[0].Ok, nullptr);
         EXPECT_EQ(Text((*found.Docs)[0].Ok->GetProperty("tags")), R"(["a","b"])");
         const auto& missing = (*result->Results)[1];
         ASSERT_EQ(missing.Docs->size(), 1u);
         EXPECT_EQ((*missing.Docs)[0].Ok, nullptr);
         EXPECT_EQ((*missing.Docs)[0].Error, nullptr);
       }},
      {"find.json",
       [](const Json& answer) {
         auto result = DecodeOk<FindResult>(answer, UnmarshalFindResult);
         if (!result) return;
         ASSERT_EQ(result->Docs->size(), 3u);
         EXPECT_EQ((*result->Docs)[0].ID, "doc-2");
         EXPECT_EQ(Text((*result->Docs)[0].GetProperty("size")), "7.0");
         EXPECT_FALSE(result->Bookmark.has_value());
       }},
      {"index_result.json",
       [](const Json& answer) {
         auto result = DecodeOk<IndexResult>(answer, UnmarshalIndexResult);
         if (!result) return;
         EXPECT_EQ(result->ID, "_design/ddoc-index");
         EXPECT_EQ(result->Name, "color-index");
         EXPECT_EQ(result->Result, "created");
       }},
      {"index_list.json",
       [](const Json& answer) {
         auto result = DecodeOk<IndexesInformation>(answer, UnmarshalIndexesInformation);
         if (!result) return;
         EXPECT_EQ(result->TotalRows, 2);
         ASSERT_EQ(result->Indexes->size(), 2u);
         const auto& special = (*result->Indexes)[0];
         EXPECT_FALSE(special.Ddoc.has_value());
         EXPECT_EQ(special.Type, "special");
         ASSERT_NE(special.Def, nullptr);
         ASSERT_EQ(special.Def->Fields->size(), 1u);
         const IndexField& id = (*special.Def->Fields)[0];
         ASSERT_NE(id.GetProperty("_id"), nullptr);
         EXPECT_EQ(*id.GetProperty("_id"), "asc");
         EXPECT_EQ((*result->Indexes)[1].Ddoc, "_design/ddoc-index");
       }},
      {"security.json",
       [](const Json& answer) {
         auto result = DecodeOk<Security>(answer, UnmarshalSecurity);
         if (!result) return;
         ASSERT_NE(result->Admins, nullptr);
         EXPECT_EQ(result->Admins->Names, (std::vector<std::string>{"user-1"}));
         ASSERT_NE(result->Members, nullptr);
         ASSERT_TRUE(result->Members->Names.has_value());
         EXPECT_TRUE(result->Members->Names->empty());
         EXPECT_EQ(result->Members->Roles, (std::vector<std::string>{"readers"}));
         EXPECT_FALSE(result->CouchdbAuthOnly.has_value());
       }},
      {"session.json",
       [](const Json& answer) {
         auto result = DecodeOk<SessionInformation>(answer, UnmarshalSessionInformation);
         if (!result) return;
         EXPECT_EQ(result->Ok, true);
         ASSERT_NE(result->UserCtx, nullptr);
         EXPECT_FALSE(result->UserCtx->Name.has_value());
         EXPECT_EQ(result->UserCtx->Roles, (std::vector<std::string>{"_admin"}));
         ASSERT_NE(result->Info, nullptr);
         EXPECT_EQ(result->Info->AuthenticationDb, "_users");
         EXPECT_EQ(result->Info->AuthenticationHandlers,
                   (std::vector<std::string>{"cookie", "default"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    c.check(Recorded(c.file));
  }
}

// The server sends update sequences as numbers; the models hold them as text. Decoding reports
// the member and leaves the caller's result as it was.
TEST(RecordedAnswers, NumericSequencesAreReportedByMember) {
  struct Case {
    const char* file;
    std::function<platform::error::Error(const Json&, bool* kept)> decode;
    const char* error;
  };
  const auto changes = [](const Json& answer, bool* kept) {
    return model_testing::DecodeIntoHeldPlace<ChangesResult>(answer, UnmarshalChangesResult, kept);
  };
  const auto change_item = [](const Json& answer, bool* kept) {
    std::optional<std::vector<ChangesResultItem>> items;
    auto err = core::UnmarshalModel(answer, "results", &items, UnmarshalChangesResultItem);
    // A list keeps the elements decoded before the failure: none here.
    *kept = items.has_value() && items->empty();
    return err;
  };
  const auto database = [](const Json& answer, bool* kept) {
    return model_testing::DecodeIntoHeldPlace<DatabaseInformation>(
        answer, UnmarshalDatabaseInformation, kept);
  };
  const Case cases[] = {
      {"changes.json", changes,
       "error unmarshalling property 'last_seq': json: cannot unmarshal number 5 into value of "
       "type string"},
      {"changes.json", change_item,
       "error unmarshalling property 'results' as []ChangesResultItem: error unmarshalling "
       "property 'seq': json: cannot unmarshal number 1 into value of type string"},
      {"database_information.json", database,
       "error unmarshalling property 'update_seq': json: cannot unmarshal number 6 into value of "
       "type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    bool kept = false;
    auto err = c.decode(Recorded(c.file), &kept);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(kept);
  }
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
