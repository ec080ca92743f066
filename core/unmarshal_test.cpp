/*
 * Tests how JSON members become optional fields, records, lists and maps. Small decoder callbacks
 * each read the members of one object and return an Error that tests false on success; the generic
 * calls under test pick the input, run the callback and add the property or type name to its
 * error. The first tests feed in nlohmann values, with a global counter to show how often a
 * callback ran. The parity tests then decode the same text from nlohmann values and from tree
 * nodes, render what was left as strings through the Text overloads, and compare the strings.
 */
#include "core/unmarshal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/tree.h"

namespace core {
namespace {

using platform::error::Error;
using platform::json::Json;

// Both members are optional, so a test can tell a member that was never set from one that holds an
// empty text or 0.
struct Row {
  std::optional<std::string> ID;
  std::optional<int64_t> Value;
};

// Counts entries into UnmarshalRow, failed ones included, across the whole process. A test that
// checks it has to set it to 0 first, since earlier tests leave it raised.
int decoder_calls = 0;

// Fills a fresh Row and hands it over only after both members decoded, so on failure *result keeps
// what the caller had. id is read before value, so if both are bad the error names id.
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

// Passes UnmarshalRow down as the callback for both members. Its errors come back already carrying
// the property name, and they are returned unchanged so that the caller can add its own prefix in
// front.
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
  // Starts with a value so that two outcomes can be told apart: a missing member leaves the 3 in
  // place without an error, while an explicit null resets the optional.
  std::optional<int64_t> untouched = 3;
  EXPECT_FALSE(UnmarshalPrimitive(m, "missing", &untouched));
  EXPECT_EQ(untouched, 3);
  EXPECT_FALSE(UnmarshalPrimitive(m, "n", &untouched));
  EXPECT_EQ(untouched, std::nullopt);

  std::optional<int64_t> i;
  // Searching backwards from position 0 can match only at the start, so this pins the prefix of
  // the message and leaves the rest open.
  EXPECT_EQ(UnmarshalPrimitive(m, "s", &i).Message().rfind("error unmarshalling property 's': ", 0),
            0u);
  EXPECT_FALSE(UnmarshalPrimitive(m, "i", &i));
  EXPECT_EQ(i, 7);
  // 1.5 has a fraction, so it must be refused for an int64_t and not cut down to 1.
  EXPECT_TRUE(UnmarshalPrimitive(m, "f", &i));

  std::optional<bool> b;
  EXPECT_FALSE(UnmarshalPrimitive(m, "b", &b));
  // Compared with false and not just tested: an empty optional is unequal to false, so this also
  // proves that the member was set.
  EXPECT_EQ(b, false);
  std::optional<DateTime> d;
  EXPECT_FALSE(UnmarshalPrimitive(m, "d", &d));
  // The input has whole seconds, but the text form is expected to carry three digits of
  // milliseconds.
  EXPECT_EQ(d->String(), "2021-01-02T03:04:05.000Z");
  std::optional<Bytes> bytes;
  EXPECT_FALSE(UnmarshalPrimitive(m, "bytes", &bytes));
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hi");
  std::optional<Json> any;
  EXPECT_FALSE(UnmarshalPrimitive(m, "any", &any));
  // The text holds the integers 1 and 2, yet an any-valued member must give floating-point
  // numbers, also inside a nested array.
  EXPECT_TRUE((*any)["x"].is_number_float());
  EXPECT_TRUE((*any)["y"][0].is_number_float());
  std::optional<std::map<std::string, std::vector<std::string>>> lists;
  EXPECT_FALSE(UnmarshalPrimitive(m, "lists", &lists));
  EXPECT_EQ((*lists)["a"], (std::vector<std::string>{"x", "y"}));

