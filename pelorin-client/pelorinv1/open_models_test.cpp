// The open models (documents, design and replication documents, GeoJSON features, index fields)
// and the geometry union: additional properties on decode and encode, member order and escapes,
// property access, and the geometry records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/type_name.h"
#include "core/unmarshal.h"
#include "pelorin-client/pelorinv1/generated/documents_models.h"
#include "pelorin-client/pelorinv1/generated/results_a_p_models.h"
#include "pelorin-client/pelorinv1/model_test_support.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using model_testing::DecodeText;
using model_testing::EncodeCase;
using model_testing::FailureCase;
using model_testing::Into;
using model_testing::ParseOrDie;
using model_testing::RoundTrip;
using model_testing::RoundTripCase;
using model_testing::RunCases;
using platform::json::Json;
using ::testing::HasSubstr;

// Checks records that keep members without a field of their own in additionalProperties, and the
// two record types that a feature's geometry can hold. Most rules are table rows run by RunCases;
// Through and Into wrap a decoder so that rows for different models fit in one table. Answers are
// decoded and written back as exact text, so order, escapes and number forms count as well as
// values. Marshal returns an encoding failure as "error: " and its message, which lets a row
// expect a failure in the same way as a result.
template <class M>
std::string Marshal(const M& model) {
  auto text = model.MarshalJSON();
  if (!text.ok()) return "error: " + text.error.Message();
  return text.value;
}

// ---------------------------------------------------------------------------------------------
// Decoding keeps unnamed members; encoding writes them back in byte order of their names.

const auto kDocument = model_testing::Through<Document>(UnmarshalDocument);
// Through hides the model type behind a function from text to text, which is why these constants
// can share one table. Each call decodes into a fresh record, so rows do not affect one another.
const auto kDesign = model_testing::Through<DesignDocument>(UnmarshalDesignDocument);
const auto kReplication = model_testing::Through<ReplicationDocument>(UnmarshalReplicationDocument);
const auto kFeature = model_testing::Through<GeoJSONFeature>(UnmarshalGeoJSONFeature);
const auto kIndexField = model_testing::Through<IndexField>(UnmarshalIndexField);

