// Decoding, encoding, validation and construction of the capacity, throughput, audit-event and
// server models, and the option records with their constructors and setters.
#include "pelorin-client/pelorinv1/generated/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "core/unmarshal.h"
#include "core/validation.h"
#include "pelorin-client/pelorinv1/generated/options.h"
#include "pelorin-client/pelorinv1/model_test_support.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1 {
namespace {

using platform::json::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using model_testing::ParseOrDie;

// Decodes text as a whole answer the way the operations do.
template <class M>
platform::error::Error Decode(const std::string& text, std::shared_ptr<M>* out,
                              const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder) {
  // Despite its name, ParseOrDie only records a test failure and carries on, so a typing error in
  // a test's JSON also shows up as a decoding result that makes no sense.
  Json json = ParseOrDie(text);
  return core::UnmarshalModel(json, "", out, decoder);
}

// Goes through ToJson and then Write. Failures are recorded as test failures here, whereas
// model_testing::EncodeText returns them as text, so this form suits models that are expected to
// encode.
template <class M>
std::string Encode(const M& model) {
  auto json = model.ToJson();
  EXPECT_TRUE(json.ok()) << json.error.Message();
  auto text = platform::json::Write(json.value);
  EXPECT_TRUE(text.ok());
  return text.value;
}

// Answers that decode and then encode back to a fixed text.
struct FixedRoundTrip {
  // Shown through SCOPED_TRACE when a check in the loop fails, which tells the rows of a table
  // apart.
  const char* name;
  const char* answer;
  // Compared as a whole string, so member order, escapes and the lack of spaces are part of the
  // expectation.
  const char* encoded;
};

TEST(CapacityModels, RoundTrip) {
  // A missing required member is written as null, while a missing target is left out. The order
  // comes from the record and not from the answer: "both" receives target first and writes current
  // first. Unknown members are dropped at both levels, since these records have no place to keep
  // them.
  const FixedRoundTrip cases[] = {
      {"target left out",
       R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}}})",
       R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}}})"},
      {"both",
       R"({"target":{"throughput":{"blocks":2,"query":10,"read":200,"write":100}},"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}}})",
       R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}},"target":{"throughput":{"blocks":2,"query":10,"read":200,"write":100}}})"},
      {"empty answer", "{}", R"({"current":null})"},
      {"missing required members", R"({"current":{"throughput":{"read":7}}})",
       R"({"current":{"throughput":{"blocks":null,"query":null,"read":7,"write":null}}})"},
      {"unknown members ignored",
       R"({"current":{"extra":1,"throughput":{"blocks":3,"query":1,"read":2,"write":3,"x":[]}},"other":"y"})",
       R"({"current":{"throughput":{"blocks":3,"query":1,"read":2,"write":3}}})"},
      {"null members absent", R"({"current":null,"target":null})", R"({"current":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<CapacityThroughputInformation> model;
    auto err = Decode(c.answer, &model, UnmarshalCapacityThroughputInformation);
    ASSERT_TRUE(err.ok()) << err.Message();
    // A successful decode must also have stored a record; stopping here keeps the next line from
    // reading through a null pointer.
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Encode(*model), c.encoded);
  }
}

TEST(CapacityModels, DecodedFields) {
  std::shared_ptr<CapacityThroughputInformation> model;
  ASSERT_TRUE(Decode(R"({"current":{"throughput":{"blocks":1,"query":5,"read":100,"write":50}}})",
                     &model, UnmarshalCapacityThroughputInformation)
                  .ok());
  // Nested records are held by pointer and may be null, so each level is asserted before the next
  // one is read.
  ASSERT_NE(model->Current, nullptr);
  ASSERT_NE(model->Current->Throughput, nullptr);
  EXPECT_EQ(model->Current->Throughput->Blocks, 1);
  EXPECT_EQ(model->Current->Throughput->Query, 5);
  EXPECT_EQ(model->Current->Throughput->Read, 100);
  EXPECT_EQ(model->Current->Throughput->Write, 50);
  // An absent nested record is a null pointer, not a record with empty fields.
  EXPECT_EQ(model->Target, nullptr);
}

