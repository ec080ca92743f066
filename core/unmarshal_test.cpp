#include "core/unmarshal.h"

#include <gtest/gtest.h>

namespace core {
namespace {

using platform::error::Error;
using platform::json::Json;

struct Row {
  std::optional<std::string> ID;
  std::optional<int64_t> Value;
};

int decoder_calls = 0;

Error UnmarshalRow(const Json& m, std::shared_ptr<Row>* result) {
  ++decoder_calls;
  auto obj = std::make_shared<Row>();
  if (auto err = UnmarshalPrimitive(m, "id", &obj->ID)) return err;
  if (auto err = UnmarshalPrimitive(m, "value", &obj->Value)) return err;
  *result = obj;
  return {};
}

struct Page {
  std::optional<std::vector<Row>> Rows;
  std::shared_ptr<Row> First;
};

Error UnmarshalPage(const Json& m, std::shared_ptr<Page>* result) {
  auto obj = std::make_shared<Page>();
  if (auto err = UnmarshalModel(m, "rows", &obj->Rows, UnmarshalRow)) return err;
  if (auto err = UnmarshalModel(m, "first", &obj->First, UnmarshalRow)) return err;
  *result = obj;
  return {};
}

TEST(UnmarshalPrimitiveTest, Cases) {
  Json m = Json::parse(R"({"n":null,"s":"5","i":7,"f":1.5,"b":false,"d":"2021-01-02T03:04:05Z",
    "bytes":"aGk=","any":{"x":1,"y":[2]},"lists":{"a":["x","y"]}})");
  std::optional<int64_t> untouched = 3;
  EXPECT_FALSE(UnmarshalPrimitive(m, "missing", &untouched));
  EXPECT_EQ(untouched, 3);
  EXPECT_FALSE(UnmarshalPrimitive(m, "n", &untouched));
  EXPECT_EQ(untouched, std::nullopt);

  std::optional<int64_t> i;
  EXPECT_EQ(UnmarshalPrimitive(m, "s", &i).Message().rfind("error unmarshalling property 's': ", 0),
            0u);
  EXPECT_FALSE(UnmarshalPrimitive(m, "i", &i));
  EXPECT_EQ(i, 7);
  EXPECT_TRUE(UnmarshalPrimitive(m, "f", &i));

  std::optional<bool> b;
  EXPECT_FALSE(UnmarshalPrimitive(m, "b", &b));
  EXPECT_EQ(b, false);
  std::optional<DateTime> d;
  EXPECT_FALSE(UnmarshalPrimitive(m, "d", &d));
  EXPECT_EQ(d->String(), "2021-01-02T03:04:05.000Z");
  std::optional<Bytes> bytes;
  EXPECT_FALSE(UnmarshalPrimitive(m, "bytes", &bytes));
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hi");
  std::optional<Json> any;
  EXPECT_FALSE(UnmarshalPrimitive(m, "any", &any));
  EXPECT_TRUE((*any)["x"].is_number_float());
  EXPECT_TRUE((*any)["y"][0].is_number_float());
  std::optional<std::map<std::string, std::vector<std::string>>> lists;
  EXPECT_FALSE(UnmarshalPrimitive(m, "lists", &lists));
  EXPECT_EQ((*lists)["a"], (std::vector<std::string>{"x", "y"}));

  EXPECT_EQ(UnmarshalPrimitive(m, "", &i).Message(), "the 'propertyName' parameter is required");
}

TEST(UnmarshalModelTest, WholeAnswerOneModel) {
  Json answer = Json::parse(R"({"id":"a","value":1})");
  std::shared_ptr<Row> row;
  decoder_calls = 0;
  ASSERT_FALSE(UnmarshalModel(&answer, "", &row, UnmarshalRow));
  EXPECT_EQ(decoder_calls, 1);
  EXPECT_EQ(row->ID, "a");
}

TEST(UnmarshalModelTest, NilInput) {
  std::shared_ptr<Row> row;
  Json null_json;
  EXPECT_EQ(UnmarshalModel(static_cast<const Json*>(nullptr), "", &row, UnmarshalRow).Message(),
            "input to unmarshall is nil");
  EXPECT_EQ(UnmarshalModel(&null_json, "", &row, UnmarshalRow).Message(),
            "input to unmarshall is nil");
}

TEST(UnmarshalModelTest, NestedNullOrAbsentModel) {
  Json m = Json::parse(R"({"first":null})");
  auto row = std::make_shared<Row>();
  decoder_calls = 0;
  ASSERT_FALSE(UnmarshalModel(&m, "first", &row, UnmarshalRow));
  EXPECT_EQ(row, nullptr);
  row = std::make_shared<Row>();
  ASSERT_FALSE(UnmarshalModel(&m, "other", &row, UnmarshalRow));
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(decoder_calls, 0);
}

TEST(UnmarshalModelTest, Lists) {
  Json m = Json::parse(R"({"empty":[],"rows":{"a":1},"three":[{"id":"1"},{"value":"x"},{}],
    "withnull":[null,{"id":"z"}]})");
  std::optional<std::vector<Row>> list;
  ASSERT_FALSE(UnmarshalModel(&m, "empty", &list, UnmarshalRow));
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());

  std::optional<std::vector<Row>> absent;
  ASSERT_FALSE(UnmarshalModel(&m, "missing", &absent, UnmarshalRow));
  EXPECT_FALSE(absent.has_value());

  EXPECT_EQ(UnmarshalModel(&m, "rows", &list, UnmarshalRow).Message(),
            "error unmarshalling property 'rows' as []Row: expected 'rawInput' to be a JSON "
            "object of arrays but was JSON object");

  std::optional<std::vector<Row>> partial;
  auto err = UnmarshalModel(&m, "three", &partial, UnmarshalRow);
  EXPECT_EQ(err.Message(),
            "error unmarshalling property 'three' as []Row: error unmarshalling property 'value': "
            "json: cannot unmarshal string into value of type int64");
  ASSERT_TRUE(partial.has_value());
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ((*partial)[0].ID, "1");

  std::optional<std::vector<Row>> nulls;
  ASSERT_FALSE(UnmarshalModel(&m, "withnull", &nulls, UnmarshalRow));
  ASSERT_EQ(nulls->size(), 2u);
  EXPECT_FALSE((*nulls)[0].ID.has_value());
  EXPECT_EQ((*nulls)[1].ID, "z");
}