// Two orders meet in these rows. The members of an open record are sorted by byte, named and
// unnamed together: Name (78), Zed (90), _id (95), alpha (97), zeta (122), then é, whose first
// UTF-8 byte is 195. Nested closed records keep the order of their fields instead, so a geometry
// writes type before coordinates although its name would sort later.
TEST(OpenModels, RoundTrip) {
  // Null is treated in two ways: for a named member it means absent, so it disappears, while an
  // unnamed member keeps it as its value. Unnamed numbers are held as doubles, so 9007199254740993
  // (2^53+1) comes back as 9007199254740992, and 1.50 is shortened to 1.5. An index field differs
  // in that its extras may only be text or null.
  RunCases(std::vector<RoundTripCase>{
      {"document with two properties", kDocument, R"({"_id":"a","_rev":"b","color":"red","n":5})",
       R"({"_id":"a","_rev":"b","color":"red","n":5})"},
      {"members come out in byte order", kDocument,
       R"({"zeta":1,"_rev":"r","Name":"x","_id":"d","alpha":true,"é":2,"Zed":3})",
       R"({"Name":"x","Zed":3,"_id":"d","_rev":"r","alpha":true,"zeta":1,"é":2})"},
      {"null known member is absent", kDocument, R"({"_rev":null})", "{}"},
      {"null unknown member is kept as null", kDocument, R"({"gone":null})", R"({"gone":null})"},
      {"present empty lists and maps are written", kDocument,
       R"({"_conflicts":[],"_attachments":{},"tags":[],"meta":{}})",
       R"({"_attachments":{},"_conflicts":[],"meta":{},"tags":[]})"},
      {"2^53+1 is held as a double", kDocument, R"({"big":9007199254740993})",
       R"({"big":9007199254740992})"},
      {"numbers of properties in shortest form", kDocument,
       R"({"a":1.50,"b":1e21,"c":0.0000001,"d":-0.0,"e":100})",
       R"({"a":1.5,"b":1e+21,"c":1e-7,"d":-0,"e":100})"},
      {"<, > and & are escaped in known fields and properties", kDocument,
       R"({"_id":"<a&b>","note":"x<y>z&"})",
       R"({"_id":"\u003ca\u0026b\u003e","note":"x\u003cy\u003ez\u0026"})"},
      {"nested property values keep their keys sorted", kDocument,
       R"({"nested":{"b":[1,{"z":1,"a":2}],"a":null}})",
       R"({"nested":{"a":null,"b":[1,{"a":2,"z":1}]}})"},
      {"known nested records in field order", kDocument,
       R"({"_id":"doc-1","_revisions":{"start":2,"ids":["b","a"]},)"
       R"("_revs_info":[{"status":"available","rev":"2-b"}],)"
       R"("_attachments":{"f.txt":{"stub":true,"content_type":"text/plain","length":5,"data":"aGVsbG8="}}})",
       R"({"_attachments":{"f.txt":{"content_type":"text/plain","data":"aGVsbG8=","length":5,"stub":true}},)"
       R"("_id":"doc-1","_revisions":{"ids":["b","a"],"start":2},"_revs_info":[{"rev":"2-b","status":"available"}]})"},
      {"deleted document", kDocument, R"({"_id":"doc-1","_rev":"2-x","_deleted":true})",
       R"({"_deleted":true,"_id":"doc-1","_rev":"2-x"})"},
      {"design document", kDesign,
       R"({"_id":"_design/ddoc-1","views":{"v":{"reduce":"_count","map":"function(d){}"}},)"
       R"("language":"javascript","options":{"partitioned":false},"autoupdate":false,)"
       R"("indexes":{"s":{"index":"function(d){}","analyzer":{"name":"standard","fields":{"f":{"name":"keyword"}}}}},)"
       R"("st_indexes":{"g":{"index":"function(d){}"}},"filters":{},"custom":"kept"})",
       R"({"_id":"_design/ddoc-1","autoupdate":false,"custom":"kept","filters":{},)"
       R"("indexes":{"s":{"analyzer":{"name":"standard","fields":{"f":{"name":"keyword"}}},"index":"function(d){}"}},)"
       R"("language":"javascript","options":{"partitioned":false},"st_indexes":{"g":{"index":"function(d){}"}},)"
       R"("views":{"v":{"map":"function(d){}","reduce":"_count"}}})"},
      {"replication document", kReplication,
       R"({"_id":"rep-1","source":{"url":"https://example.test/a","headers":{"X-A":"1"},)"
       R"("auth":{"iam":{"api_key":"key-1"}}},"target":{"url":"https://example.test/b"},)"
       R"("create_target_params":{"q":2,"n":3},"selector":{"size":{"$gt":2}},"doc_ids":[],)"
       R"("user_ctx":{"roles":[],"name":"user-1"},"worker_processes":4,"owner":"user-1"})",
       R"({"_id":"rep-1","create_target_params":{"n":3,"q":2},"doc_ids":[],"owner":"user-1",)"
       R"("selector":{"size":{"$gt":2}},)"
       R"("source":{"auth":{"iam":{"api_key":"key-1"}},"headers":{"X-A":"1"},"url":"https://example.test/a"},)"
       R"("target":{"url":"https://example.test/b"},"user_ctx":{"name":"user-1","roles":[]},"worker_processes":4})"},
      {"replication end without url writes url as null", kReplication, R"({"source":{}})",
       R"({"source":{"url":null}})"},
      {"replication document without source or target leaves both out", kReplication,
       R"({"continuous":true})", R"({"continuous":true})"},
      {"feature with point geometry", kFeature,
       R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})",
       R"({"geometry":{"type":"Point","coordinates":[1,2]},"type":"Feature"})"},
      {"feature with properties and extras", kFeature,
       R"({"_id":"doc-1","_rev":"1-a","type":"Feature","bbox":[0,0.5,1,2],"properties":{"name":"<x>"},)"
       R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},"score":0.25})",
       R"({"_id":"doc-1","_rev":"1-a","bbox":[0,0.5,1,2],)"
       R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]},)"
       R"("properties":{"name":"\u003cx\u003e"},"score":0.25,"type":"Feature"})"},
      {"feature without geometry leaves it out", kFeature, R"({"type":"Feature","geometry":null})",
       R"({"type":"Feature"})"},
      {"geometry collection", kFeature,
       R"({"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[)"
       R"({"type":"Point","coordinates":[1,2]},{"coordinates":[[0,0],[1,1]],"type":"LineString"}]}})",
       R"({"geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},)"
       R"({"type":"LineString","coordinates":[[0,0],[1,1]]}]},"type":"Feature"})"},
      {"geometry of a collection member without coordinates writes null", kFeature,
       R"({"geometry":{"geometries":[{"type":"Point"}]}})",
       R"({"geometry":{"geometries":[{"type":"Point","coordinates":null}]}})"},
      {"index field with a text extra", kIndexField, R"({"color":"asc"})", R"({"color":"asc"})"},
      {"index field with named members and extras", kIndexField,
       R"({"type":"string","name":"color","order":"desc"})",
       R"({"name":"color","order":"desc","type":"string"})"},
      {"index field extra may be null", kIndexField, R"({"color":null})", R"({"color":null})"},
  });
}