  // An empty name is an error for a primitive, whereas UnmarshalModel takes it to mean the whole
  // input.
  EXPECT_EQ(UnmarshalPrimitive(m, "", &i).Message(), "the 'propertyName' parameter is required");
}

TEST(UnmarshalModelTest, WholeAnswerOneModel) {
  Json answer = Json::parse(R"({"id":"a","value":1})");
  std::shared_ptr<Row> row;
  decoder_calls = 0;
  // ASSERT and not EXPECT, because after a failure row could still be null and the dereference
  // below would crash the test program.
  ASSERT_FALSE(UnmarshalModel(&answer, "", &row, UnmarshalRow));
  EXPECT_EQ(decoder_calls, 1);
  EXPECT_EQ(row->ID, "a");
}

TEST(UnmarshalModelTest, NilInput) {
  std::shared_ptr<Row> row;
  // A default-constructed Json is null, so the two calls cover a pointer to nothing and a pointer
  // to a JSON null, which must give the same message.
  Json null_json;
  EXPECT_EQ(UnmarshalModel(static_cast<const Json*>(nullptr), "", &row, UnmarshalRow).Message(),
            "input to unmarshall is nil");
  EXPECT_EQ(UnmarshalModel(&null_json, "", &row, UnmarshalRow).Message(),
            "input to unmarshall is nil");
}

TEST(UnmarshalModelTest, NestedNullOrAbsentModel) {
  Json m = Json::parse(R"({"first":null})");
  // The place starts filled so that the reset to null can be seen. It is filled again before the
  // second call, because an absent model must reset it too, unlike an absent primitive, which
  // leaves its place alone.
  auto row = std::make_shared<Row>();
  decoder_calls = 0;
  ASSERT_FALSE(UnmarshalModel(&m, "first", &row, UnmarshalRow));
  EXPECT_EQ(row, nullptr);
  row = std::make_shared<Row>();
  ASSERT_FALSE(UnmarshalModel(&m, "other", &row, UnmarshalRow));
  EXPECT_EQ(row, nullptr);
  // Neither a null nor an absent member may reach the callback, which would otherwise have to cope
  // with an input that is no object.
  EXPECT_EQ(decoder_calls, 0);
}

TEST(UnmarshalModelTest, Lists) {
  Json m = Json::parse(R"({"empty":[],"rows":{"a":1},"three":[{"id":"1"},{"value":"x"},{}],
    "withnull":[null,{"id":"z"}]})");
  std::optional<std::vector<Row>> list;
  ASSERT_FALSE(UnmarshalModel(&m, "empty", &list, UnmarshalRow));
  // An empty array must give a list that is present but empty. That keeps it apart from the
  // missing member below, where the optional holds no list.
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
  // A failed list keeps what was decoded before the failure: element 0 is stored, element 1 fails
  // on its value "x", and element 2 is not added, which leaves a size of 1.
  ASSERT_TRUE(partial.has_value());
  ASSERT_EQ(partial->size(), 1u);
  EXPECT_EQ((*partial)[0].ID, "1");

  std::optional<std::vector<Row>> nulls;
  ASSERT_FALSE(UnmarshalModel(&m, "withnull", &nulls, UnmarshalRow));
  // A null element is not dropped but becomes a Row with no members set, so later elements keep
  // their index: "z" stays at 1.
  ASSERT_EQ(nulls->size(), 2u);
  EXPECT_FALSE((*nulls)[0].ID.has_value());
  EXPECT_EQ((*nulls)[1].ID, "z");
}

TEST(UnmarshalModelTest, ArrayAnswerNeedsElementList) {
  Json array = Json::parse(R"([{"id":"a"},{"id":"b"}])");
  // With an empty name the array itself is the input, and the place has to be a list. An object in
  // the same position is refused below, with a message that asks for an array, whereas the named
  // member "rows" above got one about an object of arrays.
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
  // A null value in a map of models still makes an entry, so "y" is there with a Row that has no
  // ID.
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("x").ID, "1");
  EXPECT_FALSE(map->at("y").ID.has_value());

  std::optional<std::map<std::string, std::vector<Row>>> lists;
  ASSERT_FALSE(UnmarshalModel(&m, "lists", &lists, UnmarshalRow));
  // In a map of lists the null entry "a" is left out while the empty list "b" is kept, hence 1 and
  // not 2. A map of models, as above, treats null differently.
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_TRUE(lists->at("b").empty());

  std::optional<std::vector<std::vector<Row>>> ll;
  ASSERT_FALSE(UnmarshalModel(&m, "ll", &ll, UnmarshalRow));
  // In a list of lists a null becomes an empty inner list, which keeps the positions: entry 0 has
  // one Row, and entries 1 and 2 are empty.
  ASSERT_EQ(ll->size(), 3u);
  EXPECT_EQ((*ll)[0][0].ID, "1");
  EXPECT_TRUE((*ll)[1].empty());
}

