#pragma once

// Helpers of the model tests: decode an answer text the way the operations do, and write a
// model back as JSON text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/unmarshal.h"
#include "platform/error/error.h"
#include "platform/json/json.h"

namespace pelorin_client::pelorinv1::model_testing {

// The members of a JSON object from its text (test data only).
inline std::map<std::string, platform::json::Json> Object(const char* text) {
  auto parsed = platform::json::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  std::map<std::string, platform::json::Json> out;
  for (auto it = parsed.value.begin(); it != parsed.value.end(); ++it) out[it.key()] = *it;
  return out;
}

inline platform::json::Json ParseOrDie(const std::string& text) {
  auto parsed = platform::json::Parse(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error.Message() << " in " << text.substr(0, 200);
  return parsed.value;
}

// Decodes text as a whole answer into place, as the operations do.
template <class M>
platform::error::Error DecodeText(const std::string& text, std::shared_ptr<M>* place,
                                  const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder) {
  platform::json::Json json = ParseOrDie(text);
  return core::UnmarshalModel(json, "", place, decoder);
}

// The compact JSON text of a model (its ToJson form); a failure yields the error text.
template <class M>
std::string EncodeText(const M& model) {
  auto json = model.ToJson();
  if (!json.ok()) return "error: " + json.error.Message();
  auto text = platform::json::Write(json.value);
  if (!text.ok()) return "error: " + text.error.Message();
  return text.value;
}

// Decodes text into a fresh M and writes it back; a failure yields "error: " and its text.
template <class M>
std::string RoundTrip(const std::string& text,
                      const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder) {
  std::shared_ptr<M> model;
  if (auto err = DecodeText(text, &model, decoder)) return "error: " + err.Message();
  if (model == nullptr) return "no record";
  return EncodeText(*model);
}

// Decodes answer into a place that held a record and tells whether the place still holds it. An
// object goes to the decoder itself (UnmarshalModel would set the place absent before calling
// it); any other answer goes through UnmarshalModel, which refuses it before touching the place.
template <class M>
platform::error::Error DecodeIntoHeldPlace(
    const platform::json::Json& answer,
    const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder, bool* place_kept) {
  auto before = std::make_shared<M>();
  auto place = before;
  auto err = answer.is_object() ? decoder(answer, &place)
                                : core::UnmarshalModel(answer, "", &place, decoder);
  *place_kept = place == before;
  return err;
}

// Table rows: an answer decoded and written back, a value built and written, an answer that
// fails to decode with an error containing a text while the result place keeps its record.
using RoundTripFn = std::function<std::string(const std::string&)>;
using FailFn = std::function<platform::error::Error(const platform::json::Json&, bool* kept)>;

template <class M>
RoundTripFn Through(const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder) {
  return [decoder](const std::string& text) { return RoundTrip<M>(text, decoder); };
}

template <class M>
FailFn Into(const std::type_identity_t<core::ModelUnmarshaller<M>>& decoder) {
  return [decoder](const platform::json::Json& answer, bool* kept) {
    return DecodeIntoHeldPlace<M>(answer, decoder, kept);
  };
}

struct RoundTripCase {
  const char* name;
  RoundTripFn round_trip;
  const char* answer;
  const char* encoded;
};

struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  std::string expected;
};

struct FailureCase {
  const char* name;
  FailFn decode;
  const char* answer;
  const char* error;
};

inline void RunCases(const std::vector<RoundTripCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.round_trip(c.answer), c.encoded);
  }
}

inline void RunCases(const std::vector<EncodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.expected);
  }
}

inline void RunCases(const std::vector<FailureCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool kept = false;
    auto err = c.decode(ParseOrDie(c.answer), &kept);
    ASSERT_FALSE(err.ok());
    EXPECT_THAT(err.Message(), ::testing::HasSubstr(c.error));
    EXPECT_TRUE(kept);
  }
}

}  // namespace pelorin_client::pelorinv1::model_testing