TEST(OpenModels, DecodedDocumentHoldsKnownFieldsAndProperties) {
  std::shared_ptr<Document> doc;
  ASSERT_TRUE(DecodeText(R"({"_id":"a","_rev":"b","color":"red","n":5,"list":[1,"x"]})", &doc,
                         UnmarshalDocument)
                  .ok());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->ID, "a");
  EXPECT_EQ(doc->Rev, "b");
  ASSERT_TRUE(doc->additionalProperties.has_value());
  // color, n and list; _id and _rev went to their own fields and are not counted.
  EXPECT_EQ(doc->additionalProperties->size(), 3u);
  // GetProperty returns a pointer into the record, or null when there is no such name, so it is
  // asserted before it is read.
  ASSERT_NE(doc->GetProperty("color"), nullptr);
  EXPECT_EQ(*doc->GetProperty("color"), Json("red"));
  // Numbers of any-valued members are held as 64-bit floating-point values.
  ASSERT_NE(doc->GetProperty("n"), nullptr);
  EXPECT_TRUE(doc->GetProperty("n")->is_number_float());
  EXPECT_EQ(doc->GetProperty("n")->get<double>(), 5.0);
  // The change to floating point reaches inside lists, not only the direct members.
  EXPECT_TRUE((*doc->GetProperty("list"))[0].is_number_float());
  // After decoding, a named member can be reached through its field alone; looking it up as a
  // property finds nothing.
  EXPECT_EQ(doc->GetProperty("_id"), nullptr);
  EXPECT_EQ(doc->GetProperty("_rev"), nullptr);
}

TEST(OpenModels, DecoderLeavesTheCallersMemberMapAsItWas) {
  const Json members = ParseOrDie(R"({"_id":"a","color":"red"})");
  // A full copy to compare with afterwards. The decoder has to sort out the unnamed members
  // without removing the named ones from the object it was given, since the caller may still read
  // it.
  const Json copy = members;
  std::shared_ptr<Document> doc;
  // Called directly and not through DecodeText, which parses a private object that the test could
  // not look at afterwards.
  ASSERT_TRUE(UnmarshalDocument(members, &doc).ok());
  EXPECT_EQ(members, copy);
}

// Known fields that a document never received, and their properties.
TEST(OpenModels, KnownFieldsOverPropertiesOfTheSameName) {
  Document doc;
  // SetProperty accepts the name of a known field. While ID is absent, the property supplies the
  // value of _id.
  doc.SetProperty("_id", Json("x"));
  EXPECT_EQ(Marshal(doc), R"({"_id":"x"})");
  // Once the field is set it hides the property, and the name is written once, with "a".
  doc.ID = "a";
  EXPECT_EQ(Marshal(doc), R"({"_id":"a"})");
  // The property itself stays stored.
  ASSERT_NE(doc.GetProperty("_id"), nullptr);
  EXPECT_EQ(*doc.GetProperty("_id"), Json("x"));

  GeoJSONFeature feature;
  feature.SetProperty("type", Json("Other"));
  // A number is no valid geometry, but as a property it is stored without complaint; it stays out
  // of the text only because the Geometry field is set below.
  feature.SetProperty("geometry", Json(1.0));
  // Geometry can point to a GeoJSONGeometry as well as to the GeoJSONGeometryObject that decoding
  // produces.
  auto point = std::make_shared<GeoJSONGeometry>();
  point->Type = "Point";
  point->Coordinates = std::vector<Json>{Json(1.0), Json(2.0)};
  feature.Geometry = point;
  EXPECT_EQ(Marshal(feature),
            R"({"geometry":{"type":"Point","coordinates":[1,2]},"type":"Other"})");
  // Until now Type was absent and the property "Other" was written in its place, which shows that
  // the choice is made for each name separately.
  feature.Type = "Feature";
  EXPECT_EQ(Marshal(feature),
            R"({"geometry":{"type":"Point","coordinates":[1,2]},"type":"Feature"})");
}