TEST(UnmarshalModelTest, UnsupportedResultTypes) {
  Json m = Json::parse(R"({"a":[]})");
  // The input array is empty, so no element can be at fault: the error has to come from the type
  // of the place alone.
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
  // Read from the inside out: UnmarshalRow fails on id, the call for "first" adds the property and
  // the type Row, and the outermost call, which has no property name, adds only the type Page.
  EXPECT_EQ(UnmarshalModel(&answer, "", &page, UnmarshalPage).Message(),
            "error unmarshalling Page: error unmarshalling property 'first' as Row: error "
            "unmarshalling property 'id': json: cannot unmarshal number 5 into value of type "
            "string");
}

struct Geometry {
  // Row has no such member, and a list of shared_ptr<Row> is refused above, while a list of
  // shared_ptr<Geometry> must be accepted below.
  static constexpr bool kModelUnion = true;
  virtual ~Geometry() = default;
  std::string kind;
};

Error UnmarshalGeometry(const Json& m, std::shared_ptr<Geometry>* result) {
  auto g = std::make_shared<Geometry>();
  // Gives an empty text when "type" is absent. nlohmann's value() throws when m is not an object,
  // so this decoder reports no Error for such an input; the test feeds it objects only.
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

// ---------------------------------------------------------------------------------------------
// Parity: the same answers decoded from nlohmann values and from tree nodes give the same
// results, the same places kept or reset, and the same error texts.

struct Item {
  std::optional<std::string> Name;
  std::optional<int64_t> Count;
  std::optional<double> Ratio;
  std::optional<bool> Flag;
  std::optional<Bytes> Data;
  std::optional<DateTime> When;
  std::optional<Json> Any;
  // The inner optional leaves room for a null element, such as the middle one of [1,null,3] in the
  // parity cases.
  std::optional<std::vector<std::optional<int64_t>>> Holes;
  std::optional<std::map<std::string, std::vector<std::string>>> Lists;
};

// A function object with a templated call operator, so that the same decoder can be passed on for
// nlohmann values and for tree nodes. A plain function such as UnmarshalRow accepts Json only.
struct ItemDecoder {
  template <MemberMap Map>
  Error operator()(const Map& m, std::shared_ptr<Item>* result) const {
    // Members are decoded into a fresh Item and the first failure returns at once, so the order of
    // these lines decides which error is reported, and *result stays untouched until the end.
    auto obj = std::make_shared<Item>();
    if (auto err = UnmarshalPrimitive(m, "name", &obj->Name)) return err;
    if (auto err = UnmarshalPrimitive(m, "count", &obj->Count)) return err;
    if (auto err = UnmarshalPrimitive(m, "ratio", &obj->Ratio)) return err;
    if (auto err = UnmarshalPrimitive(m, "flag", &obj->Flag)) return err;
    if (auto err = UnmarshalPrimitive(m, "data", &obj->Data)) return err;
    if (auto err = UnmarshalPrimitive(m, "when", &obj->When)) return err;
    if (auto err = UnmarshalPrimitive(m, "any", &obj->Any)) return err;
    if (auto err = UnmarshalPrimitive(m, "holes", &obj->Holes)) return err;
    if (auto err = UnmarshalPrimitive(m, "lists", &obj->Lists)) return err;
    *result = std::move(obj);
    return {};
  }
};

// Has one member for each shape a model can take (single, list, map, list of lists, map of lists)
// and one primitive beside them.
struct Holder {
  std::shared_ptr<Item> One;
  std::optional<std::vector<Item>> Many;
  std::optional<std::map<std::string, Item>> ByName;
  std::optional<std::vector<std::vector<Item>>> Grid;
  std::optional<std::map<std::string, std::vector<Item>>> Groups;
  std::optional<std::string> Label;
};

// Hands an ItemDecoder to each model member and works for both input kinds through the same
// template. With several bad members the error is that of the first in this order, so a bad label
// shows only if the models before it decoded.
struct HolderDecoder {
  template <MemberMap Map>
  Error operator()(const Map& m, std::shared_ptr<Holder>* result) const {
    auto obj = std::make_shared<Holder>();
    if (auto err = UnmarshalModel(m, "one", &obj->One, ItemDecoder{})) return err;
    if (auto err = UnmarshalModel(m, "many", &obj->Many, ItemDecoder{})) return err;
    if (auto err = UnmarshalModel(m, "byName", &obj->ByName, ItemDecoder{})) return err;
    if (auto err = UnmarshalModel(m, "grid", &obj->Grid, ItemDecoder{})) return err;
    if (auto err = UnmarshalModel(m, "groups", &obj->Groups, ItemDecoder{})) return err;
    if (auto err = UnmarshalPrimitive(m, "label", &obj->Label)) return err;
    *result = std::move(obj);
    return {};
  }
};

// A text form of the decoded values that shows absent, present and each held value with its
// kind (numbers in the any-valued member with their nlohmann kind). Built with fmt: g++ 12 warns
// falsely (-Wrestrict) on chains of string operator+.
template <class T>
std::string Text(const std::optional<T>& v);
// The quotes keep an empty text ('') apart from an absent one (-), and the text 'true' apart from
// the boolean.
std::string Text(const std::string& v) { return fmt::format("'{}'", v); }
// The letter in front tells an integer from a floating-point number of the same value: i2 against
// d2.
std::string Text(int64_t v) { return fmt::format("i{}", v); }
std::string Text(double v) { return fmt::format("d{}", v); }
// Pass a std::string for text: a string literal would choose this overload, because a pointer
// converts to bool before any user-defined conversion is considered.
std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(const Bytes& v) {
  return fmt::format("b'{}'", std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}
std::string Text(const DateTime& v) { return fmt::format("t{}", v.String()); }
// Adds one letter for each number to the dump, in the order visited, so {"x":1,"y":[2]} held as
// floating-point numbers ends in "/ff". dump() throws by default on text that is not valid UTF-8;
// the parity case with such bytes has them in the label, not in the any-valued member.
std::string Text(const Json& v) {
  std::string kinds;
  // A std::function because the lambda calls itself by name, which it could not do if the variable
  // were declared with auto.
  std::function<void(const Json&)> walk = [&](const Json& j) {
    if (j.is_number_float()) kinds += 'f';
    if (j.is_number_integer()) kinds += 'i';
    // The check is needed to end the recursion: iterating over a plain nlohmann value such as a
    // number yields that same value again.
    if (j.is_structured()) {
      for (const auto& e : j) walk(e);
    }
  };
  walk(v);
  return fmt::format("{}/{}", v.dump(), kinds);
}
// For elements such as optional<int64_t>, lookup finds only overloads declared above this point,
// which is why the optional one is declared ahead. Item elements are found through their own
// namespace, although their overload comes later.
template <class T>
std::string Text(const std::vector<T>& v) {
  std::string out = "[";
  for (const auto& e : v) out += fmt::format("{},", Text(e));
  out += ']';
  return out;
}
// Must stay below the vector overload, since the vector<string> values of Lists are looked up only
// among earlier declarations. std::map iterates in key order, so the order of members in the input
// does not show in the text.
template <class T>
std::string Text(const std::map<std::string, T>& v) {
  std::string out = "{";
  for (const auto& [k, e] : v) out += fmt::format("{}:{},", k, Text(e));
  out += '}';
  return out;
}
template <class T>
std::string Text(const std::optional<T>& v) {
  return v ? Text(*v) : "-";
}
// The parts come in a fixed order, so an Item with nothing set reads "(- - - - - - - - -)" and a
// changed member shows up at its own position.
std::string Text(const Item& v) {
  return fmt::format("({} {} {} {} {} {} {} {} {})", Text(v.Name), Text(v.Count), Text(v.Ratio),
                     Text(v.Flag), Text(v.Data), Text(v.When), Text(v.Any), Text(v.Holes),
                     Text(v.Lists));
}
std::string Text(const std::shared_ptr<Item>& v) { return v ? Text(*v) : "nil"; }
// In a fmt string a doubled brace prints one brace, so the text starts with a literal "{" followed
// by the first part.
std::string Text(const Holder& v) {
  return fmt::format("{{{} {} {} {} {} {}}}", Text(v.One), Text(v.Many), Text(v.ByName),
                     Text(v.Grid), Text(v.Groups), Text(v.Label));
}
std::string Text(const std::shared_ptr<Holder>& v) { return v ? Text(*v) : "nil"; }

// What one decoder run left: the error text and the places.
struct DecodeRun {
  std::string error;
  std::string whole;   // the whole answer as a Holder, into a place that held one
  std::string many;    // the member "many" into a list that held one record
  std::string byName;  // the member "byName" into a map that held one record
  std::string label;   // the member "label" into a text that held one

  // The defaulted comparison takes in each field, so two runs are equal only if the error and the
  // four rendered places match.
  bool operator==(const DecodeRun&) const = default;
};

// GoogleTest prints values through this operator, so a mismatch shows both runs line by line and
// not as raw bytes.
std::ostream& operator<<(std::ostream& os, const DecodeRun& o) {
  return os << "error: " << o.error << "\nwhole: " << o.whole << "\nmany: " << o.many
            << "\nbyName: " << o.byName << "\nlabel: " << o.label;
}

// Takes either a Json or a tree node. Each decode reads the same answer but has a place of its
// own, so a failure in one leaves the places of the others alone.
template <class Map>
DecodeRun DecodeAll(const Map& answer) {
  DecodeRun out;
  auto whole = std::make_shared<Holder>();
  // Marks the old Holder: if the whole decode fails before handing over a new one, the rendered
  // text still shows 'held'.
  whole->Label = "held";
  out.error = UnmarshalModel(answer, "", &whole, HolderDecoder{}).Message();
  out.whole = Text(whole);
  std::optional<std::vector<Item>> many{{Item{}}};
  out.many = fmt::format("{} {}", UnmarshalModel(answer, "many", &many, ItemDecoder{}).Message(),
                         Text(many));
  std::optional<std::map<std::string, Item>> byName{{{"held", Item{}}}};
  out.byName = fmt::format(
      "{} {}", UnmarshalModel(answer, "byName", &byName, ItemDecoder{}).Message(), Text(byName));
  std::optional<std::string> label = "held";
  out.label =
      fmt::format("{} {}", UnmarshalPrimitive(answer, "label", &label).Message(), Text(label));
  return out;
}

// A row of the table below. The error is matched as a part of the message, so a case can pin just
// the piece it is about.
struct ParityCase {
  const char* name;
  const char* answer;
  const char* error;  // a part of the whole answer's error text; empty: no error
};

TEST(UnmarshalParityTest, JsonAndTreeNodesDecodeAlike) {
  // In the map case with two bad entries, "b" comes first in the text, but the expected error is
  // the bool one of "a", so entries are taken in key order. The bad UTF-8 literal is split after
  // \xff because a hex escape swallows the hex digits that follow, and the b would become part of
  // it.
  const std::vector<ParityCase> cases = {
      {"every kind",
       R"({"one":{"name":"a","count":7,"ratio":1.5,"flag":true,"data":"aGk=",
          "when":"2021-01-02T03:04:05Z","any":{"x":1,"y":[2,"s",null,true,-0.5]},
          "holes":[1,null,3],"lists":{"b":["x"],"a":[]}},
          "many":[{"name":"m1"},null,{"count":-3}],"byName":{"z":{"name":"z"},"a":{"ratio":2}},
          "grid":[[{"name":"g"}],null,[]],"groups":{"k":[{"name":"k1"}],"n":null},"label":"L"})",
       ""},
      {"nulls and absent members", R"({"one":null,"many":null,"byName":null,"label":null})", ""},
      {"empty containers", R"({"one":{},"many":[],"byName":{},"grid":[],"groups":{}})", ""},
      {"escapes and bad UTF-8",
       "{\"label\":\"a\\u00e9\\n\xff"
       "b\"}",
       ""},
      {"repeated member names", R"({"label":"first","one":{"count":1,"count":2},"label":"last"})",
       ""},
      {"extreme numbers", R"({"one":{"ratio":1e308,"any":[18446744073709551615,-9223372036854775808,
          0.1,-0.0]}})",
       ""},
      {"text for a number", R"({"one":{"count":"5"}})",
       "error unmarshalling Holder: error unmarshalling property 'one' as Item: error "
       "unmarshalling property 'count': json: cannot unmarshal string into value of type int64"},
      {"fraction for an integer", R"({"one":{"count":1.5}})",
       "json: cannot unmarshal number 1.5 into value of type int64"},
      {"exponent form for an integer", R"({"one":{"count":1e3}})",
       "json: cannot unmarshal number 1000 into value of type int64"},
      {"integer past 63 bits", R"({"one":{"count":9223372036854775808}})",
       "json: cannot unmarshal number 9223372036854775808 into value of type int64"},
      {"integer past 64 bits", R"({"one":{"count":18446744073709551616}})",
       "json: cannot unmarshal number 1"},
      {"boolean for a number", R"({"one":{"ratio":true}})",
       "json: cannot unmarshal bool into value of type float64"},
      {"number for a text", R"({"label":12})", "cannot unmarshal number 12 into value of type"},
      {"text for a boolean", R"({"one":{"flag":"yes"}})", "into value of type bool"},
      {"bad base64", R"({"one":{"data":"!!"}})", "json: cannot decode base64 text of value"},
      {"number for bytes", R"({"one":{"data":4}})", "of type []byte"},
      {"bad date-time", R"({"one":{"when":"yesterday"}})", "property 'when'"},
      {"number for a date-time", R"({"one":{"when":4}})",
       "json: cannot unmarshal number into value of type date-time"},
      {"text in a list of integers", R"({"one":{"holes":[1,"x"]}})",
       "json: cannot unmarshal string into value of type int64"},
      {"object for a list", R"({"one":{"holes":{}}})",
       "json: cannot unmarshal object into value of type array"},
      {"array for a map", R"({"one":{"lists":[]}})",
       "json: cannot unmarshal array into value of type object"},
      {"null answer", "null", "input to unmarshall is nil"},
      {"array for the whole object", "[]",
       "error unmarshalling Holder: expected 'rawInput' to be a JSON object but was JSON array"},
      {"array for a member object", R"({"one":[1]})",
       "error unmarshalling property 'one' as Item: json: cannot unmarshal array into value of "
       "type object"},
      {"text for a list element", R"({"many":[{"name":"ok"},"x",{"name":6}]})",
       "error unmarshalling property 'many' as []Item: json: cannot unmarshal string into value "
       "of type object"},
      {"nested failure in a list", R"({"many":[{"name":"ok"},{"name":5},{"name":6}]})",
       "error unmarshalling Holder: error unmarshalling property 'many' as []Item: error "
       "unmarshalling property 'name': json: cannot unmarshal number 5 into value of type "
       "string"},
      {"object for a list of models", R"({"many":{"a":{}}})",
       "expected 'rawInput' to be a JSON object of arrays but was JSON object"},
      {"map of models failing on two entries",
       R"({"byName":{"b":{"count":"x"},"ok":{},"a":{"count":true}}})",
       "error unmarshalling property 'byName' as map[string]Item: error unmarshalling property "
       "'count': json: cannot unmarshal bool into value of type int64"},
      {"text for a map of models", R"({"byName":"x"})",
       "json: cannot unmarshal string into value of type object"},
      {"map of lists with an object", R"({"groups":{"b":[{}],"a":{"x":1}}})",
       "error unmarshalling property 'groups' as map[string][]Item: json: cannot unmarshal "
       "object into value of type array"},
      {"map of lists failing inside", R"({"groups":{"a":[{},{"flag":1}],"b":[{}]}})",
       "as map[string][]Item: error unmarshalling []Item: error unmarshalling property 'flag'"},
      {"list of lists with an object", R"({"grid":[[{}],{"x":1}]})",
       "error unmarshalling property 'grid' as [][]Item: json: cannot unmarshal object into "
       "value of type array"},
      {"list of lists failing inside", R"({"grid":[[{}],[{"ratio":"x"}]]})",
       "as [][]Item: error unmarshalling []Item: error unmarshalling property 'ratio'"},
      {"list of lists of another kind", R"({"grid":[[1]]})",
       "json: cannot unmarshal number into value of type object"},
  };
  for (const auto& c : cases) {
    // Adds the case name to failures inside this iteration; without it a failed check would not
    // tell which row it belongs to.
    SCOPED_TRACE(c.name);
    auto json = platform::json::Parse(c.answer);
    auto tree = platform::json::ParseTree(c.answer);
    // These two ASSERTs end the whole test, not just this case, so the rows after an answer that
    // does not parse are not run.
    ASSERT_TRUE(json.ok()) << json.error.Message();
    ASSERT_TRUE(tree.ok()) << tree.error.Message();
    const DecodeRun from_json = DecodeAll(json.value);
    const DecodeRun from_tree = DecodeAll(tree.value.root());
    // Carries the expectations over to the tree side: below, only from_json is held against the
    // table, and this equality makes the same hold for from_tree. The member runs have no expected
    // text of their own and are checked here alone.
    EXPECT_EQ(from_tree, from_json);
    // Needs a branch of its own, because HasSubstr with an empty text matches any message and
    // would let an unexpected error pass.
    if (*c.error == '\0') {
      EXPECT_EQ(from_json.error, "");
    } else {
      // The case for 18446744073709551616, one more than the largest unsigned 64-bit number,
      // expects only "number 1", which leaves open how the remaining digits are written.
      EXPECT_THAT(from_json.error, ::testing::HasSubstr(c.error));
    }
  }
}