// Members of the wrong kind fail with the member named, wrapped once per level of nesting, and
// leave the caller's place as it was.
TEST(CapacityModels, BadMembersFailAndKeepThePlace) {
  // The bad value sits three levels down in each row, so the expected message shows the whole
  // chain: the answer's type, then current, then throughput, then blocks. The fraction 1.5 is
  // refused rather than rounded to an integer.
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      {"text for an integer", R"({"current":{"throughput":{"blocks":"5"}}})"},
      {"fraction for an integer", R"({"current":{"throughput":{"blocks":1.5}}})"},
      {"object for an integer", R"({"current":{"throughput":{"blocks":{}}}})"},
      {"boolean for an integer", R"({"current":{"throughput":{"blocks":true}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The place starts out holding a record, so the null check at the end of the loop proves that
    // it was cleared and not merely never filled.
    auto before = std::make_shared<CapacityThroughputInformation>();
    auto place = before;
    auto err = Decode(c.answer, &place, UnmarshalCapacityThroughputInformation);
    ASSERT_FALSE(err.ok());
    EXPECT_THAT(err.Message(),
                StartsWith("error unmarshalling CapacityThroughputInformation: error unmarshalling "
                           "property 'current' as CapacityThroughputInformationCurrent: error "
                           "unmarshalling property 'throughput' as ThroughputInformation: error "
                           "unmarshalling property 'blocks': "));
    // The one-model shape clears the place before the decoder runs; the decoder itself never
    // stores a half-built record.
    EXPECT_EQ(place, nullptr);
  }
  // The decoder alone leaves the place untouched.
  auto place = std::make_shared<ThroughputInformation>();
  // A second handle on the same record. Comparing shared pointers compares addresses, so the check
  // below would notice even an equal record put in its place.
  auto before = place;
  // Calling the decoder without UnmarshalModel also drops the outer layer of the message, which
  // now starts directly with the property.
  auto err = UnmarshalThroughputInformation(ParseOrDie(R"({"blocks":"5"})"), &place);
  EXPECT_THAT(err.Message(), StartsWith("error unmarshalling property 'blocks': "));
  EXPECT_EQ(place, before);
}

// 9007199254740993 is 2^53+1, which a double cannot hold: it would come back as 9007199254740992.
// The value of write is the largest int64. Both survive only if integers are never passed through
// floating point on the way in or out.
TEST(CapacityModels, LargeIntegersKeepTheirValue) {
  std::shared_ptr<ThroughputInformation> model;
  ASSERT_TRUE(
      Decode(R"({"blocks":9007199254740993,"query":-1,"read":0,"write":9223372036854775807})",
             &model, UnmarshalThroughputInformation)
          .ok());
  EXPECT_EQ(model->Blocks, 9007199254740993LL);
  EXPECT_EQ(model->Query, -1);
  EXPECT_EQ(model->Write, 9223372036854775807LL);
  EXPECT_EQ(Encode(*model),
            R"({"blocks":9007199254740993,"query":-1,"read":0,"write":9223372036854775807})");
}