TEST(OpenModels, EncodingRules) {
  // Each row builds its record inside a function, so nothing is shared between rows and a failure
  // is reported under the name of its row.
  RunCases(std::vector<EncodeCase>{
      {"nothing set",
       [] {
         Document doc;
         return Marshal(doc);
       },
       "{}"},
      {"absent conflicts left out, empty conflicts written",
       [] {
         Document doc;
         doc.ID = "d";
         // Encoded before the list is created; taking this text after emplace would show the same
         // state twice.
         std::string absent = Marshal(doc);
         doc.Conflicts.emplace();
         return absent + " " + Marshal(doc);
       },
       R"({"_id":"d"} {"_conflicts":[],"_id":"d"})"},
      {"present false, zero and empty text are written",
       [] {
         ReplicationDocument rep;
         // False, zero and empty text are ordinary values. What decides is whether the field is
         // present, so a caller can switch an option off explicitly.
         rep.Cancel = false;
         rep.WorkerBatchSize = 0;
         rep.Filter = "";
         return Marshal(rep);
       },
       R"({"cancel":false,"filter":"","worker_batch_size":0})"},
      {"absent source and target left out, not null",
       [] {
         // An open record leaves an absent source out, unlike the closed records, which write an
         // absent required member as null.
         ReplicationDocument rep;
         rep.ID = "rep-1";
         return Marshal(rep);
       },
       R"({"_id":"rep-1"})"},
      {"nested closed record: empty optional map left out, required url null",
       [] {
         ReplicationDocument rep;
         rep.Source = std::make_shared<ReplicationDatabase>();
         // An empty map in a closed record is dropped, so headers does not appear and only the
         // required url is left, as null.
         rep.Source->HeadersVar.emplace();
         // The same kind of empty map in the open record is written as {}. Moving a field between
         // the two kinds of record would therefore change its text.
         rep.QueryParams.emplace();
         return Marshal(rep);
       },
       R"({"query_params":{},"source":{"url":null}})"},
      {"property names sort by bytes",
       [] {
         // The names are added out of order to show that sorting happens on encoding. By bytes,
         // the empty name comes first, then N (78), _ (95), c (99) and ~ (126); _a precedes _id
         // because a is lower than i.
         Document doc;
         doc.ID = "d";
         doc.SetProperty("color", Json("c"));
         doc.SetProperty("Name", Json("n"));
         doc.SetProperty("~", Json(1.0));
         doc.SetProperty("_a", Json(2.0));
         doc.SetProperty("", Json(3.0));
         return Marshal(doc);
       },
       R"({"":3,"Name":"n","_a":2,"_id":"d","color":"c","~":1})"},
      {"escapes in property names",
       [] {
         Document doc;
         doc.SetProperty("<&>", Json(true));
         return Marshal(doc);
       },
       R"({"\u003c\u0026\u003e":true})"},
      {"index field extras",
       [] {
         IndexField field;
         // Stores the name with no text. It is written as null, whereas a name that was never set
         // would not be written at all.
         field.SetProperty("size", std::nullopt);
         field.SetProperty("color", "asc");
         field.Name = "n";
         return Marshal(field);
       },
       R"({"color":"asc","name":"n","size":null})"},
      {"geometry record with absent coordinates writes null",
       [] {
         GeoJSONFeature feature;
         // GeoJSONGeometry requires its coordinates, so their absence is written as null. The row
         // after this one shows GeoJSONGeometryObject leaving out whatever is absent.
         auto line = std::make_shared<GeoJSONGeometry>();
         line->Type = "LineString";
         feature.Geometry = line;
         return Marshal(feature);
       },
       R"({"geometry":{"type":"LineString","coordinates":null}})"},
      {"geometry object with nothing set is an empty object",
       [] {
         GeoJSONFeature feature;
         // This type can stand for a plain geometry or a collection, so coordinates and geometries
         // may each be missing and neither is forced into the text.
         feature.Geometry = std::make_shared<GeoJSONGeometryObject>();
         return Marshal(feature);
       },
       R"({"geometry":{}})"},
      {"open documents inside a closed body keep their own form",
       [] {
         BulkDocs bulk;
         Document doc;
         doc.SetProperty("b", Json(1.0));
         doc.ID = "doc-1";
         // The second document is empty and still takes its place in the list as {}, so positions
         // in docs match those in the vector.
         bulk.Docs = std::vector<Document>{doc, Document{}};
         // BulkDocs is encoded through EncodeText, which uses ToJson, yet the documents inside are
         // still sorted by name and include their properties.
         return model_testing::EncodeText(bulk);
       },
       R"({"docs":[{"_id":"doc-1","b":1},{}]})"},
      {"a property with no JSON form fails the encoding",
       [] {
         Document doc;
         doc.ID = "d";
         // JSON has no form for NaN. The whole encoding fails, so the row expects only the error,
         // with no part of the _id that was set before.
         doc.SetProperty("n", Json(std::numeric_limits<double>::quiet_NaN()));
         return Marshal(doc);
       },
       "error: json: unsupported value: NaN"},
      {"an infinite property nested inside a list fails too",
       [] {
         DesignDocument doc;
         // -HUGE_VAL is negative infinity. It sits inside a list to show that nested values are
         // checked too, and not only the property itself.
         doc.SetProperty("l", Json::array({Json(1.0), Json(-HUGE_VAL)}));
         return Marshal(doc);
       },
       "error: json: unsupported value: -Inf"},
  });
}