TEST(UnmarshalParityTest, TreeNodeInputs) {
  std::shared_ptr<Holder> holder;
  // A default-constructed Node stands for no value and must be refused with the same message as a
  // null Json.
  EXPECT_EQ(UnmarshalModel(platform::json::Node(), "", &holder, HolderDecoder{}).Message(),
            "input to unmarshall is nil");
  auto tree = platform::json::ParseTree(R"({"x":1})");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(ToGenericValue(tree.value.root()), ToGenericValue(Json::parse(R"({"x":1})")));
  // As with nlohmann input, the integer 1 has to come out of the generic conversion as a
  // floating-point number.
  EXPECT_TRUE(ToGenericValue(tree.value.root())["x"].is_number_float());
  EXPECT_EQ(JsonKindName(tree.value.root()), "JSON object");
  std::optional<int64_t> place = 3;
  EXPECT_EQ(UnmarshalPrimitive(tree.value.root(), "", &place).Message(),
            "the 'propertyName' parameter is required");
  // find("x") gives the node of the number 1, not an object. Looking up a member in it counts as
  // absent: no error, and the place keeps its 3.
  EXPECT_FALSE(UnmarshalPrimitive(tree.value.root().find("x"), "x", &place));
  EXPECT_EQ(place, 3);
}

}  // namespace
}  // namespace core