TEST(CurrentThroughputModels, RoundTrip) {
  // The last row shows that the order of an answer is not remembered: write, read, query goes in
  // and query, read, write comes out.
  const FixedRoundTrip cases[] = {
      {"empty", "{}", R"({"throughput":null})"},
      {"full", R"({"throughput":{"query":1,"read":2,"write":3}})",
       R"({"throughput":{"query":1,"read":2,"write":3}})"},
      {"members reordered", R"({"throughput":{"write":3,"read":2,"query":1}})",
       R"({"throughput":{"query":1,"read":2,"write":3}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<CurrentThroughputInformation> model;
    auto err = Decode(c.answer, &model, UnmarshalCurrentThroughputInformation);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(Encode(*model), c.encoded);
  }
}

TEST(TrevalonEventsModel, RoundTrip) {
  // Null and missing both decode to an absent list, which is written as null, while an empty list
  // stays []. The two states have to remain apart, because the constructor and validation tests
  // below accept an empty list and refuse an absent one.
  const FixedRoundTrip cases[] = {
      {"empty list present", R"({"types":[]})", R"({"types":[]})"},
      {"null list absent", R"({"types":null})", R"({"types":null})"},
      {"missing list absent", R"({})", R"({"types":null})"},
      {"values kept in order", R"({"types":["data","management","other"]})",
       R"({"types":["data","management","other"]})"},
      {"html characters escaped", R"({"types":["<a&b>"]})",
       R"({"types":["\u003ca\u0026b\u003e"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TrevalonEvents> model;
    auto err = Decode(c.answer, &model, UnmarshalTrevalonEvents);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(Encode(*model), c.encoded);
  }
}

TEST(TrevalonEventsModel, WrongKinds) {
  std::shared_ptr<TrevalonEvents> model;
  EXPECT_THAT(Decode(R"({"types":"data"})", &model, UnmarshalTrevalonEvents).Message(),
              HasSubstr("error unmarshalling property 'types': "));
  // A wrong element inside the list is reported under the name of the list, just as a value that
  // is no list at all.
  EXPECT_THAT(Decode(R"({"types":[1]})", &model, UnmarshalTrevalonEvents).Message(),
              HasSubstr("error unmarshalling property 'types': "));
  // The pointer was null before both calls, so this shows that neither failure left a partly
  // filled record behind.
  EXPECT_EQ(model, nullptr);
}

TEST(OkModel, RoundTrip) {
  // Here an absent value is left out instead of being written as null, so {} and {"ok":null} both
  // come back as {}. False is a present value and is kept.
  const FixedRoundTrip cases[] = {
      {"false is present", R"({"ok":false})", R"({"ok":false})"},
      {"true", R"({"ok":true})", R"({"ok":true})"},
      {"absent", R"({})", R"({})"},
      {"null", R"({"ok":null})", R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Ok> model;
    auto err = Decode(c.answer, &model, UnmarshalOk);
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(Encode(*model), c.encoded);
  }
  std::shared_ptr<Ok> model;
  ASSERT_TRUE(Decode(R"({"ok":false})", &model, UnmarshalOk).ok());
  // Presence is checked apart from the value, because a missing ok and a false ok must not be
  // confused.
  ASSERT_TRUE(model->Ok.has_value());
  EXPECT_FALSE(*model->Ok);
  EXPECT_THAT(Decode(R"({"ok":"yes"})", &model, UnmarshalOk).Message(),
              HasSubstr("error unmarshalling property 'ok': "));
}

TEST(WholeAnswer, NullAndWrongShapes) {
  std::shared_ptr<Ok> model;
  // A null answer has a message of its own, without the type name that the list answer below gets.
  EXPECT_EQ(Decode("null", &model, UnmarshalOk).Message(), "input to unmarshall is nil");
  EXPECT_THAT(Decode("[]", &model, UnmarshalOk).Message(),
              StartsWith("error unmarshalling Ok: expected 'rawInput' to be a "));
}

TEST(ServerModels, DecodeAndEncode) {
  // The expected text ends with features_flags after version, so this record is written in the
  // order of its fields and not by name. The vendor's missing variant is simply left out.
  std::shared_ptr<ServerInformation> model;
  ASSERT_TRUE(
      Decode(
          R"({"couchdb":"Welcome","features":["a"],"vendor":{"name":"n","version":"1"},"version":"3.3","features_flags":[]})",
          &model, UnmarshalServerInformation)
          .ok());
  ASSERT_NE(model->Vendor, nullptr);
  EXPECT_EQ(model->Vendor->Name, "n");
  EXPECT_FALSE(model->Vendor->Variant.has_value());
  EXPECT_EQ(
      Encode(*model),
      R"({"couchdb":"Welcome","features":["a"],"vendor":{"name":"n","version":"1"},"version":"3.3","features_flags":[]})");

  std::shared_ptr<UpInformation> up;
  ASSERT_TRUE(
      Decode(R"({"seeds":{"n":1,"list":[2,"x"]},"status":"ok"})", &up, UnmarshalUpInformation)
          .ok());
  ASSERT_TRUE(up->Seeds.has_value());
  // Numbers of any-valued members are held as 64-bit floats.
  EXPECT_TRUE((*up->Seeds)["n"].is_number_float());
  // The members of seeds are sorted, so list comes before n, and the floating-point 1 and 2 are
  // written without a fraction.
  EXPECT_EQ(Encode(*up), R"({"seeds":{"list":[2,"x"],"n":1},"status":"ok"})");
  // The same pointer is used again on purpose: UnmarshalModel clears the place first, so the seeds
  // of the earlier answer do not leak into this one and null is written.
  ASSERT_TRUE(Decode(R"({"status":"ok"})", &up, UnmarshalUpInformation).ok());
  EXPECT_EQ(Encode(*up), R"({"seeds":null,"status":"ok"})");
}

TEST(ActiveTaskModel, Decodes) {
  std::shared_ptr<ActiveTask> task;
  ASSERT_TRUE(
      Decode(
          R"({"changes_done":5,"database":"db","node":"n","pid":"<0.1>","started_on":10,"type":"indexer","updated_on":11})",
          &task, UnmarshalActiveTask)
          .ok());
  EXPECT_EQ(task->ChangesDone, 5);
  // progress is not in the answer, so it is absent rather than zero, and the encoded text below
  // does not mention it.
  EXPECT_FALSE(task->Progress.has_value());
  EXPECT_EQ(
      Encode(*task),
      R"({"changes_done":5,"database":"db","node":"n","pid":"\u003c0.1\u003e","started_on":10,"type":"indexer","updated_on":11})");
}

TEST(ModelConstructors, NewTrevalonEvents) {
  auto absent = NewTrevalonEvents(std::nullopt);
  // The constructor hands back a record together with the error, so a non-null value is no sign of
  // success; callers have to look at the error.
  ASSERT_NE(absent.value, nullptr);
  EXPECT_EQ(absent.error.Message(),
            "required parameters failed validation:\nKey: 'TrevalonEvents.Types' "
            "Error:Field validation for 'Types' failed on the 'required' tag");
  // Required means present, not filled: an empty list passes, while nullopt above fails.
  auto empty = NewTrevalonEvents(std::vector<std::string>{});
  EXPECT_TRUE(empty.ok());
  ASSERT_NE(empty.value, nullptr);
  ASSERT_TRUE(empty.value->Types.has_value());
  EXPECT_TRUE(empty.value->Types->empty());
  auto full = NewTrevalonEvents(std::vector<std::string>{"management"});
  EXPECT_TRUE(full.ok());
  EXPECT_EQ(Encode(*full.value), R"({"types":["management"]})");
}

TEST(ModelValidation, NestedRequiredFields) {
  // Validation follows the pointers down to the innermost record and reports each missing field on
  // its own line, in field order, with the path from the outer type. Blocks is set and so not
  // reported, and neither is Target, which is left null.
  CapacityThroughputInformation info;
  info.Current = std::make_shared<CapacityThroughputInformationCurrent>();
  info.Current->Throughput = std::make_shared<ThroughputInformation>();
  info.Current->Throughput->Blocks = 1;
  EXPECT_EQ(core::ValidateStruct(info, "required parameters").Message(),
            "required parameters failed validation:\n"
            "Key: 'CapacityThroughputInformation.Current.Throughput.Query' Error:Field validation "
            "for 'Query' failed on the 'required' tag\n"
            "Key: 'CapacityThroughputInformation.Current.Throughput.Read' Error:Field validation "
            "for 'Read' failed on the 'required' tag\n"
            "Key: 'CapacityThroughputInformation.Current.Throughput.Write' Error:Field validation "
            "for 'Write' failed on the 'required' tag");
}

TEST(OptionRecords, ConstructorsCopyScalars) {
  // Zero is chosen because it is a valid value that a check for "not zero" would refuse; the
  // record must still pass validation below.
  int64_t blocks = 0;
  auto options = NewPutCapacityThroughputConfigurationOptions(blocks);
  // Changing the variable after the call shows that the record holds its own copy and not a
  // reference.
  blocks = 9;
  ASSERT_TRUE(options->Blocks.has_value());
  EXPECT_EQ(*options->Blocks, 0);
  EXPECT_TRUE(options->Headers.empty());
  EXPECT_TRUE(
      core::ValidateStruct(options.get(), "putCapacityThroughputConfigurationOptions").ok());
}

TEST(OptionRecords, SettersChain) {
  auto options = NewPutCapacityThroughputConfigurationOptions(15);
  // Setters return a plain pointer to the record they were called on, which makes chaining
  // possible. It owns nothing, so options must outlive it. SetBlocks(7) replaces the 15 given to
  // the constructor.
  PutCapacityThroughputConfigurationOptions* same =
      options->SetHeaders({{"X-A", "1"}})->SetBlocks(7);
  EXPECT_EQ(same, options.get());
  EXPECT_EQ(options->Blocks, 7);
  EXPECT_EQ(options->Headers.at("X-A"), "1");

  auto post = NewPostTrevalonEventsOptions({"management", "data"});
  ASSERT_TRUE(post->Types.has_value());
  EXPECT_EQ(*post->Types, (std::vector<std::string>{"management", "data"}));
  // Empty braces give a list that is present and empty; they do not reset the field to absent.
  post->SetTypes({});
  ASSERT_TRUE(post->Types.has_value());
  EXPECT_TRUE(post->Types->empty());

  auto get = NewGetTrevalonEventsOptions();
  EXPECT_TRUE(get->Headers.empty());
  EXPECT_TRUE(core::ValidateStruct(get.get(), "getTrevalonEventsOptions").ok());
  // The temporary owner lives until the end of this statement, so Count can be read through the
  // returned pointer. Keeping that pointer for a later statement would leave it dangling.
  EXPECT_EQ(NewGetUuidsOptions()->SetCount(10)->Count, 10);
}

TEST(OptionRecords, ValidationTexts) {
  // Made without its constructor, so Blocks is absent. In the message, the first line uses the
  // label passed to ValidateStruct, while the key uses the type's own name with a capital letter.
  PutCapacityThroughputConfigurationOptions put;
  EXPECT_EQ(core::ValidateStruct(&put, "putCapacityThroughputConfigurationOptions").Message(),
            "putCapacityThroughputConfigurationOptions failed validation:\n"
            "Key: 'PutCapacityThroughputConfigurationOptions.Blocks' Error:Field validation for "
            "'Blocks' failed on the 'required' tag");
  PostTrevalonEventsOptions post;
  EXPECT_EQ(core::ValidateStruct(&post, "postTrevalonEventsOptions").Message(),
            "postTrevalonEventsOptions failed validation:\n"
            "Key: 'PostTrevalonEventsOptions.Types' Error:Field validation for 'Types' failed on "
            "the 'required' tag");
  // emplace makes the list present but empty, and that alone turns the failure into a pass.
  post.Types.emplace();
  EXPECT_TRUE(core::ValidateStruct(&post, "postTrevalonEventsOptions").ok());
}

}  // namespace
}  // namespace pelorin_client::pelorinv1