// ---------------------------------------------------------------------------------------------
// SetProperty, GetProperty and GetProperties on every open model.

template <class M>
class OpenModelProperties : public ::testing::Test {};

using AnyValuedOpenModels =
    ::testing::Types<Document, DesignDocument, ReplicationDocument, GeoJSONFeature>;
// Each type's instance of the suite is named after the model.
struct ModelName {
  // GoogleTest calls this with the position of the type in the list; the number is ignored because
  // the model's name already tells the types apart.
  template <class M>
  static std::string GetName(int) {
    return core::RecordTypeName<M>();
  }
};
// Without the third argument the instances would be named by position, and those names would shift
// whenever the list of types changed.
TYPED_TEST_SUITE(OpenModelProperties, AnyValuedOpenModels, ModelName);

// Runs once for each listed model, so the four types must behave alike. IndexField is not among
// them because its properties are optional texts and not JSON values; it has its own test below.
TYPED_TEST(OpenModelProperties, MapIsCreatedOnFirstUseAndReturnedItself) {
  TypeParam model;
  // Reading must not create the map: the two checks below still find it absent after this lookup.
  EXPECT_EQ(model.GetProperty("k"), nullptr);
  EXPECT_FALSE(model.GetProperties().has_value());
  EXPECT_FALSE(model.additionalProperties.has_value());

  model.SetProperty("k", Json("v"));
  ASSERT_TRUE(model.GetProperties().has_value());
  // Comparing addresses proves that a reference to the field itself is returned; a copy would hold
  // equal values but sit elsewhere, and changes made to it would be lost.
  EXPECT_EQ(&model.GetProperties(), &model.additionalProperties);
  ASSERT_NE(model.GetProperty("k"), nullptr);
  EXPECT_EQ(*model.GetProperty("k"), Json("v"));
  EXPECT_EQ(model.GetProperty("other"), nullptr);

  // A second value under the same name replaces the first.
  model.SetProperty("k", Json::array({Json(1.0)}));
  // One entry, not two: the name k is reused and the list takes the place of the text.
  EXPECT_EQ(model.GetProperties()->size(), 1u);
  EXPECT_EQ(*model.GetProperty("k"), Json::array({Json(1.0)}));

  // Changes made through the returned map change the record and its encoding.
  (*model.GetProperties())["added"] = Json(true);
  // Erasing through the returned map is how this test removes a property; afterwards both the
  // lookup and the encoded text no longer know k.
  model.GetProperties()->erase("k");
  ASSERT_NE(model.GetProperty("added"), nullptr);
  EXPECT_EQ(model.GetProperty("k"), nullptr);
  EXPECT_EQ(Marshal(model), R"({"added":true})");
}

// A lookup here has three outcomes: a null pointer for an unknown name, a pointer to an empty
// optional for a null value, and a pointer to a text.
TEST(OpenModelProperties, IndexFieldHoldsOptionalTexts) {
  IndexField field;
  EXPECT_EQ(field.GetProperty("color"), nullptr);
  EXPECT_FALSE(field.GetProperties().has_value());
  field.SetProperty("color", "asc");
  field.SetProperty("empty", std::nullopt);
  EXPECT_EQ(&field.GetProperties(), &field.additionalProperties);
  ASSERT_NE(field.GetProperty("color"), nullptr);
  EXPECT_EQ(*field.GetProperty("color"), "asc");
  // A property stored as absent is there, holding nothing.
  ASSERT_NE(field.GetProperty("empty"), nullptr);
  // The pointer was not null, so this second check is what tells a stored null from a missing
  // name.
  EXPECT_FALSE(field.GetProperty("empty")->has_value());
  (*field.GetProperties())["color"] = "desc";
  EXPECT_EQ(*field.GetProperty("color"), "desc");
}

// ---------------------------------------------------------------------------------------------
// Decoding failures: the first failing member names itself, the result place is kept.