TEST(UnmarshalModelTest, ArrayAnswerNeedsElementList) {
  Json array = Json::parse(R"([{"id":"a"},{"id":"b"}])");
  std::optional<std::vector<Row>> list;
  ASSERT_FALSE(UnmarshalModel(&array, "", &list, UnmarshalRow));
  EXPECT_EQ(list->size(), 2u);
  Json object = Json::parse(R"({"id":"a"})");
  EXPECT_EQ(UnmarshalModel(&object, "", &list, UnmarshalRow).Message(),
            "error unmarshalling []Row: expected 'rawInput' to be a JSON array but was JSON "
            "object");
}

TEST(UnmarshalModelTest, MapsAndListsOfLists) {
  Json m = Json::parse(R"({"map":{"x":{"id":"1"},"y":null},"lists":{"a":null,"b":[]},
    "ll":[[{"id":"1"}],null,[]]})");
  std::optional<std::map<std::string, Row>> map;
  ASSERT_FALSE(UnmarshalModel(&m, "map", &map, UnmarshalRow));
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("x").ID, "1");
  EXPECT_FALSE(map->at("y").ID.has_value());

  std::optional<std::map<std::string, std::vector<Row>>> lists;
  ASSERT_FALSE(UnmarshalModel(&m, "lists", &lists, UnmarshalRow));
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_TRUE(lists->at("b").empty());

  std::optional<std::vector<std::vector<Row>>> ll;
  ASSERT_FALSE(UnmarshalModel(&m, "ll", &ll, UnmarshalRow));
  ASSERT_EQ(ll->size(), 3u);
  EXPECT_EQ((*ll)[0][0].ID, "1");
  EXPECT_TRUE((*ll)[1].empty());
}

TEST(UnmarshalModelTest, UnsupportedResultTypes) {
  Json m = Json::parse(R"({"a":[]})");
  std::optional<std::vector<std::shared_ptr<Row>>> refs;
  EXPECT_EQ(UnmarshalModel(&m, "a", &refs, UnmarshalRow)
                .Message()
                .rfind("unsupported 'result' type: ", 0),
            0u);
  std::optional<std::vector<std::string>> texts;
  EXPECT_TRUE(UnmarshalModel(&m, "a", &texts, UnmarshalRow));
  Row by_value;
  EXPECT_TRUE(UnmarshalModel(&m, "a", &by_value, UnmarshalRow));
}

TEST(UnmarshalModelTest, ErrorsNestOnePerLevel) {
  Json answer = Json::parse(R"({"first":{"id":5}})");
  std::shared_ptr<Page> page;
  EXPECT_EQ(UnmarshalModel(&answer, "", &page, UnmarshalPage).Message(),
            "error unmarshalling Page: error unmarshalling property 'first' as Row: error "
            "unmarshalling property 'id': json: cannot unmarshal number 5 into value of type "
            "string");
}

struct Geometry {
  static constexpr bool kModelUnion = true;
  virtual ~Geometry() = default;
  std::string kind;
};

Error UnmarshalGeometry(const Json& m, std::shared_ptr<Geometry>* result) {
  auto g = std::make_shared<Geometry>();
  g->kind = m.value("type", "");
  *result = g;
  return {};
}

TEST(UnmarshalModelTest, UnionListsHoldReferences) {
  Json m = Json::parse(R"({"g":[{"type":"Point"},{"type":"Polygon"}]})");
  std::optional<std::vector<std::shared_ptr<Geometry>>> list;
  ASSERT_FALSE(UnmarshalModel(&m, "g", &list, UnmarshalGeometry));
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]->kind, "Polygon");
}

}  // namespace
}  // namespace core
