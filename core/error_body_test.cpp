/*
 * Checks that reading an error body in bounded memory picks the same message as parsing it whole.
 * Each row goes through ErrorBodyMessage with status 400, and where a message is expected, also
 * through ParseFirst and getErrorMessage.
 */
#include "core/error_body.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base_service.h"
#include "platform/json/json.h"

namespace core {
namespace {

// An error answer's message, read in bounded memory, is the one that a value of the whole body
// gives; a body that is no JSON object has none.
TEST(ErrorBodyMessageTest, SameMessageAsTheWholeBody) {
  // Left open on purpose: the list and the object are closed by each of the three bodies built
  // from it. The entry that decides the outcome thus stands after 1001 good records.
  std::string many = R"({"errors":[{"message":"first"})";
  for (int i = 0; i < 1000; ++i) many += R"(,{"message":"more"})";
  const std::string late_number = many + R"(,{"message":7}],"error":"e"})";
  const std::string late_text = many + R"(,"x"],"message":"m"})";
  const std::string all_records = many + R"(,null]})";
  // One bad entry anywhere discards the list, and the message then comes from "error" or
  // "message". A null entry is a valid record: as the first it gives an empty message, which is
  // not the same as none.
  const struct {
    const char* name;
    std::string body;
    const char* message;  // nullptr for none
  } rows[] = {
      {"the first record's message", R"({"errors":[{"message":"m1"},{"message":"m2"}]})", "m1"},
      {"a later entry that is no record", R"({"errors":[{"message":"m1"},5],"error":"e"})", "e"},
      {"a later message that is no text",
       R"({"errors":[{"message":"m1"},{"message":7}],"message":"mm"})", "mm"},
      {"a first entry of null", R"({"errors":[null,{"message":"x"}]})", ""},
      {"no errors", R"({"errors":[],"error":"e"})", "e"},
      {"a later list replaces the first",
       R"({"errors":[{"message":"a"},5],"errors":[{"message":"b"}]})", "b"},
      {"a long list with a number late", late_number, "e"},
      {"a long list with a text late", late_text, "m"},
      {"a long list of records", all_records, "first"},
      {"no message member", R"({"reason":"r"})", "Bad Request"},
      {"what follows the value", R"({"error":"e"} and more)", "e"},
      {"an array", "[1,2]", nullptr},
      {"a text", R"("x")", nullptr},
      {"no JSON", "{bad", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = ErrorBodyMessage(row.body, 400);
    if (row.message == nullptr) {
      EXPECT_FALSE(message.has_value());
      continue;
    }
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, row.message);
    auto whole = platform::json::ParseFirst(row.body, platform::json::Numbers::kFloat64);
    ASSERT_TRUE(whole.ok());
    // Ties the expected column to the full parse, so the two ways of reading cannot drift apart
    // unnoticed.
    EXPECT_EQ(*message, getErrorMessage(whole.value, 400));
  }
}

}  // namespace
}  // namespace core