TEST(OpenModels, DecodingFailures) {
  // The expected text only has to occur somewhere in the message, so short rows such as the one
  // for base64 data fix the property and leave the cause open. Nested failures also name the kind
  // of container, for example map[string] or [] before the record type. The last row is a list and
  // not an object, so it takes the path through UnmarshalModel.
  RunCases(std::vector<FailureCase>{
      {"index field extra that is a number", Into<IndexField>(UnmarshalIndexField),
       R"({"name":"a","n":1})",
       "error unmarshalling property 'n': json: cannot unmarshal number 1 into value of type "
       "string"},
      {"index field extra that is a truth value", Into<IndexField>(UnmarshalIndexField),
       R"({"flag":true})",
       "error unmarshalling property 'flag': json: cannot unmarshal bool into value of type "
       "string"},
      {"index field extra that is a list", Into<IndexField>(UnmarshalIndexField), R"({"l":["a"]})",
       "error unmarshalling property 'l': json: cannot unmarshal array into value of type string"},
      {"index field extra that is an object", Into<IndexField>(UnmarshalIndexField), R"({"o":{}})",
       "error unmarshalling property 'o': json: cannot unmarshal object into value of type "
       "string"},
      {"index field name that is a number", Into<IndexField>(UnmarshalIndexField), R"({"name":2})",
       "error unmarshalling property 'name': json: cannot unmarshal number 2 into value of type "
       "string"},
      {"document id that is a number", Into<Document>(UnmarshalDocument), R"({"_id":5,"x":1})",
       "error unmarshalling property '_id': json: cannot unmarshal number 5 into value of type "
       "string"},
      {"document revisions with a text start", Into<Document>(UnmarshalDocument),
       R"({"_revisions":{"ids":[],"start":"1"}})",
       "error unmarshalling property '_revisions' as Revisions: error unmarshalling property "
       "'start': json: cannot unmarshal string into value of type int64"},
      {"attachment data that is not base64", Into<Document>(UnmarshalDocument),
       R"({"_attachments":{"a":{"data":"%%%"}}})", "property 'data'"},
      {"design document views that are a list", Into<DesignDocument>(UnmarshalDesignDocument),
       R"({"views":[]})",
       "error unmarshalling property 'views' as map[string]DesignDocumentViewsMapReduce"},
      {"replication source that is a text", Into<ReplicationDocument>(UnmarshalReplicationDocument),
       R"({"source":"https://example.test/a"})",
       "error unmarshalling property 'source' as ReplicationDatabase"},
      {"feature geometry that is a list", Into<GeoJSONFeature>(UnmarshalGeoJSONFeature),
       R"({"geometry":[1,2]})",
       "error unmarshalling property 'geometry' as GeoJSONGeometryObjectIntf"},
      {"feature geometry type that is a number", Into<GeoJSONFeature>(UnmarshalGeoJSONFeature),
       R"({"geometry":{"type":1}})",
       "error unmarshalling property 'geometry' as GeoJSONGeometryObjectIntf: error "
       "unmarshalling property 'type': json: cannot unmarshal number 1 into value of type string"},
      {"collection member that is a text", Into<GeoJSONFeature>(UnmarshalGeoJSONFeature),
       R"({"geometry":{"geometries":["Point"]}})", "property 'geometries' as []GeoJSONGeometry"},
      {"whole answer that is a list", Into<Document>(UnmarshalDocument), "[]",
       "expected 'rawInput' to be a JSON object but was JSON array"},
  });
}

// ---------------------------------------------------------------------------------------------
// The geometry union.

TEST(GeometryUnion, FeatureGeometryDecodesAsGeometryObject) {
  // The type text does not choose the C++ class: even NoSuchType decodes. Coordinates are a list
  // of arbitrary JSON values, so numbers, text and null may stand side by side.
  const char* geometries[] = {
      R"({"type":"Point","coordinates":[1,2]})",
      R"({"type":"Polygon","coordinates":[[[0,0],[1,1],[0,0]]]})",
      R"({"type":"NoSuchType","coordinates":[[1],"x",null]})",
  };
  for (const char* geometry : geometries) {
    SCOPED_TRACE(geometry);
    std::shared_ptr<GeoJSONFeature> feature;
    // The first piece is made a std::string because two plain character pointers cannot be joined
    // with +.
    auto err = DecodeText(std::string(R"({"type":"Feature","geometry":)") + geometry + "}",
                          &feature, UnmarshalGeoJSONFeature);
    ASSERT_TRUE(err.ok()) << err.Message();
    ASSERT_NE(feature->Geometry, nullptr);
    EXPECT_TRUE(feature->Geometry->isaGeoJSONGeometryObject());
    // The field has the type of the common interface, so a cast is needed to reach the members. It
    // gives null if the object is of another class.
    auto object = std::dynamic_pointer_cast<GeoJSONGeometryObject>(feature->Geometry);
    ASSERT_NE(object, nullptr);
    // The opposite cast has to fail: a geometry that belongs to a feature is decoded as a
    // GeoJSONGeometryObject, even when it is a plain point.
    EXPECT_EQ(std::dynamic_pointer_cast<GeoJSONGeometry>(feature->Geometry), nullptr);
    // Geometries belongs to collections; for these inputs it must be absent, not an empty list.
    EXPECT_FALSE(object->Geometries.has_value());
    ASSERT_TRUE(object->Coordinates.has_value());
  }
}

TEST(GeometryUnion, PointFields) {
  std::shared_ptr<GeoJSONFeature> feature;
  ASSERT_TRUE(DecodeText(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}})",
                         &feature, UnmarshalGeoJSONFeature)
                  .ok());
  auto point = std::dynamic_pointer_cast<GeoJSONGeometryObject>(feature->Geometry);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->Type, "Point");
  // Comparing the optional with a vector also checks presence, since an absent value equals no
  // vector.
  EXPECT_EQ(point->Coordinates, (std::vector<Json>{Json(1.0), Json(2.0)}));
  EXPECT_EQ(feature->Type, "Feature");
  // type and geometry are both named members, so nothing is left over and the map is not created.
  EXPECT_FALSE(feature->additionalProperties.has_value());
}

TEST(GeometryUnion, CollectionMembersAreGeometryRecords) {
  // The geometry object can also be the whole answer, decoded here without a feature around it.
  std::shared_ptr<GeoJSONGeometryObject> object;
  ASSERT_TRUE(DecodeText(R"({"type":"GeometryCollection","geometries":[)"
                         R"({"type":"Point","coordinates":[1,2]},)"
                         R"({"type":"LineString","coordinates":[[0,0],[3,4]]}]})",
                         &object, UnmarshalGeoJSONGeometryObject)
                  .ok());
  ASSERT_TRUE(object->Geometries.has_value());
  ASSERT_EQ(object->Geometries->size(), 2u);
  // The members of a collection are GeoJSONGeometry values stored directly in the vector, so no
  // cast is needed. The references stay valid only while object keeps the list unchanged.
  const auto& first = (*object->Geometries)[0];
  const auto& second = (*object->Geometries)[1];
  EXPECT_EQ(first.Type, "Point");
  EXPECT_EQ(first.Coordinates, (std::vector<Json>{Json(1.0), Json(2.0)}));
  EXPECT_EQ(second.Type, "LineString");
  ASSERT_TRUE(second.Coordinates.has_value());
  EXPECT_EQ(second.Coordinates->size(), 2u);
  // The coordinates of a line are a list of positions, so the second entry is itself the array
  // [3,4] and not a number.
  EXPECT_EQ((*second.Coordinates)[1], Json::array({Json(3.0), Json(4.0)}));
  EXPECT_TRUE(first.isaGeoJSONGeometryObject());
  // A collection has geometries in place of coordinates, the reverse of the plain geometries
  // tested above.
  EXPECT_FALSE(object->Coordinates.has_value());
}

TEST(GeometryUnion, GeoResultRowsAndFeatures) {
  std::shared_ptr<GeoResult> result;
  // One answer holds both forms of a hit, rows and features, so the two ways of storing a geometry
  // can be compared side by side.
  ASSERT_TRUE(
      DecodeText(
          R"({"bookmark":"bm-1","type":"FeatureCollection",)"
          R"("rows":[{"id":"doc-1","rev":"1-a","geometry":{"type":"Point","coordinates":[5,6]},)"
          R"("doc":{"_id":"doc-1","kind":"place"}}],)"
          R"("features":[{"_id":"doc-1","type":"Feature","properties":{"n":1},"extra":[true],)"
          R"("geometry":{"type":"Point","coordinates":[5,6]}}]})",
          &result, UnmarshalGeoResult)
          .ok());
  ASSERT_TRUE(result->Rows.has_value());
  ASSERT_EQ(result->Rows->size(), 1u);
  const auto& row = (*result->Rows)[0];
  ASSERT_NE(row.Geometry, nullptr);
  // The geometry of a row has a concrete type whose members can be read at once; the one in a
  // feature below needs a cast.
  EXPECT_EQ(row.Geometry->Type, "Point");
  ASSERT_NE(row.Doc, nullptr);
  ASSERT_NE(row.Doc->GetProperty("kind"), nullptr);
  ASSERT_TRUE(result->Features.has_value());
  ASSERT_EQ(result->Features->size(), 1u);
  const auto& feature = (*result->Features)[0];
  // extra is not a named member, so it becomes an additional property. The member called
  // properties is different: it is a field of the feature and is written back under its own name.
  ASSERT_NE(feature.GetProperty("extra"), nullptr);
  EXPECT_EQ(*feature.GetProperty("extra"), Json::array({Json(true)}));
  EXPECT_NE(std::dynamic_pointer_cast<GeoJSONGeometryObject>(feature.Geometry), nullptr);
  // The closed result writes its open features by their own rules, sorted.
  EXPECT_EQ(
      model_testing::EncodeText(*result),
      R"({"bookmark":"bm-1","features":[{"_id":"doc-1","extra":[true],)"
      R"("geometry":{"type":"Point","coordinates":[5,6]},"properties":{"n":1},"type":"Feature"}],)"
      R"("rows":[{"doc":{"_id":"doc-1","kind":"place"},"geometry":{"type":"Point","coordinates":[5,6]},)"
      R"("id":"doc-1","rev":"1-a"}],"type":"FeatureCollection"})");
}

// An index definition's field list holds open index fields.
TEST(OpenModels, IndexDefinitionFields) {
  std::shared_ptr<IndexDefinition> def;
  ASSERT_TRUE(DecodeText(R"({"fields":[{"color":"asc"},{"name":"size","type":"number"}]})", &def,
                         UnmarshalIndexDefinition)
                  .ok());
  ASSERT_TRUE(def->Fields.has_value());
  ASSERT_EQ(def->Fields->size(), 2u);
  // color is not a named member of an index field, so the short form {"color":"asc"} arrives as an
  // extra, with name and type absent.
  const IndexField& first = (*def->Fields)[0];
  EXPECT_FALSE(first.Name.has_value());
  EXPECT_FALSE(first.Type.has_value());
  ASSERT_NE(first.GetProperty("color"), nullptr);
  EXPECT_EQ(*first.GetProperty("color"), "asc");
  EXPECT_EQ((*def->Fields)[1].Name, "size");
  // The second entry uses named members only, so its map is absent. Code that walks over extras
  // has to check for that first.
  EXPECT_FALSE((*def->Fields)[1].additionalProperties.has_value());

  std::shared_ptr<IndexDefinition> bad;
  // A number is not allowed as an extra, and one bad entry fails the whole definition.
  auto err = DecodeText(R"({"fields":[{"color":1}]})", &bad, UnmarshalIndexDefinition);
  EXPECT_THAT(err.Message(), HasSubstr("property 'fields' as []IndexField"));
  // The two checks cover both levels of the message: the list that was being read and the member
  // inside its entry.
  EXPECT_THAT(err.Message(), HasSubstr("property 'color'"));
  // The pointer was null to begin with, so this shows that no definition with some of its fields
  // is handed out after the failure.
  EXPECT_EQ(bad, nullptr);
}

// Documents inside rows of a closed answer keep their unnamed members.
TEST(OpenModels, DocumentsInsideRows) {
  std::shared_ptr<AllDocsResult> result;
  ASSERT_TRUE(
      DecodeText(R"({"total_rows":1,"rows":[{"id":"doc-1","key":"doc-1",)"
                 R"("value":{"rev":"1-a"},"doc":{"_id":"doc-1","_rev":"1-a","color":"red"}}]})",
                 &result, UnmarshalAllDocsResult)
          .ok());
  // Asserted before indexing, because reading entry 0 of an empty list would be undefined
  // behaviour.
  ASSERT_EQ(result->Rows->size(), 1u);
  // A reference into the result, so the result must stay alive and its rows unchanged while doc is
  // in use.
  const auto& doc = (*result->Rows)[0].Doc;
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->ID, "doc-1");
  ASSERT_NE(doc->GetProperty("color"), nullptr);
  EXPECT_EQ(*doc->GetProperty("color"), Json("red"));
  // The outer records keep their field order, with total_rows before rows, while the document
  // inside is sorted by name and still carries color. Reading and writing back an answer therefore
  // loses none of the document's own members.
  EXPECT_EQ(model_testing::EncodeText(*result),
            R"({"total_rows":1,"rows":[{"doc":{"_id":"doc-1","_rev":"1-a","color":"red"},)"
            R"("id":"doc-1","key":"doc-1","value":{"rev":"1-a"}}]})");
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
